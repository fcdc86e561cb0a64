// A command line's preparation: alias of the first word, shell variables, unset references and the help switch.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"

namespace {
// The variables in the order the environment lists them, and the aliases.
std::vector<std::pair<std::u16string, std::u16string>> Variables;
// The lookup is by exact key, so an alias must match in case as well.
std::map<std::u16string, std::u16string> Aliases;
std::u16string NameList;

// Stands in for the shell's GetEnv. A null name asks for the list: every name followed by a NUL,
// then one more NUL to end it, as in "path\0a\0b\0big\0\0". The pointer leads into NameList and
// holds until the next such call rebuilds it.
const CHAR16* EFIAPI ListingGetEnv(const CHAR16* Name) {
  if (!Name) {
    NameList.clear();
    for (const auto& [Key, Value] : Variables) NameList += Key + u'\0';
    NameList += u'\0';
    return NameList.c_str();
  }
  // The comparison respects case, which is why "%PATH%" counts as unset while "%path%" is found.
  for (const auto& [Key, Value] : Variables)
    if (Key == Name) return Value.c_str();
  return nullptr;
}

const CHAR16* EFIAPI MapGetAlias(const CHAR16* Name, BOOLEAN* Volatile) {
  auto Found = Aliases.find(Name);
  return Found == Aliases.end() ? nullptr : Found->second.c_str();
}

SHELL_STATUS EFIAPI DoNothing(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return SHELL_SUCCESS; }

class PrepareTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fatal failure in the base SetUp does not stop this method by itself, and the steps below
    // build on what the base prepared.
    if (HasFatalFailure()) return;
    Shell.GetEnv = ListingGetEnv;
    Shell.GetAlias = MapGetAlias;
    ShellCore.OwnShell = &Shell;
    CmdRegConstruct(Image, St());
    // The order is part of the test: "a" stands before "b", so the reference that a's value brings
    // in is still resolved when b's turn comes.
    Variables = {{u"path", u".;fs0:\\efi"}, {u"a", u"%b%"}, {u"b", u"bee"}, {u"big", std::u16string(3000, u'x')}};
    Aliases = {{u"ll", u"ls -a"}, {u"dir", u"ls"}};
  }
  void TearDown() override {
    CmdRegDestruct(Image, St());
    ShellCore.OwnShell = nullptr;
    Variables.clear();
    Aliases.clear();
    NameList.clear();
    ShellTest::TearDown();
  }
  // Runs one line through the preparation. The line goes into a pool block because the call takes
  // the pointer's address and may put a longer block in its place; whichever block comes back is
  // copied and freed here.
  std::u16string Prepared(const std::u16string& Line) {
    auto* Copy = static_cast<CHAR16*>(PoolAllocCopy((Line.size() + 1) * 2, Line.c_str()));
    EXPECT_EQ(ShellPrepareCommandLine(&Copy), EFI_SUCCESS);
    std::u16string Result = Copy;
    PoolFree(Copy);
    return Result;
  }
};

TEST_F(PrepareTest, VariablesAreSubstitutedAndUnsetReferencesRemoved) {
  // An unset reference vanishes, and a blank left at the end goes too: "echo %PATH%" becomes
  // "echo". A percent sign without a partner, one behind a caret, or a pair around text with a
  // blank in it stays as literal text.
  const struct {
    std::u16string Given, Expected;
  } Cases[] = {
      {u"echo %path%", u"echo .;fs0:\\efi"},
      {u"echo %PATH%", u"echo"},
      {u"echo ^%path^%", u"echo %path%"},
      {u"echo 50% off", u"echo 50% off"},
      {u"echo %1", u"echo %1"},
      {u"echo \"%x%\"", u"echo \"\""},
      {u"echo %a b% c", u"echo %a b% c"},
      {u"echo 1%nope%2", u"echo 12"},
      // Names are taken in the environment's order: a's value names b, which comes later.
      {u"echo %a%", u"echo bee"},
      {u"echo %b%%b%", u"echo beebee"},
      {u"   ", u""},
  };
  for (const auto& [Given, Expected] : Cases)
    EXPECT_EQ(Prepared(Given), Expected) << std::string(Given.begin(), Given.end());
}

TEST_F(PrepareTest, TheResultGrowsWithLongValues) {
  std::u16string Line = u"echo";
  for (int Count = 0; Count < 8; ++Count) Line += u" %big%";
  const std::u16string Result = Prepared(Line);
  // "echo" gives 4 characters and every reference adds a blank and 3000 more: 4 + 8 * 3001 =
  // 24012.
  EXPECT_EQ(Result.size(), 4 + 8 * 3001u);
}

TEST_F(PrepareTest, OnlyTheFirstWordGetsItsAliasAndHelpSwitchComesLast) {
  // The alias is applied before the help switch is looked at: "dir -?" turns into "ls -?" and then
  // "help ls -?". The switch must be a word of its own, so "a?b" stays, and so does one behind a
  // quote that never closes.
  const struct {
    std::u16string Given, Expected;
  } Cases[] = {
      {u"ll fs0:", u"ls -a fs0:"},
      {u"echo ll", u"echo ll"},
      {u"dir -?", u"help ls -?"},
      {u"ls -r -?", u"help ls -r -?"},
      {u"ls \"-?\"", u"help ls \"-?\""},
      {u"echo a?b", u"echo a?b"},
      {u"echo \"-? open", u"echo \"-? open"},
  };
  for (const auto& [Given, Expected] : Cases)
    EXPECT_EQ(Prepared(Given), Expected) << std::string(Given.begin(), Given.end());
}

TEST_F(PrepareTest, AWordThatIsACommandIsNeverAnAlias) {
  // "ll" is also an alias for "ls -a" here; once it is registered as a command, the alias no
  // longer applies.
  ASSERT_EQ(CmdRegRegisterCommand(u"ll", DoNothing, nullptr, 0, u"Test", FALSE, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(Prepared(u"ll fs0:"), u"ll fs0:");
}

TEST_F(PrepareTest, PipesAreFoundOutsideQuotesAndEscapes) {
  // A caret takes the meaning from the character after it, so in "a^^|b" the second caret is plain
  // text and the bar still counts. A quote that is escaped or never closed hides nothing.
  const struct {
    std::u16string Line;
    bool Pipe;
  } Cases[] = {
      {u"ls | more", true},      {u"echo \"a|b\"", false}, {u"echo a^|b", false},         {u"echo ^\"a|b", true},
      {u"echo \"open |x", true}, {u"echo a^^|b", true},    {u"echo \"x\" | \"y\"", true}, {u"ls", false},
  };
  for (const auto& [Line, Pipe] : Cases)
    EXPECT_EQ(ShellHasPipe(Line.c_str()), Pipe) << std::string(Line.begin(), Line.end());
}
}  // namespace
