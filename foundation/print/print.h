// The one formatting engine of every image and its thin forms. Conversions: %d %u %x %X %p, %s %S (UCS-2) %a
// (ASCII) %c, %g (GUID), %t (EFI_TIME) and %r (status name); flags '-' '+' ' ' '0' ',' 'l' 'L', width and
// precision ('*' takes an argument slot). Hexadecimal digits are upper case; "%x" has no fill, "%X" and "%p"
// zero-fill to the width; "\n" prints CR LF; an unknown conversion prints its own letter ("%%" prints "%", and the
// shell's colour markers "%N" ... pass through as their letters). Every argument occupies one 64-bit slot. Output
// never passes the buffer: it is cut and still terminated.
#pragma once

#include "uefi/base.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using FORMAT_FLAGS = UINTN;
inline constexpr FORMAT_FLAGS FMT_LEFT = 0x1;
inline constexpr FORMAT_FLAGS FMT_PLUS = 0x2;
inline constexpr FORMAT_FLAGS FMT_SPACE = 0x4;
inline constexpr FORMAT_FLAGS FMT_THOUSANDS = 0x8;
inline constexpr FORMAT_FLAGS FMT_WIDE_VALUE = 0x10;
inline constexpr FORMAT_FLAGS FMT_ZERO_FILL = 0x20;
inline constexpr FORMAT_FLAGS FMT_OUT_UCS2 = 0x40;
inline constexpr FORMAT_FLAGS FMT_HEX = 0x80;
inline constexpr FORMAT_FLAGS FMT_FORMAT_UCS2 = 0x100;
inline constexpr FORMAT_FLAGS FMT_HAS_WIDTH = 0x200;
inline constexpr FORMAT_FLAGS FMT_ARG_UCS2 = 0x400;
inline constexpr FORMAT_FLAGS FMT_HAS_PRECISION = 0x800;
inline constexpr FORMAT_FLAGS FMT_REVERSED = 0x1000;
inline constexpr FORMAT_FLAGS FMT_COUNT_ONLY = 0x2000;
inline constexpr FORMAT_FLAGS FMT_UNSIGNED = 0x4000;

// BufferSize counts characters of the output size, terminator included. Only FMT_COUNT_ONLY, FMT_FORMAT_UCS2
// and FMT_OUT_UCS2 are taken from Flags. The arguments come from Slots when it is given, else from Arguments.
// Returns the characters written before the terminator; with FMT_COUNT_ONLY (which writes nothing) the
// characters the whole text needs.
UINTN FormatEngine(void* Buffer, UINTN BufferSize, FORMAT_FLAGS Flags, const void* Format, VA_LIST List,
                   const UINT64* Slots = nullptr);

// UCS-2 format and output; BufferSize in bytes.
UINTN FormatVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Arguments);
UINTN EFIAPI FormatSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
// ASCII format and output; BufferSize in bytes.
UINTN FormatVSPrintAscii(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, VA_LIST Arguments);
UINTN EFIAPI FormatSPrintAscii(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);
// The UCS-2 characters the text needs, without the terminator.
UINTN FormatVSPrintLength(const CHAR16* Format, VA_LIST Arguments);

// A new pool string: String (or nothing) followed by the text. String is not freed; NULL when memory runs out.
CHAR16* FormatAppendVPrint(const CHAR16* String, const CHAR16* Format, VA_LIST Arguments);
CHAR16* EFIAPI FormatAppendPrint(const CHAR16* String, const CHAR16* Format, ...);

// The most characters one console print produces, fixed per image at build time. The library's value is 320;
// an image that needs another defines the constant in one of its own sources.
extern const UINT32 CONSOLE_PRINT_MAX_CHARS;
// Formats and writes straight to Console (nothing when NULL). Returns the characters formatted, 0 when nothing
// was printed.
UINTN FormatConsoleVPrint(const CHAR16* Format, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, VA_LIST Arguments);
// To the system table's ConOut.
UINTN EFIAPI FormatConsolePrint(const CHAR16* Format, ...);

// Pieces of the engine that other formatters reuse.
// Writes up to Count copies of Character (CharSize 1 or 2 bytes) while Buffer is below End; returns the new Buffer.
UINT8* FormatFillChars(UINT8* Buffer, const UINT8* End, INTN Count, CHAR16 Character, UINTN CharSize);
// Writes a 0 byte and then the digits of Value least significant first; returns the last (most significant) one.
CHAR8* FormatValueToDigits(CHAR8* Buffer, UINT64 Value, UINTN Radix);
