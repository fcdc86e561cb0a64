// The shell protocol in a real DXE core on the process board: a FAT disk made by mkfs.fat and filled by mtools
// behind the storage image, the core's variables and collation, and the shell's own protocol installed on a
// fresh image handle with the initial mappings, among the shell's own files, argument splitting and the
// free-on-next-prompt list. Only the running of a line is a stand-in.
#pragma once

#include <string>
#include <vector>

#include "shell/core/protocol/shell_protocol_instance.h"
#include "support/core_test.h"

// What the stand-ins saw.
struct PROTOCOL_STAND_INS {
  std::vector<std::u16string> LinesRun;
  UINT64 LineStatus = EFI_SUCCESS;
  UINTN StdInCloses = 0;
  UINTN StdInReads = 0;
};
PROTOCOL_STAND_INS& StandIns();
// Frees what ShellKeepForFree took, as the end of a command line does.
void KeptFreeAll();

class ShellProtocolTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The volume's files and folders; the test image is copied in as EFI\ARGS.EFI.
  virtual void FillVolume(const std::string& Volume);
  // The volume file as the tools see it now (after the drivers let go of the disk).
  std::string ReleaseDisk();
  std::string Tool(const std::string& Command);

  EFI_HANDLE Volume() const;
  std::u16string Variable(const std::u16string& Name, const EFI_GUID& Vendor) const;
  std::u16string MapNames() const;

  EFI_HANDLE Image = nullptr;
  EFI_HANDLE StorageDriver = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_FILE_PROTOCOL StdIn{};
  std::string DiskPath;
  bool Released = false;

 private:
  CORE_CENSUS Baseline_{};
  UINTN FileSystemIndexBlocks();
  UINTN Dropped_ = 0;  // blocks that the storage drivers freed when the test released the disk
};
