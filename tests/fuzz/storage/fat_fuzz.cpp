// FAT volumes from any disk: mounting, listing, reading and a write end, and stay on the medium.
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "support/fake_boot_services.h"

// Mounts the input as a disk, walks the tree from its root, then creates, writes and deletes one
// file before the instance is released.
extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  if (Size < 512) return 0;
  FakeBootServices Fake;
  // Rounds down to whole sectors: 1300 bytes give a disk of 1024, two sectors.
  MemoryDisk Disk(std::vector<UINT8>(Data, Data + Size / 512 * 512));
  DISK_IO_INSTANCE DiskIo{};
  DiskIoInstanceInit(&DiskIo, Disk.BlockIo());
  FAT_INSTANCE Instance{};
  if (FatInstanceInit(&Instance, Disk.BlockIo(), &DiskIo.DiskIo) != EFI_SUCCESS) return 0;
  EFI_FILE_PROTOCOL* Root;
  if (Instance.FileSystem.OpenVolume(&Instance.FileSystem, &Root) == EFI_SUCCESS) {
    VolumeWalk(Root, 0);
    EFI_FILE_PROTOCOL* File;
    if (Root->Open(Root, &File, u"new\\file.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0) ==
        EFI_SUCCESS) {
      // 3000 bytes cover five 512-byte sectors and 440 bytes of a sixth, so the write does not end
      // on a sector boundary.
      UINT8 Text[3000] = {'t'};
      UINTN Written = sizeof(Text);
      File->Write(File, &Written, Text);
      // Delete also closes the handle, even when it fails, so File gets no Close.
      File->Delete(File);
    }
    Root->Close(Root);
  }
  FatInstanceRelease(&Instance);
  return 0;
}
