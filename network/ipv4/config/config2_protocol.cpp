// EFI_IP4_CONFIG2_PROTOCOL of one NIC: five data items applied to the service's default interface and route
// table, DHCP under the DHCP policy, the events registered for each item, and the stored settings. Everything
// runs at TPL_CALLBACK.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/tables_events.h"
#include "libraries/net/dpc.h"
#include "libraries/net/ip4_address.h"
#include "libraries/net/net_list.h"
#include "network/ipv4/config/config2_items.h"
#include "network/ipv4/driver/ip4_driver.h"

LIST_LINK gIp4Config2Instances;

void EFIAPI Ip4Cfg2DhcpServiceAppeared(EFI_EVENT Event, void* Context);

namespace {

#define CONFIG2_FROM_LINK(Entry) BASE_CR(Entry, IP4_CONFIG2_STATE, Link)
#define INSTANCE_FROM_ADDR_LINK(Entry) BASE_CR(Entry, IP4_PROTOCOL_INSTANCE, AddrLink)

constexpr UINT8 DHCP4_TAG_PARA_LIST = 55;
constexpr UINT8 DHCP4_TAG_DNS_SERVER = 6;
constexpr UINT8 REQUESTED_OPTIONS[] = {1, 3, 6};

IP4_SERVICE_DATA* ServiceOf(IP4_CONFIG2_STATE* State) { return IP4_SERVICE_FROM_CONFIG2(State); }

EFI_STATUS Ip4Cfg2RaiseNotifyEvent(NET_KEY_MAP*, NET_MAP_ITEM* Item, void*) {
  LibBootServices->SignalEvent(static_cast<EFI_EVENT>(Item->Key));
  return EFI_SUCCESS;
}

void SignalItem(IP4_CONFIG2_ITEM_SLOT* Item) { NetMapForEach(&Item->EventMap, Ip4Cfg2RaiseNotifyEvent, nullptr); }

void ForgetItemData(IP4_CONFIG2_ITEM_SLOT* Item) {
  if (Item->Data) PoolFree(Item->Data);
  Item->Data = nullptr;
  Item->DataSize = 0;
  Item->Status = EFI_NOT_FOUND;
}

// Drops the default interface and route table and makes fresh ones that receive; on failure the service has no
// default interface.
EFI_STATUS RebuildDefaultInterface(IP4_SERVICE_DATA* Service) {
  if (Service->DefaultInterface) {
    if (Service->DefaultRouteTable) Ip4RouteTableRelease(Service->DefaultRouteTable);
    Service->DefaultRouteTable = nullptr;
    Ip4InterfaceCancelReceive(Service->DefaultInterface);
    Ip4InterfaceRelease(Service->DefaultInterface, nullptr);
    Service->DefaultInterface = nullptr;
  }
  Ip4ReasmTableClear(&Service->Assemble);
  IP4_LINK_INTERFACE* Interface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
  if (!Interface) return EFI_OUT_OF_RESOURCES;
  IP4_ROUTE_AREA* Table = Ip4RouteTableCreate();
  if (!Table) {
    Ip4InterfaceRelease(Interface, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertHead(&Service->Interfaces, &Interface->Link);
  Service->DefaultInterface = Interface;
  Service->DefaultRouteTable = Table;
  Ip4InterfaceReceive(Interface, nullptr, Ip4FrameArrived, Service);
  // The gateways' default routes belong in every default route table.
  Ip4Cfg2AddGatewayRoutes(&Service->Ip4Config2Instance.DataItem[Ip4Config2DataTypeGateway], Table);
  return EFI_SUCCESS;
}

void Ip4Cfg2SwitchPolicy(IP4_SERVICE_DATA* Service, UINT32 NewPolicy) {
  if (EFI_ERROR(RebuildDefaultInterface(Service))) return;
  if (Service->State == IP4_SERVICE_CONFIGED) Service->State = IP4_SERVICE_UNSTARTED;
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    Service->Reconfig = TRUE;
    Ip4Cfg2StartDhcp(&Service->Ip4Config2Instance);
  }
}

EFI_STATUS Ip4Cfg2ApplyDefaultAddress(IP4_SERVICE_DATA* Service, UINT32 Ip, UINT32 Netmask) {
  if (NetAddrMaskToPrefix(Netmask) > 32) return EFI_INVALID_PARAMETER;
  IP4_LINK_INTERFACE* Interface = Service->DefaultInterface;
  if (Interface && Interface->Configured && Interface->Ip == Ip && Interface->SubnetMask == Netmask) {
    Service->State = IP4_SERVICE_CONFIGED;
    return EFI_SUCCESS;
  }
  // Only an interface that holds an address already is replaced: instances waiting on an address-less default
  // interface get the new address on it.
  if (!Interface || (Service->Reconfig && Interface->Configured)) {
    TRY(RebuildDefaultInterface(Service));
    Interface = Service->DefaultInterface;
  }
  if (Service->State == IP4_SERVICE_CONFIGED) Service->State = IP4_SERVICE_UNSTARTED;
  TRY(Ip4InterfaceSetAddress(Interface, Ip, Netmask));
  if (Interface->Arp) {
    LIST_LINK* List = &Interface->IpInstances;
    for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
      EFI_ARP_PROTOCOL* Arp;
      TRY(LibBootServices->OpenProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Arp),
                                        gIp4DriverBinding.DriverBindingHandle, INSTANCE_FROM_ADDR_LINK(Entry)->Handle,
                                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
    }
  }
  Ip4RouteAdd(Service->DefaultRouteTable, Ip, Netmask, 0);
  Ip4RouteAdd(Service->DefaultRouteTable, Ip & Netmask, Netmask, 0);
  Service->State = IP4_SERVICE_CONFIGED;
  Service->Reconfig = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2ApplyDefaultConfig(IP4_SERVICE_DATA* Service, UINT32 Ip, UINT32 Netmask, UINT32 Gateway) {
  TRY(Ip4Cfg2ApplyDefaultAddress(Service, Ip, Netmask));
  if (Gateway != 0) Ip4RouteAdd(Service->DefaultRouteTable, 0, 0, Gateway);
  return EFI_SUCCESS;
}

void CloseDhcpEvent(IP4_CONFIG2_STATE* State) {
  if (!State->Dhcp4Event) return;
  LibBootServices->CloseEvent(State->Dhcp4Event);
  State->Dhcp4Event = nullptr;
}

// Stops and forgets the DHCP child; a service that was only started goes back to not started, so that the next
// request for the default address tries again.
void Ip4Cfg2DhcpCleanUp(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  if (State->Dhcp4) {
    State->Dhcp4->Stop(State->Dhcp4);
    LibBootServices->CloseProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL_GUID, Service->Image, Service->Controller);
    State->Dhcp4 = nullptr;
  }
  if (State->Dhcp4Handle) {
    NetDestroyServiceChild(Service->Controller, Service->Image, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID,
                           State->Dhcp4Handle);
    State->Dhcp4Handle = nullptr;
  }
  CloseDhcpEvent(State);
  if (Service->State == IP4_SERVICE_STARTED) Service->State = IP4_SERVICE_UNSTARTED;
}

void TakeDnsServers(IP4_CONFIG2_STATE* State, EFI_DHCP4_PACKET* Reply) {
  UINT32 Count = 0;
  if (State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, nullptr) != EFI_BUFFER_TOO_SMALL || Count == 0) return;
  PoolPtr<EFI_DHCP4_PACKET_OPTION*> Options(
      static_cast<EFI_DHCP4_PACKET_OPTION**>(PoolAllocZeroed(Count * sizeof(EFI_DHCP4_PACKET_OPTION*))));
  if (!Options) return;
  if (EFI_ERROR(State->Dhcp4->Parse(State->Dhcp4, Reply, &Count, Options.Get()))) return;
  for (UINT32 Index = 0; Index < Count; ++Index) {
    const EFI_DHCP4_PACKET_OPTION* Option = Options.Get()[Index];
    if (Option->OpCode != DHCP4_TAG_DNS_SERVER) continue;
    if (Option->Length != 0 && Option->Length % 4 == 0)
      Ip4Cfg2SetDnsList(&State->DataItem[Ip4Config2DataTypeDnsServer], Option->Length, Option->Data);
    return;
  }
}

void EFIAPI Ip4Cfg2DhcpDone(EFI_EVENT, void* Context) {
  auto* State = static_cast<IP4_CONFIG2_STATE*>(Context);
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  EFI_DHCP4_MODE_DATA Mode;
  if (State->Dhcp4 && !EFI_ERROR(State->Dhcp4->GetModeData(State->Dhcp4, &Mode)) && Mode.State == Dhcp4Bound &&
      !EFI_ERROR(Ip4Cfg2ApplyDefaultConfig(Service, Ip4NtoHl(Mode.ClientAddress), Ip4NtoHl(Mode.SubnetMask),
                                           Ip4NtoHl(Mode.RouterAddress)))) {
    TakeDnsServers(State, Mode.ReplyPacket);
  }
  Ip4Cfg2DhcpCleanUp(State);
  DpcRunQueued();
}

EFI_STATUS StartDhcpChild(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  EFI_STATUS Status = NetCreateServiceChild(Service->Controller, Service->Image,
                                            &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &State->Dhcp4Handle);
  if (EFI_ERROR(Status)) {
    State->Dhcp4Handle = nullptr;
    if (Status == EFI_UNSUPPORTED && !State->Dhcp4SbNotifyEvent) {
      State->Dhcp4SbNotifyEvent = EventCreateProtocolNotify(&EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, TPL_CALLBACK,
                                                            Ip4Cfg2DhcpServiceAppeared, State, &State->Registration);
    }
    return Status;
  }
  if (State->Dhcp4SbNotifyEvent) {
    LibBootServices->CloseEvent(State->Dhcp4SbNotifyEvent);
    State->Dhcp4SbNotifyEvent = nullptr;
  }
  TRY(LibBootServices->OpenProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&State->Dhcp4), Service->Image, Service->Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  EFI_DHCP4_MODE_DATA Mode;
  TRY(State->Dhcp4->GetModeData(State->Dhcp4, &Mode));
  if (Mode.State == Dhcp4Bound) {
    Ip4Cfg2DhcpDone(nullptr, State);
    return EFI_SUCCESS;
  }
  UINT8 OptionBytes[2 + sizeof(REQUESTED_OPTIONS)] = {DHCP4_TAG_PARA_LIST, sizeof(REQUESTED_OPTIONS)};
  MemCopy(OptionBytes + 2, REQUESTED_OPTIONS, sizeof(REQUESTED_OPTIONS));
  auto* Option = reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(OptionBytes);
  EFI_DHCP4_CONFIG_DATA Config = Mode.ConfigData;
  Config.OptionCount = 1;
  Config.OptionList = &Option;
  TRY(State->Dhcp4->Configure(State->Dhcp4, &Config));
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4Cfg2DhcpDone, State, &State->Dhcp4Event));
  TRY(State->Dhcp4->Start(State->Dhcp4, State->Dhcp4Event));
  Service->State = IP4_SERVICE_STARTED;
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2IfInfoHandler(IP4_CONFIG2_STATE* State, UINTN* DataSize, void* Data) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  EFI_IP4_ROUTE_TABLE* Routes = nullptr;
  UINT32 RouteCount = 0;
  if (Service->DefaultRouteTable) TRY(Ip4RouteTableExport(Service->DefaultRouteTable, &Routes, &RouteCount));
  PoolPtr<EFI_IP4_ROUTE_TABLE> Owned(Routes);
  const UINTN Needed = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + RouteCount * sizeof(EFI_IP4_ROUTE_TABLE);
  if (*DataSize < Needed) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* Info = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(Data);
  MemCopy(Info, &State->InterfaceInfo, sizeof(*Info));
  if (IP4_LINK_INTERFACE* Interface = Service->DefaultInterface) {
    Info->StationAddress = Ip4HtoNl(Interface->Ip);
    Info->SubnetMask = Ip4HtoNl(Interface->SubnetMask);
  }
  if (Service->DefaultRouteTable) {
    Info->RouteTableSize = RouteCount;
    Info->RouteTable = reinterpret_cast<EFI_IP4_ROUTE_TABLE*>(Info + 1);
    if (RouteCount) MemCopy(Info->RouteTable, Routes, RouteCount * sizeof(EFI_IP4_ROUTE_TABLE));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2PolicyHandler(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (DataSize != sizeof(UINT32)) return EFI_BAD_BUFFER_SIZE;
  const UINT32 NewPolicy = MemReadUnaligned32(Data);
  if (NewPolicy >= Ip4Config2PolicyMax) return EFI_INVALID_PARAMETER;
  if (NewPolicy == State->Policy) return EFI_ABORTED;
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    for (UINT32 Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; ++Type) {
      ForgetItemData(&State->DataItem[Type]);
      SignalItem(&State->DataItem[Type]);
    }
  } else {
    if (State->Dhcp4Handle) Ip4Cfg2DhcpChildDestroy(State);
    CloseDhcpEvent(State);
  }
  State->Policy = NewPolicy;
  Ip4Cfg2SwitchPolicy(ServiceOf(State), NewPolicy);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2ManualAddressHandler(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (DataSize == 0 || DataSize % sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
  if (State->Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  TRY(Ip4Cfg2CheckManualAddress(DataSize, Data));
  IP4_CONFIG2_ITEM_SLOT* Item = &State->DataItem[Ip4Config2DataTypeManualAddress];
  void* Copy = PoolAllocCopy(DataSize, Data);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  if (Item->Data) PoolFree(Item->Data);
  Item->Data = Copy;
  Item->DataSize = DataSize;
  Item->Status = EFI_NOT_READY;
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  Service->Reconfig = TRUE;
  auto* First = static_cast<const EFI_IP4_CONFIG2_MANUAL_ADDRESS*>(Copy);
  const EFI_STATUS Status = Ip4Cfg2ApplyDefaultAddress(Service, Ip4NtoHl(First->Address), Ip4NtoHl(First->SubnetMask));
  if (EFI_ERROR(Status)) {
    ForgetItemData(Item);
    return Status;
  }
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4Cfg2GatewayHandler(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  return Ip4Cfg2SetGateways(&State->DataItem[Ip4Config2DataTypeGateway], State->Policy,
                            ServiceOf(State)->DefaultRouteTable, DataSize, Data);
}

EFI_STATUS Ip4Cfg2DnsHandler(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data) {
  if (State->Policy != Ip4Config2PolicyStatic) return EFI_WRITE_PROTECTED;
  return Ip4Cfg2SetDnsList(&State->DataItem[Ip4Config2DataTypeDnsServer], DataSize, Data);
}

EFI_STATUS EFIAPI Ip4Cfg2SetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                 void* Data) {
  if (!This || !Data) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  IP4_CONFIG2_ITEM_SLOT* Item = &State->DataItem[DataType];
  if (Item->Status == EFI_NOT_READY) return EFI_ACCESS_DENIED;
  if (!Item->SetData) return EFI_WRITE_PROTECTED;
  const EFI_STATUS Status = Item->SetData(State, DataSize, Data);
  if (Status == EFI_ABORTED) {
    SignalItem(Item);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) return Status;
  SignalItem(Item);
  Ip4Cfg2SaveVariable(ServiceOf(State)->MacString, State->DataItem);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Cfg2GetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN* DataSize,
                                 void* Data) {
  if (!This || !DataSize || (*DataSize != 0 && !Data)) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  IP4_CONFIG2_ITEM_SLOT* Item = &State->DataItem[DataType];
  if (EFI_ERROR(Item->Status)) return Item->Status;
  if (Item->GetData) return Item->GetData(State, DataSize, Data);
  if (*DataSize < Item->DataSize) {
    *DataSize = Item->DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Item->DataSize;
  MemCopy(Data, Item->Data, Item->DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Cfg2RegisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                            EFI_EVENT Event) {
  if (!This || !Event) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_UNSUPPORTED;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  NET_KEY_MAP* Map = &State->DataItem[DataType].EventMap;
  if (NetMapLookup(Map, Event)) return EFI_ACCESS_DENIED;
  return EFI_ERROR(NetMapAdd(Map, Event, nullptr)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Cfg2UnregisterDataNotify(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                              EFI_EVENT Event) {
  if (!This || !Event) return EFI_INVALID_PARAMETER;
  if (DataType >= Ip4Config2DataTypeMaximum) return EFI_NOT_FOUND;
  IP4_CONFIG2_STATE* State = IP4_CONFIG2_STATE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  NET_KEY_MAP* Map = &State->DataItem[DataType].EventMap;
  NET_MAP_ITEM* Item = NetMapLookup(Map, Event);
  if (!Item) return EFI_NOT_FOUND;
  NetMapDelete(Map, Item, nullptr);
  return EFI_SUCCESS;
}

void Ip4Cfg2FillIfInfo(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  EFI_IP4_CONFIG2_INTERFACE_INFO& Info = State->InterfaceInfo;
  FormatSPrint(Info.Name, sizeof(Info.Name), u"eth%d", UINTN(State->IfIndex));
  Info.IfType = Service->SnpMode.IfType;
  Info.HwAddressSize = Service->SnpMode.HwAddressSize;
  Info.HwAddress = Service->SnpMode.CurrentAddress;
}

void LinkByIndex(IP4_CONFIG2_STATE* State) {
  UINT16 Index = 0;
  LIST_LINK* Head = &gIp4Config2Instances;
  LIST_LINK* Entry = ListFirst(Head);
  for (; !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    if (CONFIG2_FROM_LINK(Entry)->IfIndex > Index) break;
    ++Index;
  }
  State->IfIndex = Index;
  if (ListIsHead(Head, Entry))
    ListInsertTail(Head, &State->Link);
  else
    NetListPutBefore(Entry, &State->Link);
}

void SetUpItems(IP4_CONFIG2_STATE* State) {
  static constexpr IP4_CONFIG2_SET_DATA SETTERS[IP4_CONFIG2_ITEM_COUNT] = {
      nullptr, Ip4Cfg2PolicyHandler, Ip4Cfg2ManualAddressHandler, Ip4Cfg2GatewayHandler, Ip4Cfg2DnsHandler};
  for (UINTN Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
    IP4_CONFIG2_ITEM_SLOT& Item = State->DataItem[Type];
    NetMapSetUp(&Item.EventMap);
    Item.SetData = SETTERS[Type];
    Item.Status = EFI_NOT_FOUND;
  }
  IP4_CONFIG2_ITEM_SLOT& IfInfo = State->DataItem[Ip4Config2DataTypeInterfaceInfo];
  IfInfo.GetData = Ip4Cfg2IfInfoHandler;
  IfInfo.Data = &State->InterfaceInfo;
  IfInfo.DataSize = sizeof(State->InterfaceInfo);
  IfInfo.Attribute = IP4_CONFIG2_ATTR_FIXED_SIZE | IP4_CONFIG2_ATTR_VOLATILE;
  IfInfo.Status = EFI_SUCCESS;
  IP4_CONFIG2_ITEM_SLOT& Policy = State->DataItem[Ip4Config2DataTypePolicy];
  State->Policy = Ip4Config2PolicyDhcp;
  Policy.Data = &State->Policy;
  Policy.DataSize = sizeof(State->Policy);
  Policy.Attribute = IP4_CONFIG2_ATTR_FIXED_SIZE;
  Policy.Status = EFI_SUCCESS;
}

// The stored items go through their own handlers; each gets a copy, since a handler frees the item's old data.
void ApplyStoredItems(IP4_CONFIG2_STATE* State) {
  for (UINTN Type = Ip4Config2DataTypePolicy; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
    IP4_CONFIG2_ITEM_SLOT& Item = State->DataItem[Type];
    // The policy compares equal to itself and changes nothing.
    if (Type == Ip4Config2DataTypePolicy || EFI_ERROR(Item.Status) || Item.DataSize == 0) continue;
    PoolPtr<UINT8> Copy(static_cast<UINT8*>(PoolAllocCopy(Item.DataSize, Item.Data)));
    if (!Copy) continue;
    Item.SetData(State, Item.DataSize, Copy.Get());
  }
}

}  // namespace

void EFIAPI Ip4Cfg2DhcpServiceAppeared(EFI_EVENT, void* Context) {
  auto* State = static_cast<IP4_CONFIG2_STATE*>(Context);
  if (!State->Dhcp4Handle && State->Policy == Ip4Config2PolicyDhcp) Ip4Cfg2StartDhcp(State);
}

EFI_STATUS Ip4Cfg2StartDhcp(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  // A static address is never replaced by a lease.
  if (State->Policy != Ip4Config2PolicyDhcp) return EFI_SUCCESS;
  if (Service->State != IP4_SERVICE_UNSTARTED || State->Dhcp4Handle) return EFI_SUCCESS;
  const EFI_STATUS Status = StartDhcpChild(State);
  if (EFI_ERROR(Status)) Ip4Cfg2DhcpCleanUp(State);
  return Status;
}

EFI_STATUS Ip4Cfg2DhcpChildDestroy(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  if (State->Dhcp4) {
    State->Dhcp4->Stop(State->Dhcp4);
    State->Dhcp4->Configure(State->Dhcp4, nullptr);
    State->Dhcp4 = nullptr;
    TRY(LibBootServices->CloseProtocol(State->Dhcp4Handle, &EFI_DHCP4_PROTOCOL_GUID, Service->Image,
                                       Service->Controller));
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (State->Dhcp4Handle) {
    Status = NetDestroyServiceChild(Service->Controller, Service->Image, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID,
                                    State->Dhcp4Handle);
    State->Dhcp4Handle = nullptr;
  }
  if (Service->State == IP4_SERVICE_STARTED) Service->State = IP4_SERVICE_UNSTARTED;
  return Status;
}

EFI_STATUS Ip4Cfg2InstanceSetUp(IP4_CONFIG2_STATE* State) {
  IP4_SERVICE_DATA* Service = ServiceOf(State);
  State->Signature = IP4_CONFIG2_SIGNATURE;
  LinkByIndex(State);
  SetUpItems(State);
  Ip4Cfg2FillIfInfo(State);
  State->Initialised = TRUE;
  EFI_STATUS Status = Ip4Cfg2LoadVariable(Service->MacString, State->DataItem);
  if (Status == EFI_NOT_FOUND) Status = Ip4Cfg2SaveVariable(Service->MacString, State->DataItem);
  if (EFI_ERROR(Status)) return Status;
  ApplyStoredItems(State);
  State->Ip4Config2 = {Ip4Cfg2SetData, Ip4Cfg2GetData, Ip4Cfg2RegisterDataNotify, Ip4Cfg2UnregisterDataNotify};
  return Ip4Cfg2FormInstall(State);
}

void Ip4Cfg2InstanceTearDown(IP4_CONFIG2_STATE* State) {
  if (!State->Initialised) return;
  if (State->Dhcp4Handle) Ip4Cfg2DhcpChildDestroy(State);
  CloseDhcpEvent(State);
  if (State->Dhcp4SbNotifyEvent) {
    LibBootServices->CloseEvent(State->Dhcp4SbNotifyEvent);
    State->Dhcp4SbNotifyEvent = nullptr;
  }
  for (UINTN Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; ++Type) {
    IP4_CONFIG2_ITEM_SLOT& Item = State->DataItem[Type];
    if (!(Item.Attribute & IP4_CONFIG2_ATTR_FIXED_SIZE)) ForgetItemData(&Item);
    NetMapTearDown(&Item.EventMap);
  }
  Ip4Cfg2FormUninstall(State);
  ListRemove(&State->Link);
  State->Initialised = FALSE;
}
