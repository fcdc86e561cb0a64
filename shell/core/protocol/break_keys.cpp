// The Ctrl-C monitor that signals the shell protocol's ExecutionBreak event, and the key-notify function that
// also serves Ctrl-S (the logger holds output while the halt byte is set).
#include "break_keys_strings.h"
#include "foundation/hii.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/protocol/protocol_internal.h"
#include "uefi/simple_text.h"

namespace {

constexpr EFI_GUID BREAK_KEYS_PACKAGE_LIST_GUID = {
    0x2635f0e0, 0xf449, 0x4ba8, {0xa6, 0x05, 0x72, 0xa6, 0x31, 0x88, 0xb1, 0x2d}};

constexpr UINT32 LEFT_CONTROL = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 RIGHT_CONTROL = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// The four keys of the monitor, in their registration order.
constexpr struct {
  CHAR16 Char;
  UINT32 ShiftState;
} BREAK_KEYS[] = {{u'c', LEFT_CONTROL}, {u'c', RIGHT_CONTROL}, {3, LEFT_CONTROL}, {3, RIGHT_CONTROL}};

BOOLEAN OneControlKey(UINT32 ShiftState) { return ShiftState == LEFT_CONTROL || ShiftState == RIGHT_CONTROL; }

void SayNoInputEx() {
  const EFI_HII_HANDLE Strings =
      HiiPackageListAdd(&BREAK_KEYS_PACKAGE_LIST_GUID, LibImageHandle, BreakKeysStrings, nullptr);
  if (!Strings) return;
  ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_NO_INPUT_EX, Strings);
  HiiPackageListRemove(Strings);
}

}  // namespace

EFI_STATUS ShellRegisterBreakKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx = nullptr;
  if (EFI_ERROR(ShellProtoBs()->HandleProtocol(LibSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                               reinterpret_cast<void**>(&InputEx)))) {
    SayNoInputEx();
    return EFI_SUCCESS;
  }
  if (!ShellProtocolInstance.ExecutionBreak) return EFI_UNSUPPORTED;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < 4 && !EFI_ERROR(Status); ++Index) {
    EFI_KEY_DATA Key = {};
    Key.Key.UnicodeChar = BREAK_KEYS[Index].Char;
    Key.KeyState.KeyShiftState = BREAK_KEYS[Index].ShiftState;
    Status = InputEx->RegisterKeyNotify(InputEx, &Key, ShellBreakKeyNotify, &ShellCore.BreakKeyHandles[Index]);
  }
  return Status;
}

// Runs at the console's notify level. Ctrl-S is also taken as the control character 0x13.
EFI_STATUS EFIAPI ShellBreakKeyNotify(EFI_KEY_DATA* KeyData) {
  const CHAR16 Char = KeyData->Key.UnicodeChar;
  const UINT32 ShiftState = KeyData->KeyState.KeyShiftState;
  if ((Char == u'c' && OneControlKey(ShiftState)) || Char == 3) {
    if (!ShellProtocolInstance.ExecutionBreak) return EFI_UNSUPPORTED;
    return ShellProtoBs()->SignalEvent(ShellProtocolInstance.ExecutionBreak);
  }
  if ((Char == u's' || Char == 0x13) && OneControlKey(ShiftState)) ShellCore.HaltOutput = TRUE;
  return EFI_SUCCESS;
}
