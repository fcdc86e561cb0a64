// Turning argument text into 64-bit numbers: decimal, hexadecimal, or hexadecimal when the text is not decimal.
#include "shell/core/library/shell_lib.h"

namespace {

// Reads an unsigned value from text in two stages: ShellLibStrToU64 has ShellLibIsNumberString
// test the text and settle the base, then a converter skips the lead and adds up digits. The
// converters stop with success at the first character that is no digit, so refusing trailing text
// rests on the earlier test. The two Uintn functions turn every failure into ALL_BITS.
constexpr UINT64 ALL_BITS = ~UINT64(0);

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// The shared front of both conversions: blanks, then zeros; for hexadecimal an 'x' after a zero.
EFI_STATUS SkipLead(const CHAR16*& At, BOOLEAN Hex, BOOLEAN StopAtBlank, BOOLEAN& Empty) {
  const CHAR16* Start = At;
  while (IsBlank(*At)) ++At;
  while (*At == u'0') ++At;
  if (Hex && (*At == u'x' || *At == u'X')) {
    // The start test comes first so that At[-1] never reads before the string; "0x1F" passes,
    // "x1F" does not.
    if (At == Start || At[-1] != u'0') return EFI_INVALID_PARAMETER;
    ++At;
  }
  Empty = FALSE;
  if (*At == u' ') {
    if (!StopAtBlank || Hex) return EFI_INVALID_PARAMETER;
    // In "0 12" the zeros were the whole number, so the decimal converter must not read on and
    // yields 0.
    Empty = TRUE;
  }
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN ShellLibIsHexDigit(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

BOOLEAN ShellLibIsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

CHAR16 ShellLibCharToUpper(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? CHAR16(Char - u'a' + u'A') : Char; }

UINTN ShellLibHexCharValue(CHAR16 Char) {
  if (ShellLibIsDecimalDigit(Char)) return Char - u'0';
  // 'A' is 65, so 65 - 55 gives 10 and 'F' gives 15; callers test for a hexadecimal digit first.
  return UINTN(ShellLibCharToUpper(Char)) - 55;
}

EFI_STATUS ShellLibHexStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN StopAtBlank) {
  if (!String || !Value) return EFI_INVALID_PARAMETER;
  const CHAR16* At = String;
  BOOLEAN Empty;
  TRY(SkipLead(At, TRUE, StopAtBlank, Empty));
  UINT64 Result = 0;
  for (; ShellLibIsHexDigit(*At); ++At) {
    const UINT64 Digit = ShellLibHexCharValue(*At);
    // Tests before multiplying, as the product would wrap: 0x0FFFFFFFFFFFFFFF still takes an F,
    // while 0x1000000000000000 takes no further digit.
    if (Result > (ALL_BITS - Digit) / 16) return EFI_DEVICE_ERROR;
    Result = Result * 16 + Digit;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibDecStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN StopAtBlank) {
  if (!String || !Value) return EFI_INVALID_PARAMETER;
  const CHAR16* At = String;
  BOOLEAN Empty;
  TRY(SkipLead(At, FALSE, StopAtBlank, Empty));
  UINT64 Result = 0;
  for (; !Empty && ShellLibIsDecimalDigit(*At); ++At) {
    const UINT64 Digit = UINT64(*At - u'0');
    // At 1844674407370955161 a next digit of 5 gives exactly ALL_BITS and passes; with 6 the bound
    // drops to ...160 and the text is refused.
    if (Result > (ALL_BITS - Digit) / 10) return EFI_DEVICE_ERROR;
    Result = Result * 10 + Digit;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibStrToU64(const CHAR16* String, UINT64* Value, BOOLEAN ForceHex, BOOLEAN StopAtBlank) {
  if (!String) return EFI_INVALID_PARAMETER;
  const CHAR16* Rest = String;
  while (*Rest == u' ') ++Rest;
  if (*Rest == u'-') return EFI_INVALID_PARAMETER;  // the number test lets a sign through; the value has none

  BOOLEAN Hex = ForceHex;
  // "1F" fails as decimal and is retried as hexadecimal, giving 31, while "10" stays ten.
  if (!ShellLibIsNumberString(String, Hex, StopAtBlank, FALSE)) {
    if (ForceHex || !ShellLibIsNumberString(String, TRUE, StopAtBlank, FALSE)) return EFI_INVALID_PARAMETER;
    Hex = TRUE;
  }
  // With StopAtBlank a leading blank ends the first test at once, so the text behind the blanks
  // needs its own.
  if (*Rest == 0 || !ShellLibIsNumberString(Rest, Hex, StopAtBlank, FALSE)) return EFI_INVALID_PARAMETER;

  UINT64 Result = 0;
  const BOOLEAN HexPrefix = Rest[0] == u'0' && (Rest[1] == u'x' || Rest[1] == u'X');
  const EFI_STATUS Status = Hex || HexPrefix ? ShellLibHexStrToU64(Rest, &Result, StopAtBlank)
                                             : ShellLibDecStrToU64(Rest, &Result, StopAtBlank);
  // Without a place for the value, EFI_NOT_FOUND means the text converts; ShellLibIsValidNumber
  // relies on exactly this code.
  if (!Value) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  if (!EFI_ERROR(Status)) *Value = Result;
  return Status;
}

BOOLEAN ShellLibIsValidNumber(const CHAR16* String, BOOLEAN ForceHex, BOOLEAN StopAtBlank) {
  return ShellLibStrToU64(String, nullptr, ForceHex, StopAtBlank) == EFI_NOT_FOUND;
}

UINT64 ShellLibStrToUintn(const CHAR16* String) {
  const BOOLEAN Decimal = ShellLibIsNumberString(String, FALSE, TRUE, FALSE);
  UINT64 Value;
  // The largest 64-bit number reads the same as a failure here; callers that must tell them apart
  // need ShellLibStrToU64.
  return EFI_ERROR(ShellLibStrToU64(String, &Value, !Decimal, TRUE)) ? ALL_BITS : Value;
}

UINT64 ShellLibHexStrToUintn(const CHAR16* String) {
  UINT64 Value;
  return EFI_ERROR(ShellLibStrToU64(String, &Value, TRUE, TRUE)) ? ALL_BITS : Value;
}
