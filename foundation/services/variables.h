// Reading a whole UEFI variable into a new pool buffer.
#pragma once

#include "uefi/base.h"

// Probes the size, allocates and reads. *Value is NULL and *Size 0 on any failure; a missing variable gives
// EFI_NOT_FOUND. The caller frees *Value.
EFI_STATUS VarReadAlloc(const CHAR16* Name, const EFI_GUID* VendorGuid, void** Value, UINTN* Size);
// The same under EFI_GLOBAL_VARIABLE.
EFI_STATUS VarReadGlobalAlloc(const CHAR16* Name, void** Value, UINTN* Size);
