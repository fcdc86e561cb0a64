// ICMP messages as InetFour reads and answers them: the class of each type, the checks of a received message,
// the echo reply made from a request, and the next-hop change a redirect asks of a route cache.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"
#include "network/ipv4/routes/route_table.h"

enum : UINT8 { IP4_ICMP_INVALID_CLASS = 0, IP4_ICMP_ERROR_MESSAGE = 1, IP4_ICMP_QUERY_MESSAGE = 2 };
enum : UINT8 { ICMP_ECHO_REPLY = 0, ICMP_REDIRECT = 5, ICMP_ECHO_REQUEST = 8, ICMP_TYPE_MAX = 16 };
constexpr UINT32 IP4_ICMP_HEAD_LEN = 4;
constexpr UINT32 IP4_ICMP_QUERY_LEN = 8;
constexpr UINT32 IP4_ICMP_ERROR_LEN = 28;

struct IP4_ICMP_CLASS {
  UINT8 Type;
  UINT8 Class;
};
extern const IP4_ICMP_CLASS IP4_ICMP_CLASS_TABLE[ICMP_TYPE_MAX + 1];

// The class of a type; IP4_ICMP_INVALID_CLASS above 16.
UINT8 Ip4IcmpClassOf(UINT8 Type);
// The class of a received message (its data only), or IP4_ICMP_INVALID_CLASS when it is shorter than its kind
// needs, of an unknown type, or fails a non-zero checksum.
UINT8 Ip4IcmpCheckMessage(const NET_PACKET_BUFFER* Packet);
// A flat copy with head room for the IPv4 header, typed echo reply, with its checksum; NULL without memory.
NET_PACKET_BUFFER* Ip4IcmpMakeEchoReply(NET_PACKET_BUFFER* Request);
// The cached next hop of the quoted flow becomes Gateway, but only when it was the router that sent the redirect.
void Ip4IcmpRedirectCache(IP4_ROUTE_AREA* Table, UINT32 QuotedDestination, UINT32 QuotedSource, UINT32 Router,
                          UINT32 Gateway);
