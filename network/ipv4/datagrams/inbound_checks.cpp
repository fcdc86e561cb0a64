// Header soundness and the meaning of a received datagram.
#include "network/ipv4/datagrams/inbound_checks.h"

#include "foundation/memory/memory.h"
#include "network/ipv4/datagrams/options.h"

EFI_STATUS Ip4CheckHeaderFields(NET_PACKET_BUFFER* Packet, IP4_HEAD** Head, UINT8** Options, UINT32* OptionsLength) {
  *Head = nullptr;
  *Options = nullptr;
  *OptionsLength = 0;
  // The header must be contiguous to be read in place; MNP delivers one block per frame.
  if (Packet->TotalSize < IP4_MIN_HEADLEN) return EFI_INVALID_PARAMETER;
  UINT32 Segment = 0;
  UINT8* Bytes = NetBufByteAt(Packet, 0, &Segment);
  if (!Bytes || Packet->Segments[Segment].Tail - Bytes < IP4_MIN_HEADLEN) return EFI_INVALID_PARAMETER;
  auto* Header = reinterpret_cast<IP4_HEAD*>(Bytes);

  const UINT32 HeadLen = UINT32(Header->HeadLen) * 4;
  const UINT32 TotalLen = UINT32(Bytes[2]) << 8 | Bytes[3];
  if (TotalLen < Packet->TotalSize) NetBufCut(Packet, Packet->TotalSize - TotalLen, FALSE);
  if (Header->Ver != 4 || HeadLen < IP4_MIN_HEADLEN || HeadLen > TotalLen || Packet->TotalSize != TotalLen)
    return EFI_INVALID_PARAMETER;
  if (Packet->Segments[Segment].Tail - Bytes < HeadLen) return EFI_INVALID_PARAMETER;
  if (Header->Checksum != 0 && NetChecksumBytes(Bytes, HeadLen) != 0xFFFF) return EFI_INVALID_PARAMETER;

  Ip4HeaderToHost(Header);
  Packet->NetworkHeader = Bytes;
  *Head = Header;
  *OptionsLength = HeadLen - IP4_MIN_HEADLEN;
  if (*OptionsLength != 0) *Options = Bytes + IP4_MIN_HEADLEN;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4CheckDatagram(IP4_REASSEMBLY_TABLE* Table, NET_PACKET_BUFFER** Packet, const UINT8* Options,
                            UINT32 OptionsLength, UINTN LinkFlags, INTN CastType) {
  NET_PACKET_BUFFER* Received = *Packet;
  IP4_HEAD* Head = Ip4HeadOf(Received);
  const INTN HeadLen = INTN(Head->HeadLen) * 4;
  IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Received);
  *Info = {};
  Info->LinkFlag = LinkFlags;
  Info->CastType = CastType;
  Info->Start = INTN(Head->Fragment & IP4_HEAD_OFFSET_MASK) * 8;
  Info->Length = INTN(Head->TotalLen) - HeadLen;
  Info->End = Info->Start + Info->Length;
  Info->Status = EFI_SUCCESS;
  if (CastType == IP4_NOT_FOR_HOST || Info->End > INTN(IP4_MAX_PACKET_SIZE)) return EFI_INVALID_PARAMETER;
  if (OptionsLength != 0 && !Ip4OptionsValid(Options, OptionsLength, TRUE)) return EFI_INVALID_PARAMETER;

  NetBufCut(Received, UINT32(HeadLen), TRUE);
  const BOOLEAN More = (Head->Fragment & IP4_HEAD_MF_MASK) != 0;
  if (More || Info->Start != 0) {
    if (Head->Fragment & IP4_HEAD_DF_MASK) return EFI_INVALID_PARAMETER;
    if (More && Info->Length % 8 != 0) return EFI_INVALID_PARAMETER;
    *Packet = Ip4ReasmInsertFragment(Table, Received);
    if (!*Packet) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
