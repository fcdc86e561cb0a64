// The script-control commands on scripts run by a stand-in engine: jumps, exits, argument shifts, waits,
// conditions and loops, with their messages and results.
#include "firmware-core/boards/process/process_board.h"
#include "foundation/memory/pool.h"
#include "shell/commands/standard/level1/level1_profile.h"
#include "tests/shell/commands/standard/script_runner.h"

namespace {

using Lines = std::vector<std::u16string>;
using Said = std::vector<std::u16string>;

// Cuts each UTF-16 unit down to one char, which keeps ASCII text intact. It is used for failure
// messages, not for comparisons.
std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

// Registers the commands before each test and removes them after it, so tests drive the real
// handlers through RunScript (a whole script) or RunLine (one line with no script around it unless
// PushScript put one there).
class Level1 : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the registration would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Level1ProfileRegister(Image, St()), EFI_SUCCESS);
    ASSERT_NE(Level1HiiHandle, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so Image may still be null here. The
    // commands go before the base class takes down what they were registered with.
    if (Image) Level1ProfileUnregister(Image, St());
    ScriptTest::TearDown();
  }

  // Runs "if <Condition> then" with a then and an else branch; TRUE when the then branch ran.
  bool Holds(const std::u16string& Condition) {
    // Both branches speak, so a false condition gives "no" and not silence. A malformed condition
    // says nothing and would also return false, but the status and the count of one catch it.
    const auto Outcome = RunScript({u"if " + Condition + u" then", u"say yes", u"else", u"say no", u"endif"});
    EXPECT_EQ(Outcome.Status, SHELL_SUCCESS) << Narrow(Condition) << ": " << Narrow(Outcome.Shown);
    EXPECT_EQ(Outcome.Said.size(), 1u) << Narrow(Condition);
    return Outcome.Said == Said{u"yes"};
  }
};

TEST_F(Level1, RegistersItsNineCommandsWithTheirPages) {
  for (const CHAR16* Name : {u"stall", u"for", u"goto", u"if", u"shift", u"exit", u"else", u"endif", u"endfor"}) {
    EXPECT_TRUE(CmdRegIsStaticCommand(Name)) << Narrow(Name);
    // The help text is a pool block that the caller must free, unlike the manual file name below,
    // which is compared and left alone.
    CHAR16* Help = CmdRegGetHelpText(Name);
    // Has to be an ASSERT, because building a string from a null pointer on the next line would
    // crash the test program.
    ASSERT_NE(Help, nullptr) << Narrow(Name);
    // Position 0 means that the page begins with its own title line, for example ".TH stall 0 ".
    EXPECT_EQ(std::u16string(Help).find(u".TH " + std::u16string(Name) + u" 0 "), 0u) << Narrow(Name);
    PoolFree(Help);
    EXPECT_EQ(std::u16string(CmdRegGetManFileName(Name)), u"ShellCommands");
  }
}

TEST_F(Level1, GotoFindsTheFirstLabelAfterItThenWrapsToTheStart) {
  // "goto LATER" takes the nearer of the two :later labels and says at-later. "goto Earlier" finds
  // no such label below it, starts again from the top and says at-earlier, and "goto end" then
  // leaves. second-later stays unsaid, which shows that the first match wins.
  const auto Outcome = RunScript({u"say start", u"goto LATER", u":earlier", u"say at-earlier", u"goto end", u":later",
                                  u"say at-later", u"goto Earlier", u":later", u"say second-later", u":end"});
  EXPECT_EQ(Outcome.Said, (Said{u"start", u"at-later", u"at-earlier"}));
  EXPECT_EQ(Outcome.Status, SHELL_SUCCESS);
}

TEST_F(Level1, GotoRefusesLabelsInsideALaterLoopAndOutsideAScript) {
  // The label exists, but inside a loop that starts after the goto, so it counts as not found. The
  // script ends there, and "say in" does not run.
  auto Outcome = RunScript({u"goto inner", u"for %a in x", u":inner", u"say in", u"endfor"});
  EXPECT_EQ(Outcome.Status, SHELL_NOT_FOUND);
  EXPECT_EQ(Outcome.Shown, u"No matching ':inner' for 'Goto' statement found. Line: 1\r\n");
  EXPECT_TRUE(Outcome.Said.empty());

  // Called without a script, the handlers return SHELL_UNSUPPORTED and print just their own line;
  // the "Command Error Status" line of the session tests does not appear here.
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"goto x", SHELL_UNSUPPORTED, u"The command 'Goto' is incorrect outside of a script\r\n"},
      {u"shift", SHELL_UNSUPPORTED, u"The command 'shift' is incorrect outside of a script\r\n"},
      {u"if a eq a then", SHELL_UNSUPPORTED, u"The command 'if' is incorrect outside of a script\r\n"},
      {u"endfor", SHELL_UNSUPPORTED, u"The command 'endfor' is incorrect outside of a script\r\n"},
  };
  for (const auto& Case : Cases) {
    // Written() returns what has gathered in Writes, so the text of the case before must go first.
    Writes.clear();
    EXPECT_EQ(RunLine(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(Written(), Case.Shown);
  }
  Outcome = RunScript({u"goto"});
  EXPECT_EQ(Outcome.Shown, u"goto: Too few arguments\r\n");
  Outcome = RunScript({u"goto a b"});
  EXPECT_EQ(Outcome.Shown, u"goto: Too many arguments\r\n");
  EXPECT_EQ(Outcome.Status, SHELL_INVALID_PARAMETER);
}

TEST_F(Level1, ExitRequestsTheEndOfTheScriptOrTheShellWithItsCode) {
  // Requested tells whether an exit was recorded at all, and ScriptOnly whether it ends just the
  // script. "/b" counts only inside a script: the same "exit /b 5" typed outside one asks for the
  // end of the shell. Without a number the code is 0, 0x10 is read as 16, and a bad argument
  // records no exit.
  const struct {
    std::u16string Line;
    bool InScript;
    SHELL_STATUS Status;
    bool Requested;
    bool ScriptOnly;
    UINT64 Code;
    std::u16string Shown;
  } Cases[] = {
      {u"exit /b 5", true, SHELL_SUCCESS, true, true, 5, u""},
      {u"exit /b 5", false, SHELL_SUCCESS, true, false, 5, u""},
      {u"exit 0x10", false, SHELL_SUCCESS, true, false, 16, u""},
      {u"exit", true, SHELL_SUCCESS, true, false, 0, u""},
      {u"exit abc", false, SHELL_INVALID_PARAMETER, false, false, 0, u"exit: Invalid argument - 'abc'\r\n"},
      {u"exit 5x", false, SHELL_INVALID_PARAMETER, false, false, 0, u"exit: Invalid argument - '5x'\r\n"},
      {u"exit -q", false, SHELL_INVALID_PARAMETER, false, false, 0, u"exit: Unknown flag - '-q'\r\n"},
  };
  for (const auto& Case : Cases) {
    Writes.clear();
    // Puts a script in place so that the handler finds itself inside one; the line that runs is
    // still Case.Line, not the script's own text.
    if (Case.InScript) PushScript({u"exit"}, {u"test.nsh"});
    EXPECT_EQ(RunLine(Case.Line), Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(Written(), Case.Shown);
    EXPECT_EQ(bool(CmdRegGetExit()), Case.Requested) << Narrow(Case.Line);
    if (CmdRegGetExit()) {
      EXPECT_EQ(bool(CmdRegGetScriptOnlyExit()), Case.ScriptOnly) << Narrow(Case.Line);
      EXPECT_EQ(CmdRegGetExitCode(), Case.Code) << Narrow(Case.Line);
      // The recorded exit outlives the command, so it is cleared here. Otherwise "exit abc", which
      // must leave none, would still find the one from the "exit" case before it.
      CmdRegSetExit(FALSE, 0);
    }
    // Takes the pushed script off again, so that a following case with InScript false really runs
    // outside a script.
    if (Case.InScript) CmdRegScriptPushPop(nullptr);
  }
}

TEST_F(Level1, ShiftMovesEveryArgumentDownUntilOneIsLeft) {
  // The first shift moves "a" into %0 and leaves %1 without a value, which expands to two quotes.
  // With one argument left, the second shift is refused and its status becomes that of the script.
  auto Outcome = RunScript({u"say %0 %1", u"shift", u"say %0 %1", u"shift"}, {u"test.nsh", u"a"});
  EXPECT_EQ(Outcome.Said, (Said{u"test.nsh a", u"a \"\""}));
  EXPECT_EQ(Outcome.Status, SHELL_UNSUPPORTED);
  EXPECT_EQ(Outcome.Shown, u"shift: Too few arguments\r\n");

  // Beyond the tenth argument: each shift brings the next one into %9.
  Lines Script = {u"shift", u"shift", u"say %8 %9"};
  // Counting the script name as position 0, the arguments reach position 11. Two shifts bring
  // position 10 into %8 and position 11 into %9, which shows that arguments beyond %9 are kept and
  // not dropped.
  Outcome = RunScript(Script, {u"t.nsh", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10", u"11"});
  EXPECT_EQ(Outcome.Said, (Said{u"10 11"}));
}

TEST_F(Level1, StallWaitsTheMicrosecondsGiven) {
  const UINT64 Before = ProcessClockNow();
  EXPECT_EQ(RunLine(u"stall 1000"), SHELL_SUCCESS);
  // 1000 microseconds are 10000 units of 100 ns. The wait may last longer but not shorter, so
  // there is no upper bound.
  EXPECT_GE(ProcessClockNow() - Before, 10000u);  // 100 ns units
  EXPECT_EQ(RunLine(u"stall 0x10"), SHELL_SUCCESS);

  // A leading minus makes "-5" a flag and not a number, so its message differs from that for
  // "abc".
  const struct {
    std::u16string Line;
    std::u16string Shown;
  } Cases[] = {
      {u"stall", u"stall: Too few arguments\r\n"},
      {u"stall 1 2", u"stall: Too many arguments\r\n"},
      {u"stall abc", u"stall: Invalid argument - 'abc'\r\n"},
      {u"stall -5", u"stall: Unknown flag - '-5'\r\n"},
  };
  for (const auto& Case : Cases) {
    Writes.clear();
    EXPECT_EQ(RunLine(Case.Line), SHELL_INVALID_PARAMETER) << Narrow(Case.Line);
    EXPECT_EQ(Written(), Case.Shown);
  }
}

TEST_F(Level1, ComparesNumbersAsNumbersAndEverythingElseAsText) {
  // The values are passed as plain numbers, so their order must stay the same as the operator
  // numbering that IfCompareOperands uses.
  enum : UINT32 { GT = 0, LT, EQ, NE, GE, LE, UGT, ULT, UGE, ULE };
  // 10 is greater than 9 as a number, but as text '1' sorts before '9'. The unsigned operators
  // read -1 as the largest 64-bit value, so it is not below 0. 18446744073709551615 has the same
  // 64 bits as -1 and equals it, while 18446744073709551616 does not fit and must not wrap to 0.
  // An empty string, a lone "-" and "1F" without 0x are not numbers, so they are compared as text.
  const struct {
    const CHAR16* Left;
    const CHAR16* Right;
    UINT32 Operator;
    BOOLEAN CaseInsensitive, ForceString, Holds;
  } Cases[] = {
      {u"10", u"9", GT, FALSE, FALSE, TRUE},
      {u"10", u"9", GT, FALSE, TRUE, FALSE},
      {u"-1", u"0", LT, FALSE, FALSE, TRUE},
      {u"-1", u"0", ULT, FALSE, FALSE, FALSE},
      {u"0x1F", u"31", EQ, FALSE, FALSE, TRUE},
      {u"abc", u"ABC", EQ, TRUE, FALSE, TRUE},
      {u"abc", u"ABC", EQ, FALSE, FALSE, FALSE},
      {u"abc", u"ABC", NE, TRUE, FALSE, FALSE},
      {u"abc", u"abd", LE, TRUE, FALSE, TRUE},
      {u"", u"0", EQ, FALSE, FALSE, FALSE},
      {u"-", u"0", EQ, FALSE, FALSE, FALSE},
      {u"18446744073709551616", u"0", EQ, FALSE, FALSE, FALSE},
      {u"18446744073709551615", u"-1", EQ, FALSE, FALSE, TRUE},
      {u"1F", u"31", EQ, FALSE, FALSE, FALSE},
      {u"b", u"a", UGE, FALSE, FALSE, TRUE},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(IfCompareOperands(Case.Left, Case.Right, Case.Operator, Case.CaseInsensitive, Case.ForceString),
              Case.Holds)
        << Narrow(Case.Left) << " " << Case.Operator << " " << Narrow(Case.Right);
  }
}

TEST_F(Level1, IfReadsItsConditionsFromLeftToRight) {
  // These two stand for the world outside the script: the file that exist finds, and the variable
  // with the profile names between semicolons.
  ListedFiles = {u"FS0:\\here.txt"};
  Environment[u"profiles"] = u";Standard;Driver1;";
  // "and" does not bind tighter than "or". "a eq a or b eq c and c eq d" is worked out as (true or
  // false) and false, which is false; with "and" first it would be true. "note" and "existing"
  // must not be taken for not and exist, and profile(Driver) must not match Driver1. efierror(14)
  // sets the top bit and oemerror(1) the top two bits of a 64-bit value.
  const struct {
    std::u16string Condition;
    bool Holds;
  } Cases[] = {
      {u"10 gt 9", true},
      {u"/s 10 gt 9", false},
      {u"/i abc eq ABC", true},
      {u"/i abc ne ABC", false},
      {u"/s /i abc == ABC", true},
      {u"a eq a or b eq c", true},
      {u"a eq b and c eq c", false},
      {u"a eq b and c eq c or d eq d", true},
      {u"a eq a or b eq c and c eq d", false},
      {u"a eq a and b eq b and c eq d", false},
      {u"not a eq b", true},
      {u"not exist foo.txt", true},
      {u"exist here.txt", true},
      {u"exists(*.txt)", true},
      {u"isint(0x1F)", true},
      {u"isint(-12)", true},
      {u"isint(0x1G)", false},
      {u"isint()", false},
      {u"profile(Driver1)", true},
      {u"profile(Driver)", false},
      {u"note eq note", true},
      {u"existing eq existing", true},
      {u"0x800000000000000E eq efierror(14)", true},
      {u"0xE eq efierror(14)", false},
      {u"oemerror(1) eq 0xC000000000000001", true},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Holds(Case.Condition), Case.Holds) << Narrow(Case.Condition);
}

TEST_F(Level1, IfReportsMalformedConditionsWithoutRunningTheBlock) {
  // The condition must use up the words before then: "a eq b c" fails on what is left over. "isint
  // 5" fails because the function needs its parentheses.
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"if a eq b", SHELL_INVALID_PARAMETER, u"No matching 'Then' for 'If' statement found. Line: 1\r\n"},
      {u"if a eq b then x", SHELL_INVALID_PARAMETER, u"if: Then cannot be followed by anything\r\n"},
      {u"if a zz b then", SHELL_INVALID_PARAMETER, u"Binary operator not found first in 'zz'\r\n"},
      {u"if isint 5 then", SHELL_INVALID_PARAMETER, u"Syntax after analyzing isint\r\n"},
      {u"if a b then", SHELL_INVALID_PARAMETER, u"Syntax after analyzing a\r\n"},
      {u"if a eq b c then", SHELL_INVALID_PARAMETER, u"Syntax after b\r\n"},
      {u"if efierror(x) eq 1 then", SHELL_INVALID_PARAMETER, u"Syntax after analyzing efierror\r\n"},
      {u"if then", SHELL_INVALID_PARAMETER, u"if: Too few arguments\r\n"},
  };
  for (const auto& Case : Cases) {
    const auto Outcome = RunScript({Case.Line, u"say inside", u"endif", u"say after"});
    EXPECT_EQ(Outcome.Status, Case.Status) << Narrow(Case.Line);
    EXPECT_EQ(Outcome.Shown, Case.Shown) << Narrow(Case.Line);
    // Neither "inside" nor "after" may be said: the error ends the script and does not merely skip
    // the block.
    EXPECT_TRUE(Outcome.Said.empty()) << Narrow(Case.Line);
  }
  // Without its endif nothing is evaluated.
  auto Outcome = RunScript({u"if a zz b then", u"say inside"});
  EXPECT_EQ(Outcome.Status, SHELL_DEVICE_ERROR);
  EXPECT_EQ(Outcome.Shown, u"No matching 'EndIf' for 'If' statement found. Line: 1\r\n");
  Outcome = RunScript({u"say a", u"else"});
  EXPECT_EQ(Outcome.Shown, u"No matching 'If' for 'Else' statement found. Line: 2\r\n");
  Outcome = RunScript({u"endif"});
  EXPECT_EQ(Outcome.Shown, u"No matching 'If' for 'EndIf' statement found. Line: 1\r\n");
  EXPECT_EQ(Outcome.Status, SHELL_DEVICE_ERROR);
}

TEST_F(Level1, AFalseIfSkipsNestedBlocksWhole) {
  // While skipping, the inner if must be counted with its own else and endif. Without that count
  // the inner else would be taken for the outer one, and inner-else would be said. The indented
  // lines show that leading blanks do not hide a keyword.
  const auto Outcome = RunScript({u"if a eq b then", u"  if c eq c then", u"say inner", u"  else", u"say inner-else",
                                  u"  endif", u"say outer", u"else", u"say outer-else", u"endif", u"say after"});
  EXPECT_EQ(Outcome.Said, (Said{u"outer-else", u"after"}));
  EXPECT_EQ(Outcome.Status, SHELL_SUCCESS);
}

TEST_F(Level1, ForWalksItsItemsAndRanges) {
  // The first two match *.nsh. Nothing matches *.efi, and such a pattern stays in the loop as
  // plain text.
  ListedFiles = {u"FS0:\\a.nsh", u"FS0:\\b.nsh", u"FS0:\\c.txt"};
  // Without a step the direction follows the bounds, so (3 1) counts down. (1 10 4) gives 1, 5 and
  // 9, as 13 would pass the end. A step that leads away from the end, as in (1 5 -1), gives no
  // pass and no error. Hexadecimal bounds come out in decimal.
  const struct {
    std::u16string Head;
    Said Values;
  } Cases[] = {
      {u"for %a in x y z", {u"x", u"y", u"z"}},
      {u"for %a in *.nsh", {u"FS0:\\a.nsh", u"FS0:\\b.nsh"}},
      {u"for %a in *.efi", {u"*.efi"}},
      {u"for %a in \"two words\" w", {u"two words", u"w"}},
      {u"for %a run (1 3)", {u"1", u"2", u"3"}},
      {u"for %a run (3 1)", {u"3", u"2", u"1"}},
      {u"for %a run (1 10 4)", {u"1", u"5", u"9"}},
      {u"for %a run (5 5)", {u"5"}},
      {u"for %a run (1 5 -1)", {}},
      {u"for %a run (0x10 0x12)", {u"16", u"17", u"18"}},
      {u"for %a run ( -2  0 )", {u"-2", u"-1", u"0"}},
      {u"FOR %a IN q", {u"q"}},
  };
  for (const auto& Case : Cases) {
    const auto Outcome = RunScript({Case.Head, u"say %a%A", u"endfor", u"say after %a"});
    Said Expected = Case.Values;
    // The body says "%a%A". Variable names keep their case, so %A is a different, unset name and
    // stays in the text as written.
    for (auto& Value : Expected) Value += u"%A";
    Expected.push_back(u"after %a");  // the variable did not exist before the loop
    EXPECT_EQ(Outcome.Said, Expected) << Narrow(Case.Head) << ": " << Narrow(Outcome.Shown);
    EXPECT_EQ(Outcome.Status, SHELL_SUCCESS) << Narrow(Case.Head);
  }
}

TEST_F(Level1, ForRefusesMalformedLoops) {
  // A step of 0 would never reach the end, so it is refused, as are a fourth number and missing
  // parentheses. The index variable must be a single letter after the percent sign: "%ab" is not
  // accepted.
  const struct {
    std::u16string Head;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"for %a run (1 1234567)", SHELL_INVALID_PARAMETER, u"The argument '(1 1234567)' is incorrect. Line: 1\r\n"},
      {u"for %a run (1 5x)", SHELL_INVALID_PARAMETER, u"The argument '(1 5x)' is incorrect. Line: 1\r\n"},
      {u"for %a run (1 5 0)", SHELL_INVALID_PARAMETER, u"The argument '(1 5 0)' is incorrect. Line: 1\r\n"},
      {u"for %a run (1 5 1 2)", SHELL_INVALID_PARAMETER, u"The argument '(1 5 1 2)' is incorrect. Line: 1\r\n"},
      {u"for %a run 1 5", SHELL_INVALID_PARAMETER, u"The argument '1 5' is incorrect. Line: 1\r\n"},
      {u"for %a run (1) 5", SHELL_INVALID_PARAMETER, u""},
      {u"for %ab in x", SHELL_INVALID_PARAMETER, u"The script's Indexvar '%ab' is incorrect\r\n"},
      {u"for \"\" in x", SHELL_INVALID_PARAMETER, u"The script's Indexvar '' is incorrect\r\n"},
      {u"for %a over x", SHELL_INVALID_PARAMETER, u"The argument '<null string>' is incorrect. Line: 1\r\n"},
      {u"for %a in", SHELL_INVALID_PARAMETER, u"for: Too few arguments\r\n"},
  };
  for (const auto& Case : Cases) {
    const auto Outcome = RunScript({Case.Head, u"say inside", u"endfor"});
    EXPECT_EQ(Outcome.Status, Case.Status) << Narrow(Case.Head);
    EXPECT_EQ(Outcome.Shown, Case.Shown) << Narrow(Case.Head);
    EXPECT_TRUE(Outcome.Said.empty()) << Narrow(Case.Head);
  }
  // The two halves of a broken pair give different statuses: a for without its endfor is
  // SHELL_DEVICE_ERROR, a lone endfor SHELL_NOT_FOUND.
  auto Outcome = RunScript({u"for %a in x", u"say inside"});
  EXPECT_EQ(Outcome.Status, SHELL_DEVICE_ERROR);
  EXPECT_EQ(Outcome.Shown, u"No matching 'EndFor' for 'For' statement found. Line: 1\r\n");
  Outcome = RunScript({u"endfor"});
  EXPECT_EQ(Outcome.Status, SHELL_NOT_FOUND);
  EXPECT_EQ(Outcome.Shown, u"No matching 'For' for 'EndFor' statement found. Line: 1\r\n");
}

TEST_F(Level1, NestedLoopsAndALoopLeftByGotoStartAgainFromTheirFirstValue) {
  // The inner loop ends and is entered again for each outer value, so it must start at x both
  // times.
  auto Outcome = RunScript({u"for %a in 1 2", u"for %b in x y", u"say %a%b", u"endfor", u"endfor"});
  EXPECT_EQ(Outcome.Said, (Said{u"1x", u"1y", u"2x", u"2y"}));

  // The goto leaves the inner loop at %a equal to 2, before its endfor has finished it. If that
  // position were kept, the second outer pass would go on with 3 instead of saying "second 1".
  // Both kinds of loop are tried, as ranges and lists are given in different forms.
  for (const std::u16string& Inner : {u"for %a run (1 3)", u"for %a in 1 2 3"}) {
    Outcome = RunScript({u"for %o in first second", Inner, u"say %o %a", u"if %a eq 2 then", u"goto next", u"endif",
                         u"endfor", u":next", u"endfor"});
    EXPECT_EQ(Outcome.Said, (Said{u"first 1", u"first 2", u"second 1", u"second 2"})) << Narrow(Inner);
    EXPECT_EQ(Outcome.Status, SHELL_SUCCESS);
  }
}

}  // namespace
