// The bounded copy and append family and the plain UCS-2 and ASCII string routines.
#include "foundation/strings/strings.h"

#include "foundation/memory/memory.h"

namespace {
EFI_STATUS CheckLimits(const CHAR16* Dest, UINTN DestMax, const CHAR16* Src, const UINTN* Count) {
  if (!Dest || !Src) return EFI_INVALID_PARAMETER;
  if (MAX_UCS2_STRING_LENGTH != 0) {
    if (DestMax > MAX_UCS2_STRING_LENGTH) return EFI_INVALID_PARAMETER;
    if (Count && *Count > MAX_UCS2_STRING_LENGTH) return EFI_INVALID_PARAMETER;
  }
  if (DestMax == 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Len characters of Src and a terminator at Dest; the N forms also stop at Src's own terminator.
void StoreCharacters(CHAR16* Dest, const CHAR16* Src, UINTN Len) {
  UINTN Index = 0;
  for (; Index < Len && Src[Index]; ++Index) Dest[Index] = Src[Index];
  Dest[Index] = 0;
}

EFI_STATUS Copy(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, const UINTN* Count) {
  if (EFI_STATUS Status = CheckLimits(Dest, DestMax, Src, Count); EFI_ERROR(Status)) return Status;
  UINTN Len = StrLenBounded(Src, DestMax);
  if (!Count) {
    if (Len == DestMax) return EFI_BUFFER_TOO_SMALL;
  } else {
    if (*Count >= DestMax && Len >= DestMax) return EFI_BUFFER_TOO_SMALL;
    if (*Count < Len) Len = *Count;
  }
  if (!StrNoOverlap(Dest, DestMax, Src, Len + 1)) return EFI_ACCESS_DENIED;
  StoreCharacters(Dest, Src, Len);
  return EFI_SUCCESS;
}

EFI_STATUS Append(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, const UINTN* Count) {
  const UINTN DestLen = StrLenBounded(Dest, DestMax);
  const UINTN Room = DestMax - DestLen;
  if (EFI_STATUS Status = CheckLimits(Dest, DestMax, Src, Count); EFI_ERROR(Status)) return Status;
  if (Room == 0) return EFI_BAD_BUFFER_SIZE;
  UINTN Len = StrLenBounded(Src, Room);
  if (!Count) {
    if (Len == Room) return EFI_BUFFER_TOO_SMALL;
  } else {
    if (*Count >= Room && Len >= Room) return EFI_BUFFER_TOO_SMALL;
    if (*Count < Len) Len = *Count;
  }
  if (!StrNoOverlap(Dest, DestMax, Src, Len + 1)) return EFI_ACCESS_DENIED;
  StoreCharacters(Dest + DestLen, Src, Len);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS StrCopySafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src) { return Copy(Dest, DestMax, Src, nullptr); }
EFI_STATUS StrCopyNSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN Count) {
  return Copy(Dest, DestMax, Src, &Count);
}
EFI_STATUS StrAppendSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src) { return Append(Dest, DestMax, Src, nullptr); }
EFI_STATUS StrAppendNSafe(CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN Count) {
  return Append(Dest, DestMax, Src, &Count);
}

BOOLEAN StrNoOverlap(const CHAR16* Dest, UINTN DestMax, const CHAR16* Src, UINTN SrcChars) {
  return !MemRangesOverlap(Dest, DestMax * sizeof(CHAR16), Src, SrcChars * sizeof(CHAR16));
}

UINTN StrLenBounded(const CHAR16* String, UINTN MaxChars) {
  if (!String) return 0;
  UINTN Length = 0;
  while (Length < MaxChars && String[Length]) ++Length;
  return Length;
}

UINTN StrLength(const CHAR16* String) {
  UINTN Length = 0;
  while (String[Length]) ++Length;
  return Length;
}

UINTN StrByteSize(const CHAR16* String) { return (StrLength(String) + 1) * sizeof(CHAR16); }

INTN StrCompare(const CHAR16* First, const CHAR16* Second) {
  while (*First && *First == *Second) ++First, ++Second;
  return INTN(UINT16(*First)) - INTN(UINT16(*Second));
}

INTN StrCompareN(const CHAR16* First, const CHAR16* Second, UINTN Length) {
  if (Length == 0) return 0;
  while (--Length && *First && *First == *Second) ++First, ++Second;
  return INTN(UINT16(*First)) - INTN(UINT16(*Second));
}

CHAR16* StrFind(const CHAR16* String, const CHAR16* SearchString) {
  if (*SearchString == 0) return const_cast<CHAR16*>(String);
  for (; *String; ++String) {
    const CHAR16* Here = String;
    const CHAR16* Wanted = SearchString;
    while (*Here && *Here == *Wanted) ++Here, ++Wanted;
    if (*Wanted == 0) return const_cast<CHAR16*>(String);
    if (*Here == 0) return nullptr;
  }
  return nullptr;
}

BOOLEAN StrCharIsDecimal(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }
CHAR16 StrCharUpcase(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? CHAR16(Char - (u'a' - u'A')) : Char; }

CHAR8* StrNarrowToAscii(const CHAR16* Src, CHAR8* Dest) {
  CHAR8* To = Dest;
  while (*Src) *To++ = CHAR8(*Src++ & 0xFF);
  *To = 0;
  return Dest;
}

UINTN AsciiStrLength(const CHAR8* String) {
  UINTN Length = 0;
  while (String[Length]) ++Length;
  return Length;
}

UINTN AsciiStrByteSize(const CHAR8* String) { return AsciiStrLength(String) + 1; }
BOOLEAN AsciiCharIsDecimal(CHAR8 Char) { return Char >= '0' && Char <= '9'; }
BOOLEAN AsciiCharIsHex(CHAR8 Char) {
  return AsciiCharIsDecimal(Char) || (Char >= 'A' && Char <= 'F') || (Char >= 'a' && Char <= 'f');
}
CHAR8 AsciiCharUpcase(CHAR8 Char) { return Char >= 'a' && Char <= 'z' ? CHAR8(Char - ('a' - 'A')) : Char; }
UINTN AsciiCharHexValue(CHAR8 Char) {
  if (AsciiCharIsDecimal(Char)) return UINTN(Char - '0');
  return UINTN(AsciiCharUpcase(Char) - 55);
}

INTN AsciiStrCompareN(const CHAR8* First, const CHAR8* Second, UINTN Length) {
  if (Length == 0) return 0;
  while (--Length && *First && *First == *Second) ++First, ++Second;
  return INTN(INT8(*First)) - INTN(INT8(*Second));
}
