// The early phase's client of the token PPI, and the module HOB.
#include "libraries/pei-platform/pei_platform.h"
#include "tolv/pcd.h"

void PeiHobBuildModuleAllocation(const EFI_GUID* ModuleName, UINT64 Base, UINT64 Length, UINT64 EntryPoint) {
  auto* Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION_MODULE*>(
      PeiHobCreate(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE)));
  if (!Hob) return;
  Hob->MemoryAllocationHeader.Name = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;
  Hob->MemoryAllocationHeader.MemoryBaseAddress = Base;
  Hob->MemoryAllocationHeader.MemoryLength = Length;
  Hob->MemoryAllocationHeader.MemoryType = EfiBootServicesCode;
  __builtin_memset(Hob->MemoryAllocationHeader.Reserved, 0, sizeof(Hob->MemoryAllocationHeader.Reserved));
  Hob->ModuleName = *ModuleName;
  Hob->EntryPoint = EntryPoint;
}

PCD_TOKEN_PPI* PcdEarlyClientLocate() {
  void* Ppi = nullptr;
  if (EFI_ERROR(PeiSvcLocatePpi(&PCD_TOKEN_PPI_GUID, 0, nullptr, &Ppi))) return nullptr;
  return static_cast<PCD_TOKEN_PPI*>(Ppi);
}

UINT16 PcdEarlyClientSet16(UINTN TokenNumber, UINT16 Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->Set16(TokenNumber, Value);
  return Value;
}

UINT64 PcdEarlyClientSet64(UINTN TokenNumber, UINT64 Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->Set64(TokenNumber, Value);
  return Value;
}

BOOLEAN PcdEarlyClientSetBool(UINTN TokenNumber, BOOLEAN Value) {
  if (PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate()) Pcd->SetBool(TokenNumber, Value);
  return Value;
}

BOOLEAN PcdEarlyClientGetBool(UINTN TokenNumber) {
  PCD_TOKEN_PPI* Pcd = PcdEarlyClientLocate();
  return Pcd ? Pcd->GetBool(TokenNumber) : FALSE;
}
