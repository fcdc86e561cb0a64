// Whole UEFI variables in new pool buffers.
#include "foundation/services/variables.h"

#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "uefi/global_variable.h"

EFI_STATUS VarReadAlloc(const CHAR16* Name, const EFI_GUID* VendorGuid, void** Value, UINTN* Size) {
  *Value = nullptr;
  if (Size) *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = LibRuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<UINT8> Data(static_cast<UINT8*>(PoolAlloc(DataSize)));
  if (!Data) return EFI_OUT_OF_RESOURCES;
  Status = LibRuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, Data.Get());
  if (EFI_ERROR(Status)) return Status;
  if (Size) *Size = DataSize;
  *Value = Data.Release();
  return Status;
}

EFI_STATUS VarReadGlobalAlloc(const CHAR16* Name, void** Value, UINTN* Size) {
  return VarReadAlloc(Name, &EFI_GLOBAL_VARIABLE, Value, Size);
}
