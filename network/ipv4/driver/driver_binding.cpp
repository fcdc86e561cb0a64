// InetFour's driver binding: one IPv4 service per NIC that offers MNP and ARP, its MNP child, default interface
// and route table, reassembly table, IGMP context and timer; the service binding's children; the receive filter;
// the component names.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/net_list.h"
#include "libraries/net/nic_identity.h"
#include "network/ipv4/driver/ip4_driver.h"
#include "uefi/network/ipsec.h"

namespace {

#define INSTANCE_FROM_CHILD_LINK(Entry) BASE_CR(Entry, IP4_PROTOCOL_INSTANCE, Link)
#define INSTANCE_FROM_ADDR_LINK(Entry) BASE_CR(Entry, IP4_PROTOCOL_INSTANCE, AddrLink)

NAME_TABLE_ENTRY* ControllerNameTable;

EFI_STATUS EFIAPI Ip4SbCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle);
EFI_STATUS EFIAPI Ip4SbDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle);

EFI_STATUS IgmpSend(void* Context, NET_PACKET_BUFFER* Packet, const IP4_HEAD* Template, const UINT8* Options,
                    UINT32 OptionsLength) {
  IP4_HEAD Head = *Template;
  return Ip4SendPacket(static_cast<IP4_SERVICE_DATA*>(Context), nullptr, Packet, &Head, const_cast<UINT8*>(Options),
                       OptionsLength, 0, Ip4FreeSentPacket, nullptr);
}

void EFIAPI Ip4IpSecInstalledNotify(EFI_EVENT Event, void*) {
  LibBootServices->CloseEvent(Event);
  Ip4IpSecPresent = TRUE;
}

EFI_STATUS Ip4ServiceClean(IP4_SERVICE_DATA* Service) {
  if (Service->DefaultInterface) {
    TRY(Ip4InterfaceRelease(Service->DefaultInterface, nullptr));
    Service->DefaultInterface = nullptr;
  }
  if (Service->DefaultRouteTable) {
    Ip4RouteTableRelease(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }
  Ip4ReasmTableClear(&Service->Assemble);
  if (Service->MnpChildHandle) {
    if (Service->Mnp) {
      LibBootServices->CloseProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, Service->Image,
                                     Service->Controller);
      Service->Mnp = nullptr;
    }
    NetDestroyServiceChild(Service->Controller, Service->Image, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                           Service->MnpChildHandle);
    Service->MnpChildHandle = nullptr;
  }
  if (Service->Timer) {
    LibBootServices->SetTimer(Service->Timer, TimerCancel, 0);
    LibBootServices->CloseEvent(Service->Timer);
    Service->Timer = nullptr;
  }
  if (Service->ReconfigEvent) {
    LibBootServices->CloseEvent(Service->ReconfigEvent);
    Service->ReconfigEvent = nullptr;
  }
  Service->Reconfig = FALSE;
  if (Service->MacString) {
    PoolFree(Service->MacString);
    Service->MacString = nullptr;
  }
  Ip4Cfg2InstanceTearDown(&Service->Ip4Config2Instance);
  Ip4IgmpCleanUp(&Service->IgmpCtrl);
  return EFI_SUCCESS;
}

EFI_STATUS CreateServiceParts(IP4_SERVICE_DATA* Service) {
  Service->DefaultRouteTable = Ip4RouteTableCreate();
  if (!Service->DefaultRouteTable) return EFI_OUT_OF_RESOURCES;
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, Ip4ServiceTimerTick, Service,
                                   &Service->Timer));
  TRY(NetCreateServiceChild(Service->Controller, Service->Image, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                            &Service->MnpChildHandle));
  TRY(LibBootServices->OpenProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&Service->Mnp), Service->Image, Service->Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  TRY(Ip4ServiceUpdateReceiveFilter(Service, TRUE));
  const EFI_STATUS ModeStatus = Service->Mnp->GetModeData(Service->Mnp, nullptr, &Service->SnpMode);
  if (EFI_ERROR(ModeStatus) && ModeStatus != EFI_NOT_STARTED) return ModeStatus;
  TRY(Ip4IgmpSetUp(&Service->IgmpCtrl, Ip4IgmpPortOf(Service)));
  TRY(NetFormatMacString(Service->Controller, Service->Image, &Service->MacString));
  Service->DefaultInterface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  if (!Service->DefaultInterface) return EFI_OUT_OF_RESOURCES;
  ListInsertHead(&Service->Interfaces, &Service->DefaultInterface->Link);
  UINT32 MaxPacket = Service->SnpMode.MaxPacketSize - IP4_MIN_HEADLEN;
  if (NetVlanIdFromPath(Service->Controller) != 0) MaxPacket -= IP4_VLAN_TAG_LEN;
  Service->IpSec.Controller = Service->Controller;
  Service->IpSec.MaxPacketSize = MaxPacket;
  Service->IpSec.MaxPacketSizeWithoutIpSec = MaxPacket;
  MemZero(&Service->Ip4Config2Instance, sizeof(Service->Ip4Config2Instance));
  return Ip4Cfg2InstanceSetUp(&Service->Ip4Config2Instance);
}

EFI_STATUS Ip4ServiceCreate(EFI_HANDLE Controller, EFI_HANDLE Image, IP4_SERVICE_DATA** Out) {
  *Out = nullptr;
  auto* Service = static_cast<IP4_SERVICE_DATA*>(PoolAllocZeroed(sizeof(IP4_SERVICE_DATA)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = IP4_SERVICE_SIGNATURE;
  Service->ServiceBinding = {Ip4SbCreateChild, Ip4SbDestroyChild};
  Service->State = IP4_SERVICE_UNSTARTED;
  ListInit(&Service->Children);
  ListInit(&Service->Interfaces);
  Ip4ReasmTableInit(&Service->Assemble);
  ListInit(&Service->IgmpCtrl.Groups);
  Service->Image = Image;
  Service->Controller = Controller;
  EFI_MANAGED_NETWORK_CONFIG_DATA& Mnp = Service->MnpConfigData;
  Mnp.ProtocolTypeFilter = IP4_ETHER_PROTO;
  Mnp.EnableUnicastReceive = TRUE;
  Mnp.EnableMulticastReceive = TRUE;
  Mnp.EnableBroadcastReceive = TRUE;
  Mnp.FlushQueuesOnReset = TRUE;
  Service->MediaPresent = TRUE;
  // Set before the parts, so that a clean-up after a failure finds the configuration state empty.
  const EFI_STATUS Status = CreateServiceParts(Service);
  if (EFI_ERROR(Status)) {
    Ip4ServiceClean(Service);
    PoolFree(Service);
    return Status;
  }
  *Out = Service;
  return EFI_SUCCESS;
}

void UninstallService(IP4_SERVICE_DATA* Service) {
  LibBootServices->UninstallMultipleProtocolInterfaces(Service->Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                                       &Service->ServiceBinding, &EFI_IP4_CONFIG2_PROTOCOL_GUID,
                                                       &Service->Ip4Config2Instance.Ip4Config2, nullptr);
}

EFI_STATUS EFIAPI Ip4BindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL*) {
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
  return LibBootServices->OpenProtocol(Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Ip4BindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  if (!EFI_ERROR(LibBootServices->OpenProtocol(Controller, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, nullptr,
                                               This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  IP4_SERVICE_DATA* Service;
  TRY(Ip4ServiceCreate(Controller, This->DriverBindingHandle, &Service));
  EFI_HANDLE Handle = Controller;
  EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, &Service->ServiceBinding, &EFI_IP4_CONFIG2_PROTOCOL_GUID,
      &Service->Ip4Config2Instance.Ip4Config2, nullptr);
  if (EFI_ERROR(Status)) {
    Ip4ServiceClean(Service);
    PoolFree(Service);
    return Status;
  }
  Status = Ip4InterfaceReceive(Service->DefaultInterface, nullptr, Ip4FrameArrived, Service);
  if (Status == EFI_ALREADY_STARTED) Status = EFI_SUCCESS;
  if (!EFI_ERROR(Status)) Status = LibBootServices->SetTimer(Service->Timer, TimerPeriodic, 10000000);
  if (EFI_ERROR(Status)) {
    UninstallService(Service);
    Ip4ServiceClean(Service);
    PoolFree(Service);
    return Status;
  }
  const UINT32 Seed = NetMakeRandomSeed();
  const UINT32 Value = UINT32(Seed * 1103515245u + 12345u);
  gIp4Identification = UINT16(Value == 0xFFFFFFFFu ? 0 : Value);
  return EFI_SUCCESS;
}

struct DESTROY_CHILD_CONTEXT {
  EFI_SERVICE_BINDING_PROTOCOL* ServiceBinding;
  UINTN NumberOfChildren;
  EFI_HANDLE* ChildHandleBuffer;
};

EFI_STATUS Ip4DestroyChildInList(LIST_LINK* Entry, void* Context) {
  if (!Entry || !Context) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = INSTANCE_FROM_CHILD_LINK(Entry);
  auto* Destroy = static_cast<DESTROY_CHILD_CONTEXT*>(Context);
  if (!NetHandleInBuffer(Instance->Handle, Destroy->NumberOfChildren, Destroy->ChildHandleBuffer)) return EFI_SUCCESS;
  return Destroy->ServiceBinding->DestroyChild(Destroy->ServiceBinding, Instance->Handle);
}

// The ARP child of the default interface went away under its children: the service starts over with a fresh
// default interface and route table. Without memory for them it keeps no default at all.
void RenewDefaultInterface(IP4_SERVICE_DATA* Service) {
  if (Service->DefaultInterface) {
    Ip4InterfaceCancelReceive(Service->DefaultInterface);
    Ip4InterfaceRelease(Service->DefaultInterface, nullptr);
    Service->DefaultInterface = nullptr;
  }
  if (Service->DefaultRouteTable) {
    Ip4RouteTableRelease(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
  }
  Service->State = IP4_SERVICE_UNSTARTED;
  IP4_LINK_INTERFACE* Interface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  IP4_ROUTE_AREA* Table = Interface ? Ip4RouteTableCreate() : nullptr;
  if (!Table) {
    if (Interface) Ip4InterfaceRelease(Interface, nullptr);
    return;
  }
  ListInsertHead(&Service->Interfaces, &Interface->Link);
  Service->DefaultInterface = Interface;
  Service->DefaultRouteTable = Table;
  Ip4InterfaceReceive(Interface, nullptr, Ip4FrameArrived, Service);
}

EFI_STATUS EFIAPI Ip4BindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE* ChildHandleBuffer) {
  BOOLEAN IsDhcpChild = FALSE;
  EFI_HANDLE Nic = NetFindNicHandle(Controller, &EFI_MANAGED_NETWORK_PROTOCOL_GUID);
  if (!Nic) Nic = NetFindNicHandle(Controller, &EFI_ARP_PROTOCOL_GUID);
  if (!Nic) {
    Nic = NetFindNicHandle(Controller, &EFI_DHCP4_PROTOCOL_GUID);
    IsDhcpChild = Nic != nullptr;
  }
  if (!Nic) return EFI_SUCCESS;
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  if (EFI_ERROR(LibBootServices->OpenProtocol(Nic, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID,
                                              reinterpret_cast<void**>(&Binding), This->DriverBindingHandle, Nic,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_DEVICE_ERROR;
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_PROTOCOL(Binding);
  IP4_TPL_GUARD Tpl;
  if (IsDhcpChild) {
    IP4_CONFIG2_STATE* State = &Service->Ip4Config2Instance;
    const EFI_STATUS Status = Ip4Cfg2DhcpChildDestroy(State);
    if (State->Dhcp4Event) {
      LibBootServices->CloseEvent(State->Dhcp4Event);
      State->Dhcp4Event = nullptr;
    }
    return Status;
  }
  if (NumberOfChildren != 0) {
    DESTROY_CHILD_CONTEXT Context = {Binding, NumberOfChildren, ChildHandleBuffer};
    return NetListDrain(&Service->Children, Ip4DestroyChildInList, &Context, nullptr);
  }
  if (Service->DefaultInterface && Controller == Service->DefaultInterface->ArpHandle) {
    RenewDefaultInterface(Service);
    return EFI_SUCCESS;
  }
  if (!ListIsEmpty(&Service->Children)) return EFI_SUCCESS;
  const INTN OldState = Service->State;
  Service->State = IP4_SERVICE_DESTROY;
  const EFI_STATUS Status = Ip4ServiceClean(Service);
  if (EFI_ERROR(Status)) {
    Service->State = OldState;
    return Status;
  }
  UninstallService(Service);
  UefiNameTableFree(ControllerNameTable);
  ControllerNameTable = nullptr;
  PoolFree(Service);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4SbCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  if (!This || !ChildHandle) return EFI_INVALID_PARAMETER;
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_PROTOCOL(This);
  auto* Instance = static_cast<IP4_PROTOCOL_INSTANCE*>(PoolAlloc(sizeof(IP4_PROTOCOL_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Ip4InstanceInit(Service, Instance);
  EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(ChildHandle, &EFI_IP4_PROTOCOL_GUID,
                                                                         &Instance->Ip4Proto, nullptr);
  if (!EFI_ERROR(Status)) {
    Instance->Handle = *ChildHandle;
    EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
    Status = LibBootServices->OpenProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&Mnp), gIp4DriverBinding.DriverBindingHandle,
                                           Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status))
      LibBootServices->UninstallMultipleProtocolInterfaces(Instance->Handle, &EFI_IP4_PROTOCOL_GUID,
                                                           &Instance->Ip4Proto, nullptr);
  }
  if (EFI_ERROR(Status)) {
    Ip4InstanceClean(Instance);
    PoolFree(Instance);
    return Status;
  }
  IP4_TPL_GUARD Tpl;
  ListInsertTail(&Service->Children, &Instance->Link);
  ++Service->NumChildren;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4SbDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  if (!This || !ChildHandle) return EFI_INVALID_PARAMETER;
  IP4_SERVICE_DATA* Service = IP4_SERVICE_FROM_PROTOCOL(This);
  EFI_IP4_PROTOCOL* Ip4;
  if (EFI_ERROR(LibBootServices->OpenProtocol(ChildHandle, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Ip4),
                                              gIp4DriverBinding.DriverBindingHandle, ChildHandle,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    return EFI_UNSUPPORTED;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(Ip4);
  if (Instance->Service != Service) return EFI_INVALID_PARAMETER;

  EFI_TPL OldTpl = LibBootServices->RaiseTPL(TPL_CALLBACK);
  if (Instance->State == IP4_STATE_DESTROY) {
    LibBootServices->RestoreTPL(OldTpl);
    return EFI_SUCCESS;
  }
  const INTN OldState = Instance->State;
  Instance->State = IP4_STATE_DESTROY;
  LibBootServices->CloseProtocol(Service->MnpChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID,
                                 gIp4DriverBinding.DriverBindingHandle, ChildHandle);
  if (Instance->Interface && Instance->Interface->Arp)
    LibBootServices->CloseProtocol(Instance->Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                   gIp4DriverBinding.DriverBindingHandle, ChildHandle);
  LibBootServices->RestoreTPL(OldTpl);

  EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(ChildHandle, &EFI_IP4_PROTOCOL_GUID,
                                                                           &Instance->Ip4Proto, nullptr);
  OldTpl = LibBootServices->RaiseTPL(TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    Instance->State = OldState;
    LibBootServices->RestoreTPL(OldTpl);
    return Status;
  }
  Status = Ip4InstanceClean(Instance);
  if (EFI_ERROR(Status)) {
    EFI_HANDLE Handle = ChildHandle;
    LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &EFI_IP4_PROTOCOL_GUID, &Instance->Ip4Proto, nullptr);
    Instance->State = OldState;
    LibBootServices->RestoreTPL(OldTpl);
    return Status;
  }
  ListRemove(&Instance->Link);
  --Service->NumChildren;
  Ip4ServiceUpdateReceiveFilter(Service, FALSE);
  LibBootServices->RestoreTPL(OldTpl);
  PoolFree(Instance);
  return EFI_SUCCESS;
}

constexpr NAME_TABLE_ENTRY DRIVER_NAME_TABLE[] = {
    {const_cast<CHAR8*>("eng;en"), const_cast<CHAR16*>(u"IP4 Network Service Driver")},
    {nullptr, nullptr},
};

EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;
EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2;

EFI_STATUS EFIAPI Ip4NameGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName) {
  return UefiNameTableLookup(Language, This->SupportedLanguages, DRIVER_NAME_TABLE, DriverName,
                             This == &gIp4ComponentName);
}

EFI_STATUS Ip4NameUpdateControllerName(EFI_IP4_PROTOCOL* Ip4) {
  if (!Ip4) return EFI_INVALID_PARAMETER;
  EFI_IP4_MODE_DATA Mode;
  TRY(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr));
  CHAR16 Name[80];
  if (Mode.IsStarted && Mode.IsConfigured) {
    const UINT8* A = Mode.ConfigData.StationAddress.Addr;
    FormatSPrint(Name, sizeof(Name), u"IPv4 (SrcIP=%d.%d.%d.%d)", A[0], A[1], A[2], A[3]);
  } else {
    FormatSPrint(Name, sizeof(Name), u"IPv4 (Not started)");
  }
  UefiNameTableFree(ControllerNameTable);
  ControllerNameTable = nullptr;
  TRY(UefiNameTableAdd("eng", gIp4ComponentName.SupportedLanguages, &ControllerNameTable, Name, TRUE));
  return UefiNameTableAdd("en", gIp4ComponentName2.SupportedLanguages, &ControllerNameTable, Name, FALSE);
}

EFI_STATUS EFIAPI Ip4NameGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller,
                                           EFI_HANDLE ChildHandle, const CHAR8* Language, CHAR16** ControllerName) {
  if (!ChildHandle) return EFI_UNSUPPORTED;
  TRY(UefiIsChildHandle(Controller, ChildHandle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID));
  EFI_IP4_PROTOCOL* Ip4;
  TRY(LibBootServices->OpenProtocol(ChildHandle, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Ip4),
                                    gIp4DriverBinding.DriverBindingHandle, ChildHandle,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  TRY(Ip4NameUpdateControllerName(Ip4));
  return UefiNameTableLookup(Language, This->SupportedLanguages, ControllerNameTable, ControllerName,
                             This == &gIp4ComponentName);
}

}  // namespace

EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {
    Ip4BindingSupported, Ip4BindingStart, Ip4BindingStop, 0xA, nullptr, nullptr};

IP4_IGMP_PORT Ip4IgmpPortOf(IP4_SERVICE_DATA* Service) { return {Service->Mnp, IgmpSend, Service}; }

EFI_STATUS Ip4ServiceUpdateReceiveFilter(IP4_SERVICE_DATA* Service, BOOLEAN Force) {
  if (!Force) {
    BOOLEAN Wanted = FALSE;
    LIST_LINK* Interfaces = &Service->Interfaces;
    for (LIST_LINK* Entry = ListFirst(Interfaces); !ListIsHead(Interfaces, Entry);
         Entry = ListNext(Interfaces, Entry)) {
      auto* Interface = BASE_CR(Entry, IP4_LINK_INTERFACE, Link);
      Interface->PromiscRecv = FALSE;
      LIST_LINK* Instances = &Interface->IpInstances;
      for (LIST_LINK* Item = ListFirst(Instances); !ListIsHead(Instances, Item); Item = ListNext(Instances, Item))
        if (INSTANCE_FROM_ADDR_LINK(Item)->ConfigData.AcceptPromiscuous) Interface->PromiscRecv = TRUE;
      Wanted |= Interface->PromiscRecv;
    }
    if (Wanted == Service->MnpConfigData.EnablePromiscuousReceive) return EFI_SUCCESS;
    Service->MnpConfigData.EnablePromiscuousReceive = Wanted;
  }
  const EFI_STATUS Status = Service->Mnp->Configure(Service->Mnp, &Service->MnpConfigData);
  if (EFI_ERROR(Status) && !Force)
    Service->MnpConfigData.EnablePromiscuousReceive = !Service->MnpConfigData.EnablePromiscuousReceive;
  return Status;
}

EFI_STATUS EFIAPI Ip4DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ListInit(&gIp4Config2Instances);
  gIp4ComponentName = {Ip4NameGetDriverName, Ip4NameGetControllerName, "eng"};
  gIp4ComponentName2 = {Ip4NameGetDriverName, Ip4NameGetControllerName, "en"};
  void* Registration;
  EventCreateProtocolNotify(&EFI_IPSEC2_PROTOCOL_GUID, TPL_CALLBACK, Ip4IpSecInstalledNotify, nullptr, &Registration);
  return UefiInstallDriverBindingNames(ImageHandle, SystemTable, &gIp4DriverBinding, ImageHandle, &gIp4ComponentName,
                                       &gIp4ComponentName2);
}
