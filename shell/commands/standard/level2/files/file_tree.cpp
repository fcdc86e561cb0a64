// Full names, literal listings and volume identity for cp, mv and rm.
#include "shell/commands/standard/level2/files/file_tree.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/registry/command_registry.h"
#include "uefi/storage/simple_file_system.h"

namespace {

CHAR16* CopyOf(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// The map name of a full name, with its ':', as a new pool string; the current directory's when it has none.
CHAR16* MapOf(const CHAR16* Name) {
  const CHAR16* Colon = StrFind(Name, u":");
  if (!Colon) {
    const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
    if (!Cwd || !StrFind(Cwd, u":")) return nullptr;
    return MapOf(Cwd);
  }
  const UINTN Length = UINTN(Colon - Name) + 1;
  auto* Map = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Map) MemCopy(Map, Name, Length * sizeof(CHAR16));
  return Map;
}

// The path inside the volume, cleaned, without leading and trailing '\'.
CHAR16* InnerPathOf(const CHAR16* Name) {
  PoolPtr<CHAR16> Full(Level2TreeResolve(Name));
  if (!Full) return nullptr;
  const CHAR16* Colon = StrFind(Full.Get(), u":");
  const CHAR16* Path = Colon ? Colon + 1 : Full.Get();
  while (*Path == u'\\') ++Path;
  CHAR16* Inner = CopyOf(Path);
  if (!Inner) return nullptr;
  UINTN Length = StrLength(Inner);
  while (Length > 0 && Inner[Length - 1] == u'\\') Inner[--Length] = 0;
  return Inner;
}

}  // namespace

UINTN Level2DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  constexpr UINTN LIMIT = 0x10000;
  UINTN Size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path;; Node = DevPathNextNode(Node)) {
    const UINTN Length = DevPathNodeLength(Node);
    if (Length < 4 || Size + Length > LIMIT) return 0;
    Size += Length;
    if (DevPathIsEnd(Node)) return Size;
  }
}

namespace {

const CHAR16* LastItem(const CHAR16* Name) {
  const CHAR16* Last = Name;
  for (const CHAR16* At = Name; *At; ++At) {
    if (*At == u'\\' || *At == u':') Last = At + 1;
  }
  return Last;
}

EFI_STATUS RenameTo(const CHAR16* FullName, const CHAR16* NewName) {
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(FullName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
  PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
  if (!Info) {
    ShellLibCloseFile(&File);
    return EFI_DEVICE_ERROR;
  }
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrByteSize(NewName);
  PoolPtr<EFI_FILE_INFO> Renamed(static_cast<EFI_FILE_INFO*>(PoolAllocZeroed(Size)));
  if (!Renamed) {
    ShellLibCloseFile(&File);
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
  Renamed->Size = Size;
  MemCopy(Renamed->FileName, NewName, StrByteSize(NewName));
  const EFI_STATUS Status = ShellLibSetFileInfo(File, Renamed.Get());
  ShellLibCloseFile(&File);
  return Status;
}

}  // namespace

CHAR16* Level2TreeJoin(const CHAR16* Directory, const CHAR16* Name) {
  CHAR16* Result = nullptr;
  UINTN Capacity = 0;
  const UINTN Length = StrLength(Directory);
  const BOOLEAN Slash = Length > 0 && Directory[Length - 1] == u'\\';
  while (*Name == u'\\' && (Slash || Length == 0)) ++Name;
  if (!ShellLibStrGrowCat(&Result, &Capacity, Directory, 0) ||
      (!Slash && *Name != u'\\' && !ShellLibStrGrowCat(&Result, &Capacity, u"\\", 0)) ||
      !ShellLibStrGrowCat(&Result, &Capacity, Name, 0)) {
    PoolFree(Result);
    return nullptr;
  }
  return Result;
}

CHAR16* Level2TreeResolve(const CHAR16* Name) {
  if (!Name) Name = u"";
  CHAR16* Full;
  if (StrFind(Name, u":")) {
    Full = CopyOf(Name);
  } else {
    const CHAR16* Cwd = ShellLibGetCurDir(nullptr);
    if (!Cwd) return nullptr;
    PoolPtr<CHAR16> Base(CopyOf(Cwd));
    if (!Base) return nullptr;
    if (*Name == u'\\') {
      while (StrPathCutLastItem(Base.Get())) {
      }
    }
    Full = Level2TreeJoin(Base.Get(), Name);
  }
  if (!StrPathClean(Full)) return nullptr;
  // A volume's root keeps its backslash: "FS0:\", not the bare map name.
  const UINTN Length = StrLength(Full);
  if (Length > 0 && Full[Length - 1] == u':') {
    CHAR16* Rooted = Level2TreeJoin(Full, u"");
    PoolFree(Full);
    Full = Rooted;
  }
  return Full;
}

BOOLEAN Level2TreeExists(const CHAR16* FullName) {
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(ShellLibOpenFileByName(FullName, &File, EFI_FILE_MODE_READ, 0))) return FALSE;
  ShellLibCloseFile(&File);
  return TRUE;
}

BOOLEAN Level2TreeIsDotName(const CHAR16* FileName) {
  return FileName && (StrCompare(FileName, u".") == 0 || StrCompare(FileName, u"..") == 0);
}

void Level2TreeFree(EFI_SHELL_FILE_INFO** List) {
  if (*List) ShellLibFreeFileList(List);
  *List = nullptr;
}

UINTN Level2TreeCount(EFI_SHELL_FILE_INFO* List) {
  if (!List) return 0;
  UINTN Count = 0;
  for (auto* Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    if (!Level2TreeIsDotName(reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link)->FileName)) ++Count;
  }
  return Count;
}

EFI_STATUS Level2TreeListChildren(const CHAR16* DirectoryName, EFI_SHELL_FILE_INFO** List) {
  *List = nullptr;
  SHELL_FILE_HANDLE Directory;
  TRY(ShellLibOpenFileByName(DirectoryName, &Directory, EFI_FILE_MODE_READ, 0));
  const EFI_STATUS Found = ShellLibShellProtocol->FindFilesInDir(Directory, List);
  ShellLibCloseFile(&Directory);
  if (Found == EFI_NOT_FOUND || (!EFI_ERROR(Found) && !*List)) {
    *List = nullptr;
    return EFI_SUCCESS;  // nothing at all, not even "." and ".."
  }
  TRY(Found);
  // The listing's own full names may lack the map name; the children are named from the directory's.
  for (auto* Link = (*List)->Link.ForwardLink; Link != &(*List)->Link;) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    Link = Link->ForwardLink;
    CHAR16* Full = Level2TreeJoin(DirectoryName, Entry->FileName ? Entry->FileName : u"");
    if (!Full) {
      Level2TreeFree(List);
      return EFI_OUT_OF_RESOURCES;
    }
    PoolFree(const_cast<CHAR16*>(Entry->FullName));
    Entry->FullName = Full;
  }
  return EFI_SUCCESS;
}

BOOLEAN Level2TreeSameVolume(const CHAR16* First, const CHAR16* Second) {
  PoolPtr<CHAR16> FirstMap(MapOf(First)), SecondMap(MapOf(Second));
  if (!FirstMap || !SecondMap) return FALSE;
  if (CmdRegCompareNames(FirstMap.Get(), SecondMap.Get()) == 0) return TRUE;
  const EFI_DEVICE_PATH_PROTOCOL* FirstPath = ShellLibShellProtocol->GetDevicePathFromMap(FirstMap.Get());
  const EFI_DEVICE_PATH_PROTOCOL* SecondPath = ShellLibShellProtocol->GetDevicePathFromMap(SecondMap.Get());
  if (!FirstPath || !SecondPath) return FALSE;
  const UINTN Size = Level2DevicePathSize(FirstPath);
  return Size != 0 && Size == Level2DevicePathSize(SecondPath) && MemCompare(FirstPath, SecondPath, Size) == 0;
}

BOOLEAN Level2TreeIsWithin(const CHAR16* Inner, const CHAR16* Outer) {
  if (!Level2TreeSameVolume(Inner, Outer)) return FALSE;
  PoolPtr<CHAR16> InnerPath(InnerPathOf(Inner)), OuterPath(InnerPathOf(Outer));
  if (!InnerPath || !OuterPath) return FALSE;
  const UINTN Length = StrLength(OuterPath.Get());
  if (Length == 0) return TRUE;  // everything lies below the root
  if (Level2CompareNoCaseN(InnerPath.Get(), OuterPath.Get(), Length)) return FALSE;
  const CHAR16 After = InnerPath.Get()[Length];
  return After == 0 || After == u'\\';
}

EFI_STATUS Level2TreeRenameAside(const CHAR16* FullName, CHAR16** Renamed) {
  *Renamed = nullptr;
  const CHAR16* Item = LastItem(FullName);
  PoolPtr<CHAR16> Directory(CopyOf(FullName));
  if (!Directory) return EFI_OUT_OF_RESOURCES;
  Directory.Get()[Item - FullName] = 0;
  for (UINTN Attempt = 0; Attempt < 100; ++Attempt) {
    CHAR16 Suffix[8] = u".old~00";
    Suffix[5] = CHAR16(u'0' + Attempt / 10);
    Suffix[6] = CHAR16(u'0' + Attempt % 10);
    CHAR16* NewItem = nullptr;
    UINTN Capacity = 0;
    if (!ShellLibStrGrowCat(&NewItem, &Capacity, Item, 0) || !ShellLibStrGrowCat(&NewItem, &Capacity, Suffix, 0)) {
      PoolFree(NewItem);
      return EFI_OUT_OF_RESOURCES;
    }
    PoolPtr<CHAR16> Owned(NewItem);
    PoolPtr<CHAR16> Candidate(Level2TreeJoin(Directory.Get(), NewItem));
    if (!Candidate) return EFI_OUT_OF_RESOURCES;
    if (Level2TreeExists(Candidate.Get())) continue;
    TRY(RenameTo(FullName, NewItem));
    *Renamed = Candidate.Release();
    return EFI_SUCCESS;
  }
  return EFI_ACCESS_DENIED;
}

EFI_STATUS Level2TreeRenameBack(const CHAR16* FullName, const CHAR16* OriginalName) {
  return RenameTo(FullName, LastItem(OriginalName));
}

EFI_FILE_SYSTEM_INFO* Level2VolumeInfo(SHELL_FILE_HANDLE File) {
  UINTN Size = 0;
  if (File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  auto* Info = static_cast<EFI_FILE_SYSTEM_INFO*>(PoolAllocZeroed(Size + sizeof(CHAR16)));
  if (!Info) return nullptr;
  if (EFI_ERROR(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO_ID, &Size, Info))) {
    PoolFree(Info);
    return nullptr;
  }
  return Info;
}
