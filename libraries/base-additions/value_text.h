// A signed 64-bit value as decimal or hexadecimal text, with leading zeros or comma grouping.
#pragma once

#include "uefi/base.h"

// Flags, as the print engine's.
inline constexpr UINTN VALUE_TEXT_LEFT_JUSTIFY = 0x01;  // accepted, and has no effect
inline constexpr UINTN VALUE_TEXT_COMMA_GROUPS = 0x08;
inline constexpr UINTN VALUE_TEXT_LEADING_ZEROS = 0x20;
inline constexpr UINTN VALUE_TEXT_HEXADECIMAL = 0x80;

// Writes the text and a terminator in characters of CharSize bytes (1 or 2); returns the characters written
// before the terminator. Width 0 means 37; leading zeros fill up to Width unless comma grouping is asked for.
// Hexadecimal digits are upper case and take the value as unsigned. Buffer must have room.
UINTN FormatValueToText(void* Buffer, UINTN Flags, INT64 Value, UINTN Width, UINTN CharSize);
UINTN FormatValueToStr(CHAR16* Buffer, UINTN Flags, INT64 Value, UINTN Width);
