// The TCPv4 protocol: one connection's configuration, connect and accept, data in and out, and close.
#pragma once

#include "uefi/network/ip4.h"

struct EFI_TCP4_PROTOCOL;
inline constexpr EFI_GUID EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID = {
    0x00720665, 0x67eb, 0x4a99, {0xba, 0xf7, 0xd3, 0xc3, 0x3a, 0x1c, 0x7c, 0xc9}};
using EFI_TCP4_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_TCP4_PROTOCOL_GUID = {
    0x65530bc7, 0xa359, 0x410f, {0xb0, 0x10, 0x5a, 0xad, 0xc7, 0xec, 0x2b, 0x62}};

// The statuses of a connection that the peer ended, reset or refused.
constexpr EFI_STATUS EFI_CONNECTION_FIN = EncodeError(104);
constexpr EFI_STATUS EFI_CONNECTION_RESET = EncodeError(105);
constexpr EFI_STATUS EFI_CONNECTION_REFUSED = EncodeError(106);

struct EFI_TCP4_SERVICE_POINT {
  EFI_HANDLE InstanceHandle;
  EFI_IPv4_ADDRESS LocalAddress;
  UINT16 LocalPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
};
static_assert(sizeof(EFI_TCP4_SERVICE_POINT) == 24);

struct EFI_TCP4_VARIABLE_DATA {
  EFI_HANDLE DriverHandle;
  UINT32 ServiceCount;
  EFI_TCP4_SERVICE_POINT Services[1];
};

struct EFI_TCP4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20);

// Timeouts are in seconds.
struct EFI_TCP4_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};
static_assert(sizeof(EFI_TCP4_OPTION) == 48);

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  EFI_TCP4_OPTION* ControlOption;
};
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2);
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);

enum EFI_TCP4_CONNECTION_STATE : UINT32 {
  Tcp4StateClosed = 0,
  Tcp4StateListen = 1,
  Tcp4StateSynSent = 2,
  Tcp4StateSynReceived = 3,
  Tcp4StateEstablished = 4,
  Tcp4StateFinWait1 = 5,
  Tcp4StateFinWait2 = 6,
  Tcp4StateClosing = 7,
  Tcp4StateTimeWait = 8,
  Tcp4StateCloseWait = 9,
  Tcp4StateLastAck = 10
};

struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  EFI_HANDLE NewChildHandle;
};

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, DataLength) == 4);
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  union {
    EFI_TCP4_RECEIVE_DATA* RxData;
    EFI_TCP4_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == 24);

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;
};

struct EFI_TCP4_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_STATE* Tcp4State,
                                  EFI_TCP4_CONFIG_DATA* Tcp4ConfigData, EFI_IP4_MODE_DATA* Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData, EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* TcpConfigData);
  EFI_STATUS(EFIAPI* Routes)(EFI_TCP4_PROTOCOL* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress);
  EFI_STATUS(EFIAPI* Connect)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* ConnectionToken);
  EFI_STATUS(EFIAPI* Accept)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_LISTEN_TOKEN* ListenToken);
  EFI_STATUS(EFIAPI* Transmit)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Close)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* CloseToken);
  EFI_STATUS(EFIAPI* Cancel)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_TCP4_PROTOCOL* This);
};
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80);
