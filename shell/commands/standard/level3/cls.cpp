// cls: clears the screen, optionally to a background colour with a contrasting foreground.
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "uefi/console/simple_text.h"

namespace {
constexpr SHELL_COMMAND_SPEC CLS = {.Name = u"cls", .Profile = &LEVEL3, .MaxArguments = 1, .HelpEnds = TRUE};
}  // namespace

SHELL_STATUS EFIAPI CmdCls(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(CLS);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = LibSystemTable->ConOut;
  const CHAR16* Colour = Command.Argument(1);
  if (!Colour) {
    Screen->ClearScreen(Screen);
    return SHELL_SUCCESS;
  }
  const UINT64 Value = ShellLibStrToUintn(Colour);
  if (StrLength(Colour) != 1 || !ShellLibIsDecimalDigit(Colour[0]) || Value > 7) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Colour);
  }
  const UINTN Background = UINTN(Value) << 4;
  const UINTN Foreground = ~UINTN(Value) & 0x0F;
  Screen->SetAttribute(Screen, (Foreground | Background) & 0x7F);
  Screen->ClearScreen(Screen);
  return SHELL_SUCCESS;
}
