// exit, goto, shift and stall: ending the shell or a script, jumping to a label, moving the arguments down, and
// waiting.
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level1_strings.h"
#include "shell/commands/standard/level1/level1_profile.h"

namespace {

constexpr SHELL_OPTION_SPEC EXIT_OPTIONS[] = {{u"/b", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};

constexpr SHELL_COMMAND_SPEC EXIT = {.Name = u"exit", .Profile = &LEVEL1, .Options = EXIT_OPTIONS};
constexpr SHELL_COMMAND_SPEC GOTO = {.Name = u"goto", .Profile = &LEVEL1, .MinArguments = 1, .MaxArguments = 1};
constexpr SHELL_COMMAND_SPEC STALL = {.Name = u"stall", .Profile = &LEVEL1, .MinArguments = 1, .MaxArguments = 1};

}  // namespace

SHELL_STATUS EFIAPI CmdExit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  SHELL_COMMAND Command(EXIT);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();

  const BOOLEAN Batch = ShellLibShellProtocol && ShellLibShellProtocol->BatchIsActive();
  const BOOLEAN ScriptOnly = Batch && Command.Flag(u"/b");
  UINT64 Code = 0;
  if (const CHAR16* Given = Command.Argument(1)) {
    if (!Level1ReadNumber(Given, &Code, FALSE))
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Given);
  }
  CmdRegSetExit(ScriptOnly, Code);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdGoto(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibInit();
  CmdRegLocateCollation();
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  SHELL_COMMAND Command(GOTO);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();

  CHAR16* Label = nullptr;
  UINTN Capacity = 0;
  if (!ShellLibStrGrowCat(&Label, &Capacity, u":", 0) ||
      !ShellLibStrGrowCat(&Label, &Capacity, Command.Argument(1), 0)) {
    PoolFree(Label);
    return SHELL_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> Owned(Label);
  if (ScriptSeekTag(ListNext, u"endfor", u"for", Label, Script, FALSE, FALSE, TRUE)) return SHELL_SUCCESS;
  return ScriptNoMatching(Script, Label, u"Goto", SHELL_NOT_FOUND);
}

SHELL_STATUS EFIAPI CmdShift(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  SHELL_SCRIPT_RUN* Script = CmdRegGetCurrentScript();
  if (!Script) {
    Level1Say(STR_NOT_IN_SCRIPT, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->ArgumentCount <= 1 || !Script->Arguments) {
    Level1Say(STR_TOO_FEW, u"shift");
    return SHELL_UNSUPPORTED;
  }
  PoolFree(Script->Arguments[0]);
  for (UINT64 Index = 0; Index + 1 < Script->ArgumentCount; ++Index) {
    Script->Arguments[Index] = Script->Arguments[Index + 1];
  }
  Script->Arguments[--Script->ArgumentCount] = nullptr;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdStall(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  CmdRegLocateCollation();
  SHELL_COMMAND Command(STALL);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  UINT64 Microseconds = 0;
  if (!Level1ReadNumber(Command.Argument(1), &Microseconds, FALSE)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, Command.Argument(1));
  }
  if (EFI_ERROR(LibBootServices->Stall(UINTN(Microseconds))))
    return Command.Complain(SHELL_DEVICE_ERROR, STR_STALL_FAILED);
  return SHELL_SUCCESS;
}
