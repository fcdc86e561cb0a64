// The editors' file helpers: name checks, new names, loading a whole file, and the save that keeps the old
// file until the new one is whole.
#include <stddef.h>

#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/edit_bars.h"

namespace {

constexpr UINTN NAME_MAX = 255;
constexpr UINT64 READ_WRITE_CREATE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

const CHAR16* LastComponent(const CHAR16* Name) {
  const CHAR16* Last = Name;
  for (const CHAR16* At = Name; *At; ++At) {
    if (*At == u'\\' || *At == u':') Last = At + 1;
  }
  return Last;
}

// Proves that a file of this name can be made: it is created and removed again.
EFI_STATUS ProbeCreate(const CHAR16* Name) {
  SHELL_FILE_HANDLE File = nullptr;
  TRY(ShellLibOpenFileByName(Name, &File, READ_WRITE_CREATE, 0));
  const EFI_STATUS Deleted = ShellLibDeleteFile(&File);
  if (Deleted == EFI_WARN_DELETE_FAILURE) return EFI_ACCESS_DENIED;
  return Deleted;
}

void RemoveByName(const CHAR16* Name) {
  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    ShellLibDeleteFile(&File);
  }
}

// Renames an open file within its folder.
EFI_STATUS Rename(SHELL_FILE_HANDLE File, const CHAR16* NewName) {
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  if (!Info) return EFI_DEVICE_ERROR;
  const UINTN NameBytes = StrByteSize(NewName);
  const UINTN Size = offsetof(EFI_FILE_INFO, FileName) + NameBytes;
  PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size)));
  if (!Renamed) return EFI_OUT_OF_RESOURCES;
  MemCopy(Renamed.Get(), Info.Get(), offsetof(EFI_FILE_INFO, FileName));
  MemCopy(Renamed->FileName, NewName, NameBytes);
  Renamed->Size = Size;
  return ShellLibSetFileInfo(File, Renamed.Get());
}

}  // namespace

BOOLEAN EdFileNameCharOk(CHAR16 Char) {
  if (Char < 0x20) return FALSE;
  for (const CHAR16 Refused : u"\"*/<>?|") {
    if (Refused && Char == Refused) return FALSE;
  }
  return TRUE;
}

BOOLEAN EdFileNameOk(const CHAR16* Name) {
  if (!Name) return FALSE;
  const UINTN Length = StrLength(LastComponent(Name));
  if (Length == 0 || Length > NAME_MAX) return FALSE;
  for (const CHAR16* At = Name; *At; ++At) {
    if (!EdFileNameCharOk(*At)) return FALSE;
  }
  return TRUE;
}

CHAR16* EdMakeNewFileName(const CHAR16* Extension) {
  for (UINT32 Number = 0;; ++Number) {
    CHAR16* Name = FormatAppendPrint(nullptr, u"NewFile%d.%s", Number, Extension);
    if (!Name) return nullptr;
    if (ShellLibFileExists(Name) == EFI_NOT_FOUND) return Name;
    PoolFree(Name);
    if (Number == ~UINT32(0)) return nullptr;
  }
}

EFI_STATUS EdLoadWholeFile(const CHAR16* FileName, void** Buffer, UINTN* Size, BOOLEAN* ReadOnly) {
  if (!FileName || !Buffer || !ReadOnly) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Opened = ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0);
  if (Opened == EFI_NOT_FOUND) {
    TRY(ProbeCreate(FileName));
    *Buffer = nullptr;
    if (Size) *Size = 0;
    *ReadOnly = FALSE;
    return EFI_SUCCESS;
  }
  TRY(Opened);
  if (!File) return EFI_LOAD_ERROR;
  Defer Close([&] { ShellLibCloseFile(&File); });
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  if (!Info) return EFI_LOAD_ERROR;
  if (Info->Attribute & EFI_FILE_DIRECTORY) return EFI_INVALID_PARAMETER;
  *ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINTN Length = UINTN(Info->FileSize);
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Length ? Length : 1)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(ShellLibReadFile(File, &Length, Bytes.Get())) || Length != Info->FileSize) return EFI_LOAD_ERROR;
  *Buffer = Bytes.Release();
  if (Size) *Size = Length;
  return EFI_SUCCESS;
}

EFI_STATUS EdSaveBegin(ED_SAVE& Save, const CHAR16* FileName) {
  Save = {};
  Save.FileName = FileName;
  SHELL_FILE_HANDLE Old = nullptr;
  if (!EFI_ERROR(ShellLibOpenFileByName(FileName, &Old, EFI_FILE_MODE_READ, 0))) {
    PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(Old));
    ShellLibCloseFile(&Old);
    if (!Info) return EFI_DEVICE_ERROR;
    if (Info->Attribute & EFI_FILE_DIRECTORY) return EFI_INVALID_PARAMETER;
    if (Info->Attribute & EFI_FILE_READ_ONLY) return EFI_ACCESS_DENIED;
    Save.Attributes = Info->Attribute & ~(EFI_FILE_READ_ONLY | EFI_FILE_DIRECTORY);
  }
  Save.ScratchName = FormatAppendPrint(nullptr, u"%s.~sv", FileName);
  if (!Save.ScratchName) return EFI_OUT_OF_RESOURCES;
  // A scratch file left by an earlier failure would be opened untruncated.
  RemoveByName(Save.ScratchName);
  const EFI_STATUS Created = ShellLibOpenFileByName(Save.ScratchName, &Save.File, READ_WRITE_CREATE, Save.Attributes);
  if (EFI_ERROR(Created)) {
    PoolFree(Save.ScratchName);
    Save.ScratchName = nullptr;
    Save.File = nullptr;
  }
  return Created;
}

EFI_STATUS EdSaveBeginReported(ED_SAVE& Save, const CHAR16* FileName) {
  const EFI_STATUS Began = EdSaveBegin(Save, FileName);
  if (!EFI_ERROR(Began)) return EFI_SUCCESS;
  if (Began == EFI_INVALID_PARAMETER) {
    EdBarStatusSetString(u"Directory Can Not Be Saved");
  } else if (Began == EFI_ACCESS_DENIED) {
    EdBarStatusSetString(u"Write File Failed");
  } else {
    EdBarStatusSetString(u"Create File Failed");
  }
  return EFI_LOAD_ERROR;
}

EFI_STATUS EdSaveWrite(ED_SAVE& Save, const void* Bytes, UINTN Size) {
  if (Size == 0) return EFI_SUCCESS;
  UINTN Written = Size;
  TRY(ShellLibWriteFile(Save.File, &Written, Bytes));
  Save.Written += Written;
  return Written == Size ? EFI_SUCCESS : EFI_VOLUME_FULL;
}

EFI_STATUS EdSaveCommit(ED_SAVE& Save) {
  EFI_STATUS Status = ShellLibShellProtocol->FlushFile(Save.File);
  if (EFI_ERROR(Status)) {
    EdSaveAbandon(Save);
    return Status;
  }
  // The old file goes only now that the new bytes are on the volume; then the scratch file takes its name.
  SHELL_FILE_HANDLE Old = nullptr;
  if (!EFI_ERROR(ShellLibOpenFileByName(Save.FileName, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    Status = ShellLibDeleteFile(&Old);
    if (Status != EFI_SUCCESS) {
      EdSaveAbandon(Save);
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
  }
  Status = Rename(Save.File, LastComponent(Save.FileName));
  ShellLibCloseFile(&Save.File);
  Save.File = nullptr;
  PoolFree(Save.ScratchName);
  Save.ScratchName = nullptr;
  return Status;
}

void EdSaveAbandon(ED_SAVE& Save) {
  if (Save.File) ShellLibDeleteFile(&Save.File);
  Save.File = nullptr;
  PoolFree(Save.ScratchName);
  Save.ScratchName = nullptr;
}
