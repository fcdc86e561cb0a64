// GUID and CPU HOBs, and runtime pages.
#include "foundation/memory/memory.h"
#include "libraries/pei-platform/pei_platform.h"

void* PeiHobBuildGuid(const EFI_GUID* Guid, UINTN DataLength) {
  // A longer one would have its length cut to 16 bits while the caller fills all of its data.
  if (DataLength > PEI_GUID_HOB_MAX_DATA) return nullptr;
  auto* Hob = static_cast<EFI_HOB_GUID_TYPE*>(
      PeiHobCreate(EFI_HOB_TYPE_GUID_EXTENSION, UINT16(DataLength + sizeof(EFI_HOB_GUID_TYPE))));
  if (Hob == nullptr) return nullptr;
  MemGuidCopy(&Hob->Name, Guid);
  return Hob + 1;
}

void* PeiHobBuildGuidData(const EFI_GUID* Guid, const void* Data, UINTN DataLength) {
  void* Area = PeiHobBuildGuid(Guid, DataLength);
  if (Area == nullptr) return nullptr;
  return MemCopy(Area, Data, DataLength);
}

void PeiHobBuildCpu(UINT8 MemoryWidth, UINT8 IoWidth) {
  auto* Hob = static_cast<EFI_HOB_CPU*>(PeiHobCreate(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU)));
  if (Hob == nullptr) return;
  Hob->SizeOfMemorySpace = MemoryWidth;
  Hob->SizeOfIoSpace = IoWidth;
  MemZero(Hob->Reserved, sizeof(Hob->Reserved));
}

void* PeiAllocAlignedRuntimePages(UINTN Pages, UINTN Alignment) {
  return PeiAllocAlignedPagesOfType(EfiRuntimeServicesData, Pages, Alignment);
}
