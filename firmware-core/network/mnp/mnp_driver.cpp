// The managed network's binding and services: a device per card, its VLANs (kept in a variable named by the
// card's MAC address) and the service binding of each, whose children are the instances.
#include "firmware-core/network/mnp/mnp_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/mnp/mnp.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"

namespace {

// The VLANs of a card: EFI_VLAN_FIND_DATA records, one per VLAN.
constexpr EFI_GUID MNP_VLAN_VARIABLE_GUID = {
    0x632078d8, 0xb11a, 0x4043, {0xa2, 0x76, 0xc5, 0xa5, 0x01, 0x3b, 0xe6, 0x9d}};
constexpr UINTN MNP_VLANS_LARGEST = 64;
constexpr UINT64 MNP_DEVICE_SIGNATURE = SIGNATURE_64('M', 'n', 'p', 'D', 'e', 'v', 'i', 'c');

EFI_STATUS EFIAPI MnpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI MnpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI MnpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver =
    NET_DRIVER_INIT(MnpSupported, MnpStart, MnpStop, u"MNP Network Service Driver", u"MNP Network Service");

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

MNP_DEVICE* DeviceOfVlan(EFI_VLAN_CONFIG_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Device = BASE_CR(This, MNP_DEVICE, VlanConfig);
  return Device->Signature == MNP_DEVICE_SIGNATURE ? Device : nullptr;
}

MNP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, MNP_SERVICE, Binding);
  return Service->Signature == MNP_SERVICE_SIGNATURE ? Service : nullptr;
}

template <typename Visit>
void EachService(MNP_DEVICE* Device, Visit&& Fn) {
  for (LIST_LINK* Link = ListFirst(&Device->Services); !ListIsHead(&Device->Services, Link);) {
    LIST_LINK* Next = ListNext(&Device->Services, Link);
    Fn(reinterpret_cast<MNP_SERVICE*>(Link));
    Link = Next;
  }
}

MNP_SERVICE* ServiceWithVlan(MNP_DEVICE* Device, UINT16 VlanId) {
  MNP_SERVICE* Found = nullptr;
  EachService(Device, [&](MNP_SERVICE* Service) {
    if (Service->VlanId == VlanId) Found = Service;
  });
  return Found;
}

MNP_INSTANCE* InstanceWithHandle(MNP_SERVICE* Service, EFI_HANDLE Handle) {
  for (LIST_LINK* Link = ListFirst(&Service->Instances); !ListIsHead(&Service->Instances, Link);
       Link = ListNext(&Service->Instances, Link)) {
    if (reinterpret_cast<MNP_INSTANCE*>(Link)->Handle == Handle) return reinterpret_cast<MNP_INSTANCE*>(Link);
  }
  return nullptr;
}

EFI_STATUS SnpOpenForChild(MNP_DEVICE* Device, EFI_HANDLE Child) {
  void* Snp;
  return LibBootServices->OpenProtocol(Device->Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp, DriverHandle(),
                                       Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

void SnpCloseForChild(MNP_DEVICE* Device, EFI_HANDLE Child) {
  LibBootServices->CloseProtocol(Device->Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, DriverHandle(), Child);
}

// ---- Service binding --------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MnpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  MNP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<MNP_INSTANCE*>(PoolAllocZeroed(sizeof(MNP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  MnpInstanceInit(Instance, Service);
  Defer Free([&] { PoolFree(Instance); });
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(ChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                         &Instance->Protocol, nullptr));
  Instance->Handle = *ChildHandle;
  if (EFI_STATUS Status = SnpOpenForChild(Service->Device, Instance->Handle); EFI_ERROR(Status)) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Instance->Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                                         &Instance->Protocol, nullptr);
    return Status;
  }
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  ListInsertTail(&Service->Instances, &Instance->Link);
  LibBootServices->RestoreTPL(Old);
  Free.Dismiss();
  return EFI_SUCCESS;
}

// The instance's opener (its driver) is stopped by the uninstall; a refusal keeps the instance as it was.
EFI_STATUS InstanceDestroy(MNP_INSTANCE* Instance) {
  if (Instance->Destroying) return EFI_SUCCESS;
  MNP_DEVICE* Device = Instance->Service->Device;
  Instance->Destroying = true;
  SnpCloseForChild(Device, Instance->Handle);
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
      Instance->Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Instance->Protocol, nullptr);
  if (EFI_ERROR(Status)) {
    SnpOpenForChild(Device, Instance->Handle);
    Instance->Destroying = false;
    return Status;
  }
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  MnpInstanceRelease(Instance);
  ListRemove(&Instance->Link);
  Instance->Signature = 0;
  PoolFree(Instance);
  MnpDeviceRefresh(Device);
  LibBootServices->RestoreTPL(Old);
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  MNP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  MNP_INSTANCE* Instance = InstanceWithHandle(Service, ChildHandle);
  if (!Instance) return EFI_UNSUPPORTED;
  return InstanceDestroy(Instance);
}

// The card's path with the VLAN node before its end; the card's own path is read only up to its first end node.
EFI_DEVICE_PATH_PROTOCOL* PathWithVlan(const EFI_DEVICE_PATH_PROTOCOL* Card, const VLAN_DEVICE_PATH& Node) {
  UINTN Size = 0;
  for (const auto* At = reinterpret_cast<const UINT8*>(Card); Card && !DevPathIsEndType(At);) {
    const UINT16 Length = DevPathNodeLength(At);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size > 0x10000) return nullptr;
    Size += Length;
    At += Length;
  }
  auto* Path = static_cast<UINT8*>(PoolAlloc(Size + sizeof(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (!Path) return nullptr;
  if (Size) memcpy(Path, Card, Size);
  memcpy(Path + Size, &Node, sizeof(Node));
  DevPathSetEndNode(Path + Size + sizeof(Node));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
}

// ---- Services -----------------------------------------------------------------------------------------------

EFI_STATUS ServiceCreate(MNP_DEVICE* Device, UINT16 VlanId, UINT8 Priority) {
  auto* Service = static_cast<MNP_SERVICE*>(PoolAllocZeroed(sizeof(MNP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] {
    PoolFree(Service->Path);
    PoolFree(Service);
  });
  Service->Signature = MNP_SERVICE_SIGNATURE;
  Service->Device = Device;
  Service->Binding = {MnpCreateChild, MnpDestroyChild};
  Service->VlanId = VlanId;
  Service->Priority = Priority;
  ListInit(&Service->Instances);
  if (VlanId == 0) {
    Service->Handle = Device->Controller;
    TRY(LibBootServices->InstallMultipleProtocolInterfaces(
        &Service->Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr));
  } else {
    VLAN_DEVICE_PATH Node = {{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}}, VlanId};
    Service->Path = PathWithVlan(DevPathOfHandle(Device->Controller), Node);
    if (!Service->Path) return EFI_OUT_OF_RESOURCES;
    TRY(LibBootServices->InstallMultipleProtocolInterfaces(
        &Service->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Service->Path,
        &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr));
    if (EFI_STATUS Status = SnpOpenForChild(Device, Service->Handle); EFI_ERROR(Status)) {
      LibBootServices->UninstallMultipleProtocolInterfaces(
          Service->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Service->Path,
          &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr);
      return Status;
    }
  }
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  ListInsertTail(&Device->Services, &Service->Link);
  LibBootServices->RestoreTPL(Old);
  Free.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS ServiceDestroy(MNP_SERVICE* Service) {
  while (!ListIsEmpty(&Service->Instances)) {
    TRY(InstanceDestroy(reinterpret_cast<MNP_INSTANCE*>(ListFirst(&Service->Instances))));
  }
  MNP_DEVICE* Device = Service->Device;
  if (Service->VlanId) {
    SnpCloseForChild(Device, Service->Handle);
    const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
        Service->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Service->Path,
        &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr);
    if (EFI_ERROR(Status)) {
      SnpOpenForChild(Device, Service->Handle);
      return Status;
    }
  } else {
    TRY(LibBootServices->UninstallMultipleProtocolInterfaces(
        Service->Handle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr));
  }
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_CALLBACK);
  ListRemove(&Service->Link);
  LibBootServices->RestoreTPL(Old);
  Service->Signature = 0;
  PoolFree(Service->Path);
  PoolFree(Service);
  return EFI_SUCCESS;
}

// ---- VLANs -------------------------------------------------------------------------------------------------

void VariableName(MNP_DEVICE* Device, CHAR16 (&Name)[2 * 32 + 1]) {
  const EFI_SIMPLE_NETWORK_MODE* Mode = Device->Snp->Mode;
  const UINT32 Size = Mode->HwAddressSize < 32 ? Mode->HwAddressSize : 32;
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (UINT32 Index = 0; Index < Size; ++Index) {
    Name[2 * Index] = DIGITS[Mode->PermanentAddress.Addr[Index] >> 4];
    Name[2 * Index + 1] = DIGITS[Mode->PermanentAddress.Addr[Index] & 15];
  }
  Name[2 * Size] = 0;
}

UINTN VlanCount(MNP_DEVICE* Device) {
  UINTN Count = 0;
  EachService(Device, [&](MNP_SERVICE* Service) { Count += Service->VlanId != 0; });
  return Count;
}

EFI_STATUS VlansSave(MNP_DEVICE* Device) {
  EFI_VLAN_FIND_DATA Records[MNP_VLANS_LARGEST];
  UINTN Count = 0;
  EachService(Device, [&](MNP_SERVICE* Service) {
    if (Service->VlanId && Count < MNP_VLANS_LARGEST) Records[Count++] = {Service->VlanId, Service->Priority};
  });
  CHAR16 Name[2 * 32 + 1];
  VariableName(Device, Name);
  return LibRuntimeServices->SetVariable(Name, &MNP_VLAN_VARIABLE_GUID,
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                         Count * sizeof(EFI_VLAN_FIND_DATA), Records);
}

// The stored VLANs, each made a service; records with a bad identifier or priority are skipped.
UINTN VlansLoad(MNP_DEVICE* Device) {
  EFI_VLAN_FIND_DATA Records[MNP_VLANS_LARGEST];
  UINTN Size = sizeof(Records);
  CHAR16 Name[2 * 32 + 1];
  VariableName(Device, Name);
  if (EFI_ERROR(LibRuntimeServices->GetVariable(Name, &MNP_VLAN_VARIABLE_GUID, nullptr, &Size, Records))) return 0;
  UINTN Made = 0;
  for (UINTN Index = 0; Index < Size / sizeof(EFI_VLAN_FIND_DATA); ++Index) {
    const EFI_VLAN_FIND_DATA& Record = Records[Index];
    if (Record.VlanId == 0 || Record.VlanId > MNP_VLAN_ID_LARGEST || Record.Priority > 7) continue;
    if (ServiceWithVlan(Device, Record.VlanId)) continue;
    Made += !EFI_ERROR(ServiceCreate(Device, Record.VlanId, Record.Priority));
  }
  return Made;
}

EFI_STATUS EFIAPI VlanSet(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId, UINT8 Priority) {
  MNP_DEVICE* Device = DeviceOfVlan(This);
  // VLAN 0 would be the untagged service's own frames: only real VLANs get a handle.
  if (!Device || VlanId == 0 || VlanId > MNP_VLAN_ID_LARGEST || Priority > 7) return EFI_INVALID_PARAMETER;
  if (MNP_SERVICE* Known = ServiceWithVlan(Device, VlanId)) {
    Known->Priority = Priority;
    return VlansSave(Device);
  }
  if (VlanCount(Device) == MNP_VLANS_LARGEST) return EFI_OUT_OF_RESOURCES;
  if (MNP_SERVICE* Untagged = ServiceWithVlan(Device, 0)) TRY(ServiceDestroy(Untagged));
  TRY(ServiceCreate(Device, VlanId, Priority));
  return VlansSave(Device);
}

EFI_STATUS EFIAPI VlanFind(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16* VlanId, UINT16* NumberOfVlan,
                           EFI_VLAN_FIND_DATA** Entries) {
  MNP_DEVICE* Device = DeviceOfVlan(This);
  if (!Device || !NumberOfVlan || !Entries || (VlanId && *VlanId > MNP_VLAN_ID_LARGEST)) return EFI_INVALID_PARAMETER;
  *NumberOfVlan = 0;
  *Entries = nullptr;
  UINTN Count = 0;
  EachService(Device,
              [&](MNP_SERVICE* Service) { Count += Service->VlanId && (!VlanId || *VlanId == Service->VlanId); });
  if (!Count) return EFI_NOT_FOUND;
  auto* List = static_cast<EFI_VLAN_FIND_DATA*>(PoolAllocZeroed(Count * sizeof(EFI_VLAN_FIND_DATA)));
  if (!List) return EFI_OUT_OF_RESOURCES;
  UINTN At = 0;
  EachService(Device, [&](MNP_SERVICE* Service) {
    if (Service->VlanId && (!VlanId || *VlanId == Service->VlanId)) List[At++] = {Service->VlanId, Service->Priority};
  });
  *NumberOfVlan = UINT16(Count);
  *Entries = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanRemove(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId) {
  MNP_DEVICE* Device = DeviceOfVlan(This);
  if (!Device || VlanId > MNP_VLAN_ID_LARGEST) return EFI_INVALID_PARAMETER;
  MNP_SERVICE* Service = VlanId ? ServiceWithVlan(Device, VlanId) : nullptr;
  if (!Service) return EFI_NOT_FOUND;
  TRY(ServiceDestroy(Service));
  if (VlanCount(Device) == 0) TRY(ServiceCreate(Device, 0, 0));
  return VlansSave(Device);
}

// ---- Binding ------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MnpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* Snp;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  LibBootServices->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

void DeviceRelease(MNP_DEVICE* Device) {
  if (Device->PollTimer) LibBootServices->CloseEvent(Device->PollTimer);
  MnpDeviceFreeRecycled(Device);
  PoolFree(Device->RxBuffer);
  PoolFree(Device->TxBuffer);
  Device->Signature = 0;
  PoolFree(Device);
}

EFI_STATUS SnpBringUp(EFI_SIMPLE_NETWORK_PROTOCOL* Snp) {
  if (Snp->Mode->State == EfiSimpleNetworkStopped) TRY(Snp->Start(Snp));
  if (Snp->Mode->State == EfiSimpleNetworkStarted) TRY(Snp->Initialize(Snp, 0, 0));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(&Snp),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle,
                                   Controller);
  });
  auto* Device = static_cast<MNP_DEVICE*>(PoolAllocZeroed(sizeof(MNP_DEVICE)));
  if (!Device) return EFI_OUT_OF_RESOURCES;
  Device->Signature = MNP_DEVICE_SIGNATURE;
  Device->Controller = Controller;
  Device->DriverHandle = This->DriverBindingHandle;
  Device->Snp = Snp;
  Device->VlanConfig = {VlanSet, VlanFind, VlanRemove};
  ListInit(&Device->Services);
  ListInit(&Device->Recycled);
  Defer Release([&] { DeviceRelease(Device); });
  TRY(SnpBringUp(Snp));
  Device->BufferSize = Snp->Mode->MediaHeaderSize + MNP_VLAN_TAG + Snp->Mode->MaxPacketSize;
  Device->RxBuffer = static_cast<UINT8*>(PoolAlloc(Device->BufferSize));
  Device->TxBuffer = static_cast<UINT8*>(PoolAlloc(Device->BufferSize));
  if (!Device->RxBuffer || !Device->TxBuffer) return EFI_OUT_OF_RESOURCES;
  TRY(MnpPollTimerCreate(Device));
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Device->Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID,
                                                         &Device->VlanConfig, nullptr));
  if (VlansLoad(Device) == 0) {
    if (EFI_STATUS Status = ServiceCreate(Device, 0, 0); EFI_ERROR(Status)) {
      LibBootServices->UninstallMultipleProtocolInterfaces(Device->Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID,
                                                           &Device->VlanConfig, nullptr);
      return Status;
    }
  }
  ++Driver.Started;
  Release.Dismiss();
  Close.Dismiss();
  return EFI_SUCCESS;
}

MNP_DEVICE* DeviceOfController(EFI_HANDLE Controller) {
  EFI_VLAN_CONFIG_PROTOCOL* Vlan = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&Vlan), DriverHandle(), Controller,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return nullptr;
  return DeviceOfVlan(Vlan);
}

// A child is an instance or a VLAN's handle; instances go first, so that their VLAN can follow.
EFI_STATUS ChildrenDestroy(MNP_DEVICE* Device, UINTN Count, EFI_HANDLE* Children) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EachService(Device, [&](MNP_SERVICE* Service) {
      if (MNP_INSTANCE* Instance = InstanceWithHandle(Service, Children[Index])) {
        if (EFI_ERROR(InstanceDestroy(Instance))) Result = EFI_DEVICE_ERROR;
      }
    });
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    EachService(Device, [&](MNP_SERVICE* Service) {
      if (Service->VlanId && Service->Handle == Children[Index] && EFI_ERROR(ServiceDestroy(Service)))
        Result = EFI_DEVICE_ERROR;
    });
  }
  return Result;
}

EFI_STATUS EFIAPI MnpStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer) {
  MNP_DEVICE* Device = DeviceOfController(Controller);
  if (!Device) return EFI_DEVICE_ERROR;
  if (NumberOfChildren) return ChildrenDestroy(Device, NumberOfChildren, ChildHandleBuffer);
  EFI_STATUS Result = EFI_SUCCESS;
  EachService(Device, [&](MNP_SERVICE* Service) {
    if (EFI_ERROR(ServiceDestroy(Service))) Result = EFI_DEVICE_ERROR;
  });
  if (EFI_ERROR(Result)) return Result;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_VLAN_CONFIG_PROTOCOL_GUID,
                                                           &Device->VlanConfig, nullptr));
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = Device->Snp;
  Snp->Shutdown(Snp);
  Snp->Stop(Snp);
  DeviceRelease(Device);
  LibBootServices->CloseProtocol(Controller, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  --Driver.Started;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS MnpDriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS MnpDriverUninstall() { return NetDriverUninstall(&Driver); }
