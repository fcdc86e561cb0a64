// pause: waits in a script for a key; 'q' ends the script.
#include "foundation/memory/pool.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"

namespace {
constexpr SHELL_OPTION_SPEC PAUSE_PARAM_TABLE[] = {{u"-q", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC PAUSE = {.Name = u"pause",
                                      .Profile = &LEVEL3,
                                      .Options = PAUSE_PARAM_TABLE,
                                      .MaxArguments = 0,
                                      .UsesCollation = TRUE,
                                      .HelpEnds = TRUE};
}  // namespace

SHELL_STATUS EFIAPI CmdPause(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibInit();
  CmdRegLocateCollation();
  SHELL_COMMAND Command(PAUSE);
  if (!ShellLibShellProtocol || !ShellLibShellProtocol->BatchIsActive()) {
    Command.Say(STR_NOT_IN_SCRIPT, u"pause");
    return SHELL_UNSUPPORTED;
  }
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();

  void* Response = nullptr;
  const EFI_STATUS Prompted =
      Command.Flag(u"-q") ? ShellLibPrompt(SHELL_PROMPT_QUIT_CONTINUE, nullptr, &Response)
                          : ShellLibPromptHii(SHELL_PROMPT_QUIT_CONTINUE, STR_PAUSE_PROMPT, Command.Hii(), &Response);
  PoolPtr<UINT32> Answer(static_cast<UINT32*>(Response));
  if (EFI_ERROR(Prompted) || !Answer || *Answer == SHELL_PROMPT_ANSWER_QUIT) {
    CmdRegSetExit(TRUE, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}
