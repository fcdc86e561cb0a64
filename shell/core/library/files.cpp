// Opening, testing and finding files by name, by device path, by pattern and along the "path" variable.
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/device-path/device_path.h"

namespace {

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// A new pool string of the texts one after the other; NULL when memory runs out.
CHAR16* Joined(const CHAR16* First, const CHAR16* Second, const CHAR16* Third = u"") {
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

// Creating a file creates its direct parent, and no more, when that is missing; a failure there is the open's.
EFI_STATUS CreateParent(const CHAR16* Name) {
  PoolPtr<CHAR16> Parent(CopyOf(Name));
  if (!Parent) return EFI_OUT_OF_RESOURCES;
  StrPathClean(Parent.Get());
  if (!StrPathCutLastItem(Parent.Get())) return EFI_SUCCESS;
  SHELL_FILE_HANDLE Directory;
  if (!EFI_ERROR(ShellLibCreateDirectory(Parent.Get(), &Directory))) ShellLibCloseFile(&Directory);
  return EFI_SUCCESS;
}

// Candidates of the path search are accepted only when they open as files.
CHAR16* AcceptFile(CHAR16* Candidate) {
  if (Candidate && ShellLibIsFile(Candidate) == EFI_SUCCESS) return Candidate;
  PoolFree(Candidate);
  return nullptr;
}

}  // namespace

EFI_STATUS ShellLibOpenFileByName(const CHAR16* Name, SHELL_FILE_HANDLE* File, UINT64 OpenMode, UINT64 Attributes) {
  if (!Name || !File) return EFI_INVALID_PARAMETER;
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  const BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create) {
    if (Attributes & EFI_FILE_DIRECTORY) return ShellLibCreateDirectory(Name, File);
    TRY(CreateParent(Name));
  }
  TRY(ShellLibShellProtocol->OpenFileByName(Name, File, OpenMode));
  if (!Create || StrCompare(Name, u"NUL") == 0) return EFI_SUCCESS;
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(*File));
  if (!Info) return EFI_SUCCESS;  // nothing to apply the attributes to
  Info->Attribute = Attributes;
  const EFI_STATUS Status = ShellLibSetFileInfo(*File, Info.Get());
  if (EFI_ERROR(Status)) {
    ShellLibCloseFile(File);
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibOpenFileByDevicePath(EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device, SHELL_FILE_HANDLE* File,
                                        UINT64 OpenMode, UINT64 Attributes) {
  if (!Path || !*Path || !Device || !File) return EFI_INVALID_PARAMETER;
  if (ShellLibShellProtocol) {
    PoolPtr<CHAR16> Name(ShellLibShellProtocol->GetFilePathFromDevicePath(*Path));
    if (!Name) return EFI_INVALID_PARAMETER;
    return ShellLibOpenFileByName(Name.Get(), File, OpenMode, Attributes);
  }
  TRY(LibBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path, Device));
  void* Interface;
  TRY(LibBootServices->OpenProtocol(*Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface, LibImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  EFI_FILE_PROTOCOL* Current;
  TRY(FileSystem->OpenVolume(FileSystem, &Current));
  Defer CloseCurrent([&] { Current->Close(Current); });
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = *Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
    if (DevPathNodeType(Node) != MEDIA_DEVICE_PATH || DevPathNodeSubType(Node) != MEDIA_FILEPATH_DP ||
        DevPathNodeLength(Node) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      return EFI_INVALID_PARAMETER;
    }
    // The node's name may be unaligned and unterminated: open an aligned, terminated copy.
    const UINTN NameBytes = DevPathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH;
    PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocZeroed(NameBytes + sizeof(CHAR16))));
    if (!Name) return EFI_OUT_OF_RESOURCES;
    MemCopy(Name.Get(), reinterpret_cast<const UINT8*>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH, NameBytes);
    EFI_FILE_PROTOCOL* Next;
    EFI_STATUS Status = Current->Open(Current, &Next, Name.Get(), OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE)) {
      Status = Current->Open(Current, &Next, Name.Get(), OpenMode, Attributes);
    }
    if (EFI_ERROR(Status)) return Status;
    Current->Close(Current);
    Current = Next;
  }
  CloseCurrent.Dismiss();
  *File = Current;
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibCreateDirectory(const CHAR16* Name, SHELL_FILE_HANDLE* File) {
  if (!Name || !File) return EFI_INVALID_PARAMETER;
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  return ShellLibShellProtocol->CreateFile(Name, EFI_FILE_DIRECTORY, File);
}

EFI_STATUS ShellLibIsDirectory(const CHAR16* Name) {
  if (!Name) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE File;
  const EFI_STATUS Opened = ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Opened)) {
    const EFI_STATUS IsDirectory = FileHandleIsDir(File);
    ShellLibCloseFile(&File);
    return IsDirectory == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (!ShellLibShellProtocol) return Opened;
  // A map's root, as 'fs0:' or 'fs0:\', counts as a directory whether or not it opens by name.
  PoolPtr<CHAR16> Map(CopyOf(Name));
  if (!Map) return EFI_OUT_OF_RESOURCES;
  CHAR16* Colon = Map.Get();
  while (*Colon && *Colon != u':') ++Colon;
  if (*Colon == u':' && StrLength(Colon) == 2) Colon[1] = 0;
  if (*Colon == u':' && ShellLibShellProtocol->GetDevicePathFromMap(Map.Get())) return EFI_SUCCESS;
  return Opened;
}

EFI_STATUS ShellLibIsFile(const CHAR16* Name) {
  if (!Name) return EFI_INVALID_PARAMETER;
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0));
  const EFI_STATUS IsDirectory = FileHandleIsDir(File);
  ShellLibCloseFile(&File);
  return IsDirectory == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ShellLibIsFileInPath(const CHAR16* Name) {
  if (ShellLibIsFile(Name) == EFI_SUCCESS) return EFI_SUCCESS;
  PoolPtr<CHAR16> Found(ShellLibFindFileInPath(Name));
  if (!Found) return EFI_NOT_FOUND;
  return ShellLibIsFile(Found.Get());
}

EFI_STATUS ShellLibFileExists(const CHAR16* Pattern) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  TRY(ShellLibOpenFileList(Pattern, EFI_FILE_MODE_READ, &List));
  ShellLibFreeFileList(&List);
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibDeleteFileByName(const CHAR16* Name) {
  TRY(ShellLibFileExists(Name));
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0));
  return ShellLibDeleteFile(&File);
}

EFI_STATUS ShellLibOpenFileList(const CHAR16* Pattern, UINT64 OpenMode, EFI_SHELL_FILE_INFO** List) {
  if (!List) return EFI_INVALID_PARAMETER;
  CHAR16* Stripped;
  TRY(ShellLibCopyStripQuotes(Pattern, &Stripped));
  PoolPtr<CHAR16> Owned(Stripped);
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  if (!*List) {
    *List = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    if (!*List) return EFI_OUT_OF_RESOURCES;
    (*List)->Link.ForwardLink = (*List)->Link.BackLink = &(*List)->Link;
  }
  EFI_STATUS Status = ShellLibShellProtocol->OpenFileList(Stripped, OpenMode, List);
  if (*List) {
    const EFI_STATUS Removed = ShellLibShellProtocol->RemoveDupInFileList(List);
    if (!EFI_ERROR(Status)) Status = Removed;
  }
  if (*List && (*List)->Link.ForwardLink == &(*List)->Link) {
    ShellLibShellProtocol->FreeFileList(List);  // frees the head too
    *List = nullptr;
    return EFI_NOT_FOUND;
  }
  if (!*List) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  return Status;
}

EFI_STATUS ShellLibFreeFileList(EFI_SHELL_FILE_INFO** List) {
  if (!List) return EFI_INVALID_PARAMETER;
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  return ShellLibShellProtocol->FreeFileList(List);
}

CHAR16* ShellLibFindFileInPath(const CHAR16* Name) {
  if (!Name) return nullptr;
  if (CHAR16* Found = AcceptFile(CopyOf(Name))) return Found;
  if (const CHAR16* Cwd = ShellLibGetEnv(u"cwd")) {
    if (CHAR16* Found = AcceptFile(Joined(Cwd, u"\\", Name))) return Found;
  }
  const CHAR16* Path = ShellLibGetEnv(u"path");
  if (!Path) return nullptr;
  const CHAR16* Bare = Name[0] == u'\\' ? Name + 1 : Name;
  for (const CHAR16* Entry = Path;;) {
    const CHAR16* End = Entry;
    while (*End && *End != u';') ++End;
    CHAR16* Directory = nullptr;
    if (End > Entry) {
      UINTN Capacity = 0;
      if (!ShellLibStrGrowCat(&Directory, &Capacity, Entry, UINTN(End - Entry))) return nullptr;
    }
    const BOOLEAN HasSlash = Directory && Directory[StrLength(Directory) - 1] == u'\\';
    CHAR16* Found = AcceptFile(Joined(Directory ? Directory : u"", HasSlash ? u"" : u"\\", Bare));
    PoolFree(Directory);
    if (Found) return Found;
    if (!*End) return nullptr;
    Entry = End + 1;
  }
}

CHAR16* ShellLibFindFileInPathExt(const CHAR16* Name, const CHAR16* Extensions) {
  if (CHAR16* Found = ShellLibFindFileInPath(Name)) return Found;
  if (!Name || !Extensions) return nullptr;
  for (const CHAR16* Extension = Extensions;;) {
    const CHAR16* End = Extension;
    while (*End && *End != u';') ++End;
    CHAR16* Candidate = nullptr;
    UINTN Capacity = 0;
    if (ShellLibStrGrowCat(&Candidate, &Capacity, Name, 0) &&
        ShellLibStrGrowCat(&Candidate, &Capacity, Extension, UINTN(End - Extension))) {
      CHAR16* Found = End > Extension ? ShellLibFindFileInPath(Candidate) : nullptr;
      PoolFree(Candidate);
      if (Found) return Found;
    } else {
      PoolFree(Candidate);
      return nullptr;
    }
    if (!*End) return nullptr;
    Extension = End + 1;
  }
}
