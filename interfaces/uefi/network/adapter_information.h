// The adapter information protocol, and the information types defined with it.
#pragma once

#include "uefi/base.h"

struct EFI_ADAPTER_INFORMATION_PROTOCOL;
inline constexpr EFI_GUID EFI_ADAPTER_INFORMATION_PROTOCOL_GUID = {
    0xe5dd1403, 0xd622, 0xc24e, {0x84, 0x88, 0xc7, 0x1b, 0x17, 0xf5, 0xe8, 0x02}};

// Blocks and type lists returned are pool the caller frees.
struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_STATUS(EFIAPI* GetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID* InformationType,
                                     void** InformationBlock, UINTN* InformationBlockSize);
  EFI_STATUS(EFIAPI* SetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID* InformationType,
                                     void* InformationBlock, UINTN InformationBlockSize);
  EFI_STATUS(EFIAPI* GetSupportedTypes)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, EFI_GUID** InfoTypesBuffer,
                                        UINTN* InfoTypesBufferCount);
};

// Media state: EFI_SUCCESS with media, EFI_NO_MEDIA without, EFI_NOT_READY while it is being detected.
inline constexpr EFI_GUID EFI_ADAPTER_INFO_MEDIA_STATE_GUID = {
    0xd7c74207, 0xa831, 0x4a26, {0xb1, 0xf5, 0xd1, 0x93, 0x06, 0x5c, 0xe8, 0xb6}};
struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_NETWORK_BOOT_GUID = {
    0x1fbd2960, 0x4130, 0x41e5, {0x94, 0xac, 0xd2, 0xcf, 0x03, 0x7f, 0xb3, 0x7c}};
// The member names are the standard's, misspellings included.
struct EFI_ADAPTER_INFO_NETWORK_BOOT {
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID = {
    0x114da5ef, 0x2cf1, 0x4e12, {0x9b, 0xbb, 0xc4, 0x70, 0xb5, 0x52, 0x05, 0xd9}};
struct EFI_ADAPTER_INFO_SAN_MAC_ADDRESS {
  EFI_MAC_ADDRESS SanMacAddress;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID = {
    0x4bd56be3, 0x4975, 0x4d8a, {0xa0, 0xad, 0xc4, 0x91, 0x20, 0x4b, 0x5d, 0x4d}};
struct EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT {
  BOOLEAN Ipv6Support;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_MEDIA_TYPE_GUID = {
    0x8484472f, 0x71ec, 0x411a, {0xb3, 0x9c, 0x62, 0xcd, 0x94, 0xd9, 0x91, 0x6e}};
struct EFI_ADAPTER_INFO_MEDIA_TYPE {
  UINT8 MediaType;
};
