// mv: renames within a volume, copies and then deletes between volumes. A target that is replaced is only
// renamed aside until the move has worked, and put back when it has not.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"

namespace {

constexpr SHELL_COMMAND_SPEC MV = {.Name = u"mv", .Profile = &LEVEL2, .MinArguments = 1};

void Say(EFI_STRING_ID Message, const CHAR16* First = nullptr, const CHAR16* Second = nullptr) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Level2HiiHandle, First, Second);
}

UINT64 AttributeOf(const CHAR16* FullName) {
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(ShellLibOpenFileByName(FullName, &File, EFI_FILE_MODE_READ, 0))) return 0;
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  ShellLibCloseFile(&File);
  return Info ? Info->Attribute : 0;
}

SHELL_STATUS ShellStatusOfMove(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SECURITY_VIOLATION: return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED: return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES: return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR: return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED: return SHELL_ACCESS_DENIED;
    case EFI_ABORTED: return SHELL_ABORTED;
    default: return SHELL_INVALID_PARAMETER;
  }
}

// Refuses (and says why) a move of the current directory, of or onto a read-only entry, or into itself.
BOOLEAN MvCheckMove(const EFI_SHELL_FILE_INFO* Entry, const CHAR16* Target, UINT64 DestinationAttribute) {
  const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
  if (Cwd && Level2TreeIsWithin(Cwd, Entry->FullName)) {
    Say(STR_MV_CWD);
    return FALSE;
  }
  const UINT64 SourceAttribute = Entry->Info ? Entry->Info->Attribute : 0;
  if ((SourceAttribute & EFI_FILE_READ_ONLY) || (DestinationAttribute & EFI_FILE_READ_ONLY) ||
      Entry->Status == EFI_WRITE_PROTECTED) {
    Say(STR_MV_READ_ONLY, Entry->FullName);
    return FALSE;
  }
  if (Level2TreeIsWithin(Target, Entry->FullName)) {
    Say(STR_MV_INTO_ITSELF);
    return FALSE;
  }
  return TRUE;
}

// The entry's information written back with the target's path inside its volume as the new name.
EFI_STATUS MvRenameInPlace(EFI_SHELL_FILE_INFO* Entry, const CHAR16* Target) {
  if (!Entry->Handle || !Entry->Info) return EFI_ACCESS_DENIED;
  const CHAR16* Colon = StrFind(Target, u":");
  const CHAR16* Path = Colon ? Colon + 1 : Target;
  const BOOLEAN Slash = *Path == u'\\';
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrByteSize(Path) + (Slash ? 0 : sizeof(CHAR16));
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size)));
  if (!Info) {
    ShellLibPrintHii(-1, -1, nullptr, STR_NO_MEMORY, Level2HiiHandle, u"mv");
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(Info.Get(), Entry->Info, SIZE_OF_EFI_FILE_INFO);
  Info->Size = Size;
  if (!Slash) Info->FileName[0] = u'\\';
  MemCopy(Info->FileName + (Slash ? 0 : 1), Path, StrByteSize(Path));
  return ShellLibSetFileInfo(Entry->Handle, Info.Get());
}

// The copy must be complete before the source goes; a source that then stays is a failure.
EFI_STATUS MvBetweenVolumes(EFI_SHELL_FILE_INFO* Entry, const CHAR16* Target, SHELL_PROMPT_RESULT** Answer) {
  const SHELL_STATUS Copied = CpSingleFile(Entry->FullName, Target, Answer, TRUE, u"mv");
  switch (Copied) {
    case SHELL_SUCCESS: break;
    case SHELL_VOLUME_FULL: return EFI_VOLUME_FULL;
    case SHELL_ACCESS_DENIED: return EFI_ACCESS_DENIED;
    case SHELL_ABORTED: return EFI_ABORTED;
    default: return EFI_UNSUPPORTED;
  }
  if (ShellLibBreakRequested()) return EFI_ABORTED;
  if (RmDeleteTree(Entry, TRUE) != SHELL_SUCCESS) return EFI_ACCESS_DENIED;
  Entry->Handle = nullptr;
  return EFI_SUCCESS;
}

// Deletes what a name holds, quietly.
void DeleteByName(const CHAR16* FullName) {
  EFI_SHELL_FILE_INFO Entry{};
  Entry.FullName = FullName;
  Entry.FileName = FullName;
  if (EFI_ERROR(ShellLibOpenFileByName(FullName, &Entry.Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) return;
  Entry.Info = ShellLibGetFileInfo(Entry.Handle);
  RmDeleteTree(&Entry, TRUE);
  if (Entry.Handle) ShellLibCloseFile(&Entry.Handle);
  PoolFree(Entry.Info);
}

struct MV_DESTINATION {
  CHAR16* FullName;  // owned
  BOOLEAN IsDirectory;
  UINT64 Attribute;
};

// The destination as one full name: the entry of that very name, else the one entry its pattern matches,
// else the new name itself.
SHELL_STATUS MvGetDestinationName(const CHAR16* Destination, MV_DESTINATION* Result) {
  *Result = {};
  CHAR16* Unquoted;
  if (EFI_ERROR(Level2CopyWithoutQuotes(Destination, &Unquoted))) return SHELL_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> OwnedUnquoted(Unquoted);
  PoolPtr<CHAR16> Full(Level2TreeResolve(Unquoted));
  if (!Full) return SHELL_OUT_OF_RESOURCES;
  if (!Level2TreeExists(Full.Get())) {
    EFI_SHELL_FILE_INFO* Matches = nullptr;
    if (!EFI_ERROR(ShellLibOpenFileList(Unquoted, EFI_FILE_MODE_READ, &Matches)) && Matches) {
      const UINTN Count = Level2TreeCount(Matches);
      if (Count > 1) {
        Level2TreeFree(&Matches);
        ShellLibPrintHii(-1, -1, nullptr, STR_DESTINATION_AMBIGUOUS, Level2HiiHandle, u"mv", Unquoted);
        return SHELL_INVALID_PARAMETER;
      }
      if (Count == 1) {
        Full.Reset(Level2TreeResolve(reinterpret_cast<EFI_SHELL_FILE_INFO*>(Matches->Link.ForwardLink)->FullName));
      }
      Level2TreeFree(&Matches);
      if (!Full) return SHELL_OUT_OF_RESOURCES;
    }
  }
  if (Level2TreeExists(Full.Get())) {
    Result->Attribute = AttributeOf(Full.Get());
    Result->IsDirectory = ShellLibIsDirectory(Full.Get()) == EFI_SUCCESS;
  }
  Result->FullName = Full.Release();
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveEntry(EFI_SHELL_FILE_INFO* Entry, const MV_DESTINATION& Destination, SHELL_PROMPT_RESULT** Answer) {
  PoolPtr<CHAR16> Target(Destination.IsDirectory ? Level2TreeJoin(Destination.FullName, Entry->FileName)
                                                 : Level2TreeJoin(Destination.FullName, u""));
  if (!Target) return SHELL_OUT_OF_RESOURCES;
  StrPathClean(Target.Get());
  UINTN Length = StrLength(Target.Get());
  while (Length > 1 && Target.Get()[Length - 1] == u'\\' && Target.Get()[Length - 2] != u':') {
    Target.Get()[--Length] = 0;
  }
  const UINT64 TargetAttribute = Destination.IsDirectory ? AttributeOf(Target.Get()) : Destination.Attribute;
  if (!MvCheckMove(Entry, Target.Get(), TargetAttribute)) return SHELL_INVALID_PARAMETER;
  ShellLibPrintHii(-1, -1, nullptr, STR_MV_MOVING, Level2HiiHandle, Entry->FullName, Target.Get());

  CHAR16* Aside = nullptr;
  if (Level2TreeExists(Target.Get())) {
    if (!*Answer || **Answer != SHELL_PROMPT_ANSWER_ALL) {
      void* Response = nullptr;
      const EFI_STATUS Asked =
          ShellLibPromptHii(SHELL_PROMPT_YES_NO_ALL_CANCEL, STR_OVERWRITE, Level2HiiHandle, &Response);
      auto* Given = static_cast<SHELL_PROMPT_RESULT*>(Response);
      if (EFI_ERROR(Asked) || !Given || *Given == SHELL_PROMPT_ANSWER_CANCEL) {
        PoolFree(Given);
        return SHELL_ABORTED;
      }
      if (*Given == SHELL_PROMPT_ANSWER_NO) {
        PoolFree(Given);
        return SHELL_SUCCESS;
      }
      if (*Given == SHELL_PROMPT_ANSWER_ALL) {
        PoolFree(*Answer);
        *Answer = Given;
      } else {
        PoolFree(Given);
      }
    }
    if (EFI_ERROR(Level2TreeRenameAside(Target.Get(), &Aside))) {
      ShellLibPrintHii(-1, -1, nullptr, STR_STATUS, Level2HiiHandle, u"mv", EFI_ACCESS_DENIED);
      return SHELL_ACCESS_DENIED;
    }
  }
  PoolPtr<CHAR16> OwnedAside(Aside);

  EFI_STATUS Status;
  if (Level2TreeSameVolume(Entry->FullName, Target.Get())) {
    Status = MvRenameInPlace(Entry, Target.Get());
    if (EFI_ERROR(Status)) ShellLibPrintHii(-1, -1, nullptr, STR_STATUS, Level2HiiHandle, u"mv", Status);
  } else {
    Status = MvBetweenVolumes(Entry, Target.Get(), Answer);
  }
  if (Aside) {
    if (!EFI_ERROR(Status)) {
      DeleteByName(Aside);
    } else {
      // A half-made copy gives the old target its name back.
      if (Level2TreeExists(Target.Get()) && Status != EFI_ACCESS_DENIED) DeleteByName(Target.Get());
      if (!Level2TreeExists(Target.Get())) Level2TreeRenameBack(Aside, Target.Get());
    }
  }
  if (EFI_ERROR(Status)) return ShellStatusOfMove(Status);
  ShellLibPrintHii(-1, -1, nullptr, STR_OK, Level2HiiHandle);
  return SHELL_SUCCESS;
}

SHELL_STATUS MvMoveAll(EFI_SHELL_FILE_INFO* List, SHELL_PROMPT_RESULT** Answer, const MV_DESTINATION& Destination) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Level2TreeIsDotName(Entry->FileName)) continue;
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    const SHELL_STATUS Moved = MoveEntry(Entry, Destination, Answer);
    if (Moved == SHELL_ABORTED) return Moved;
    if (Moved != SHELL_SUCCESS) Result = Moved;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdMv(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(MV);
  if (!Command.Begin()) return Command.Result();
  const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
  if (!Cwd) return Command.Complain(SHELL_INVALID_PARAMETER, STR_NO_CWD);
  const UINTN Count = Command.Arguments();
  const UINTN Sources = Count == 1 ? 1 : Count - 1;

  // All sources are gathered first: several entries in all need a directory to go into.
  PoolPtr<EFI_SHELL_FILE_INFO*> Lists(
      static_cast<EFI_SHELL_FILE_INFO**>(PoolAllocZeroed(Sources * sizeof(EFI_SHELL_FILE_INFO*))));
  if (!Lists) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
  Defer FreeLists([&] {
    for (UINTN Index = 0; Index < Sources; ++Index) Level2TreeFree(&Lists.Get()[Index]);
  });
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Entries = 0;
  for (UINTN Index = 0; Index < Sources; ++Index) {
    const CHAR16* Pattern = Command.Argument(Index + 1);
    const EFI_STATUS Opened =
        ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &Lists.Get()[Index]);
    const UINTN Found = EFI_ERROR(Opened) ? 0 : Level2TreeCount(Lists.Get()[Index]);
    if (Found == 0) {
      Result = Command.Complain(SHELL_NOT_FOUND, STR_FILE_NOT_FOUND, Pattern);
      Level2TreeFree(&Lists.Get()[Index]);
    }
    Entries += Found;
  }
  if (Entries == 0) return Result;

  MV_DESTINATION Destination;
  const SHELL_STATUS Resolved = MvGetDestinationName(Count == 1 ? Cwd : Command.Argument(Count), &Destination);
  if (Resolved != SHELL_SUCCESS) return Resolved;
  PoolPtr<CHAR16> OwnedDestination(Destination.FullName);
  if (Entries > 1 && !Destination.IsDirectory) {
    if (Level2TreeExists(Destination.FullName)) {
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_DESTINATION_IS_FILE, Command.Argument(Count));
    }
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_NOT_A_DIRECTORY, Command.Argument(Count));
  }

  SHELL_PROMPT_RESULT* Answer = nullptr;
  for (UINTN Index = 0; Index < Sources && !ShellLibBreakRequested(); ++Index) {
    if (!Lists.Get()[Index]) continue;
    const SHELL_STATUS Moved = MvMoveAll(Lists.Get()[Index], &Answer, Destination);
    if (Result == SHELL_SUCCESS) Result = Moved;
    if (Moved == SHELL_ABORTED) break;
  }
  PoolFree(Answer);
  if (ShellLibBreakRequested()) return SHELL_ABORTED;
  return Result;
}
