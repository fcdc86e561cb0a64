// The managed network protocol of one instance: configuration, receive tokens, the frames waiting for them and
// those handed out, transmit, multicast groups, and the device poll that feeds every instance of a card.
#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/mnp/mnp.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/net/dpc.h"

namespace {

MNP_INSTANCE* InstanceOf(EFI_MANAGED_NETWORK_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Instance = BASE_CR(This, MNP_INSTANCE, Protocol);
  return Instance->Signature == MNP_INSTANCE_SIGNATURE ? Instance : nullptr;
}

// Raises to TPL_CALLBACK for the scope.
void FrameFree(MNP_FRAME* Frame) {
  if (Frame->RxData.RecycleEvent) LibBootServices->CloseEvent(Frame->RxData.RecycleEvent);
  PoolFree(Frame);
}

// Runs at TPL_NOTIFY: the frame leaves its instance, and the next poll frees it.
void EFIAPI FrameRecycled(EFI_EVENT, void* Context) {
  auto* Frame = static_cast<MNP_FRAME*>(Context);
  if (!Frame->Instance) return;
  Frame->Instance = nullptr;
  ListRemove(&Frame->Link);
  ListInsertTail(&Frame->Device->Recycled, &Frame->Link);
}

void TokenComplete(EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token, EFI_STATUS Status) {
  Token->Status = Status;
  LibBootServices->SignalEvent(Token->Event);
}

// Hands the oldest waiting frame to the oldest token while both exist.
void InstanceDeliver(MNP_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Tokens) && !ListIsEmpty(&Instance->Waiting)) {
    auto* Frame = NetUnlinked<MNP_FRAME>(ListFirst(&Instance->Waiting));
    --Instance->WaitingCount;
    auto* Posted = NetUnlinked<MNP_TOKEN>(ListFirst(&Instance->Tokens));
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token = Posted->Token;
    PoolFree(Posted);
    ListInsertTail(&Instance->Delivered, &Frame->Link);
    Token->Packet.RxData = &Frame->RxData;
    TokenComplete(Token, EFI_SUCCESS);
  }
}

void WaitingFlush(MNP_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Waiting)) FrameFree(NetUnlinked<MNP_FRAME>(ListFirst(&Instance->Waiting)));
  Instance->WaitingCount = 0;
}

void TokensAbort(MNP_INSTANCE* Instance) {
  while (!ListIsEmpty(&Instance->Tokens)) {
    auto* Posted = NetUnlinked<MNP_TOKEN>(ListFirst(&Instance->Tokens));
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token = Posted->Token;
    PoolFree(Posted);
    TokenComplete(Token, EFI_ABORTED);
  }
}

bool TokenPosted(MNP_INSTANCE* Instance, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  for (LIST_LINK* Link = ListFirst(&Instance->Tokens); !ListIsHead(&Instance->Tokens, Link);
       Link = ListNext(&Instance->Tokens, Link)) {
    if (reinterpret_cast<MNP_TOKEN*>(Link)->Token == Token) return true;
  }
  return false;
}

bool GroupJoined(MNP_INSTANCE* Instance, const UINT8* Address) {
  for (LIST_LINK* Link = ListFirst(&Instance->Groups); !ListIsHead(&Instance->Groups, Link);
       Link = ListNext(&Instance->Groups, Link)) {
    if (memcmp(reinterpret_cast<MNP_GROUP*>(Link)->Address.Addr, Address, 6) == 0) return true;
  }
  return false;
}

template <typename Visit>
void EachInstance(MNP_DEVICE* Device, Visit&& Fn) {
  for (LIST_LINK* S = ListFirst(&Device->Services); !ListIsHead(&Device->Services, S);
       S = ListNext(&Device->Services, S)) {
    auto* Service = reinterpret_cast<MNP_SERVICE*>(S);
    for (LIST_LINK* I = ListFirst(&Service->Instances); !ListIsHead(&Service->Instances, I);) {
      LIST_LINK* Next = ListNext(&Service->Instances, I);
      Fn(reinterpret_cast<MNP_INSTANCE*>(I));
      I = Next;
    }
  }
}

// ---- Receiving ----------------------------------------------------------------------------------------------

struct FRAME_VIEW {
  const UINT8* Destination;
  UINT16 Type;
  UINT16 VlanId;
  const UINT8* Payload;  // after the media header and any tag
  UINT32 PayloadSize;
  bool Broadcast, Multicast, ToUs;
};

bool FrameParse(MNP_DEVICE* Device, const UINT8* Bytes, UINTN Size, FRAME_VIEW* View) {
  if (Size < MNP_ETHER_HEADER) return false;
  View->Destination = Bytes;
  View->Type = UINT16(Bytes[12] << 8 | Bytes[13]);
  View->VlanId = 0;
  UINTN Header = MNP_ETHER_HEADER;
  if (View->Type == MNP_ETHER_TYPE_VLAN) {
    if (Size < MNP_ETHER_HEADER + MNP_VLAN_TAG) return false;
    View->VlanId = UINT16((Bytes[14] << 8 | Bytes[15]) & 0x0FFF);
    View->Type = UINT16(Bytes[16] << 8 | Bytes[17]);
    Header += MNP_VLAN_TAG;
  }
  View->Payload = Bytes + Header;
  View->PayloadSize = UINT32(Size - Header);
  static constexpr UINT8 BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  View->Broadcast = memcmp(Bytes, BROADCAST, 6) == 0;
  View->Multicast = !View->Broadcast && (Bytes[0] & 1);
  View->ToUs = memcmp(Bytes, Device->Snp->Mode->CurrentAddress.Addr, 6) == 0;
  return true;
}

// Whether Instance takes the frame, and with which cast flags.
bool InstanceWants(MNP_INSTANCE* Instance, const FRAME_VIEW& View, bool* Promiscuous) {
  const EFI_MANAGED_NETWORK_CONFIG_DATA& Config = Instance->Config;
  if (!Instance->Configured || Instance->Destroying) return false;
  if (Config.ProtocolTypeFilter && Config.ProtocolTypeFilter != View.Type) return false;
  *Promiscuous = false;
  if (View.Broadcast && Config.EnableBroadcastReceive) return true;
  if (View.Multicast && Config.EnableMulticastReceive && GroupJoined(Instance, View.Destination)) return true;
  if (!View.Broadcast && !View.Multicast && View.ToUs && Config.EnableUnicastReceive) return true;
  *Promiscuous = Config.EnablePromiscuousReceive;
  return Config.EnablePromiscuousReceive;
}

// A copy for Instance with the tag removed: its receiver sees a plain Ethernet header.
void FrameOffer(MNP_INSTANCE* Instance, const UINT8* Bytes, const FRAME_VIEW& View, bool Promiscuous) {
  const UINT32 Size = UINT32(MNP_ETHER_HEADER + View.PayloadSize);
  auto* Frame = static_cast<MNP_FRAME*>(PoolAllocZeroed(sizeof(MNP_FRAME) + Size));
  if (!Frame) return;
  if (EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrameRecycled, Frame,
                                             &Frame->RxData.RecycleEvent))) {
    PoolFree(Frame);
    return;
  }
  memcpy(Frame->Bytes, Bytes, 12);
  Frame->Bytes[12] = UINT8(View.Type >> 8);
  Frame->Bytes[13] = UINT8(View.Type);
  memcpy(Frame->Bytes + MNP_ETHER_HEADER, View.Payload, View.PayloadSize);
  Frame->Size = Size;
  Frame->Instance = Instance;
  Frame->Device = Instance->Service->Device;
  Frame->Arrived = Frame->Device->Ticks;
  EFI_MANAGED_NETWORK_RECEIVE_DATA& Rx = Frame->RxData;
  Rx.PacketLength = Size;
  Rx.HeaderLength = MNP_ETHER_HEADER;
  Rx.AddressLength = 6;
  Rx.DataLength = View.PayloadSize;
  Rx.BroadcastFlag = View.Broadcast;
  Rx.MulticastFlag = View.Multicast;
  Rx.PromiscuousFlag = Promiscuous;
  Rx.ProtocolType = View.Type;
  Rx.DestinationAddress = Frame->Bytes;
  Rx.SourceAddress = Frame->Bytes + 6;
  Rx.MediaHeader = Frame->Bytes;
  Rx.PacketData = Frame->Bytes + MNP_ETHER_HEADER;
  if (Instance->WaitingCount == MNP_WAITING_LARGEST) {
    FrameFree(NetUnlinked<MNP_FRAME>(ListFirst(&Instance->Waiting)));
    --Instance->WaitingCount;
  }
  ListInsertTail(&Instance->Waiting, &Frame->Link);
  ++Instance->WaitingCount;
  InstanceDeliver(Instance);
}

void FrameDispatch(MNP_DEVICE* Device, const UINT8* Bytes, UINTN Size) {
  FRAME_VIEW View;
  if (!FrameParse(Device, Bytes, Size, &View)) return;
  for (LIST_LINK* S = ListFirst(&Device->Services); !ListIsHead(&Device->Services, S);
       S = ListNext(&Device->Services, S)) {
    auto* Service = reinterpret_cast<MNP_SERVICE*>(S);
    if (Service->VlanId != View.VlanId) continue;
    for (LIST_LINK* I = ListFirst(&Service->Instances); !ListIsHead(&Service->Instances, I);
         I = ListNext(&Service->Instances, I)) {
      auto* Instance = reinterpret_cast<MNP_INSTANCE*>(I);
      bool Promiscuous;
      if (InstanceWants(Instance, View, &Promiscuous)) FrameOffer(Instance, Bytes, View, Promiscuous);
    }
  }
}

// Drops waiting frames older than their instance's receive time-out.
void WaitingAge(MNP_DEVICE* Device) {
  EachInstance(Device, [&](MNP_INSTANCE* Instance) {
    const UINT64 Limit = Instance->Config.ReceivedQueueTimeoutValue;  // microseconds; 0 keeps them
    if (!Limit) return;
    while (!ListIsEmpty(&Instance->Waiting)) {
      auto* Oldest = reinterpret_cast<MNP_FRAME*>(ListFirst(&Instance->Waiting));
      if ((Device->Ticks - Oldest->Arrived) * (MNP_POLL_PERIOD / 10) < Limit) break;
      FrameFree(NetUnlinked<MNP_FRAME>(&Oldest->Link));
      --Instance->WaitingCount;
    }
  });
}

bool DeviceReceive(MNP_DEVICE* Device) {
  bool Took = false;
  for (UINTN Count = 0; Count < MNP_POLL_BATCH; ++Count) {
    UINTN Size = Device->BufferSize;
    const EFI_STATUS Status =
        Device->Snp->Receive(Device->Snp, nullptr, &Size, Device->RxBuffer, nullptr, nullptr, nullptr);
    if (Status == EFI_NOT_READY || (EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL)) break;
    Took = true;
    if (Status == EFI_SUCCESS) FrameDispatch(Device, Device->RxBuffer, Size);
  }
  return Took;
}

void EFIAPI PollTick(EFI_EVENT, void* Context) {
  auto* Device = static_cast<MNP_DEVICE*>(Context);
  ++Device->Ticks;
  WaitingAge(Device);
  MnpDevicePoll(Device);
}

// ---- The protocol -----------------------------------------------------------------------------------------

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE* SnpModeData) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (MnpConfigData) *MnpConfigData = Instance->Config;
  if (SnpModeData) {
    EFI_SIMPLE_NETWORK_PROTOCOL* Snp = Instance->Service->Device->Snp;
    UINT32 Interrupts;
    Snp->GetStatus(Snp, &Interrupts, nullptr);  // reads the link afresh
    *SnpModeData = *Snp->Mode;
  }
  return Instance->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!MnpConfigData && !Instance->Configured) return EFI_SUCCESS;
  NET_CALLBACK_LEVEL Level;
  if (!MnpConfigData) {
    MnpInstanceReset(Instance);
  } else {
    if (Instance->Configured && MnpConfigData->FlushQueuesOnReset) WaitingFlush(Instance);
    Instance->Config = *MnpConfigData;
    Instance->Configured = true;
  }
  MnpDeviceRefresh(Instance->Service->Device);
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS* IpAddress,
                                  EFI_MAC_ADDRESS* MacAddress) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !IpAddress || !MacAddress) return EFI_INVALID_PARAMETER;
  const UINT8* Ip = IpAddress->v6.Addr;
  if (Ipv6Flag ? Ip[0] != 0xFF : (Ip[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  *MacAddress = {};
  if (Ipv6Flag) {
    MacAddress->Addr[0] = MacAddress->Addr[1] = 0x33;
    memcpy(MacAddress->Addr + 2, Ip + 12, 4);
  } else {
    const UINT8 Mac[6] = {0x01, 0x00, 0x5E, UINT8(Ip[1] & 0x7F), Ip[2], Ip[3]};
    memcpy(MacAddress->Addr, Mac, 6);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS* MacAddress) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || (JoinFlag && !MacAddress)) return EFI_INVALID_PARAMETER;
  if (MacAddress && !(MacAddress->Addr[0] & 1)) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  if (!Instance->Config.EnableMulticastReceive) return EFI_INVALID_PARAMETER;
  NET_CALLBACK_LEVEL Level;
  if (JoinFlag) {
    if (GroupJoined(Instance, MacAddress->Addr)) return EFI_ALREADY_STARTED;
    auto* Group = static_cast<MNP_GROUP*>(PoolAllocZeroed(sizeof(MNP_GROUP)));
    if (!Group) return EFI_OUT_OF_RESOURCES;
    memcpy(Group->Address.Addr, MacAddress->Addr, 6);
    ListInsertTail(&Instance->Groups, &Group->Link);
  } else {
    bool Left = false;
    for (LIST_LINK* Link = ListFirst(&Instance->Groups); !ListIsHead(&Instance->Groups, Link);) {
      LIST_LINK* Next = ListNext(&Instance->Groups, Link);
      if (!MacAddress || memcmp(reinterpret_cast<MNP_GROUP*>(Link)->Address.Addr, MacAddress->Addr, 6) == 0) {
        PoolFree(NetUnlinked<MNP_GROUP>(Link));
        Left = true;
      }
      Link = Next;
    }
    if (!Left) return EFI_NOT_FOUND;
  }
  MnpDeviceRefresh(Instance->Service->Device);
  return EFI_SUCCESS;
}

// The frame in the device's transmit buffer: the media header (with the service's tag) and the fragments.
EFI_STATUS FrameBuild(MNP_INSTANCE* Instance, const EFI_MANAGED_NETWORK_TRANSMIT_DATA* Tx, UINTN* Size) {
  MNP_DEVICE* Device = Instance->Service->Device;
  const MNP_SERVICE* Service = Instance->Service;
  UINT8* Out = Device->TxBuffer;
  UINTN At = 0;
  UINTN Skip = 0;  // bytes of a caller's header taken into our own
  if (Tx->HeaderLength == 0 || Service->VlanId) {
    const UINT8* Given = Tx->HeaderLength ? static_cast<const UINT8*>(Tx->FragmentTable[0].FragmentBuffer) : nullptr;
    const UINT8* Destination = Given ? Given : Tx->DestinationAddress->Addr;
    const UINT8* Source =
        Given ? Given + 6 : (Tx->SourceAddress ? Tx->SourceAddress->Addr : Device->Snp->Mode->CurrentAddress.Addr);
    const UINT16 Type = Given ? UINT16(Given[12] << 8 | Given[13]) : Tx->ProtocolType;
    memcpy(Out, Destination, 6);
    memcpy(Out + 6, Source, 6);
    At = 12;
    if (Service->VlanId) {
      const UINT16 Tci = UINT16(Service->Priority << 13 | Service->VlanId);
      const UINT8 Tag[4] = {UINT8(MNP_ETHER_TYPE_VLAN >> 8), UINT8(MNP_ETHER_TYPE_VLAN), UINT8(Tci >> 8), UINT8(Tci)};
      memcpy(Out + At, Tag, 4);
      At += 4;
    }
    Out[At++] = UINT8(Type >> 8);
    Out[At++] = UINT8(Type);
    Skip = Tx->HeaderLength;
  }
  for (UINT16 Index = 0; Index < Tx->FragmentCount; ++Index) {
    const auto& Fragment = Tx->FragmentTable[Index];
    UINTN Length = Fragment.FragmentLength;
    const UINT8* From = static_cast<const UINT8*>(Fragment.FragmentBuffer);
    const UINTN Dropped = Skip < Length ? Skip : Length;
    Skip -= Dropped;
    if (At + Length - Dropped > Device->BufferSize) return EFI_BAD_BUFFER_SIZE;
    // TransmitCheck refused fragments without a buffer.
    memcpy(Out + At, From + Dropped, Length - Dropped);  // NOLINT(clang-analyzer-core.NonNullParamChecker)
    At += Length - Dropped;
  }
  *Size = At;
  return EFI_SUCCESS;
}

EFI_STATUS TransmitCheck(MNP_INSTANCE* Instance, const EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  if (!Token || !Token->Event || !Token->Packet.TxData) return EFI_INVALID_PARAMETER;
  const EFI_MANAGED_NETWORK_TRANSMIT_DATA* Tx = Token->Packet.TxData;
  if (!Tx->FragmentCount) return EFI_INVALID_PARAMETER;
  if (Tx->HeaderLength == 0 && !Tx->DestinationAddress) return EFI_INVALID_PARAMETER;
  if (Tx->HeaderLength &&
      (Tx->HeaderLength != MNP_ETHER_HEADER || Tx->FragmentTable[0].FragmentLength < Tx->HeaderLength))
    return EFI_INVALID_PARAMETER;
  UINT64 Sum = 0;
  for (UINT16 Index = 0; Index < Tx->FragmentCount; ++Index) {
    if (!Tx->FragmentTable[Index].FragmentLength || !Tx->FragmentTable[Index].FragmentBuffer)
      return EFI_INVALID_PARAMETER;
    Sum += Tx->FragmentTable[Index].FragmentLength;
  }
  if (Sum != UINT64(Tx->DataLength) + Tx->HeaderLength) return EFI_INVALID_PARAMETER;
  if (Tx->DataLength > Instance->Service->Device->Snp->Mode->MaxPacketSize) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Sends synchronously: the card hands the buffer back before the token completes.
EFI_STATUS FrameSend(MNP_DEVICE* Device, UINTN Size) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = Device->Snp;
  EFI_STATUS Status = EFI_NOT_READY;
  for (UINTN Attempt = 0; Attempt < 1000 && Status == EFI_NOT_READY; ++Attempt) {
    Status = Snp->Transmit(Snp, 0, Size, Device->TxBuffer, nullptr, nullptr, nullptr);
    if (Status == EFI_NOT_READY) {
      void* Done = nullptr;
      Snp->GetStatus(Snp, nullptr, &Done);
    }
  }
  if (EFI_ERROR(Status)) return Status;
  for (UINTN Attempt = 0; Attempt < 100000; ++Attempt) {
    void* Done = nullptr;
    if (EFI_ERROR(Snp->GetStatus(Snp, nullptr, &Done))) return EFI_DEVICE_ERROR;
    if (Done == Device->TxBuffer) return EFI_SUCCESS;
    LibBootServices->Stall(10);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  TRY(TransmitCheck(Instance, Token));
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  MNP_DEVICE* Device = Instance->Service->Device;
  UINTN Size = 0;
  EFI_STATUS Status = FrameBuild(Instance, Token->Packet.TxData, &Size);
  if (!EFI_ERROR(Status)) {
    UINT32 Interrupts;
    Device->Snp->GetStatus(Device->Snp, &Interrupts, nullptr);
    Status = Device->Snp->Mode->MediaPresent ? FrameSend(Device, Size) : EFI_NO_MEDIA;
  }
  TokenComplete(Token, Status);
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance || !Token || !Token->Event) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  if (TokenPosted(Instance, Token)) return EFI_ACCESS_DENIED;
  auto* Posted = static_cast<MNP_TOKEN*>(PoolAllocZeroed(sizeof(MNP_TOKEN)));
  if (!Posted) return EFI_OUT_OF_RESOURCES;
  Posted->Token = Token;
  ListInsertTail(&Instance->Tokens, &Posted->Link);
  InstanceDeliver(Instance);
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  if (!Token) {
    TokensAbort(Instance);
  } else {
    LIST_LINK* Found = nullptr;
    for (LIST_LINK* Link = ListFirst(&Instance->Tokens); !ListIsHead(&Instance->Tokens, Link) && !Found;
         Link = ListNext(&Instance->Tokens, Link)) {
      if (reinterpret_cast<MNP_TOKEN*>(Link)->Token == Token) Found = Link;
    }
    // Transmits complete before Transmit returns: only receive tokens can be found.
    if (!Found) return EFI_NOT_FOUND;
    PoolFree(NetUnlinked<MNP_TOKEN>(Found));
    TokenComplete(Token, EFI_ABORTED);
  }
  DpcRunQueued();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL* This) {
  MNP_INSTANCE* Instance = InstanceOf(This);
  if (!Instance) return EFI_INVALID_PARAMETER;
  if (!Instance->Configured) return EFI_NOT_STARTED;
  NET_CALLBACK_LEVEL Level;
  MnpDevicePoll(Instance->Service->Device);
  return EFI_SUCCESS;
}

}  // namespace

void MnpInstanceInit(MNP_INSTANCE* Instance, MNP_SERVICE* Service) {
  Instance->Signature = MNP_INSTANCE_SIGNATURE;
  Instance->Service = Service;
  Instance->Protocol = {MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups,
                        MnpTransmit,    MnpReceive,   MnpCancel,       MnpPoll};
  ListInit(&Instance->Tokens);
  ListInit(&Instance->Waiting);
  ListInit(&Instance->Delivered);
  ListInit(&Instance->Groups);
}

void MnpInstanceReset(MNP_INSTANCE* Instance) {
  TokensAbort(Instance);
  WaitingFlush(Instance);
  while (!ListIsEmpty(&Instance->Groups)) PoolFree(NetUnlinked<MNP_GROUP>(ListFirst(&Instance->Groups)));
  Instance->Configured = false;
  Instance->Config = {};
}

void MnpInstanceRelease(MNP_INSTANCE* Instance) {
  MnpInstanceReset(Instance);
  while (!ListIsEmpty(&Instance->Delivered)) FrameFree(NetUnlinked<MNP_FRAME>(ListFirst(&Instance->Delivered)));
}

void MnpDevicePoll(MNP_DEVICE* Device) {
  if (Device->Polling) return;
  Device->Polling = true;
  MnpDeviceFreeRecycled(Device);
  DeviceReceive(Device);
  Device->Polling = false;
  DpcRunQueued();
}

void MnpDeviceFreeRecycled(MNP_DEVICE* Device) {
  const EFI_TPL Old = LibBootServices->RaiseTPL(TPL_NOTIFY);
  while (!ListIsEmpty(&Device->Recycled)) {
    auto* Frame = NetUnlinked<MNP_FRAME>(ListFirst(&Device->Recycled));
    LibBootServices->RestoreTPL(Old);
    FrameFree(Frame);
    LibBootServices->RaiseTPL(TPL_NOTIFY);
  }
  LibBootServices->RestoreTPL(Old);
}

void MnpDeviceRefresh(MNP_DEVICE* Device) {
  UINT32 Filters = 0;
  bool Polled = false;
  EFI_MAC_ADDRESS Groups[MAX_MCAST_FILTER_CNT];
  UINTN GroupCount = 0;
  bool TooMany = false;
  EachInstance(Device, [&](MNP_INSTANCE* Instance) {
    if (!Instance->Configured) return;
    const EFI_MANAGED_NETWORK_CONFIG_DATA& Config = Instance->Config;
    if (Config.EnableUnicastReceive) Filters |= EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
    if (Config.EnableBroadcastReceive) Filters |= EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
    if (Config.EnablePromiscuousReceive) Filters |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
    if (!Config.DisableBackgroundPolling) Polled = true;
    for (LIST_LINK* Link = ListFirst(&Instance->Groups); !ListIsHead(&Instance->Groups, Link);
         Link = ListNext(&Instance->Groups, Link)) {
      const EFI_MAC_ADDRESS& Address = reinterpret_cast<MNP_GROUP*>(Link)->Address;
      bool Known = false;
      for (UINTN Index = 0; Index < GroupCount; ++Index) Known |= memcmp(Groups[Index].Addr, Address.Addr, 6) == 0;
      if (Known) continue;
      if (GroupCount == MAX_MCAST_FILTER_CNT) {
        TooMany = true;
        continue;
      }
      Groups[GroupCount++] = Address;
    }
  });
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = Device->Snp;
  const UINT32 Supported = Snp->Mode->ReceiveFilterMask;
  if (TooMany && (Supported & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST)) {
    Filters |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  } else if (GroupCount) {
    Filters |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  Filters &= Supported;
  Snp->ReceiveFilters(Snp, Filters, Supported & ~Filters, !GroupCount, GroupCount, GroupCount ? Groups : nullptr);
  // Polling starts with the first configured instance: a card that nobody uses costs a boot nothing.
  if (Polled != Device->TimerRunning) {
    LibBootServices->SetTimer(Device->PollTimer, Polled ? TimerPeriodic : TimerCancel, MNP_POLL_PERIOD);
    Device->TimerRunning = Polled;
  }
}

EFI_STATUS MnpPollTimerCreate(MNP_DEVICE* Device) {
  return LibBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTick, Device,
                                      &Device->PollTimer);
}
