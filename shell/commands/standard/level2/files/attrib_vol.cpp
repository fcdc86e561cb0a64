// attrib shows or changes the attributes of files; vol shows a volume's label and space or changes the label.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/files/file_tree.h"
#include "shell/commands/standard/level2/level2.h"

namespace {

constexpr SHELL_OPTION_SPEC ATTRIB_PARAM_TABLE[] = {
    {u"-a", SHELL_OPTION_FLAG}, {u"+a", SHELL_OPTION_FLAG}, {u"-s", SHELL_OPTION_FLAG},
    {u"+s", SHELL_OPTION_FLAG}, {u"-h", SHELL_OPTION_FLAG}, {u"+h", SHELL_OPTION_FLAG},
    {u"-r", SHELL_OPTION_FLAG}, {u"+r", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC ATTRIB = {
    .Name = u"attrib", .Profile = &LEVEL2, .Options = ATTRIB_PARAM_TABLE, .HelpEnds = TRUE};

struct ATTRIBUTE_OPTION {
  const CHAR16* Add;
  const CHAR16* Remove;
  UINT64 Bit;
};
constexpr ATTRIBUTE_OPTION ATTRIBUTE_OPTIONS[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

constexpr SHELL_OPTION_SPEC VOL_PARAM_TABLE[] = {
    {u"-d", SHELL_OPTION_FLAG}, {u"-n", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC VOL = {
    .Name = u"vol", .Profile = &LEVEL2, .Options = VOL_PARAM_TABLE, .MaxArguments = 1, .UsesCollation = TRUE};

constexpr UINTN VOLUME_LABEL_LIMIT = 11;
constexpr CHAR16 LABEL_FORBIDDEN[] = u"%^*+=[]|:;\"<>?/ ";

CHAR16 Mark(UINT64 Attribute, UINT64 Bit, CHAR16 Letter) { return (Attribute & Bit) ? Letter : u' '; }

SHELL_STATUS ShowAttributes(const SHELL_COMMAND& Command, EFI_SHELL_FILE_INFO* List) {
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    const UINT64 Attribute = Entry->Info ? Entry->Info->Attribute : 0;
    Command.Say(STR_ATTRIB_LINE, UINTN(Mark(Attribute, EFI_FILE_DIRECTORY, u'D')),
                UINTN(Mark(Attribute, EFI_FILE_ARCHIVE, u'A')), UINTN(Mark(Attribute, EFI_FILE_SYSTEM, u'S')),
                UINTN(Mark(Attribute, EFI_FILE_HIDDEN, u'H')), UINTN(Mark(Attribute, EFI_FILE_READ_ONLY, u'R')),
                Entry->FileName ? Entry->FileName : u"");
  }
  return SHELL_SUCCESS;
}

// Read-only is cleared first, alone, so that a read-only file takes the other changes.
SHELL_STATUS ChangeAttributes(const SHELL_COMMAND& Command, EFI_SHELL_FILE_INFO* List, const CHAR16* Pattern,
                              UINT64 Add, UINT64 Remove) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    if (Level2TreeIsDotName(Entry->FileName)) continue;
    PoolPtr<EFI_FILE_INFO> Info(Entry->Handle ? ShellLibShellProtocol->GetFileInfo(Entry->Handle) : nullptr);
    if (!Info) {
      Result = Command.Complain(SHELL_ACCESS_DENIED, STR_FILE_ACCESS_ERROR, Pattern);
      continue;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    if (Remove & EFI_FILE_READ_ONLY) {
      Info->Attribute &= ~UINT64(EFI_FILE_READ_ONLY);
      Status = ShellLibSetFileInfo(Entry->Handle, Info.Get());
    }
    if (!EFI_ERROR(Status)) {
      Info->Attribute = (Info->Attribute & ~Remove) | Add;
      Status = ShellLibSetFileInfo(Entry->Handle, Info.Get());
    }
    if (EFI_ERROR(Status)) Result = Command.Complain(SHELL_ACCESS_DENIED, STR_FILE_ACCESS_ERROR, Pattern);
  }
  return Result;
}

SHELL_STATUS VolPrintInfo(const SHELL_COMMAND& Command, const CHAR16* Root, BOOLEAN Delete, const CHAR16* NewLabel) {
  if (NewLabel) {
    for (const CHAR16* At = NewLabel; *At; ++At) {
      for (const CHAR16* Bad = LABEL_FORBIDDEN; *Bad; ++Bad) {
        if (*At == *Bad) return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, NewLabel);
      }
    }
  }
  const BOOLEAN Writes = Delete || NewLabel;
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(ShellLibShellProtocol->OpenFileByName(
          Root, &File, Writes ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ))) {
    return Command.Complain(SHELL_ACCESS_DENIED, STR_CANNOT_OPEN, Root);
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPtr<EFI_FILE_SYSTEM_INFO> Volume(Level2VolumeInfo(File));
  if (!Volume) {
    ShellLibShellProtocol->CloseFile(File);
    return Command.Complain(SHELL_ACCESS_DENIED, STR_FILE_ACCESS_ERROR, Root);
  }
  if (Writes) {
    const CHAR16* Label = Delete ? u"" : NewLabel;
    const UINTN Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrByteSize(Label);
    PoolPtr<EFI_FILE_SYSTEM_INFO> Changed(static_cast<EFI_FILE_SYSTEM_INFO*>(PoolAllocZeroed(Size)));
    if (!Changed) {
      ShellLibShellProtocol->CloseFile(File);
      return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_ALLOCATION_FAILED);
    }
    MemCopy(Changed.Get(), Volume.Get(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
    Changed->Size = Size;
    MemCopy(Changed->VolumeLabel, Label, StrByteSize(Label));
    if (EFI_ERROR(File->SetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, Size, Changed.Get()))) {
      Result = Command.Complain(SHELL_ACCESS_DENIED, STR_FILE_ACCESS_ERROR, Root);
    }
    Volume.Reset(Level2VolumeInfo(File));
  }
  ShellLibShellProtocol->CloseFile(File);
  if (!Volume) return Command.Complain(SHELL_ACCESS_DENIED, STR_FILE_ACCESS_ERROR, Root);
  ShellLibPrintHii(0, Level2CursorRow(), nullptr, STR_VOL_INFO, Level2HiiHandle, Volume->VolumeLabel,
                   Volume->ReadOnly ? u"r" : u"rw", Volume->VolumeSize, Volume->FreeSpace, UINTN(Volume->BlockSize));
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI CmdAttrib(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(ATTRIB);
  if (!Command.Begin()) return Command.Result();
  UINT64 Add = 0, Remove = 0;
  for (const auto& Option : ATTRIBUTE_OPTIONS) {
    if (Command.Flag(Option.Add)) Add |= Option.Bit;
    if (Command.Flag(Option.Remove)) Remove |= Option.Bit;
  }
  const BOOLEAN Changes = Add || Remove;
  if (Changes && (Add & Remove)) return Command.Complain(SHELL_INVALID_PARAMETER, STR_PARAMETERS_CONFLICT);
  if (Changes && Command.Arguments() == 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);

  SHELL_STATUS Result = SHELL_SUCCESS;
  const UINTN Count = Command.Arguments() == 0 ? 1 : Command.Arguments();
  for (UINTN Position = 1; Position <= Count; ++Position) {
    const CHAR16* Pattern = Command.Arguments() == 0 ? u"*" : Command.Argument(Position);
    EFI_SHELL_FILE_INFO* List = nullptr;
    if (EFI_ERROR(ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ, &List)) || !List) {
      Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, Pattern);
      continue;
    }
    const SHELL_STATUS Done =
        Changes ? ChangeAttributes(Command, List, Pattern, Add, Remove) : ShowAttributes(Command, List);
    if (Done != SHELL_SUCCESS) Result = Done;
    if (EFI_ERROR(ShellLibFreeFileList(&List))) Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_CLOSE, Pattern);
    if (Done == SHELL_ABORTED) return Done;
  }
  return Result;
}

SHELL_STATUS EFIAPI CmdVol(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(VOL);
  if (!Command.Begin()) return Command.Result();
  const CHAR16* Given = Command.Argument(1) ? Command.Argument(1) : ShellLibGetCurDir(nullptr);
  if (!Given) return Command.Complain(SHELL_NOT_FOUND, STR_NO_CWD);
  UINTN Length = 0;
  while (Given[Length] && Given[Length] != u':' && Given[Length] != u'\\') ++Length;
  PoolPtr<CHAR16> Root(static_cast<CHAR16*>(PoolAllocZeroed((Length + 3) * sizeof(CHAR16))));
  if (!Root) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_ALLOCATION_FAILED);
  MemCopy(Root.Get(), Given, Length * sizeof(CHAR16));
  Root.Get()[Length] = u':';
  Root.Get()[Length + 1] = u'\\';

  const BOOLEAN Delete = Command.Flag(u"-d");
  const CHAR16* Label = Command.Value(u"-n");
  if (Delete && Command.Flag(u"-n")) return Command.Complain(SHELL_INVALID_PARAMETER, STR_FLAGS_CONFLICT, u"-d", u"-n");
  if (Command.Flag(u"-n") && !Label) return Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_FLAG_VALUE, u"-n");
  if (Label && StrLength(Label) > VOLUME_LABEL_LIMIT) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_BAD_FLAG_VALUE, Label, u"-n");
  }
  return VolPrintInfo(Command, Root.Get(), Delete, Label);
}
