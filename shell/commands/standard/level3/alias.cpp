// alias: lists the aliases, makes one, or deletes one.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"

namespace {

constexpr SHELL_OPTION_SPEC ALIAS_PARAM_TABLE[] = {
    {u"-v", SHELL_OPTION_FLAG}, {u"-d", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC ALIAS = {
    .Name = u"alias", .Profile = &LEVEL3, .Options = ALIAS_PARAM_TABLE, .UsesCollation = TRUE};

// A pool copy of the command text, without the double quotes when it is wholly enclosed in them.
CHAR16* CommandCopy(const CHAR16* Text) {
  auto* Copy = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text));
  if (!Copy) return nullptr;
  const UINTN Length = StrLength(Copy);
  if (Length >= 1 && Copy[0] == u'"' && Copy[Length - 1] == u'"') {
    const UINTN Inner = Length >= 2 ? Length - 2 : 0;
    MemCopy(Copy, Copy + 1, Inner * sizeof(CHAR16));
    Copy[Inner] = 0;
  }
  return Copy;
}

SHELL_STATUS AliasReportFailure(const SHELL_COMMAND& Command, EFI_STATUS Status) {
  if (Status == EFI_ACCESS_DENIED) return Command.Complain(SHELL_ACCESS_DENIED, STR_ACCESS_DENIED);
  return Command.Complain(SHELL_DEVICE_ERROR, STR_STATUS, Status);
}

}  // namespace

SHELL_STATUS AliasPrintList() {
  const CHAR16* List = ShellLibShellProtocol->GetAlias(nullptr, nullptr);
  if (!List) return SHELL_SUCCESS;
  // One name at a time goes into its own buffer: the list itself is the shell's.
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(StrByteSize(List))));
  if (!Name) return SHELL_OUT_OF_RESOURCES;
  for (const CHAR16* Cursor = List; Cursor && *Cursor;) {
    const CHAR16* End = Cursor;
    while (*End && *End != u';') ++End;
    StrCopyNSafe(Name.Get(), StrLength(List) + 1, Cursor, UINTN(End - Cursor));
    Cursor = *End ? End + 1 : nullptr;
    if (!Name[0]) continue;
    BOOLEAN Volatile = FALSE;
    const CHAR16* Value = ShellLibShellProtocol->GetAlias(Name.Get(), &Volatile);
    if (CmdRegIsAlias(Name.Get())) Volatile = FALSE;
    ShellLibPrintHii(-1, -1, nullptr, STR_ALIAS_LINE, Level3HiiHandle, Volatile ? u'*' : u' ', Name.Get(), Value);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdAlias(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(ALIAS);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* Name = Command.Argument(1);
  PoolPtr<CHAR16> Text;
  if (const CHAR16* Given = Command.Argument(2)) {
    Text.Reset(CommandCopy(Given));
    if (!Text) return SHELL_OUT_OF_RESOURCES;
  }

  const UINTN Count = Command.Arguments();
  if (Count == 0) return AliasPrintList();
  if (Command.Flag(u"-d")) {
    // Deleting an alias that does not exist is no failure.
    const EFI_STATUS Status = ShellLibShellProtocol->SetAlias(Name, nullptr, TRUE, FALSE);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return AliasReportFailure(Command, Status);
    return SHELL_SUCCESS;
  }
  if (Count == 2) {
    const EFI_STATUS Status = ShellLibShellProtocol->SetAlias(Text.Get(), Name, FALSE, Command.Flag(u"-v"));
    return EFI_ERROR(Status) ? AliasReportFailure(Command, Status) : SHELL_SUCCESS;
  }
  return Command.Complain(SHELL_INVALID_PARAMETER, Count == 1 ? STR_TOO_FEW : STR_TOO_MANY);
}
