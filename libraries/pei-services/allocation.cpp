// Pages and pool of the early phase. Pool is never freed; aligned pages leave their spare head and tail recorded
// as conventional memory, so the DXE phase can use them.
#include "libraries/pei-services/pei_library.h"

void* PeiAllocPagesOfType(UINT32 MemoryType, UINTN Pages) {
  if (Pages == 0) return nullptr;
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR(PeiSvcAllocatePages(static_cast<EFI_MEMORY_TYPE>(MemoryType), Pages, &Memory))) return nullptr;
  return reinterpret_cast<void*>(Memory);
}

void* PeiAllocPages(UINTN Pages) { return PeiAllocPagesOfType(EfiBootServicesData, Pages); }

namespace {
EFI_HOB_MEMORY_ALLOCATION* AllocationHobAt(UINT64 Base) {
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob != nullptr;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                              static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength)) {
    auto* Allocation = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(Hob);
    if (Allocation->AllocDescriptor.MemoryBaseAddress == Base) return Allocation;
  }
  return nullptr;
}
}  // namespace

void* PeiAllocAlignedPagesOfType(UINT32 MemoryType, UINTN Pages, UINTN Alignment) {
  if (Pages == 0) return nullptr;
  const UINTN ExtraPages = Alignment > EFI_PAGE_SIZE ? EFI_SIZE_TO_PAGES(Alignment) : 0;
  if (Pages + ExtraPages < Pages) return nullptr;
  void* Memory = PeiAllocPagesOfType(MemoryType, Pages + ExtraPages);
  if (Memory == nullptr) return nullptr;
  const UINT64 Base = reinterpret_cast<UINT64>(Memory);
  const UINT64 Aligned = Alignment > EFI_PAGE_SIZE ? (Base + Alignment - 1) & ~UINT64(Alignment - 1) : Base;
  const UINT64 End = Base + EFI_PAGES_TO_SIZE(Pages + ExtraPages);
  const UINT64 AlignedEnd = Aligned + EFI_PAGES_TO_SIZE(Pages);

  EFI_HOB_MEMORY_ALLOCATION* Hob = AllocationHobAt(Base);
  if (Hob != nullptr) {
    if (Aligned == Base) {
      Hob->AllocDescriptor.MemoryLength = EFI_PAGES_TO_SIZE(Pages);
    } else {
      Hob->AllocDescriptor.MemoryLength = Aligned - Base;
      Hob->AllocDescriptor.MemoryType = EfiConventionalMemory;
      PeiHobBuildMemoryAllocation(Aligned, EFI_PAGES_TO_SIZE(Pages), MemoryType);
    }
  }
  if (AlignedEnd != End) PeiHobBuildMemoryAllocation(AlignedEnd, End - AlignedEnd, EfiConventionalMemory);
  return reinterpret_cast<void*>(Aligned);
}

void* PeiAllocAlignedPages(UINTN Pages, UINTN Alignment) {
  return PeiAllocAlignedPagesOfType(EfiBootServicesData, Pages, Alignment);
}

void* PeiAllocPool(UINTN Size) {
  void* Buffer = nullptr;
  if (EFI_ERROR(PeiSvcAllocatePool(Size, &Buffer))) return nullptr;
  return Buffer;
}

void* PeiAllocZeroPool(UINTN Size) {
  void* Buffer = PeiAllocPool(Size);
  if (Buffer != nullptr) __builtin_memset(Buffer, 0, Size);
  return Buffer;
}

void* PeiAllocCopyPool(UINTN Size, const void* Source) {
  void* Buffer = PeiAllocPool(Size);
  if (Buffer != nullptr) __builtin_memcpy(Buffer, Source, Size);
  return Buffer;
}
