// A centred box of text lines on the console, optionally waiting for a key, and the display width of text with
// narrow and wide glyphs.
#pragma once

#include "uefi/console/simple_text.h"

// Control characters that switch the following characters to narrow (one column) or wide (two columns) glyphs;
// they take no column themselves. Text starts narrow.
constexpr CHAR16 DISPLAY_NARROW_CHAR = 0xFFF0;
constexpr CHAR16 DISPLAY_WIDE_CHAR = 0xFFF1;

// Twice the columns String takes; 0 for NULL. With LimitLength the count stops at the first character that takes
// it past Limit columns, whose index goes to *Index (when given).
UINTN UefiStringDisplayWidth(const CHAR16* String, BOOLEAN LimitLength, UINTN Limit, UINTN* Index);

// Draws the box on the system table's console in Attribute: the lines given (ended by NULL) centred between
// borders, a line too wide for the screen cut and ended by "...", and no more lines than the screen holds. The
// console's cursor and attribute are restored. With Key, waits for one keystroke and returns it there.
void EFIAPI UefiShowPopUp(UINTN Attribute, EFI_INPUT_KEY* Key, ...);
