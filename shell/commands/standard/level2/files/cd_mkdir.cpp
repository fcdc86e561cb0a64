// cd shows or changes the current directory; mkdir creates directories.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"

namespace {

constexpr SHELL_COMMAND_SPEC CD = {
    .Name = u"cd", .Profile = &LEVEL2, .MaxArguments = 1, .UsesCollation = TRUE, .HelpEnds = TRUE};
constexpr SHELL_COMMAND_SPEC MKDIR = {.Name = u"mkdir", .Profile = &LEVEL2, .MinArguments = 1};

SHELL_STATUS AfterSetCurDir(const SHELL_COMMAND& Command, EFI_STATUS Set, const CHAR16* Typed) {
  if (Set == EFI_NOT_FOUND) return Command.Complain(SHELL_NOT_FOUND, STR_NO_MAPPING);
  if (EFI_ERROR(Set)) return Command.Complain(SHELL_NOT_FOUND, STR_DIR_NOT_FOUND, Typed);
  return SHELL_SUCCESS;
}

// A path on the current volume: joined to the current directory (or its root) first, then cleaned.
SHELL_STATUS ChangeOnCurrentVolume(const SHELL_COMMAND& Command, const CHAR16* Text) {
  if (!ShellLibGetCurDir(nullptr)) return Command.Complain(SHELL_NOT_FOUND, STR_NO_CWD);
  PoolPtr<CHAR16> Target(Level2TreeResolve(Text));
  if (!Target) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
  SHELL_FILE_HANDLE Directory;
  if (EFI_ERROR(ShellLibShellProtocol->OpenFileByName(Target.Get(), &Directory, EFI_FILE_MODE_READ))) {
    return Command.Complain(SHELL_NOT_FOUND, STR_DIR_NOT_FOUND, Target.Get());
  }
  const BOOLEAN IsDirectory = FileHandleIsDir(Directory) == EFI_SUCCESS;
  ShellLibShellProtocol->CloseFile(Directory);
  if (!IsDirectory) return Command.Complain(SHELL_NOT_FOUND, STR_NOT_A_DIRECTORY, Target.Get());
  return AfterSetCurDir(Command, ShellLibShellProtocol->SetCurDir(nullptr, Target.Get()), Text);
}

// A path on a named mapping sets that mapping's directory and stays on the current one.
SHELL_STATUS ChangeOnMapping(const SHELL_COMMAND& Command, const CHAR16* Text) {
  if (ShellLibIsDirectory(Text) != EFI_SUCCESS) return Command.Complain(SHELL_NOT_FOUND, STR_NOT_A_DIRECTORY, Text);
  const CHAR16* Colon = StrFind(Text, u":");
  if (!Colon[1]) return Command.Complain(SHELL_NOT_FOUND, STR_NO_MAPPING);
  const UINTN MapLength = UINTN(Colon - Text) + 1;
  PoolPtr<CHAR16> Map(static_cast<CHAR16*>(PoolAllocZeroed((MapLength + 1) * sizeof(CHAR16))));
  if (!Map) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
  MemCopy(Map.Get(), Text, MapLength * sizeof(CHAR16));
  // fs1:efi means fs1:\efi.
  const CHAR16* Directory = Colon[1] == u'\\' ? Colon + 2 : Colon + 1;
  const EFI_STATUS Set = ShellLibShellProtocol->SetCurDir(Map.Get(), Directory);
  const CHAR16* Now = ShellLibGetCurDir(Map.Get());
  if (Now) Command.Say(STR_CD_PRINT, Now);
  return AfterSetCurDir(Command, Set, Text);
}

}  // namespace

SHELL_STATUS EFIAPI CmdCd(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(CD);
  if (!Command.Begin()) return Command.Result();
  if (Command.Arguments() == 0) {
    const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
    if (!Cwd) return Command.Complain(SHELL_NOT_FOUND, STR_NO_CWD);
    Command.Say(STR_CD_PRINT, Cwd);
    return SHELL_SUCCESS;
  }
  CHAR16* Text;
  if (EFI_ERROR(Level2CopyWithoutQuotes(Command.Argument(1), &Text))) {
    return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
  }
  PoolPtr<CHAR16> Owned(Text);
  if (StrCompare(Text, u".") == 0) return SHELL_SUCCESS;
  return StrFind(Text, u":") ? ChangeOnMapping(Command, Text) : ChangeOnCurrentVolume(Command, Text);
}

SHELL_STATUS EFIAPI CmdMkdir(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MKDIR);
  if (!Command.Begin()) return Command.Result();
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    const CHAR16* Name = Command.Argument(Position);
    SHELL_FILE_HANDLE File;
    if (!EFI_ERROR(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY))) {
      ShellLibCloseFile(&File);
      Command.Say(STR_MKDIR_EXISTS, Name);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(ShellLibCreateDirectory(Name, &File))) {
      Command.Say(STR_MKDIR_FAILED, Name);
      return SHELL_ACCESS_DENIED;
    }
    ShellLibCloseFile(&File);
  }
  return SHELL_SUCCESS;
}
