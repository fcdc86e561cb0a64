// The collation protocols through their function tables, and their installation.
#include "firmware-core/collation/collation.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_boot_services.h"

namespace {
EFI_UNICODE_COLLATION_PROTOCOL* const C = &CollationEnglish2;

bool Match(std::u16string String, std::u16string Pattern) { return C->MetaiMatch(C, String.data(), Pattern.data()); }

TEST(Collation, MetaiMatchFollowsStarQuestionMarkSetsAndRangesWithoutCase) {
  const struct {
    std::u16string String, Pattern;
    bool Matches;
  } Cases[] = {
      {u"readme.txt", u"*.TXT", true},
      {u"readme.txt", u"*.tx", false},
      {u"", u"*", true},
      {u"", u"", true},
      {u"a", u"", false},
      {u"", u"?", false},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abc", u"a*b*c", true},
      {u"abcbc", u"a*bc", true},
      {u"abcbd", u"a*bc", false},
      {u"mississippi", u"m*iss*ppi", true},
      {u"mississippi", u"m*iss*pi*x", false},
      {u"fs0", u"fs[0-9]", true},
      {u"fsA", u"fs[0-9]", false},
      {u"Blk3", u"blk[a-z0-9]", true},
      {u"b", u"[abc]", true},
      {u"B", u"[abc]", true},
      {u"d", u"[abc]", false},
      {u"x", u"[ab", false},
      {u"boot.efi", u"*.[e]fi", true},
      {u"x.efi", u"**.efi", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
  };
  for (const auto& [String, Pattern, Matches] : Cases) {
    SCOPED_TRACE(std::string(Pattern.begin(), Pattern.end()));
    EXPECT_EQ(Match(String, Pattern), Matches);
  }
}

TEST(Collation, StriCollOrdersWithoutCase) {
  const struct {
    std::u16string A, B;
    int Sign;
  } Cases[] = {{u"abc", u"ABC", 0}, {u"abc", u"abd", -1}, {u"B", u"a", 1},
               {u"ab", u"abc", -1}, {u"", u"", 0},        {u"\u00ff", u"\u0178", 0}};
  for (auto [A, B, Sign] : Cases) {
    const INTN Result = C->StriColl(C, A.data(), B.data());
    EXPECT_EQ((Result > 0) - (Result < 0), Sign);
  }
}

TEST(Collation, CaseMappingCoversLatin1) {
  std::u16string Text = u"Hello, \u00c0\u00e9\u00d7\u00f7 world1";
  C->StrUpr(C, Text.data());
  EXPECT_EQ(Text, u"HELLO, \u00c0\u00c9\u00d7\u00f7 WORLD1");
  C->StrLwr(C, Text.data());
  EXPECT_EQ(Text, u"hello, \u00e0\u00e9\u00d7\u00f7 world1");
}

TEST(Collation, FatNamesAreUpperCaseAndReportWhatCannotBeKept) {
  const struct {
    std::u16string Name;
    size_t Size;
    std::string Fat;
    bool Lossy;
  } Cases[] = {
      {u"readme", 8, "README", false},
      {u"EFI", 8, "EFI", false},
      {u"my file", 8, "MYFILE", true},
      {u"a.b", 8, "AB", true},
      {u"toolongname", 8, "TOOLONGN", true},
      {u"exactly8", 8, "EXACTLY8", false},
      {u"a+b[1]", 8, "A_B_1_", true},
      {u"caf\u00e9", 8, "CAF_", true},
      {u"x~1", 8, "X~1", false},
  };
  for (auto [Name, Size, Fat, Lossy] : Cases) {
    SCOPED_TRACE(Fat);
    std::string Out(Size, ' ');
    EXPECT_EQ(C->StrToFat(C, Name.data(), Size, Out.data()), Lossy);
    EXPECT_EQ(Out.substr(0, Fat.size()), Fat);
    EXPECT_EQ(Out.find_first_not_of(' ', Fat.size()), std::string::npos) << "wrote past the name";
  }
  char Fat[] = {'K', 'E', 'R', 'N', 'E', 'L', ' ', ' '};
  CHAR16 Text[9];
  C->FatToStr(C, 6, Fat, Text);
  EXPECT_EQ(std::u16string(Text), u"KERNEL");
  char Short[] = {'A', 0, 'B'};
  C->FatToStr(C, 3, Short, Text);
  EXPECT_EQ(std::u16string(Text), u"A");
}

TEST(Collation, BothProtocolsAreInstalledWithTheirLanguages) {
  FakeBootServices Fake;
  ASSERT_EQ(CollationInstall(&Fake.SystemTable), EFI_SUCCESS);
  auto* First = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(Fake.Protocol(EFI_UNICODE_COLLATION_PROTOCOL_GUID));
  auto* Second = static_cast<EFI_UNICODE_COLLATION_PROTOCOL*>(Fake.Protocol(EFI_UNICODE_COLLATION_PROTOCOL2_GUID));
  ASSERT_NE(First, nullptr);
  ASSERT_NE(Second, nullptr);
  EXPECT_STREQ(First->SupportedLanguages, "eng");
  EXPECT_STREQ(Second->SupportedLanguages, "en");
}
}  // namespace
