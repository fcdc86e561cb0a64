// Event groups that the platform standards define beside the UEFI ones.
#pragma once

#include "uefi/base.h"

// Signalled before a legacy operating system is booted, as ready-to-boot is before a UEFI one.
inline constexpr EFI_GUID EFI_EVENT_LEGACY_BOOT_GUID = {
    0x2a571201, 0x4966, 0x47f6, {0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10}};
// Signalled by the DXE core each time it has dispatched drivers.
inline constexpr EFI_GUID EFI_EVENT_GROUP_DXE_DISPATCH_GUID = {
    0x7081e22f, 0xcac6, 0x4053, {0x94, 0x68, 0x67, 0x57, 0x82, 0xcf, 0x88, 0xe5}};
