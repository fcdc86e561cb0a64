// IGMP versions 1 and 2 as a host: one membership record per joined group, MNP's multicast filter kept in step,
// reports on joining and when a router asks, and leave messages. Runs at TPL_CALLBACK.
#pragma once

#include "network/ipv4/datagrams/ip4_header.h"
#include "uefi/network/managed_network.h"

enum : UINT8 {
  IGMP_MEMBERSHIP_QUERY = 0x11,
  IGMP_V1_MEMBERSHIP_REPORT = 0x12,
  IGMP_V2_MEMBERSHIP_REPORT = 0x16,
  IGMP_LEAVE_GROUP = 0x17,
};
constexpr INTN IGMP_UNSOLICITED_REPORT = 10;
constexpr INTN IGMP_V1_ROUTER_PRESENT = 400;
constexpr INTN IGMP_V1_MAX_RESPONSE = 100;
constexpr UINT32 IP4_ALLSYSTEM_ADDRESS = 0xE0000001;
constexpr UINT32 IP4_ALLROUTER_ADDRESS = 0xE0000002;
constexpr UINT32 IGMP_MESSAGE_LEN = 8;

struct IP4_IGMP_GROUP {
  LIST_LINK Link;
  INTN RefCount;
  UINT32 Address;
  INTN DelayTime;  // 0: no report pending
  BOOLEAN ReportByUs;
  EFI_MAC_ADDRESS Mac;
};

struct IP4_IGMP_CONTEXT {
  INTN Igmpv1QuerySeen;
  LIST_LINK Groups;  // newest first
};

// What IGMP needs of its NIC's service: MNP for the filter, and a way to send a datagram as the service (the
// packet has 60 bytes of head room; the sender owns it only on success).
struct IP4_IGMP_PORT {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp;
  EFI_STATUS (*Send)(void* Context, NET_PACKET_BUFFER* Packet, const IP4_HEAD* Template, const UINT8* Options,
                     UINT32 OptionsLength);
  void* Context;
};

// The multicast MAC of a group, with the unused bytes of the 32 zero.
EFI_STATUS Ip4MulticastMac(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, UINT32 Multicast, EFI_MAC_ADDRESS* Mac);

EFI_STATUS Ip4IgmpSetUp(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port);
// Frees every record (the service's clean-up).
void Ip4IgmpCleanUp(IP4_IGMP_CONTEXT* Context);
IP4_IGMP_GROUP* Ip4IgmpFindGroup(IP4_IGMP_CONTEXT* Context, UINT32 Address);
INTN Ip4IgmpCountMacUsers(IP4_IGMP_CONTEXT* Context, const EFI_MAC_ADDRESS* Mac);
EFI_STATUS Ip4IgmpSendMessage(const IP4_IGMP_PORT& Port, UINT32 Destination, UINT8 Type, UINT32 Group);
EFI_STATUS Ip4IgmpSendReport(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group);
EFI_STATUS Ip4IgmpJoin(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group);
EFI_STATUS Ip4IgmpLeave(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port, UINT32 Group);
// Always releases the packet (the message without its IPv4 header).
EFI_STATUS Ip4IgmpInput(IP4_IGMP_CONTEXT* Context, NET_PACKET_BUFFER* Packet);
void Ip4IgmpTimerStep(IP4_IGMP_CONTEXT* Context, const IP4_IGMP_PORT& Port);

// A new pool array of Count + 1 addresses, the new one last; the old array stays the caller's.
UINT32* Ip4GroupArrayAdd(const UINT32* Groups, UINT32 Count, UINT32 Address);
// Removes the first entry equal to Address, which must be there; returns Count - 1.
UINT32 Ip4GroupArrayRemove(UINT32* Groups, UINT32 Count, UINT32 Address);
