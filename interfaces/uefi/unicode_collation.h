// Unicode collation and collation 2: case-insensitive comparison, patterns, case mapping and FAT names.
#pragma once

#include "uefi/base.h"

struct EFI_UNICODE_COLLATION_PROTOCOL;
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = {
    0x1d85cd7f, 0xf43d, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL2_GUID = {
    0xa4c751fc, 0x23ae, 0x4c3e, {0x92, 0xe9, 0x49, 0x64, 0xcf, 0x63, 0xf3, 0x49}};

// Both share one layout; SupportedLanguages holds ISO 639-2 codes for the first, RFC 4646 tags for the second.
struct EFI_UNICODE_COLLATION_PROTOCOL {
  INTN(EFIAPI* StriColl)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str1, CHAR16* Str2);
  BOOLEAN(EFIAPI* MetaiMatch)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, CHAR16* Pattern);
  void(EFIAPI* StrLwr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  void(EFIAPI* StrUpr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  // FAT names are OEM bytes, FatSize of them, not terminated.
  void(EFIAPI* FatToStr)(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat, CHAR16* String);
  BOOLEAN(EFIAPI* StrToFat)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, UINTN FatSize, CHAR8* Fat);
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 56);
using EFI_UNICODE_COLLATION_PROTOCOL2 = EFI_UNICODE_COLLATION_PROTOCOL;
