// The option parser: every option kind, the shared options, the errors, and the getters of its package.
#include "foundation/memory/pool.h"
#include "shell/core/library/shell_lib.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

// Runs command lines through the option parser and asks its getters what was kept. This table has
// one option of each kind, with a second flag, and ends with the null entry. Parse sets the words
// as the shell's arguments, parses them against the table and fills a ParsedLine, whose destructor
// releases the package at the end of each round. Lines that parse are checked by value, flag and
// position, refused ones by their status and the word handed back.
const SHELL_OPTION_SPEC TABLE[] = {
    {u"-r", SHELL_OPTION_FLAG},         {u"-a", SHELL_OPTION_FLAG},         {u"-n", SHELL_OPTION_VALUE},
    {u"-d", SHELL_OPTION_DOUBLE_VALUE}, {u"-s", SHELL_OPTION_REST_OF_LINE}, {u"-t", SHELL_OPTION_PREFIX},
    {u"-w", SHELL_OPTION_TIME_VALUE},   {u"-p", SHELL_OPTION_POSITIONAL},   {nullptr, SHELL_OPTION_END},
};

// Owns the package, so it is passed by reference: a copy would free the same list twice. The
// destructor also runs after a refused line, when Package is null.
struct ParsedLine {
  EFI_STATUS Status;
  LIST_LINK* Package = nullptr;
  std::u16string Problem;
  ~ParsedLine() { ShellLibFreePackage(Package); }
};

class OptionParser : public ShellTest {
 protected:
  // SetArguments must come first, because the parser reads the shell's current arguments. Problem
  // is set for refused words; it is pool memory, copied and freed here.
  void Parse(ParsedLine& Result, const std::vector<std::u16string>& Words, bool AllowNumbers = false) {
    SetArguments(Words);
    CHAR16* Problem = nullptr;
    Result.Status = ShellLibParseCommandLine(TABLE, &Result.Package, &Problem, TRUE, AllowNumbers);
    if (Problem) {
      Result.Problem = Problem;
      PoolFree(Problem);
    }
  }
};

std::u16string Text(const CHAR16* Value) { return Value ? std::u16string(Value) : u"(null)"; }

// Given twice, -n keeps the last value, 7; at the end or before another option it has none. -d
// joins its two words with a blank, -s takes all that follow, and -t takes what is attached to it.
// A caret turns "^-x" into the plain word "-x", but stays in "^a", which needs no escape, and in a
// value taken by -n.
TEST_F(OptionParser, CollectsEachKindOfOptionAndNumbersTheOtherWords) {
  const struct {
    std::vector<std::u16string> Words;
    const CHAR16* Key;
    std::u16string Value;  // of Key; "(null)" for none
    std::vector<std::u16string> Positionals;
  } Cases[] = {
      {{u"ls", u"-r", u"-a", u"fs0:"}, u"-A", u"(null)", {u"ls", u"fs0:"}},
      {{u"cmd", u"-n"}, u"-n", u"(null)", {u"cmd"}},
      {{u"cmd", u"-n", u"-r"}, u"-n", u"(null)", {u"cmd"}},
      {{u"cmd", u"-n", u"5", u"-n", u"7"}, u"-n", u"7", {u"cmd"}},
      {{u"cmd", u"-N", u"5", u"x"}, u"-n", u"5", {u"cmd", u"x"}},
      {{u"cmd", u"-d", u"1", u"2", u"3"}, u"-d", u"1 2", {u"cmd", u"3"}},
      {{u"cmd", u"-s", u"a", u"b", u"c"}, u"-s", u"a b c", {u"cmd"}},
      {{u"cmd", u"-t10"}, u"-t", u"10", {u"cmd"}},
      {{u"cmd", u"-T10"}, u"-t", u"10", {u"cmd"}},
      {{u"cmd", u"-p", u"x"}, u"-p", u"(null)", {u"cmd", u"x"}},
      {{u"cmd", u"-w", u"-1:30"}, u"-w", u"-1:30", {u"cmd"}},
      {{u"cmd", u"^-x", u"^/y", u"^a"}, u"-x", u"(null)", {u"cmd", u"-x", u"/y", u"^a"}},
      {{u"cmd", u"-n", u"^-x"}, u"-n", u"^-x", {u"cmd"}},
  };
  for (const auto& Case : Cases) {
    ParsedLine Line;
    // Just the -w case allows signed numbers, since its value "-1:30" starts with a minus.
    // Comparing with a std::u16string compares the characters, not the pointers.
    Parse(Line, Case.Words, Case.Key == std::u16string(u"-w"));
    SCOPED_TRACE(std::string(Case.Words[1].begin(), Case.Words[1].end()));
    ASSERT_EQ(Line.Status, EFI_SUCCESS);
    EXPECT_EQ(Text(ShellLibGetValue(Line.Package, Case.Key)), Case.Value);
    // A fatal check, so that the loop below does not index past what the parser stored.
    ASSERT_EQ(ShellLibGetPositionalCount(Line.Package), Case.Positionals.size());
    for (UINTN Index = 0; Index < Case.Positionals.size(); ++Index) {
      EXPECT_EQ(Text(ShellLibGetPositional(Line.Package, Index)), Case.Positionals[Index]);
    }
    // Asking one past the last position gives null, not an error.
    EXPECT_EQ(ShellLibGetPositional(Line.Package, Case.Positionals.size()), nullptr);
  }
}

TEST_F(OptionParser, FindsFlagsWithoutRegardToCaseAndNotPositionalText) {
  ParsedLine Line;
  // The last -r stands behind -n yet is not its value, because it is an option itself; -n is thus
  // present with no value, and -r occurs twice without harm.
  Parse(Line, {u"ls", u"-r", u"-a", u"fs0:", u"-n", u"-r"});
  ASSERT_EQ(Line.Status, EFI_SUCCESS);
  EXPECT_TRUE(ShellLibGetFlag(Line.Package, u"-r"));
  EXPECT_TRUE(ShellLibGetFlag(Line.Package, u"-A"));
  EXPECT_TRUE(ShellLibGetFlag(Line.Package, u"-n")) << "a value option without its value is still present";
  EXPECT_FALSE(ShellLibGetFlag(Line.Package, u"fs0:"));
  EXPECT_FALSE(ShellLibGetFlag(Line.Package, u"-d"));
}

// Allowing numbers does not help "/y", nor "-1:30", a time that is accepted only as the value of
// -w. In the last case -n does not swallow "-0x", which is then refused as an option of its own.
TEST_F(OptionParser, RefusesAnUnknownOptionLikeWordAndHandsItBack) {
  const struct {
    std::vector<std::u16string> Words;
    bool AllowNumbers;
    std::u16string Problem;
  } Cases[] = {
      {{u"cmd", u"-x"}, false, u"-x"}, {{u"cmd", u"/y"}, true, u"/y"},       {{u"cmd", u"+z"}, false, u"+z"},
      {{u"cmd", u"-5"}, false, u"-5"}, {{u"cmd", u"-1:30"}, true, u"-1:30"}, {{u"cmd", u"-n", u"-0x"}, false, u"-0x"},
  };
  for (const auto& Case : Cases) {
    ParsedLine Line;
    Parse(Line, Case.Words, Case.AllowNumbers);
    EXPECT_EQ(Line.Status, EFI_VOLUME_CORRUPTED);
    // No half-filled package is left behind, so there is nothing to free.
    EXPECT_EQ(Line.Package, nullptr);
    EXPECT_EQ(Line.Problem, Case.Problem);
  }
}

TEST_F(OptionParser, TakesSignedNumbersAsWordsOnlyWhenTheCommandAllowsThem) {
  for (const std::u16string Word : {u"-5", u"-0x1F", u"+7"}) {
    ParsedLine Line;
    Parse(Line, {u"cmd", Word}, true);
    ASSERT_EQ(Line.Status, EFI_SUCCESS);
    // Position 0 holds the command's name, so the number is at 1, with its sign and prefix as
    // typed.
    EXPECT_EQ(Text(ShellLibGetPositional(Line.Package, 1)), Word);
  }
  ParsedLine Value;
  // A signed number can also be an option's value under the same permission.
  Parse(Value, {u"cmd", u"-n", u"-5"}, true);
  EXPECT_EQ(Text(ShellLibGetValue(Value.Package, u"-n")), u"-5");
}

TEST_F(OptionParser, KnowsHelpAndPageBreakWhateverTheTable) {
  ParsedLine Line;
  // Neither option is in TABLE. -b also acts at once, by setting the shell's page break state.
  Parse(Line, {u"cmd", u"-b", u"-?"});
  ASSERT_EQ(Line.Status, EFI_SUCCESS);
  EXPECT_TRUE(ShellLibGetFlag(Line.Package, u"-?"));
  EXPECT_TRUE(PageBreak) << "-b switches page break on";
  ParsedLine Upper;
  Parse(Upper, {u"cmd", u"-B"});
  EXPECT_EQ(Upper.Status, EFI_VOLUME_CORRUPTED) << "only the exact -b is shared";
}

TEST_F(OptionParser, AnEmptyArgumentVectorGivesNoPackage) {
  // The odd start value proves that the parser itself stores the null. A ParsedLine would not do
  // here, since its destructor would try to free address 1 if the parser left it alone.
  LIST_LINK* Package = reinterpret_cast<LIST_LINK*>(1);
  EXPECT_EQ(ShellLibParseArgs(TABLE, &Package, nullptr, TRUE, nullptr, 0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Package, nullptr);
  // All getters accept a null package and answer as for an option or word that was not given.
  EXPECT_FALSE(ShellLibGetFlag(nullptr, u"-r"));
  EXPECT_EQ(ShellLibGetValue(nullptr, u"-n"), nullptr);
  EXPECT_EQ(ShellLibGetPositional(nullptr, 0), nullptr);
  EXPECT_EQ(ShellLibGetPositionalCount(nullptr), 0u);
}

// "1F" needs the 0x prefix or forced hexadecimal, and a lone x is no prefix even then. A single
// "-" passes as a number. "12 a" passes only if checking stops at the blank, and "1:30" only as a
// time.
TEST_F(OptionParser, TellsNumbersByTheirRadixAndSign) {
  const struct {
    const CHAR16* Text;
    bool ForceHex, StopAtBlank, TimeNumbers, Number;
  } Cases[] = {
      {u"12", false, false, false, true},    {u"1F", false, false, false, false}, {u"1F", true, false, false, true},
      {u"0x1F", false, false, false, true},  {u"x1F", true, false, false, false}, {u"-", false, false, false, true},
      {u"0", false, false, false, true},     {u"-12", false, false, false, true}, {u"12 a", false, true, false, true},
      {u"12 a", false, false, false, false}, {u"1:30", false, false, true, true}, {u"1:30", false, false, false, false},
      {nullptr, false, false, false, false},
  };
  for (const auto& Case : Cases) {
    // The null row needs its own label, as taking the length of a null pointer would crash.
    EXPECT_EQ(ShellLibIsNumberString(Case.Text, Case.ForceHex, Case.StopAtBlank, Case.TimeNumbers), Case.Number)
        << (Case.Text ? std::string(Case.Text, Case.Text + std::char_traits<char16_t>::length(Case.Text)) : "NULL");
  }
}

}  // namespace
