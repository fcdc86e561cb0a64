// The level-2 profile's registration and the routines that its commands share: full paths, quotes, the
// date and time syntax, and the fields of a standard-format line.
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/commands/standard/level2/level2_fixture.h"

namespace {

// Checks the level-2 helper routines directly, mostly with small tables of input and expected
// result. Tests on this class need the fixture's registry, volumes and current directory; those
// for the date format and the line fields are plain TESTs, as their routines work from their
// arguments. Strings that a routine returns from the pool go through Taken, which copies and frees
// them.
class Level2Routines : public Level2Test {};

// Takes ownership of Text, which must not be used afterwards. A null becomes "(null)", so a
// routine that returned nothing fails the comparison instead of crashing the test.
std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

TEST_F(Level2Routines, RegistersItsCommandsAndAliasesAtThisSupportLevel) {
  for (const CHAR16* Name : {u"attrib", u"cd", u"cp", u"load", u"map", u"mkdir", u"mv", u"parse", u"reset", u"set",
                             u"ls", u"rm", u"vol", u"date", u"time", u"timezone"}) {
    EXPECT_TRUE(CmdRegIsStaticCommand(Name)) << std::string(Name, Name + StrLength(Name));
  }
  EXPECT_FALSE(CmdRegIsStaticCommand(u"l2date"));
  for (const CHAR16* Alias : {u"del", u"dir", u"copy", u"md", u"cd..", u"cd\\", u"ren", u"move", u"mount"}) {
    EXPECT_TRUE(CmdRegIsAlias(Alias));
  }
  EXPECT_EQ(std::u16string(CmdRegGetManFileName(u"vol")), u"ShellCommands");
  // Every command has a manual page with the title that help lists.
  std::u16string Page = Taken(CmdRegGetHelpText(u"cp"));
  EXPECT_NE(Page.find(u".TH cp 0 \"Copies files or directories.\""), std::u16string::npos)
      << std::string(Page.begin(), Page.end());
}

TEST_F(Level2Routines, MakeFullPathJoinsFirstAndCleansAfterwards) {
  Cwd = u"FS0:\\d";
  const struct {
    std::u16string Given, Expected;
  } Cases[] = {
      {u"*", u"FS0:\\d\\"},   {u"\\efi", u"FS0:\\efi"},        {u"a\\..\\c", u"FS0:\\d\\c"},
      {u"..\\..", u"FS0:\\"}, {u"fs1:\\a\\..\\b", u"fs1:\\b"}, {u"fs0:\\efi\\*", u"fs0:\\efi\\"},
  };
  // From FS0:\d, "a\..\c" is joined to FS0:\d\a\..\c and cleaned to FS0:\d\c, while "..\.." stops
  // at the root. A trailing "*" is dropped but its backslash stays, and the map name keeps the
  // case it was typed in.
  for (const auto& [Given, Expected] : Cases) {
    EXPECT_EQ(Taken(Level2MakeFullPath(Given.c_str())), Expected) << std::string(Given.begin(), Given.end());
  }
  // Without a current directory a relative name has nothing to be joined to, and the result is
  // null.
  Cwd.clear();
  EXPECT_EQ(Level2MakeFullPath(u"a"), nullptr);
}

TEST_F(Level2Routines, CopyWithoutQuotesKeepsOneOfTwo) {
  const struct {
    std::u16string Given, Expected;
  } Cases[] = {{u"\"a b\"", u"a b"}, {u"a\"\"b", u"a\"b"}, {u"\"", u""}, {u"plain", u"plain"}};
  for (const auto& [Given, Expected] : Cases) {
    CHAR16* Copy = nullptr;
    ASSERT_EQ(Level2CopyWithoutQuotes(Given.c_str(), &Copy), EFI_SUCCESS);
    EXPECT_EQ(Taken(Copy), Expected);
  }
  // Left unset on purpose of the call: the null source is refused, so Copy is neither read nor
  // freed.
  CHAR16* Copy;
  EXPECT_EQ(Level2CopyWithoutQuotes(nullptr, &Copy), EFI_INVALID_PARAMETER);
}

TEST_F(Level2Routines, CompareNoCaseNPointsAtTheFirstDifference) {
  const CHAR16* First = u"abc";
  // The result points into the first string: 'c' and 'D' differ at index 2. With a limit of 2 that
  // pair is not reached, and null means equal.
  EXPECT_EQ(Level2CompareNoCaseN(First, u"ABD", 3), First + 2);
  EXPECT_EQ(Level2CompareNoCaseN(First, u"ABD", 2), nullptr);
}

TEST_F(Level2Routines, CheckParentPathOpensEveryAncestor) {
  EFI_FILE_PROTOCOL* Made;
  ASSERT_EQ(Volumes[0].Root->Open(Volumes[0].Root, &Made, u"a",
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY),
            EFI_SUCCESS);
  Made->Close(Made);
  // The last part of the path need not exist; new.txt was not created.
  EXPECT_EQ(Level2CheckParentPath(u"FS0:\\a\\new.txt"), EFI_SUCCESS);
  EXPECT_EQ(Level2CheckParentPath(u"FS0:\\top.txt"), EFI_SUCCESS);
  EXPECT_NE(Level2CheckParentPath(u"FS0:\\b\\c\\new.txt"), EFI_SUCCESS);
}

TEST(DateTimeFormat, AcceptsDigitsAndSeparatorsInTheirCount) {
  const struct {
    const CHAR16* Text;
    CHAR16 Separator;
    UINTN Min, Max;
    BOOLEAN Minus, Expected;
  } Cases[] = {
      {u"12/25/2024", u'/', 2, 2, FALSE, TRUE}, {u"12-25-2024", u'/', 2, 2, FALSE, FALSE},
      {u"12/25", u'/', 2, 2, FALSE, FALSE},     {u"/1/2", u'/', 2, 2, FALSE, FALSE},
      {u"13:05", u':', 1, 2, FALSE, TRUE},      {u"1:2:3:4", u':', 1, 2, FALSE, FALSE},
      {u"-08:00", u':', 1, 1, TRUE, TRUE},      {u"-08:00", u':', 1, 1, FALSE, FALSE},
      {u"+05:30", u':', 1, 1, TRUE, FALSE},     {u"", u':', 1, 1, TRUE, FALSE},
  };
  // Min and Max count separators, not digits: "13:05" has one, within 1 to 2, and "1:2:3:4" has
  // three. Minus admits a leading '-' but no '+'.
  for (const auto& Case : Cases) {
    EXPECT_EQ(DateTimeCheckFormat(Case.Text, Case.Separator, Case.Min, Case.Max, Case.Minus), Case.Expected)
        << std::string(Case.Text, Case.Text + StrLength(Case.Text));
  }
}

TEST(ParseField, TakesTheColumnUnquotedAndUnescaped) {
  const CHAR16* Line = u"FileInfo,\"FS0:\\a.txt\",\"12\",\"say ^\"hi^\" ^^ ^x\"";
  const struct {
    UINT64 Column;
    const CHAR16* Expected;
  } Cases[] = {{1, u"FileInfo"}, {2, u"FS0:\\a.txt"}, {3, u"12"}, {4, u"say \"hi\" ^ ^x"}, {5, nullptr}, {0, nullptr}};
  for (const auto& Case : Cases) {
    // Starts as TRUE so that the check below proves the routine clears it, also when the column
    // does not exist.
    BOOLEAN OutOfMemory = TRUE;
    CHAR16* Field = ParseLineField(Line, Case.Column, &OutOfMemory);
    EXPECT_FALSE(OutOfMemory);
    if (!Case.Expected) {
      EXPECT_EQ(Field, nullptr) << Case.Column;
    } else {
      EXPECT_EQ(Taken(Field), Case.Expected) << Case.Column;
    }
  }
}

}  // namespace
#include "shell/commands/standard/level2/files/file_tree.h"
namespace {
TEST_F(Level2Routines, TreeKnowsVolumesByTheirDevices) {
  EXPECT_TRUE(Level2TreeSameVolume(u"FS0:\\a", u"hd0a1:\\b"));
  EXPECT_FALSE(Level2TreeSameVolume(u"FS0:\\d", u"fs1:\\moved"));
  EXPECT_TRUE(Level2TreeIsWithin(u"hd0a1:\\D\\e", u"fs0:\\d"));
  // "\dd" begins with the text "\d" without lying below it, so a bare prefix comparison would be
  // wrong.
  EXPECT_FALSE(Level2TreeIsWithin(u"fs0:\\dd", u"fs0:\\d"));
  EXPECT_FALSE(Level2TreeIsWithin(u"fs1:\\d", u"fs0:\\d"));
}
}  // namespace
