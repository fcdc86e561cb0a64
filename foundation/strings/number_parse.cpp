// Decimal and hexadecimal numbers in ASCII text. Neither reports anything: no digits give 0 and overflow wraps.
#include "foundation/strings/strings.h"

namespace {
const CHAR8* SkipBlanksAndZeros(const CHAR8* String) {
  while (*String == ' ' || *String == '\t') ++String;
  while (*String == '0') ++String;
  return String;
}
}  // namespace

UINT64 AsciiStrParseDecimal(const CHAR8* String) {
  UINT64 Value = 0;
  for (String = SkipBlanksAndZeros(String); AsciiCharIsDecimal(*String); ++String) {
    Value = Value * 10 + UINT64(*String - '0');
  }
  return Value;
}

UINT64 AsciiStrParseHex(const CHAR8* String) {
  const CHAR8* Start = String;
  String = SkipBlanksAndZeros(String);
  if (*String == 'x' || *String == 'X') {
    // Only a '0' right before it makes the 'x' a prefix.
    if (String == Start || String[-1] != '0') return 0;
    ++String;
  }
  UINT64 Value = 0;
  for (; AsciiCharIsHex(*String); ++String) Value = Value * 16 + AsciiCharHexValue(*String);
  return Value;
}
