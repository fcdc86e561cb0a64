// Hexadecimal parsing of UCS-2 text.
#include "libraries/base-additions/hex_parse.h"

BOOLEAN StrCharIsHex(CHAR16 Char) {
  const CHAR16 Upper = StrCharUpcase(Char);
  return StrCharIsDecimal(Char) || (Upper >= u'A' && Upper <= u'F');
}

UINTN StrParseHex(const CHAR16* String) {
  const CHAR16* Start = String;
  while (*String == u' ' || *String == u'\t') String++;
  while (*String == u'0') String++;
  if (StrCharUpcase(*String) == u'X') {
    if (String == Start || String[-1] != u'0') return 0;
    String++;
  }
  UINTN Value = 0;
  for (; StrCharIsHex(*String); String++) Value = Value * 16 + AsciiCharHexValue(CHAR8(*String));
  return Value;
}
