// The PS/2 keyboard's scan codes (set 1, as the i8042 gives them with translation on) turned into keys, with
// the shift, control, alt and logo keys and the three locks.
#pragma once

#include "uefi/console/simple_text.h"

struct PS2_KEY_STATE {
  bool Extended;                 // an 0xE0 came before
  UINT8 PauseLeft;               // bytes of the Pause key's sequence still to come
  UINT32 Shift;                  // EFI_*_PRESSED bits
  EFI_KEY_TOGGLE_STATE Toggles;  // EFI_*_LOCK_ACTIVE bits
};

// Takes one byte from the keyboard; true when it completed a key press, which is then in *Key.
bool Ps2KeyDecode(PS2_KEY_STATE* State, UINT8 Byte, EFI_KEY_DATA* Key);
