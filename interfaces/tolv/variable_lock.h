// The variable-lock protocol: a variable named before the end of the DXE phase becomes read-only from then on.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID VARIABLE_LOCK_PROTOCOL_GUID = {
    0xcd3d0a05, 0x9e24, 0x437c, {0xa8, 0x91, 0x1e, 0xe0, 0x53, 0xdb, 0x76, 0x38}};

struct VARIABLE_LOCK_PROTOCOL;

// EFI_SUCCESS: the variable will be locked (also when it does not exist yet, or was named before).
// EFI_INVALID_PARAMETER: no name, an empty name or no GUID. EFI_ACCESS_DENIED: the locks are already in force.
using VARIABLE_LOCK_REQUEST_TO_LOCK = EFI_STATUS(EFIAPI*)(const VARIABLE_LOCK_PROTOCOL* This,
                                                          const CHAR16* VariableName, const EFI_GUID* VendorGuid);

struct VARIABLE_LOCK_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
static_assert(sizeof(VARIABLE_LOCK_PROTOCOL) == 8);
