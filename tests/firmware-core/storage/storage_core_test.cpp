// The storage image in a real DXE core on the process board: a disk of the board is connected, its partition
// read and written through the file system, and everything disconnected and unloaded again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "firmware-core/boards/process/disk_file.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/storage/disk_fixture.h"
#include "support/core_test.h"
#include "uefi/block_io.h"
#include "uefi/partition.h"
#include "uefi/simple_file_system.h"

namespace {
class StorageCoreTest : public CoreTest {
 protected:
  void SetUp() override {
    // An MBR disk made by the tools' own means: a FAT volume from mkfs.fat at block 2048 of a partition.
    Image = ScratchPath("disk.img");
    const std::string Volume = ScratchPath("volume.img");
    std::remove(Volume.c_str());
    ASSERT_EQ(RunTool("mkfs.fat -C -n TOLVDISK " + Volume + " 4096"), 0) << "mkfs.fat is needed";
    ASSERT_EQ(RunTool("echo from the tools | MTOOLS_SKIP_CHECK=1 mcopy -i " + Volume + " - ::given.txt"), 0);
    std::vector<UINT8> Disk((2048 + 8192 + 64) * 512);
    const auto Bytes = ReadFileBytes(Volume);
    std::memcpy(Disk.data() + 2048 * 512, Bytes.data(), Bytes.size());
    const UINT8 Entry[16] = {0x80, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x20, 0, 0};  // at 2048, 8192 long
    std::memcpy(Disk.data() + 446, Entry, sizeof(Entry));
    Disk[510] = 0x55;
    Disk[511] = 0xAA;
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
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) {
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    if (EFI_ERROR(Bs()->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return {};
    std::vector<EFI_HANDLE> Found(Handles, Handles + Count);
    Bs()->FreePool(Handles);
    return Found;
  }
  std::string Image;
};

TEST_F(StorageCoreTest, ConnectsAPartitionedDiskReadsAndWritesItThenLetsGo) {
  const auto File = ReadFileBytes(TOLV_STORAGE_IMAGE);
  ASSERT_FALSE(File.empty()) << TOLV_STORAGE_IMAGE;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &Driver),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);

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
  EFI_FILE_PROTOCOL* Given;
  ASSERT_EQ(Root->Open(Root, &Given, u"GIVEN.TXT", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Text[32];
  UINTN Size = sizeof(Text);
  ASSERT_EQ(Given->Read(Given, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "from the tools\n");
  Given->Close(Given);
  EFI_FILE_PROTOCOL* Written;
  ASSERT_EQ(Root->Open(Root, &Written, u"Written By The Firmware.txt",
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  Size = 5;
  ASSERT_EQ(Written->Write(Written, &Size, "saved"), EFI_SUCCESS);
  Written->Close(Written);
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
  auto Bytes = ReadFileBytes(Image);
  WriteFileBytes(Check, std::vector<UINT8>(Bytes.begin() + 2048 * 512, Bytes.begin() + (2048 + 8192) * 512));
  EXPECT_EQ(RunTool("fsck.fat -n " + Check), 0);
  EXPECT_EQ(ToolOutput("MTOOLS_SKIP_CHECK=1 mtype -i " + Check + " '::Written By The Firmware.txt'"), "saved");
}
}  // namespace
