// Configuration headers of varstores and their matching, block conversion, the form browser's uncommitted copy
// of a varstore, and package-list look-ups. Every string or array returned is pool the caller frees.
#pragma once

#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_package.h"

// "GUID=00000000000000000000000000000000&NAME=0000&PATH=00": stands in front of a browser result string where the
// routing protocol wants a whole configuration string but the browser call has chosen the varstore already.
inline constexpr CHAR16 HII_CFG_ZERO_HEADER[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
constexpr UINTN HII_CFG_ZERO_HEADER_LENGTH = sizeof(HII_CFG_ZERO_HEADER) / sizeof(CHAR16) - 1;
static_assert(HII_CFG_ZERO_HEADER_LENGTH == 55);

EFI_STATUS HiiGetPackageListGuid(EFI_HII_HANDLE Handle, EFI_GUID* Guid);
// The handles of the database (of the package lists bearing PackageListGuid when given), ending with NULL;
// NULL when there are none.
EFI_HII_HANDLE* HiiListHandles(const EFI_GUID* PackageListGuid);

// Lower-cases the hexadecimal letters of every value (from '=' to '&') in place.
CHAR16* HiiCfgLowerHex(CHAR16* String);
CHAR16* HiiCfgBlockToConfig(const CHAR16* Request, const UINT8* Block, UINTN Size);
// With Results: hands them to the browser and returns Results, or NULL. Without: the browser's results string
// for the varstore (an empty string when the browser holds nothing), or NULL.
CHAR16* HiiCfgBrowserCallback(const EFI_GUID* Guid, const CHAR16* Name, CHAR16* Results);
CHAR16* HiiCfgBuildConfigHdr(const EFI_GUID* Guid, const CHAR16* Name, EFI_HANDLE DriverHandle);
BOOLEAN HiiCfgSameElement(const CHAR16* String, const CHAR16* Header, const CHAR16* Start, const CHAR16* Stop);
// Whether String is addressed to the varstore; a NULL Guid or Name is not compared. PATH never is.
BOOLEAN HiiCfgHeaderMatches(const CHAR16* String, const EFI_GUID* Guid, const CHAR16* Name);
// ExtractConfig of a buffer varstore answered from Block through the routing protocol. A NULL request, or one
// without "OFFSET", is first completed to the whole store; Progress is then NULL or the request's end.
EFI_STATUS HiiCfgExtractBlock(const CHAR16* Request, const EFI_GUID* Guid, const CHAR16* Name, EFI_HANDLE DriverHandle,
                              const UINT8* Block, UINTN Size, CHAR16** Progress, CHAR16** Results);
BOOLEAN HiiCfgReadBrowserBuffer(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, UINT8* Buffer);
// RequestElement, when given, brings its own leading '&' and OFFSET/WIDTH pairs.
BOOLEAN HiiCfgWriteBrowserBuffer(const EFI_GUID* Guid, const CHAR16* Name, UINTN Size, const UINT8* Buffer,
                                 const CHAR16* RequestElement);
