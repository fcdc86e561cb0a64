// The VLAN configuration protocol: the VLANs configured on a network interface.
#pragma once

#include "uefi/base.h"

struct EFI_VLAN_CONFIG_PROTOCOL;
inline constexpr EFI_GUID EFI_VLAN_CONFIG_PROTOCOL_GUID = {
    0x9e23d768, 0xd2f3, 0x4366, {0x9f, 0xc3, 0x3a, 0x7a, 0xba, 0x86, 0x43, 0x74}};

struct EFI_VLAN_FIND_DATA {
  UINT16 VlanId;
  UINT8 Priority;
};
static_assert(sizeof(EFI_VLAN_FIND_DATA) == 4);

// Find with a NULL VlanId lists every VLAN; *Entries is pool the caller frees.
struct EFI_VLAN_CONFIG_PROTOCOL {
  EFI_STATUS(EFIAPI* Set)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId, UINT8 Priority);
  EFI_STATUS(EFIAPI* Find)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16* VlanId, UINT16* NumberOfVlan,
                           EFI_VLAN_FIND_DATA** Entries);
  EFI_STATUS(EFIAPI* Remove)(EFI_VLAN_CONFIG_PROTOCOL* This, UINT16 VlanId);
};
