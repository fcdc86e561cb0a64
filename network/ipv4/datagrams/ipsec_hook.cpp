// Handing datagrams to the IPsec service and replacing their packets with the blocks it returns.
#include "network/ipv4/datagrams/ipsec_hook.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/ipv4/datagrams/fragment_output.h"

BOOLEAN Ip4IpSecPresent = FALSE;
EFI_IPSEC2_PROTOCOL* Ip4IpSecProtocol = nullptr;

namespace {

BOOLEAN HeaderZeroed(const IP4_HEAD* Head) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Head);
  for (UINTN Index = 0; Index < sizeof(IP4_HEAD); ++Index)
    if (Bytes[Index] != 0) return FALSE;
  return TRUE;
}

void Signal(EFI_EVENT Event) {
  if (Event) LibBootServices->SignalEvent(Event);
}

// The received datagram over IPsec's blocks: its header written again in front, in host order, and cut from the
// data, so that it looks as the input checks leave a datagram.
void RestoreInboundHeader(NET_PACKET_BUFFER* Fresh, NET_PACKET_BUFFER* Old, IP4_HEAD** Head, UINT8* Options,
                          UINT32 OptionsLength) {
  if (HeaderZeroed(*Head)) return;  // tunnel mode: the input path parses the inner datagram again
  if (EFI_ERROR(Ip4WriteHeader(Fresh, *Head, Options, OptionsLength))) return;
  IP4_HEAD* Written = Ip4HeaderToHost(Ip4HeadOf(Fresh));
  NetBufCut(Fresh, UINT32(Written->HeadLen) * 4, TRUE);
  MemCopy(Fresh->ProtocolData, Old->ProtocolData, sizeof(Fresh->ProtocolData));
  *Head = Written;
}

}  // namespace

EFI_STATUS Ip4IpSecHook(IP4_IPSEC_SITE* Site, IP4_HEAD** Head, NET_PACKET_BUFFER** Packet, UINT8** Options,
                        UINT32* OptionsLength, EFI_IPSEC_TRAFFIC_DIR Direction, IP4_IPSEC_TRANSMIT* Transmit) {
  if (!Ip4IpSecPresent) return EFI_SUCCESS;
  if (!Ip4IpSecProtocol) {
    void* Found = nullptr;
    if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_IPSEC2_PROTOCOL_GUID, nullptr, &Found))) return EFI_SUCCESS;
    Ip4IpSecProtocol = static_cast<EFI_IPSEC2_PROTOCOL*>(Found);
  }
  if (Ip4IpSecProtocol->DisabledFlag) {
    Site->MaxPacketSize = Site->MaxPacketSizeWithoutIpSec;
    return EFI_SUCCESS;
  }
  Site->MaxPacketSize = Site->MaxPacketSizeWithoutIpSec - IP4_IPSEC_OVERHEAD;

  NET_PACKET_BUFFER* Old = *Packet;
  UINT32 Count = Old->SegmentCount;
  PoolPtr<NET_PACKET_FRAGMENT> Table(
      static_cast<NET_PACKET_FRAGMENT*>(PoolAllocZeroed((Count ? Count : 1) * sizeof(NET_PACKET_FRAGMENT))));
  if (!Table) return EFI_OUT_OF_RESOURCES;
  TRY(NetBufToFragments(Old, Table.Get(), &Count));

  auto* Fragments = reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA*>(Table.Get());
  const UINT32 SentCount = Count;
  EFI_EVENT Recycle = nullptr;
  Ip4HeaderToHost(*Head);
  const EFI_STATUS Status = Ip4IpSecProtocol->ProcessExt(Ip4IpSecProtocol, Site->Controller, 4, *Head,
                                                         &(*Head)->Protocol, reinterpret_cast<void**>(Options),
                                                         OptionsLength, &Fragments, &Count, Direction, &Recycle);
  Ip4HeaderToHost(*Head);
  if (EFI_ERROR(Status)) return Status;
  if (Fragments == reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA*>(Table.Get()) && Count == SentCount) return EFI_SUCCESS;
  Table.Reset();
  auto* Blocks = reinterpret_cast<NET_PACKET_FRAGMENT*>(Fragments);

  if (Direction == EfiIPsecOutBound && Transmit) {
    NET_PACKET_BUFFER* Fresh = NetBufWrapBlocks(Blocks, Count, IP4_MAX_HEADLEN, 0, Transmit->Done, Transmit);
    if (!Fresh) return EFI_OUT_OF_RESOURCES;
    Transmit->IpSecRecycleSignal = Recycle;
    Transmit->Packet = Fresh;
    NetBufIpSecRelease(Old);
    *Packet = Fresh;
    return EFI_SUCCESS;
  }

  auto* Wrap = static_cast<IP4_IPSEC_WRAP*>(PoolAllocZeroed(sizeof(IP4_IPSEC_WRAP)));
  if (!Wrap) {
    Signal(Recycle);
    return EFI_OUT_OF_RESOURCES;
  }
  Wrap->IpSecRecycleSignal = Recycle;
  Wrap->Packet = Old;
  NET_PACKET_BUFFER* Fresh = NetBufWrapBlocks(Blocks, Count, IP4_MAX_HEADLEN, 0, Ip4IpSecFreeWrapper, Wrap);
  if (!Fresh) {
    Signal(Recycle);
    PoolFree(Wrap);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Direction == EfiIPsecInBound) RestoreInboundHeader(Fresh, Old, Head, *Options, *OptionsLength);
  *Packet = Fresh;
  return EFI_SUCCESS;
}

void Ip4IpSecFreeWrapper(void* Argument) {
  auto* Wrap = static_cast<IP4_IPSEC_WRAP*>(Argument);
  Signal(Wrap->IpSecRecycleSignal);
  NetBufRelease(Wrap->Packet);
  PoolFree(Wrap);
}
