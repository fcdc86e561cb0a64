// The Ctrl-C monitor that signals the shell protocol's ExecutionBreak event, and the key-notify function that
// also serves Ctrl-S (the logger holds output while the halt byte is set).
#include "shell/core/library/shell_lib.h"
#include "shell/core/protocol/protocol_internal.h"
#include "uefi/console/simple_text.h"

namespace {

constexpr UINT32 LEFT_CONTROL = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 RIGHT_CONTROL = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// The four keys of the monitor, in their registration order.
constexpr struct {
  CHAR16 Char;
  UINT32 ShiftState;
} BREAK_KEYS[] = {{u'c', LEFT_CONTROL}, {u'c', RIGHT_CONTROL}, {3, LEFT_CONTROL}, {3, RIGHT_CONTROL}};

BOOLEAN OneControlKey(UINT32 ShiftState) { return ShiftState == LEFT_CONTROL || ShiftState == RIGHT_CONTROL; }

}  // namespace

EFI_STATUS ShellRegisterBreakKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx = nullptr;
  if (EFI_ERROR(ShellProtoBs()->HandleProtocol(LibSystemTable->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                               reinterpret_cast<void**>(&InputEx)))) {
    ShellLibPrintHii(-1, -1, nullptr, SHELL_CORE_STR_NO_INPUT_EX, ShellCore.HiiHandle);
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
