// The DXE dispatcher: every driver file of every volume, started in a priori order first, then as their dependency
// expressions come true, with BEFORE and AFTER drivers right around the file they name, and SOR drivers only
// once scheduled. Dispatch answers EFI_NOT_FOUND when a call started nothing.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/dispatch/depex.h"
#include "firmware-core/dxe/volumes/volume.h"
#include "foundation/collections/lists.h"

namespace {
enum class DRIVER_STATE { WAITING, ON_REQUEST, DISPATCHED };

struct DRIVER {
  LIST_LINK Link;
  VOLUME* Volume;
  EFI_GUID Name;
  const UINT8* Depex;  // in the volume; NULL when the file has none
  UINTN DepexSize;
  DEPEX_SCHEDULE Schedule;
  DRIVER_STATE State;
  bool Apriori;
};

struct DISPATCHER {
  LIST_LINK Drivers;  // a priori files first, then in the volumes' order
  bool Running;
};
DISPATCHER Dispatcher;

bool ProtocolInstalled(const EFI_GUID& Protocol) {
  void* Interface = nullptr;
  return !EFI_ERROR(CoreLocateProtocol(&Protocol, nullptr, &Interface));
}

bool Ready(const DRIVER* Driver) {
  if (Driver->State != DRIVER_STATE::WAITING || Driver->Schedule.Order != DEPEX_ORDER::NONE) return false;
  if (Driver->Apriori || !Driver->Depex) return true;
  return DepexEvaluate(Driver->Depex, Driver->DepexSize, ProtocolInstalled);
}

void Start(DRIVER* Driver);

// Drivers that asked to run just before or after Driver.
void StartNeighbours(DRIVER* Driver, DEPEX_ORDER Order) {
  for (LIST_LINK* Link = Dispatcher.Drivers.Next; Link != &Dispatcher.Drivers; Link = Link->Next) {
    auto* Other = BASE_CR(Link, DRIVER, Link);
    if (Other->State == DRIVER_STATE::WAITING && Other->Schedule.Order == Order &&
        Other->Schedule.Other == Driver->Name)
      Start(Other);
  }
}

void Start(DRIVER* Driver) {
  Driver->State = DRIVER_STATE::DISPATCHED;
  StartNeighbours(Driver, DEPEX_ORDER::BEFORE);
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) FileNode = {
      {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}}, Driver->Name},
      {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EFI_DEVICE_PATH_PROTOCOL* Path =
      CoreDevicePathAppend(VolumeDevicePath(Driver->Volume), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&FileNode));
  EFI_HANDLE Image = nullptr;
  if (Path && !EFI_ERROR(CoreLoadImage(FALSE, CoreImageHandle(), Path, nullptr, 0, &Image)))
    CoreStartImage(Image, nullptr, nullptr);
  CoreFree(Path);
  StartNeighbours(Driver, DEPEX_ORDER::AFTER);
}

DRIVER* Find(VOLUME* Volume, const EFI_GUID& Name) {
  for (LIST_LINK* Link = Dispatcher.Drivers.Next; Link != &Dispatcher.Drivers; Link = Link->Next) {
    auto* Driver = BASE_CR(Link, DRIVER, Link);
    if ((!Volume || Driver->Volume == Volume) && Driver->Name == Name) return Driver;
  }
  return nullptr;
}

void AddDriver(VOLUME* Volume, const VOLUME_FILE& File, LIST_LINK* Before) {
  if (Find(Volume, File.Name)) return;
  auto* Driver = static_cast<DRIVER*>(CoreAlloc(sizeof(DRIVER)));
  if (!Driver) return;
  Driver->Volume = Volume;
  Driver->Name = File.Name;
  VOLUME_SECTION Depex;
  if (VolumeFindSection(File.Data, File.Size, EFI_SECTION_DXE_DEPEX, 0, &Depex)) {
    Driver->Depex = Depex.Data;
    Driver->DepexSize = Depex.Size;
    Driver->Schedule = DepexSchedule(Depex.Data, Depex.Size);
  }
  Driver->State = Driver->Schedule.OnRequest ? DRIVER_STATE::ON_REQUEST : DRIVER_STATE::WAITING;
  ListInsertTail(Before, &Driver->Link);
}

bool IsDriverFile(EFI_FV_FILETYPE Type) {
  return Type == EFI_FV_FILETYPE_DRIVER || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}
}  // namespace

EFI_STATUS CoreDispatcherInit() {
  ListInit(&Dispatcher.Drivers);
  Dispatcher.Running = false;
  return EFI_SUCCESS;
}

void DispatcherVolumeAdded(VOLUME* Volume) {
  // The a priori files of this volume go before every driver that waits, in the order the file lists them.
  LIST_LINK* FirstWaiting = &Dispatcher.Drivers;
  for (LIST_LINK* Link = Dispatcher.Drivers.Next; Link != &Dispatcher.Drivers; Link = Link->Next) {
    if (BASE_CR(Link, DRIVER, Link)->State != DRIVER_STATE::DISPATCHED) {
      FirstWaiting = Link;
      break;
    }
  }
  VOLUME_FILE Apriori;
  VOLUME_SECTION List;
  if (VolumeFindFile(Volume, EFI_APRIORI_GUID, &Apriori) &&
      VolumeFindSection(Apriori.Data, Apriori.Size, EFI_SECTION_RAW, 0, &List)) {
    for (UINTN Offset = 0; Offset + sizeof(EFI_GUID) <= List.Size; Offset += sizeof(EFI_GUID)) {
      EFI_GUID Name;
      __builtin_memcpy(&Name, List.Data + Offset, sizeof(Name));
      VOLUME_FILE File;
      if (!VolumeFindFile(Volume, Name, &File) || !IsDriverFile(File.Type) || Find(Volume, Name)) continue;
      AddDriver(Volume, File, FirstWaiting);
      if (DRIVER* Added = Find(Volume, Name)) {
        Added->Apriori = true;
        Added->State = DRIVER_STATE::WAITING;
        Added->Schedule.Order = DEPEX_ORDER::NONE;
      }
    }
  }
  VOLUME_FILE File;
  for (UINTN Offset = 0; VolumeFileAt(Volume, Offset, &File); Offset = File.NextOffset) {
    if (IsDriverFile(File.Type)) {
      AddDriver(Volume, File, &Dispatcher.Drivers);
    } else if (File.Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      VOLUME_SECTION Inner;
      EFI_HANDLE Handle = nullptr;
      if (VolumeFindSection(File.Data, File.Size, EFI_SECTION_FIRMWARE_VOLUME_IMAGE, 0, &Inner) &&
          (reinterpret_cast<UINTN>(Inner.Data) & 7) == 0)
        CoreProcessFirmwareVolume(Inner.Data, Inner.Size, &Handle);
    }
  }
}

EFI_STATUS EFIAPI CoreDispatcher() {
  if (Dispatcher.Running) return EFI_ALREADY_STARTED;
  Dispatcher.Running = true;
  bool Any = false;
  for (bool Progress = true; Progress;) {
    Progress = false;
    for (LIST_LINK* Link = Dispatcher.Drivers.Next; Link != &Dispatcher.Drivers; Link = Link->Next) {
      auto* Driver = BASE_CR(Link, DRIVER, Link);
      if (!Ready(Driver)) continue;
      Start(Driver);
      Any = Progress = true;
      // What the driver installed may let an earlier one run: start over from the top.
      break;
    }
  }
  Dispatcher.Running = false;
  return Any ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI CoreSchedule(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName) {
  if (!FileName) return EFI_INVALID_PARAMETER;
  for (LIST_LINK* Link = Dispatcher.Drivers.Next; Link != &Dispatcher.Drivers; Link = Link->Next) {
    auto* Driver = BASE_CR(Link, DRIVER, Link);
    if (VolumeHandle(Driver->Volume) != FirmwareVolumeHandle || !(Driver->Name == *FileName)) continue;
    if (Driver->State != DRIVER_STATE::ON_REQUEST) return EFI_NOT_FOUND;
    Driver->State = DRIVER_STATE::WAITING;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Nothing is held back for want of trust here, so there is nothing to promote.
EFI_STATUS EFIAPI CoreTrust(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName) {
  if (!FileName) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}
