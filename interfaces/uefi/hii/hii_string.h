// The HII string protocol: strings of a package list, by id and language.
#pragma once

#include "uefi/hii/hii_font.h"

struct EFI_HII_STRING_PROTOCOL;
inline constexpr EFI_GUID EFI_HII_STRING_PROTOCOL_GUID = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

// Sizes are in bytes. Languages are RFC 4646 tags, separated by ';' in a language list.
struct EFI_HII_STRING_PROTOCOL {
  EFI_STATUS(EFIAPI* NewString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID* StringId, const CHAR8* Language, const CHAR16* LanguageName,
                                const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  EFI_STATUS(EFIAPI* GetString)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, EFI_STRING String, UINTN* StringSize,
                                EFI_FONT_INFO** StringFontInfo);
  EFI_STATUS(EFIAPI* SetString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                const CHAR8* Language, const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  EFI_STATUS(EFIAPI* GetLanguages)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                   UINTN* LanguagesSize);
  EFI_STATUS(EFIAPI* GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                            const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages,
                                            UINTN* SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
