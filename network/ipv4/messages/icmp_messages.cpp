// ICMP classes, message checks, echo replies and redirected next hops.
#include "network/ipv4/messages/icmp_messages.h"

#include "foundation/memory/memory.h"

constexpr IP4_ICMP_CLASS IP4_ICMP_CLASS_TABLE[ICMP_TYPE_MAX + 1] = {
    {0, IP4_ICMP_QUERY_MESSAGE},  {1, IP4_ICMP_INVALID_CLASS},  {2, IP4_ICMP_INVALID_CLASS},
    {3, IP4_ICMP_ERROR_MESSAGE},  {4, IP4_ICMP_ERROR_MESSAGE},  {5, IP4_ICMP_ERROR_MESSAGE},
    {6, IP4_ICMP_INVALID_CLASS},  {7, IP4_ICMP_INVALID_CLASS},  {8, IP4_ICMP_QUERY_MESSAGE},
    {9, IP4_ICMP_INVALID_CLASS},  {10, IP4_ICMP_INVALID_CLASS}, {11, IP4_ICMP_ERROR_MESSAGE},
    {12, IP4_ICMP_ERROR_MESSAGE}, {13, IP4_ICMP_QUERY_MESSAGE}, {14, IP4_ICMP_INVALID_CLASS},
    {15, IP4_ICMP_QUERY_MESSAGE}, {16, IP4_ICMP_QUERY_MESSAGE},
};

UINT8 Ip4IcmpClassOf(UINT8 Type) {
  return Type > ICMP_TYPE_MAX ? IP4_ICMP_INVALID_CLASS : IP4_ICMP_CLASS_TABLE[Type].Class;
}

UINT8 Ip4IcmpCheckMessage(const NET_PACKET_BUFFER* Packet) {
  UINT8 Head[IP4_ICMP_HEAD_LEN];
  if (NetBufCopyOut(Packet, 0, IP4_ICMP_HEAD_LEN, Head) < IP4_ICMP_HEAD_LEN) return IP4_ICMP_INVALID_CLASS;
  const UINT8 Class = Ip4IcmpClassOf(Head[0]);
  if (Class == IP4_ICMP_INVALID_CLASS) return Class;
  if ((Head[2] != 0 || Head[3] != 0) && NetBufSum16(Packet) != 0xFFFF) return IP4_ICMP_INVALID_CLASS;
  const UINT32 Needed = Class == IP4_ICMP_ERROR_MESSAGE ? IP4_ICMP_ERROR_LEN : IP4_ICMP_QUERY_LEN;
  return Packet->TotalSize < Needed ? IP4_ICMP_INVALID_CLASS : Class;
}

NET_PACKET_BUFFER* Ip4IcmpMakeEchoReply(NET_PACKET_BUFFER* Request) {
  NET_PACKET_BUFFER* Reply = NetBufDeepCopy(Request, nullptr, IP4_MAX_HEADLEN);
  if (!Reply) return nullptr;
  UINT8* Message = NetBufByteAt(Reply, 0, nullptr);
  Message[0] = ICMP_ECHO_REPLY;
  Message[2] = Message[3] = 0;
  const UINT16 Sum = UINT16(~NetChecksumBytes(Message, Reply->TotalSize));
  MemCopy(Message + 2, &Sum, 2);
  return Reply;
}

void Ip4IcmpRedirectCache(IP4_ROUTE_AREA* Table, UINT32 QuotedDestination, UINT32 QuotedSource, UINT32 Router,
                          UINT32 Gateway) {
  IP4_ROUTE_CACHE_RECORD* Entry = Ip4RouteCacheLookup(Table, QuotedDestination, QuotedSource);
  if (!Entry) return;
  if (Entry->NextHop == Router) Entry->NextHop = Gateway;
  Ip4RouteCacheEntryRelease(Entry);
}
