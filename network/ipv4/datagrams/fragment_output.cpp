// The IPv4 header written into head room, and fragmentation of datagrams larger than one frame.
#include "network/ipv4/datagrams/fragment_output.h"

#include "foundation/memory/memory.h"
#include "network/ipv4/datagrams/options.h"

EFI_STATUS Ip4WriteHeader(NET_PACKET_BUFFER* Packet, const IP4_HEAD* Template, const UINT8* Options,
                          UINT32 OptionsLength) {
  const BOOLEAN First = (Template->Fragment & IP4_HEAD_OFFSET_MASK) == 0;
  UINT32 Carried = 0;
  Ip4OptionsForFragment(Options, OptionsLength, First, nullptr, &Carried);
  const UINT32 HeaderLength = IP4_MIN_HEADLEN + Carried;
  UINT8* Bytes = NetBufExtend(Packet, HeaderLength, TRUE);
  if (!Bytes) return EFI_BAD_BUFFER_SIZE;
  if (Carried != 0) Ip4OptionsForFragment(Options, OptionsLength, First, Bytes + IP4_MIN_HEADLEN, &Carried);

  auto* Head = reinterpret_cast<IP4_HEAD*>(Bytes);
  *Head = *Template;
  Head->Ver = 4;
  Head->HeadLen = UINT8(HeaderLength / 4);
  Head->TotalLen = UINT16(Packet->TotalSize);
  Head->Checksum = 0;
  Ip4HeaderToHost(Head);
  Head->Checksum = UINT16(~NetChecksumBytes(Bytes, HeaderLength));
  Packet->NetworkHeader = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4SendFragments(NET_PACKET_BUFFER* Packet, IP4_HEAD* Template, const UINT8* Options, UINT32 OptionsLength,
                            UINT32 HeaderLength, UINT32 Mtu, const IP4_FRAME_SINK& Sink) {
  if (HeaderLength + Packet->TotalSize > Mtu) {
    if (Mtu <= HeaderLength + 8) return EFI_BAD_BUFFER_SIZE;
    const UINT32 Payload = (Mtu - HeaderLength) & ~7u;
    const UINT32 Count = (Packet->TotalSize + Payload - 1) / Payload;
    UINT32 Offset = (Count - 1) * Payload;
    UINT32 Length = Packet->TotalSize - Offset;
    for (UINT32 Index = 0; Index + 1 < Count; ++Index) {
      NET_PACKET_BUFFER* Fragment = NetBufSubRange(Packet, Offset, Length, IP4_MAX_HEADLEN);
      if (!Fragment) return EFI_OUT_OF_RESOURCES;
      Template->Fragment = UINT16(((Offset / 8) & IP4_HEAD_OFFSET_MASK) | (Index ? IP4_HEAD_MF_MASK : 0));
      EFI_STATUS Status = Ip4WriteHeader(Fragment, Template, Options, OptionsLength);
      if (!EFI_ERROR(Status)) Status = Sink.Send(Sink.Context, Fragment, FALSE);
      if (EFI_ERROR(Status)) {
        NetBufRelease(Fragment);
        return Status;
      }
      Length = Payload;
      Offset -= Payload;
    }
    NetBufCut(Packet, Packet->TotalSize - Payload, FALSE);
    Template->Fragment = IP4_HEAD_MF_MASK;
  }
  const EFI_STATUS Status = Ip4WriteHeader(Packet, Template, Options, OptionsLength);
  if (EFI_ERROR(Status)) return Status;
  return Sink.Send(Sink.Context, Packet, TRUE);
}
