// The version of the standard a driver was written for.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID = {
    0x5c198761, 0x16a8, 0x4e69, {0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d}};

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;
  UINT32 FirmwareVersion;  // as EFI_SPECIFICATION_VERSION
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
