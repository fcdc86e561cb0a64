// The shell protocol's files by name and by device path, and the roots of volumes. Every name resolves to a
// device path (the shell's special names aside), and every open below a volume starts at its root.
#include "foundation/device-path/device_path.h"
#include "foundation/services/file_handle.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/protocol/protocol_internal.h"

EFI_FILE_PROTOCOL* ShellStdInViewCreate();

namespace {

BOOLEAN Writes(UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_WRITE) != 0; }
BOOLEAN Reads(UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_READ) != 0; }
BOOLEAN IsVariableName(const CHAR16* Name) { return Name[0] == u'>' && Name[1] == u'v'; }

EFI_STATUS Handed(EFI_FILE_PROTOCOL* File, SHELL_FILE_HANDLE* FileHandle) {
  *FileHandle = File;
  return File ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The special names, matched case-sensitively as whole strings. EFI_NOT_FOUND: not a special name.
EFI_STATUS OpenSpecial(const CHAR16* Name, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode) {
  if (StrCompare(Name, u">i") == 0) {
    if (Writes(OpenMode)) return EFI_INVALID_PARAMETER;
    return Handed(ShellStdInViewCreate(), FileHandle);
  }
  if (StrCompare(Name, u">o") == 0) {
    if (Reads(OpenMode)) return EFI_INVALID_PARAMETER;
    return Handed(&ShellConsoleStdOut, FileHandle);
  }
  if (StrCompare(Name, u"NUL") == 0) return Handed(&ShellConsoleNul, FileHandle);
  if (StrCompare(Name, u">e") == 0) {
    if (Reads(OpenMode)) return EFI_INVALID_PARAMETER;
    return Handed(&ShellConsoleStdErr, FileHandle);
  }
  if (IsVariableName(Name)) {
    if (Writes(OpenMode) && !ShellEnvIsVolatile(Name + 2)) return EFI_INVALID_PARAMETER;
    return Handed(VarFileCreate(Name + 2), FileHandle);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS OpenByPath(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(ShellProtoGetDevicePathFromFilePath(FileName));
  if (!Path) return EFI_NOT_FOUND;
  return ShellFileOpenByDevPath(Path.Get(), FileHandle, OpenMode, Attributes);
}

}  // namespace

EFI_STATUS EFIAPI ShellProtoOpenFileByName(const CHAR16* FileName, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode) {
  if (!FileHandle || !FileName) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  const EFI_STATUS Special = OpenSpecial(FileName, FileHandle, OpenMode);
  if (Special != EFI_NOT_FOUND) return Special;
  return OpenByPath(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI ShellProtoCreateFile(const CHAR16* FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE* FileHandle) {
  if (!FileHandle || !FileName) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  if (IsVariableName(FileName)) {
    if (!ShellEnvIsVolatile(FileName + 2)) return EFI_INVALID_PARAMETER;
    return Handed(VarFileCreate(FileName + 2), FileHandle);
  }
  return OpenByPath(FileName, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, FileAttribs);
}

// A missing file is created and then removed, so the delete's own status is the answer.
EFI_STATUS EFIAPI ShellProtoDeleteFileByName(const CHAR16* FileName) {
  SHELL_FILE_HANDLE File;
  TRY(ShellProtoCreateFile(FileName, 0, &File));
  CmdRegForgetFileHandle(File);
  return ShellProtocolInstance.DeleteFile(File);
}

EFI_STATUS EFIAPI ShellProtoCloseFile(SHELL_FILE_HANDLE FileHandle) {
  CmdRegForgetFileHandle(FileHandle);
  return FileHandleCloseChecked(FileHandle);
}

// Directories on the way are opened without the create bit first; only when that fails and the caller asked to
// create are they created too. Each parent is closed once, right after its child's open.
EFI_STATUS ShellFileOpenByDevPath(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle, UINT64 OpenMode,
                                  UINT64 Attributes) {
  if (!FileHandle) return EFI_INVALID_PARAMETER;
  *FileHandle = nullptr;
  if (DevicePath && !DevPathIsValid(DevicePath, 0)) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE Current;
  TRY(ShellProtoOpenRoot(DevicePath, &Current));
  EFI_DEVICE_PATH_PROTOCOL* Walker = DevicePath;
  EFI_HANDLE Volume;
  EFI_STATUS Status = ShellProtoBs()->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Walker, &Volume);
  if (EFI_ERROR(Status)) {
    ShellProtoCloseFile(Current);
    return Status;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Walker; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != MEDIA_DEVICE_PATH || DevPathNodeSubType(Node) != MEDIA_FILEPATH_DP) {
      ShellProtoCloseFile(Current);
      return EFI_UNSUPPORTED;
    }
    const CHAR16* Name = reinterpret_cast<const FILEPATH_DEVICE_PATH*>(Node)->PathName;
    const BOOLEAN Last = DevPathIsEnd(DevPathNextNode(Node));
    EFI_FILE_PROTOCOL* Next = nullptr;
    if (Last) {
      Status = Current->Open(Current, &Next, Name, OpenMode, Attributes);
    } else {
      Status = Current->Open(Current, &Next, Name, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
      if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE))
        Status = Current->Open(Current, &Next, Name, OpenMode, EFI_FILE_DIRECTORY);
    }
    ShellProtoCloseFile(Current);
    if (EFI_ERROR(Status)) return Status;
    Current = Next;
  }
  // A handle reached below the root has no remembered path (the root's went with it); the root itself keeps
  // the one it has.
  *FileHandle = Current;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellProtoOpenRoot(EFI_DEVICE_PATH_PROTOCOL* DevicePath, SHELL_FILE_HANDLE* FileHandle) {
  if (!FileHandle) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL* Walker = DevicePath;
  EFI_HANDLE Volume = nullptr;
  if (!DevicePath ||
      EFI_ERROR(ShellProtoBs()->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Walker, &Volume)))
    return EFI_NOT_FOUND;
  return ShellProtoOpenRootByHandle(Volume, FileHandle);
}

EFI_STATUS EFIAPI ShellProtoOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE* FileHandle) {
  if (!FileHandle) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  if (EFI_ERROR(ShellProtoBs()->OpenProtocol(DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&FileSystem), LibImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(ShellProtoBs()->OpenProtocol(DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&Path), LibImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_NOT_FOUND;
  EFI_FILE_PROTOCOL* Root = nullptr;
  TRY(FileSystem->OpenVolume(FileSystem, &Root));
  // The lookup moves its pointer, so it gets its own.
  EFI_DEVICE_PATH_PROTOCOL* Walker = Path;
  CmdRegRememberFileHandle(Root, ShellProtoGetMapFromDevicePath(&Walker));
  *FileHandle = Root;
  return EFI_SUCCESS;
}
