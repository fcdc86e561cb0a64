// The process board's disks: image files and folders as block I/O devices, judged through the FAT driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "firmware-core/boards/process/disks/disk_file.h"
#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path.h"

namespace {
// The disks live in the process board's own list and not in the fixture, so a test that did not
// reset them would leave its disks at the next one's indexes.
class ProcessDiskTest : public ::testing::Test {
 protected:
  // Disks are dropped before the scratch files that back them are removed.
  void TearDown() override {
    ProcessDisksReset();
    ScratchRemoveAll();
  }
  FakeBootServices Fake;
};

TEST_F(ProcessDiskTest, AnImageFileBecomesADiskOfItsSize) {
  const std::string Image = ScratchPath("disk.img");
  std::vector<UINT8> Bytes(64 * 1024);
  // Every byte holds the number of its 512-byte block, so a read shows which block it came from.
  for (size_t Index = 0; Index < Bytes.size(); ++Index) Bytes[Index] = UINT8(Index / 512);
  WriteFileBytes(Image, Bytes);
  ASSERT_EQ(ProcessDiskAdd(Image.c_str(), nullptr), EFI_SUCCESS);
  // Adding the same file again is allowed and gives a second disk, which the two handles below
  // depend on.
  ASSERT_EQ(ProcessDiskAdd(Image.c_str(), nullptr), EFI_SUCCESS);
  EFI_BLOCK_IO_PROTOCOL* BlockIo = ProcessDiskBlockIo(0);
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_EQ(BlockIo->Media->LastBlock, 127u);
  EXPECT_FALSE(BlockIo->Media->ReadOnly);
  UINT8 Block[1024];
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 5, sizeof(Block), Block), EFI_SUCCESS);
  EXPECT_EQ(Block[0], 5);
  EXPECT_EQ(Block[600], 6);
  // Block 127 exists, but a two-block read from there would need block 128. The whole request is
  // refused.
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 127, sizeof(Block), Block), EFI_INVALID_PARAMETER);
  std::memset(Block, 0xAB, sizeof(Block));
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, 2, sizeof(Block), Block), EFI_SUCCESS);
  // Read through the file while the disk is still open: a write reaches the image without a reset
  // or flush.
  EXPECT_EQ(ReadFileBytes(Image)[2 * 512 + 7], 0xAB);

  // One handle each, at consecutive PCI devices.
  ASSERT_EQ(ProcessDisksInstall(&Fake.SystemTable), EFI_SUCCESS);
  const auto Handles = Fake.HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_EQ(Handles.size(), 2u);
  for (size_t Index = 0; Index < Handles.size(); ++Index) {
    void* Path;
    ASSERT_EQ(LibBootServices->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path), EFI_SUCCESS);
    const auto* Bytes = static_cast<const UINT8*>(Path);
    EXPECT_EQ(Bytes[0], ACPI_DEVICE_PATH);
    EXPECT_EQ(Bytes[12], HARDWARE_DEVICE_PATH);
    // The PCI node starts at byte 12, after the ACPI node. Its device number follows the 4-byte
    // header and the function, hence offset 5.
    EXPECT_EQ(Bytes[12 + 5], PROCESS_DISK_FIRST_PCI_DEVICE + Index);
    EXPECT_EQ(Bytes[18], END_DEVICE_PATH_TYPE);
  }
}

TEST_F(ProcessDiskTest, AReadOnlyFileGivesAReadOnlyDisk) {
  const std::string Image = ScratchPath("locked.img");
  // A run cut short may have left the file immutable, and then it could not be written below. The
  // result is ignored, as normally there is no such file.
  RunTool("chattr -i " + Image);
  WriteFileBytes(Image, std::vector<UINT8>(8192, 0x11));
  // Root writes files whatever their mode, but not immutable ones.
  ASSERT_EQ(RunTool(geteuid() == 0 ? "chattr +i " + Image : "chmod 0444 " + Image), 0);
  // Everything is gathered first and judged after the flag is cleared. An ASSERT here would return
  // at once and leave an immutable file that the teardown could not delete.
  const EFI_STATUS Status = ProcessDiskAdd(Image.c_str(), nullptr);
  EFI_BLOCK_IO_PROTOCOL* BlockIo = ProcessDiskBlockIo(0);
  UINT8 Block[512] = {};
  const bool ReadOnly = BlockIo && BlockIo->Media->ReadOnly;
  // Without a disk this gives 0, which fails the check for EFI_WRITE_PROTECTED instead of
  // crashing.
  const EFI_STATUS Write = BlockIo ? BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, 0, 512, Block) : 0;
  ProcessDisksReset();
  RunTool("chattr -i " + Image);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(ReadOnly);
  EXPECT_EQ(Write, EFI_WRITE_PROTECTED);
  EXPECT_EQ(ReadFileBytes(Image)[0], 0x11);
}

TEST_F(ProcessDiskTest, AFolderBecomesAFatDiskWithItsFiles) {
  const std::string Folder = ScratchPath("folder");
  const std::string Scratch = ScratchPath("scratch");
  ASSERT_EQ(RunTool("rm -rf " + Folder + " " + Scratch + " && mkdir -p " + Folder + "/EFI/BOOT " + Scratch), 0);
  WriteFileBytes(Folder + "/EFI/BOOT/startup.nsh", {'e', 'c', 'h', 'o', '\n'});
  ASSERT_EQ(ProcessDiskAdd(Folder.c_str(), Scratch.c_str()), EFI_SUCCESS) << "mtools is needed";
  EFI_BLOCK_IO_PROTOCOL* BlockIo = ProcessDiskBlockIo(0);
  ASSERT_NE(BlockIo, nullptr);
  // The FAT code is set up directly on the disk, with no driver binding or handles in between.
  DISK_IO_INSTANCE DiskIo{};
  DiskIoInstanceInit(&DiskIo, BlockIo);
  FAT_INSTANCE Instance{};
  ASSERT_EQ(FatInstanceInit(&Instance, BlockIo, &DiskIo.DiskIo), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* Root;
  ASSERT_EQ(Instance.FileSystem.OpenVolume(&Instance.FileSystem, &Root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File;
  // The path differs in case from the folder's files, so this also checks that lookup ignores case
  // at each level.
  ASSERT_EQ(Root->Open(Root, &File, u"efi\\boot\\STARTUP.NSH", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[8];
  UINTN Size = sizeof(Text);
  ASSERT_EQ(File->Read(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "echo\n");
  File->Close(File);
  Root->Close(Root);
  // Both files are closed first, since open files hold the volume.
  EXPECT_EQ(FatInstanceRelease(&Instance), EFI_SUCCESS);
  // With -n, fsck.fat checks without changing the image, and exit code 0 means it found no errors.
  // The image is named after the folder and the disk's index.
  EXPECT_EQ(RunTool("fsck.fat -n " + Scratch + "/folder-disk-0.img"), 0);
}

TEST_F(ProcessDiskTest, AMissingFileIsRefused) {
  EXPECT_EQ(ProcessDiskAdd(ScratchPath("absent.img").c_str(), nullptr), EFI_NOT_FOUND);
  // A refused file takes up no place in the list, so index 0 is still empty.
  EXPECT_EQ(ProcessDiskBlockIo(0), nullptr);
}
}  // namespace
