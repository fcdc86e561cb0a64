// Byte order of the IPv4 header.
#include "network/ipv4/datagrams/ip4_header.h"

namespace {
UINT16 Swap16(UINT16 Value) { return UINT16(Value << 8 | Value >> 8); }
UINT32 Swap32(UINT32 Value) { return __builtin_bswap32(Value); }
}  // namespace

IP4_HEAD* Ip4HeaderToHost(IP4_HEAD* Head) {
  Head->TotalLen = Swap16(Head->TotalLen);
  Head->Id = Swap16(Head->Id);
  Head->Fragment = Swap16(Head->Fragment);
  Head->Src = Swap32(Head->Src);
  Head->Dst = Swap32(Head->Dst);
  return Head;
}
