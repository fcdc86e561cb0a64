// Value-to-text conversion.
#include "libraries/base-additions/value_text.h"

namespace {
constexpr UINTN DEFAULT_WIDTH = 37;
constexpr char DIGITS[] = "0123456789ABCDEF";

struct TEXT_OUT {
  UINT8* Next;
  UINTN CharSize;
  UINTN Count = 0;

  void Put(CHAR16 Character) {
    if (CharSize == 2) {
      __builtin_memcpy(Next, &Character, 2);
    } else {
      *Next = UINT8(Character);
    }
    Next += CharSize;
    Count++;
  }
};
}  // namespace

UINTN FormatValueToText(void* Buffer, UINTN Flags, INT64 Value, UINTN Width, UINTN CharSize) {
  const bool Hexadecimal = (Flags & VALUE_TEXT_HEXADECIMAL) != 0;
  const bool Commas = (Flags & VALUE_TEXT_COMMA_GROUPS) != 0;
  const bool Zeros = (Flags & VALUE_TEXT_LEADING_ZEROS) != 0 && Width != 0 && !Commas;
  if (Width == 0) Width = DEFAULT_WIDTH;

  TEXT_OUT Out{static_cast<UINT8*>(Buffer), CharSize == 2 ? 2u : 1u};
  UINT64 Magnitude = UINT64(Value);
  if (!Hexadecimal && Value < 0) {
    Out.Put(u'-');
    Width--;
    Magnitude = 0 - Magnitude;
  }

  // Least significant digit first, then written out in reverse.
  const UINT64 Radix = Hexadecimal ? 16 : 10;
  char Digits[64];
  UINTN DigitCount = 0;
  do {
    Digits[DigitCount++] = DIGITS[Magnitude % Radix];
    Magnitude /= Radix;
  } while (Magnitude != 0);

  if (Zeros) {
    for (UINTN Fill = DigitCount; Fill < Width; Fill++) Out.Put(u'0');
  }
  for (UINTN Index = DigitCount; Index-- > 0;) {
    Out.Put(CHAR16(Digits[Index]));
    if (Commas && Index != 0 && Index % 3 == 0) Out.Put(u',');
  }
  const UINTN Written = Out.Count;
  Out.Put(0);
  return Written;
}

UINTN FormatValueToStr(CHAR16* Buffer, UINTN Flags, INT64 Value, UINTN Width) {
  return FormatValueToText(Buffer, Flags, Value, Width, sizeof(CHAR16));
}
