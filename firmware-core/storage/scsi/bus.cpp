// The SCSI bus driver: a channel's extended pass-thru opened BY_DRIVER, one child for every target and LUN that
// answers INQUIRY, each holding the pass-thru BY_CHILD_CONTROLLER and carrying SCSI I/O and the channel's path
// extended by the node that the channel builds for it.
#include "firmware-core/storage/common/aligned.h"
#include "firmware-core/storage/common/device_path.h"
#include "firmware-core/storage/common/driver.h"
#include "firmware-core/storage/scsi/command.h"
#include "firmware-core/storage/scsi/scsi.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/storage/ext_scsi_pass_thru.h"

namespace {
EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* Remaining);
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL* Remaining);
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(BusSupported, BusStart, BusStop, u"SCSI Bus Driver", u"SCSI Channel",
                                            &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID);

constexpr UINT64 CHILD_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'S', 'c', 's', 'i');
// A channel whose enumeration never ends is believed this far.
constexpr UINTN MAX_DEVICES = 512;

// SCSI I/O requests go to the channel as they are: both packets have one layout.
using IO_PACKET = EFI_SCSI_IO_SCSI_REQUEST_PACKET;
using PT_PACKET = EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET;
static_assert(sizeof(IO_PACKET) == sizeof(PT_PACKET));
static_assert(offsetof(IO_PACKET, InDataBuffer) == offsetof(PT_PACKET, InDataBuffer));
static_assert(offsetof(IO_PACKET, SenseData) == offsetof(PT_PACKET, SenseData));
static_assert(offsetof(IO_PACKET, Cdb) == offsetof(PT_PACKET, Cdb));
static_assert(offsetof(IO_PACKET, InTransferLength) == offsetof(PT_PACKET, InTransferLength));
static_assert(offsetof(IO_PACKET, OutTransferLength) == offsetof(PT_PACKET, OutTransferLength));
static_assert(offsetof(IO_PACKET, CdbLength) == offsetof(PT_PACKET, CdbLength));
static_assert(offsetof(IO_PACKET, HostAdapterStatus) == offsetof(PT_PACKET, HostAdapterStatus));
static_assert(offsetof(IO_PACKET, SenseDataLength) == offsetof(PT_PACKET, SenseDataLength));

struct SCSI_CHILD {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_SCSI_IO_PROTOCOL ScsiIo;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // owned
  UINT8 Target[TARGET_MAX_BYTES];
  UINT64 Lun;
  UINT8 DeviceType;
};

SCSI_CHILD* ChildOf(EFI_SCSI_IO_PROTOCOL* This) { return BASE_CR(This, SCSI_CHILD, ScsiIo); }

EFI_STATUS EFIAPI ScsiGetDeviceType(EFI_SCSI_IO_PROTOCOL* This, UINT8* DeviceType) {
  if (!This || !DeviceType) return EFI_INVALID_PARAMETER;
  *DeviceType = ChildOf(This)->DeviceType;
  return EFI_SUCCESS;
}

// The caller's Target points at TARGET_MAX_BYTES of its own.
EFI_STATUS EFIAPI ScsiGetDeviceLocation(EFI_SCSI_IO_PROTOCOL* This, UINT8** Target, UINT64* Lun) {
  if (!This || !Target || !*Target || !Lun) return EFI_INVALID_PARAMETER;
  SCSI_CHILD* Child = ChildOf(This);
  MemCopy(*Target, Child->Target, TARGET_MAX_BYTES);
  *Lun = Child->Lun;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScsiResetBus(EFI_SCSI_IO_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = ChildOf(This)->PassThru;
  return PassThru->ResetChannel(PassThru);
}

EFI_STATUS EFIAPI ScsiResetDevice(EFI_SCSI_IO_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  SCSI_CHILD* Child = ChildOf(This);
  return Child->PassThru->ResetTargetLun(Child->PassThru, Child->Target, Child->Lun);
}

// A channel without non-blocking requests runs the packet at once and then signals Event.
EFI_STATUS EFIAPI ScsiExecute(EFI_SCSI_IO_PROTOCOL* This, EFI_SCSI_IO_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event) {
  if (!This || !Packet || !Packet->Cdb) return EFI_INVALID_PARAMETER;
  SCSI_CHILD* Child = ChildOf(This);
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = Child->PassThru;
  auto* Request = reinterpret_cast<PT_PACKET*>(Packet);
  if (Event && (PassThru->Mode->Attributes & EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO))
    return PassThru->PassThru(PassThru, Child->Target, Child->Lun, Request, Event);
  const EFI_STATUS Status = PassThru->PassThru(PassThru, Child->Target, Child->Lun, Request, nullptr);
  if (Event && Status != EFI_INVALID_PARAMETER && Status != EFI_UNSUPPORTED) LibBootServices->SignalEvent(Event);
  return Status;
}

// The device at the child's address, from its standard inquiry data; EFI_NOT_FOUND where nothing is attached.
EFI_STATUS ChildIdentify(SCSI_CHILD* Child) {
  const UINT32 IoAlign = Child->ScsiIo.IoAlign;
  const UINTN SenseAt = IoAlign > 256 ? IoAlign : 256;
  void* Base;
  UINT8* Room = StorageAllocAligned(SenseAt + SCSI_SENSE_BYTES, IoAlign, &Base);
  if (!Room) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Base); });
  SCSI_REQUEST Request{};
  ScsiCdbInquiry(Request, 0, false, SCSI_INQUIRY_BYTES);
  Request.Data = Room;
  Request.Length = SCSI_INQUIRY_BYTES;
  Request.Sense = Room + SenseAt;
  if (EFI_ERROR(ScsiRun(&Child->ScsiIo, Request)) || Request.Length < 1) return EFI_NOT_FOUND;
  const UINT8 Qualifier = Room[0] >> 5;
  const UINT8 Type = Room[0] & 0x1F;
  if (Qualifier != 0 || Type == EFI_SCSI_IO_TYPE_UNKNOWN) return EFI_NOT_FOUND;
  Child->DeviceType = Type;
  return EFI_SUCCESS;
}

// The child of Controller that this driver made for Target and Lun, if there is one.
bool ChildExists(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, const UINT8* Target, UINT64 Lun) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->OpenProtocolInformation(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Entries,
                                                         &Count)))
    return false;
  Defer Free([&] { LibBootServices->FreePool(Entries); });
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Entries[Index].AgentHandle != This->DriverBindingHandle ||
        !(Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))
      continue;
    EFI_SCSI_IO_PROTOCOL* ScsiIo;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Entries[Index].ControllerHandle, &EFI_SCSI_IO_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&ScsiIo))))
      continue;
    const SCSI_CHILD* Child = ChildOf(ScsiIo);
    if (Child->Signature == CHILD_SIGNATURE && Child->Lun == Lun &&
        MemCompare(Child->Target, Target, TARGET_MAX_BYTES) == 0)
      return true;
  }
  return false;
}

void ChildFree(SCSI_CHILD* Child) {
  if (Child->DevicePath) PoolFree(Child->DevicePath);
  PoolFree(Child);
}

// Puts a child on Target and Lun unless one is there already or nothing answers there.
EFI_STATUS ChildCreate(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                       EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru, const EFI_DEVICE_PATH_PROTOCOL* ParentPath,
                       const UINT8* Target, UINT64 Lun) {
  if (ChildExists(This, Controller, Target, Lun)) return EFI_SUCCESS;
  PoolPtr<SCSI_CHILD> Child(static_cast<SCSI_CHILD*>(PoolAllocZeroed(sizeof(SCSI_CHILD))));
  if (!Child) return EFI_OUT_OF_RESOURCES;
  Child->Signature = CHILD_SIGNATURE;
  Child->PassThru = PassThru;
  MemCopy(Child->Target, Target, TARGET_MAX_BYTES);
  Child->Lun = Lun;
  Child->ScsiIo = {ScsiGetDeviceType, ScsiGetDeviceLocation, ScsiResetBus,
                   ScsiResetDevice,   ScsiExecute,           PassThru->Mode->IoAlign};
  TRY(ChildIdentify(Child.Get()));

  EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
  TRY(PassThru->BuildDevicePath(PassThru, Child->Target, Lun, &Node));
  Defer FreeNode([&] {
    if (Node) PoolFree(Node);
  });
  if (!Node || DevPathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return EFI_DEVICE_ERROR;
  Child->DevicePath = StoragePathWith(ParentPath, Node);
  if (!Child->DevicePath) {
    ChildFree(Child.Release());
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->DevicePath, &EFI_SCSI_IO_PROTOCOL_GUID, &Child->ScsiIo,
      nullptr);
  if (EFI_ERROR(Status)) {
    ChildFree(Child.Release());
    return Status;
  }
  void* Opened;
  LibBootServices->OpenProtocol(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Opened, This->DriverBindingHandle,
                                Child->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  Child.Release();
  return EFI_SUCCESS;
}

EFI_STATUS ChildDestroy(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Handle) {
  EFI_SCSI_IO_PROTOCOL* ScsiIo;
  TRY(LibBootServices->OpenProtocol(Handle, &EFI_SCSI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&ScsiIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  SCSI_CHILD* Child = ChildOf(ScsiIo);
  if (Child->Signature != CHILD_SIGNATURE) return EFI_UNSUPPORTED;
  LibBootServices->CloseProtocol(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, This->DriverBindingHandle, Handle);
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
      Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->DevicePath, &EFI_SCSI_IO_PROTOCOL_GUID, &Child->ScsiIo, nullptr);
  if (EFI_ERROR(Status)) {
    // A disk driver that would not let go keeps the child; it goes on holding the channel too.
    void* Opened;
    LibBootServices->OpenProtocol(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Opened, This->DriverBindingHandle,
                                  Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  ChildFree(Child);
  return EFI_SUCCESS;
}

// Every target and LUN of the channel, in the channel's order.
void ChildrenCreate(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru,
                    const EFI_DEVICE_PATH_PROTOCOL* ParentPath) {
  UINT8 Target[TARGET_MAX_BYTES];
  MemFill(Target, sizeof(Target), 0xFF);
  UINT8* At = Target;
  UINT64 Lun = 0;
  for (UINTN Seen = 0; Seen < MAX_DEVICES; ++Seen) {
    if (EFI_ERROR(PassThru->GetNextTargetLun(PassThru, &At, &Lun)) || !At) return;
    ChildCreate(This, Controller, PassThru, ParentPath, At, Lun);
  }
}

EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  // A channel without a path cannot give its devices one: an unconfigured network port offers such a channel.
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru;
  const EFI_STATUS Status = LibBootServices->OpenProtocol(
      Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, reinterpret_cast<void**>(&PassThru), This->DriverBindingHandle,
      Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  const bool Named = Remaining && !DevPathIsEnd(Remaining);
  // A channel already driven is started again only to add the one device that Remaining names.
  if (Status == EFI_ALREADY_STARTED) return Named ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  TRY(Status);
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, This->DriverBindingHandle,
                                   Controller);
  });
  // Devices are reached through the channel's logical view; a channel of raw members only is not a bus.
  if (!PassThru->Mode || !(PassThru->Mode->Attributes & EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL))
    return EFI_UNSUPPORTED;
  if (Named) {
    UINT8 Target[TARGET_MAX_BYTES];
    UINT8* At = Target;
    UINT64 Lun;
    TRY(PassThru->GetTargetLun(PassThru, Remaining, &At, &Lun));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  EFI_DEVICE_PATH_PROTOCOL* ParentPath;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&ParentPath),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru;
  const EFI_STATUS Opened = LibBootServices->OpenProtocol(
      Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, reinterpret_cast<void**>(&PassThru), This->DriverBindingHandle,
      Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  const bool First = Opened != EFI_ALREADY_STARTED;
  if (!First)
    TRY(LibBootServices->OpenProtocol(Controller, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID,
                                      reinterpret_cast<void**>(&PassThru), This->DriverBindingHandle, Controller,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  else
    TRY(Opened);
  if (First) ++Driver.Started;

  if (!Remaining) {
    ChildrenCreate(This, Controller, PassThru, ParentPath);
    return EFI_SUCCESS;
  }
  if (DevPathIsEnd(Remaining)) return EFI_SUCCESS;  // the channel alone
  UINT8 Target[TARGET_MAX_BYTES];
  UINT8* At = Target;
  UINT64 Lun;
  EFI_STATUS Status = PassThru->GetTargetLun(PassThru, Remaining, &At, &Lun);
  if (!EFI_ERROR(Status)) Status = ChildCreate(This, Controller, PassThru, ParentPath, At, Lun);
  // The channel stays bound when the one device asked for is not there.
  return First ? EFI_SUCCESS : Status;
}

EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children) {
  return StorageBusStop(&Driver, Controller, Count, Children, ChildDestroy);
}

}  // namespace

EFI_STATUS ScsiBusDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return StorageDriverInstall(ImageHandle, &Driver);
}

// Refused while the driver still drives a channel.
EFI_STATUS ScsiBusDriverUninstall() { return StorageDriverUninstall(&Driver); }
