// The script engine over a file that fails half way: nothing of a script that cannot be read whole runs.
#include "shell/core/script/script_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/memory/pool.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

namespace {
// A file of ASCII lines that fails with EFI_DEVICE_ERROR when a read reaches FailAt.
struct FAILING_FILE {
  // The first member, so that its address can serve as the shell's file handle. The functions
  // below ignore the handle they get and work on File itself, so one such file exists at a time.
  EFI_FILE_PROTOCOL Protocol;
  std::string Text;
  // Compared with the position at which a read starts, not with the end of the read.
  size_t FailAt;
  size_t Position;
};
FAILING_FILE File;

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE, UINTN* Size, void* Buffer) {
  if (File.Position >= File.FailAt) return EFI_DEVICE_ERROR;
  const size_t Left = File.Text.size() - File.Position;
  *Size = *Size < Left ? *Size : Left;
  File.Text.copy(static_cast<char*>(Buffer), *Size, File.Position);
  File.Position += *Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE, UINT64* Position) {
  *Position = File.Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE, UINT64 Position) {
  File.Position = Position;
  return EFI_SUCCESS;
}
EFI_FILE_INFO* EFIAPI GetFileInfo(SHELL_FILE_HANDLE) {
  auto* Info = static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_FILE_INFO)));
  Info->Size = sizeof(EFI_FILE_INFO);
  Info->FileSize = File.Text.size();
  return Info;
}

class ScriptEngineTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    Shell.ReadFile = ReadFile;
    Shell.GetFilePosition = GetFilePosition;
    Shell.SetFilePosition = SetFilePosition;
    Shell.GetFileInfo = GetFileInfo;
    ShellLibShellProtocol = nullptr;
    ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
    CmdRegConstruct(Image, St());
  }
  void TearDown() override {
    CmdRegDestruct(Image, St());
    ShellTest::TearDown();
  }
};

TEST_F(ScriptEngineTest, AScriptThatCannotBeReadWholeRunsNothingAndGivesTheFailure) {
  // The first line takes 8 bytes, so 12 lies inside the second: a reader taking one byte at a time
  // gets "say one" whole and "say " before the error. Even that complete first line must not run.
  File = {{}, "say one\nsay two\nsay three\n", 12, 0};
  EXPECT_EQ(ShellRunScriptHandle(&File.Protocol, u"broken.nsh"), EFI_DEVICE_ERROR);
  EXPECT_EQ(CmdRegGetCurrentScript(), nullptr);
  EXPECT_TRUE(Writes.empty());
}
}  // namespace
