// Hexadecimal parsing of UCS-2 text.
#include "libraries/base-additions/hex_parse.h"

namespace {
UINTN HexValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  return (Char | 0x20) - u'a' + 10;
}
}  // namespace

BOOLEAN StrCharIsHex(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

UINTN StrParseHex(const CHAR16* String) {
  const CHAR16* Start = String;
  while (*String == u' ' || *String == u'\t') String++;
  while (*String == u'0') String++;
  if (*String == u'x' || *String == u'X') {
    if (String == Start || String[-1] != u'0') return 0;
    String++;
  }
  UINTN Value = 0;
  for (; StrCharIsHex(*String); String++) Value = Value * 16 + HexValue(*String);
  return Value;
}
