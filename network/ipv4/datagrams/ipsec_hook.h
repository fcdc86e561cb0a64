// The hook through which an outside IPsec service processes every datagram sent (before routing and
// fragmentation) and received (after the header checks and reassembly). It may pass a datagram, drop it with an
// error, or hand back new blocks that replace the packet. Runs at TPL_CALLBACK.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"
#include "uefi/network/ipsec.h"

// Bytes that IPsec processing may add to a datagram; the max packet size is lowered by them while it is on.
constexpr UINT32 IP4_IPSEC_OVERHEAD = 54;

// Driver-wide: set once the IPsec protocol has been announced, and the protocol once located.
extern BOOLEAN Ip4IpSecPresent;
extern EFI_IPSEC2_PROTOCOL* Ip4IpSecProtocol;

// What the hook reads and changes of the service.
struct IP4_IPSEC_SITE {
  EFI_HANDLE Controller;
  UINT32 MaxPacketSize;
  UINT32 MaxPacketSizeWithoutIpSec;
};

// The part of a user transmit that the hook replaces: its packet, and the recycle event that IPsec returned.
// Done is the free callback that completes the transmit when the packet over IPsec's blocks is released.
struct IP4_IPSEC_TRANSMIT {
  EFI_EVENT IpSecRecycleSignal;
  NET_PACKET_BUFFER* Packet;
  NET_VECTOR_FREE Done;
};

struct IP4_IPSEC_WRAP {
  EFI_EVENT IpSecRecycleSignal;
  NET_PACKET_BUFFER* Packet;  // the datagram before processing
};

// Head is the host-order template (outbound) or the received header (inbound). Transmit is NULL for the
// service's own datagrams and for every inbound one. On a replacement *Packet (and inbound *Head) change; the old
// packet is then released through the replacement, or at once for a user transmit.
EFI_STATUS Ip4IpSecHook(IP4_IPSEC_SITE* Site, IP4_HEAD** Head, NET_PACKET_BUFFER** Packet, UINT8** Options,
                        UINT32* OptionsLength, EFI_IPSEC_TRAFFIC_DIR Direction, IP4_IPSEC_TRANSMIT* Transmit);
void Ip4IpSecFreeWrapper(void* Argument);
