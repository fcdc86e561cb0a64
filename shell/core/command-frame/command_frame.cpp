// The frame around every shell command: binding, parsing, the common complaints.
#include "shell/core/command-frame/command_frame.h"

#include "foundation/memory/pool.h"
#include "shell/core/registry/command_registry.h"

bool SHELL_COMMAND::Begin(SHELL_STATUS Start) {
  Result_ = Start;
  ShellLibInit();
  if (Spec_.UsesCollation) CmdRegLocateCollation();

  CHAR16* Problem = nullptr;
  const EFI_STATUS Parsed =
      ShellLibParseCommandLine(Spec_.Options, &Package_, &Problem, TRUE, Spec_.AlwaysAllowNumbers);
  if (EFI_ERROR(Parsed)) {
    Package_ = nullptr;
    if (Parsed == EFI_VOLUME_CORRUPTED && Problem) {
      Result_ = Complain(SHELL_INVALID_PARAMETER, Spec_.Profile->UnknownFlag, Problem);
    } else if (Parsed == EFI_OUT_OF_RESOURCES) {
      Result_ = SHELL_OUT_OF_RESOURCES;  // nothing ran: not a success
      if (Spec_.Profile->OutOfMemory) Complain(Result_, Spec_.Profile->OutOfMemory);
    }
    PoolFree(Problem);
    return false;
  }
  if (Spec_.HelpEnds && Flag(u"-?")) {
    Result_ = SHELL_SUCCESS;
    return false;
  }
  if (Arguments() > Spec_.MaxArguments) {
    Result_ = Complain(SHELL_INVALID_PARAMETER, Spec_.Profile->TooMany);
    return false;
  }
  if (Arguments() < Spec_.MinArguments) {
    Result_ = Complain(SHELL_INVALID_PARAMETER, Spec_.Profile->TooFew);
    return false;
  }
  return true;
}

UINTN SHELL_COMMAND::Arguments() const {
  const UINTN Count = ShellLibGetPositionalCount(Package_);
  return Count == 0 ? 0 : Count - 1;
}
