// Received datagrams: the checks, reassembly and the inbound IPsec hook, the hand-off to ICMP and IGMP, the copies
// queued for the accepting instances, their delivery to receive tokens and recycling, and the one-second ageing.
// Runs at TPL_CALLBACK, except the recycle events, which run at TPL_NOTIFY under the instance's recycle lock.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/net/dpc.h"
#include "libraries/net/ip4_address.h"
#include "network/ipv4/datagrams/fragment_output.h"
#include "network/ipv4/datagrams/inbound_checks.h"
#include "network/ipv4/driver/ip4_driver.h"
#include "network/ipv4/messages/icmp_messages.h"

namespace {

#define RECEIVE_WRAP_FROM_LINK(Entry) BASE_CR(Entry, IP4_RECEIVE_WRAP, Link)
#define INSTANCE_FROM_ADDR_LINK(Entry) BASE_CR(Entry, IP4_PROTOCOL_INSTANCE, AddrLink)
#define INSTANCE_FROM_CHILD_LINK(Entry) BASE_CR(Entry, IP4_PROTOCOL_INSTANCE, Link)
#define INTERFACE_FROM_LINK(Entry) BASE_CR(Entry, IP4_LINK_INTERFACE, Link)

constexpr UINT8 IP4_PROTO_ICMP = 1;
constexpr UINT8 IP4_PROTO_IGMP = 2;

BOOLEAN HeaderZeroed(const IP4_HEAD* Head) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Head);
  for (UINTN Index = 0; Index < sizeof(IP4_HEAD); ++Index)
    if (Bytes[Index] != 0) return FALSE;
  return TRUE;
}

// The header checks, reassembly included. On success *Packet is a whole datagram whose options are derived from
// its own (checked) header; on failure *Packet is what the caller still holds, or NULL.
EFI_STATUS Ip4CheckInboundHeader(IP4_SERVICE_DATA* Service, NET_PACKET_BUFFER** Packet, UINT32 LinkFlags) {
  IP4_HEAD* Head;
  UINT8* Options;
  UINT32 OptLen;
  TRY(Ip4CheckHeaderFields(*Packet, &Head, &Options, &OptLen));
  const INTN CastType = Ip4PacketCastType(Service, Head->Dst, Head->Src);
  return Ip4CheckDatagram(&Service->Assemble, Packet, Options, OptLen, LinkFlags, CastType);
}

void OptionsOf(IP4_HEAD* Head, UINT8** Options, UINT32* OptLen) {
  *OptLen = UINT32(Head->HeadLen) * 4 - IP4_MIN_HEADLEN;
  *Options = *OptLen ? reinterpret_cast<UINT8*>(Head) + IP4_MIN_HEADLEN : nullptr;
}

BOOLEAN Ip4InstanceAccepts(IP4_PROTOCOL_INSTANCE* Instance, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet) {
  const EFI_IP4_CONFIG_DATA& Config = Instance->ConfigData;
  if (Config.ReceiveTimeout == IP4_ALL_ONES) return FALSE;
  if (Config.AcceptPromiscuous) return TRUE;
  UINT8 Proto = Head->Protocol;
  if (Proto == IP4_PROTO_ICMP && !Config.AcceptAnyProtocol && Config.DefaultProtocol != IP4_PROTO_ICMP) {
    UINT8 Type = 0;
    NetBufCopyOut(Packet, 0, 1, &Type);
    if (Ip4IcmpClassOf(Type) == IP4_ICMP_ERROR_MESSAGE) {
      if (!Config.AcceptIcmpErrors) return FALSE;
      UINT8 Quoted = 0;
      if (NetBufCopyOut(Packet, 17, 1, &Quoted) != 1) return FALSE;
      Proto = Quoted;
    }
  }
  if (!Config.AcceptAnyProtocol && Proto != Config.DefaultProtocol) return FALSE;
  const INTN CastType = Ip4FragmentInfo(Packet)->CastType;
  if (CastType >= IP4_LOCAL_BROADCAST) return Config.AcceptBroadcast;
  if (CastType == IP4_MULTICAST) {
    if (!Config.UseDefaultAddress && Instance->Interface->Ip == 0) return TRUE;
    const UINT32 Group = Ip4Swap32(Head->Dst);
    for (UINT32 Index = 0; Index < Instance->GroupCount; ++Index)
      if (Instance->Groups[Index] == Group) return TRUE;
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS Ip4InstanceQueueCopy(IP4_PROTOCOL_INSTANCE* Instance, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet) {
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  if (!Ip4InstanceAccepts(Instance, Head, Packet)) return EFI_INVALID_PARAMETER;
  NET_PACKET_BUFFER* Clone = NetBufShare(Packet);
  if (!Clone) return EFI_OUT_OF_RESOURCES;
  Ip4FragmentInfo(Clone)->Life = UINT32((UINT64(Instance->ConfigData.ReceiveTimeout) + 999999) / 1000000);
  ListInsertTail(&Instance->Received, &Clone->Link);
  return EFI_SUCCESS;
}

// A raw-data instance's own copy: the header and its options in front of the payload again.
NET_PACKET_BUFFER* RawCopy(IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8* Options, UINT32 OptLen) {
  NET_PACKET_BUFFER* Copy = NetBufDeepCopy(Packet, nullptr, IP4_MAX_HEADLEN);
  if (!Copy) return nullptr;
  MemCopy(Copy->ProtocolData, Packet->ProtocolData, sizeof(Copy->ProtocolData));
  if (EFI_ERROR(Ip4WriteHeader(Copy, Head, Options, OptLen))) {
    NetBufRelease(Copy);
    return nullptr;
  }
  Copy->NetworkHeader = nullptr;
  return Copy;
}

INTN Ip4InterfaceQueueToInstances(IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8* Options, UINT32 OptLen,
                                  IP4_LINK_INTERFACE* Interface) {
  IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Packet);
  const INTN Saved = Info->CastType;
  INTN CastType = Saved;
  if (CastType != IP4_MULTICAST && CastType != IP4_LOCAL_BROADCAST) {
    if (Interface->Ip == 0) {
      CastType = IP4_LOCAL_HOST;
    } else {
      CastType = Ip4HostCastType(Head->Dst, Interface);
      if (CastType == IP4_NOT_FOR_HOST && Interface->PromiscRecv) CastType = IP4_PROMISCUOUS;
    }
  }
  if (CastType == IP4_NOT_FOR_HOST) return 0;
  Info->CastType = CastType;
  INTN Count = 0;
  LIST_LINK* List = &Interface->IpInstances;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_PROTOCOL_INSTANCE* Instance = INSTANCE_FROM_ADDR_LINK(Entry);
    if (Instance->ConfigData.RawData) {
      NET_PACKET_BUFFER* Copy = RawCopy(Head, Packet, Options, OptLen);
      if (!Copy) continue;
      if (!EFI_ERROR(Ip4InstanceQueueCopy(Instance, Head, Copy))) ++Count;
      NetBufRelease(Copy);
    } else if (!EFI_ERROR(Ip4InstanceQueueCopy(Instance, Head, Packet))) {
      ++Count;
    }
  }
  Info->CastType = Saved;
  return Count;
}

IP4_RECEIVE_WRAP* Ip4BuildReceiveData(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet);

void EFIAPI Ip4RxDataRecycle(EFI_EVENT, void* Context) {
  auto* Wrap = static_cast<IP4_RECEIVE_WRAP*>(Context);
  if (IP4_PROTOCOL_INSTANCE* Instance = Wrap->IpInstance) {
    // At TPL_NOTIFY already, so the lock cannot be held by anyone else.
    UefiLockTryAcquire(&Instance->RecycleLock);
    ListRemove(&Wrap->Link);
    UefiLockRelease(&Instance->RecycleLock);
  }
  NetBufRelease(Wrap->Packet);
  LibBootServices->CloseEvent(Wrap->RxData.RecycleSignal);
  PoolFree(Wrap);
}

IP4_RECEIVE_WRAP* Ip4BuildReceiveData(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet) {
  const UINT32 Count = Packet->SegmentCount ? Packet->SegmentCount : 1;
  auto* Wrap = static_cast<IP4_RECEIVE_WRAP*>(
      PoolAllocZeroed(sizeof(IP4_RECEIVE_WRAP) + (Count - 1) * sizeof(EFI_IP4_FRAGMENT_DATA)));
  if (!Wrap) return nullptr;
  ListInit(&Wrap->Link);
  Wrap->IpInstance = Instance;
  Wrap->Packet = Packet;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxDataRecycle, Wrap,
                                             &Wrap->RxData.RecycleSignal))) {
    PoolFree(Wrap);
    return nullptr;
  }
  EFI_IP4_RECEIVE_DATA& RxData = Wrap->RxData;
  if (!Instance->ConfigData.RawData && Packet->NetworkHeader) {
    IP4_HEAD* Head = Ip4HeadOf(Packet);
    RxData.HeaderLength = UINT32(Head->HeadLen) * 4;
    Ip4HeaderToHost(Head);
    RxData.Header = reinterpret_cast<EFI_IP4_HEADER*>(Head);
    RxData.OptionsLength = RxData.HeaderLength - IP4_MIN_HEADLEN;
    RxData.Options = RxData.OptionsLength ? reinterpret_cast<UINT8*>(Head) + IP4_MIN_HEADLEN : nullptr;
  }
  RxData.DataLength = Packet->TotalSize;
  UINT32 Fragments = Count;
  NetBufToFragments(Packet, reinterpret_cast<NET_PACKET_FRAGMENT*>(RxData.FragmentTable), &Fragments);
  RxData.FragmentCount = Fragments;
  return Wrap;
}

// The buffer to hand to the caller: the queued one when nobody else looks at its bytes, else a private copy,
// with the IPv4 header copied into its head room for an instance that is not raw.
NET_PACKET_BUFFER* PrivatePacket(IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet) {
  if (Packet->RefCount < 2 && Packet->Vector->RefCount < 2) return Packet;
  const BOOLEAN Raw = Instance->ConfigData.RawData;
  NET_PACKET_BUFFER* Copy = NetBufDeepCopy(Packet, nullptr, Raw ? 0 : IP4_MAX_HEADLEN);
  if (!Copy) return nullptr;
  MemCopy(Copy->ProtocolData, Packet->ProtocolData, sizeof(Copy->ProtocolData));
  Copy->NetworkHeader = nullptr;
  if (!Raw && Packet->NetworkHeader) {
    const UINT32 HeadLen = UINT32(Ip4HeadOf(Packet)->HeadLen) * 4;
    UINT8* Room = NetBufExtend(Copy, HeadLen, TRUE);
    if (!Room) {
      NetBufRelease(Copy);
      return nullptr;
    }
    MemCopy(Room, Packet->NetworkHeader, HeadLen);
    NetBufCut(Copy, HeadLen, TRUE);
    Copy->NetworkHeader = Room;
  }
  return Copy;
}

void TickQueued(IP4_PROTOCOL_INSTANCE* Instance) {
  LIST_LINK* Head = &Instance->Received;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry);) {
    LIST_LINK* Next = ListNext(Head, Entry);
    NET_PACKET_BUFFER* Packet = NET_PACKET_FROM_LINK(Entry);
    IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Packet);
    if (Info->Life != 0 && --Info->Life == 0) {
      ListRemove(Entry);
      NetBufRelease(Packet);
    }
    Entry = Next;
  }
}

EFI_STATUS Ip4IcmpRedirect(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet) {
  UINT8 Error[IP4_ICMP_ERROR_LEN];
  NetBufCopyOut(Packet, 0, sizeof(Error), Error);
  NetBufRelease(Packet);
  const UINT32 Gateway = UINT32(Error[4]) << 24 | UINT32(Error[5]) << 16 | UINT32(Error[6]) << 8 | Error[7];
  const UINT8* Quoted = Error + 8;
  const UINT32 QuotedSrc = MemReadUnaligned32(Quoted + 12);
  const UINT32 QuotedDst = MemReadUnaligned32(Quoted + 16);
  IP4_LINK_INTERFACE* Interface = Ip4FindInterfaceByAddress(Service, Ip4Swap32(QuotedSrc));
  if (!Interface || ((Gateway ^ Interface->Ip) & Interface->SubnetMask) != 0) return EFI_INVALID_PARAMETER;
  LIST_LINK* List = &Interface->IpInstances;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_PROTOCOL_INSTANCE* Instance = INSTANCE_FROM_ADDR_LINK(Entry);
    if (Instance->RouteTable)
      Ip4IcmpRedirectCache(Instance->RouteTable, Ip4Swap32(QuotedDst), Ip4Swap32(QuotedSrc), Head->Src, Gateway);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IcmpEchoReply(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet) {
  NET_PACKET_BUFFER* Reply = Ip4IcmpMakeEchoReply(Packet);
  NetBufRelease(Packet);
  if (!Reply) return EFI_OUT_OF_RESOURCES;
  IP4_HEAD Template = {};
  Template.Ttl = 64;
  Template.Protocol = IP4_PROTO_ICMP;
  Template.Dst = Head->Src;
  const EFI_STATUS Status =
      Ip4SendPacket(Service, nullptr, Reply, &Template, nullptr, 0, 0, Ip4FreeSentPacket, nullptr);
  // Without a way back the reply is never sent: it must not stay allocated.
  if (EFI_ERROR(Status)) NetBufRelease(Reply);
  return Status;
}

}  // namespace

INTN Ip4PacketCastType(IP4_SERVICE_DATA* Service, UINT32 Dst, UINT32 Src) {
  const INTN Start = Service->MnpConfigData.EnablePromiscuousReceive ? IP4_PROMISCUOUS : IP4_NOT_FOR_HOST;
  LIST_LINK* Head = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    IP4_LINK_INTERFACE* Interface = INTERFACE_FROM_LINK(Entry);
    if (!Interface->Configured || Ip4HostCastType(Src, Interface) >= IP4_LOCAL_BROADCAST) continue;
    const INTN Type = Ip4HostCastType(Dst, Interface);
    if (Type > Start) return Type;
  }
  if (Dst == IP4_ALL_ONES) {
    IP4_LINK_INTERFACE* Interface = Ip4FindInterfaceByNetwork(Service, Src);
    if (Interface && Ip4HostCastType(Src, Interface) < IP4_LOCAL_BROADCAST) return IP4_LOCAL_BROADCAST;
    return Start;
  }
  if (NetAddrClass(Dst) == IP4_ADDR_CLASSD) return Ip4IgmpFindGroup(&Service->IgmpCtrl, Dst) ? IP4_MULTICAST : Start;
  return Start;
}

EFI_STATUS Ip4DispatchToInterfaces(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8* Option,
                                   UINT32 OptLen) {
  INTN Enqueued = 0;
  LIST_LINK* List = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_LINK_INTERFACE* Interface = INTERFACE_FROM_LINK(Entry);
    if (Interface->Configured) Enqueued += Ip4InterfaceQueueToInstances(Head, Packet, Option, OptLen, Interface);
  }
  NetBufRelease(Packet);
  if (Enqueued == 0) return EFI_NOT_FOUND;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_LINK_INTERFACE* Interface = INTERFACE_FROM_LINK(Entry);
    if (Interface->Configured) Ip4InterfaceHandOver(Interface);
  }
  return EFI_SUCCESS;
}

void Ip4InterfaceHandOver(IP4_LINK_INTERFACE* Interface) {
  LIST_LINK* Instances = &Interface->IpInstances;
  for (LIST_LINK* Item = ListFirst(Instances); !ListIsHead(Instances, Item); Item = ListNext(Instances, Item))
    Ip4InstanceHandOver(INSTANCE_FROM_ADDR_LINK(Item));
}

EFI_STATUS Ip4InstanceHandOver(IP4_PROTOCOL_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Received) && !NetMapIsVacant(&Instance->RxTokens)) {
    NET_PACKET_BUFFER* Queued = NET_PACKET_FROM_LINK(ListFirst(&Instance->Received));
    NET_PACKET_BUFFER* Packet = PrivatePacket(Instance, Queued);
    if (!Packet) return EFI_OUT_OF_RESOURCES;
    IP4_RECEIVE_WRAP* Wrap = Ip4BuildReceiveData(Instance, Packet);
    if (!Wrap) {
      if (Packet != Queued) NetBufRelease(Packet);
      return EFI_OUT_OF_RESOURCES;
    }
    ListRemove(&Queued->Link);
    if (Packet != Queued) NetBufRelease(Queued);
    UefiLockTryAcquire(&Instance->RecycleLock);
    ListInsertHead(&Instance->Delivered, &Wrap->Link);
    UefiLockRelease(&Instance->RecycleLock);
    auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(NetMapPopFront(&Instance->RxTokens, nullptr));
    Token->Status = Ip4FragmentInfo(Packet)->Status;
    Token->Packet.RxData = &Wrap->RxData;
    LibBootServices->SignalEvent(Token->Event);
  }
  return EFI_SUCCESS;
}

// The caller's data moves into a flat copy of our own, so that nothing it holds still lies in a buffer of the
// link below, which may go with the service. Without memory for the copy the datagram stays where it is.
void Ip4ReceiveWrapDetach(IP4_RECEIVE_WRAP* Wrap) {
  Wrap->IpInstance = nullptr;
  EFI_IP4_RECEIVE_DATA& RxData = Wrap->RxData;
  const UINT32 HeadLen = RxData.Header ? RxData.HeaderLength : 0;
  NET_PACKET_BUFFER* Copy = NetBufCreate(HeadLen + RxData.DataLength);
  if (!Copy) return;
  UINT8* Bytes = NetBufExtend(Copy, HeadLen + RxData.DataLength, FALSE);
  if (HeadLen) MemCopy(Bytes, RxData.Header, HeadLen);
  NetBufCopyOut(Wrap->Packet, 0, RxData.DataLength, Bytes + HeadLen);
  if (HeadLen) {
    RxData.Header = reinterpret_cast<EFI_IP4_HEADER*>(Bytes);
    RxData.Options = RxData.OptionsLength ? Bytes + IP4_MIN_HEADLEN : nullptr;
  }
  RxData.FragmentCount = 1;
  RxData.FragmentTable[0] = {RxData.DataLength, Bytes + HeadLen};
  NetBufRelease(Wrap->Packet);
  Wrap->Packet = Copy;
}

// Datagrams still held for the caller stay valid until recycled, but no longer point at the instance; those
// that no token took are released.
void Ip4InstanceDropReceived(IP4_PROTOCOL_INSTANCE* Instance) {
  NetBufReleaseList(&Instance->Received);
  const EFI_TPL OldTpl = LibBootServices->RaiseTPL(TPL_NOTIFY);
  while (!ListIsEmpty(&Instance->Delivered)) {
    LIST_LINK* Entry = ListFirst(&Instance->Delivered);
    ListRemove(Entry);
    ListInit(Entry);
    Ip4ReceiveWrapDetach(RECEIVE_WRAP_FROM_LINK(Entry));
  }
  LibBootServices->RestoreTPL(OldTpl);
}

void Ip4ReceiveTimersTick(IP4_SERVICE_DATA* Service) {
  Ip4ReasmTableTick(&Service->Assemble);
  LIST_LINK* List = &Service->Children;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_PROTOCOL_INSTANCE* Instance = INSTANCE_FROM_CHILD_LINK(Entry);
    TickQueued(Instance);
    NetMapForEach(&Instance->TxTokens, Ip4TxTokenTick, nullptr);
  }
}

// Errors of at least 28 bytes: redirects change next hops, the others reach the instances marked as errors.
EFI_STATUS Ip4IcmpError(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8 Type) {
  if (Type == ICMP_REDIRECT) return Ip4IcmpRedirect(Service, Head, Packet);
  Ip4FragmentInfo(Packet)->Status = EFI_ICMP_ERROR;
  return Ip4DispatchToInterfaces(Service, Head, Packet, nullptr, 0);
}

// Queries of at least 8 bytes: echo requests are answered here, the others go to the instances.
EFI_STATUS Ip4IcmpQuery(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet, UINT8 Type) {
  if (Type == ICMP_ECHO_REQUEST) return Ip4IcmpEchoReply(Service, Head, Packet);
  return Ip4DispatchToInterfaces(Service, Head, Packet, nullptr, 0);
}

// The message's length, type and checksum are checked once, for both classes.
EFI_STATUS Ip4IcmpInput(IP4_SERVICE_DATA* Service, IP4_HEAD* Head, NET_PACKET_BUFFER* Packet) {
  const UINT8 Class = Ip4IcmpCheckMessage(Packet);
  if (Class == IP4_ICMP_INVALID_CLASS) {
    NetBufRelease(Packet);
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Type = 0;
  NetBufCopyOut(Packet, 0, 1, &Type);
  return Class == IP4_ICMP_ERROR_MESSAGE ? Ip4IcmpError(Service, Head, Packet, Type)
                                         : Ip4IcmpQuery(Service, Head, Packet, Type);
}

void Ip4FrameArrived(IP4_PROTOCOL_INSTANCE*, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus, UINT32 LinkFlags,
                     void* Context) {
  auto* Service = static_cast<IP4_SERVICE_DATA*>(Context);
  // After a receive error the one-second timer restarts the receive, so that a failing link cannot spin here.
  if (EFI_ERROR(IoStatus) || Service->State == IP4_SERVICE_DESTROY) {
    if (Packet) NetBufRelease(Packet);
    return;
  }
  if (!EFI_ERROR(Ip4CheckInboundHeader(Service, &Packet, LinkFlags))) {
    IP4_HEAD* Head = Ip4HeadOf(Packet);
    UINT8* Options;
    UINT32 OptLen;
    OptionsOf(Head, &Options, &OptLen);
    EFI_STATUS Status = Ip4IpSecHook(&Service->IpSec, &Head, &Packet, &Options, &OptLen, EfiIPsecInBound, nullptr);
    if (!EFI_ERROR(Status) && HeaderZeroed(Head)) {
      // A tunnel: the IPsec service handed back the inner datagram, which is checked as a new one.
      Status = Ip4CheckInboundHeader(Service, &Packet, LinkFlags);
      if (!EFI_ERROR(Status)) {
        Head = Ip4HeadOf(Packet);
        OptionsOf(Head, &Options, &OptLen);
      }
    }
    if (!EFI_ERROR(Status)) {
      Head = Ip4HeadOf(Packet);
      Ip4FragmentInfo(Packet)->Status = EFI_SUCCESS;
      NET_PACKET_BUFFER* Datagram = Packet;
      Packet = nullptr;
      if (Head->Protocol == IP4_PROTO_ICMP) {
        Ip4IcmpInput(Service, Head, Datagram);
      } else if (Head->Protocol == IP4_PROTO_IGMP) {
        Ip4IgmpInput(&Service->IgmpCtrl, Datagram);
      } else {
        Ip4DispatchToInterfaces(Service, Head, Datagram, Options, OptLen);
      }
      DpcRunQueued();
    }
  }
  if (Service->DefaultInterface) Ip4InterfaceReceive(Service->DefaultInterface, nullptr, Ip4FrameArrived, Service);
  if (Packet) NetBufRelease(Packet);
}
