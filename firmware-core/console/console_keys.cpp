// Terminal escape sequences, control keys and key-notification matching, shared by every console.
#include "firmware-core/console/console_keys.h"

namespace {
struct ESCAPE_KEY {
  const char* Sequence;  // after ESC
  UINT16 ScanCode;
};
constexpr ESCAPE_KEY ESCAPE_KEYS[] = {
    {"[A", SCAN_UP},       {"[B", SCAN_DOWN},       {"[C", SCAN_RIGHT},   {"[D", SCAN_LEFT},    {"[H", SCAN_HOME},
    {"[F", SCAN_END},      {"[1~", SCAN_HOME},      {"[2~", SCAN_INSERT}, {"[3~", SCAN_DELETE}, {"[4~", SCAN_END},
    {"[5~", SCAN_PAGE_UP}, {"[6~", SCAN_PAGE_DOWN}, {"[7~", SCAN_HOME},   {"[8~", SCAN_END},    {"OP", SCAN_F1},
    {"OQ", SCAN_F2},       {"OR", SCAN_F3},         {"OS", SCAN_F4},      {"[11~", SCAN_F1},    {"[12~", SCAN_F2},
    {"[13~", SCAN_F3},     {"[14~", SCAN_F4},       {"[15~", SCAN_F5},    {"[17~", SCAN_F6},    {"[18~", SCAN_F7},
    {"[19~", SCAN_F8},     {"[20~", SCAN_F9},       {"[21~", SCAN_F10},   {"[23~", SCAN_F11},   {"[24~", SCAN_F12},
    {"OH", SCAN_HOME},     {"OF", SCAN_END},        {"OA", SCAN_UP},      {"OB", SCAN_DOWN},    {"OC", SCAN_RIGHT},
    {"OD", SCAN_LEFT},     {"[[A", SCAN_F1},        {"[[B", SCAN_F2},     {"[[C", SCAN_F3},     {"[[D", SCAN_F4},
    {"[[E", SCAN_F5},
};

// Bytes that keep their own meaning although they are control characters.
bool ControlLetter(CHAR16 Char) {
  return Char >= 1 && Char <= 26 && Char != CHAR_BACKSPACE && Char != CHAR_TAB && Char != CHAR_LINEFEED &&
         Char != CHAR_CARRIAGE_RETURN;
}

constexpr UINT32 CONTROL_PRESSED = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;

// A key in one spelling: control characters as their letter with the control bit, letters under control in
// lower case.
EFI_KEY_DATA Normalised(const EFI_KEY_DATA& Key) {
  EFI_KEY_DATA Result = Key;
  const CHAR16 Char = Key.Key.UnicodeChar;
  if (Key.Key.ScanCode == SCAN_NULL && ControlLetter(Char)) {
    Result.Key.UnicodeChar = CHAR16(u'a' + Char - 1);
    if (!(Result.KeyState.KeyShiftState & CONTROL_PRESSED))
      Result.KeyState.KeyShiftState |= EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  } else if ((Key.KeyState.KeyShiftState & CONTROL_PRESSED) && Char >= u'A' && Char <= u'Z') {
    Result.Key.UnicodeChar = CHAR16(Char - u'A' + u'a');
  }
  return Result;
}
}  // namespace

TERMINAL_MATCH TerminalSequenceMatch(const UINT8* Bytes, UINTN Length, UINT16* ScanCode) {
  bool Prefix = false;
  for (const auto& Known : ESCAPE_KEYS) {
    UINTN Index = 0;
    while (Index < Length && Known.Sequence[Index] && Known.Sequence[Index] == char(Bytes[Index])) ++Index;
    if (Index < Length) continue;
    if (Known.Sequence[Length] == 0) {
      *ScanCode = Known.ScanCode;
      return TERMINAL_MATCH::KEY;
    }
    Prefix = true;
  }
  return Prefix ? TERMINAL_MATCH::PREFIX : TERMINAL_MATCH::NONE;
}

EFI_KEY_DATA ConsoleKeyExtend(EFI_INPUT_KEY Key) {
  EFI_KEY_DATA Data{};
  Data.Key = Key;
  Data.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID;
  Data.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  if (Key.ScanCode == SCAN_NULL && ControlLetter(Key.UnicodeChar)) {
    Data.Key.UnicodeChar = CHAR16(u'a' + Key.UnicodeChar - 1);
    Data.KeyState.KeyShiftState |= EFI_LEFT_CONTROL_PRESSED;
  }
  return Data;
}

EFI_INPUT_KEY ConsoleKeySimple(const EFI_KEY_DATA& Key) {
  EFI_INPUT_KEY Result = Key.Key;
  const CHAR16 Char = Key.Key.UnicodeChar;
  const bool Control =
      (Key.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) && (Key.KeyState.KeyShiftState & CONTROL_PRESSED);
  if (Control && Key.Key.ScanCode == SCAN_NULL) {
    if (Char >= u'a' && Char <= u'z') Result.UnicodeChar = CHAR16(Char - u'a' + 1);
    if (Char >= u'A' && Char <= u'Z') Result.UnicodeChar = CHAR16(Char - u'A' + 1);
  }
  return Result;
}

bool KeyNotifyMatches(const EFI_KEY_DATA& Registered, const EFI_KEY_DATA& Key) {
  const EFI_KEY_DATA Want = Normalised(Registered);
  const EFI_KEY_DATA Have = Normalised(Key);
  if (Want.Key.ScanCode != Have.Key.ScanCode || Want.Key.UnicodeChar != Have.Key.UnicodeChar) return false;
  const UINT32 WantShift = Want.KeyState.KeyShiftState;
  if (!(WantShift & EFI_SHIFT_STATE_VALID)) return true;
  const UINT32 HaveShift = Have.KeyState.KeyShiftState;
  return (HaveShift & EFI_SHIFT_STATE_VALID) &&
         (WantShift & ~EFI_SHIFT_STATE_VALID) == (HaveShift & ~EFI_SHIFT_STATE_VALID);
}

EFI_STATUS KeyNotifyRegister(KEY_NOTIFY_LIST* List, const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                             void** Handle) {
  if (!Key || !Function || !Handle) return EFI_INVALID_PARAMETER;
  KEY_NOTIFY_ENTRY* Free = nullptr;
  for (auto& Entry : List->Entries) {
    if (Entry.Registrations == 0) {
      if (!Free) Free = &Entry;
      continue;
    }
    if (Entry.Function == Function && Entry.Key.Key.ScanCode == Key->Key.ScanCode &&
        Entry.Key.Key.UnicodeChar == Key->Key.UnicodeChar &&
        Entry.Key.KeyState.KeyShiftState == Key->KeyState.KeyShiftState) {
      ++Entry.Registrations;
      *Handle = &Entry;
      return EFI_SUCCESS;
    }
  }
  if (!Free) return EFI_OUT_OF_RESOURCES;
  *Free = {.Key = *Key, .Function = Function, .Registrations = 1};
  *Handle = Free;
  return EFI_SUCCESS;
}

EFI_STATUS KeyNotifyUnregister(KEY_NOTIFY_LIST* List, void* Handle) {
  for (auto& Entry : List->Entries) {
    if (&Entry != Handle) continue;
    if (Entry.Registrations == 0) return EFI_INVALID_PARAMETER;
    --Entry.Registrations;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

void KeyNotifyDispatch(const KEY_NOTIFY_LIST* List, const EFI_KEY_DATA& Key) {
  for (const auto& Entry : List->Entries) {
    if (Entry.Registrations == 0 || !KeyNotifyMatches(Entry.Key, Key)) continue;
    EFI_KEY_DATA Copy = Key;
    Entry.Function(&Copy);
  }
}
