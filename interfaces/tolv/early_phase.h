// Names of the early phase's own files: the file GUID of each image is also its status-code caller id.
#pragma once

#include "uefi/base.h"

// EarlyCore's file in the PEI volume (type 4).
inline constexpr EFI_GUID EARLY_CORE_CALLER_ID_GUID = {
    0x947b2537, 0x209b, 0x484f, {0xbd, 0x96, 0xd3, 0xdc, 0x8a, 0x91, 0x38, 0xba}};
