// Writing the IPv4 header in front of a packet, and splitting a datagram that does not fit one frame into
// fragments, tail first, each with the options it carries. Runs at TPL_CALLBACK.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"

// Takes the header's bytes at the head of the packet and writes Template (host order) there in network order,
// with the options this fragment carries and the checksum. EFI_BAD_BUFFER_SIZE without the head room.
EFI_STATUS Ip4WriteHeader(NET_PACKET_BUFFER* Packet, const IP4_HEAD* Template, const UINT8* Options,
                          UINT32 OptionsLength);

// Hands one frame on; Head is TRUE only for the datagram's own packet, which goes last. On success the sink owns
// the frame; on failure the frame stays with the caller.
struct IP4_FRAME_SINK {
  EFI_STATUS (*Send)(void* Context, NET_PACKET_BUFFER* Frame, BOOLEAN Head);
  void* Context;
};

// HeaderLength is 20 plus the options rounded up to four. A datagram of at most Mtu bytes leaves whole;
// a larger one as fragments with payloads of (Mtu - HeaderLength) rounded down to eight, the tail fragment
// first. Fragments that the sink refuses are released here; the datagram's own packet stays with the caller
// when its frame fails.
EFI_STATUS Ip4SendFragments(NET_PACKET_BUFFER* Packet, IP4_HEAD* Template, const UINT8* Options, UINT32 OptionsLength,
                            UINT32 HeaderLength, UINT32 Mtu, const IP4_FRAME_SINK& Sink);
