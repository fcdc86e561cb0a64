// What every console shares about keys: the terminal's escape sequences, control bytes as keys with their
// shift state, and the rule by which a registered key notification matches a key.
#pragma once

#include "uefi/console/simple_text.h"

// The escape sequences of xterm, tmux and the Linux console, after their ESC.
enum class TERMINAL_MATCH { NONE, PREFIX, KEY };
TERMINAL_MATCH TerminalSequenceMatch(const UINT8* Bytes, UINTN Length, UINT16* ScanCode);

// A key of simple text input as extended input reports it: Ctrl-A..Z (bytes 1..26 other than Backspace, Tab,
// line feed and Enter) become the letter with EFI_LEFT_CONTROL_PRESSED; everything else keeps its code.
EFI_KEY_DATA ConsoleKeyExtend(EFI_INPUT_KEY Key);
// And back: a control letter becomes its control character 1..26, scan code 0.
EFI_INPUT_KEY ConsoleKeySimple(const EFI_KEY_DATA& Key);

// Key notifications of one input device. The same key and function registered again gets the same handle and
// is still called once a key; each registration is undone by its own Unregister.
constexpr UINTN KEY_NOTIFY_MAX = 32;
struct KEY_NOTIFY_ENTRY {
  EFI_KEY_DATA Key;
  EFI_KEY_NOTIFY_FUNCTION Function;
  UINTN Registrations;
};
struct KEY_NOTIFY_LIST {
  KEY_NOTIFY_ENTRY Entries[KEY_NOTIFY_MAX];
};

bool KeyNotifyMatches(const EFI_KEY_DATA& Registered, const EFI_KEY_DATA& Key);
EFI_STATUS KeyNotifyRegister(KEY_NOTIFY_LIST* List, const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                             void** Handle);
EFI_STATUS KeyNotifyUnregister(KEY_NOTIFY_LIST* List, void* Handle);
// Calls every function whose key matches. Runs at TPL_CALLBACK.
void KeyNotifyDispatch(const KEY_NOTIFY_LIST* List, const EFI_KEY_DATA& Key);
