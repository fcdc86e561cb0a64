// echo: turns the echo of script lines on or off, tells its state, or prints its words.
#include "foundation/memory/pool.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"

namespace {
constexpr SHELL_OPTION_SPEC ECHO_PARAM_TABLE[] = {
    {u"-on", SHELL_OPTION_FLAG}, {u"-off", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
// Numbers such as -5 are words to print, not options.
constexpr SHELL_COMMAND_SPEC ECHO = {
    .Name = u"echo", .Profile = &LEVEL3, .Options = ECHO_PARAM_TABLE, .AlwaysAllowNumbers = TRUE};
}  // namespace

SHELL_STATUS EFIAPI CmdEcho(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(ECHO);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Flag(u"-on") || Command.Flag(u"-off")) {
    CmdRegSetEcho(Command.Flag(u"-on"));
    return SHELL_SUCCESS;
  }
  if (!Command.Argument(1)) {
    Command.Say(CmdRegGetEcho() ? STR_ECHO_ON : STR_ECHO_OFF);
    return SHELL_SUCCESS;
  }
  CHAR16* Line = nullptr;
  UINTN Capacity = 0;
  for (UINTN Position = 1; const CHAR16* Word = Command.Argument(Position); ++Position) {
    if ((Position > 1 && !ShellLibStrGrowCat(&Line, &Capacity, u" ", 0)) ||
        !ShellLibStrGrowCat(&Line, &Capacity, Word, 0)) {
      PoolFree(Line);
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  ShellLibPrintf(-1, -1, u"%s\r\n", Line);
  PoolFree(Line);
  return SHELL_SUCCESS;
}
