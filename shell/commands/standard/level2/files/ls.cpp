// ls: lists directories, or the entries that match a pattern, with totals; -r descends, -sfo writes the
// standard format that parse reads.
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"

namespace {

constexpr SHELL_OPTION_SPEC LS_PARAM_TABLE[] = {{u"-r", SHELL_OPTION_FLAG},
                                                {u"-a", SHELL_OPTION_PREFIX},
                                                {u"-sfo", SHELL_OPTION_FLAG},
                                                {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC LS = {
    .Name = u"ls", .Profile = &LEVEL2, .Options = LS_PARAM_TABLE, .MaxArguments = 1, .UsesCollation = TRUE};

struct ATTRIBUTE_LETTER {
  CHAR16 Letter;
  UINT64 Bit;
};
constexpr ATTRIBUTE_LETTER LETTERS[] = {
    {u'a', EFI_FILE_ARCHIVE},   {u'd', EFI_FILE_DIRECTORY}, {u'h', EFI_FILE_HIDDEN},
    {u'r', EFI_FILE_READ_ONLY}, {u's', EFI_FILE_SYSTEM},
};
constexpr UINT64 ALL_ATTRIBUTES = 0x37;

struct LS_FILTER {
  BOOLEAN Recursive;
  BOOLEAN Sfo;
  UINT64 Mask;
  UINT64 LetterCount;
};

struct LS_TOTALS {
  UINT64 Files, Bytes, Directories;
};

CHAR16* Concat(const CHAR16* First, const CHAR16* Second, const CHAR16* Third = u"") {
  CHAR16* Result = nullptr;
  UINTN Capacity = 0;
  for (const CHAR16* Part : {First, Second, Third}) {
    if (!ShellLibStrGrowCat(&Result, &Capacity, Part, 0)) {
      PoolFree(Result);
      return nullptr;
    }
  }
  return Result;
}

BOOLEAN IsShown(const EFI_FILE_INFO* Info, const LS_FILTER& Filter) {
  const UINT64 Attribute = Info ? Info->Attribute : 0;
  if (Filter.Mask == 0) return (Attribute & (EFI_FILE_SYSTEM | EFI_FILE_HIDDEN)) == 0;
  if (Filter.Mask == ALL_ATTRIBUTES && Filter.LetterCount != 5) return TRUE;
  return (Attribute & Filter.Mask) == Filter.Mask;
}

void Print(EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Level2HiiHandle, Arguments...);
}
// From the first column of the cursor's row.
void PrintAtLineStart(EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(0, Level2CursorRow(), nullptr, Message, Level2HiiHandle, Arguments...);
}

void LsPrintHeader(const CHAR16* Path) {
  PoolPtr<CHAR16> Full(Level2MakeFullPath(Path));
  PrintAtLineStart(STR_LS_HEADER, Full ? Full.Get() : Path);
}

BOOLEAN IsRunnable(const CHAR16* Name) {
  const UINTN Length = StrLength(Name);
  if (Length < 4) return FALSE;
  CHAR16* Tail = const_cast<CHAR16*>(Name + Length - 4);
  return CmdRegCollation && (CmdRegCollation->StriColl(CmdRegCollation, Tail, const_cast<CHAR16*>(u".nsh")) == 0 ||
                             CmdRegCollation->StriColl(CmdRegCollation, Tail, const_cast<CHAR16*>(u".efi")) == 0);
}

void LsPrintFileEntry(BOOLEAN Sfo, const EFI_SHELL_FILE_INFO* Entry, LS_TOTALS* Totals) {
  const EFI_FILE_INFO* Info = Entry->Info;
  if (!Info) return;
  const UINT64 Attribute = Info->Attribute;
  if (Sfo) {
    const EFI_TIME& C = Info->CreateTime;
    const EFI_TIME& A = Info->LastAccessTime;
    const EFI_TIME& M = Info->ModificationTime;
    PrintAtLineStart(STR_LS_SFO_FILE, Entry->FullName, Info->FileSize, Info->PhysicalSize,
                     (Attribute & EFI_FILE_ARCHIVE) ? u"a" : u"", (Attribute & EFI_FILE_DIRECTORY) ? u"d" : u"",
                     (Attribute & EFI_FILE_HIDDEN) ? u"h" : u"", (Attribute & EFI_FILE_READ_ONLY) ? u"r" : u"",
                     (Attribute & EFI_FILE_SYSTEM) ? u"s" : u"", UINTN(C.Hour), UINTN(C.Minute), UINTN(C.Second),
                     UINTN(C.Day), UINTN(C.Month), UINTN(C.Year), UINTN(A.Hour), UINTN(A.Minute), UINTN(A.Second),
                     UINTN(A.Day), UINTN(A.Month), UINTN(A.Year), UINTN(M.Hour), UINTN(M.Minute), UINTN(M.Second),
                     UINTN(M.Day), UINTN(M.Month), UINTN(M.Year));
    return;
  }
  const BOOLEAN Directory = (Attribute & EFI_FILE_DIRECTORY) != 0;
  Print(STR_LS_ENTRY, &Info->ModificationTime, Directory ? u"<DIR>" : u"",
        UINTN((Attribute & EFI_FILE_READ_ONLY) ? u'r' : u' '), Info->FileSize);
  const CHAR16* Name = Entry->FileName ? Entry->FileName : u"";
  if (Directory) {
    Print(STR_LS_DIRECTORY, Name);
    ++Totals->Directories;
  } else {
    Print(IsRunnable(Name) ? STR_LS_RUNNABLE : STR_LS_FILE, Name);
    ++Totals->Files;
    Totals->Bytes += Info->FileSize;
  }
}

// The volume's line, from the first entry that is open or else from the first entry's name; an unreadable
// volume shows an empty label and zeros.
void LsPrintSfoVolumeInfo(EFI_SHELL_FILE_INFO* List) {
  EFI_FILE_SYSTEM_INFO* Volume = nullptr;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link && !Volume; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Entry->Handle) Volume = Level2VolumeInfo(Entry->Handle);
  }
  if (!Volume && List->Link.ForwardLink != &List->Link) {
    auto* First = reinterpret_cast<EFI_SHELL_FILE_INFO*>(List->Link.ForwardLink);
    PoolPtr<CHAR16> Full(Level2MakeFullPath(First->FullName));
    SHELL_FILE_HANDLE File;
    if (Full && !EFI_ERROR(ShellLibShellProtocol->OpenFileByName(Full.Get(), &File, EFI_FILE_MODE_READ))) {
      Volume = Level2VolumeInfo(File);
      ShellLibShellProtocol->CloseFile(File);
    }
  }
  PoolPtr<EFI_FILE_SYSTEM_INFO> Owned(Volume);
  Print(STR_SFO_COMMAND, u"ls");
  PrintAtLineStart(STR_LS_SFO_VOLUME, Volume ? Volume->VolumeLabel : u"", Volume ? Volume->VolumeSize : 0,
                   (Volume && Volume->ReadOnly) ? u"TRUE" : u"FALSE", Volume ? Volume->FreeSpace : 0,
                   UINT64(Volume ? Volume->BlockSize : 0));
}

SHELL_STATUS LsListDirectory(const LS_FILTER& Filter, const CHAR16* RootPath, const CHAR16* SearchPattern,
                             BOOLEAN* Found) {
  const UINTN RootLength = StrLength(RootPath);
  const BOOLEAN Slash = RootLength > 0 && (RootPath[RootLength - 1] == u'\\' || RootPath[RootLength - 1] == u'/');
  BOOLEAN FoundHere = FALSE;
  SHELL_STATUS Result = SHELL_SUCCESS;
  {
    PoolPtr<CHAR16> Pattern(Concat(RootPath, Slash ? u"" : u"\\", SearchPattern));
    if (!Pattern) return SHELL_OUT_OF_RESOURCES;
    StrPathClean(Pattern.Get());
    EFI_SHELL_FILE_INFO* List = nullptr;
    const EFI_STATUS Opened = ShellLibOpenFileList(Pattern.Get(), EFI_FILE_MODE_READ, &List);
    if (!EFI_ERROR(Opened) && !List) return SHELL_SUCCESS;
    if (!EFI_ERROR(Opened)) {
      if (Filter.Sfo && !Found) LsPrintSfoVolumeInfo(List);
      LS_TOTALS Totals{};
      BOOLEAN Header = FALSE;
      for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
        if (ShellLibBreakRequested()) {
          Result = SHELL_ABORTED;
          break;
        }
        auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
        if (!IsShown(Entry->Info, Filter)) continue;
        if (!Filter.Sfo && !Header) {
          LsPrintHeader(Pattern.Get());
          Header = TRUE;
        }
        LsPrintFileEntry(Filter.Sfo, Entry, &Totals);
        FoundHere = TRUE;
      }
      if (!Filter.Sfo && Result != SHELL_ABORTED) {
        Print(STR_LS_TOTALS, Totals.Files, Totals.Bytes, Totals.Directories);
      }
      Level2TreeFree(&List);
    }
  }
  if (Filter.Recursive && Result != SHELL_ABORTED) {
    PoolPtr<CHAR16> All(Concat(RootPath, Slash ? u"" : u"\\", u"*"));
    if (!All) return SHELL_OUT_OF_RESOURCES;
    StrPathClean(All.Get());
    EFI_SHELL_FILE_INFO* List = nullptr;
    if (!EFI_ERROR(ShellLibOpenFileList(All.Get(), EFI_FILE_MODE_READ, &List)) && List) {
      for (auto* Link = List->Link.ForwardLink; Link != &List->Link && Result == SHELL_SUCCESS;
           Link = Link->ForwardLink) {
        if (ShellLibBreakRequested()) {
          Result = SHELL_ABORTED;
          break;
        }
        auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
        if (!Entry->Info || !(Entry->Info->Attribute & EFI_FILE_DIRECTORY) || Level2TreeIsDotName(Entry->FileName)) {
          continue;
        }
        Result = LsListDirectory(Filter, Entry->FullName, SearchPattern, &FoundHere);
      }
      Level2TreeFree(&List);
    }
  }
  if (Found) {
    if (FoundHere) *Found = TRUE;
    return Result;
  }
  if (Result == SHELL_SUCCESS && !FoundHere) return SHELL_NOT_FOUND;
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdLs(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(LS);
  if (!Command.Begin()) return Command.Result();
  LS_FILTER Filter = {.Recursive = Command.Flag(u"-r"), .Sfo = Command.Flag(u"-sfo")};
  if (Command.Flag(u"-a")) {
    const CHAR16* Letters = Command.Value(u"-a");
    if (!Letters || !*Letters) {
      Filter.Mask = ALL_ATTRIBUTES;
    } else {
      for (const CHAR16* At = Letters; *At; ++At) {
        const ATTRIBUTE_LETTER* Known = nullptr;
        for (const auto& Letter : LETTERS) {
          if (Letter.Letter == (*At | 0x20)) Known = &Letter;
        }
        if (!Known) return Command.Complain(SHELL_INVALID_PARAMETER, STR_BAD_ATTRIBUTE_LETTER, Letters);
        Filter.Mask |= Known->Bit;
        ++Filter.LetterCount;
      }
    }
  }

  const CHAR16* Path = Command.Argument(1);
  const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
  if ((!Path || !StrFind(Path, u":")) && !Cwd) return Command.Complain(SHELL_NOT_FOUND, STR_NO_CWD);
  PoolPtr<CHAR16> Directory;
  const CHAR16* Pattern = u"*";
  if (!Path) {
    Directory.Reset(Concat(Cwd, u"\\"));
  } else {
    // A path that starts with '\' begins at the current volume's root.
    Directory.Reset(Level2TreeResolve(Path));
    if (Directory && ShellLibIsDirectory(Directory.Get()) != EFI_SUCCESS) {
      CHAR16* Full = Directory.Get();
      CHAR16* Last = nullptr;
      for (CHAR16* At = Full; *At; ++At) {
        if (*At == u'\\') Last = At;
      }
      if (Last) {
        // The pattern is the path's own last element, as typed.
        const CHAR16* Typed = Path;
        for (const CHAR16* At = Path; *At; ++At) {
          if (*At == u'\\' || *At == u':') Typed = At + 1;
        }
        Pattern = Typed;
        Last[1] = 0;
      }
    }
  }
  if (!Directory) return SHELL_OUT_OF_RESOURCES;

  EFI_TIME Now;
  const EFI_STATUS Clock = LibRuntimeServices->GetTime(&Now, nullptr);
  if (EFI_ERROR(Clock)) Command.Complain(SHELL_SUCCESS, STR_UEFI_RETURNED, u"gRT->GetTime", Clock);

  const SHELL_STATUS Result = LsListDirectory(Filter, Directory.Get(), Pattern, nullptr);
  if (Result == SHELL_NOT_FOUND) return Command.Complain(Result, STR_LS_NOT_FOUND, Directory.Get());
  if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
    return Command.Complain(Result, STR_INVALID_ARGUMENT, Directory.Get());
  }
  return Result;
}
