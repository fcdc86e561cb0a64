// The module HOB of an image that this phase loaded.
#include "libraries/pei-platform/pei_platform.h"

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
