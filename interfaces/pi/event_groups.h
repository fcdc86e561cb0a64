// Event groups that the platform standards define beside the UEFI ones (the legacy-boot group is in
// uefi/system_table.h).
#pragma once

#include "uefi/base.h"

// Signalled by the DXE core each time it has dispatched drivers.
inline constexpr EFI_GUID EFI_EVENT_GROUP_DXE_DISPATCH_GUID = {
    0x7081e22f, 0xcac6, 0x4053, {0x94, 0x68, 0x67, 0x57, 0x82, 0xcf, 0x88, 0xe5}};
