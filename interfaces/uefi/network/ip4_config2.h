// The IPv4 configuration protocol, second form: policy, manual address, gateways and DNS servers of an interface.
#pragma once

#include "uefi/network/ip4.h"

// Declares the interface for reading and changing an interface's IPv4 settings, which go through
// SetData and GetData as untyped buffers. The data type chooses what Data points to and how
// DataSize is checked, so the two must agree. A caller can register an event to learn when an item
// changes, which matters because an address may take effect after SetData has returned.
struct EFI_IP4_CONFIG2_PROTOCOL;
inline constexpr EFI_GUID EFI_IP4_CONFIG2_PROTOCOL_GUID = {
    0x5b446ed1, 0xe30b, 0x4faa, {0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80}};

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  // Set this first: manual address, gateway and DNS servers can be written only under the static
  // policy, since DHCP supplies them otherwise.
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  // The number of types above, 5, and not a type itself.
  Ip4Config2DataTypeMaximum
};

constexpr UINTN EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE = 32;

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  // Room for 31 characters and the terminator.
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // The number of bytes of HwAddress in use; the field itself is 32 bytes long, as the offsets
  // below show.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE* RouteTable;
};
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

enum EFI_IP4_CONFIG2_POLICY : UINT32 { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax };

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

// Gateways and DNS servers are arrays of EFI_IPv4_ADDRESS; DataSize counts their bytes.
struct EFI_IP4_CONFIG2_PROTOCOL {
  // For two DNS servers DataSize is 2 * 4 = 8. A manual address may be reported as EFI_NOT_READY
  // while it is being put in place; the registered event then tells when to read the result.
  EFI_STATUS(EFIAPI* SetData)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                              void* Data);
  // DataSize is the buffer's capacity in and the data's size out, so a first call with zero finds
  // the size to allocate.
  EFI_STATUS(EFIAPI* GetData)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN* DataSize,
                              void* Data);
  EFI_STATUS(EFIAPI* RegisterDataNotify)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                         EFI_EVENT Event);
  EFI_STATUS(EFIAPI* UnregisterDataNotify)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                           EFI_EVENT Event);
};
