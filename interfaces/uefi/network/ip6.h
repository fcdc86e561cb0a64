// The IPv6 protocol: one instance's configuration, groups, routes, neighbours, and datagrams in and out.
#pragma once

#include "uefi/network/managed_network.h"

// Declares the IPv6 layer's interface, built like its IPv4 counterpart: instances come from the
// service binding protocol, are set up with Configure, and move datagrams with asynchronous
// completion tokens. It differs where IPv6 does: addresses carry a prefix length in place of a
// mask, extension headers take the place of options, and callers can edit the neighbour cache.
// GetModeData gathers the instance's configuration and the address, group, route, neighbour and
// prefix tables.
struct EFI_IP6_PROTOCOL;
inline constexpr EFI_GUID EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID = {
    0xec835dd3, 0xfe0f, 0x617b, {0xa6, 0x21, 0xb3, 0x50, 0xc3, 0xe1, 0x33, 0x88}};
using EFI_IP6_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_IP6_PROTOCOL_GUID = {
    0x2c8759d5, 0x5c2d, 0x66ef, {0x92, 0x5f, 0xb6, 0x6c, 0x10, 0x19, 0x57, 0xe2}};

struct EFI_IP6_ADDRESS_PAIR {
  EFI_HANDLE InstanceHandle;
  EFI_IPv6_ADDRESS Ip6Address;
  UINT8 PrefixLength;
};

// The entries start at byte 16 and take 32 bytes each, 25 of data and 7 of padding, so two
// addresses need 16 + 2 * 32 = 80.
struct EFI_IP6_VARIABLE_DATA {
  EFI_HANDLE DriverHandle;
  UINT32 AddressCount;
  EFI_IP6_ADDRESS_PAIR AddressPairs[1];
};

// ICMPv6 message types and codes.
constexpr UINT8 ICMP_V6_DEST_UNREACHABLE = 0x01;
constexpr UINT8 ICMP_V6_PACKET_TOO_BIG = 0x02;
constexpr UINT8 ICMP_V6_TIME_EXCEEDED = 0x03;
constexpr UINT8 ICMP_V6_PARAMETER_PROBLEM = 0x04;
// Types from 0x80 up are informational; those below report errors.
constexpr UINT8 ICMP_V6_ECHO_REQUEST = 0x80;
constexpr UINT8 ICMP_V6_ECHO_REPLY = 0x81;
constexpr UINT8 ICMP_V6_LISTENER_QUERY = 0x82;
constexpr UINT8 ICMP_V6_LISTENER_REPORT = 0x83;
constexpr UINT8 ICMP_V6_LISTENER_DONE = 0x84;
constexpr UINT8 ICMP_V6_ROUTER_SOLICIT = 0x85;
constexpr UINT8 ICMP_V6_ROUTER_ADVERTISE = 0x86;
constexpr UINT8 ICMP_V6_NEIGHBOR_SOLICIT = 0x87;
constexpr UINT8 ICMP_V6_NEIGHBOR_ADVERTISE = 0x88;
constexpr UINT8 ICMP_V6_REDIRECT = 0x89;
constexpr UINT8 ICMP_V6_LISTENER_REPORT_2 = 0x8F;
// Codes mean something only together with a type. This one and the six after it belong to
// ICMP_V6_DEST_UNREACHABLE, the next two to ICMP_V6_TIME_EXCEEDED and the last three to
// ICMP_V6_PARAMETER_PROBLEM, which is why 0x01 appears three times.
constexpr UINT8 ICMP_V6_NO_ROUTE_TO_DEST = 0x00;
constexpr UINT8 ICMP_V6_COMM_PROHIBITED = 0x01;
constexpr UINT8 ICMP_V6_BEYOND_SCOPE = 0x02;
constexpr UINT8 ICMP_V6_ADDR_UNREACHABLE = 0x03;
constexpr UINT8 ICMP_V6_PORT_UNREACHABLE = 0x04;
constexpr UINT8 ICMP_V6_SOURCE_ADDR_FAILED = 0x05;
constexpr UINT8 ICMP_V6_ROUTE_REJECTED = 0x06;
constexpr UINT8 ICMP_V6_TIMEOUT_HOP_LIMIT = 0x00;
constexpr UINT8 ICMP_V6_TIMEOUT_REASSEMBLE = 0x01;
constexpr UINT8 ICMP_V6_ERRONEOUS_HEADER = 0x00;
constexpr UINT8 ICMP_V6_UNRECOGNIZE_NEXT_HDR = 0x01;
constexpr UINT8 ICMP_V6_UNRECOGNIZE_OPTION = 0x02;

struct EFI_IP6_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  // The unspecified address leaves the choice of source address to the driver.
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  // Only the low 20 bits fit in the header.
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
static_assert(offsetof(EFI_IP6_CONFIG_DATA, FlowLabel) == 40);
static_assert(sizeof(EFI_IP6_CONFIG_DATA) == 52);

struct EFI_IP6_ADDRESS_INFO {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
};
// No padding: entries of an address list lie 17 bytes apart, so addresses in it are not aligned.
static_assert(sizeof(EFI_IP6_ADDRESS_INFO) == 17);

struct EFI_IP6_ROUTE_TABLE {
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_ROUTE_TABLE) == 33);

// The states of neighbour unreachability detection. A reachable entry grows stale with time; using
// it moves it to delay and then probe, where it is confirmed again or dropped.
enum EFI_IP6_NEIGHBOR_STATE : UINT32 {
  EfiNeighborInComplete,
  EfiNeighborReachable,
  EfiNeighborStale,
  EfiNeighborDelay,
  EfiNeighborProbe
};

struct EFI_IP6_NEIGHBOR_CACHE {
  EFI_IPv6_ADDRESS Neighbor;
  EFI_MAC_ADDRESS LinkAddress;
  EFI_IP6_NEIGHBOR_STATE State;
};
static_assert(sizeof(EFI_IP6_NEIGHBOR_CACHE) == 52);

struct EFI_IP6_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

// Each table pointer goes with the count declared just before it; read no further than that count.
struct EFI_IP6_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP6_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 AddressCount;
  EFI_IP6_ADDRESS_INFO* AddressList;
  UINT32 GroupCount;
  EFI_IPv6_ADDRESS* GroupTable;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE* RouteTable;
  UINT32 NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE* NeighborCache;
  UINT32 PrefixCount;
  // Shares the address list's entry type, but its entries are prefixes, of which only the first
  // PrefixLength bits matter.
  EFI_IP6_ADDRESS_INFO* PrefixTable;
  UINT32 IcmpTypeCount;
  EFI_IP6_ICMP_TYPE* IcmpTypeList;
};
static_assert(offsetof(EFI_IP6_MODE_DATA, AddressList) == 72);

#pragma pack(push, 1)
// The wire header; multi-byte fields are in network byte order.
struct EFI_IP6_HEADER {
  // The traffic class and flow label cross byte borders, so each is split in two, with the low
  // nibble of a byte declared first. The bytes 6A 51 23 45 give Version 6, traffic class 0xA5 (H =
  // A, L = 5) and flow label 0x12345 (H = 1, then 0x2345 once swapped).
  UINT8 TrafficClassH : 4;
  UINT8 Version : 4;
  UINT8 FlowLabelH : 4;
  UINT8 TrafficClassL : 4;
  UINT16 FlowLabelL;
  // Leaves out this 40-byte header but counts extension headers, unlike the IPv4 TotalLength: a
  // full 1500-byte packet has 1460 here.
  UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
};
static_assert(sizeof(EFI_IP6_HEADER) == 40);
#pragma pack(pop)

struct EFI_IP6_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_IP6_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  // Includes extension headers, so it can exceed the 40 bytes of EFI_IP6_HEADER.
  UINT32 HeaderLength;
  EFI_IP6_HEADER* Header;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Holds FragmentCount entries of 16 bytes, from byte 48 on.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_IP6_OVERRIDE_DATA {
  UINT8 Protocol;
  UINT8 HopLimit;
  UINT32 FlowLabel;
};

struct EFI_IP6_TRANSMIT_DATA {
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IP6_OVERRIDE_DATA* OverrideData;
  UINT32 ExtHdrsLength;
  void* ExtHdrs;
  // The type of the first header in ExtHdrs; it has no use when ExtHdrsLength is zero.
  UINT8 NextHeader;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, OverrideData) == 16);
static_assert(offsetof(EFI_IP6_TRANSMIT_DATA, FragmentTable) == 56);

// As with IPv4, Status is valid once Event is signalled, and the buffers must be left alone until
// then. Transmit reads TxData; Receive sets RxData.
struct EFI_IP6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP6_RECEIVE_DATA* RxData;
    EFI_IP6_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_IP6_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_IP6_PROTOCOL* This, EFI_IP6_MODE_DATA* Ip6ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_IP6_PROTOCOL* This, EFI_IP6_CONFIG_DATA* Ip6ConfigData);
  EFI_STATUS(EFIAPI* Groups)(EFI_IP6_PROTOCOL* This, BOOLEAN JoinFlag, EFI_IPv6_ADDRESS* GroupAddress);
  EFI_STATUS(EFIAPI* Routes)(EFI_IP6_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv6_ADDRESS* Destination,
                             UINT8 PrefixLength, EFI_IPv6_ADDRESS* GatewayAddress);
  // Timeout is in units of 100 ns, so 10000000 is one second, and zero keeps the entry without
  // expiry. Override decides whether an existing entry's link address may be replaced.
  EFI_STATUS(EFIAPI* Neighbors)(EFI_IP6_PROTOCOL* This, BOOLEAN DeleteFlag, EFI_IPv6_ADDRESS* TargetIp6Address,
                                EFI_MAC_ADDRESS* TargetLinkAddress, UINT32 Timeout, BOOLEAN Override);
  EFI_STATUS(EFIAPI* Transmit)(EFI_IP6_PROTOCOL* This, EFI_IP6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_IP6_PROTOCOL* This, EFI_IP6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Cancel)(EFI_IP6_PROTOCOL* This, EFI_IP6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_IP6_PROTOCOL* This);
};
