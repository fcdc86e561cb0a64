// The terminal's bytes as keys: a receive FIFO that the driver fills from the serial line, and the decoder
// that takes whole keys off its head (escape sequences, Backspace as 8 or 127, UTF-8). A sequence that has
// only begun waits a few polls for the rest; then its ESC (or its lead byte) stands on its own.
#pragma once

#include "firmware-core/console/terminal/terminal_types.h"
#include "uefi/console/simple_text.h"

constexpr UINTN TERMINAL_FIFO_SIZE = 4096;
// How many polls (10 ms apart) an unfinished sequence may wait for its rest.
constexpr UINT64 TERMINAL_SEQUENCE_WAIT = 5;

struct TERMINAL_KEYS {
  TERMINAL_TYPE Type;
  UINT8 Bytes[TERMINAL_FIFO_SIZE];
  UINTN Head, Count;
  // The poll at which the unfinished sequence at the head was first seen, when Waiting.
  UINT64 WaitingSince;
  bool Waiting;
};

inline UINTN TerminalKeysRoom(const TERMINAL_KEYS* Keys) { return TERMINAL_FIFO_SIZE - Keys->Count; }
// The caller checks the room first; a byte with no room is refused.
bool TerminalKeysPush(TERMINAL_KEYS* Keys, UINT8 Byte);
void TerminalKeysClear(TERMINAL_KEYS* Keys);

// The next whole key, given the number of the current poll; FALSE when none is whole yet.
bool TerminalKeysNext(TERMINAL_KEYS* Keys, UINT64 Poll, EFI_INPUT_KEY* Key);
