// Partition tables from any disk: GPT (with its backup), MBR chains and El Torito catalogues end, stay on the
// medium, and find nothing that lies outside the disk. The input is the disk from its first byte; a GPT is also
// read once more with its checksums made right, so that changed entries get past the CRCs that guard them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/partition/partition.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"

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

void Find(std::vector<UINT8> Bytes, UINT32 BlockSize, FINDER Finder) {
  MemoryDisk Disk(std::move(Bytes), BlockSize);
  DISK_IO_INSTANCE DiskIo{};
  DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
  BOUNDS Bounds = {.Sink = {CheckFound}, .LastBlock = Disk.Media().LastBlock};
  Finder(Disk.BlockIo(), &DiskIo.DiskIo, &Bounds.Sink);
}

UINT32 Crc(const UINT8* Data, UINT64 Size) {
  UINT32 Value = 0;
  LibBootServices->CalculateCrc32(const_cast<UINT8*>(Data), UINTN(Size), &Value);
  return Value;
}

// Makes the entry array's CRC and then the header's CRC right in the primary and the backup header, wherever
// they still say where their bytes lie on the disk. Whether any header was found.
bool GptFixUp(std::vector<UINT8>& Disk, UINT32 BlockSize) {
  const UINT64 Blocks = Disk.size() / BlockSize;
  bool Found = false;
  for (const UINT64 Lba : {UINT64(PRIMARY_PART_HEADER_LBA), Blocks - 1}) {
    if (Lba >= Blocks) continue;
    UINT8* Block = Disk.data() + Lba * BlockSize;
    EFI_PARTITION_TABLE_HEADER Header;
    std::memcpy(&Header, Block, sizeof(Header));
    if (Header.Header.Signature != EFI_PTAB_HEADER_ID) continue;
    Found = true;
    const UINT64 Bytes = UINT64(Header.NumberOfPartitionEntries) * Header.SizeOfPartitionEntry;
    if (Header.PartitionEntryLBA < Blocks && Bytes <= Disk.size() - Header.PartitionEntryLBA * BlockSize)
      Header.PartitionEntryArrayCRC32 = Crc(Disk.data() + Header.PartitionEntryLBA * BlockSize, Bytes);
    Header.Header.CRC32 = 0;
    std::memcpy(Block, &Header, sizeof(Header));
    if (Header.Header.HeaderSize > BlockSize) continue;
    Header.Header.CRC32 = Crc(Block, Header.Header.HeaderSize);
    std::memcpy(Block, &Header, sizeof(Header));
  }
  return Found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  FakeBootServices Fake;
  // Whole blocks of each size: a disk of 512-byte sectors, or a CD of 2048-byte ones.
  const auto Disk = [&](UINT32 BlockSize) { return std::vector<UINT8>(Data, Data + Size / BlockSize * BlockSize); };
  if (Size >= 512) {
    Find(Disk(512), 512, PartitionFindGpt);
    Find(Disk(512), 512, PartitionFindMbr);
    // A CD image copied to a disk keeps its catalogue, which counts in CD sectors.
    Find(Disk(512), 512, PartitionFindElTorito);
    std::vector<UINT8> Fixed = Disk(512);
    if (GptFixUp(Fixed, 512)) Find(std::move(Fixed), 512, PartitionFindGpt);
  }
  if (Size >= 2048) Find(Disk(2048), 2048, PartitionFindElTorito);
  return 0;
}
