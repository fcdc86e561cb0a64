// set lists, shows, sets and deletes environment variables; reset restarts or switches off the machine.
#include "foundation/debug/debug_switch.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/level2.h"

namespace {

constexpr SHELL_OPTION_SPEC SET_PARAM_TABLE[] = {
    {u"-d", SHELL_OPTION_VALUE}, {u"-v", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC SET = {.Name = u"set",
                                    .Profile = &LEVEL2,
                                    .Options = SET_PARAM_TABLE,
                                    .MaxArguments = 2,
                                    .UsesCollation = TRUE,
                                    .HelpEnds = TRUE};

constexpr SHELL_OPTION_SPEC RESET_PARAM_TABLE[] = {
    {u"-w", SHELL_OPTION_VALUE}, {u"-s", SHELL_OPTION_VALUE}, {u"-c", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC RESET = {
    .Name = u"reset", .Profile = &LEVEL2, .Options = RESET_PARAM_TABLE, .MaxArguments = 0, .HelpEnds = TRUE};

void SetPrintAllVariables() {
  const CHAR16* Names = ShellLibShellProtocol->GetEnv(nullptr);
  for (const CHAR16* Name = Names; Name && *Name; Name += StrLength(Name) + 1) {
    const CHAR16* Value = ShellLibGetEnv(Name);
    ShellLibPrintHii(-1, -1, nullptr, STR_SET_LINE, Level2HiiHandle, Name, Value ? Value : u"");
  }
}

}  // namespace

SHELL_STATUS EFIAPI CmdSet(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(SET);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Volatile = Command.Flag(u"-v");
  const CHAR16* Name = Command.Argument(1);
  if (Command.Flag(u"-d")) {
    if (Name) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
    const CHAR16* Deleted = Command.Value(u"-d");
    if (!Deleted) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_FLAG_VALUE, u"-d");
    if (EFI_ERROR(ShellLibSetEnv(Deleted, u"", Volatile))) {
      return Command.Complain(SHELL_DEVICE_ERROR, STR_SET_NOT_DELETED, Deleted);
    }
    return SHELL_SUCCESS;
  }
  if (!Name) {
    SetPrintAllVariables();
    return SHELL_SUCCESS;
  }
  if (const CHAR16* Value = Command.Argument(2)) {
    const EFI_STATUS Set = ShellLibSetEnv(Name, Value, Volatile);
    if (EFI_ERROR(Set)) return Command.Complain(ShellStatusFromEfi(Set), STR_SET_FAILED, Name);
    return SHELL_SUCCESS;
  }
  const CHAR16* Value = ShellLibGetEnv(Name);
  if (!Value) return Command.Complain(SHELL_SUCCESS, STR_SET_UNDEFINED, Name);
  Command.Say(STR_SET_LINE, Name, Value);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdReset(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(RESET);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Warm = Command.Flag(u"-w"), Shutdown = Command.Flag(u"-s"), Cold = Command.Flag(u"-c");
  if ((Warm && (Shutdown || Cold)) || (Shutdown && Cold))
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  const CHAR16* Text = Command.Value(Warm ? u"-w" : Shutdown ? u"-s" : u"-c");
  const UINTN Size = Text ? StrByteSize(Text) : 0;
  if (Warm) {
    LibRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, Size, const_cast<CHAR16*>(Text));
  } else if (Shutdown) {
    if (DebugCodeIsOn()) ShellLibPrintf(-1, -1, u"Reset with %s (%d bytes)", Text, Size);
    LibRuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, Size, const_cast<CHAR16*>(Text));
  } else {
    LibRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, Size, const_cast<CHAR16*>(Text));
  }
  return SHELL_SUCCESS;
}
