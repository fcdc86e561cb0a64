// rm: deletes files and whole directory trees, asking before a directory that holds anything.
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"

namespace {

constexpr SHELL_OPTION_SPEC RM_PARAM_TABLE[] = {{u"-q", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC RM = {
    .Name = u"rm", .Profile = &LEVEL2, .Options = RM_PARAM_TABLE, .MinArguments = 1, .UsesCollation = TRUE};

void Say(EFI_STRING_ID Message, const CHAR16* Text = nullptr) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Level2HiiHandle, Text);
}

BOOLEAN IsDirectory(const EFI_SHELL_FILE_INFO* Entry) {
  return Entry->Info && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Deletes the children of an open directory, depth first; the first failure ends it.
SHELL_STATUS DeleteChildren(EFI_SHELL_FILE_INFO* Directory, BOOLEAN Quiet) {
  EFI_SHELL_FILE_INFO* Children;
  if (EFI_ERROR(Level2TreeListChildren(Directory->FullName, &Children))) return SHELL_DEVICE_ERROR;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Children) return Result;
  for (auto* Link = Children->Link.ForwardLink; Link != &Children->Link && Result == SHELL_SUCCESS;
       Link = Link->ForwardLink) {
    auto* Child = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Level2TreeIsDotName(Child->FileName)) continue;
    if (ShellLibBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    Child->Status =
        ShellLibOpenFileByName(Child->FullName, &Child->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    // A read-only entry does not open for writing: it is refused by its attribute, not by that failure.
    if (EFI_ERROR(Child->Status) && !(Child->Info && (Child->Info->Attribute & EFI_FILE_READ_ONLY))) {
      Child->Handle = nullptr;
      Result = ShellStatusFromEfi(Child->Status);
    } else {
      if (EFI_ERROR(Child->Status)) Child->Handle = nullptr;
      Result = RmDeleteTree(Child, Quiet);
    }
  }
  Level2TreeFree(&Children);
  return Result;
}

BOOLEAN RmIsDirectoryEmpty(SHELL_FILE_HANDLE Directory) {
  EFI_FILE_INFO* Info;
  if (EFI_ERROR(FileHandleDirFirst(Directory, &Info))) return TRUE;
  BOOLEAN NoFile = FALSE;
  BOOLEAN Empty = TRUE;
  while (!NoFile) {
    if (!Level2TreeIsDotName(Info->FileName)) {
      Empty = FALSE;
      break;
    }
    if (EFI_ERROR(FileHandleDirNext(Directory, Info, &NoFile))) break;
  }
  // At the end of the directory the walk has freed the record itself.
  if (!NoFile) PoolFree(Info);
  return Empty;
}

// A volume root, the current directory and its ancestors must stay.
BOOLEAN IsValidTarget(const EFI_SHELL_FILE_INFO* Entry) {
  const CHAR16* Colon = StrFind(Entry->FullName, u":");
  const CHAR16* FromColon = Colon ? Colon : Entry->FullName;
  if (StrLength(FromColon) <= 2) return FALSE;
  const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
  if (!Cwd) return TRUE;
  return !(IsDirectory(Entry) && Level2TreeIsWithin(Cwd, Entry->FullName));
}

}  // namespace

SHELL_STATUS RmDeleteTree(EFI_SHELL_FILE_INFO* Entry, BOOLEAN Quiet) {
  if (Entry->Info && (Entry->Info->Attribute & EFI_FILE_READ_ONLY)) {
    ShellLibPrintHii(-1, -1, nullptr, STR_RM_READ_ONLY, Level2HiiHandle, u"rm", Entry->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (!Entry->Handle) return SHELL_ACCESS_DENIED;
  if (IsDirectory(Entry) && !RmIsDirectoryEmpty(Entry->Handle)) {
    if (!Quiet) {
      Say(STR_RM_SUBTREE, Entry->FullName);
      void* Response = nullptr;
      const EFI_STATUS Asked = ShellLibPrompt(SHELL_PROMPT_YES_NO, nullptr, &Response);
      PoolPtr<SHELL_PROMPT_RESULT> Answer(static_cast<SHELL_PROMPT_RESULT*>(Response));
      if (EFI_ERROR(Asked) || !Answer || *Answer != SHELL_PROMPT_ANSWER_YES) return SHELL_ABORTED;
    }
    const SHELL_STATUS Children = DeleteChildren(Entry, Quiet);
    if (Children != SHELL_SUCCESS) return Children;
  }
  if (Level2TreeIsDotName(Entry->FileName)) return SHELL_SUCCESS;
  if (!Quiet) Say(STR_RM_DELETING, Entry->FullName);
  const EFI_STATUS Deleted = ShellLibShellProtocol->DeleteFile(Entry->Handle);
  Entry->Handle = nullptr;
  // A delete that fails answers with a warning: every status but success is a failure here.
  if (Deleted != EFI_SUCCESS) {
    ShellLibPrintHii(-1, -1, nullptr, STR_RM_DELETE_ERROR, Level2HiiHandle, Deleted);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) Say(STR_RM_DELETED);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CmdRm(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(RM);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Quiet = Command.Flag(u"-q");

  EFI_SHELL_FILE_INFO* List = nullptr;
  for (UINTN Position = 1; Position <= Command.Arguments(); ++Position) {
    const CHAR16* Pattern = Command.Argument(Position);
    const UINTN Before = Level2TreeCount(List);
    const EFI_STATUS Opened = ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List);
    if (EFI_ERROR(Opened) || Level2TreeCount(List) == Before) {
      Level2TreeFree(&List);
      return Command.Complain(SHELL_NOT_FOUND, STR_FILE_NOT_FOUND, Pattern);
    }
  }

  if (!List) return Command.Result();
  // Every entry is tried; the first failure is the command's.
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (ShellLibBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    if (Level2TreeIsDotName(Entry->FileName)) continue;
    SHELL_STATUS Status;
    if (EFI_ERROR(Entry->Status) && !(Entry->Info && (Entry->Info->Attribute & EFI_FILE_READ_ONLY))) {
      Command.Say(STR_RM_OPEN_ERROR, Entry->Status);
      Status = SHELL_ACCESS_DENIED;
      if (Result == SHELL_SUCCESS) Result = Status;
      break;
    }
    if (EFI_ERROR(Entry->Status)) Entry->Handle = nullptr;
    if (!IsValidTarget(Entry)) {
      Command.Say(STR_RM_INVALID_TARGET, Entry->FullName);
      if (Result == SHELL_SUCCESS) Result = SHELL_INVALID_PARAMETER;
      break;
    }
    Status = RmDeleteTree(Entry, Quiet);
    if (Status == SHELL_ABORTED && ShellLibBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    if (Result == SHELL_SUCCESS) Result = Status;
  }
  Level2TreeFree(&List);
  return Result;
}
