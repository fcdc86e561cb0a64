// The storage image in a real DXE core on the process board: a disk of the board is connected, its partition
// read and written through the file system, and everything disconnected and unloaded again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware-core/boards/process/disks/disk_file.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/storage/disk_fixture.h"
#include "support/core_test.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/partition.h"
#include "uefi/storage/simple_file_system.h"

namespace {
constexpr UINT32 VOLUME_BLOCKS = 8192;

class StorageCoreTest : public CoreTest {
 protected:
  void SetUp() override {
    // An MBR disk made by the tools' own means: a FAT volume from mkfs.fat at block 2048 of a partition.
    Image = ScratchPath("disk.img");
    const auto Disk = FatDiskImage("TOLVDISK", VOLUME_BLOCKS, "from the tools\n");
    ASSERT_FALSE(Disk.empty()) << "mkfs.fat and mtools are needed";
    WriteFileBytes(Image, Disk);
    ProcessDevicesReset();
    ASSERT_EQ(ProcessDiskAdd(Image.c_str(), nullptr), EFI_SUCCESS);
    ProcessDeviceAdd(ProcessDisksInstall);
    CoreTest::SetUp();
  }
  void TearDown() override {
    CoreTest::TearDown();
    ProcessDevicesReset();
    ProcessDisksReset();
    ScratchRemoveAll();
  }
  std::string Image;
};

TEST_F(StorageCoreTest, ConnectsAPartitionedDiskReadsAndWritesItThenLetsGo) {
  EFI_HANDLE Driver = StartImageFile(TOLV_STORAGE_IMAGE);
  ASSERT_NE(Driver, nullptr);

  const auto Disks = HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID);
  ASSERT_EQ(Disks.size(), 1u);
  ASSERT_EQ(Bs()->ConnectController(Disks[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(EFI_PARTITION_INFO_PROTOCOL_GUID).size(), 1u);
  const auto Volumes = HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  ASSERT_EQ(Volumes.size(), 1u);

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem;
  ASSERT_EQ(
      Bs()->HandleProtocol(Volumes[0], &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&FileSystem)),
      EFI_SUCCESS);
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_CALLBACK);
  EFI_FILE_PROTOCOL* Root;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  EXPECT_EQ(FileReadAll(Root, u"GIVEN.TXT"), "from the tools\n");
  EXPECT_EQ(FileWriteAll(Root, u"Written By The Firmware.txt", "saved"), EFI_SUCCESS);
  Root->Close(Root);
  Bs()->RestoreTPL(Old);

  // The image stays while it drives the disk; disconnecting the disk takes down its partitions and their file
  // systems, and the image then unloads.
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs()->DisconnectController(Disks[0], nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_PARTITION_INFO_PROTOCOL_GUID).empty());
  EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);

  const std::string Check = ScratchPath("check.img");
  WriteFileBytes(Check, FatDiskVolume(ReadFileBytes(Image), VOLUME_BLOCKS));
  EXPECT_EQ(RunTool("fsck.fat -n " + Check), 0);
  EXPECT_EQ(ToolOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + Check + " '::Written By The Firmware.txt'"), "saved");
}
}  // namespace
