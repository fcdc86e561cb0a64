// The terminal's receive FIFO and the decoder of its bytes into keys.
#include "firmware-core/console/terminal/terminal_keys.h"

#include "firmware-core/console/console_keys.h"

namespace {
constexpr UINT8 ESC = 0x1B;
constexpr UINT8 DELETE = 0x7F;
// Longer than any known sequence after its ESC.
constexpr UINTN SEQUENCE_MAX = 8;

// The two-byte keys of VT100+ (and of VT-UTF8, which takes its keys): ESC and one character.
struct SHORT_KEY {
  UINT8 Byte;
  UINT16 ScanCode;
};
constexpr SHORT_KEY VT100_PLUS_KEYS[] = {
    {'1', SCAN_F1},     {'2', SCAN_F2},      {'3', SCAN_F3},        {'4', SCAN_F4},  {'5', SCAN_F5},
    {'6', SCAN_F6},     {'7', SCAN_F7},      {'8', SCAN_F8},        {'9', SCAN_F9},  {'0', SCAN_F10},
    {'!', SCAN_F11},    {'@', SCAN_F12},     {'h', SCAN_HOME},      {'k', SCAN_END}, {'+', SCAN_INSERT},
    {'-', SCAN_DELETE}, {'?', SCAN_PAGE_UP}, {'/', SCAN_PAGE_DOWN},
};

UINT8 Peek(const TERMINAL_KEYS* Keys, UINTN Index) { return Keys->Bytes[(Keys->Head + Index) % TERMINAL_FIFO_SIZE]; }

void Drop(TERMINAL_KEYS* Keys, UINTN Count) {
  Keys->Head = (Keys->Head + Count) % TERMINAL_FIFO_SIZE;
  Keys->Count -= Count;
  Keys->Waiting = false;
}

bool ShortKeys(TERMINAL_TYPE Type) { return Type == TERMINAL_TYPE::VT100_PLUS || Type == TERMINAL_TYPE::VT_UTF8; }

TERMINAL_MATCH SequenceMatch(TERMINAL_TYPE Type, const UINT8* Bytes, UINTN Length, UINT16* ScanCode) {
  if (Length == 1 && ShortKeys(Type)) {
    for (const auto& Key : VT100_PLUS_KEYS) {
      if (Key.Byte == Bytes[0]) {
        *ScanCode = Key.ScanCode;
        return TERMINAL_MATCH::KEY;
      }
    }
  }
  return TerminalSequenceMatch(Bytes, Length, ScanCode);
}

// An unfinished key at the head: TRUE while it may still wait for its rest.
bool StillWaiting(TERMINAL_KEYS* Keys, UINT64 Poll) {
  if (!Keys->Waiting) {
    Keys->Waiting = true;
    Keys->WaitingSince = Poll;
  }
  return Poll - Keys->WaitingSince < TERMINAL_SEQUENCE_WAIT;
}

enum class DECODED { KEY, WAIT };

// After an ESC at the head: a known sequence is its key; anything else is ESC alone, and the bytes after it are
// keys of their own.
DECODED Escape(TERMINAL_KEYS* Keys, UINT64 Poll, EFI_INPUT_KEY* Key) {
  UINT8 Sequence[SEQUENCE_MAX];
  UINTN Length = 0;
  TERMINAL_MATCH Match = TERMINAL_MATCH::PREFIX;
  while (Length < SEQUENCE_MAX && Length + 1 < Keys->Count) {
    Sequence[Length] = Peek(Keys, Length + 1);
    ++Length;
    UINT16 ScanCode;
    Match = SequenceMatch(Keys->Type, Sequence, Length, &ScanCode);
    if (Match == TERMINAL_MATCH::KEY) {
      Drop(Keys, Length + 1);
      *Key = {ScanCode, CHAR_NULL};
      return DECODED::KEY;
    }
    if (Match == TERMINAL_MATCH::NONE) break;
  }
  if (Match == TERMINAL_MATCH::PREFIX && Length < SEQUENCE_MAX && StillWaiting(Keys, Poll)) return DECODED::WAIT;
  Drop(Keys, 1);
  *Key = {SCAN_ESC, CHAR_NULL};
  return DECODED::KEY;
}

// UTF-8 at the head. A malformed or unfinished sequence, and a character beyond the first plane, become the
// replacement character; only its lead byte is taken when a continuation byte is wrong.
DECODED Utf8(TERMINAL_KEYS* Keys, UINT64 Poll, EFI_INPUT_KEY* Key) {
  const UINT8 Lead = Peek(Keys, 0);
  const UINTN Extra = Lead >= 0xF8 ? 0 : Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : 0;
  *Key = {SCAN_NULL, CHAR16(0xFFFD)};
  if (Extra == 0) {
    Drop(Keys, 1);
    return DECODED::KEY;
  }
  UINT32 Code = Lead & (0x3F >> Extra);
  for (UINTN Index = 1; Index <= Extra; ++Index) {
    if (Index >= Keys->Count) {
      if (StillWaiting(Keys, Poll)) return DECODED::WAIT;
      Drop(Keys, Index);
      return DECODED::KEY;
    }
    const UINT8 Next = Peek(Keys, Index);
    if ((Next & 0xC0) != 0x80) {
      Drop(Keys, 1);
      return DECODED::KEY;
    }
    Code = Code << 6 | (Next & 0x3F);
  }
  Drop(Keys, Extra + 1);
  constexpr UINT32 SMALLEST[] = {0, 0x80, 0x800, 0x10000};
  const bool Surrogate = Code >= 0xD800 && Code <= 0xDFFF;
  if (Code >= SMALLEST[Extra] && Code <= 0xFFFF && !Surrogate) Key->UnicodeChar = CHAR16(Code);
  return DECODED::KEY;
}
}  // namespace

bool TerminalKeysPush(TERMINAL_KEYS* Keys, UINT8 Byte) {
  if (Keys->Count == TERMINAL_FIFO_SIZE) return false;
  Keys->Bytes[(Keys->Head + Keys->Count++) % TERMINAL_FIFO_SIZE] = Byte;
  return true;
}

void TerminalKeysClear(TERMINAL_KEYS* Keys) {
  Keys->Head = Keys->Count = 0;
  Keys->Waiting = false;
}

bool TerminalKeysNext(TERMINAL_KEYS* Keys, UINT64 Poll, EFI_INPUT_KEY* Key) {
  if (Keys->Count == 0) return false;
  const UINT8 Byte = Peek(Keys, 0);
  if (Byte == ESC) return Escape(Keys, Poll, Key) == DECODED::KEY;
  if (Byte >= 0x80) return Utf8(Keys, Poll, Key) == DECODED::KEY;
  Drop(Keys, 1);
  *Key = {SCAN_NULL, Byte == DELETE ? CHAR16(CHAR_BACKSPACE) : CHAR16(Byte)};
  return true;
}
