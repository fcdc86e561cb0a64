// The IPv4 header as the driver keeps it: the wire layout, with the multi-byte fields turned to host order in
// place once a received header passed its checks, and the per-datagram information carried in every packet.
#pragma once

#include <cstddef>

#include "libraries/net/packet_buffer.h"
#include "uefi/base.h"

#pragma pack(push, 1)
struct IP4_HEAD {
  UINT8 HeadLen : 4;
  UINT8 Ver : 4;
  UINT8 Tos;
  UINT16 TotalLen;
  UINT16 Id;
  UINT16 Fragment;
  UINT8 Ttl;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Src;
  UINT32 Dst;
};
#pragma pack(pop)
static_assert(sizeof(IP4_HEAD) == 20);
static_assert(offsetof(IP4_HEAD, Src) == 12);

constexpr UINT16 IP4_HEAD_DF_MASK = 0x4000;
constexpr UINT16 IP4_HEAD_MF_MASK = 0x2000;
constexpr UINT16 IP4_HEAD_OFFSET_MASK = 0x1FFF;
constexpr UINT32 IP4_MIN_HEADLEN = 20;
// Head room that every packet handed to output has before its data: the largest IPv4 header.
constexpr UINT32 IP4_MAX_HEADLEN = 60;
constexpr UINT32 IP4_MAX_PACKET_SIZE = 65535;

// Cast types of a received datagram; 4 and above are broadcasts.
enum : INTN {
  IP4_NOT_FOR_HOST = 0,
  IP4_PROMISCUOUS,
  IP4_LOCAL_HOST,
  IP4_MULTICAST,
  IP4_LOCAL_BROADCAST,
  IP4_SUBNET_BROADCAST,
  IP4_NET_BROADCAST,
};

// Held in the protocol data of every received packet buffer.
struct IP4_FRAGMENT_INFO {
  UINTN LinkFlag;
  INTN CastType;
  INTN Start;
  INTN End;
  INTN Length;
  UINT32 Life;
  EFI_STATUS Status;
};
static_assert(sizeof(IP4_FRAGMENT_INFO) <= NET_PACKET_PROTOCOL_DATA_SIZE);

inline IP4_FRAGMENT_INFO* Ip4FragmentInfo(NET_PACKET_BUFFER* Packet) {
  return reinterpret_cast<IP4_FRAGMENT_INFO*>(Packet->ProtocolData);
}
inline IP4_HEAD* Ip4HeadOf(NET_PACKET_BUFFER* Packet) { return reinterpret_cast<IP4_HEAD*>(Packet->NetworkHeader); }

// Swaps total length, identification, fragment field and the two addresses (not the checksum), so it turns a
// header either way.
IP4_HEAD* Ip4HeaderToHost(IP4_HEAD* Head);
