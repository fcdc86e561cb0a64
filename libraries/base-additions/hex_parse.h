// Hexadecimal digits and numbers in UCS-2 text.
#pragma once

#include "foundation/strings/strings.h"

// TRUE for 0-9, A-F and a-f.
BOOLEAN StrCharIsHex(CHAR16 Char);
// Skips blanks and tabs, then zeros; an 'x' or 'X' counts as a prefix only right after a skipped '0' (else the
// result is 0). Then takes hexadecimal digits up to the first other character. No digits give 0; overflow wraps.
UINTN StrParseHex(const CHAR16* String);

// The same rules on ASCII text, 64 bits wide: the foundation's parser under this name.
inline UINT64 AsciiStrParseHex64(const CHAR8* String) { return AsciiStrParseHex(String); }
