// What the variable store needs of the medium that keeps non-volatile variables: reading, writing and erasing
// byte ranges. Erased bytes read as 0xFF and a write may only clear bits, as on flash; a file or memory that
// can do more is used the same way.
#pragma once

#include "uefi/base.h"

struct VARIABLE_STORAGE {
  UINT64 Size;            // bytes
  UINT32 EraseBlockSize;  // Erase takes whole blocks of this size
  EFI_STATUS (*Read)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, void* Buffer);
  EFI_STATUS (*Write)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, const void* Buffer);
  EFI_STATUS (*Erase)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length);
  void* Context;
  // At the change to virtual addresses: converts the pointers the backend keeps in Context (may be NULL).
  void (*Virtualize)(VARIABLE_STORAGE* This,
                     EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, void** Address));
};

// Checks a request against the medium's size before a backend acts on it.
inline bool VariableStorageRangeFits(const VARIABLE_STORAGE* Storage, UINT64 Offset, UINTN Length) {
  return Offset <= Storage->Size && Length <= Storage->Size - Offset;
}
