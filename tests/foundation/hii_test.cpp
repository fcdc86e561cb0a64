#include "foundation/hii/hii.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_database.h"
#include "uefi/hii/hii_string.h"

namespace {
// One package list's strings by language and id, and the database calls made.
struct FakeHii {
  EFI_HII_DATABASE_PROTOCOL Database{};
  EFI_HII_STRING_PROTOCOL Strings{};
  std::vector<UINT8> Registered;
  EFI_HANDLE RegisteredFor = nullptr;
  bool RefuseList = false;
  std::string Languages = "en-US;fr-FR";
  std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> Texts;
  std::vector<std::string> Calls;
  EFI_STRING_ID NextId = 7;
  std::string FailLanguage;

  static FakeHii* Current;
  static inline const EFI_HII_HANDLE HANDLE = reinterpret_cast<EFI_HII_HANDLE>(0x4242);

  static EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL*, const EFI_HII_PACKAGE_LIST_HEADER* List,
                                          EFI_HANDLE Driver, EFI_HII_HANDLE* Handle) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(List);
    Current->Registered.assign(Bytes, Bytes + List->PackageLength);
    Current->RegisteredFor = Driver;
    if (Current->RefuseList) return EFI_OUT_OF_RESOURCES;
    *Handle = HANDLE;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle) {
    return Handle == HANDLE ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, CHAR8* Out, UINTN* Size) {
    const UINTN Needed = Current->Languages.size() + 1;
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Out, Current->Languages.c_str(), Needed);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID* Id,
                                     const CHAR8* Language, const CHAR16*, const CHAR16* Text, const EFI_FONT_INFO*) {
    Current->Calls.push_back(std::string("new ") + Language);
    if (Current->FailLanguage == Language) return EFI_INVALID_PARAMETER;
    *Id = Current->NextId++;
    Current->Texts[Language][*Id] = Text;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, EFI_STRING_ID Id,
                                     const CHAR8* Language, const CHAR16* Text, const EFI_FONT_INFO*) {
    Current->Calls.push_back(std::string("set ") + Language);
    if (Current->FailLanguage == Language) return EFI_INVALID_PARAMETER;
    Current->Texts[Language][Id] = Text;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8* Language, EFI_HII_HANDLE,
                                     EFI_STRING_ID Id, EFI_STRING Out, UINTN* Size, EFI_FONT_INFO**) {
    const auto& Table = Current->Texts[Language];
    const auto Found = Table.find(Id);
    if (Found == Table.end()) return EFI_NOT_FOUND;
    const UINTN Needed = (Found->second.size() + 1) * 2;
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Out, Found->second.c_str(), Needed);
    return EFI_SUCCESS;
  }

  FakeHii() {
    Current = this;
    Database.NewPackageList = NewPackageList;
    Database.RemovePackageList = RemovePackageList;
    Strings.GetLanguages = GetLanguages;
    Strings.NewString = NewString;
    Strings.SetString = SetString;
    Strings.GetString = GetString;
    LibHiiDatabase = &Database;
    LibHiiString = &Strings;
  }
  ~FakeHii() {
    LibHiiDatabase = nullptr;
    LibHiiString = nullptr;
  }
};
FakeHii* FakeHii::Current;

std::vector<UINT8> Blob(UINTN PackageBytes, UINT8 Fill) {
  std::vector<UINT8> Bytes(PackageBytes + 4, Fill);
  const UINT32 Length = UINT32(Bytes.size());
  std::memcpy(Bytes.data(), &Length, 4);
  return Bytes;
}

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(none)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

const EFI_GUID LIST_GUID = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
}  // namespace

TEST(HiiPackageListAdd, BuildsOneListFromEveryBlobAndTheEndPackage) {
  FakeBootServices Fake;
  FakeHii Hii;
  const auto First = Blob(96, 0xA1), Second = Blob(56, 0xB2);
  int Driver;
  EXPECT_EQ(HiiPackageListAdd(&LIST_GUID, &Driver, First.data(), Second.data(), nullptr), FakeHii::HANDLE);
  ASSERT_EQ(Hii.Registered.size(), 176u);
  EXPECT_EQ(std::memcmp(Hii.Registered.data(), &LIST_GUID, 16), 0);
  EXPECT_EQ(Hii.Registered[20], 0xA1);
  EXPECT_EQ(Hii.Registered[20 + 95], 0xA1);
  EXPECT_EQ(Hii.Registered[20 + 96], 0xB2);
  EXPECT_EQ(std::vector<UINT8>(Hii.Registered.end() - 4, Hii.Registered.end()),
            (std::vector<UINT8>{0x04, 0x00, 0x00, 0xDF}));
  EXPECT_EQ(Hii.RegisteredFor, &Driver);
  EXPECT_EQ(HiiPackageListRemove(FakeHii::HANDLE), EFI_SUCCESS);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(HiiPackageListAdd, RefusesEmptyOrMalformedBlobsAndReportsARefusal) {
  FakeBootServices Fake;
  FakeHii Hii;
  EXPECT_EQ(HiiPackageListAdd(&LIST_GUID, nullptr, nullptr), nullptr);
  const auto Empty = Blob(0, 0);
  EXPECT_EQ(HiiPackageListAdd(&LIST_GUID, nullptr, Empty.data(), nullptr), nullptr);
  EXPECT_TRUE(Hii.Registered.empty()) << "the database is not called";
  const UINT8 Short[] = {2, 0, 0, 0};
  const auto Good = Blob(8, 1);
  EXPECT_EQ(HiiPackageListAdd(&LIST_GUID, nullptr, Good.data(), Short, nullptr), nullptr);
  Hii.RefuseList = true;
  EXPECT_EQ(HiiPackageListAdd(&LIST_GUID, nullptr, Good.data(), nullptr), nullptr);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(HiiStringSetAllLangs, CreatesInTheFirstLanguageAndSetsTheOthers) {
  FakeBootServices Fake;
  FakeHii Hii;
  Hii.Languages = "en-US;x-UEFI-ns;fr-FR";
  const EFI_STRING_ID Id = HiiStringSetAllLangs(FakeHii::HANDLE, 0, u"Hello", nullptr);
  EXPECT_EQ(Id, 7);
  EXPECT_EQ(Hii.Calls, (std::vector<std::string>{"new en-US", "set fr-FR"}));
  Hii.Calls.clear();
  EXPECT_EQ(HiiStringSetAllLangs(FakeHii::HANDLE, Id, u"Hi", "x-UEFI-ns;de"), Id) << "a given list is taken whole";
  EXPECT_EQ(Hii.Calls, (std::vector<std::string>{"set x-UEFI-ns", "set de"}));
  Hii.Languages = "en-US;x-UEFI-ns";
  EXPECT_EQ(HiiStringSetAllLangs(FakeHii::HANDLE, 0, u"Only", nullptr), 8);
  Hii.Languages = "x-UEFI-ns";
  EXPECT_EQ(HiiStringSetAllLangs(FakeHii::HANDLE, 0, u"None", nullptr), 0) << "no call made";
  Hii.Calls.clear();
  Hii.FailLanguage = "fr";
  EXPECT_EQ(HiiStringSetAllLangs(FakeHii::HANDLE, 3, u"x", "en;fr;de"), 0);
  EXPECT_EQ(Hii.Calls, (std::vector<std::string>{"set en", "set fr"})) << "the first error ends the walk";
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}

TEST(HiiStringGetBestLang, PrefersTheGivenLanguageThenPlatformLangThenTheFirst) {
  FakeBootServices Fake;
  FakeHii Hii;
  Hii.Texts["en-US"][5] = u"Hello";
  Hii.Texts["fr-FR"][5] = u"Bonjour";
  EXPECT_EQ(Taken(HiiStringGetBestLang(FakeHii::HANDLE, 5, nullptr)), u"Hello");
  Fake.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, {'f', 'r', '-', 'F', 'R'});  // stored without terminator
  EXPECT_EQ(Taken(HiiStringGetBestLang(FakeHii::HANDLE, 5, nullptr)), u"Bonjour");
  EXPECT_EQ(Taken(HiiStringGetBestLang(FakeHii::HANDLE, 5, "en")), u"Hello");
  EXPECT_EQ(Taken(HiiStringGetBestLang(FakeHii::HANDLE, 6, nullptr)), u"(none)");
  CHAR8* Languages = HiiPackageLangs(FakeHii::HANDLE);
  ASSERT_NE(Languages, nullptr);
  EXPECT_STREQ(Languages, "en-US;fr-FR");
  PoolFree(Languages);
  EXPECT_EQ(Fake.LiveBlocks(), 0);
}
