// Package lists from any driver, as the HII database takes them: a list is refused or added, and then its
// strings, languages, glyphs and keyboard layouts read back within what was added, and it goes without a trace.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/services/services.h"
#include "tests/firmware-core/hii/hii_fixture.h"

namespace {
// The services and their protocols, set up on the first input and kept for the run.
struct HII {
  FakeBootServices Fake;
  EFI_HII_DATABASE_PROTOCOL* Db;
  EFI_HII_STRING_PROTOCOL* Str;
  EFI_HII_FONT_PROTOCOL* Font;
  HII() {
    LibBootServices = Fake.SystemTable.BootServices;
    if (HiiServicesInstall(&Fake.SystemTable) != EFI_SUCCESS) abort();
    const EFI_HANDLE Services = Fake.HandleOf(EFI_HII_DATABASE_PROTOCOL_GUID);
    Db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Fake.Find(Services, EFI_HII_DATABASE_PROTOCOL_GUID));
    Str = static_cast<EFI_HII_STRING_PROTOCOL*>(Fake.Find(Services, EFI_HII_STRING_PROTOCOL_GUID));
    Font = static_cast<EFI_HII_FONT_PROTOCOL*>(Fake.Find(Services, EFI_HII_FONT_PROTOCOL_GUID));
  }
};

void ReadBack(HII& Hii, EFI_HII_HANDLE Handle) {
  CHAR8 Languages[256];
  UINTN LanguagesSize = sizeof(Languages);
  if (Hii.Str->GetLanguages(Hii.Str, Handle, Languages, &LanguagesSize) == EFI_SUCCESS) {
    CHAR8 Secondary[256];
    UINTN SecondarySize = sizeof(Secondary);
    Hii.Str->GetSecondaryLanguages(Hii.Str, Handle, "en-US", Secondary, &SecondarySize);
  }
  for (const CHAR8* Language : {"en-US", "fr-FR", "en"}) {
    for (EFI_STRING_ID Id = 1; Id < 8; ++Id) {
      CHAR16 Text[128];
      UINTN TextSize = sizeof(Text);
      Hii.Str->GetString(Hii.Str, Language, Handle, Id, Text, &TextSize, nullptr);
    }
  }
  UINTN Size = 0;
  if (Hii.Db->ExportPackageLists(Hii.Db, Handle, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    std::vector<UINT8> Exported(Size);
    Hii.Db->ExportPackageLists(Hii.Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Exported.data()));
  }
  for (const CHAR16 Char : {u'A', u' ', u'\x00e9', u'\xffff'}) {
    EFI_IMAGE_OUTPUT* Blt = nullptr;
    UINTN Baseline = 0;
    Hii.Font->GetGlyph(Hii.Font, Char, nullptr, &Blt, &Baseline);
    if (Blt) {  // also with the warning that the replacement glyph stands in
      LibBootServices->FreePool(Blt->Image.Bitmap);
      LibBootServices->FreePool(Blt);
    }
  }
  UINT16 KeysSize = 0;
  if (Hii.Db->FindKeyboardLayouts(Hii.Db, &KeysSize, nullptr) == EFI_BUFFER_TOO_SMALL) {
    std::vector<EFI_GUID> Keys(KeysSize / sizeof(EFI_GUID) + 1);
    if (Hii.Db->FindKeyboardLayouts(Hii.Db, &KeysSize, Keys.data()) == EFI_SUCCESS) {
      UINT16 LayoutSize = 0;
      if (Hii.Db->GetKeyboardLayout(Hii.Db, &Keys[0], &LayoutSize, nullptr) == EFI_BUFFER_TOO_SMALL) {
        std::vector<UINT8> Layout(LayoutSize);
        Hii.Db->GetKeyboardLayout(Hii.Db, &Keys[0], &LayoutSize,
                                  reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT*>(Layout.data()));
      }
    }
  }
}
}  // namespace

// The input is the packages of one list; the list header with its length goes in front.
extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static HII Hii;
  const UINTN Before = Hii.Fake.LiveBlocks();
  std::vector<UINT8> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Size);
  auto* Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data());
  Header->PackageListGuid = {0x5e1f0a2b, 0x3c4d, 0x4e5f, {0x8a, 0x9b, 0xac, 0xbd, 0xce, 0xdf, 0xe0, 0xf1}};
  Header->PackageLength = UINT32(List.size());
  if (Size) std::memcpy(List.data() + sizeof(*Header), Data, Size);
  EFI_HII_HANDLE Handle = nullptr;
  if (Hii.Db->NewPackageList(Hii.Db, Header, nullptr, &Handle) == EFI_SUCCESS) {
    ReadBack(Hii, Handle);
    // The same packages again, as an update.
    Hii.Db->UpdatePackageList(Hii.Db, Handle, Header);
    ReadBack(Hii, Handle);
    if (Hii.Db->RemovePackageList(Hii.Db, Handle) != EFI_SUCCESS) abort();
  }
  if (Hii.Fake.LiveBlocks() != Before) abort();  // a leak
  return 0;
}
