// Fixed-address loading (switched off in this build): PEI memory is placed below a top chosen at build time, and
// PEIMs go to the addresses the build assigned them inside the PEI code range at the top of PEI memory.
#include "pei/foundation/private.h"

namespace {
constexpr UINT64 GUARD_SIZE = 0x10000;
constexpr UINT32 TESTED_ATTRIBUTES = 0x3C07;
constexpr UINT32 UNTESTED_ATTRIBUTES = 0x3C03;

using RESOURCE = EFI_HOB_RESOURCE_DESCRIPTOR;
using ALLOCATION = EFI_HOB_MEMORY_ALLOCATION;

void* After(void* Hob) { return static_cast<UINT8*>(Hob) + static_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength; }

// Calls Visit for every system-memory resource HOB; Visit returns false to stop.
template <typename VISIT>
void ForEachSystemMemory(VISIT Visit) {
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR); Hob != nullptr;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, After(Hob))) {
    auto* Resource = static_cast<RESOURCE*>(Hob);
    if (Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && !Visit(Resource)) return;
  }
}

template <typename VISIT>
void ForEachAllocation(VISIT Visit) {
  for (void* Hob = PeiHobFirstOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION); Hob != nullptr;
       Hob = PeiHobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, After(Hob))) {
    Visit(static_cast<ALLOCATION*>(Hob));
  }
}

UINT64 End(const RESOURCE* Resource) { return Resource->PhysicalStart + Resource->ResourceLength; }

// Resources that touch or overlap and differ at most in being tested become one untested resource.
void MergeResources() {
  for (bool Merged = true; Merged;) {
    Merged = false;
    ForEachSystemMemory([&](RESOURCE* First) {
      ForEachSystemMemory([&](RESOURCE* Second) {
        if (Second == First || Merged) return !Merged;
        if ((First->ResourceAttribute ^ Second->ResourceAttribute) & ~EFI_RESOURCE_ATTRIBUTE_TESTED) return true;
        if (First->PhysicalStart > End(Second) || Second->PhysicalStart > End(First)) return true;
        const UINT64 Start =
            First->PhysicalStart < Second->PhysicalStart ? First->PhysicalStart : Second->PhysicalStart;
        const UINT64 Stop = End(First) > End(Second) ? End(First) : End(Second);
        First->PhysicalStart = Start;
        First->ResourceLength = Stop - Start;
        First->ResourceAttribute &= ~EFI_RESOURCE_ATTRIBUTE_TESTED;
        Second->Header.HobType = EFI_HOB_TYPE_UNUSED;
        Merged = true;
        return false;
      });
      return !Merged;
    });
  }
}

// Every resource that holds an allocation shrinks to it; its head and tail become resources of their own.
void SplitAroundAllocations() {
  ForEachAllocation([](ALLOCATION* Allocation) {
    const UINT64 Base = Allocation->AllocDescriptor.MemoryBaseAddress;
    const UINT64 Stop = Base + Allocation->AllocDescriptor.MemoryLength;
    ForEachSystemMemory([&](RESOURCE* Resource) {
      if (Base < Resource->PhysicalStart || Stop > End(Resource)) return true;
      if (Base == Resource->PhysicalStart && Stop == End(Resource)) return false;
      const UINT64 ResourceEnd = End(Resource);
      const UINT32 Attributes = Resource->ResourceAttribute;
      if (Base > Resource->PhysicalStart) {
        PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, Attributes, Resource->PhysicalStart,
                            Base - Resource->PhysicalStart);
      }
      if (ResourceEnd > Stop) PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, Attributes, Stop, ResourceEnd - Stop);
      Resource->PhysicalStart = Base;
      Resource->ResourceLength = Stop - Base;
      return false;
    });
  });
}
}  // namespace

bool PeiFixedAddressOn(PEI_FOUNDATION_PRIVATE* Private) {
  return PeiSettings.FixedAddressLoading != 0 && !PeiOnS3Resume(Private);
}

bool PeiResourceIsFree(PEI_FOUNDATION_PRIVATE*, const EFI_HOB_RESOURCE_DESCRIPTOR* Resource) {
  bool Free = true;
  ForEachAllocation([&](ALLOCATION* Allocation) {
    Free = Free && !(Allocation->AllocDescriptor.MemoryBaseAddress == Resource->PhysicalStart &&
                     Allocation->AllocDescriptor.MemoryLength == Resource->ResourceLength);
  });
  return Free;
}

void PeiFixedAddressReserveMemory(PEI_FOUNDATION_PRIVATE* Private) {
  const UINT64 Total = Private->PermanentLength + GUARD_SIZE +
                       UINT64(PeiSettings.FixedRuntimeCodePages + PeiSettings.FixedBootCodePages) * EFI_PAGE_SIZE;
  MergeResources();
  SplitAroundAllocations();

  const INT64 Wanted = static_cast<INT64>(PeiSettings.FixedAddressLoading);
  RESOURCE* Chosen = nullptr;
  UINT64 Top = 0;
  ForEachSystemMemory([&](RESOURCE* Resource) {
    if (!PeiResourceIsFree(Private, Resource)) return true;
    if (Wanted > 0) {
      const UINT64 Asked = UINT64(Wanted);
      if (Resource->PhysicalStart + Total < Asked && End(Resource) >= GUARD_SIZE &&
          Asked <= End(Resource) - GUARD_SIZE) {
        Chosen = Resource;
        Top = Asked + GUARD_SIZE;
        return false;
      }
    } else if (Resource->ResourceLength > Total &&
               (Chosen == nullptr || Resource->PhysicalStart > Chosen->PhysicalStart)) {
      Chosen = Resource;
      Top = End(Resource);
    }
    return true;
  });
  if (Chosen == nullptr) return;

  const UINT64 Start = Chosen->PhysicalStart, Stop = End(Chosen);
  Chosen->Header.HobType = EFI_HOB_TYPE_UNUSED;
  PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, TESTED_ATTRIBUTES, Top - Total, Total);
  if (Top - Total > Start)
    PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, UNTESTED_ATTRIBUTES, Start, Top - Total - Start);
  if (Stop > Top) PeiHobBuildResource(EFI_RESOURCE_SYSTEM_MEMORY, UNTESTED_ATTRIBUTES, Top, Stop - Top);
  Private->FixedTop = Top - GUARD_SIZE;
  Private->PermanentBase = Top - Total;
  Private->PermanentFreeTop = Private->PermanentBase + Private->PermanentLength;
}

EFI_STATUS PeiFixedAddressCheckRange(PEI_FOUNDATION_PRIVATE* Private, UINT64 Base, UINT64 Size) {
  const UINT64 Above = UINT64(PeiSettings.FixedBootCodePages + PeiSettings.FixedRuntimeCodePages) * EFI_PAGE_SIZE;
  const UINT64 RangeEnd = Private->FixedTop - Above;
  const UINT64 RangeStart = RangeEnd - UINT64(PeiSettings.FixedPeiCodePages) * EFI_PAGE_SIZE;
  if (Private->FixedPageBitmap == nullptr || Base < RangeStart || Size > RangeEnd - Base) return EFI_NOT_FOUND;
  const UINT32 First = UINT32((Base - RangeStart + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
  const UINT32 Last = UINT32((Base + Size - RangeStart + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
  UINT64* Bitmap = Private->FixedPageBitmap;
  for (UINT32 Page = First; Page < Last; Page++) {
    if ((Bitmap[Page / 64] >> (Page % 64)) & 1) return EFI_NOT_FOUND;
  }
  for (UINT32 Page = First; Page < Last; Page++) Bitmap[Page / 64] |= UINT64(1) << (Page % 64);
  return EFI_SUCCESS;
}
