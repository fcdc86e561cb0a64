// IPv4 addresses as the setup forms show and read them: dotted decimal, blank-separated lists, and the prefix
// length of a mask. Addresses are 4 bytes in network order.
#pragma once

#include "uefi/base.h"

// Up to four decimal parts of at most 255 separated by '.'; an empty part counts as 0 and one '.' may end the
// text. Exactly four parts, else EFI_INVALID_PARAMETER.
EFI_STATUS Ip4Cfg2ParseDotted(const CHAR16* Text, EFI_IPv4_ADDRESS* Address);
// The same rules on ASCII text.
EFI_STATUS Ip4ParseDottedAscii(const CHAR8* Text, EFI_IPv4_ADDRESS* Address);
// Blank-separated addresses into a new zero-filled pool array (the caller frees it); NULL and 0 for no address.
// The first that does not parse gives EFI_INVALID_PARAMETER with nothing allocated.
EFI_STATUS Ip4Cfg2ParseDottedList(const CHAR16* Text, EFI_IPv4_ADDRESS** Addresses, UINTN* Count);
// Into a field of 16 characters.
void Ip4Cfg2PrintDotted(const EFI_IPv4_ADDRESS* Address, CHAR16* Text);
// One blank between addresses; stops at the last whole address that fits Capacity characters with its NUL.
void Ip4Cfg2PrintDottedList(const EFI_IPv4_ADDRESS* Addresses, UINTN Count, CHAR16* Text, UINTN Capacity);
// The prefix length of a contiguous mask, else 0 (also for 0.0.0.0).
UINTN Ip4Cfg2MaskPrefixLength(const EFI_IPv4_ADDRESS* Mask);
