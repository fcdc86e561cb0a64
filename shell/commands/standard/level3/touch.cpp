// touch: sets the modification and access times of files, optionally of whole trees, to the clock's time.
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"

namespace {

constexpr SHELL_OPTION_SPEC TOUCH_PARAM_TABLE[] = {{u"-r", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC TOUCH = {
    .Name = u"touch", .Profile = &LEVEL3, .Options = TOUCH_PARAM_TABLE, .UsesCollation = TRUE};

void SayCannotOpen(const CHAR16* Name) {
  ShellLibPrintHii(-1, -1, nullptr, STR_CANNOT_OPEN, Level3HiiHandle, u"touch", Name);
}

// The child's name on the parent's volume: a name without a map would be opened on the current one.
CHAR16* ChildName(const CHAR16* Parent, const CHAR16* Child) {
  const CHAR16* Colon = StrFind(Child, u":");
  const CHAR16* ParentColon = StrFind(Parent, u":");
  CHAR16* Name = nullptr;
  UINTN Capacity = 0;
  if (!Colon && ParentColon) {
    if (!ShellLibStrGrowCat(&Name, &Capacity, Parent, UINTN(ParentColon - Parent) + 1)) return nullptr;
    if (Child[0] != u'\\' && !ShellLibStrGrowCat(&Name, &Capacity, u"\\", 0)) {
      PoolFree(Name);
      return nullptr;
    }
  }
  if (!ShellLibStrGrowCat(&Name, &Capacity, Child, 0)) {
    PoolFree(Name);
    return nullptr;
  }
  return Name;
}

BOOLEAN IsReadOnly(const EFI_SHELL_FILE_INFO* Entry) {
  return Entry->Info && (Entry->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
}

}  // namespace

EFI_STATUS TouchSetTimeNow(SHELL_FILE_HANDLE File) {
  // Without its information a file is left as it is, and counts as failed.
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  if (!Info) return EFI_NOT_FOUND;
  if (Info->Attribute & EFI_FILE_READ_ONLY) return EFI_ACCESS_DENIED;
  const EFI_STATUS Clock = LibRuntimeServices->GetTime(&Info->ModificationTime, nullptr);
  if (EFI_ERROR(Clock)) {
    ShellLibPrintHii(-1, -1, nullptr, STR_STATUS, Level3HiiHandle, u"gRT->GetTime", Clock);
    return EFI_DEVICE_ERROR;
  }
  Info->LastAccessTime = Info->ModificationTime;
  return ShellLibSetFileInfo(File, Info.Get());
}

EFI_STATUS TouchRecursive(const CHAR16* Name, SHELL_FILE_HANDLE File, BOOLEAN Recursive) {
  EFI_STATUS Status = TouchSetTimeNow(File);
  if (EFI_ERROR(Status)) {
    SayCannotOpen(Name);
    return Status;
  }
  if (!Recursive || FileHandleIsDir(File) != EFI_SUCCESS) return EFI_SUCCESS;

  EFI_SHELL_FILE_INFO* List = nullptr;
  if (EFI_ERROR(ShellLibShellProtocol->FindFilesInDir(File, &List)) || !List) return EFI_INVALID_PARAMETER;
  for (auto* At = List->Link.ForwardLink; At != &List->Link && !EFI_ERROR(Status); At = At->ForwardLink) {
    const auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(At);
    if (StrCompare(Entry->FileName, u".") == 0 || StrCompare(Entry->FileName, u"..") == 0) continue;
    PoolPtr<CHAR16> Child(ChildName(Name, Entry->FullName));
    if (!Child) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    if (EFI_ERROR(
            ShellLibShellProtocol->OpenFileByName(Child.Get(), &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
      SayCannotOpen(Child.Get());
      Status = EFI_ACCESS_DENIED;
      break;
    }
    Status = TouchRecursive(Child.Get(), Handle, TRUE);
    ShellLibShellProtocol->CloseFile(Handle);
  }
  if (EFI_ERROR(ShellLibShellProtocol->FreeFileList(&List)) && !EFI_ERROR(Status)) Status = EFI_INVALID_PARAMETER;
  return Status;
}

SHELL_STATUS EFIAPI CmdTouch(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(TOUCH);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  if (Command.Arguments() == 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);
  const BOOLEAN Recursive = Command.Flag(u"-r");

  // A read-only file is reported and passed over; the others are still touched.
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Denied = FALSE;
  for (UINTN Position = 1; const CHAR16* Name = Command.Argument(Position); ++Position) {
    EFI_SHELL_FILE_INFO* List = nullptr;
    if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List))) {
      if (List) ShellLibFreeFileList(&List);
      Result = Command.Complain(SHELL_NOT_FOUND, STR_INVALID_ARGUMENT, Name);
      break;
    }
    if (Result != SHELL_SUCCESS) {
      ShellLibFreeFileList(&List);
      continue;
    }
    for (auto* At = List->Link.ForwardLink; At != &List->Link && !ShellLibBreakRequested(); At = At->ForwardLink) {
      const auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(At);
      // A conforming volume does not open a read-only file for writing: its attribute tells why.
      if (IsReadOnly(Entry)) {
        SayCannotOpen(Entry->FileName);
        Denied = TRUE;
        continue;
      }
      if (EFI_ERROR(Entry->Status)) {
        Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, Entry->FileName);
        continue;
      }
      const EFI_STATUS Touched = TouchRecursive(Entry->FullName, Entry->Handle, Recursive);
      if (Touched == EFI_ACCESS_DENIED) {
        Denied = TRUE;
      } else if (EFI_ERROR(Touched)) {
        Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, Entry->FileName);
      }
    }
    ShellLibFreeFileList(&List);
  }
  if (ShellLibBreakRequested()) return SHELL_ABORTED;
  if (Result != SHELL_SUCCESS) return Result;
  return Denied ? SHELL_ACCESS_DENIED : SHELL_SUCCESS;
}
