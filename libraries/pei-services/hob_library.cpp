// HOB searches and builders over the current HOB list.
#include "libraries/pei-services/pei_library.h"

namespace {
const EFI_HOB_GENERIC_HEADER* HobAt(const void* Hob) { return static_cast<const EFI_HOB_GENERIC_HEADER*>(Hob); }
const void* HobAfter(const void* Hob) { return static_cast<const UINT8*>(Hob) + HobAt(Hob)->HobLength; }
}  // namespace

void* PeiHobListGet() {
  void* HobList = nullptr;
  PeiSvcGetHobList(&HobList);
  return HobList;
}

void* PeiHobNextOfType(UINT16 Type, const void* Start) {
  // A length below a header would never end the walk; such a list is treated as ending there.
  for (const void* Hob = Start; Hob != nullptr && HobAt(Hob)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = HobAfter(Hob)) {
    if (HobAt(Hob)->HobType == Type) return const_cast<void*>(Hob);
    if (HobAt(Hob)->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
  }
  return nullptr;
}

EFI_HOB_GUID_TYPE* PeiHobNextGuid(const EFI_GUID* Guid, const void* Start) {
  for (auto* Hob = static_cast<EFI_HOB_GUID_TYPE*>(PeiHobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, Start));
       Hob != nullptr;
       Hob = static_cast<EFI_HOB_GUID_TYPE*>(PeiHobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, HobAfter(Hob)))) {
    if (__builtin_memcmp(&Hob->Name, Guid, sizeof(EFI_GUID)) == 0) return Hob;
  }
  return nullptr;
}

void* PeiHobFirstOfType(UINT16 Type) { return PeiHobNextOfType(Type, PeiHobListGet()); }

EFI_HOB_GUID_TYPE* PeiHobFirstGuid(const EFI_GUID* Guid) { return PeiHobNextGuid(Guid, PeiHobListGet()); }

void* PeiHobCreate(UINT16 Type, UINT16 Length) {
  void* Hob = nullptr;
  if (EFI_ERROR(PeiSvcCreateHob(Type, Length, &Hob))) return nullptr;
  return Hob;
}

void PeiHobBuildResource(UINT32 ResourceType, UINT32 Attributes, UINT64 Start, UINT64 Length) {
  auto* Hob = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(
      PeiHobCreate(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)));
  if (Hob == nullptr) return;
  Hob->Owner = {};
  Hob->ResourceType = ResourceType;
  Hob->ResourceAttribute = Attributes;
  Hob->PhysicalStart = Start;
  Hob->ResourceLength = Length;
}

void PeiHobBuildFv(UINT64 Base, UINT64 Length) {
  auto* Hob = static_cast<EFI_HOB_FIRMWARE_VOLUME*>(PeiHobCreate(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME)));
  if (Hob == nullptr) return;
  Hob->BaseAddress = Base;
  Hob->Length = Length;
}

void PeiHobBuildFv2(UINT64 Base, UINT64 Length, const EFI_GUID* FvName, const EFI_GUID* FileName) {
  auto* Hob = static_cast<EFI_HOB_FIRMWARE_VOLUME2*>(PeiHobCreate(EFI_HOB_TYPE_FV2, sizeof(EFI_HOB_FIRMWARE_VOLUME2)));
  if (Hob == nullptr) return;
  Hob->BaseAddress = Base;
  Hob->Length = Length;
  Hob->FvName = *FvName;
  Hob->FileName = *FileName;
}

namespace {
void BuildAllocation(const EFI_GUID& Name, UINT64 Base, UINT64 Length, UINT32 MemoryType) {
  auto* Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
      PeiHobCreate(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION)));
  if (Hob == nullptr) return;
  Hob->AllocDescriptor.Name = Name;
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = static_cast<EFI_MEMORY_TYPE>(MemoryType);
  __builtin_memset(Hob->AllocDescriptor.Reserved, 0, sizeof(Hob->AllocDescriptor.Reserved));
}
}  // namespace

void PeiHobBuildStack(UINT64 Base, UINT64 Length) {
  BuildAllocation(EFI_HOB_MEMORY_ALLOC_STACK_GUID, Base, Length, EfiBootServicesData);
}

void PeiHobBuildMemoryAllocation(UINT64 Base, UINT64 Length, UINT32 MemoryType) {
  BuildAllocation({}, Base, Length, MemoryType);
}
