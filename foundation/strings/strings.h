// UCS-2 and ASCII strings ended by a zero character. The bounded copy and append family reports every misuse as a
// status and never writes on failure; the plain routines check nothing and are unbounded. Capacities (DestMax)
// count characters and include the terminator.
#pragma once

#include "uefi/base.h"

// The largest DestMax and Count that the bounded family accepts; 0 would switch the check off.
inline constexpr UINT32 MAX_UCS2_STRING_LENGTH = 1000000;

EFI_STATUS StrCopySafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src);
EFI_STATUS StrCopyNSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN Count);
EFI_STATUS StrAppendSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src);
EFI_STATUS StrAppendNSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN Count);

// Characters before the terminator, at most MaxChars; 0 for NULL.
UINTN StrLenBounded(const CHAR16* String, UINTN MaxChars);
UINTN StrLength(const CHAR16* String);
UINTN StrByteSize(const CHAR16* String);
INTN StrCompare(const CHAR16* First, const CHAR16* Second);
INTN StrCompareN(const CHAR16* First, const CHAR16* Second, UINTN Length);
// The first occurrence of SearchString; String itself for an empty SearchString; NULL when absent.
CHAR16* StrFind(const CHAR16* String, const CHAR16* SearchString);
BOOLEAN StrCharIsDecimal(CHAR16 Char);
CHAR16 StrCharUpcase(CHAR16 Char);
// Keeps the low byte of each character; Dest must have room for the whole string.
CHAR8* StrNarrowToAscii(const CHAR16* Src, CHAR8* Dest);
// TRUE when Dest[0 .. DestMax) and Src[0 .. SrcChars) do not overlap as byte ranges.
BOOLEAN StrNoOverlap(const CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN SrcChars);

UINTN AsciiStrLength(const CHAR8* String);
UINTN AsciiStrByteSize(const CHAR8* String);
BOOLEAN AsciiCharIsDecimal(CHAR8 Char);
BOOLEAN AsciiCharIsHex(CHAR8 Char);
CHAR8 AsciiCharUpcase(CHAR8 Char);
// Meaningful only where AsciiCharIsHex holds.
UINTN AsciiCharHexValue(CHAR8 Char);
// Bytes compare as signed 8-bit values.
INTN AsciiStrCompareN(const CHAR8* First, const CHAR8* Second, UINTN Length);

// Both skip blanks, tabs and leading zeros, stop at the first foreign character, give 0 for no digits and wrap
// modulo 2^64: callers test the text themselves.
UINT64 AsciiStrParseDecimal(const CHAR8* String);
UINT64 AsciiStrParseHex(const CHAR8* String);

// Path strings: items separated by backslashes.
// Cuts the text after the last backslash that is followed by something; FALSE when there is none.
BOOLEAN StrPathCutLastItem(CHAR16* Path);
// In place: '/' becomes '\', "." and empty items go, ".." removes the item before it. A ".." at a root is
// dropped; the leading ".." items of a relative path stay. Returns Path (NULL for NULL).
CHAR16* StrPathClean(CHAR16* Path);

// Puts Source (Count bytes with its terminator; 0 = all of it) in front of the pool string *Dest. With CurrentSize
// (the capacity in bytes) the buffer is regrown; without it a new string is started. Returns the new *Dest, or
// NULL when memory runs out (the old string is then freed and *Dest is NULL).
CHAR16* StrPrependGrow(CHAR16** Dest, UINTN* CurrentSize, const CHAR16* Source, UINTN Count);
