// Simple text output as a terminal shows it: the exact Mode record of an 80-column screen, and the bytes that
// text, attributes, cursor moves and clearing become for each terminal type. Characters beyond ASCII go out as
// UTF-8 for PC-ANSI and VT-UTF8, so that an ordinary UTF-8 terminal shows frames, arrows and accents; the 7-bit
// types draw frames with the DEC line-drawing set and fall back to ASCII for the rest.
#pragma once

#include "firmware-core/console/terminal/terminal_types.h"
#include "uefi/console/simple_text.h"

struct TERMINAL_SIZE {
  UINTN Columns, Rows;
};
inline constexpr TERMINAL_SIZE TERMINAL_MODES[] = {{80, 25}, {80, 50}, {100, 31}};
constexpr UINTN TERMINAL_MODE_COUNT = sizeof(TERMINAL_MODES) / sizeof(TERMINAL_MODES[0]);

// Where the bytes go: the serial line.
using TERMINAL_SEND = void (*)(void* Context, const UINT8* Bytes, UINTN Count);

struct TERMINAL_SCREEN {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  TERMINAL_TYPE Type;
  TERMINAL_SEND Send;
  void* Context;
  bool LineDrawing;  // the 7-bit types: the DEC line-drawing set is selected
};

// Fills in the protocol and a Mode record in mode 0, with nothing sent yet.
void TerminalScreenInit(TERMINAL_SCREEN* Screen, TERMINAL_TYPE Type, TERMINAL_SEND Send, void* Context);

// What one character becomes on the wire for Type: up to 3 bytes of UTF-8, or one 7-bit byte with LineDrawing
// TRUE when it comes from the DEC set. FALSE when the type has no way to show it (a substitute is still given).
bool TerminalCharBytes(TERMINAL_TYPE Type, CHAR16 Char, UINT8 Bytes[3], UINTN* Count, bool* LineDrawing);
