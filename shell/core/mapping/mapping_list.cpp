// The mapping list: default names, entries, the initial mappings with the "path" they set up, and updates.
#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/mapping/map_names.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr UINTN MAP_NAME_LENGTH = 50;

// The device paths of every handle with Protocol, sorted by their texts. The caller frees the array (its paths
// belong to the handles).
EFI_STATUS SortedPaths(const EFI_GUID& Protocol, PoolPtr<EFI_DEVICE_PATH_PROTOCOL*>& Paths, UINTN& Count) {
  EFI_HANDLE* Handles = nullptr;
  Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    Count = 0;
    return EFI_SUCCESS;
  }
  PoolPtr<EFI_HANDLE> Owned(Handles);
  Paths.Reset(static_cast<EFI_DEVICE_PATH_PROTOCOL**>(PoolAllocZeroed((Count + 1) * sizeof(void*))));
  if (!Paths) return EFI_OUT_OF_RESOURCES;
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handles[Index])) Paths[Used++] = Path;
  }
  Count = Used;
  SortQuick(Paths.Get(), Count, sizeof(void*), SortCompareDevPathText);
  return EFI_SUCCESS;
}

BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  const UINTN Size = DevPathSize(First);
  return Size == DevPathSize(Second) && MemCompare(First, Second, Size) == 0;
}

void FreeAllEntries() {
  while (!ListIsEmpty(&CmdRegMapList)) {
    auto* Entry = reinterpret_cast<SHELL_MAP_ENTRY*>(ListFirst(&CmdRegMapList));
    ListRemove(&Entry->Link);
    CmdRegFreeMapEntry(Entry);
  }
}

// The current mapping survives a rebuild: it moves to the first new entry of the same device, keeping its
// directory; without one it is cleared, and "cwd" with it.
void RepointCurrentMap(EFI_DEVICE_PATH_PROTOCOL* OldPath, CHAR16* OldDirectory) {
  CmdRegCurrentMap = nullptr;
  if (OldPath) {
    for (LIST_LINK* Link = ListFirst(&CmdRegMapList); !ListIsHead(&CmdRegMapList, Link);
         Link = ListNext(&CmdRegMapList, Link)) {
      auto* Entry = reinterpret_cast<SHELL_MAP_ENTRY*>(Link);
      if (!SamePath(Entry->DevicePath, OldPath)) continue;
      CmdRegCurrentMap = Entry;
      PoolFree(Entry->CurrentDirectory);
      Entry->CurrentDirectory = OldDirectory;
      OldDirectory = nullptr;
      break;
    }
  }
  PoolFree(OldDirectory);
  PoolFree(OldPath);
  if (!CmdRegCurrentMap) ShellLibSetEnv(u"cwd", u"", TRUE);
}

}  // namespace

CHAR16* MapNameNextDefault(BOOLEAN Block) {
  constexpr UINTN SIZE = 2 * MAP_NAME_LENGTH;
  auto* Name = static_cast<CHAR16*>(PoolAllocZeroed(SIZE));
  if (!Name) return nullptr;
  UINT64& Counter = Block ? CmdRegNextBlkNumber : CmdRegNextFsNumber;
  FormatSPrint(Name, SIZE, Block ? u"BLK%ld:" : u"FS%ld:", Counter++);
  return Name;
}

EFI_STATUS MapNameAddEntry(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path, UINT64 Flags, BOOLEAN AddToPath) {
  if (!Name || !Path) return EFI_INVALID_PARAMETER;
  auto* Entry = static_cast<SHELL_MAP_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_MAP_ENTRY)));
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Flags = Flags;
  Entry->MapName = static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name), Name));
  Entry->DevicePath = DevPathDuplicate(Path);
  if (!Entry->MapName || !Entry->DevicePath) {
    CmdRegFreeMapEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertTail(&CmdRegMapList, &Entry->Link);
  if (!AddToPath) return EFI_SUCCESS;

  const CHAR16* Old = ShellLibGetEnv(u"path");
  CHAR16* Path2 = nullptr;
  UINTN Capacity = 0;
  for (const CHAR16* Part :
       {Old ? Old : u".\\", u";", Name, u"\\efi\\tools\\;", Name, u"\\efi\\boot\\;", Name, u"\\"}) {
    if (!ShellLibStrGrowCat(&Path2, &Capacity, Part, 0)) {
      PoolFree(Path2);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  const EFI_STATUS Status = ShellLibSetEnv(u"path", Path2, TRUE);
  PoolFree(Path2);
  return Status;
}

SHELL_MAP_ENTRY* MapNameFindEntry(const CHAR16* Name) {
  if (!Name || !CmdRegMapList.Next) return nullptr;
  for (LIST_LINK* Link = ListFirst(&CmdRegMapList); !ListIsHead(&CmdRegMapList, Link);
       Link = ListNext(&CmdRegMapList, Link)) {
    auto* Entry = reinterpret_cast<SHELL_MAP_ENTRY*>(Link);
    if (CmdRegCompareNames(Entry->MapName, Name) == 0) return Entry;
  }
  return nullptr;
}

EFI_STATUS MapNameCreateInitial() {
  CmdRegNextFsNumber = 0;
  CmdRegNextBlkNumber = 0;
  ShellLibSetEnv(u"path", u"", TRUE);

  EFI_DEVICE_PATH_PROTOCOL* OldPath = nullptr;
  CHAR16* OldDirectory = nullptr;
  if (CmdRegCurrentMap) {
    OldPath = DevPathDuplicate(CmdRegCurrentMap->DevicePath);
    OldDirectory = CmdRegCurrentMap->CurrentDirectory;
    CmdRegCurrentMap->CurrentDirectory = nullptr;
  }
  const BOOLEAN HadCurrent = CmdRegCurrentMap != nullptr;
  FreeAllEntries();
  CmdRegCurrentMap = nullptr;

  EFI_STATUS Status = EFI_SUCCESS;
  UINTN FileSystems = 0;
  UINTN Blocks = 0;
  {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL*> Paths;
    Status = SortedPaths(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Paths, FileSystems);
    MAP_NAME_TABLE Table = nullptr;
    if (!EFI_ERROR(Status) && FileSystems) Status = MapNameInitTable(&Table);
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < FileSystems; ++Index) {
      PoolPtr<CHAR16> Name(MapNameNextDefault(FALSE));
      if (!Name) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = MapNameAddEntry(Name.Get(), Paths[Index], 0, TRUE);
      if (PoolPtr<CHAR16> Consistent{MapNameGetConsistentName(Paths[Index], Table)}) {
        MapNameAddEntry(Consistent.Get(), Paths[Index], 0, FALSE);
      }
    }
    MapNameFreeTable(Table);
  }
  if (!EFI_ERROR(Status)) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL*> Paths;
    Status = SortedPaths(EFI_BLOCK_IO_PROTOCOL_GUID, Paths, Blocks);
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Blocks; ++Index) {
      PoolPtr<CHAR16> Name(MapNameNextDefault(TRUE));
      if (!Name) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Status = MapNameAddEntry(Name.Get(), Paths[Index], 0, FALSE);
    }
  }
  if (HadCurrent) {
    RepointCurrentMap(OldPath, OldDirectory);
  }
  if (EFI_ERROR(Status)) return Status;
  return FileSystems == 0 && Blocks == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS MapNameUpdate() {
  if (!ShellLibShellProtocol) return EFI_UNSUPPORTED;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL*> Paths;
  UINTN Count = 0;
  TRY(SortedPaths(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Paths, Count));
  if (Count == 0) return EFI_SUCCESS;
  MAP_NAME_TABLE Table = nullptr;
  TRY(MapNameInitTable(&Table));
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Count; ++Index) {
    EFI_DEVICE_PATH_PROTOCOL* Walk = Paths[Index];
    if (ShellLibShellProtocol->GetMapFromDevicePath(&Walk)) continue;
    PoolPtr<CHAR16> Name(MapNameNextDefault(FALSE));
    if (!Name) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = ShellLibShellProtocol->SetMap(Paths[Index], Name.Get());
    if (EFI_ERROR(Status)) break;
    if (PoolPtr<CHAR16> Consistent{MapNameGetConsistentName(Paths[Index], Table)}) {
      Status = ShellLibShellProtocol->SetMap(Paths[Index], Consistent.Get());
    }
  }
  MapNameFreeTable(Table);
  return Status;
}
