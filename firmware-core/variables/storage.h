// What the variable store needs of the medium that keeps non-volatile variables: reading, writing and erasing
// byte ranges. Erased bytes read as 0xFF and a write may only clear bits, as on flash; a file or memory that
// can do more is used the same way.
#pragma once

#include "uefi/base.h"

// One write of several that must reach the medium in the order given.
struct VARIABLE_STORAGE_WRITE {
  UINT64 Offset;
  UINTN Length;
  const void* Buffer;
};

struct VARIABLE_STORAGE {
  UINT64 Size;            // bytes
  UINT32 EraseBlockSize;  // Erase takes whole blocks of this size
  EFI_STATUS (*Read)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, void* Buffer);
  EFI_STATUS (*Write)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length, const void* Buffer);
  EFI_STATUS (*Erase)(VARIABLE_STORAGE* This, UINT64 Offset, UINTN Length);
  // Optional: Count writes, in order, each as Write would do it; it stops at the first that fails. A medium for
  // which the turn from programming back to reading is dear (an emulated flash part) checks them all at once.
  EFI_STATUS (*WriteInOrder)(VARIABLE_STORAGE* This, const VARIABLE_STORAGE_WRITE* Writes, UINTN Count);
  void* Context;
  // At the change to virtual addresses: converts the pointers the backend keeps in Context (may be NULL).
  void (*Virtualize)(VARIABLE_STORAGE* This,
                     EFI_STATUS(EFIAPI* ConvertPointer)(UINTN DebugDisposition, void** Address));
};

// Checks a request against the medium's size before a backend acts on it.
inline bool VariableStorageRangeFits(const VARIABLE_STORAGE* Storage, UINT64 Offset, UINTN Length) {
  return Offset <= Storage->Size && Length <= Storage->Size - Offset;
}

inline EFI_STATUS VariableStorageWriteInOrder(VARIABLE_STORAGE* Storage, const VARIABLE_STORAGE_WRITE* Writes,
                                              UINTN Count) {
  if (Storage->WriteInOrder) return Storage->WriteInOrder(Storage, Writes, Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_STATUS Status = Storage->Write(Storage, Writes[Index].Offset, Writes[Index].Length, Writes[Index].Buffer);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
