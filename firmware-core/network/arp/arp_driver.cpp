// The ARP service of a card: a managed-network child of type 0x0806 (configured while any ARP child is), the
// cache, the requests waiting for replies with their retries, and the children's protocol.
#include "firmware-core/network/arp/arp_driver.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"
#include "uefi/network/arp.h"
#include "uefi/network/managed_network.h"

namespace {

constexpr UINT16 ARP_ETHER_TYPE = 0x0806, ARP_IP_TYPE = 0x0800, ARP_HW_ETHERNET = 1;
constexpr UINT16 ARP_OP_REQUEST = 1, ARP_OP_REPLY = 2;
constexpr UINTN ARP_PACKET = 28;
constexpr UINTN ARP_CACHE_LARGEST = 256;
constexpr UINT64 ARP_TICK = 1000000;  // 100 ms, in 100 ns units
constexpr UINT32 ARP_DEFAULT_RETRIES = 3;
constexpr UINT64 ARP_DEFAULT_RETRY_TIME = 10000000;            // 1 s
constexpr UINT64 ARP_DEFAULT_ENTRY_TIME = 1200ull * 10000000;  // 20 min

constexpr UINT64 ARP_SERVICE_SIGNATURE = SIGNATURE_64('A', 'r', 'p', 'S', 'e', 'r', 'v', 'e');
constexpr UINT64 ARP_INSTANCE_SIGNATURE = SIGNATURE_64('A', 'r', 'p', 'C', 'h', 'i', 'l', 'd');

struct ARP_SERVICE;

struct ARP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  ARP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_ARP_PROTOCOL Protocol;
  bool Configured;
  bool Destroying;
  UINT8 Station[4];
  UINT64 EntryTime, RetryTime;
  UINT32 Retries;
};

struct ARP_ENTRY {
  LIST_LINK Link;
  UINT8 Ip[4];
  UINT8 Mac[6];
  bool HasMac;
  bool Deny;
  UINT64 Expires;  // 0: static
};

struct ARP_PENDING {
  LIST_LINK Link;
  ARP_INSTANCE* Instance;
  UINT8 Ip[4];
  EFI_EVENT Event;
  UINT8* Mac;  // the caller's buffer
  UINT32 RetriesLeft;
  UINT64 NextRetry;
};

struct ARP_SERVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  bool MnpConfigured;
  bool Stopping;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  bool RxPosted;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN TxToken;
  EFI_EVENT Timer;
  bool TimerRunning;
  UINT64 Now;  // in 100 ns units, advanced by the timer
  UINT8 Mac[6];
  LIST_LINK Instances;
  LIST_LINK Cache;
  UINTN CacheCount;
  LIST_LINK Pending;
};

EFI_STATUS EFIAPI ArpSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI ArpStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI ArpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver = NET_DRIVER_INIT(ArpSupported, ArpStart, ArpStop, u"ARP Network Service Driver", u"ARP Controller");

EFI_HANDLE DriverHandle() { return Driver.Binding.DriverBindingHandle; }

ARP_INSTANCE* InstanceOf(EFI_ARP_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, ARP_INSTANCE, Protocol);
  return Instance->Signature == ARP_INSTANCE_SIGNATURE ? Instance : nullptr;
}

ARP_SERVICE* ServiceOf(EFI_SERVICE_BINDING_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Service = BASE_CR(This, ARP_SERVICE, Binding);
  return Service->Signature == ARP_SERVICE_SIGNATURE ? Service : nullptr;
}

// ---- The cache ---------------------------------------------------------------------------------------------

ARP_ENTRY* CacheFind(ARP_SERVICE* Service, const UINT8* Ip) {
  ARP_ENTRY* Found = nullptr;
  NetEach<ARP_ENTRY>(&Service->Cache, [&](ARP_ENTRY* Entry) {
    if (!Found && memcmp(Entry->Ip, Ip, 4) == 0) Found = Entry;
  });
  return Found;
}

void CacheRemove(ARP_SERVICE* Service, ARP_ENTRY* Entry) {
  ListRemove(&Entry->Link);
  --Service->CacheCount;
  PoolFree(Entry);
}

// A new entry at the front; when the cache is full the dynamic entry at the back (the oldest) makes room.
ARP_ENTRY* CacheAdd(ARP_SERVICE* Service, const UINT8* Ip) {
  if (Service->CacheCount == ARP_CACHE_LARGEST) {
    ARP_ENTRY* Oldest = nullptr;
    NetEach<ARP_ENTRY>(&Service->Cache, [&](ARP_ENTRY* Entry) {
      if (Entry->Expires) Oldest = Entry;
    });
    if (!Oldest) return nullptr;
    CacheRemove(Service, Oldest);
  }
  auto* Entry = static_cast<ARP_ENTRY*>(PoolAllocZeroed(sizeof(ARP_ENTRY)));
  if (!Entry) return nullptr;
  memcpy(Entry->Ip, Ip, 4);
  ListInsertHead(&Service->Cache, &Entry->Link);
  ++Service->CacheCount;
  return Entry;
}

UINT64 EntryTime(ARP_SERVICE* Service) {
  UINT64 Longest = 0;
  NetEach<ARP_INSTANCE>(&Service->Instances, [&](ARP_INSTANCE* Instance) {
    if (Instance->Configured && Instance->EntryTime > Longest) Longest = Instance->EntryTime;
  });
  return Longest ? Longest : ARP_DEFAULT_ENTRY_TIME;
}

// ---- Sending -----------------------------------------------------------------------------------------------

void PacketSend(ARP_SERVICE* Service, UINT16 Operation, const UINT8* TargetMac, const UINT8* TargetIp,
                const UINT8* SenderIp, const UINT8* Destination) {
  UINT8 Packet[ARP_PACKET];
  NetPut16(Packet, ARP_HW_ETHERNET);
  NetPut16(Packet + 2, ARP_IP_TYPE);
  Packet[4] = 6;
  Packet[5] = 4;
  NetPut16(Packet + 6, Operation);
  memcpy(Packet + 8, Service->Mac, 6);
  memcpy(Packet + 14, SenderIp, 4);
  memcpy(Packet + 18, TargetMac, 6);
  memcpy(Packet + 24, TargetIp, 4);
  EFI_MAC_ADDRESS To{};
  memcpy(To.Addr, Destination, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &To;
  Tx.ProtocolType = ARP_ETHER_TYPE;
  Tx.DataLength = ARP_PACKET;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {ARP_PACKET, Packet};
  Service->TxToken.Packet.TxData = &Tx;
  Service->Mnp->Transmit(Service->Mnp, &Service->TxToken);  // completes before it returns
  Service->TxToken.Packet.TxData = nullptr;
}

void RequestSend(ARP_SERVICE* Service, ARP_INSTANCE* Instance, const UINT8* Ip) {
  static constexpr UINT8 ZERO[6] = {}, BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  PacketSend(Service, ARP_OP_REQUEST, ZERO, Ip, Instance->Station, BROADCAST);
}

// Signals the waiter; the caller's buffer holds the address on success and zeros otherwise.
void PendingFinish(ARP_PENDING* Pending, const UINT8* Mac) {
  ListRemove(&Pending->Link);
  if (Mac) {
    memcpy(Pending->Mac, Mac, 6);
  } else {
    memset(Pending->Mac, 0, 6);
  }
  LibBootServices->SignalEvent(Pending->Event);
  PoolFree(Pending);
}

void PendingResolve(ARP_SERVICE* Service, const UINT8* Ip, const UINT8* Mac) {
  NetEach<ARP_PENDING>(&Service->Pending, [&](ARP_PENDING* Pending) {
    if (memcmp(Pending->Ip, Ip, 4) == 0) PendingFinish(Pending, Mac);
  });
}

// ---- Receiving ---------------------------------------------------------------------------------------------

bool IsOurs(ARP_SERVICE* Service, const UINT8* Ip) {
  bool Ours = false;
  NetEach<ARP_INSTANCE>(&Service->Instances, [&](ARP_INSTANCE* Instance) {
    Ours |= Instance->Configured && memcmp(Instance->Station, Ip, 4) == 0;
  });
  return Ours;
}

void PacketArrived(ARP_SERVICE* Service, const UINT8* Packet, UINT32 Length) {
  if (Length < ARP_PACKET) return;
  if (NetGet16(Packet) != ARP_HW_ETHERNET || NetGet16(Packet + 2) != ARP_IP_TYPE || Packet[4] != 6 || Packet[5] != 4)
    return;
  const UINT16 Operation = NetGet16(Packet + 6);
  if (Operation != ARP_OP_REQUEST && Operation != ARP_OP_REPLY) return;
  const UINT8* SenderMac = Packet + 8;
  const UINT8* SenderIp = Packet + 14;
  const UINT8* TargetIp = Packet + 24;
  static constexpr UINT8 ZERO_IP[4] = {};
  // A sender with a group address or no address teaches nothing.
  if ((SenderMac[0] & 1) || memcmp(SenderIp, ZERO_IP, 4) == 0 || memcmp(SenderMac, Service->Mac, 6) == 0) return;
  const bool ForUs = IsOurs(Service, TargetIp);
  ARP_ENTRY* Entry = CacheFind(Service, SenderIp);
  if (Entry && Entry->Deny) return;
  bool Waited = false;
  NetEach<ARP_PENDING>(&Service->Pending,
                       [&](ARP_PENDING* Pending) { Waited |= memcmp(Pending->Ip, SenderIp, 4) == 0; });
  bool Learn = Entry && Entry->Expires != 0;  // static entries keep their address
  if (!Entry && (ForUs || Waited)) Learn = (Entry = CacheAdd(Service, SenderIp)) != nullptr;
  if (Learn) {
    memcpy(Entry->Mac, SenderMac, 6);
    Entry->HasMac = true;
    Entry->Expires = Service->Now + EntryTime(Service);
  }
  if (Entry && Entry->HasMac) PendingResolve(Service, SenderIp, Entry->Mac);
  if (Operation == ARP_OP_REQUEST && ForUs) PacketSend(Service, ARP_OP_REPLY, SenderMac, SenderIp, TargetIp, SenderMac);
}

// Runs at TPL_CALLBACK, queued by the receive token's notify.
void EFIAPI ReceiveDpc(void* Context) {
  auto* Service = static_cast<ARP_SERVICE*>(Context);
  NetMnpReceiveDone(Service, [&](EFI_MANAGED_NETWORK_RECEIVE_DATA* Rx) {
    if (Rx->ProtocolType == ARP_ETHER_TYPE) PacketArrived(Service, static_cast<UINT8*>(Rx->PacketData), Rx->DataLength);
  });
}

void EFIAPI ReceiveNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, ReceiveDpc, Context); }

// Runs at TPL_CALLBACK every ARP_TICK: retries, time-outs and aged entries.
void EFIAPI TimerTick(EFI_EVENT, void* Context) {
  auto* Service = static_cast<ARP_SERVICE*>(Context);
  Service->Now += ARP_TICK;
  NetEach<ARP_PENDING>(&Service->Pending, [&](ARP_PENDING* Pending) {
    if (Service->Now < Pending->NextRetry) return;
    if (Pending->RetriesLeft == 0) return PendingFinish(Pending, nullptr);
    --Pending->RetriesLeft;
    Pending->NextRetry = Service->Now + Pending->Instance->RetryTime;
    RequestSend(Service, Pending->Instance, Pending->Ip);
  });
  NetEach<ARP_ENTRY>(&Service->Cache, [&](ARP_ENTRY* Entry) {
    if (Entry->Expires && Entry->Expires <= Service->Now) CacheRemove(Service, Entry);
  });
  DpcRunQueued();
}

// The managed-network child and the timer run while any ARP child is configured.
void ServiceRefresh(ARP_SERVICE* Service) {
  bool Wanted = false;
  NetEach<ARP_INSTANCE>(&Service->Instances, [&](ARP_INSTANCE* Instance) { Wanted |= Instance->Configured; });
  NetMnpRefresh(Service, Wanted, ARP_ETHER_TYPE, ARP_TICK);
}

// ---- The protocol ------------------------------------------------------------------------------------------

void InstanceRequestsCancel(ARP_INSTANCE* Instance, const UINT8* Ip, EFI_EVENT Event, bool* Found) {
  NetEach<ARP_PENDING>(&Instance->Service->Pending, [&](ARP_PENDING* Pending) {
    if (Pending->Instance != Instance) return;
    if (Ip && memcmp(Pending->Ip, Ip, 4) != 0) return;
    if (Event && Pending->Event != Event) return;
    if (Found) *Found = true;
    PendingFinish(Pending, nullptr);
  });
}

EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL* This, EFI_ARP_CONFIG_DATA* ConfigData) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  ARP_SERVICE* Service = Instance->Service;
  if (!ConfigData) {
    InstanceRequestsCancel(Instance, nullptr, nullptr, nullptr);
    Instance->Configured = false;
    ServiceRefresh(Service);
    DpcRunQueued();
    return EFI_SUCCESS;
  }
  if (ConfigData->SwAddressType != ARP_IP_TYPE || ConfigData->SwAddressLength != 4 || !ConfigData->StationAddress)
    return EFI_INVALID_PARAMETER;
  const auto* Station = static_cast<const UINT8*>(ConfigData->StationAddress);
  if (Instance->Configured) return memcmp(Instance->Station, Station, 4) == 0 ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  if (IsOurs(Service, Station)) return EFI_ACCESS_DENIED;
  memcpy(Instance->Station, Station, 4);
  Instance->EntryTime = ConfigData->EntryTimeOut ? ConfigData->EntryTimeOut : ARP_DEFAULT_ENTRY_TIME;
  Instance->RetryTime = ConfigData->RetryTimeOut ? ConfigData->RetryTimeOut : ARP_DEFAULT_RETRY_TIME;
  Instance->Retries = ConfigData->RetryCount ? ConfigData->RetryCount : ARP_DEFAULT_RETRIES;
  Instance->Configured = true;
  ServiceRefresh(Service);
  if (!Service->MnpConfigured) {
    Instance->Configured = false;
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL* This, BOOLEAN DenyFlag, void* TargetSwAddress, void* TargetHwAddress,
                         UINT32 TimeoutValue, BOOLEAN Overwrite) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !TargetSwAddress || (!DenyFlag && !TargetHwAddress)) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  ARP_SERVICE* Service = Instance->Service;
  const auto* Ip = static_cast<const UINT8*>(TargetSwAddress);
  ARP_ENTRY* Entry = CacheFind(Service, Ip);
  if (Entry && !Overwrite) return EFI_ACCESS_DENIED;
  if (!Entry) Entry = CacheAdd(Service, Ip);
  if (!Entry) return EFI_OUT_OF_RESOURCES;
  Entry->Deny = DenyFlag;
  Entry->HasMac = TargetHwAddress != nullptr;
  if (TargetHwAddress) memcpy(Entry->Mac, TargetHwAddress, 6);
  Entry->Expires = TimeoutValue ? Service->Now + TimeoutValue : 0;
  if (Entry->HasMac && !DenyFlag) PendingResolve(Service, Ip, Entry->Mac);
  DpcRunQueued();
  return EFI_SUCCESS;
}

bool EntryMatches(const ARP_ENTRY* Entry, BOOLEAN BySwAddress, const void* Address) {
  if (!Address) return true;
  return BySwAddress ? memcmp(Entry->Ip, Address, 4) == 0 : Entry->HasMac && memcmp(Entry->Mac, Address, 6) == 0;
}

EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer, UINT32* EntryLength,
                          UINT32* EntryCount, EFI_ARP_FIND_DATA** Entries, BOOLEAN Refresh) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || (!EntryLength && !EntryCount && !Entries)) return EFI_INVALID_PARAMETER;
  if (Refresh && !AddressBuffer) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  ARP_SERVICE* Service = Instance->Service;
  constexpr UINT32 LENGTH = sizeof(EFI_ARP_FIND_DATA) + 4 + 6;
  UINT32 Count = 0;
  NetEach<ARP_ENTRY>(&Service->Cache, [&](ARP_ENTRY* Entry) {
    if (EntryMatches(Entry, BySwAddress, AddressBuffer)) {
      ++Count;
      if (Refresh && Entry->Expires) Entry->Expires = Service->Now + EntryTime(Service);
    }
  });
  if (EntryLength) *EntryLength = LENGTH;
  if (EntryCount) *EntryCount = Count;
  if (Entries) *Entries = nullptr;
  if (!Count) return EFI_NOT_FOUND;
  if (!Entries) return EFI_SUCCESS;
  auto* Out = static_cast<UINT8*>(PoolAllocZeroed(UINTN(Count) * LENGTH));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  UINT8* At = Out;
  NetEach<ARP_ENTRY>(&Service->Cache, [&](ARP_ENTRY* Entry) {
    if (!EntryMatches(Entry, BySwAddress, AddressBuffer)) return;
    const EFI_ARP_FIND_DATA Head = {LENGTH, Entry->Deny, Entry->Expires == 0, ARP_HW_ETHERNET, ARP_IP_TYPE, 6, 4};
    memcpy(At, &Head, sizeof(Head));
    memcpy(At + sizeof(Head), Entry->Ip, 4);
    memcpy(At + sizeof(Head) + 4, Entry->Mac, 6);
    At += LENGTH;
  });
  *Entries = reinterpret_cast<EFI_ARP_FIND_DATA*>(Out);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  bool Found = false;
  NetEach<ARP_ENTRY>(&Instance->Service->Cache, [&](ARP_ENTRY* Entry) {
    if (!EntryMatches(Entry, BySwAddress, AddressBuffer)) return;
    Found = true;
    CacheRemove(Instance->Service, Entry);
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL* This) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  bool Found = false;
  NetEach<ARP_ENTRY>(&Instance->Service->Cache, [&](ARP_ENTRY* Entry) {
    if (!Entry->Expires) return;
    Found = true;
    CacheRemove(Instance->Service, Entry);
  });
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL* This, void* TargetSwAddress, EFI_EVENT ResolvedEvent,
                             void* TargetHwAddress) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !TargetHwAddress) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  ARP_SERVICE* Service = Instance->Service;
  auto* Mac = static_cast<UINT8*>(TargetHwAddress);
  static constexpr UINT8 BROADCAST_IP[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const auto* Ip = TargetSwAddress ? static_cast<const UINT8*>(TargetSwAddress) : BROADCAST_IP;
  if (memcmp(Ip, BROADCAST_IP, 4) == 0) {
    memset(Mac, 0xFF, 6);
    return EFI_SUCCESS;
  }
  if (ARP_ENTRY* Entry = CacheFind(Service, Ip)) {
    if (Entry->Deny) return EFI_ACCESS_DENIED;
    if (Entry->HasMac) {
      memcpy(Mac, Entry->Mac, 6);
      return EFI_SUCCESS;
    }
  }
  // Without an event the caller only probes: its buffer is not kept, and a reply fills the cache.
  if (ResolvedEvent) {
    auto* Pending = static_cast<ARP_PENDING*>(PoolAllocZeroed(sizeof(ARP_PENDING)));
    if (!Pending) return EFI_OUT_OF_RESOURCES;
    Pending->Instance = Instance;
    memcpy(Pending->Ip, Ip, 4);
    Pending->Event = ResolvedEvent;
    Pending->Mac = Mac;
    Pending->RetriesLeft = Instance->Retries;
    Pending->NextRetry = Service->Now + Instance->RetryTime;
    ListInsertTail(&Service->Pending, &Pending->Link);
  } else if (!CacheFind(Service, Ip)) {
    // An entry without an address, so that the reply is learnt; it ages out like the retries would.
    if (ARP_ENTRY* Entry = CacheAdd(Service, Ip))
      Entry->Expires = Service->Now + Instance->RetryTime * (Instance->Retries + 1);
  }
  RequestSend(Service, Instance, Ip);
  DpcRunQueued();
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL* This, void* TargetSwAddress, EFI_EVENT ResolvedEvent) {
  ARP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  bool Found = false;
  InstanceRequestsCancel(Instance, static_cast<const UINT8*>(TargetSwAddress), ResolvedEvent, &Found);
  DpcRunQueued();
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ---- Service binding ---------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ArpCreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle) {
  ARP_SERVICE* Service = ServiceOf(This);
  if (!Service || !ChildHandle) return EFI_INVALID_PARAMETER;
  auto* Instance = static_cast<ARP_INSTANCE*>(PoolAllocZeroed(sizeof(ARP_INSTANCE)));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] { PoolFree(Instance); });
  Instance->Signature = ARP_INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->Protocol = {ArpConfigure, ArpAdd, ArpFind, ArpDelete, ArpFlush, ArpRequest, ArpCancel};
  TRY(NetChildInstall(ChildHandle, EFI_ARP_PROTOCOL_GUID, &Instance->Protocol, Service->MnpChild, DriverHandle(),
                      EFI_MANAGED_NETWORK_PROTOCOL_GUID));
  Instance->Handle = *ChildHandle;
  NET_CALLBACK_LEVEL Level;
  ListInsertTail(&Service->Instances, &Instance->Link);
  Free.Dismiss();
  return EFI_SUCCESS;
}

EFI_STATUS InstanceDestroy(ARP_INSTANCE* Instance) {
  if (Instance->Destroying) return EFI_SUCCESS;
  ARP_SERVICE* Service = Instance->Service;
  Instance->Destroying = true;
  if (EFI_STATUS Status = NetChildUninstall(Instance->Handle, EFI_ARP_PROTOCOL_GUID, &Instance->Protocol,
                                            Service->MnpChild, DriverHandle(), EFI_MANAGED_NETWORK_PROTOCOL_GUID);
      EFI_ERROR(Status)) {
    Instance->Destroying = false;
    return Status;
  }
  {
    NET_CALLBACK_LEVEL Level;
    InstanceRequestsCancel(Instance, nullptr, nullptr, nullptr);
    Instance->Configured = false;
    ListRemove(&Instance->Link);
    ServiceRefresh(Service);
    Instance->Signature = 0;
    PoolFree(Instance);
  }
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArpDestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle) {
  return NetDestroyChild(ServiceOf(This), ChildHandle, InstanceDestroy);
}

// ---- Binding -----------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI ArpSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  return NetSupportedOver(Controller, This->DriverBindingHandle, EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID,
                          EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID);
}

void ServiceRelease(ARP_SERVICE* Service) {
  NetMnpEventsClose(Service);
  while (!ListIsEmpty(&Service->Cache)) PoolFree(NetUnlinked<ARP_ENTRY>(ListFirst(&Service->Cache)));
  Service->Signature = 0;
  PoolFree(Service);
}

EFI_STATUS MnpChildRelease(ARP_SERVICE* Service) {
  return NetMnpChildClose(Service->Controller, DriverHandle(), &Service->MnpChild, Service->Mnp);
}

EFI_STATUS ServiceStart(ARP_SERVICE* Service) {
  TRY(NetMnpChildOpen(Service->Controller, DriverHandle(), &Service->MnpChild, &Service->Mnp, Service->Mac));
  TRY(NetMnpEventsCreate(Service, ReceiveNotify, TimerTick));
  return LibBootServices->InstallMultipleProtocolInterfaces(
      &Service->Controller, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, &Service->Binding, nullptr);
}

EFI_STATUS EFIAPI ArpStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  auto* Service = static_cast<ARP_SERVICE*>(PoolAllocZeroed(sizeof(ARP_SERVICE)));
  if (!Service) return EFI_OUT_OF_RESOURCES;
  Service->Signature = ARP_SERVICE_SIGNATURE;
  Service->Controller = Controller;
  Service->Binding = {ArpCreateChild, ArpDestroyChild};
  ListInit(&Service->Instances);
  ListInit(&Service->Cache);
  ListInit(&Service->Pending);
  if (EFI_STATUS Status = ServiceStart(Service); EFI_ERROR(Status)) {
    MnpChildRelease(Service);
    ServiceRelease(Service);
    return Status;
  }
  ++Driver.Started;
  return EFI_SUCCESS;
}

constexpr NET_SERVICE_STEPS<ARP_SERVICE, ARP_INSTANCE> SERVICE_STEPS = {ServiceOf, InstanceDestroy, MnpChildRelease,
                                                                        ServiceRelease};

EFI_STATUS EFIAPI ArpStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer) {
  return NetServiceStop(Driver, EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, SERVICE_STEPS, Controller, NumberOfChildren,
                        ChildHandleBuffer);
}

}  // namespace

EFI_STATUS ArpDriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS ArpDriverUninstall() { return NetDriverUninstall(&Driver); }
