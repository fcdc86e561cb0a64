// The UDPv4 protocol: one endpoint's configuration, groups, routes, and datagrams in and out.
#pragma once

#include "uefi/network/ip4.h"

struct EFI_UDP4_PROTOCOL;
inline constexpr EFI_GUID EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0x83f01464, 0x99bd, 0x45e5, {0xb3, 0x83, 0xaf, 0x63, 0x05, 0xd8, 0xe9, 0xe6}};
using EFI_UDP4_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_UDP4_PROTOCOL_GUID = {
    0x3ad9df29, 0x4501, 0x478d, {0xb1, 0xf8, 0x7f, 0x7f, 0xe7, 0x0e, 0x50, 0xf3}};

struct EFI_UDP4_SERVICE_POINT {
  EFI_HANDLE InstanceHandle;
  EFI_IPv4_ADDRESS LocalAddress;
  UINT16 LocalPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
};

struct EFI_UDP4_VARIABLE_DATA {
  EFI_HANDLE DriverHandle;
  UINT32 ServiceCount;
  EFI_UDP4_SERVICE_POINT Services[1];
};

struct EFI_UDP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_UDP4_SESSION_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  UINT16 SourcePort;
  EFI_IPv4_ADDRESS DestinationAddress;
  UINT16 DestinationPort;
};
static_assert(sizeof(EFI_UDP4_SESSION_DATA) == 12);

struct EFI_UDP4_CONFIG_DATA {
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN AcceptAnyPort;
  BOOLEAN AllowDuplicatePort;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
};
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, ReceiveTimeout) == 8);
static_assert(offsetof(EFI_UDP4_CONFIG_DATA, StationPort) == 26);
static_assert(sizeof(EFI_UDP4_CONFIG_DATA) == 36);

struct EFI_UDP4_TRANSMIT_DATA {
  EFI_UDP4_SESSION_DATA* UdpSessionData;
  EFI_IPv4_ADDRESS* GatewayAddress;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_UDP4_TRANSMIT_DATA, FragmentTable) == 24);

struct EFI_UDP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  EFI_UDP4_SESSION_DATA UdpSession;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, DataLength) == 36);
static_assert(offsetof(EFI_UDP4_RECEIVE_DATA, FragmentTable) == 48);

struct EFI_UDP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_UDP4_RECEIVE_DATA* RxData;
    EFI_UDP4_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_UDP4_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* Udp4ConfigData,
                                  EFI_IP4_MODE_DATA* Ip4ModeData, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_UDP4_PROTOCOL* This, EFI_UDP4_CONFIG_DATA* UdpConfigData);
  EFI_STATUS(EFIAPI* Groups)(EFI_UDP4_PROTOCOL* This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS* MulticastAddress);
  EFI_STATUS(EFIAPI* Routes)(EFI_UDP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress);
  EFI_STATUS(EFIAPI* Transmit)(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Cancel)(EFI_UDP4_PROTOCOL* This, EFI_UDP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_UDP4_PROTOCOL* This);
};
