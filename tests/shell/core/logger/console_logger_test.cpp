// The console logger in front of the process's console, judged by the terminal's screen.
#include "shell/core/logger/console_logger.h"

#include <gmock/gmock.h>

#include "foundation/memory/pool.h"
#include "shell/core/files/shell_files.h"
#include "tests/shell/core/files_fixture.h"

namespace {

class ConsoleLogger : public ShellFilesTest {
 protected:
  void SetUp() override {
    ShellFilesTest::SetUp();
    if (HasFatalFailure()) return;
    // Saved before the logger is installed, because installing replaces ConOut and the tests
    // compare against the console behind it.
    Real = St()->ConOut;
    ASSERT_EQ(ConLoggerInstall(3, &Logger), EFI_SUCCESS);
    ShellCore.Logger = Logger;
    ASSERT_EQ(Out()->ClearScreen(Out()), EFI_SUCCESS);
  }
  void TearDown() override {
    // Uninstalling comes before freeing, since the system table points into the logger until then,
    // and uninstalling does not free it. A test that has done both itself sets Logger to null to
    // skip this.
    if (Logger) {
      EXPECT_EQ(ConLoggerUninstall(Logger), EFI_SUCCESS);
      PoolFree(Logger);
      ShellCore.Logger = nullptr;
    }
    ShellFilesTest::TearDown();
  }
  // Reads the table anew on each call, so it gives the logger's output while that is installed and
  // the real console after an uninstall.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return St()->ConOut; }
  EFI_STATUS Print(const std::u16string& Text) { return Out()->OutputString(Out(), Text.c_str()); }
  void PrintLines(const std::u16string& Stem, int Count) {
    for (int Line = 1; Line <= Count; ++Line) {
      const std::string Number = std::to_string(Line);
      ASSERT_EQ(Print(Stem + std::u16string(Number.begin(), Number.end()) + u"\r\n"), EFI_SUCCESS);
    }
  }
  static size_t Count(const std::string& Text, const std::string& Part) {
    size_t Found = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Found;
    return Found;
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real = nullptr;
  CONSOLE_LOGGER_PRIVATE* Logger = nullptr;
};

TEST_F(ConsoleLogger, StandsInFrontOfTheConsoleAndKeepsTheTableCrcRight) {
  EXPECT_EQ(Out(), &Logger->LoggerOutput);
  EXPECT_EQ(St()->ConsoleOutHandle, Image);
  // Both interfaces share one mode record, so a program that reads the cursor or mode through the
  // logger sees the real console's state.
  EXPECT_EQ(Out()->Mode, Real->Mode);
  EXPECT_TRUE(TableCrcHolds());
  EXPECT_EQ(Print(u"through\r\n"), EFI_SUCCESS);
  EXPECT_EQ(ScreenRows()[0], u"through");
  EXPECT_EQ(ConLoggerUninstall(Logger), EFI_SUCCESS);
  PoolFree(Logger);
  Logger = nullptr;
  EXPECT_EQ(Out(), Real);
  EXPECT_TRUE(TableCrcHolds());
}

TEST_F(ConsoleLogger, ScrollsBackThroughThreeScreensOfHistory) {
  // Four screens of output: history row 0 holds line 27, the live screen begins with line 77.
  PrintLines(u"line ", 100);
  EXPECT_EQ(ScreenRows()[0], u"line 77");
  // A count of 0 moves by half a screen, 12 of 25 rows: 77 - 12 = 65. The largest count moves by a
  // whole screen and stops at the oldest row: 65, 40, then 27 instead of 15. Going forward once
  // from there gives 27 + 25 = 52.
  EXPECT_EQ(ConLoggerScroll(FALSE, 0, Logger), EFI_SUCCESS);
  EXPECT_EQ(ScreenRows()[0], u"line 65") << "half a screen back";
  for (int Step = 0; Step < 3; ++Step) EXPECT_EQ(ConLoggerScroll(FALSE, ~UINT64(0), Logger), EFI_SUCCESS);
  EXPECT_EQ(ScreenRows()[0], u"line 27");
  MarkOutput();
  EXPECT_EQ(ConLoggerScroll(FALSE, 0, Logger), EFI_SUCCESS);
  EXPECT_EQ(OutputSinceMark(), "") << "nothing older to show";
  EXPECT_EQ(ConLoggerScroll(TRUE, ~UINT64(0), Logger), EFI_SUCCESS);
  EXPECT_EQ(ScreenRows()[0], u"line 52");
  EXPECT_EQ(ConLoggerStopScrollBack(Logger), EFI_SUCCESS);
  const auto Rows = ScreenRows();
  EXPECT_EQ(Rows[0], u"line 77");
  EXPECT_EQ(Rows[23], u"line 100");
  EXPECT_EQ(Real->Mode->CursorRow, 24) << "the live cursor comes back";
  EXPECT_EQ(Real->Mode->CursorColumn, 0);
}

TEST_F(ConsoleLogger, PageUpInTheLineEditorScrollsUntilTheNextKey) {
  // Forty lines and the cursor's row are 41 rows, so the live screen begins with "old 17". Half a
  // screen back begins with "old 5", which was printed before the mark and can appear after it
  // only by being drawn again.
  PrintLines(u"old ", 40);
  MarkOutput();
  TypeKeys(std::string(PAGE_UP) + "x\r");
  CHAR16 Line[64];
  UINTN Size = sizeof(Line);
  ASSERT_EQ(ShellConsoleStdIn.Read(&ShellConsoleStdIn, &Size, Line), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Line, Size / 2), u"x");
  EXPECT_THAT(OutputSinceMark(), testing::HasSubstr("old 5")) << "a line from above the live screen was shown";
  // The live screen came back, and Enter moved it up by a row.
  EXPECT_EQ(ScreenRows()[0], u"old 18");
  EXPECT_EQ(ScreenRows()[23], u"x");
}

TEST_F(ConsoleLogger, PageBreakStopsAFullScreenUntilEnterAndQuitsOnQ) {
  ShellCore.PageBreak = TRUE;
  // The key is queued before the output starts, because the prompt waits for it inside a Print
  // call.
  TypeKeys("\r");
  PrintLines(u"row ", 30);
  const std::string Shown = ConsoleOutput();
  ASSERT_EQ(Count(Shown, "Press ENTER to continue or 'Q' break:"), 1u);
  EXPECT_LT(Shown.find("row 24\r\n"), Shown.find("Press ENTER"));
  EXPECT_GT(Shown.find("row 25"), Shown.find("Press ENTER"));

  TypeKeys("q");
  EFI_STATUS Status = EFI_SUCCESS;
  // The call that shows the prompt returns the error once 'q' is read. The bound of 30 lines ends
  // the loop even if no prompt comes.
  for (int Line = 0; Line < 30 && !EFI_ERROR(Status); ++Line) Status = Print(u"more\r\n");
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Print(u"later"), EFI_DEVICE_ERROR) << "output stays off until the next prompt";
  EXPECT_THAT(ConsoleOutput(), testing::Not(testing::HasSubstr("later")));
  EXPECT_EQ(Bs()->CheckEvent(Shell.ExecutionBreak), EFI_SUCCESS) << "the command is told to stop";
  EXPECT_TRUE(ShellCore.PageBreak);
}

TEST_F(ConsoleLogger, PageBreakCountsARowAtOneColumnShortOfTheWidth) {
  // A line of 79 characters counts as two rows with its line end, so 12 lines make the 24 rows
  // that bring the prompt. At 78 characters each line counts once, and 12 rows are too few.
  const struct {
    UINTN Width;
    size_t Prompts;
  } Cases[] = {{79, 1}, {78, 0}};
  for (const auto& [Width, Prompts] : Cases) {
    Logger->RowsSincePause = 0;
    ShellCore.PageBreak = TRUE;
    MarkOutput();
    // Enter is queued only where a prompt is expected; otherwise it would stay unread for later
    // input.
    if (Prompts) TypeKeys("\r");
    for (int Line = 0; Line < 12; ++Line) ASSERT_EQ(Print(std::u16string(Width, u'w') + u"\r\n"), EFI_SUCCESS);
    EXPECT_EQ(Count(OutputSinceMark(), "Press ENTER"), Prompts) << Width;
    ShellCore.PageBreak = FALSE;
  }
}

TEST_F(ConsoleLogger, PageBreakLeavesTheConsolesCursorToItsDriver) {
  Out()->SetCursorPosition(Out(), 5, 3);
  ShellCore.PageBreak = TRUE;
  EXPECT_EQ(Print(u"abc\r\nde"), EFI_SUCCESS);
  EXPECT_EQ(Real->Mode->CursorColumn, 2);
  EXPECT_EQ(Real->Mode->CursorRow, 4);
  // Only the line end counts as a row; the unfinished "de" does not.
  EXPECT_EQ(Logger->RowsSincePause, 1u);
}

TEST_F(ConsoleLogger, CtrlSHoldsOutputUntilAnotherKey) {
  ShellCore.HaltOutput = TRUE;
  // A second Ctrl-S keeps the halt; the next key ends it and is consumed.
  TypeKeys("\x13y");
  EXPECT_EQ(Print(u"after the halt"), EFI_SUCCESS);
  EXPECT_FALSE(ShellCore.HaltOutput);
  EXPECT_EQ(ScreenRows()[0], u"after the halt");
  EFI_INPUT_KEY Key;
  EXPECT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_NOT_READY) << "both keys were taken";
}

TEST_F(ConsoleLogger, NoConsoleOutRefusesOutput) {
  ShellCore.Startup.Bits = SHELL_STARTUP_NO_CONSOLE_OUT;
  EXPECT_EQ(Print(u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->ClearScreen(Out()), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->SetCursorPosition(Out(), 0, 0), EFI_UNSUPPORTED);
  // Cleared inside the test, so that tear-down does not run with console output refused.
  ShellCore.Startup.Bits = 0;
}

TEST_F(ConsoleLogger, AModeChangeOrResetStartsTheHistoryAfresh) {
  PrintLines(u"line ", 40);
  ASSERT_EQ(Out()->SetMode(Out(), 1), EFI_SUCCESS);
  EXPECT_EQ(Logger->ScreenRows, 50u);
  EXPECT_EQ(Logger->LiveStartRow, 0u);
  MarkOutput();
  EXPECT_EQ(ConLoggerScroll(FALSE, 0, Logger), EFI_SUCCESS);
  EXPECT_EQ(OutputSinceMark(), "") << "nothing to scroll back to";
  // Sixty lines overfill the 50 rows of this mode, so the zeros expected after the reset are not
  // merely left over from SetMode.
  PrintLines(u"tall ", 60);
  ASSERT_EQ(Out()->Reset(Out(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Logger->LiveStartRow, 0u) << "start rows lie inside the rebuilt history";
  EXPECT_EQ(Logger->ViewStartRow, 0u);
  ASSERT_EQ(Out()->SetMode(Out(), 0), EFI_SUCCESS);
}
}  // namespace
