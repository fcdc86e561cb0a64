// Registering HII package lists from the image's package blobs, and fetching and storing their strings.
#pragma once

#include "uefi/hii/hii_package.h"

// What the build emits for each HII package of an image: a u32 total length (these 4 bytes included), then one
// or more packages. Read with unaligned loads.
struct HII_PACKAGE_BLOB {
  UINT8 Length[4];
  UINT8 Packages[1];
};

// Blobs are HII_PACKAGE_BLOB pointers ended by a NULL. Builds the package list (header, the packages of every blob
// in order, the end package) and registers it for DeviceHandle. NULL when there are no package bytes, a blob is
// shorter than its length field, memory runs out or the database refuses.
EFI_HII_HANDLE EFIAPI HiiPackageListAdd(const EFI_GUID* PackageListGuid, EFI_HANDLE DeviceHandle, ...);
EFI_STATUS HiiPackageListRemove(EFI_HII_HANDLE HiiHandle);
// Stores String under each ';'-separated language of Languages, or without a list under every language of the
// package list except the "x-UEFI" ones; StringId 0 creates the string in the first language. Returns the id,
// 0 when the last call failed or none was made.
EFI_STRING_ID HiiStringSetAllLangs(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16* String,
                                   const CHAR8* Languages);
// A pool copy of the string in the best language of the package list: Language when given, else "PlatformLang",
// else the list's first language. NULL when the list does not hold the string.
CHAR16* HiiStringGetBestLang(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8* Language);
// A pool copy of the package list's ';'-separated language list, or NULL.
CHAR8* HiiPackageLangs(EFI_HII_HANDLE HiiHandle);
