// The IPv6 configuration protocol: interface information, policy, addresses, gateways and DNS servers.
#pragma once

#include "uefi/network/ip6.h"

// Declares the interface for reading and changing an interface's IPv6 settings, with one SetData
// and GetData pair for all items. The data type fixes the structure behind Data, and registered
// events tell when an item has changed. Manual addresses go through duplicate address detection,
// so their result can come after SetData returns.
struct EFI_IP6_CONFIG_PROTOCOL;
inline constexpr EFI_GUID EFI_IP6_CONFIG_PROTOCOL_GUID = {
    0x937fe521, 0x95ae, 0x4d1a, {0x89, 0x29, 0x48, 0xbc, 0xd9, 0x0a, 0xd3, 0x1a}};

enum EFI_IP6_CONFIG_DATA_TYPE : UINT32 {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  // The addresses, gateways and DNS servers below can be set only under the manual policy, so
  // write this first.
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  Ip6ConfigDataTypeMaximum
};

struct EFI_IP6_CONFIG_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO* AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE* RouteTable;
};
static_assert(offsetof(EFI_IP6_CONFIG_INTERFACE_INFO, AddressInfo) == 112);

// The low 64 bits of an address, which are joined to a 64-bit prefix.
struct EFI_IP6_CONFIG_INTERFACE_ID {
  UINT8 Id[8];
};

enum EFI_IP6_CONFIG_POLICY : UINT32 { Ip6ConfigPolicyManual, Ip6ConfigPolicyAutomatic };

struct EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS {
  // The number of neighbour solicitations sent to test a new address; zero turns the test off.
  UINT32 DupAddrDetectTransmits;
};

struct EFI_IP6_CONFIG_MANUAL_ADDRESS {
  EFI_IPv6_ADDRESS Address;
  BOOLEAN IsAnycast;
  UINT8 PrefixLength;
};
// Several addresses are passed as an array without padding, so two make a DataSize of 36.
static_assert(sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) == 18);

struct EFI_IP6_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI* SetData)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, UINTN DataSize,
                              void* Data);
  // DataSize is the capacity in and the size out, as in the IPv4 protocol.
  EFI_STATUS(EFIAPI* GetData)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType, UINTN* DataSize,
                              void* Data);
  EFI_STATUS(EFIAPI* RegisterDataNotify)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                         EFI_EVENT Event);
  EFI_STATUS(EFIAPI* UnregisterDataNotify)(EFI_IP6_CONFIG_PROTOCOL* This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                           EFI_EVENT Event);
};
