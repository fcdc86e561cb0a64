// A DXE core with a stand-in shell over a real FAT volume, for the shell's pseudo-files, console logger and
// redirection. The volume is made by mkfs.fat and filled by mtools; the stand-in's shell protocol opens names
// on it (with or without "fs0:"), and its parameters hold the console files. The shell core's state record is
// the shell's own, made afresh for each test, with the core's string package.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/disk_fixture.h"
#include "firmware-core/storage/fat/fat.h"
#include "foundation/services/services.h"
#include "shell/core/shell_core.h"
#include "shell/shell_parameters.h"
#include "shell/shell_protocol.h"
#include "support/core_test.h"

class ShellFilesTest : public CoreTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // mtools commands (with IMAGE standing for the volume's path) run on the fresh volume before it is mounted.
  virtual std::string Fill() { return ""; }

  // The volume as the tools see it: unmounts, runs the tool, and mounts again. No handle may be open.
  std::vector<UINT8> VolumeFile(const std::string& Name);
  std::string Mtools(const std::string& Command);
  bool FsckClean();
  // A file through the driver, for content that the test sets up itself.
  void PutFile(const std::u16string& Name, const std::vector<UINT8>& Bytes);

  // A shell variable's value as bytes; empty when it does not exist.
  std::vector<UINT8> Variable(const std::u16string& Name, EFI_STATUS* Status = nullptr);
  void SetVariableText(const std::u16string& Name, const std::u16string& Text, UINT32 Attributes = 2);

  // Whether the system table's header CRC matches the table.
  bool TableCrcHolds();

  // The screen as the terminal shows it: the console's output fed to a terminal of the console's size.
  std::vector<std::u16string> ScreenRows();
  // What the console has shown since the last mark.
  void MarkOutput() { Mark_ = ConsoleOutput().size(); }
  std::string OutputSinceMark() const { return ConsoleOutput().substr(Mark_); }

  // Keys as a terminal sends them.
  static constexpr const char* UP = "\x1b[A";
  static constexpr const char* DOWN = "\x1b[B";
  static constexpr const char* RIGHT = "\x1b[C";
  static constexpr const char* LEFT = "\x1b[D";
  static constexpr const char* HOME = "\x1b[H";
  static constexpr const char* END = "\x1b[F";
  static constexpr const char* INSERT = "\x1b[2~";
  static constexpr const char* DELETE = "\x1b[3~";
  static constexpr const char* PAGE_UP = "\x1b[5~";
  static constexpr const char* PAGE_DOWN = "\x1b[6~";
  static constexpr const char* F7 = "\x1b[18~";

  EFI_HANDLE Image = nullptr;
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_FILE_PROTOCOL* Root = nullptr;
  std::string ImagePath;

 private:
  void Mount();
  void Unmount();
  std::unique_ptr<MemoryDisk> Disk_;
  DISK_IO_INSTANCE DiskIo_{};
  FAT_INSTANCE Fat_{};
  EFI_HII_HANDLE Strings_ = nullptr;
  size_t Mark_ = 0;
};

// The running test; the stand-in's members find the volume through it.
ShellFilesTest* CurrentFilesTest();
// Text as UCS-2 bytes, and bytes as text, for comparisons.
std::vector<UINT8> Ucs2Bytes(const std::u16string& Text);
std::u16string Ucs2Text(const std::vector<UINT8>& Bytes);
std::vector<UINT8> Bytes(const std::string& Text);
