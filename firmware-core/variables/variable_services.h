// The UEFI variable services (GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo) over a volatile
// store and a non-volatile one, with the variable-lock protocol.
#pragma once

#include "firmware-core/variables/storage.h"
#include "uefi/system_table.h"

// Fills the variable members of the runtime services and installs the variable-lock protocol and the variable
// architectural protocols. NonVolatile is the medium for non-volatile variables; NULL keeps them in memory.
// A medium that cannot be read or formatted leaves them in memory too, and the status says so.
EFI_STATUS VariableServicesInstall(EFI_SYSTEM_TABLE* SystemTable, VARIABLE_STORAGE* NonVolatile = nullptr);

// The services themselves, for the other runtime services of the core (direct calls need no pointer change).
EFI_STATUS EFIAPI VariableGet(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, void* Data);
EFI_STATUS EFIAPI VariableGetNextName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
EFI_STATUS EFIAPI VariableSet(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                              const void* Data);
EFI_STATUS EFIAPI VariableQueryInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                    UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
