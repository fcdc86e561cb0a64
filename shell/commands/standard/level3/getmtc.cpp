// getmtc: prints the next value of the monotonic counter.
#include "foundation/services/services.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"

namespace {
constexpr SHELL_COMMAND_SPEC GETMTC = {.Name = u"getmtc", .Profile = &LEVEL3, .MaxArguments = 0, .HelpEnds = TRUE};
}  // namespace

SHELL_STATUS EFIAPI CmdGetmtc(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(GETMTC);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  UINT64 Count = 0;
  const EFI_STATUS Status = LibBootServices->GetNextMonotonicCount(&Count);
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (EFI_ERROR(Status)) return SHELL_DEVICE_ERROR;
  Command.Say(STR_MONOTONIC_COUNT, Count);
  return SHELL_SUCCESS;
}
