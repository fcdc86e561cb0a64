// The ARP protocol: a cache of software-to-hardware address mappings, and resolution requests.
#pragma once

#include "uefi/driver-model/driver_model.h"

struct EFI_ARP_PROTOCOL;
inline constexpr EFI_GUID EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID = {
    0xf44c00ee, 0x1f2c, 0x4a00, {0xaa, 0x09, 0x1c, 0x9f, 0x3e, 0x08, 0x00, 0xa3}};
using EFI_ARP_SERVICE_BINDING_PROTOCOL = EFI_SERVICE_BINDING_PROTOCOL;
inline constexpr EFI_GUID EFI_ARP_PROTOCOL_GUID = {
    0xf4b427bb, 0xba21, 0x4f16, {0xbc, 0x4e, 0x43, 0xe4, 0x16, 0xab, 0x61, 0x9c}};

// A found entry: this header, then the software and the hardware address.
struct EFI_ARP_FIND_DATA {
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);

// Time-outs are in 100 ns units.
struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;
  UINT8 SwAddressLength;
  void* StationAddress;
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};
static_assert(offsetof(EFI_ARP_CONFIG_DATA, StationAddress) == 8);
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32);

struct EFI_ARP_PROTOCOL {
  EFI_STATUS(EFIAPI* Configure)(EFI_ARP_PROTOCOL* This, EFI_ARP_CONFIG_DATA* ConfigData);
  EFI_STATUS(EFIAPI* Add)(EFI_ARP_PROTOCOL* This, BOOLEAN DenyFlag, void* TargetSwAddress, void* TargetHwAddress,
                          UINT32 TimeoutValue, BOOLEAN Overwrite);
  // *Entries is pool the caller frees.
  EFI_STATUS(EFIAPI* Find)(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer, UINT32* EntryLength,
                           UINT32* EntryCount, EFI_ARP_FIND_DATA** Entries, BOOLEAN Refresh);
  EFI_STATUS(EFIAPI* Delete)(EFI_ARP_PROTOCOL* This, BOOLEAN BySwAddress, void* AddressBuffer);
  EFI_STATUS(EFIAPI* Flush)(EFI_ARP_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Request)(EFI_ARP_PROTOCOL* This, void* TargetSwAddress, EFI_EVENT ResolvedEvent,
                              void* TargetHwAddress);
  EFI_STATUS(EFIAPI* Cancel)(EFI_ARP_PROTOCOL* This, void* TargetSwAddress, EFI_EVENT ResolvedEvent);
};
