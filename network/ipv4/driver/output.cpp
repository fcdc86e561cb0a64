// Sending a datagram: the interface, its number, the outbound IPsec hook, the next hop, and the frames (one, or
// fragments tail first with the head last), each handed to the interface. Runs at TPL_CALLBACK.
#include "foundation/memory/memory.h"
#include "libraries/net/ip4_address.h"
#include "network/ipv4/datagrams/fragment_output.h"
#include "network/ipv4/driver/ip4_driver.h"

UINT16 gIp4Identification;

namespace {

IP4_LINK_INTERFACE* Ip4ChooseOutboundInterface(IP4_SERVICE_DATA* Service, UINT32 Dst, UINT32 Src) {
  IP4_LINK_INTERFACE* Interface = Ip4FindInterfaceByNetwork(Service, Dst);
  if (Interface && Interface->Ip != 0) return Interface;
  Interface = Ip4FindInterfaceByAddress(Service, Src);
  if (Interface && Interface->Ip != 0) return Interface;
  IP4_LINK_INTERFACE* Last = nullptr;
  LIST_LINK* Head = &Service->Interfaces;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry); Entry = ListNext(Head, Entry)) {
    auto* Candidate = BASE_CR(Entry, IP4_LINK_INTERFACE, Link);
    if (!Candidate->Configured) continue;
    if (Candidate->Ip != 0) return Candidate;
    Last = Candidate;
  }
  return Last;
}

struct FRAME_SINK_CONTEXT {
  IP4_LINK_INTERFACE* Interface;
  IP4_PROTOCOL_INSTANCE* Instance;
  NET_PACKET_BUFFER* Datagram;
  UINT32 NextHop;
  IP4_FRAME_CALLBACK CallBack;
  void* Context;
};

EFI_STATUS SendOneFrame(void* Argument, NET_PACKET_BUFFER* Frame, BOOLEAN Head) {
  auto* Sink = static_cast<FRAME_SINK_CONTEXT*>(Argument);
  if (Head)
    return Ip4InterfaceSendFrame(Sink->Interface, Sink->Instance, Frame, Sink->NextHop, Sink->CallBack, Sink->Context);
  return Ip4InterfaceSendFrame(Sink->Interface, Sink->Instance, Frame, Sink->NextHop, Ip4FreeSentPacket,
                               Sink->Datagram);
}

BOOLEAN Ip4FrameMatchesPacket(IP4_FRAME_TX_TOKEN* Frame, void* Context) {
  return Frame->Packet == Context || Frame->Context == Context;
}

}  // namespace

void Ip4FreeSentPacket(IP4_PROTOCOL_INSTANCE*, NET_PACKET_BUFFER* Packet, EFI_STATUS, UINT32, void*) {
  NetBufRelease(Packet);
}

void Ip4CancelFramesOfPacket(IP4_LINK_INTERFACE* Interface, NET_PACKET_BUFFER* Packet, EFI_STATUS IoStatus) {
  Ip4InterfaceCancelFrames(Interface, IoStatus, Ip4FrameMatchesPacket, Packet);
}

EFI_STATUS Ip4SendPacket(IP4_SERVICE_DATA* Service, IP4_PROTOCOL_INSTANCE* Instance, NET_PACKET_BUFFER* Packet,
                         IP4_HEAD* Head, UINT8* Option, UINT32 OptLen, UINT32 Gateway, IP4_FRAME_CALLBACK CallBack,
                         void* Context) {
  IP4_LINK_INTERFACE* Interface =
      Instance ? Instance->Interface : Ip4ChooseOutboundInterface(Service, Head->Dst, Head->Src);
  if (!Interface) return EFI_NO_MAPPING;
  if (!Instance && Head->Src == 0) Head->Src = Interface->Ip;

  const UINT32 HeadLen = IP4_MIN_HEADLEN + ((OptLen + 3) & ~3u);
  const BOOLEAN Raw = Instance && Instance->ConfigData.RawData;
  if (!Raw) {
    Head->HeadLen = UINT8(HeadLen / 4);
    Head->Id = gIp4Identification++;
    Head->Ver = 4;
  }

  IP4_IPSEC_TRANSMIT* Transmit = Instance ? &static_cast<IP4_TRANSMIT_WRAP*>(Context)->IpSec : nullptr;
  TRY(Ip4IpSecHook(&Service->IpSec, &Head, &Packet, &Option, &OptLen, EfiIPsecOutBound, Transmit));

  UINT32 NextHop;
  if (Head->Dst == IP4_ALL_ONES || Ip4HostCastType(Head->Dst, Interface) >= IP4_LOCAL_BROADCAST) {
    NextHop = IP4_ALL_ONES;
  } else if (NetAddrClass(Head->Dst) == IP4_ADDR_CLASSD) {
    NextHop = Head->Dst;
  } else if (Gateway != 0) {
    NextHop = Gateway;
  } else {
    IP4_ROUTE_AREA* Table = Instance ? Instance->RouteTable : Service->DefaultRouteTable;
    if (!Table) return EFI_NOT_FOUND;
    IP4_ROUTE_CACHE_RECORD* Cache = Ip4RouteLookup(Table, Head->Dst, Head->Src);
    if (!Cache) return EFI_NOT_FOUND;
    NextHop = Cache->NextHop;
    Ip4RouteCacheEntryRelease(Cache);
  }

  const UINT32 Mtu = Service->IpSec.MaxPacketSize + IP4_MIN_HEADLEN;
  if (Raw && HeadLen + Packet->TotalSize > Mtu) return EFI_BAD_BUFFER_SIZE;
  FRAME_SINK_CONTEXT Sink = {Interface, Instance, Packet, NextHop, CallBack, Context};
  const EFI_STATUS Status =
      Ip4SendFragments(Packet, Head, Option, OptLen, HeadLen, Mtu, IP4_FRAME_SINK{SendOneFrame, &Sink});
  if (EFI_ERROR(Status)) Ip4CancelFramesOfPacket(Interface, Packet, Status);
  return Status;
}
