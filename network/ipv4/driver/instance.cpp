// EFI_IP4_PROTOCOL instances: GetModeData, Configure, Groups, Routes and Poll, the configuration onto a link
// interface (an own address or the service's default one), and the service's one-second timer with the
// reconfiguration when the media comes back.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/net/dpc.h"
#include "libraries/net/ip4_address.h"
#include "network/ipv4/driver/ip4_driver.h"
#include "network/ipv4/messages/icmp_messages.h"

IP4_TPL_GUARD::IP4_TPL_GUARD() : Old_(LibBootServices->RaiseTPL(TPL_CALLBACK)) {}
IP4_TPL_GUARD::~IP4_TPL_GUARD() { LibBootServices->RestoreTPL(Old_); }

namespace {

constexpr EFI_IP4_ICMP_TYPE IP4_ICMP_SUPPORTED_TABLE[] = {
    {0, 0},  {3, 0},  {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7},  {3, 8},  {3, 9},  {3, 10},
    {3, 11}, {3, 12}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {8, 0}, {11, 0}, {11, 1}, {12, 0},
};
static_assert(sizeof(IP4_ICMP_SUPPORTED_TABLE) / sizeof(IP4_ICMP_SUPPORTED_TABLE[0]) == 23);

BOOLEAN AddressPending(const IP4_PROTOCOL_INSTANCE* Instance) {
  return Instance->ConfigData.UseDefaultAddress && Instance->Interface && !Instance->Interface->Configured;
}

BOOLEAN Ip4AddressMaskAcceptable(UINT32 Ip, UINT32 Netmask) {
  if (Netmask == 0) return Ip == 0;
  const INTN Prefix = NetAddrMaskToPrefix(Netmask);
  if (Prefix > 32) return FALSE;
  const INTN Class = NetAddrClass(Ip);
  if (Class > IP4_ADDR_CLASSC) return FALSE;
  if ((Ip & Netmask) == Ip || (Ip | ~Netmask) == Ip) return FALSE;
  const INTN NetPrefix = Prefix < Class * 8 ? Prefix : Class * 8;
  return (Ip | ~IP4_MASK_TABLE[NetPrefix]) != Ip;
}

// Undoes a configuration's references when a later step fails, or on clean-up.
void DetachInterface(IP4_PROTOCOL_INSTANCE* Instance) {
  if (Instance->Interface) {
    ListRemove(&Instance->AddrLink);
    ListInit(&Instance->AddrLink);
    Ip4InterfaceRelease(Instance->Interface, Instance);
    Instance->Interface = nullptr;
  }
  if (Instance->RouteTable) {
    if (Instance->RouteTable->Next) Ip4RouteTableRelease(Instance->RouteTable->Next);
    Ip4RouteTableRelease(Instance->RouteTable);
    Instance->RouteTable = nullptr;
  }
}

EFI_STATUS ConfigureDefault(IP4_PROTOCOL_INSTANCE* Instance) {
  IP4_SERVICE_DATA* Service = Instance->Service;
  if (Service->State == IP4_SERVICE_UNSTARTED) {
    if (!Service->ReconfigEvent)
      TRY(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4MediaChangeNotify, Service,
                                       &Service->ReconfigEvent));
    TRY(Ip4Cfg2StartDhcp(&Service->Ip4Config2Instance));
  }
  Instance->Interface = Service->DefaultInterface;
  ++Instance->Interface->RefCount;
  ++Service->DefaultRouteTable->RefCount;
  Instance->RouteTable->Next = Service->DefaultRouteTable;
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureOwn(IP4_PROTOCOL_INSTANCE* Instance, UINT32 Ip, UINT32 Netmask) {
  IP4_SERVICE_DATA* Service = Instance->Service;
  IP4_LINK_INTERFACE* Interface = Ip4FindInterfaceByStation(Service, Ip, Netmask);
  if (Interface) {
    ++Interface->RefCount;
  } else {
    Interface = Ip4InterfaceCreate(Service->Mnp, Service->Controller, Service->Image);
    if (!Interface) return EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Ip4InterfaceSetAddress(Interface, Ip, Netmask))) {
      Ip4InterfaceRelease(Interface, nullptr);
      return EFI_DEVICE_ERROR;
    }
    ListInsertTail(&Service->Interfaces, &Interface->Link);
  }
  Instance->Interface = Interface;
  Ip4RouteAdd(Instance->RouteTable, Ip, Netmask, 0);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InstanceConfigure(IP4_PROTOCOL_INSTANCE* Instance, const EFI_IP4_CONFIG_DATA* Config) {
  IP4_SERVICE_DATA* Service = Instance->Service;
  if (Instance->State == IP4_STATE_CONFIGED) {
    if (EFI_ERROR(Ip4InstanceCancel(Instance, nullptr))) return EFI_DEVICE_ERROR;
    Instance->ConfigData = *Config;
    return EFI_SUCCESS;
  }
  Instance->RouteTable = Ip4RouteTableCreate();
  if (!Instance->RouteTable) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Config->UseDefaultAddress
                          ? ConfigureDefault(Instance)
                          : ConfigureOwn(Instance, Ip4NtoHl(Config->StationAddress), Ip4NtoHl(Config->SubnetMask));
  IP4_LINK_INTERFACE* Interface = Instance->Interface;
  if (!EFI_ERROR(Status) && Interface->Arp) {
    EFI_ARP_PROTOCOL* Arp;
    Status = LibBootServices->OpenProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Arp),
                                           gIp4DriverBinding.DriverBindingHandle, Instance->Handle,
                                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  if (EFI_ERROR(Status)) {
    if (Config->UseDefaultAddress && Service->ReconfigEvent) {
      LibBootServices->CloseEvent(Service->ReconfigEvent);
      Service->ReconfigEvent = nullptr;
    }
    DetachInterface(Instance);
    return Status;
  }
  ListInsertTail(&Interface->IpInstances, &Instance->AddrLink);
  Instance->ConfigData = *Config;
  Instance->State = IP4_STATE_CONFIGED;
  return Config->UseDefaultAddress && !Interface->Configured ? EFI_NO_MAPPING : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ProtoGetModeData(const EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Mode,
                                      EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfig, EFI_SIMPLE_NETWORK_MODE* Snp) {
  if (!This) return EFI_INVALID_PARAMETER;
  auto* Instance = IP4_INSTANCE_FROM_PROTOCOL(const_cast<EFI_IP4_PROTOCOL*>(This));
  IP4_SERVICE_DATA* Service = Instance->Service;
  IP4_TPL_GUARD Tpl;
  if (Mode) {
    *Mode = {};
    Mode->IsStarted = Instance->State == IP4_STATE_CONFIGED;
    Mode->MaxPacketSize = Service->IpSec.MaxPacketSize;
    Mode->ConfigData = Instance->ConfigData;
    Mode->GroupCount = Instance->GroupCount;
    Mode->GroupTable = reinterpret_cast<EFI_IPv4_ADDRESS*>(Instance->Groups);
    Mode->IcmpTypeCount = 23;
    Mode->IcmpTypeList = const_cast<EFI_IP4_ICMP_TYPE*>(IP4_ICMP_SUPPORTED_TABLE);
    if (Mode->IsStarted) {
      Mode->ConfigData.StationAddress = Ip4HtoNl(Instance->Interface->Ip);
      Mode->ConfigData.SubnetMask = Ip4HtoNl(Instance->Interface->SubnetMask);
      Mode->IsConfigured = Instance->Interface->Configured;
      TRY(Ip4RouteTableExport(Instance->RouteTable, &Instance->EfiRouteTable, &Instance->EfiRouteCount));
      Mode->RouteTable = Instance->EfiRouteTable;
      Mode->RouteCount = Instance->EfiRouteCount;
    }
  }
  return Service->Mnp->GetModeData(Service->Mnp, MnpConfig, Snp);
}

EFI_STATUS EFIAPI Ip4ProtoConfigure(EFI_IP4_PROTOCOL* This, EFI_IP4_CONFIG_DATA* Config) {
  if (!This) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  if (Config && !Config->UseDefaultAddress &&
      !Ip4AddressMaskAcceptable(Ip4NtoHl(Config->StationAddress), Ip4NtoHl(Config->SubnetMask)))
    return EFI_INVALID_PARAMETER;
  if (Config && Instance->State == IP4_STATE_CONFIGED) {
    const EFI_IP4_CONFIG_DATA& Old = Instance->ConfigData;
    if (Old.UseDefaultAddress != Config->UseDefaultAddress) return EFI_ALREADY_STARTED;
    if (!Config->UseDefaultAddress && (MemCompare(&Old.StationAddress, &Config->StationAddress, 4) != 0 ||
                                       MemCompare(&Old.SubnetMask, &Config->SubnetMask, 4) != 0))
      return EFI_ALREADY_STARTED;
    if (Config->UseDefaultAddress && AddressPending(Instance)) return EFI_NO_MAPPING;
  }
  EFI_STATUS Status;
  if (!Config) {
    Status = Ip4InstanceClean(Instance);
    if (Instance->State == IP4_STATE_CONFIGED) Instance->State = IP4_STATE_UNCONFIGED;
  } else {
    Status = Ip4InstanceConfigure(Instance, Config);
  }
  Ip4ServiceUpdateReceiveFilter(Instance->Service, FALSE);
  return Status;
}

EFI_STATUS EFIAPI Ip4ProtoGroups(EFI_IP4_PROTOCOL* This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS* GroupAddress) {
  if (!This || (JoinFlag && !GroupAddress)) return EFI_INVALID_PARAMETER;
  if (GroupAddress && NetAddrClass(Ip4NtoHl(*GroupAddress)) != IP4_ADDR_CLASSD) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  if (AddressPending(Instance)) return EFI_NO_MAPPING;
  return Ip4InstanceGroups(Instance, JoinFlag, GroupAddress);
}

EFI_STATUS EFIAPI Ip4ProtoRoutes(EFI_IP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                                 EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress) {
  if (!This || !SubnetAddress || !SubnetMask || !GatewayAddress) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  if (AddressPending(Instance)) return EFI_NO_MAPPING;
  const UINT32 Dest = Ip4NtoHl(*SubnetAddress);
  const UINT32 Netmask = Ip4NtoHl(*SubnetMask);
  const UINT32 Nexthop = Ip4NtoHl(*GatewayAddress);
  if (NetAddrMaskToPrefix(Netmask) > 32) return EFI_INVALID_PARAMETER;
  IP4_LINK_INTERFACE* Interface = Instance->Interface;
  if (Nexthop != 0 && ((((Interface->Ip ^ Nexthop) & Interface->SubnetMask) != 0) ||
                       Ip4HostCastType(Nexthop, Interface) >= IP4_LOCAL_BROADCAST))
    return EFI_INVALID_PARAMETER;
  return DeleteRoute ? Ip4RouteDelete(Instance->RouteTable, Dest, Netmask, Nexthop)
                     : Ip4RouteAdd(Instance->RouteTable, Dest, Netmask, Nexthop);
}

EFI_STATUS EFIAPI Ip4ProtoPoll(EFI_IP4_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  if (Instance->State == IP4_STATE_UNCONFIGED) return EFI_NOT_STARTED;
  return Instance->Service->Mnp->Poll(Instance->Service->Mnp);
}

// A static address stays as it is: only the DHCP policy takes a new lease when the medium comes back.
void EFIAPI Ip4MediaChangeDpc(void* Context) {
  auto* Service = static_cast<IP4_SERVICE_DATA*>(Context);
  if (Service->Ip4Config2Instance.Policy != Ip4Config2PolicyDhcp) return;
  if (Service->State > IP4_SERVICE_UNSTARTED) Service->State = IP4_SERVICE_UNSTARTED;
  Service->Reconfig = TRUE;
  Ip4Cfg2StartDhcp(&Service->Ip4Config2Instance);
}

}  // namespace

const EFI_IP4_PROTOCOL IP4_PROTOCOL_TEMPLATE = {
    Ip4ProtoGetModeData, Ip4ProtoConfigure, Ip4ProtoGroups, Ip4ProtoRoutes,
    Ip4ProtoTransmit,    Ip4ProtoReceive,   Ip4ProtoCancel, Ip4ProtoPoll,
};

void Ip4InstanceInit(IP4_SERVICE_DATA* Service, IP4_PROTOCOL_INSTANCE* Instance) {
  MemZero(Instance, sizeof(*Instance));
  Instance->Signature = IP4_PROTOCOL_SIGNATURE;
  Instance->Ip4Proto = IP4_PROTOCOL_TEMPLATE;
  Instance->State = IP4_STATE_UNCONFIGED;
  Instance->Service = Service;
  ListInit(&Instance->Link);
  NetMapSetUp(&Instance->RxTokens);
  NetMapSetUp(&Instance->TxTokens);
  ListInit(&Instance->Received);
  ListInit(&Instance->Delivered);
  ListInit(&Instance->AddrLink);
  UefiLockInit(&Instance->RecycleLock, TPL_NOTIFY);
}

EFI_STATUS Ip4InstanceClean(IP4_PROTOCOL_INSTANCE* Instance) {
  if (EFI_ERROR(Ip4InstanceCancel(Instance, nullptr))) return EFI_DEVICE_ERROR;
  if (EFI_ERROR(Ip4InstanceGroups(Instance, FALSE, nullptr))) return EFI_DEVICE_ERROR;
  if (Instance->Interface && Instance->Interface->Arp)
    LibBootServices->CloseProtocol(Instance->Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                   gIp4DriverBinding.DriverBindingHandle, Instance->Handle);
  DetachInterface(Instance);
  Ip4InstanceDropReceived(Instance);
  if (Instance->EfiRouteTable) PoolFree(Instance->EfiRouteTable);
  Instance->EfiRouteTable = nullptr;
  Instance->EfiRouteCount = 0;
  if (Instance->Groups) PoolFree(Instance->Groups);
  Instance->Groups = nullptr;
  Instance->GroupCount = 0;
  NetMapTearDown(&Instance->TxTokens);
  NetMapTearDown(&Instance->RxTokens);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InstanceGroups(IP4_PROTOCOL_INSTANCE* Instance, BOOLEAN JoinFlag, const EFI_IPv4_ADDRESS* GroupAddress) {
  IP4_SERVICE_DATA* Service = Instance->Service;
  const IP4_IGMP_PORT Port = Ip4IgmpPortOf(Service);
  if (JoinFlag) {
    const UINT32 Group = MemReadUnaligned32(GroupAddress);
    for (UINT32 Index = 0; Index < Instance->GroupCount; ++Index)
      if (Instance->Groups[Index] == Group) return EFI_ALREADY_STARTED;
    UINT32* Groups = Ip4GroupArrayAdd(Instance->Groups, Instance->GroupCount, Group);
    if (!Groups) return EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Ip4IgmpJoin(&Service->IgmpCtrl, Port, Ip4Swap32(Group)))) {
      PoolFree(Groups);
      return EFI_DEVICE_ERROR;
    }
    if (Instance->Groups) PoolFree(Instance->Groups);
    Instance->Groups = Groups;
    ++Instance->GroupCount;
    return EFI_SUCCESS;
  }
  // A leave may shorten the array by more than one: Index is checked against what remains.
  for (UINT32 Index = Instance->GroupCount; Index-- > 0;) {
    if (Index >= Instance->GroupCount) continue;
    const UINT32 Group = Instance->Groups[Index];
    if (GroupAddress && Group != MemReadUnaligned32(GroupAddress)) continue;
    if (EFI_ERROR(Ip4IgmpLeave(&Service->IgmpCtrl, Port, Ip4Swap32(Group)))) return EFI_DEVICE_ERROR;
    Instance->GroupCount = Ip4GroupArrayRemove(Instance->Groups, Instance->GroupCount, Group);
    if (Instance->GroupCount == 0) {
      PoolFree(Instance->Groups);
      Instance->Groups = nullptr;
    }
    if (GroupAddress) return EFI_SUCCESS;
  }
  return GroupAddress ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void EFIAPI Ip4ServiceTimerTick(EFI_EVENT, void* Context) {
  auto* Service = static_cast<IP4_SERVICE_DATA*>(Context);
  const BOOLEAN WasPresent = Service->MediaPresent;
  Ip4ReceiveTimersTick(Service);
  Ip4IgmpTimerStep(&Service->IgmpCtrl, Ip4IgmpPortOf(Service));
  // A receive that ended in an error is started again here, once a second at most.
  if (Service->State != IP4_SERVICE_DESTROY && Service->DefaultInterface && !Service->DefaultInterface->RecvRequest)
    Ip4InterfaceReceive(Service->DefaultInterface, nullptr, Ip4FrameArrived, Service);
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  const EFI_STATUS Status = Service->Mnp->GetModeData(Service->Mnp, nullptr, &SnpMode);
  if (!EFI_ERROR(Status) || Status == EFI_NOT_STARTED) Service->MediaPresent = SnpMode.MediaPresent;
  if (!WasPresent && Service->MediaPresent && Service->ReconfigEvent) {
    LibBootServices->SignalEvent(Service->ReconfigEvent);
    DpcRunQueued();
  }
}

void EFIAPI Ip4MediaChangeNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, Ip4MediaChangeDpc, Context); }
