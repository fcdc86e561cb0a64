// The IPv4 protocol: one instance's configuration, groups, routes, and datagrams in and out.
#pragma once

#include "uefi/network/managed_network.h"

// Declares the IPv4 layer's interface, which sits above the managed network protocol and gives its
// callers separately configured instances. An instance is created through the service binding
// protocol and set up with Configure before it joins groups, adds routes or moves datagrams.
// Transmit and Receive are asynchronous: they take a completion token whose event is signalled
// when its Status and data are ready. GetModeData reports the instance's settings and tables, and
// can also return the modes of the two network layers below.
struct EFI_IP4_PROTOCOL;
inline constexpr EFI_GUID EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0xc51711e7, 0xb4bf, 0x404a, {0xbf, 0xb8, 0x0a, 0x04, 0x8e, 0xf1, 0xff, 0xe4}};
using EFI_IP4_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_IP4_PROTOCOL_GUID = {
    0x41d94cd2, 0x35b6, 0x455a, {0x82, 0x58, 0xd4, 0xe5, 0x13, 0x34, 0xaa, 0xdd}};

// The statuses of a token that an ICMP error answered.
constexpr EFI_STATUS EFI_NETWORK_UNREACHABLE = EncodeError(100);
constexpr EFI_STATUS EFI_HOST_UNREACHABLE = EncodeError(101);
constexpr EFI_STATUS EFI_PROTOCOL_UNREACHABLE = EncodeError(102);
constexpr EFI_STATUS EFI_PORT_UNREACHABLE = EncodeError(103);

// The addresses of all instances on a controller, published in a variable named after the interface.
struct EFI_IP4_ADDRESS_PAIR {
  EFI_HANDLE InstanceHandle;
  EFI_IPv4_ADDRESS Ip4Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_ADDRESS_PAIR) == 16);

// AddressPairs is a trailing array of AddressCount entries. It starts at byte 16, so a variable
// with 3 addresses takes 16 + 3 * 16 = 64 bytes.
struct EFI_IP4_VARIABLE_DATA {
  EFI_HANDLE DriverHandle;
  UINT32 AddressCount;
  EFI_IP4_ADDRESS_PAIR AddressPairs[1];
};

// Timeouts are in microseconds (not yet used by the standard's receivers and senders).
struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When TRUE, StationAddress and SubnetMask are not used and the interface's default address is
  // taken. That address may arrive only later, so Configure can succeed before the instance has
  // one.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  // When TRUE, the caller supplies and receives whole datagrams, IP header included.
  BOOLEAN RawData;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
// EFI_IPv4_ADDRESS has byte alignment, so it follows the six flag bytes without padding; a 4-byte
// aligned address would start at 8 and break the layout.
static_assert(offsetof(EFI_IP4_CONFIG_DATA, StationAddress) == 6);
static_assert(offsetof(EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);
static_assert(sizeof(EFI_IP4_CONFIG_DATA) == 28);

// A datagram matches if its destination, masked with SubnetMask, equals SubnetAddress; the longest
// mask wins. An all-zero mask matches everything and so makes the default route.
struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  // Differs from IsStarted while an instance waits for its default address: it is started, but has
  // no station address yet.
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS* GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE* RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE* IcmpTypeList;
};
static_assert(offsetof(EFI_IP4_MODE_DATA, ConfigData) == 8);
static_assert(offsetof(EFI_IP4_MODE_DATA, GroupTable) == 48);
static_assert(sizeof(EFI_IP4_MODE_DATA) == 88);

#pragma pack(push, 1)
// The wire header; multi-byte fields are in network byte order.
struct EFI_IP4_HEADER {
  // In 32-bit words, from 5 to 15. The low nibble is declared first to suit little-endian
  // bit-fields: the usual first byte 0x45 reads as Version 4 and HeaderLength 5, which is 20
  // bytes.
  UINT8 HeaderLength : 4;
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  // After a byte swap, the top three bits are flags (0x4000 don't fragment, 0x2000 more fragments)
  // and the low 13 the offset in 8-byte units: 185 stands for byte 1480.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  // Covers the header only, options included, and is computed with this field at zero, so a change
  // to any header field calls for a new sum.
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
};
static_assert(sizeof(EFI_IP4_HEADER) == 20);
#pragma pack(pop)

struct EFI_IP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_IP4_FRAGMENT_DATA) == 16);

// The receiver signals RecycleSignal when it is done with the datagram.
struct EFI_IP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER* Header;
  UINT32 OptionsLength;
  void* Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Holds FragmentCount entries, not one. The header and options are reached through their own
  // pointers and are not part of the fragments.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, Header) == 32);
static_assert(offsetof(EFI_IP4_RECEIVE_DATA, FragmentTable) == 64);

// Replaces the configured values for one datagram; a transmit record without it uses the
// instance's configuration.
struct EFI_IP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
};
static_assert(sizeof(EFI_IP4_OVERRIDE_DATA) == 12);

struct EFI_IP4_TRANSMIT_DATA {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA* OverrideData;
  UINT32 OptionsLength;
  void* OptionsBuffer;
  // The sum of the fragment lengths, without options.
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, OverrideData) == 8);
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, TotalDataLength) == 32);
static_assert(offsetof(EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40);

// Status means something only after Event is signalled. Until then the token and the buffers it
// points to belong to the driver and must not be changed or freed.
struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA* RxData;
    EFI_IP4_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == 24);

struct EFI_IP4_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(const EFI_IP4_PROTOCOL* This, EFI_IP4_MODE_DATA* Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_IP4_PROTOCOL* This, EFI_IP4_CONFIG_DATA* IpConfigData);
  // JoinFlag FALSE with a null GroupAddress leaves all groups.
  EFI_STATUS(EFIAPI* Groups)(EFI_IP4_PROTOCOL* This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS* GroupAddress);
  EFI_STATUS(EFIAPI* Routes)(EFI_IP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress);
  EFI_STATUS(EFIAPI* Transmit)(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
  // A null Token cancels every pending transmit and receive of this instance.
  EFI_STATUS(EFIAPI* Cancel)(EFI_IP4_PROTOCOL* This, EFI_IP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_IP4_PROTOCOL* This);
};
