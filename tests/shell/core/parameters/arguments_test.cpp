// Splitting a command line into arguments: blanks, double quotes and '^'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "shell/core/parameters/parameters.h"
#include "tests/shell/core/shell_fixture.h"

namespace {
class ArgumentsTest : public ShellTest {
 protected:
  // The arguments of Line, and the status of the split.
  std::vector<std::u16string> Split(const std::u16string& Line, bool RemoveQuotes, EFI_STATUS* Status = nullptr) {
    CHAR16** Argv = nullptr;
    UINTN Argc = 0;
    const EFI_STATUS Result = ShellSplitCommandLine(Line.c_str(), RemoveQuotes, &Argv, &Argc);
    if (Status) *Status = Result;
    std::vector<std::u16string> Words;
    for (UINTN Index = 0; Index < Argc; ++Index) {
      Words.push_back(Argv[Index]);
      PoolFree(Argv[Index]);
    }
    PoolFree(Argv);
    return Words;
  }
};

using WORDS = std::vector<std::u16string>;

TEST_F(ArgumentsTest, BlanksSeparateQuotesGroupAndTheCaretEscapes) {
  const struct {
    std::u16string Line;
    WORDS Removed, Kept;
  } Cases[] = {
      {uR"(a"b c"d e)", {u"ab cd", u"e"}, {uR"(a"b c"d)", u"e"}},
      {u"echo a^ b", {u"echo", u"a b"}, {u"echo", u"a b"}},
      {uR"(a^"b c)", {uR"(a"b)", u"c"}, {uR"(a"b)", u"c"}},
      {u"x^^y", {u"x^y"}, {u"x^y"}},
      {u"a\tb  c", {u"a\tb", u"c"}, {u"a\tb", u"c"}},
      {u" \t a b \t", {u"a", u"b"}, {u"a", u"b"}},
      {uR"(say "")", {u"say", u""}, {u"say", uR"("")"}},
      // A final '^' escapes nothing: it is dropped and the terminator is not stepped over.
      {u"ab^", {u"ab"}, {u"ab"}},
      {u"ab^ ^", {u"ab "}, {u"ab "}},
  };
  for (const auto& [Line, Removed, Kept] : Cases) {
    EFI_STATUS Status;
    EXPECT_EQ(Split(Line, true, &Status), Removed) << std::string(Line.begin(), Line.end());
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Split(Line, false), Kept) << std::string(Line.begin(), Line.end());
  }
}

TEST_F(ArgumentsTest, AnEmptyLineHasNoArgumentsAndAnUnclosedQuoteIsRefused) {
  EFI_STATUS Status;
  EXPECT_TRUE(Split(u"", true, &Status).empty());
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(Split(u"  \t ", true, &Status).empty());
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The arguments before the quote are kept for the caller.
  EXPECT_EQ(Split(uR"(a "b c)", true, &Status), WORDS{u"a"});
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Split(uR"("open)", true, &Status).empty());
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
}

TEST_F(ArgumentsTest, TheWalkerStepsArgumentByArgumentAndStopsAtItsEnd) {
  std::u16string Line = uR"(  one "two three" fo^"ur)";
  CHAR16 Buffer[64];
  CHAR16* Argument = Buffer;
  CHAR16* Walker = Line.data();
  WORDS Words;
  EFI_STATUS Status;
  while ((Status = ShellGetNextParam(&Walker, &Argument, sizeof(Buffer), TRUE)) == EFI_SUCCESS) Words.push_back(Buffer);
  EXPECT_EQ(Words, (WORDS{u"one", u"two three", uR"(fo"ur)"}));
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Walker, nullptr);

  // A buffer too small for the argument gets as much as fits, terminated.
  std::u16string Long = u"abcdefgh";
  Walker = Long.data();
  CHAR16 Small[4];
  Argument = Small;
  ASSERT_EQ(ShellGetNextParam(&Walker, &Argument, sizeof(Small), TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Small), u"abc");
}

TEST_F(ArgumentsTest, UnescapedSearchFindsTheFirstCharacterOfTheSetOrTheEnd) {
  std::u16string Text = u"a^|b|c";
  EXPECT_EQ(ShellFindFirstUnescapedChar(Text.data(), u"|", u'^'), Text.data() + 4);
  EXPECT_EQ(ShellFindFirstUnescapedChar(Text.data(), u"|", 0), Text.data() + 2);
  EXPECT_EQ(*ShellFindFirstUnescapedChar(Text.data(), u"#", u'^'), 0);
  std::u16string Open = uR"(a"b c)";
  EXPECT_EQ(ShellFindParamEnd(Open.data()), nullptr);
}
}  // namespace
