// Link interfaces: one station address on the NIC, its ARP child, the frames waiting for ARP or handed to MNP,
// and the single outstanding MNP receive. MNP and ARP completions arrive at TPL_NOTIFY and only queue a deferred
// call; the work runs at TPL_CALLBACK.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/net/net_address.h"
#include "foundation/services/services.h"
#include "libraries/net/dpc.h"
#include "libraries/net/ip4_address.h"
#include "network/ipv4/driver/ip4_driver.h"

namespace {

#define TX_TOKEN_FROM_LINK(Entry) BASE_CR(Entry, IP4_FRAME_TX_TOKEN, Link)
#define ARP_QUEUE_FROM_LINK(Entry) BASE_CR(Entry, IP4_ARP_WAIT_QUEUE, Link)

// Frees the record once nobody holds it and no completion is outstanding.
void InterfaceFreeIfIdle(IP4_LINK_INTERFACE* Interface) {
  if (Interface->Released && Interface->Pending == 0) PoolFree(Interface);
}

void PendingDone(IP4_LINK_INTERFACE* Interface) {
  --Interface->Pending;
  InterfaceFreeIfIdle(Interface);
}

void DropArpChild(IP4_LINK_INTERFACE* Interface) {
  if (!Interface->ArpHandle) return;
  if (Interface->Arp) {
    LibBootServices->CloseProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID, Interface->Image,
                                   Interface->Controller);
    Interface->Arp = nullptr;
  }
  NetDestroyServiceChild(Interface->Controller, Interface->Image, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID,
                         Interface->ArpHandle);
  Interface->ArpHandle = nullptr;
}

void EFIAPI Ip4TxDoneDpc(void* Context);
void EFIAPI Ip4ArpDoneDpc(void* Context);
void EFIAPI Ip4RxDoneDpc(void* Context);

void EFIAPI Ip4TxDoneNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, Ip4TxDoneDpc, Context); }
void EFIAPI Ip4ArpDoneNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, Ip4ArpDoneDpc, Context); }
void EFIAPI Ip4RxDoneNotify(EFI_EVENT, void* Context) { DpcQueue(TPL_CALLBACK, Ip4RxDoneDpc, Context); }

IP4_FRAME_TX_TOKEN* Ip4FrameTxTokenCreate(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                                          NET_PACKET_BUFFER* Packet, IP4_FRAME_CALLBACK CallBack, void* Context) {
  const UINT32 Count = Packet->SegmentCount ? Packet->SegmentCount : 1;
  auto* Token = static_cast<IP4_FRAME_TX_TOKEN*>(
      PoolAllocZeroed(sizeof(IP4_FRAME_TX_TOKEN) + (Count - 1) * sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA)));
  if (!Token) return nullptr;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4TxDoneNotify, Token,
                                             &Token->MnpToken.Event))) {
    PoolFree(Token);
    return nullptr;
  }
  Token->Signature = IP4_FRAME_TX_SIGNATURE;
  ListInit(&Token->Link);
  Token->Interface = Interface;
  Token->Instance = Instance;
  Token->CallBack = CallBack;
  Token->Context = Context;
  Token->Packet = Packet;
  Token->SrcMac = Interface->Mac;
  Token->MnpToken.Status = EFI_NOT_READY;
  Token->MnpToken.Packet.TxData = &Token->MnpTxData;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA& Tx = Token->MnpTxData;
  Tx.DestinationAddress = &Token->DstMac;
  Tx.SourceAddress = &Token->SrcMac;
  Tx.ProtocolType = IP4_ETHER_PROTO;
  Tx.DataLength = Packet->TotalSize;
  Tx.HeaderLength = 0;
  UINT32 Fragments = Count;
  NetBufToFragments(Packet, reinterpret_cast<NET_PACKET_FRAGMENT*>(Tx.FragmentTable), &Fragments);
  Tx.FragmentCount = UINT16(Fragments);
  ++Interface->Pending;
  return Token;
}

void Ip4FrameTxTokenFree(IP4_FRAME_TX_TOKEN* Token) {
  IP4_LINK_INTERFACE* Interface = Token->Interface;
  LibBootServices->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
  PendingDone(Interface);
}

IP4_ARP_WAIT_QUEUE* Ip4ArpQueueCreate(IP4_LINK_INTERFACE* Interface, UINT32 NetworkOrderIp) {
  auto* Queue = static_cast<IP4_ARP_WAIT_QUEUE*>(PoolAllocZeroed(sizeof(IP4_ARP_WAIT_QUEUE)));
  if (!Queue) return nullptr;
  if (EFI_ERROR(
          LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ArpDoneNotify, Queue, &Queue->OnResolved))) {
    PoolFree(Queue);
    return nullptr;
  }
  Queue->Signature = IP4_FRAME_ARP_SIGNATURE;
  ListInit(&Queue->Link);
  ListInit(&Queue->Frames);
  Queue->Interface = Interface;
  Queue->Ip = NetworkOrderIp;
  ++Interface->Pending;
  return Queue;
}

void Ip4ArpQueueCancelFrames(IP4_ARP_WAIT_QUEUE* Queue, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel,
                             void* Context) {
  LIST_LINK* Head = &Queue->Frames;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry);) {
    LIST_LINK* Next = ListNext(Head, Entry);
    IP4_FRAME_TX_TOKEN* Token = TX_TOKEN_FROM_LINK(Entry);
    if (!FrameToCancel || FrameToCancel(Token, Context)) {
      ListRemove(Entry);
      Token->CallBack(Token->Instance, Token->Packet, IoStatus, 0, Token->Context);
      Ip4FrameTxTokenFree(Token);
    }
    Entry = Next;
  }
}

void Ip4ArpQueueFree(IP4_ARP_WAIT_QUEUE* Queue, EFI_STATUS IoStatus) {
  IP4_LINK_INTERFACE* Interface = Queue->Interface;
  Ip4ArpQueueCancelFrames(Queue, IoStatus, nullptr, nullptr);
  LibBootServices->CloseEvent(Queue->OnResolved);
  PoolFree(Queue);
  PendingDone(Interface);
}

IP4_FRAME_RX_TOKEN* Ip4FrameRxTokenCreate(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                                          IP4_FRAME_CALLBACK CallBack, void* Context) {
  auto* Token = static_cast<IP4_FRAME_RX_TOKEN*>(PoolAllocZeroed(sizeof(IP4_FRAME_RX_TOKEN)));
  if (!Token) return nullptr;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4RxDoneNotify, Token,
                                             &Token->MnpToken.Event))) {
    PoolFree(Token);
    return nullptr;
  }
  Token->Signature = IP4_FRAME_RX_SIGNATURE;
  Token->Interface = Interface;
  Token->Instance = Instance;
  Token->CallBack = CallBack;
  Token->Context = Context;
  Token->MnpToken.Status = EFI_NOT_READY;
  ++Interface->Pending;
  return Token;
}

void Ip4FrameRxTokenFree(IP4_FRAME_RX_TOKEN* Token) {
  IP4_LINK_INTERFACE* Interface = Token->Interface;
  LibBootServices->CloseEvent(Token->MnpToken.Event);
  PoolFree(Token);
  PendingDone(Interface);
}

// Hands a token whose MAC is known to MNP; on failure it is unlinked again and the failure returned.
EFI_STATUS TransmitToMnp(IP4_LINK_INTERFACE* Interface, IP4_FRAME_TX_TOKEN* Token) {
  ListInsertTail(&Interface->SentFrames, &Token->Link);
  const EFI_STATUS Status = Interface->Mnp->Transmit(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) ListRemove(&Token->Link);
  return Status;
}

void EFIAPI Ip4TxDoneDpc(void* Context) {
  auto* Token = static_cast<IP4_FRAME_TX_TOKEN*>(Context);
  ListRemove(&Token->Link);
  Token->CallBack(Token->Instance, Token->Packet, Token->MnpToken.Status, 0, Token->Context);
  Ip4FrameTxTokenFree(Token);
}

void EFIAPI Ip4ArpDoneDpc(void* Context) {
  auto* Queue = static_cast<IP4_ARP_WAIT_QUEUE*>(Context);
  IP4_LINK_INTERFACE* Interface = Queue->Interface;
  ListRemove(&Queue->Link);
  BOOLEAN Resolved = FALSE;
  for (UINT32 Index = 0; Index < Interface->HwaddrLen; ++Index) Resolved |= Queue->Mac.Addr[Index] != 0;
  if (!Resolved) {
    Ip4ArpQueueFree(Queue, EFI_NO_MAPPING);
    return;
  }
  while (!ListIsEmpty(&Queue->Frames)) {
    LIST_LINK* Entry = ListFirst(&Queue->Frames);
    ListRemove(Entry);
    IP4_FRAME_TX_TOKEN* Token = TX_TOKEN_FROM_LINK(Entry);
    Token->DstMac = Queue->Mac;
    const EFI_STATUS Status = TransmitToMnp(Interface, Token);
    if (EFI_ERROR(Status)) {
      Token->CallBack(Token->Instance, Token->Packet, Status, 0, Token->Context);
      Ip4FrameTxTokenFree(Token);
    }
  }
  Ip4ArpQueueFree(Queue, EFI_SUCCESS);
}

void Ip4ReturnMnpRxBuffer(void* Context) {
  auto* Token = static_cast<IP4_FRAME_RX_TOKEN*>(Context);
  LibBootServices->SignalEvent(Token->MnpToken.Packet.RxData->RecycleEvent);
  Ip4FrameRxTokenFree(Token);
}

void EFIAPI Ip4RxDoneDpc(void* Context) {
  auto* Token = static_cast<IP4_FRAME_RX_TOKEN*>(Context);
  IP4_LINK_INTERFACE* Interface = Token->Interface;
  if (Interface->RecvRequest == Token) Interface->RecvRequest = nullptr;
  EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData = Token->MnpToken.Packet.RxData;
  const EFI_STATUS Status = Token->MnpToken.Status;
  // A receive that the interface cancelled reports to nobody: its listener may be gone already.
  if (Token->Cancelled || EFI_ERROR(Status) || !RxData) {
    if (!EFI_ERROR(Status) && RxData) LibBootServices->SignalEvent(RxData->RecycleEvent);
    const BOOLEAN Report = !Token->Cancelled;
    IP4_FRAME_CALLBACK CallBack = Token->CallBack;
    IP4_PROTOCOL_INSTANCE* Instance = Token->Instance;
    void* CallBackContext = Token->Context;
    Ip4FrameRxTokenFree(Token);
    if (Report) CallBack(Instance, nullptr, EFI_ERROR(Status) ? Status : EFI_NOT_READY, 0, CallBackContext);
    return;
  }
  NET_PACKET_FRAGMENT Block = {RxData->DataLength, static_cast<UINT8*>(RxData->PacketData)};
  NET_PACKET_BUFFER* Packet = NetBufWrapBlocks(&Block, 1, 0, IP4_MAX_HEADLEN, Ip4ReturnMnpRxBuffer, Token);
  if (!Packet) {
    LibBootServices->SignalEvent(RxData->RecycleEvent);
    IP4_FRAME_CALLBACK CallBack = Token->CallBack;
    IP4_PROTOCOL_INSTANCE* Instance = Token->Instance;
    void* CallBackContext = Token->Context;
    Ip4FrameRxTokenFree(Token);
    CallBack(Instance, nullptr, EFI_OUT_OF_RESOURCES, 0, CallBackContext);
    return;
  }
  const UINT32 Flags = (RxData->BroadcastFlag ? IP4_LINK_BROADCAST : 0) |
                       (RxData->MulticastFlag ? IP4_LINK_MULTICAST : 0) |
                       (RxData->PromiscuousFlag ? IP4_LINK_PROMISC : 0);
  Token->CallBack(Token->Instance, Packet, EFI_SUCCESS, Flags, Token->Context);
}

BOOLEAN Ip4FrameOfInstance(IP4_FRAME_TX_TOKEN* Frame, void* Context) { return Frame->Instance == Context; }

}  // namespace

IP4_LINK_INTERFACE* Ip4InterfaceCreate(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, EFI_HANDLE Controller, EFI_HANDLE Image) {
  if (!Mnp) return nullptr;
  auto* Interface = static_cast<IP4_LINK_INTERFACE*>(PoolAllocZeroed(sizeof(IP4_LINK_INTERFACE)));
  if (!Interface) return nullptr;
  Interface->Signature = IP4_INTERFACE_SIGNATURE;
  ListInit(&Interface->Link);
  Interface->RefCount = 1;
  Interface->Controller = Controller;
  Interface->Image = Image;
  Interface->Mnp = Mnp;
  ListInit(&Interface->ArpQues);
  ListInit(&Interface->SentFrames);
  ListInit(&Interface->IpInstances);
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  const EFI_STATUS Status = Mnp->GetModeData(Mnp, nullptr, &SnpMode);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    PoolFree(Interface);
    return nullptr;
  }
  Interface->Mac = SnpMode.CurrentAddress;
  Interface->BroadcastMac = SnpMode.BroadcastAddress;
  Interface->HwaddrLen = SnpMode.HwAddressSize;
  return Interface;
}

EFI_STATUS Ip4InterfaceSetAddress(IP4_LINK_INTERFACE* Interface, UINT32 IpAddr, UINT32 SubnetMask) {
  Interface->Ip = IpAddr;
  Interface->SubnetMask = SubnetMask;
  Interface->SubnetBrdcast = IpAddr | ~SubnetMask;
  const INTN Class = NetAddrClass(IpAddr);
  INTN Prefix = NetAddrMaskToPrefix(SubnetMask);
  if (Prefix > 32) Prefix = 32;
  const INTN Length = Prefix < Class * 8 ? Prefix : Class * 8;
  Interface->NetBrdcast = IpAddr | ~IP4_MASK_TABLE[Length > 32 ? 32 : Length];
  DropArpChild(Interface);
  if (IpAddr == 0) {
    Interface->Configured = TRUE;
    return EFI_SUCCESS;
  }
  TRY(NetCreateServiceChild(Interface->Controller, Interface->Image, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID,
                            &Interface->ArpHandle));
  EFI_STATUS Status = LibBootServices->OpenProtocol(Interface->ArpHandle, &EFI_ARP_PROTOCOL_GUID,
                                                    reinterpret_cast<void**>(&Interface->Arp), Interface->Image,
                                                    Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    Interface->Arp = nullptr;
    DropArpChild(Interface);
    return Status;
  }
  UINT32 Station = Ip4Swap32(IpAddr);
  EFI_ARP_CONFIG_DATA Config = {IP4_ETHER_PROTO, 4, &Station, 0, 0, 0};
  Status = Interface->Arp->Configure(Interface->Arp, &Config);
  if (EFI_ERROR(Status)) {
    DropArpChild(Interface);
    return Status;
  }
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InterfaceSendFrame(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                                 NET_PACKET_BUFFER* Packet, UINT32 NextHop, IP4_FRAME_CALLBACK CallBack,
                                 void* Context) {
  IP4_FRAME_TX_TOKEN* Token = Ip4FrameTxTokenCreate(Interface, Instance, Packet, CallBack, Context);
  if (!Token) return EFI_OUT_OF_RESOURCES;
  auto Fail = [&](EFI_STATUS Status) {
    Ip4FrameTxTokenFree(Token);
    return Status;
  };
  if (NextHop == IP4_ALL_ONES) {
    Token->DstMac = Interface->BroadcastMac;
  } else if (NetAddrClass(NextHop) == IP4_ADDR_CLASSD) {
    const EFI_STATUS Status = Ip4MulticastMac(Interface->Mnp, NextHop, &Token->DstMac);
    if (EFI_ERROR(Status)) return Fail(Status);
  } else {
    if (!Interface->Arp) return Fail(EFI_NO_MAPPING);
    UINT32 Target = Ip4Swap32(NextHop);
    EFI_STATUS Status = Interface->Arp->Request(Interface->Arp, &Target, nullptr, &Token->DstMac);
    if (Status == EFI_NOT_READY) {
      LIST_LINK* Head = &Interface->ArpQues;
      for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
        IP4_ARP_WAIT_QUEUE* Queue = ARP_QUEUE_FROM_LINK(Entry);
        if (Queue->Ip == Target) {
          ListInsertTail(&Queue->Frames, &Token->Link);
          return EFI_SUCCESS;
        }
      }
      IP4_ARP_WAIT_QUEUE* Queue = Ip4ArpQueueCreate(Interface, Target);
      if (!Queue) return Fail(EFI_OUT_OF_RESOURCES);
      Status = Interface->Arp->Request(Interface->Arp, &Queue->Ip, Queue->OnResolved, &Queue->Mac);
      if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
        Ip4ArpQueueFree(Queue, EFI_NO_MAPPING);
        return Fail(Status);
      }
      ListInsertHead(&Queue->Frames, &Token->Link);
      ListInsertHead(&Interface->ArpQues, &Queue->Link);
      return EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) return Fail(Status);
  }
  const EFI_STATUS Status = TransmitToMnp(Interface, Token);
  if (EFI_ERROR(Status)) return Fail(Status);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4InterfaceReceive(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance,
                               IP4_FRAME_CALLBACK CallBack, void* Context) {
  if (Interface->RecvRequest) return EFI_ALREADY_STARTED;
  IP4_FRAME_RX_TOKEN* Token = Ip4FrameRxTokenCreate(Interface, Instance, CallBack, Context);
  if (!Token) return EFI_OUT_OF_RESOURCES;
  Interface->RecvRequest = Token;
  const EFI_STATUS Status = Interface->Mnp->Receive(Interface->Mnp, &Token->MnpToken);
  if (EFI_ERROR(Status)) {
    Interface->RecvRequest = nullptr;
    Ip4FrameRxTokenFree(Token);
  }
  return Status;
}

void Ip4InterfaceCancelReceive(IP4_LINK_INTERFACE* Interface) {
  const EFI_TPL OldTpl = LibBootServices->RaiseTPL(TPL_CALLBACK);
  if (IP4_FRAME_RX_TOKEN* Token = Interface->RecvRequest) {
    Interface->RecvRequest = nullptr;
    Token->Cancelled = TRUE;
    Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
  }
  LibBootServices->RestoreTPL(OldTpl);
}

void Ip4InterfaceCancelFrames(IP4_LINK_INTERFACE* Interface, EFI_STATUS IoStatus, IP4_FRAME_TO_CANCEL FrameToCancel,
                              void* Context) {
  LIST_LINK* Head = &Interface->ArpQues;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry);) {
    LIST_LINK* Next = ListNext(Head, Entry);
    IP4_ARP_WAIT_QUEUE* Queue = ARP_QUEUE_FROM_LINK(Entry);
    Ip4ArpQueueCancelFrames(Queue, IoStatus, FrameToCancel, Context);
    if (ListIsEmpty(&Queue->Frames)) Interface->Arp->Cancel(Interface->Arp, &Queue->Ip, Queue->OnResolved);
    Entry = Next;
  }
  Head = &Interface->SentFrames;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry);) {
    LIST_LINK* Next = ListNext(Head, Entry);
    IP4_FRAME_TX_TOKEN* Token = TX_TOKEN_FROM_LINK(Entry);
    if (!FrameToCancel || FrameToCancel(Token, Context)) Interface->Mnp->Cancel(Interface->Mnp, &Token->MnpToken);
    Entry = Next;
  }
}

EFI_STATUS Ip4InterfaceRelease(IP4_LINK_INTERFACE* Interface, IP4_PROTOCOL_INSTANCE* Instance) {
  if (Instance) Ip4InterfaceCancelFrames(Interface, EFI_ABORTED, Ip4FrameOfInstance, Instance);
  if (--Interface->RefCount > 0) return EFI_SUCCESS;
  Ip4InterfaceCancelFrames(Interface, EFI_ABORTED, Ip4FrameOfInstance, nullptr);
  Ip4InterfaceCancelReceive(Interface);
  // The ARP child goes after its queued requests: cancelling them above completes them through their events.
  DropArpChild(Interface);
  ListRemove(&Interface->Link);
  ListInit(&Interface->Link);
  Interface->Released = TRUE;
  InterfaceFreeIfIdle(Interface);
  return EFI_SUCCESS;
}

IP4_LINK_INTERFACE* Ip4FindInterfaceByAddress(IP4_SERVICE_DATA* Service, UINT32 Ip) {
  LIST_LINK* Head = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    auto* Interface = BASE_CR(Entry, IP4_LINK_INTERFACE, Link);
    if (Interface->Configured && Interface->Ip == Ip) return Interface;
  }
  return nullptr;
}

IP4_LINK_INTERFACE* Ip4FindInterfaceByNetwork(IP4_SERVICE_DATA* Service, UINT32 Ip) {
  LIST_LINK* Head = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    auto* Interface = BASE_CR(Entry, IP4_LINK_INTERFACE, Link);
    if (Interface->Configured && ((Ip ^ Interface->Ip) & Interface->SubnetMask) == 0) return Interface;
  }
  return nullptr;
}

IP4_LINK_INTERFACE* Ip4FindInterfaceByStation(IP4_SERVICE_DATA* Service, UINT32 Ip, UINT32 Netmask) {
  LIST_LINK* Head = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    auto* Interface = BASE_CR(Entry, IP4_LINK_INTERFACE, Link);
    if (Interface->Configured && Interface->Ip == Ip && Interface->SubnetMask == Netmask) return Interface;
  }
  return nullptr;
}

INTN Ip4HostCastType(UINT32 Ip, const IP4_LINK_INTERFACE* Interface) {
  if (Ip == Interface->Ip) return IP4_LOCAL_HOST;
  if (Ip == Interface->SubnetBrdcast) return IP4_SUBNET_BROADCAST;
  if (Ip == Interface->NetBrdcast) return IP4_NET_BROADCAST;
  return IP4_NOT_FOR_HOST;
}
