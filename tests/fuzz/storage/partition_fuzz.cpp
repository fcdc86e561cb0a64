// Partition tables from any disk: GPT (with its backup), MBR chains and El Torito catalogues end, stay on the
// medium, and find nothing that lies outside the disk.
#include <cstdlib>
#include <vector>

#include "firmware-core/fake_boot_services.h"
#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/partition/partition.h"

namespace {

struct BOUNDS {
  PARTITION_SINK Sink;
  UINT64 LastBlock;
};

EFI_STATUS CheckFound(PARTITION_SINK* Sink, const PARTITION_FOUND& Found) {
  const auto* Bounds = reinterpret_cast<BOUNDS*>(Sink);
  if (Found.Start > Found.End || Found.End > Bounds->LastBlock) std::abort();
  return EFI_SUCCESS;
}

using FINDER = EFI_STATUS (*)(EFI_BLOCK_IO_PROTOCOL*, EFI_DISK_IO_PROTOCOL*, PARTITION_SINK*);

void Find(const UINT8* Data, size_t Size, UINT32 BlockSize, FINDER Finder) {
  if (Size < BlockSize) return;
  FakeBootServices Fake;
  MemoryDisk Disk(std::vector<UINT8>(Data, Data + Size / BlockSize * BlockSize), BlockSize);
  DISK_IO_INSTANCE DiskIo{};
  DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
  BOUNDS Bounds = {.Sink = {CheckFound}, .LastBlock = Disk.Media().LastBlock};
  Finder(Disk.BlockIo(), &DiskIo.DiskIo, &Bounds.Sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  Find(Data, Size, 512, PartitionFindGpt);
  Find(Data, Size, 512, PartitionFindMbr);
  Find(Data, Size, 2048, PartitionFindElTorito);
  return 0;
}
