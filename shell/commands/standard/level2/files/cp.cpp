// cp: copies files, and with -r directory trees, within a volume or to another one. An existing destination is
// kept aside until its replacement is complete, so a copy that fails leaves it as it was.
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/shell_core.h"

namespace {

constexpr SHELL_OPTION_SPEC CP_PARAM_TABLE[] = {
    {u"-r", SHELL_OPTION_FLAG}, {u"-q", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC CP = {
    .Name = u"cp", .Profile = &LEVEL2, .Options = CP_PARAM_TABLE, .MinArguments = 1, .UsesCollation = TRUE};

template <typename... ARGS>
SHELL_STATUS Complain(SHELL_STATUS Status, EFI_STRING_ID Message, const CHAR16* Name, ARGS... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Level2HiiHandle, Name, Arguments...);
  return Status;
}

BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO* Entry) {
  return Entry->Info && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// The overwrite question; SHELL_SUCCESS to go on, SHELL_NOT_FOUND to skip this entry, else the end.
SHELL_STATUS AskOverwrite(SHELL_PROMPT_RESULT** Answer) {
  if (*Answer && **Answer == SHELL_PROMPT_ANSWER_ALL) return SHELL_SUCCESS;
  void* Response = nullptr;
  const EFI_STATUS Asked = ShellLibPromptHii(SHELL_PROMPT_YES_NO_ALL_CANCEL, STR_OVERWRITE, Level2HiiHandle, &Response);
  auto* Given = static_cast<SHELL_PROMPT_RESULT*>(Response);
  if (EFI_ERROR(Asked) || !Given) {
    PoolFree(Given);
    return SHELL_ABORTED;
  }
  switch (*Given) {
    case SHELL_PROMPT_ANSWER_YES: PoolFree(Given); return SHELL_SUCCESS;
    case SHELL_PROMPT_ANSWER_NO: PoolFree(Given); return SHELL_NOT_FOUND;
    case SHELL_PROMPT_ANSWER_ALL:
      PoolFree(*Answer);
      *Answer = Given;
      return SHELL_SUCCESS;
    default:
      PoolFree(*Answer);
      *Answer = Given;
      return SHELL_ABORTED;
  }
}

// The space on the destination's volume suffices for the copy, the old destination's size credited.
BOOLEAN HasRoomFor(const CHAR16* Destination, UINT64 Needed) {
  if (Needed == 0) return TRUE;
  PoolPtr<CHAR16> Parent(Level2TreeJoin(Destination, u""));
  if (!Parent) return TRUE;
  StrPathCutLastItem(Parent.Get());
  SHELL_FILE_HANDLE Directory;
  if (EFI_ERROR(ShellLibOpenFileByName(Parent.Get(), &Directory, EFI_FILE_MODE_READ, 0))) return TRUE;
  PoolPtr<EFI_FILE_SYSTEM_INFO> Volume(Level2VolumeInfo(Directory));
  ShellLibCloseFile(&Directory);
  return !Volume || Volume->FreeSpace >= Needed;
}

UINT64 SizeOf(const CHAR16* FullName) {
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(ShellLibOpenFileByName(FullName, &File, EFI_FILE_MODE_READ, 0))) return 0;
  UINT64 Size = 0;
  if (EFI_ERROR(ShellLibGetFileSize(File, &Size))) Size = 0;
  ShellLibCloseFile(&File);
  return Size;
}

SHELL_STATUS CopyBytes(SHELL_FILE_HANDLE From, SHELL_FILE_HANDLE To, const CHAR16* Source, const CHAR16* Destination,
                       const CHAR16* CommandName) {
  const UINTN BufferSize = SHELL_SETTINGS.CopyBufferSize;
  PoolPtr<UINT8> Buffer(static_cast<UINT8*>(PoolAllocZeroed(BufferSize)));
  if (!Buffer) return SHELL_OUT_OF_RESOURCES;
  for (;;) {
    UINTN Size = BufferSize;
    EFI_STATUS Status = ShellLibReadFile(From, &Size, Buffer.Get());
    if (EFI_ERROR(Status)) return Complain(ShellStatusFromEfi(Status), STR_CP_READ_ERROR, CommandName, Source);
    if (Size == 0) return SHELL_SUCCESS;
    const UINTN Read = Size;
    Status = ShellLibWriteFile(To, &Size, Buffer.Get());
    if (EFI_ERROR(Status) || Size != Read) {
      return Complain(EFI_ERROR(Status) ? ShellStatusFromEfi(Status) : SHELL_VOLUME_FULL, STR_CP_WRITE_ERROR,
                      CommandName, Destination);
    }
    if (Read < BufferSize) return SHELL_SUCCESS;
  }
}

// Deletes what a name holds: a file, or a directory with everything below it.
void DeleteQuietly(const CHAR16* FullName) {
  EFI_SHELL_FILE_INFO Entry{};
  Entry.FullName = FullName;
  Entry.FileName = FullName;
  if (EFI_ERROR(ShellLibOpenFileByName(FullName, &Entry.Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) return;
  Entry.Info = ShellLibGetFileInfo(Entry.Handle);
  if (Entry.Info) Entry.Info->Attribute &= ~UINT64(EFI_FILE_READ_ONLY);
  RmDeleteTree(&Entry, TRUE);
  if (Entry.Handle) ShellLibCloseFile(&Entry.Handle);
  PoolFree(Entry.Info);
}

SHELL_STATUS CopyFile(const CHAR16* Source, const CHAR16* Destination, BOOLEAN Exists, const CHAR16* CommandName) {
  SHELL_FILE_HANDLE From;
  if (EFI_ERROR(ShellLibOpenFileByName(Source, &From, EFI_FILE_MODE_READ, 0))) {
    return Complain(SHELL_ACCESS_DENIED, STR_CP_SOURCE_FAILED, CommandName, Source);
  }
  UINT64 SourceSize = 0;
  ShellLibGetFileSize(From, &SourceSize);
  const UINT64 OldSize = Exists ? SizeOf(Destination) : 0;
  if (!HasRoomFor(Destination, SourceSize > OldSize ? SourceSize - OldSize : 0)) {
    ShellLibCloseFile(&From);
    return Complain(SHELL_VOLUME_FULL, STR_CP_NO_SPACE, CommandName);
  }
  CHAR16* Aside = nullptr;
  if (Exists && EFI_ERROR(Level2TreeRenameAside(Destination, &Aside))) {
    ShellLibCloseFile(&From);
    return Complain(SHELL_ACCESS_DENIED, STR_CP_CREATE_FAILED, CommandName, Destination);
  }
  PoolPtr<CHAR16> OwnedAside(Aside);
  SHELL_FILE_HANDLE To;
  SHELL_STATUS Result;
  if (EFI_ERROR(ShellLibOpenFileByName(Destination, &To,
                                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    Result = Complain(SHELL_ACCESS_DENIED, STR_CP_CREATE_FAILED, CommandName, Destination);
  } else {
    Result = CopyBytes(From, To, Source, Destination, CommandName);
    ShellLibCloseFile(&To);
  }
  ShellLibCloseFile(&From);
  if (Aside) {
    if (Result == SHELL_SUCCESS) {
      DeleteQuietly(Aside);
    } else {
      DeleteQuietly(Destination);
      Level2TreeRenameBack(Aside, Destination);
    }
  }
  return Result;
}

SHELL_STATUS CpCopyAll(EFI_SHELL_FILE_INFO* List, const CHAR16* Destination, BOOLEAN Silent, BOOLEAN Recursive,
                       SHELL_PROMPT_RESULT** Answer);

SHELL_STATUS CopyDirectory(const CHAR16* Source, const CHAR16* Destination, BOOLEAN Exists,
                           SHELL_PROMPT_RESULT** Answer, BOOLEAN Silent, const CHAR16* CommandName) {
  if (!Exists || ShellLibIsDirectory(Destination) != EFI_SUCCESS) {
    SHELL_FILE_HANDLE Created;
    if (EFI_ERROR(ShellLibCreateDirectory(Destination, &Created))) {
      return Complain(SHELL_ACCESS_DENIED, STR_CP_MKDIR_FAILED, CommandName, Destination);
    }
    ShellLibCloseFile(&Created);
  }
  EFI_SHELL_FILE_INFO* Children;
  if (EFI_ERROR(Level2TreeListChildren(Source, &Children))) {
    return Complain(SHELL_ACCESS_DENIED, STR_CP_SOURCE_FAILED, CommandName, Source);
  }
  if (!Children || Level2TreeCount(Children) == 0) {
    Level2TreeFree(&Children);
    return SHELL_SUCCESS;
  }
  const SHELL_STATUS Result = CpCopyAll(Children, Destination, Silent, TRUE, Answer);
  Level2TreeFree(&Children);
  return Result;
}

// Names each entry's destination, refuses what cannot be copied, and copies the rest. Answer NULL marks the
// command's own call.
SHELL_STATUS CpCopyAll(EFI_SHELL_FILE_INFO* List, const CHAR16* Destination, BOOLEAN Silent, BOOLEAN Recursive,
                       SHELL_PROMPT_RESULT** Answer) {
  const BOOLEAN IntoDirectory = ShellLibIsDirectory(Destination) == EFI_SUCCESS;
  const UINTN Count = Level2TreeCount(List);
  if (!IntoDirectory && Count > 1) return Complain(SHELL_INVALID_PARAMETER, STR_NOT_A_DIRECTORY, u"cp", Destination);
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Level2TreeIsDotName(Entry->FileName) || !IsDirectoryEntry(Entry)) continue;
    if (!Recursive) return Complain(SHELL_INVALID_PARAMETER, STR_CP_NEEDS_R, u"cp");
    if (!IntoDirectory) return Complain(SHELL_INVALID_PARAMETER, STR_NOT_A_DIRECTORY, u"cp", Destination);
  }

  SHELL_PROMPT_RESULT* TopAnswer = nullptr;
  SHELL_PROMPT_RESULT** Held = Answer ? Answer : &TopAnswer;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link && Result == SHELL_SUCCESS; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Level2TreeIsDotName(Entry->FileName)) continue;
    if (ShellLibBreakRequested()) {
      Result = SHELL_ABORTED;
      break;
    }
    PoolPtr<CHAR16> Name(IntoDirectory ? Level2TreeJoin(Destination, Entry->FileName)
                                       : Level2TreeJoin(Destination, u""));
    if (!Name) {
      Result = SHELL_OUT_OF_RESOURCES;
      break;
    }
    StrPathClean(Name.Get());
    if (!IntoDirectory) {
      // A joined "" leaves a trailing '\' on a file name.
      UINTN Length = StrLength(Name.Get());
      while (Length > 1 && Name.Get()[Length - 1] == u'\\' && Name.Get()[Length - 2] != u':') Name.Get()[--Length] = 0;
    }
    if (EFI_ERROR(Level2CheckParentPath(Name.Get()))) {
      Result = Complain(SHELL_DEVICE_ERROR, STR_CP_NO_PATH, u"cp", Name.Get());
      break;
    }
    // A directory copied onto an existing directory that holds it would be copied into itself.
    if (IsDirectoryEntry(Entry) && ShellLibIsDirectory(Name.Get()) == EFI_SUCCESS &&
        Level2TreeIsWithin(Entry->FullName, Name.Get()) && !Level2TreeIsWithin(Name.Get(), Entry->FullName)) {
      Result = Complain(SHELL_INVALID_PARAMETER, STR_CP_PARENT, u"cp");
      break;
    }
    if (Level2TreeIsWithin(Name.Get(), Entry->FullName)) {
      Result = Complain(SHELL_INVALID_PARAMETER, STR_CP_SAME, u"cp");
      break;
    }
    if (!Silent) ShellLibPrintHii(-1, -1, nullptr, STR_CP_COPYING, Level2HiiHandle, Entry->FullName, Name.Get());
    Result = CpSingleFile(Entry->FullName, Name.Get(), Held, Silent, u"cp");
  }
  if (!Answer) {
    if (Result == SHELL_SUCCESS) ShellLibPrintHii(-1, -1, nullptr, STR_OK, Level2HiiHandle);
    PoolFree(TopAnswer);
  }
  return Result;
}

// The destination as one full name: the existing entry of that very name, else the one entry its pattern
// matches, else the new name itself.
SHELL_STATUS CpCopyFileList(EFI_SHELL_FILE_INFO* Sources, const CHAR16* Destination, BOOLEAN Silent,
                            BOOLEAN Recursive) {
  CHAR16* Unquoted;
  if (EFI_ERROR(Level2CopyWithoutQuotes(Destination, &Unquoted))) return SHELL_OUT_OF_RESOURCES;
  PoolPtr<CHAR16> OwnedUnquoted(Unquoted);
  PoolPtr<CHAR16> Full(Level2TreeResolve(Unquoted));
  if (!Full) {
    if (!ShellLibGetCurDir(nullptr)) return Complain(SHELL_INVALID_PARAMETER, STR_DIR_NOT_FOUND, u"cp", Unquoted);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!Level2TreeExists(Full.Get())) {
    EFI_SHELL_FILE_INFO* Matches = nullptr;
    if (!EFI_ERROR(ShellLibOpenFileList(Unquoted, EFI_FILE_MODE_READ, &Matches)) && Matches) {
      const UINTN Count = Level2TreeCount(Matches);
      if (Count > 1) {
        Level2TreeFree(&Matches);
        return Complain(SHELL_INVALID_PARAMETER, STR_DESTINATION_AMBIGUOUS, u"cp", Unquoted);
      }
      if (Count == 1) {
        auto* Match = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Matches->Link.ForwardLink);
        Full.Reset(Level2TreeJoin(Match->FullName, u""));
        if (Full) StrPathClean(Full.Get());
      }
      Level2TreeFree(&Matches);
      if (!Full) return SHELL_OUT_OF_RESOURCES;
    }
  }
  if (Level2TreeExists(Full.Get())) {
    SHELL_FILE_HANDLE File;
    if (!EFI_ERROR(ShellLibOpenFileByName(Full.Get(), &File, EFI_FILE_MODE_READ, 0))) {
      PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
      ShellLibCloseFile(&File);
      if (Info && (Info->Attribute & EFI_FILE_READ_ONLY)) return Complain(SHELL_ACCESS_DENIED, STR_CP_READ_ONLY, u"cp");
    }
  }
  return CpCopyAll(Sources, Full.Get(), Silent, Recursive, nullptr);
}

}  // namespace

SHELL_STATUS CpSingleFile(const CHAR16* Source, const CHAR16* Destination, SHELL_PROMPT_RESULT** Answer, BOOLEAN Silent,
                          const CHAR16* CommandName) {
  if (StrCompare(Source, Destination) == 0) return SHELL_SUCCESS;
  const BOOLEAN Exists = Level2TreeExists(Destination);
  if (Exists && !Silent) {
    const SHELL_STATUS Asked = AskOverwrite(Answer);
    if (Asked == SHELL_NOT_FOUND) return SHELL_SUCCESS;
    if (Asked != SHELL_SUCCESS) return Asked;
  }
  if (ShellLibIsDirectory(Source) == EFI_SUCCESS) {
    return CopyDirectory(Source, Destination, Exists, Answer, Silent, CommandName);
  }
  return CopyFile(Source, Destination, Exists, CommandName);
}

SHELL_STATUS EFIAPI CmdCp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(CP);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN Quiet = ShellLibShellProtocol->BatchIsActive() || Command.Flag(u"-q");
  const BOOLEAN Recursive = Command.Flag(u"-r");
  const UINTN Count = Command.Arguments();

  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_SHELL_FILE_INFO* List = nullptr;
  const CHAR16* Destination;
  UINTN Sources;
  if (Count == 1) {
    Destination = ShellLibGetCurDir(nullptr);
    if (!Destination) return Command.Complain(SHELL_INVALID_PARAMETER, STR_NO_CWD);
    Sources = 1;
  } else {
    Destination = Command.Argument(Count);
    Sources = Count - 1;
  }
  for (UINTN Position = 1; Position <= Sources && Result == SHELL_SUCCESS; ++Position) {
    if (ShellLibBreakRequested()) break;
    const UINTN Before = Level2TreeCount(List);
    const EFI_STATUS Opened =
        ShellLibOpenFileList(Command.Argument(Position), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List);
    if (EFI_ERROR(Opened) || Level2TreeCount(List) == Before) {
      Result = Command.Complain(SHELL_NOT_FOUND, STR_FILE_NOT_FOUND, Command.Argument(Position));
    }
  }
  if (Result == SHELL_SUCCESS && List && !ShellLibBreakRequested()) {
    Result = CpCopyFileList(List, Destination, Quiet, Recursive);
  }
  Level2TreeFree(&List);
  if (ShellLibBreakRequested()) return SHELL_ABORTED;
  return Result;
}
