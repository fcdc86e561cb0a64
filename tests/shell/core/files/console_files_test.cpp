// The console's standard streams and NUL as files.
#include <gmock/gmock.h>

#include "foundation/memory/pool.h"
#include "shell/core/files/shell_files.h"
#include "tests/shell/core/files_fixture.h"

namespace {
using ConsoleFiles = ShellFilesTest;

// The four are fixed objects and not opened files. They are used again after Close, so Close must
// succeed without ending them, and the rest of the shell can keep using them.
TEST_F(ConsoleFiles, EachMemberAnswersAsItsStreamAllows) {
  CHAR16 Text[] = u"x";
  EFI_FILE_PROTOCOL* Opened = nullptr;
  UINT64 Position = 0;
  for (EFI_FILE_PROTOCOL* File : {&ShellConsoleStdIn, &ShellConsoleStdOut, &ShellConsoleStdErr, &ShellConsoleNul}) {
    EXPECT_EQ(File->Open(File, &Opened, u"a", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  // Four bytes: the letter and its terminator. NUL leaves this size alone on a write and sets it
  // to zero on a read, which a reader takes as the end of the file.
  UINTN Size = sizeof(Text);
  EXPECT_EQ(ShellConsoleStdIn.Write(&ShellConsoleStdIn, &Size, Text), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellConsoleStdOut.Read(&ShellConsoleStdOut, &Size, Text), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellConsoleStdErr.Read(&ShellConsoleStdErr, &Size, Text), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellConsoleNul.Write(&ShellConsoleNul, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(Text)) << "everything counts as written";
  EXPECT_EQ(ShellConsoleNul.Read(&ShellConsoleNul, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
}

TEST_F(ConsoleFiles, StandardOutputPrintsOnlyWhatTheSizeCovers) {
  // No terminator: a write that read on would run off the block.
  auto* Unterminated = static_cast<CHAR16*>(PoolAlloc(5 * sizeof(CHAR16)));
  for (UINTN Index = 0; Index < 5; ++Index) Unterminated[Index] = u"HELLO"[Index];
  // Sizes count bytes, so six cover "HEL" and the remaining two letters must not appear.
  UINTN Size = 3 * sizeof(CHAR16);
  MarkOutput();
  EXPECT_EQ(ShellConsoleStdOut.Write(&ShellConsoleStdOut, &Size, Unterminated), EFI_SUCCESS);
  EXPECT_EQ(OutputSinceMark(), "HEL");
  Size = 5 * sizeof(CHAR16);
  EXPECT_EQ(ShellConsoleStdErr.Write(&ShellConsoleStdErr, &Size, Unterminated), EFI_SUCCESS);
  // The mark was set once, before the first write, so this holds the output of both streams.
  EXPECT_EQ(OutputSinceMark(), "HELHELLO");
  PoolFree(Unterminated);

  // Set after the writes above because it silences standard output for good in this test; standard
  // error ignores the bit.
  ShellCore.Startup.Bits = SHELL_STARTUP_NO_CONSOLE_OUT;
  Size = 2;
  EXPECT_EQ(ShellConsoleStdOut.Write(&ShellConsoleStdOut, &Size, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellConsoleStdErr.Write(&ShellConsoleStdErr, &Size, u"y"), EFI_SUCCESS) << "errors still show";
}
}  // namespace
