// The managed network protocol: shared access to one network interface, one instance per protocol type.
#pragma once

#include "uefi/driver-model/driver_model.h"
#include "uefi/network/simple_network.h"

// Declares the layer that lets several network protocols share one interface, each through an
// instance of its own from the service binding protocol. Configure sets the filters that decide
// which frames an instance receives, and Groups adds multicast addresses to them. Transmit and
// Receive queue completion tokens and finish later through the token's event, with Poll to drive
// the work by hand. The IPv4 and IPv6 protocols can report this layer's configuration in their own
// GetModeData.
struct EFI_MANAGED_NETWORK_PROTOCOL;
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID = {
    0xf36ff770, 0xa7e1, 0x42cf, {0x9e, 0xd2, 0x56, 0xf0, 0xf2, 0x71, 0xf4, 0x4c}};
using EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_MANAGED_NETWORK_PROTOCOL_GUID = {
    0x7ab33a91, 0xace5, 0x4326, {0xb5, 0x72, 0xe7, 0xee, 0x33, 0xd3, 0x9f, 0x16}};

// Timeouts are in microseconds; a ProtocolTypeFilter of zero receives every type.
struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  // When TRUE, no timer moves the frames, so the caller has to call Poll for its tokens to
  // complete.
  BOOLEAN DisableBackgroundPolling;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

// The receiver signals RecycleEvent when it is done with the frame.
struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent;
  // The media header and data together: a full Ethernet frame has HeaderLength 14, DataLength 1500
  // and 1514 here, with AddressLength 6.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  // In host byte order, as is the filter it is compared with: 0x0800 for IPv4.
  UINT16 ProtocolType;
  // This and the next three pointers lead into the received frame, so they must not be used after
  // RecycleEvent is signalled.
  void* DestinationAddress;
  void* SourceAddress;
  void* MediaHeader;
  void* PacketData;
};
static_assert(offsetof(EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert(sizeof(EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);

// HeaderLength zero: the protocol builds the media header; otherwise the first fragment holds it.
struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS* DestinationAddress;
  // Null stands for the interface's current station address.
  EFI_MAC_ADDRESS* SourceAddress;
  UINT16 ProtocolType;
  // Leaves out the media header. If the caller supplies that header, the fragment lengths add up
  // to HeaderLength + DataLength.
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // Starts at byte 32 with 16 bytes an entry, so a record with 3 fragments needs 80 bytes although
  // sizeof gives 48.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert(offsetof(EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);

// The token stays in the driver's hands until Event is signalled; Status is set before that.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA* RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_STATUS(EFIAPI* GetModeData)(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);
  EFI_STATUS(EFIAPI* Configure)(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData);
  EFI_STATUS(EFIAPI* McastIpToMac)(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS* IpAddress,
                                   EFI_MAC_ADDRESS* MacAddress);
  EFI_STATUS(EFIAPI* Groups)(EFI_MANAGED_NETWORK_PROTOCOL* This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS* MacAddress);
  EFI_STATUS(EFIAPI* Transmit)(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  // A null Token cancels all pending tokens of the instance.
  EFI_STATUS(EFIAPI* Cancel)(EFI_MANAGED_NETWORK_PROTOCOL* This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(EFI_MANAGED_NETWORK_PROTOCOL* This);
};
