// Strings files become packages that the database takes, and names that find their texts.
#include "sample_strings.h"
#include "tests/firmware-core/hii/hii_fixture.h"

namespace {

TEST_F(HiiTest, GeneratedPackageListGivesEveryNamedString) {
  EFI_HII_HANDLE Handle =
      Add(Bytes(SampleStringsPackageList, SampleStringsPackageList + sizeof(SampleStringsPackageList)));
  EXPECT_EQ(Languages(Handle), "en-US;fr-FR");
  const struct {
    EFI_STRING_ID Id;
    const char* Language;
    std::u16string Text;
  } Cases[] = {
      {STR_LANGUAGE_NAME, "en-US", u"English"},
      {STR_LANGUAGE_NAME, "fr-FR", u"Français"},
      {STR_GREETING, "en-US", u"Hello, %s!\r\n"},
      {STR_GREETING, "fr-FR", u"Bonjour, %s !\r\n"},
      {STR_ONLY_ENGLISH, "en-US", u"Tab\there \"quoted\" \u00e9"},
      {STR_PAGE, "en-US", u".TH sample 0 \"Shows a sample\"\r\n.SH NAME\r\nsample - shows a sample\r\n"},
      {STR_PAGE, "fr-FR", u".TH sample 0 \"Montre un exemple\"\r\n"},
  };
  // The tool writes texts in SCSU where that is shorter, the database exports them as UCS-2: the exported list
  // holds the same strings.
  auto Check = [&](EFI_HII_HANDLE Each) {
    for (const auto& Case : Cases) EXPECT_EQ(Get(Each, Case.Id, Case.Language), Case.Text) << Case.Id;
    EXPECT_EQ(GetStatus(Each, STR_ONLY_ENGLISH, "fr-FR"), EFI_INVALID_LANGUAGE);
  };
  Check(Handle);
  const Bytes Exported = Export(Handle);
  ASSERT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  Check(Add(Exported));
}

TEST_F(HiiTest, GeneratedBlobIsItsLengthThenThePackages) {
  UINT32 Length;
  std::memcpy(&Length, SampleStrings, 4);
  EXPECT_EQ(Length, sizeof(SampleStrings));
  // Wrapped in a list header and the end package, the blob is the same list.
  Bytes List(SampleStringsPackageList, SampleStringsPackageList + 20);
  List.insert(List.end(), SampleStrings + 4, SampleStrings + sizeof(SampleStrings));
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  EXPECT_EQ(List, Bytes(SampleStringsPackageList, SampleStringsPackageList + sizeof(SampleStringsPackageList)));
}

}  // namespace
