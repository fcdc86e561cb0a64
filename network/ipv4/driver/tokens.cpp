// The Transmit, Receive and Cancel members: the caller's tokens in two maps per instance, the packet wrapped over
// the caller's fragments, and a transmit token's completion when the last piece of its datagram is released.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/net/dpc.h"
#include "network/ipv4/datagrams/transmit_checks.h"
#include "network/ipv4/driver/ip4_driver.h"

namespace {

BOOLEAN AddressPending(IP4_PROTOCOL_INSTANCE* Instance) {
  return Instance->ConfigData.UseDefaultAddress && Instance->Interface && !Instance->Interface->Configured;
}

EFI_STATUS Ip4TokenAlreadyQueued(NET_KEY_MAP*, NET_MAP_ITEM* Item, void* Context) {
  auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(Context);
  auto* Queued = static_cast<EFI_IP4_COMPLETION_TOKEN*>(Item->Key);
  return Queued == Token || Queued->Event == Token->Event ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

// The packet's free callback: runs when the last piece of the datagram is released.
void Ip4TransmitDone(void* Argument) {
  IP4_TRANSMIT_WRAP* Wrap = BASE_CR(Argument, IP4_TRANSMIT_WRAP, IpSec);
  if (Wrap->IpSec.IpSecRecycleSignal) LibBootServices->SignalEvent(Wrap->IpSec.IpSecRecycleSignal);
  if (IP4_PROTOCOL_INSTANCE* Instance = Wrap->IpInstance) {
    if (NET_MAP_ITEM* Item = NetMapLookup(&Instance->TxTokens, Wrap->Token))
      NetMapDelete(&Instance->TxTokens, Item, nullptr);
  }
  if (Wrap->Sent) {
    LibBootServices->SignalEvent(Wrap->Token->Event);
    DpcRunQueued();
  }
  PoolFree(Wrap);
}

void Ip4TransmitPacketSent(IP4_PROTOCOL_INSTANCE*, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus, UINT32,
                           void* Context) {
  auto* Wrap = static_cast<IP4_TRANSMIT_WRAP*>(Context);
  Wrap->Token->Status = IoStatus;
  NetBufRelease(Packet);
}

EFI_STATUS Ip4TxTokenCancel(NET_KEY_MAP*, NET_MAP_ITEM* Item, void* Context) {
  if (Context && Item->Key != Context) return EFI_SUCCESS;
  auto* Wrap = static_cast<IP4_TRANSMIT_WRAP*>(Item->Value);
  Ip4CancelFramesOfPacket(Wrap->IpInstance->Interface, Wrap->IpSec.Packet, EFI_ABORTED);
  return Context ? EFI_ABORTED : EFI_SUCCESS;
}

EFI_STATUS Ip4RxTokenCancel(NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void* Context) {
  if (Context && Item->Key != Context) return EFI_SUCCESS;
  auto* Token = static_cast<EFI_IP4_COMPLETION_TOKEN*>(Item->Key);
  NetMapDelete(Map, Item, nullptr);
  Token->Status = EFI_ABORTED;
  Token->Packet.RxData = nullptr;
  LibBootServices->SignalEvent(Token->Event);
  return Context ? EFI_ABORTED : EFI_SUCCESS;
}

// Builds the header template of a transmit; for raw data the caller's first fragment is advanced past its header
// (Restore puts it back).
EFI_STATUS BuildTemplate(IP4_PROTOCOL_INSTANCE* Instance, EFI_IP4_TRANSMIT_DATA* TxData, IP4_HEAD* Head,
                         UINT8** Options, UINT32* OptLen, UINT32* Gateway) {
  const EFI_IP4_CONFIG_DATA& Config = Instance->ConfigData;
  *Head = {};
  *Gateway = 0;
  if (Config.RawData) {
    const UINT8* RawOptions = nullptr;
    TRY(Ip4RawTransmitHeader(TxData, Head, &RawOptions, OptLen));
    *Options = const_cast<UINT8*>(RawOptions);
    const UINT32 HeadLen = UINT32(Head->HeadLen) * 4;
    TxData->FragmentTable[0].FragmentBuffer = static_cast<UINT8*>(TxData->FragmentTable[0].FragmentBuffer) + HeadLen;
    TxData->FragmentTable[0].FragmentLength -= HeadLen;
    return EFI_SUCCESS;
  }
  Head->Dst = Ip4NtoHl(TxData->DestinationAddress);
  BOOLEAN DontFragment;
  if (EFI_IP4_OVERRIDE_DATA* Override = TxData->OverrideData) {
    Head->Protocol = Override->Protocol;
    Head->Tos = Override->TypeOfService;
    Head->Ttl = Override->TimeToLive;
    DontFragment = Override->DoNotFragment;
    Head->Src = Ip4NtoHl(Override->SourceAddress);
    *Gateway = Ip4NtoHl(Override->GatewayAddress);
  } else {
    Head->Protocol = Config.DefaultProtocol;
    Head->Tos = Config.TypeOfService;
    Head->Ttl = Config.TimeToLive;
    DontFragment = Config.DoNotFragment;
    Head->Src = Instance->Interface->Ip;
  }
  Head->Fragment = DontFragment ? IP4_HEAD_DF_MASK : 0;
  *Options = static_cast<UINT8*>(TxData->OptionsBuffer);
  *OptLen = TxData->OptionsLength;
  return EFI_SUCCESS;
}

EFI_STATUS Transmit(IP4_PROTOCOL_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token) {
  IP4_SERVICE_DATA* Service = Instance->Service;
  IP4_LINK_INTERFACE* Interface = Instance->Interface;
  const EFI_IP4_CONFIG_DATA& Config = Instance->ConfigData;
  TRY(Ip4CheckTransmitToken(Token, Interface->Ip, Interface->SubnetMask, Config.RawData));
  if (EFI_ERROR(NetMapForEach(&Instance->TxTokens, Ip4TokenAlreadyQueued, Token))) return EFI_ACCESS_DENIED;

  EFI_IP4_TRANSMIT_DATA* TxData = Token->Packet.TxData;
  const EFI_IP4_FRAGMENT_DATA FirstFragment = TxData->FragmentTable[0];
  Defer Restore([&] { TxData->FragmentTable[0] = FirstFragment; });
  IP4_HEAD Head;
  UINT8* Options;
  UINT32 OptLen;
  UINT32 Gateway;
  TRY(BuildTemplate(Instance, TxData, &Head, &Options, &OptLen, &Gateway));

  const UINT32 DataLength =
      Config.RawData ? TxData->TotalDataLength - UINT32(Head.HeadLen) * 4 : TxData->TotalDataLength;
  const UINT32 Needed = Config.RawData ? DataLength : DataLength + ((OptLen + 3) & ~3u);
  if ((Head.Fragment & IP4_HEAD_DF_MASK) && Needed > Service->IpSec.MaxPacketSize) return EFI_BAD_BUFFER_SIZE;

  // A raw first fragment that held only the header is left out of the packet.
  UINT32 Skip = TxData->FragmentTable[0].FragmentLength == 0 ? 1 : 0;
  if (TxData->FragmentCount <= Skip) return EFI_INVALID_PARAMETER;
  auto* Wrap = static_cast<IP4_TRANSMIT_WRAP*>(PoolAllocZeroed(sizeof(IP4_TRANSMIT_WRAP)));
  if (!Wrap) return EFI_OUT_OF_RESOURCES;
  Wrap->IpInstance = Instance;
  Wrap->Token = Token;
  Wrap->Life = INTN((UINT64(Config.TransmitTimeout) + 999999) / 1000000);
  Wrap->IpSec.Done = Ip4TransmitDone;

  Wrap->IpSec.Packet =
      NetBufWrapBlocks(reinterpret_cast<NET_PACKET_FRAGMENT*>(TxData->FragmentTable) + Skip,
                       TxData->FragmentCount - Skip, IP4_MAX_HEADLEN, 0, Ip4TransmitDone, &Wrap->IpSec);
  if (!Wrap->IpSec.Packet) {
    PoolFree(Wrap);
    return EFI_OUT_OF_RESOURCES;
  }
  Token->Status = EFI_NOT_READY;
  EFI_STATUS Status = NetMapAdd(&Instance->TxTokens, Token, Wrap);
  if (EFI_ERROR(Status)) {
    NetBufRelease(Wrap->IpSec.Packet);
    return Status;
  }
  Wrap->Sent = TRUE;
  Status = Ip4SendPacket(Service, Instance, Wrap->IpSec.Packet, &Head, Options, OptLen, Gateway, Ip4TransmitPacketSent,
                         Wrap);
  if (EFI_ERROR(Status)) {
    Wrap->Sent = FALSE;
    NetBufRelease(Wrap->IpSec.Packet);
  }
  return Status;
}

}  // namespace

EFI_STATUS Ip4TxTokenTick(NET_KEY_MAP*, NET_MAP_ITEM* Item, void*) {
  auto* Wrap = static_cast<IP4_TRANSMIT_WRAP*>(Item->Value);
  if (Wrap->Life > 0 && --Wrap->Life == 0)
    Ip4CancelFramesOfPacket(Wrap->IpInstance->Interface, Wrap->IpSec.Packet, EFI_ABORTED);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4ProtoTransmit(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (!This) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  IP4_TPL_GUARD Tpl;
  if (AddressPending(Instance)) return EFI_NO_MAPPING;
  return Transmit(Instance, Token);
}

EFI_STATUS EFIAPI Ip4ProtoReceive(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (!This || !Token || !Token->Event) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  if (EFI_ERROR(NetMapForEach(&Instance->RxTokens, Ip4TokenAlreadyQueued, Token))) return EFI_ACCESS_DENIED;
  TRY(NetMapAdd(&Instance->RxTokens, Token, nullptr));
  const EFI_STATUS Status = Ip4InstanceHandOver(Instance);
  DpcRunQueued();
  return Status;
}

EFI_STATUS EFIAPI Ip4ProtoCancel(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token) {
  if (!This) return EFI_INVALID_PARAMETER;
  IP4_PROTOCOL_INSTANCE* Instance = IP4_INSTANCE_FROM_PROTOCOL(This);
  IP4_TPL_GUARD Tpl;
  if (Instance->State != IP4_STATE_CONFIGED) return EFI_NOT_STARTED;
  if (AddressPending(Instance)) return EFI_NO_MAPPING;
  return Ip4InstanceCancel(Instance, Token);
}

EFI_STATUS Ip4InstanceCancel(IP4_PROTOCOL_INSTANCE* Instance, EFI_IP4_COMPLETION_TOKEN* Token) {
  // The cancelled frames complete through deferred calls; they are run before the maps are looked at.
  EFI_STATUS Status = NetMapForEach(&Instance->TxTokens, Ip4TxTokenCancel, Token);
  if (Token && Status == EFI_ABORTED) {
    DpcRunQueued();
    return EFI_SUCCESS;
  }
  Status = NetMapForEach(&Instance->RxTokens, Ip4RxTokenCancel, Token);
  DpcRunQueued();
  if (Token) return Status == EFI_ABORTED ? EFI_SUCCESS : EFI_NOT_FOUND;
  return NetMapIsVacant(&Instance->TxTokens) && NetMapIsVacant(&Instance->RxTokens) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
