// The HII configuration routing protocol: configuration strings routed to the drivers that own them.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/hii/hii_package.h"

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
inline constexpr EFI_GUID EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

// Progress points into the caller's string: at its end on success, at the failing part otherwise.
// Results, Config and AltCfgResp are pool the caller frees.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                                    EFI_STRING* Progress, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration,
                                  EFI_STRING* Progress);
  EFI_STATUS(EFIAPI* BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigRequest,
                                    const UINT8* Block, UINTN BlockSize, EFI_STRING* Config, EFI_STRING* Progress);
  EFI_STATUS(EFIAPI* ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp, UINT8* Block,
                                    UINTN* BlockSize, EFI_STRING* Progress);
  EFI_STATUS(EFIAPI* GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp,
                                   const EFI_GUID* Guid, const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                   const UINT16* AltCfgId, EFI_STRING* AltCfgResp);
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
