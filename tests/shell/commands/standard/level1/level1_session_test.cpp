// The script-control commands in the real shell: scripts on a FAT disk, typed at the prompt, with what they
// print and leave in "lasterror".
#include "support/shell_session.h"

namespace {

// Adds nothing to ShellSession; the name groups these tests. A disk added first is reached as fs0:
// and the next as fs1:, so the order of the AddFatDisk calls matters.
class Level1Session : public ShellSession {};

// What the shell adds when a script-only keyword fails.
const std::string ABORTED = "Command Error Status: Aborted\n";

// Runs whole scripts in the shell. "goto End" reaches ":end", so labels match without regard to
// case, and "exit /b 4" ends the script before its last echo.
TEST_F(Level1Session, ScriptsLoopBranchJumpAndEndWithACode) {
  AddFatDisk({{"flow.nsh",
               "@echo -off\n"
               "for %a run (1 3)\n"
               "  echo n%a\n"
               "endfor\n"
               "for %w in red \"light blue\"\n"
               "  echo %w\n"
               "endfor\n"
               "if /i %1 eq YES and not exist nosuch.txt then\n"
               "  echo yes\n"
               "else\n"
               "  echo no\n"
               "endif\n"
               "goto End\n"
               "echo skipped\n"
               ":end\n"
               "exit /b 4\n"
               "echo not reached\n"},
              {"args.nsh",
               "@echo -off\n"
               ":next\n"
               "if %1 eq \"\" then\n"
               "  goto done\n"
               "endif\n"
               "echo %1\n"
               "shift\n"
               "goto next\n"
               ":done\n"}});
  // This second disk holds a script whose goto leaves a for loop during its first pass, while %a
  // is still x.
  AddFatDisk({{"left.nsh", "@echo -off\nfor %a in x y\n  goto out\nendfor\n:out\necho left at %a\n"}});
  // The result has one entry per typed line, the volume changes included: index 0 is "fs0:" and
  // index 4 is "fs1:", which is why neither is compared below.
  const auto Lines =
      RunShell({"fs0:", "flow.nsh yes", "flow.nsh no", "args.nsh 1 2 3 4 5 6 7 8 9 10 11", "fs1:", "left.nsh"});
  EXPECT_EQ(Lines[1].Shown, "n1\nn2\nn3\nred\nlight blue\nyes\n");
  EXPECT_EQ(Lines[1].LastError, "0x4");
  EXPECT_EQ(Lines[2].Shown, "n1\nn2\nn3\nred\nlight blue\nno\n");
  // Eleven arguments are more than %1 to %9 can name, so the last two are seen only because shift
  // moves them down. The loop ends when %1 is empty and equals "".
  EXPECT_EQ(Lines[3].Shown, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
  // The loop's variable, still set when goto left it, goes with the script.
  EXPECT_EQ(Lines[5].Shown, "left at x\n");
}

TEST_F(Level1Session, ConditionsAndLoopsSeeTheFilesOfTheVolume) {
  // The loop in a.nsh matches its own file too, and each item carries the full path with the
  // mapping name in upper case.
  AddFatDisk({{"a.nsh", "@echo -off\nfor %f in *.nsh\n  echo %f\nendfor\n"},
              {"b.nsh",
               "@echo -off\nif exist(b*.nsh) and not exist nosuch then\n  echo found\nendif\n"
               "if available(a.nsh) then\n  echo available\nendif\n"
               "if %lasterror% eq 0 or isint(%lasterror%) then\n  echo number\nendif\n"}});
  const auto Lines = RunShell({"fs0:", "a.nsh", "b.nsh"});
  EXPECT_EQ(Lines[1].Shown, "FS0:\\a.nsh\nFS0:\\b.nsh\n");
  EXPECT_EQ(Lines[2].Shown, "found\navailable\nnumber\n");
}

TEST_F(Level1Session, CommandsTypedAtThePromptReportTheirErrors) {
  AddFatDisk({});
  const auto Lines = RunShell({"stall 1000", "stall abc", "exit abc", "goto x", "shift", "if a eq a then",
                               "for %a in x", "endfor", "else", "endif"});
  // Rows pair with the typed lines by position, so a new command needs its row at the same index.
  // The shift row alone among the script-only words lacks the Aborted line.
  const struct {
    std::string Shown;
    std::string LastError;
  } Expected[] = {
      {"", ""},
      {"stall: Invalid argument - 'abc'\n", ""},
      {"exit: Invalid argument - 'abc'\n", "0x2"},
      {std::string("The command 'Goto' is incorrect outside of a script\n") + ABORTED, ""},
      {std::string("The command 'shift' is incorrect outside of a script\n"), ""},
      {std::string("The command 'if' is incorrect outside of a script\n") + ABORTED, ""},
      {std::string("The command 'for' is incorrect outside of a script\n") + ABORTED, ""},
      {std::string("The command 'endfor' is incorrect outside of a script\n") + ABORTED, ""},
      {std::string("The command 'Else' is incorrect outside of a script\n") + ABORTED, ""},
      {std::string("The command 'Endif' is incorrect outside of a script\n") + ABORTED, ""},
  };
  for (size_t Index = 0; Index < std::size(Expected); ++Index) {
    EXPECT_EQ(Lines[Index].Shown, Expected[Index].Shown) << Lines[Index].Typed;
    // Only exit of these sets "lasterror".
    if (!Expected[Index].LastError.empty()) {
      EXPECT_EQ(Lines[Index].LastError, Expected[Index].LastError) << Lines[Index].Typed;
    }
  }
}

TEST_F(Level1Session, AFailingScriptControlLineEndsTheScript) {
  AddFatDisk({{"bad.nsh",
               "@echo -off\n"
               "echo before\n"
               "if a zz b then\n"
               "  echo inside\n"
               "endif\n"
               "echo after\n"},
              {"range.nsh", "@echo -off\nfor %a run (1 5x)\necho %a\nendfor\necho after\n"}});
  const auto Lines = RunShell({"fs0:", "bad.nsh", "range.nsh"});
  EXPECT_EQ(Lines[1].Shown, "before\nBinary operator not found first in 'zz'\n" + ABORTED);
  EXPECT_EQ(Lines[2].Shown, "The argument '(1 5x)' is incorrect. Line: 2\n" + ABORTED);
}

}  // namespace
