// Variables as one flat byte string and back: records of name size, name, vendor, attributes, data size and
// data, back to back. The NvVars file store keeps the non-volatile variables in this form.
#pragma once

#include "uefi/system_table.h"

inline constexpr UINT32 SERVAR_SIGNATURE = SIGNATURE_32('S', 'V', 'A', 'R');
// The fixed part of a record: name size, vendor, attributes and data size.
inline constexpr UINTN SERVAR_RECORD_OVERHEAD = 28;

// Owned by whoever created it; freed with SerVarFree.
struct SERVAR_INSTANCE {
  UINT32 Signature;
  UINT8* Buffer;
  UINT64 Capacity;
  UINT64 Used;
};

// Name is an aligned pool copy valid only for the call.
using SERVAR_CALLBACK = EFI_STATUS (*)(void* Context, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                                       UINT32 DataSize, const void* Data);

EFI_STATUS SerVarNew(SERVAR_INSTANCE** Instance);
EFI_STATUS SerVarFree(SERVAR_INSTANCE* Instance);
EFI_STATUS SerVarAddRecord(SERVAR_INSTANCE* Instance, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                           UINTN DataSize, const void* Data);
// EFI_INVALID_PARAMETER, and no instance, for a buffer that is not whole records.
EFI_STATUS SerVarFromBuffer(SERVAR_INSTANCE** Instance, const void* Buffer, UINTN Size);
EFI_STATUS SerVarFromAllVariables(SERVAR_CALLBACK Filter, void* Context);
EFI_STATUS SerVarForEach(SERVAR_INSTANCE* Instance, SERVAR_CALLBACK Callback, void* Context);
// Sets every variable, going on past a refused one; returns the first failure.
EFI_STATUS SerVarSetAll(SERVAR_INSTANCE* Instance);
EFI_STATUS SerVarToBuffer(SERVAR_INSTANCE* Instance, void* Buffer, UINTN* Size);

// The NvVars file store: a copy of the non-volatile variables in the file "NvVars" of one file system.
EFI_STATUS NvVarsFileAttach(EFI_HANDLE FileSystem);
EFI_STATUS NvVarsFileSave();
// Forgets the attached file system (a new boot in a test).
void NvVarsFileDetach();
