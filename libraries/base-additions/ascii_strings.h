// ASCII strings: bounded length, overlap-checked copies, comparison and widening to UCS-2. Sizes count
// characters and include the terminator.
#pragma once

#include "uefi/base.h"

// The largest size the bounded copies accept.
inline constexpr UINTN MAX_ASCII_STRING_LENGTH = 1000000;

// Characters before the terminator, at most MaxSize; 0 for NULL.
UINTN AsciiStrLenBounded(const CHAR8* String, UINTN MaxSize);
// TRUE when the byte ranges do not overlap.
BOOLEAN AsciiStrNoOverlap(const void* Start1, UINTN Size1, const void* Start2, UINTN Size2);

// EFI_INVALID_PARAMETER for NULL pointers or a size of 0 or above the limit; EFI_BUFFER_TOO_SMALL when Source
// and its terminator do not fit; EFI_ACCESS_DENIED when the strings overlap. Nothing is written on failure.
EFI_STATUS AsciiStrCopySafe(CHAR8* Destination, UINTN DestinationSize, const CHAR8* Source);
// The same for at most Count characters of Source, then a terminator.
EFI_STATUS AsciiStrCopyNSafe(CHAR8* Destination, UINTN DestinationSize, const CHAR8* Source, UINTN Count);

// The difference of the first differing characters as signed 8-bit values; 0 when equal.
INTN AsciiStrCompare(const CHAR8* First, const CHAR8* Second);
// Widens every byte as a signed value (0x80-0xFF become 0xFF80-0xFFFF), the terminator included. Destination
// must have room; returns it.
CHAR16* AsciiStrToUcs2(const CHAR8* Source, CHAR16* Destination);
