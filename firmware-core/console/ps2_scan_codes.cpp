// Set 1 scan codes to keys.
#include "firmware-core/console/ps2_scan_codes.h"

namespace {
// Turns the byte stream of a PS/2 keyboard into key presses, one byte per call. Ps2KeyDecode keeps
// what must last between bytes (a prefix seen, modifiers held, locks on) in the caller's
// PS2_KEY_STATE, so bytes must come in order and one state must serve one keyboard. Each byte
// passes the prefix checks first, then the modifier and lock tables, which only change the state,
// and last the two key tables, whose hits Made packs together with the current modifiers and
// locks.
struct PLAIN_KEY {
  CHAR16 Char;
  CHAR16 Shifted;
  UINT16 ScanCode;
};

// Indexed by make code; a zero row is no key.
constexpr PLAIN_KEY PLAIN_KEYS[0x59] = {
    {},
    {0, 0, SCAN_ESC},
    {u'1', u'!'},
    {u'2', u'@'},
    {u'3', u'#'},
    {u'4', u'$'},
    {u'5', u'%'},
    {u'6', u'^'},
    {u'7', u'&'},
    {u'8', u'*'},
    {u'9', u'('},
    {u'0', u')'},
    {u'-', u'_'},
    {u'=', u'+'},
    {CHAR_BACKSPACE, CHAR_BACKSPACE},
    {CHAR_TAB, CHAR_TAB},
    {u'q', u'Q'},
    {u'w', u'W'},
    {u'e', u'E'},
    {u'r', u'R'},
    {u't', u'T'},
    {u'y', u'Y'},
    {u'u', u'U'},
    {u'i', u'I'},
    {u'o', u'O'},
    {u'p', u'P'},
    {u'[', u'{'},
    {u']', u'}'},
    {CHAR_CARRIAGE_RETURN, CHAR_CARRIAGE_RETURN},
    {},  // 0x1D control
    {u'a', u'A'},
    {u's', u'S'},
    {u'd', u'D'},
    {u'f', u'F'},
    {u'g', u'G'},
    {u'h', u'H'},
    {u'j', u'J'},
    {u'k', u'K'},
    {u'l', u'L'},
    {u';', u':'},
    {u'\'', u'"'},
    {u'`', u'~'},
    {},  // 0x2A left shift
    {u'\\', u'|'},
    {u'z', u'Z'},
    {u'x', u'X'},
    {u'c', u'C'},
    {u'v', u'V'},
    {u'b', u'B'},
    {u'n', u'N'},
    {u'm', u'M'},
    {u',', u'<'},
    {u'.', u'>'},
    {u'/', u'?'},
    {},  // 0x36 right shift
    {u'*', u'*'},
    {},  // 0x38 alt
    {u' ', u' '},
    {},  // 0x3A caps lock
    {0, 0, SCAN_F1},
    {0, 0, SCAN_F2},
    {0, 0, SCAN_F3},
    {0, 0, SCAN_F4},
    {0, 0, SCAN_F5},
    {0, 0, SCAN_F6},
    {0, 0, SCAN_F7},
    {0, 0, SCAN_F8},
    {0, 0, SCAN_F9},
    {0, 0, SCAN_F10},
    {},  // 0x45 num lock
    {},  // 0x46 scroll lock
    // The keypad: digits with num lock, the movement keys without.
    {u'7', 0, SCAN_HOME},
    {u'8', 0, SCAN_UP},
    {u'9', 0, SCAN_PAGE_UP},
    {u'-', u'-'},
    {u'4', 0, SCAN_LEFT},
    {u'5', u'5'},
    {u'6', 0, SCAN_RIGHT},
    {u'+', u'+'},
    {u'1', 0, SCAN_END},
    {u'2', 0, SCAN_DOWN},
    {u'3', 0, SCAN_PAGE_DOWN},
    {u'0', 0, SCAN_INSERT},
    {u'.', 0, SCAN_DELETE},
    {},
    {},
    {},
    {0, 0, SCAN_F11},
    {0, 0, SCAN_F12},
};

// A row in this range with both a character and a scan code means two things, and num lock picks
// one. Rows without a scan code (minus, 5, plus) are decoded like ordinary keys.
constexpr UINT8 KEYPAD_FIRST = 0x47, KEYPAD_LAST = 0x53;

struct EXTENDED_KEY {
  UINT8 Code;
  CHAR16 Char;
  UINT16 ScanCode;
};
// These codes follow an 0xE0. Without it the same numbers are other keys, such as 0x48 for keypad
// 8, so the two tables cannot be merged.
constexpr EXTENDED_KEY EXTENDED_KEYS[] = {
    {0x48, 0, SCAN_UP},
    {0x50, 0, SCAN_DOWN},
    {0x4B, 0, SCAN_LEFT},
    {0x4D, 0, SCAN_RIGHT},
    {0x47, 0, SCAN_HOME},
    {0x4F, 0, SCAN_END},
    {0x52, 0, SCAN_INSERT},
    {0x53, 0, SCAN_DELETE},
    {0x49, 0, SCAN_PAGE_UP},
    {0x51, 0, SCAN_PAGE_DOWN},
    {0x1C, CHAR_CARRIAGE_RETURN, 0},
    {0x35, u'/', 0},
};

struct MODIFIER {
  UINT8 Code;
  bool Extended;
  UINT32 Bit;
};
constexpr MODIFIER MODIFIERS[] = {
    {0x2A, false, EFI_LEFT_SHIFT_PRESSED},   {0x36, false, EFI_RIGHT_SHIFT_PRESSED},
    {0x1D, false, EFI_LEFT_CONTROL_PRESSED}, {0x1D, true, EFI_RIGHT_CONTROL_PRESSED},
    {0x38, false, EFI_LEFT_ALT_PRESSED},     {0x38, true, EFI_RIGHT_ALT_PRESSED},
    {0x5B, true, EFI_LEFT_LOGO_PRESSED},     {0x5C, true, EFI_RIGHT_LOGO_PRESSED},
    {0x5D, true, EFI_MENU_KEY_PRESSED},
};

struct LOCK {
  UINT8 Code;
  EFI_KEY_TOGGLE_STATE Bit;
};
constexpr LOCK LOCKS[] = {{0x3A, EFI_CAPS_LOCK_ACTIVE}, {0x45, EFI_NUM_LOCK_ACTIVE}, {0x46, EFI_SCROLL_LOCK_ACTIVE}};

constexpr UINT32 SHIFT_PRESSED = EFI_LEFT_SHIFT_PRESSED | EFI_RIGHT_SHIFT_PRESSED;
constexpr UINT8 PAUSE_SEQUENCE_REST = 5;  // E1 1D 45 E1 9D C5

bool Letter(CHAR16 Char) { return Char >= u'a' && Char <= u'z'; }

// The valid bits are set even when nothing is held or locked, so a reader can tell "no modifiers"
// from "not reported".
EFI_KEY_DATA Made(const PS2_KEY_STATE& State, UINT16 ScanCode, CHAR16 Char) {
  EFI_KEY_DATA Key{};
  Key.Key = {ScanCode, Char};
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | State.Shift;
  Key.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID | State.Toggles;
  return Key;
}
}  // namespace

bool Ps2KeyDecode(PS2_KEY_STATE* State, UINT8 Byte, EFI_KEY_DATA* Key) {
  if (State->PauseLeft) {
    // The rest of the sequence is counted, not looked at, so its second E1 does not start a new
    // count and its 1D and 45 do not act as control and num lock. E1 sets 5; then 1D 45 E1 9D C5
    // count down to 0, and the last of them yields the key.
    if (--State->PauseLeft == 0) {
      *Key = Made(*State, SCAN_PAUSE, 0);
      return true;
    }
    return false;
  }
  if (Byte == 0xE1) {
    State->PauseLeft = PAUSE_SEQUENCE_REST;
    return false;
  }
  if (Byte == 0xE0) {
    State->Extended = true;
    return false;
  }
  // The prefix holds for one byte. It is cleared here, ahead of the returns below, or it would
  // change the meaning of the next key too.
  const bool Extended = State->Extended;
  State->Extended = false;
  // Bit 7 marks a release: 0x9E is the release of 0x1E.
  const bool Release = Byte & 0x80;
  const UINT8 Code = Byte & 0x7F;
  // The keyboard's own shift presses around extended keys, not the user's.
  if (Extended && (Code == 0x2A || Code == 0x36)) return false;

  for (const auto& Modifier : MODIFIERS) {
    if (Modifier.Code != Code || Modifier.Extended != Extended) continue;
    if (Release) {
      State->Shift &= ~Modifier.Bit;
    } else {
      State->Shift |= Modifier.Bit;
    }
    return false;
  }
  // Past this point only presses count. Leaving before the locks lets a lock flip on the press and
  // not back again on the release.
  if (Release) return false;
  if (!Extended) {
    for (const auto& Lock : LOCKS) {
      if (Lock.Code != Code) continue;
      State->Toggles ^= Lock.Bit;
      return false;
    }
  }

  if (Extended) {
    for (const auto& Known : EXTENDED_KEYS) {
      if (Known.Code != Code) continue;
      *Key = Made(*State, Known.ScanCode, Known.Char);
      return true;
    }
    return false;
  }
  // Code can reach 0x7F while the table ends at 0x58, so the bound is tested before the row is
  // read.
  if (Code >= sizeof(PLAIN_KEYS) / sizeof(PLAIN_KEYS[0])) return false;
  const PLAIN_KEY& Plain = PLAIN_KEYS[Code];
  if (Code >= KEYPAD_FIRST && Code <= KEYPAD_LAST && Plain.ScanCode != SCAN_NULL) {
    // Shift undoes num lock: 0x47 gives u'7' with num lock on, and SCAN_HOME with num lock off or
    // a shift held.
    const bool Digits = (State->Toggles & EFI_NUM_LOCK_ACTIVE) && !(State->Shift & SHIFT_PRESSED);
    *Key = Digits ? Made(*State, SCAN_NULL, Plain.Char) : Made(*State, Plain.ScanCode, 0);
    return true;
  }
  if (Plain.Char == 0 && Plain.ScanCode == SCAN_NULL) return false;
  if (Plain.ScanCode != SCAN_NULL) {
    *Key = Made(*State, Plain.ScanCode, 0);
    return true;
  }
  bool Upper = State->Shift & SHIFT_PRESSED;
  // Caps lock inverts shift for letters alone: with it on, 0x1E gives u'A', or u'a' with shift,
  // while 0x02 still gives u'1'.
  if (Letter(Plain.Char) && (State->Toggles & EFI_CAPS_LOCK_ACTIVE)) Upper = !Upper;
  *Key = Made(*State, SCAN_NULL, Upper ? Plain.Shifted : Plain.Char);
  return true;
}
