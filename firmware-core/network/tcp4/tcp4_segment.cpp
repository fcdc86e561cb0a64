// TCP segments on the wire: the checked reading of an arrived one, the header and sum of an outgoing one, and
// the rings that hold a connection's bytes by sequence number.
#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/tcp4/tcp4_connection.h"
#include "foundation/net/net_address.h"
#include "libraries/net/packet_buffer.h"

namespace {

constexpr UINT8 OPTION_END = 0, OPTION_NOP = 1, OPTION_MSS = 2, OPTION_WINDOW_SCALE = 3;
constexpr INT16 SHIFT_LARGEST = 14;

UINT32 Get32(const UINT8* At) { return UINT32(At[0]) << 24 | UINT32(At[1]) << 16 | UINT32(At[2]) << 8 | At[3]; }

UINT16 PseudoSum(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination, UINT32 Length) {
  UINT8 Pseudo[12];
  memcpy(Pseudo, Source.Addr, 4);
  memcpy(Pseudo + 4, Destination.Addr, 4);
  Pseudo[8] = 0;
  Pseudo[9] = TCP_PROTOCOL;
  NetPut16(Pseudo + 10, UINT16(Length));
  return NetChecksumBytes(Pseudo, sizeof(Pseudo));
}

// Walks the options; false when one runs past the header or has a length below two.
bool OptionsParse(const UINT8* Options, UINT32 Length, TCP_SEGMENT* Segment) {
  UINT32 At = 0;
  while (At < Length) {
    const UINT8 Kind = Options[At];
    if (Kind == OPTION_END) break;
    if (Kind == OPTION_NOP) {
      ++At;
      continue;
    }
    if (At + 1 >= Length) return false;
    const UINT8 Size = Options[At + 1];
    if (Size < 2 || Size > Length - At) return false;
    if (Kind == OPTION_MSS) {
      if (Size != 4) return false;
      Segment->Mss = NetGet16(Options + At + 2);
    } else if (Kind == OPTION_WINDOW_SCALE) {
      if (Size != 3) return false;
      Segment->Shift = Options[At + 2] > SHIFT_LARGEST ? SHIFT_LARGEST : Options[At + 2];
    }
    At += Size;
  }
  return true;
}

}  // namespace

void TcpPut32(UINT8* At, UINT32 Value) {
  NetPut16(At, UINT16(Value >> 16));
  NetPut16(At + 2, UINT16(Value));
}

bool TcpSegmentParse(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination, const UINT8* Bytes,
                     UINT32 Length, TCP_SEGMENT* Segment) {
  if (Length < TCP_HEADER || Length > 0xFFFF) return false;
  const UINT32 HeaderLength = UINT32(Bytes[12] >> 4) * 4;
  if (HeaderLength < TCP_HEADER || HeaderLength > Length) return false;
  if (NetChecksumAdd(PseudoSum(Source, Destination, Length), NetChecksumBytes(Bytes, Length)) != 0xFFFF) return false;
  *Segment = {};
  Segment->SourcePort = NetGet16(Bytes);
  Segment->DestinationPort = NetGet16(Bytes + 2);
  Segment->Seq = Get32(Bytes + 4);
  Segment->Ack = Get32(Bytes + 8);
  Segment->Flags = Bytes[13] & 0x3F;
  Segment->Window = NetGet16(Bytes + 14);
  Segment->Shift = -1;
  if (!OptionsParse(Bytes + TCP_HEADER, HeaderLength - TCP_HEADER, Segment)) return false;
  Segment->Data = Bytes + HeaderLength;
  Segment->Length = Length - HeaderLength;
  Segment->SeqLength = Segment->Length + ((Segment->Flags & TCP_SYN) ? 1 : 0) + ((Segment->Flags & TCP_FIN) ? 1 : 0);
  return true;
}

void TcpHeaderFinish(UINT8* Segment, UINT32 HeaderLength, UINT32 TotalLength, const EFI_IPv4_ADDRESS& Source,
                     const EFI_IPv4_ADDRESS& Destination) {
  Segment[12] = UINT8(HeaderLength / 4 << 4);
  Segment[16] = Segment[17] = 0;
  Segment[18] = Segment[19] = 0;
  const UINT16 Sum =
      UINT16(~NetChecksumAdd(PseudoSum(Source, Destination, TotalLength), NetChecksumBytes(Segment, TotalLength)));
  memcpy(Segment + 16, &Sum, 2);  // the sum was taken in memory order, so it is stored as it is
}

void TcpRingWrite(TCP_RING* Ring, UINT32 Seq, const UINT8* Bytes, UINT32 Length) {
  const UINT32 At = (Seq - Ring->Origin) & (Ring->Size - 1);
  const UINT32 First = Length < Ring->Size - At ? Length : Ring->Size - At;
  memcpy(Ring->Bytes + At, Bytes, First);
  memcpy(Ring->Bytes, Bytes + First, Length - First);
}

void TcpRingRead(const TCP_RING* Ring, UINT32 Seq, UINT8* Bytes, UINT32 Length) {
  const UINT32 At = (Seq - Ring->Origin) & (Ring->Size - 1);
  const UINT32 First = Length < Ring->Size - At ? Length : Ring->Size - At;
  memcpy(Bytes, Ring->Bytes + At, First);
  memcpy(Bytes + First, Ring->Bytes, Length - First);
}
