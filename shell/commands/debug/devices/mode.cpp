// The mode command: lists the text modes of the console output, or switches to the mode of a given size.
#include "debug1_strings.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/console/simple_text.h"

namespace {

constexpr SHELL_COMMAND_SPEC MODE = {.Name = u"mode", .Profile = &DEBUG1, .MaxArguments = 2};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

}  // namespace

SHELL_STATUS EFIAPI CmdMode(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MODE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Arguments() == 1) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_TOO_FEW);
  if (Command.Arguments() == 0) {
    Command.Say(STR_MODE_LIST_HEAD);
    for (INT32 Mode = 0; Mode < Out()->Mode->MaxMode; ++Mode) {
      UINTN Columns, Rows;
      if (EFI_ERROR(Out()->QueryMode(Out(), UINTN(Mode), &Columns, &Rows))) continue;
      Command.Say(STR_MODE_LIST_ITEM, Columns, Rows, Mode == Out()->Mode->Mode ? u'*' : u' ');
    }
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  UINT64 Size[2] = {};
  for (UINTN At = 0; At < 2; ++At) {
    const CHAR16* Text = Command.Argument(At + 1);
    if (!ShellLibIsNumberString(Text, FALSE, FALSE, FALSE)) {
      Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, Text);
    } else {
      Size[At] = ShellLibStrToUintn(Text);
    }
  }
  if (Status == SHELL_SUCCESS) {
    for (INT32 Mode = 0; Mode < Out()->Mode->MaxMode; ++Mode) {
      UINTN Columns, Rows;
      if (EFI_ERROR(Out()->QueryMode(Out(), UINTN(Mode), &Columns, &Rows))) continue;
      if (Columns != Size[0] || Rows != Size[1]) continue;
      if (EFI_ERROR(Out()->SetMode(Out(), UINTN(Mode)))) {
        return Command.Complain(SHELL_DEVICE_ERROR, STR_MODE_SET_FAIL);
      }
      return SHELL_SUCCESS;
    }
  }
  return Command.Complain(SHELL_INVALID_PARAMETER, STR_MODE_NO_MATCH);
}
