// EFI_HII_STRING_PROTOCOL: strings by package list, id and exact language. A new id is unique across every string
// package of its list and is reserved in all of them.
#include "firmware-core/hii/hii_records.h"
#include "firmware-core/hii/hii_services.h"
#include "foundation/memory/pool.h"

namespace {

// The string package whose primary language is Language; failing that, one that lists it as a secondary one.
HII_PACKAGE* FindLanguage(HII_PACKAGE_LIST* List, const CHAR8* Language) {
  const UINTN Length = HiiAsciiLength(Language);
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (!Package->String) continue;
    const CHAR8* Own = Package->String->Language;
    if (HiiLanguageEqual(Own, HiiPrimaryLength(Own), Language, Length)) return Package;
  }
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (!Package->String) continue;
    const CHAR8* Entry = Package->String->Language;
    Entry += HiiPrimaryLength(Entry);
    while (*Entry == ';') {
      Entry++;
      const UINTN EntryLength = HiiPrimaryLength(Entry);
      if (HiiLanguageEqual(Entry, EntryLength, Language, Length)) return Package;
      Entry += EntryLength;
    }
  }
  return nullptr;
}

// The highest id that any string package of the list holds or reserves.
UINTN HighestId(HII_PACKAGE_LIST* List) {
  UINTN Highest = 0;
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (Package->String && Package->String->Count > Highest) Highest = Package->String->Count;
  }
  return Highest;
}

bool AnyLanguageHolds(HII_PACKAGE_LIST* List, EFI_STRING_ID Id) {
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    const HII_STRING_PACKAGE* Strings = Package->String;
    if (Strings && Id <= Strings->Count && Strings->Strings[Id - 1].Text) return true;
  }
  return false;
}

// Reserves Id in every string package of the list, so that no other string takes it.
EFI_STATUS ReserveEverywhere(HII_PACKAGE_LIST* List, EFI_STRING_ID Id) {
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (Package->String && Package->String->Count < Id)
      TRY(HiiStringPackageSet(Package->String, Id, nullptr, HII_NO_FONT));
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddLanguage(HII_PACKAGE_LIST* List, const CHAR8* Language, HII_PACKAGE** Out) {
  PoolPtr<HII_PACKAGE> Package(static_cast<HII_PACKAGE*>(PoolAllocZeroed(sizeof(HII_PACKAGE))));
  if (!Package) return EFI_OUT_OF_RESOURCES;
  Package->Type = EFI_HII_PACKAGE_STRINGS;
  TRY(HiiStringPackageCreate(Language, &Package->String));
  *Out = Package.Get();
  HiiListAppend(List, Package.Release());
  return EFI_SUCCESS;
}

// Copies Text, NUL included, as a language list answer: EFI_BUFFER_TOO_SMALL with the size when it does not fit.
EFI_STATUS AnswerAscii(const CHAR8* Text, UINTN Length, CHAR8* Buffer, UINTN* BufferSize) {
  const bool Fits = Length + 1 <= *BufferSize;
  *BufferSize = Length + 1;
  if (!Fits) return EFI_BUFFER_TOO_SMALL;
  __builtin_memcpy(Buffer, Text, Length);
  Buffer[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, EFI_STRING_ID* StringId,
                            const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* String,
                            const EFI_FONT_INFO* StringFontInfo) {
  if (!StringId || !Language || !String || !*Language) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(PackageList);
  if (!List) return EFI_NOT_FOUND;
  HII_PACKAGE* Package = FindLanguage(List, Language);
  const bool Created = !Package;
  if (Created) TRY(AddLanguage(List, Language, &Package));
  HII_STRING_PACKAGE* Strings = Package->String;

  UINTN Id = HighestId(List) + 1;
  // A language that has no name yet takes the one given, as a string of its own.
  const bool Named = LanguageName && Strings->LanguageName == 0;
  if (Id + (Named ? 1 : 0) > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  if (Named) {
    TRY(HiiStringPackageSet(Strings, EFI_STRING_ID(Id), LanguageName, HII_NO_FONT));
    TRY(ReserveEverywhere(List, EFI_STRING_ID(Id)));
    Strings->LanguageName = EFI_STRING_ID(Id++);
  }
  UINT16 FontId;
  TRY(HiiStringPackageFontId(Strings, StringFontInfo, &FontId));
  TRY(HiiStringPackageSet(Strings, EFI_STRING_ID(Id), String, FontId));
  TRY(ReserveEverywhere(List, EFI_STRING_ID(Id)));
  if (Created) HiiNotify(Package, List, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  *StringId = EFI_STRING_ID(Id);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL*, const CHAR8* Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, EFI_STRING String, UINTN* StringSize,
                            EFI_FONT_INFO** StringFontInfo) {
  if (!Language || !StringSize || (*StringSize > 0 && !String)) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(PackageList);
  if (!List || StringId == 0) return EFI_NOT_FOUND;
  HII_PACKAGE* Package = FindLanguage(List, Language);
  const HII_STRING_PACKAGE* Strings = Package ? Package->String : nullptr;
  if (!Strings || StringId > Strings->Count || !Strings->Strings[StringId - 1].Text) {
    return AnyLanguageHolds(List, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  const HII_STRING& Found = Strings->Strings[StringId - 1];
  const UINTN Size = (HiiUcs2Length(Found.Text) + 1) * sizeof(CHAR16);
  const bool Fits = Size <= *StringSize;
  *StringSize = Size;
  if (!Fits) return EFI_BUFFER_TOO_SMALL;
  __builtin_memcpy(String, Found.Text, Size);

  if (StringFontInfo) {
    *StringFontInfo = nullptr;
    for (UINTN Index = 0; Found.FontId != HII_NO_FONT && Index < Strings->FontCount; Index++) {
      const HII_STRING_FONT& Font = Strings->Fonts[Index];
      if (Font.FontId != Found.FontId) continue;
      const UINTN NameSize = (HiiUcs2Length(Font.FontName) + 1) * sizeof(CHAR16);
      auto* Info = static_cast<EFI_FONT_INFO*>(PoolAlloc(offsetof(EFI_FONT_INFO, FontName) + NameSize));
      if (!Info) return EFI_OUT_OF_RESOURCES;
      Info->FontStyle = Font.FontStyle;
      Info->FontSize = Font.FontSize;
      __builtin_memcpy(Info->FontName, Font.FontName, NameSize);
      *StringFontInfo = Info;
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo) {
  if (!Language || !String) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(PackageList);
  if (!List) return EFI_NOT_FOUND;
  HII_PACKAGE* Package = FindLanguage(List, Language);
  if (!Package || StringId == 0 || StringId > HighestId(List)) return EFI_NOT_FOUND;
  UINT16 FontId;
  TRY(HiiStringPackageFontId(Package->String, StringFontInfo, &FontId));
  return HiiStringPackageSet(Package->String, StringId, String, FontId);
}

// The primary language of every string package, in the order the packages were registered.
EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                               UINTN* LanguagesSize) {
  if (!LanguagesSize || (*LanguagesSize > 0 && !Languages)) return EFI_INVALID_PARAMETER;
  HII_PACKAGE_LIST* List = HiiFindList(PackageList);
  if (!List) return EFI_NOT_FOUND;
  UINTN Length = 0;
  for (int Pass = 0; Pass < 2; Pass++) {
    UINTN Written = 0;
    for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
      if (!Package->String) continue;
      const CHAR8* Own = Package->String->Language;
      const UINTN OwnLength = HiiPrimaryLength(Own);
      bool Seen = false;
      for (HII_PACKAGE* Earlier = List->First; Earlier != Package && !Seen; Earlier = Earlier->Next) {
        if (!Earlier->String) continue;
        const CHAR8* Other = Earlier->String->Language;
        Seen = HiiLanguageEqual(Other, HiiPrimaryLength(Other), Own, OwnLength);
      }
      if (Seen) continue;
      if (Pass == 1) {
        if (Written) Languages[Written] = ';';
        __builtin_memcpy(Languages + Written + (Written ? 1 : 0), Own, OwnLength);
      }
      Written += OwnLength + (Written ? 1 : 0);
    }
    if (Pass == 0) {
      Length = Written;
      const bool Fits = Length + 1 <= *LanguagesSize;
      *LanguagesSize = Length + 1;
      if (!Fits) return EFI_BUFFER_TOO_SMALL;
    }
  }
  Languages[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE PackageList,
                                        const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages,
                                        UINTN* SecondaryLanguagesSize) {
  if (!PrimaryLanguage || !SecondaryLanguagesSize || (*SecondaryLanguagesSize > 0 && !SecondaryLanguages)) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST* List = HiiFindList(PackageList);
  if (!List) return EFI_NOT_FOUND;
  const UINTN Length = HiiAsciiLength(PrimaryLanguage);
  for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
    if (!Package->String) continue;
    const CHAR8* Own = Package->String->Language;
    const UINTN OwnLength = HiiPrimaryLength(Own);
    if (!HiiLanguageEqual(Own, OwnLength, PrimaryLanguage, Length)) continue;
    const CHAR8* Rest = Own[OwnLength] == ';' ? Own + OwnLength + 1 : Own + OwnLength;
    return AnswerAscii(Rest, HiiAsciiLength(Rest), SecondaryLanguages, SecondaryLanguagesSize);
  }
  return EFI_INVALID_LANGUAGE;
}

}  // namespace

EFI_HII_STRING_PROTOCOL HiiStringProtocol = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};
