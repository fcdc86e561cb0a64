// The HII routines against the core's own HII database and string protocols, with a package the strings tool made.
#include <gtest/gtest.h>

#include <string>

#include "firmware-core/hii/hii_services.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "greetings_strings.h"
#include "support/fake_boot_services.h"
#include "uefi/global_variable.h"

namespace {
const EFI_GUID GREETINGS_LIST_GUID = {0x3c6f1b52, 0x9d0e, 0x4a8b, {0xb4, 0x77, 0x0e, 0x5a, 0x61, 0x2c, 0xd9, 0x38}};

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(none)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

struct HiiRegistration : testing::Test {
  FakeBootServices Fake;
  void SetUp() override {
    ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    HiiProtocolsInit(nullptr, &Fake.SystemTable);
    ASSERT_NE(LibHiiDatabase, nullptr);
    ASSERT_NE(LibHiiString, nullptr);
  }
  void TearDown() override {
    HiiServicesRemove();
    LibHiiDatabase = nullptr;
    LibHiiString = nullptr;
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }
};
}  // namespace

TEST_F(HiiRegistration, RegistersAGeneratedPackageAndFetchesItsStringsInTheBestLanguage) {
  EFI_HII_HANDLE Handle = HiiPackageListAdd(&GREETINGS_LIST_GUID, nullptr, GreetingsStrings, nullptr);
  ASSERT_NE(Handle, nullptr);
  CHAR8* Languages = HiiPackageLangs(Handle);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  PoolFree(Languages);

  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, STR_GREETING, nullptr)), u"Hello") << "the list's first language";
  Fake.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, {'f', 'r', '-', 'F', 'R', 0});
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, STR_GREETING, nullptr)), u"Bonjour");
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, STR_GREETING, "en")), u"Hello");
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, STR_ONLY_ENGLISH, nullptr)), u"(none)")
      << "no French text: nothing, as the Part says";

  const EFI_STRING_ID Added = HiiStringSetAllLangs(Handle, 0, u"Added", nullptr);
  ASSERT_NE(Added, 0);
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, Added, "en-US")), u"Added");
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, Added, "fr-FR")), u"Added");
  EXPECT_EQ(HiiStringSetAllLangs(Handle, Added, u"Ajouté", "fr-FR"), Added);
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, Added, "fr-FR")), u"Ajouté");
  EXPECT_EQ(Taken(HiiStringGetBestLang(Handle, Added, "en-US")), u"Added");

  EXPECT_EQ(HiiPackageListRemove(Handle), EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(HiiPackageListRemove(Handle))) << "the second removal reports its failure";
}
