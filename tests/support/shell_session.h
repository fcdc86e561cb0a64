// The real Shell image in a test: FAT disks made by mkfs.fat and mtools (or from a folder), the storage drivers
// connected to them, the shell started with its options, lines typed at its prompt one after another, and what
// each line showed and left in "lasterror".
//
//   #include "support/shell_session.h"
//
//   class CpTest : public ShellSession {};
//
//   TEST_F(CpTest, CopiesAFileOnOneVolume) {
//     AddFatDisk({{"a.txt", "hello\n"}, {"dir/", ""}});     // fs0:; a name ending in '/' is a folder
//     const auto Lines = RunShell({"fs0:", "cp a.txt dir\\b.txt"});
//     EXPECT_EQ(Lines[1].Shown, "Copying ... [ok]\n");      // escapes removed, lines end in "\n"
//     EXPECT_EQ(Lines[1].LastError, "0x0");
//     EXPECT_EQ(DiskFile(0, "dir/b.txt"), "hello\n");      // read back by mtools
//   }  // TearDown: fsck.fat -n on every disk, and nothing left allocated
//
// RunShell types each line and Enter when the shell shows its prompt, then "exit". A line that a command
// reads keys from is typed when the shell has waited a while without a prompt. Options go to the shell as
// its command line (the default -nostartup skips the start-up countdown and startup.nsh). A shell nested
// by a typed line shows prompts of its own: run such a line from a script (RunShellAlone with -_exit).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/core_test.h"

struct SHELL_LINE {
  std::string Typed;
  std::string Shown;      // what the line printed up to the next prompt, escapes and CRs removed
  std::string LastError;  // "lasterror" after the line ("0x0", "0xE" ...); empty when it is unset
  double Seconds = 0;     // wall time from the line typed to the next prompt
  // For a line typed while a command runs: what the console received in the second half of the wait for
  // the command to go quiet before the line was typed.
  size_t SentWhileIdle = 0;
};

// The block reads that a disk was asked for since the shell first connected it.
struct DISK_READS {
  size_t Requests = 0;
  UINT64 Bytes = 0;
};

class ShellSession : public CoreTest {
 public:
  // File name (with '/' between folders; a name ending in '/' is a folder) and contents.
  using FILES = std::vector<std::pair<std::string, std::string>>;

 protected:
  void SetUp() override;
  void TearDown() override;

  // A new FAT disk of SizeKiB, formatted by mkfs.fat and filled by mtools; disks are fs0:, fs1: ... in the
  // order added. Returns the disk's index.
  size_t AddFatDisk(const FILES& Files, size_t SizeKiB = 8192);
  // A folder's files as a FAT disk (the board builds its image with mtools).
  size_t AddFolderDisk(const std::string& Folder);
  // Writes (or replaces) one file on disk Index between runs of the shell, through mtools.
  void PutFile(size_t Index, const std::string& Name, const std::string& Contents);
  // Puts the Shell image on disk Index as Name (such as "EFI/BOOT/Shell.efi") and starts it from there, so
  // that it knows its own device and file (startup.nsh beside it, nested shells through Execute).
  void PutShellOnDisk(size_t Index, const std::string& Name);
  // The path of disk Index's image, and one of its files read back by mtools ("" when it is missing).
  std::string DiskImage(size_t Index) const;
  std::string DiskFile(size_t Index, const std::string& Name) const;
  DISK_READS DiskReads(size_t Index) const;

  // Starts the shell, types Lines at its prompt, ends it with "exit" and returns one result per line. The
  // output before the first prompt (banner, startup.nsh) is in Startup, the image's status in ExitStatus.
  std::vector<SHELL_LINE> RunShell(const std::vector<std::string>& Lines,
                                   const std::u16string& Options = u"-nostartup");
  // Starts the shell with Options and types nothing: for options that end it by themselves (-_exit with a
  // file to run, -noconsolein). What it printed is in Startup.
  EFI_STATUS RunShellAlone(const std::u16string& Options);

  std::string Startup;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  // For a test that uses the disks' volumes without the shell: connects the storage drivers to them, and lets
  // them go again so that the tools read what was written.
  void ConnectDisks();
  void DisconnectDisks();
  // Set to type "exit" after the lines (TRUE) or not (FALSE: the last line must end the shell itself).
  bool TypeExit = true;
  // Called just before the shell image starts and just after it returns, with the disks connected.
  virtual void ShellStarting() {}
  virtual void ShellEnded() {}

 public:
  // The idle hook's step; public for the board's callback.
  void Idle();

 private:
  EFI_HANDLE Volume(size_t Index);
  std::vector<UINT8> FilePath(EFI_HANDLE Device, const std::string& Name);
  EFI_STATUS StartShell(const std::u16string& Options);
  void FinishLine();
  std::string ReadLastError() const;

  std::vector<std::string> Disks_;
  size_t ShellDisk_ = 0;
  std::string ShellName_;  // empty: the shell is loaded from memory
  EFI_HANDLE Storage_ = nullptr;
  bool DisksInstalled_ = false;
  EFI_HANDLE Shell_ = nullptr;
  const std::vector<std::string>* Lines_ = nullptr;
  std::vector<SHELL_LINE>* Results_ = nullptr;
  static constexpr size_t NONE = ~size_t(0);
  size_t Next_ = 0;        // the next line to type
  size_t Running_ = NONE;  // the line typed at the last prompt, until the next one
  size_t TypedAt_ = 0;     // where the output stood when it was typed
  std::chrono::steady_clock::time_point TypedTime_;
  size_t WaitedIdle_ = 0;  // idle calls since the last step without a prompt
  size_t QuietFrom_ = 0;   // the output's size half way through that wait
  bool ExitTyped_ = false;
  bool Abort_ = false;
  bool FirstPrompt_ = false;
};

// Terminal text without its escape sequences and carriage returns.
std::string ShellScreenText(const std::string& Terminal);
