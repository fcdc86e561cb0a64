// The shell protocol's mappings and path conversion: map names to device paths and back, shell paths (map:rest
// or relative to the current directory) to file device paths and back, and printable device names.
#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/mapping/map_names.h"
#include "shell/core/protocol/protocol_internal.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/storage/block_io.h"

namespace {

EFI_HANDLE HandleOnPath(const EFI_GUID& Protocol, const EFI_DEVICE_PATH_PROTOCOL* Path,
                        const EFI_DEVICE_PATH_PROTOCOL** Remainder = nullptr) {
  if (!Path) return nullptr;
  auto* Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellProtoBs()->LocateDevicePath(&Protocol, &Walker, &Handle))) return nullptr;
  if (Remainder) *Remainder = Walker;
  return Handle;
}

// Takes the entry out of the map list and frees it. A current map that goes takes "cwd" with it.
void DeleteEntry(SHELL_MAP_ENTRY* Entry) {
  ListRemove(&Entry->Link);
  if (CmdRegCurrentMap == Entry) {
    CmdRegCurrentMap = nullptr;
    ShellEnvSetWorker(u"cwd", nullptr, TRUE);
  }
  CmdRegFreeMapEntry(Entry);
}

BOOLEAN IsFilePathNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathNodeType(Node) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Node) == MEDIA_FILEPATH_DP;
}

// The name of the device from one driver's component name protocol; a pool copy or NULL.
CHAR16* ControllerNameFrom(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8* Language) {
  EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
  if (EFI_ERROR(ShellProtoBs()->OpenProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&Names), LibImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR(ShellProtoBs()->OpenProtocol(Driver, &EFI_COMPONENT_NAME_PROTOCOL_GUID,
                                             reinterpret_cast<void**>(&Names), LibImageHandle, nullptr,
                                             EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  PoolPtr<CHAR8> Chosen(HandleInfoPickLanguage(Names->SupportedLanguages, Language, FALSE));
  CHAR16* Name = nullptr;
  if (EFI_ERROR(Names->GetControllerName(Names, Controller, Child, Chosen.Get(), &Name)) || !Name) return nullptr;
  return ShellProtoStrCopy(Name);
}

// Asks each driver that manages Controller for a name of Child (NULL: of Controller itself).
CHAR16* NameFromDriversOf(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8* Language) {
  UINT64 Count = 0;
  EFI_HANDLE* Raw = nullptr;
  if (EFI_ERROR(HandleInfoGetHandlesByRelation(nullptr, Controller, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &Count,
                                               &Raw)))
    return nullptr;
  PoolPtr<EFI_HANDLE> Drivers(Raw);
  for (UINT64 Index = 0; Index < Count; ++Index) {
    if (CHAR16* Name = ControllerNameFrom(Drivers[Index], Controller, Child, Language)) return Name;
  }
  return nullptr;
}

}  // namespace

BOOLEAN ShellDevicePathHasSimpleFs(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return HandleOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path) != nullptr;
}

BOOLEAN ShellDevicePathHasBlockIo(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return HandleOnPath(EFI_BLOCK_IO_PROTOCOL_GUID, Path) != nullptr;
}

// DevicePath may be a map entry's own copy: it is copied before any entry is freed. A replaced current map
// stays current under its new entry, with its directory.
EFI_STATUS EFIAPI ShellProtoSetMap(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Mapping) {
  if (!Mapping || !*Mapping || Mapping[StrLength(Mapping) - 1] != u':') return EFI_INVALID_PARAMETER;
  SHELL_MAP_ENTRY* Existing = MapNameFindEntry(Mapping);
  if (!DevicePath) {
    if (!Existing) return EFI_NOT_FOUND;
    DeleteEntry(Existing);
    return EFI_SUCCESS;
  }
  if (!ShellDevicePathHasSimpleFs(DevicePath) && !ShellDevicePathHasBlockIo(DevicePath)) return EFI_INVALID_PARAMETER;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathDuplicate(DevicePath));
  PoolPtr<CHAR16> Name(ShellProtoStrCopy(Mapping));
  if (!Path || !Name) return EFI_OUT_OF_RESOURCES;
  BOOLEAN WasCurrent = FALSE;
  PoolPtr<CHAR16> Directory;
  if (Existing) {
    WasCurrent = CmdRegCurrentMap == Existing;
    Directory.Reset(std::exchange(Existing->CurrentDirectory, nullptr));
    if (WasCurrent) CmdRegCurrentMap = nullptr;
    ListRemove(&Existing->Link);
    CmdRegFreeMapEntry(Existing);
  }
  TRY(MapNameAddEntry(Name.Get(), Path.Get(), 0, FALSE));
  if (WasCurrent) {
    CmdRegCurrentMap = reinterpret_cast<SHELL_MAP_ENTRY*>(CmdRegMapList.Prev);
    CmdRegCurrentMap->CurrentDirectory = Directory.Release();
  }
  return EFI_SUCCESS;
}

const EFI_DEVICE_PATH_PROTOCOL* EFIAPI ShellProtoGetDevicePathFromMap(const CHAR16* Mapping) {
  if (!Mapping) return nullptr;
  const UINTN Length = StrLength(Mapping);
  PoolPtr<CHAR16> Name(Length && Mapping[Length - 1] == u':' ? ShellProtoStrCopy(Mapping)
                                                             : ShellProtoStrJoin({Mapping, u":"}));
  if (!Name) return nullptr;
  const SHELL_MAP_ENTRY* Entry = MapNameFindEntry(Name.Get());
  return Entry ? Entry->DevicePath : nullptr;
}

const CHAR16* EFIAPI ShellProtoGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (!DevicePath || !*DevicePath || !DevPathIsValid(*DevicePath, 0) || !CmdRegMapList.Next) return nullptr;
  CHAR16* Names = nullptr;
  UINTN Capacity = 0;
  for (LIST_LINK* Link = ListFirst(&CmdRegMapList); !ListIsHead(&CmdRegMapList, Link);
       Link = ListNext(&CmdRegMapList, Link)) {
    const auto* Entry = reinterpret_cast<const SHELL_MAP_ENTRY*>(Link);
    if (SortCompareDevPathText(&Entry->DevicePath, DevicePath) != 0) continue;
    if ((Names && !ShellLibStrGrowCat(&Names, &Capacity, u";", 0)) ||
        !ShellLibStrGrowCat(&Names, &Capacity, Entry->MapName, 0)) {
      PoolFree(Names);
      return nullptr;
    }
  }
  if (!Names) return nullptr;
  while (!DevPathIsEndType(*DevicePath)) *DevicePath = DevPathNextNode(*DevicePath);
  DevPathSetEndNode(*DevicePath);
  return static_cast<const CHAR16*>(ShellKeepForFree(Names));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI ShellProtoGetDevicePathFromFilePath(const CHAR16* Path) {
  if (!Path) return nullptr;
  const CHAR16* Colon = ShellProtoFindColon(Path);
  if (!Colon) {
    PoolPtr<CHAR16> Combined(ShellProtoAbsolutePath(Path));
    if (!Combined || !ShellProtoFindColon(Combined.Get())) return nullptr;
    return ShellProtoGetDevicePathFromFilePath(Combined.Get());
  }
  PoolPtr<CHAR16> MapName(ShellProtoStrCopy(Path));
  if (!MapName) return nullptr;
  MapName[UINTN(Colon - Path) + 1] = 0;
  const EFI_DEVICE_PATH_PROTOCOL* MapPath = ShellProtoGetDevicePathFromMap(MapName.Get());
  if (!MapPath) return nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Copy(DevPathDuplicate(MapPath));
  const EFI_HANDLE Volume = HandleOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Copy.Get());
  if (!Volume) return nullptr;
  const CHAR16* Rest = Colon + 1;
  return DevPathForFile(Volume, *Rest ? Rest : u"\\");
}

CHAR16* EFIAPI ShellProtoGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!Path || !DevPathIsValid(Path, 0)) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remainder = nullptr;
  const EFI_HANDLE Volume = HandleOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Path, &Remainder);
  if (!Volume || !CmdRegMapList.Next) return nullptr;
  for (LIST_LINK* Link = ListFirst(&CmdRegMapList); !ListIsHead(&CmdRegMapList, Link);
       Link = ListNext(&CmdRegMapList, Link)) {
    const auto* Entry = reinterpret_cast<const SHELL_MAP_ENTRY*>(Link);
    if (HandleOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Entry->DevicePath) != Volume) continue;
    CHAR16* Text = nullptr;
    UINTN Capacity = 0;
    if (!ShellLibStrGrowCat(&Text, &Capacity, Entry->MapName, 0)) return nullptr;
    PoolPtr<CHAR16> Result(Text);
    for (const EFI_DEVICE_PATH_PROTOCOL* Node = Remainder; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) {
      if (!IsFilePathNode(Node)) return nullptr;
      const CHAR16* Name = reinterpret_cast<const FILEPATH_DEVICE_PATH*>(Node)->PathName;
      const UINTN Length = StrLength(Result.Get());
      const BOOLEAN Separate = !(Length && Result[Length - 1] == u'\\') && *Name != u'\\';
      Text = Result.Release();
      const BOOLEAN Grew = (!Separate || ShellLibStrGrowCat(&Text, &Capacity, u"\\", 0)) &&
                           ShellLibStrGrowCat(&Text, &Capacity, Name, 0);
      Result.Reset(Text);
      if (!Grew) return nullptr;
    }
    return Result.Release();
  }
  return nullptr;
}

EFI_STATUS EFIAPI ShellProtoGetDeviceName(EFI_HANDLE DeviceHandle, UINT32 Flags, CHAR8* Language,
                                          CHAR16** BestDeviceName) {
  if (!BestDeviceName || !DeviceHandle ||
      !(Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)))
    return EFI_INVALID_PARAMETER;
  *BestDeviceName = nullptr;
  if (Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) {
    CHAR16* Name = NameFromDriversOf(DeviceHandle, nullptr, Language);
    if (!Name) {
      UINT64 Count = 0;
      EFI_HANDLE* Raw = nullptr;
      if (!EFI_ERROR(HandleInfoGetHandlesByRelation(nullptr, DeviceHandle, HR_PARENT_HANDLE, &Count, &Raw))) {
        PoolPtr<EFI_HANDLE> Parents(Raw);
        for (UINT64 Index = 0; Index < Count && !Name; ++Index)
          Name = NameFromDriversOf(Parents[Index], DeviceHandle, Language);
      }
    }
    if (Name) {
      *BestDeviceName = Name;
      return EFI_SUCCESS;
    }
  }
  if (!(Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH)) return EFI_NOT_FOUND;
  const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(DeviceHandle);
  if (!Path) return EFI_NOT_FOUND;
  *BestDeviceName = DevPathToText(Path, TRUE, TRUE);
  return *BestDeviceName ? EFI_SUCCESS : EFI_NOT_FOUND;
}
