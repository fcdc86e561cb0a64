// The setsize command: sets the size of each named file, making those that do not exist yet.
#include "debug1_strings.h"
#include "foundation/services/file_handle.h"
#include "shell/commands/debug/profile/debug1_profile.h"

namespace {

constexpr SHELL_COMMAND_SPEC SETSIZE = {.Name = u"setsize", .Profile = &DEBUG1, .MinArguments = 2};

// Open for writing, or created when it cannot be opened.
EFI_STATUS OpenOrCreate(const CHAR16* Name, SHELL_FILE_HANDLE* File) {
  constexpr UINT64 READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  if (!EFI_ERROR(ShellLibOpenFileByName(Name, File, READ_WRITE, 0))) return EFI_SUCCESS;
  return ShellLibOpenFileByName(Name, File, READ_WRITE | EFI_FILE_MODE_CREATE, 0);
}

}  // namespace

SHELL_STATUS EFIAPI CmdSetsize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(SETSIZE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  // "1A" is no size: a size is decimal, or hexadecimal with 0x.
  const CHAR16* SizeText = Command.Argument(1);
  if (!ShellLibIsNumberString(SizeText, FALSE, FALSE, FALSE)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_SIZE_REQ);
  }
  const UINT64 Size = ShellLibStrToUintn(SizeText);
  for (UINTN Position = 2; Position <= Command.Arguments(); ++Position) {
    const CHAR16* Name = Command.Argument(Position);
    SHELL_FILE_HANDLE File = nullptr;
    if (EFI_ERROR(OpenOrCreate(Name, &File))) {
      if (Position == 2) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_NOT_SPEC);
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_FILE_OPEN_FAIL, Name);
    }
    const EFI_STATUS Status = FileHandleApplySize(File, Size);
    ShellLibCloseFile(&File);
    if (Status == EFI_VOLUME_FULL) return Command.Complain(SHELL_VOLUME_FULL, STR_GEN_VOLUME_FULL);
    if (EFI_ERROR(Status)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_SIZE_FAIL, Name);
    Command.Say(STR_GEN_SIZE_CHANGED, Name);
  }
  return SHELL_SUCCESS;
}
