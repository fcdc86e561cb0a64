// The memory map and the page services: a sorted array of ranges, built from the HOB list's resource
// descriptors and allocation HOBs, in which allocating and freeing change the type of whole pages.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/memory/memory_private.h"
#include "firmware-core/dxe/support/hob_walk.h"
#include "foundation/machine/seam.h"
#include "foundation/status.h"

namespace {

struct MEMORY_RANGE {
  UINT64 Start;  // first byte
  UINT64 End;    // one past the last byte
  UINT32 Type;
  UINT64 Attribute;
};

constexpr UINTN INITIAL_RANGES = 256;
constexpr UINT64 FOUR_GIB = 0x100000000ULL;
// A descriptor larger than the structure, so that callers who step by sizeof are found out.
constexpr UINTN DESCRIPTOR_SIZE = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
constexpr UINT64 CACHE_ATTRIBUTES = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

struct PAGE_MAP {
  MEMORY_RANGE Initial[INITIAL_RANGES];
  MEMORY_RANGE* Ranges;
  UINTN Count;
  UINTN Capacity;
  EFI_PHYSICAL_ADDRESS GrownArray;  // pages of a grown array, or 0 while Initial serves
  UINTN GrownPages;
  UINTN MapKey;
  UINTN CallerPages;
  bool Locked;
};

PAGE_MAP Map;

bool IsRuntimeType(UINT32 Type) {
  return Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData || Type == EfiACPIMemoryNVS ||
         Type == EfiPalCode;
}

bool IsAllocatableType(UINT32 Type) {
  if (Type >= 0x70000000) return true;  // OEM and operating-system types
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

struct MAP_LOCK {
  EFI_TPL OldTpl;
  MAP_LOCK() {
    OldTpl = CoreCurrentTpl();
    if (OldTpl < TPL_NOTIFY) CoreRaiseTpl(TPL_NOTIFY);
    if (Map.Locked) BoardFatal("memory map entered again while it was being changed");
    Map.Locked = true;
  }
  ~MAP_LOCK() {
    Map.Locked = false;
    if (OldTpl < TPL_NOTIFY) CoreRestoreTpl(OldTpl);
  }
};

UINTN FindFirstEnding(UINT64 Address) {
  // The first range whose end lies above Address.
  UINTN Low = 0, High = Map.Count;
  while (Low < High) {
    const UINTN Middle = (Low + High) / 2;
    if (Map.Ranges[Middle].End <= Address)
      Low = Middle + 1;
    else
      High = Middle;
  }
  return Low;
}

void InsertAt(UINTN Index, const MEMORY_RANGE& Range) {
  __builtin_memmove(&Map.Ranges[Index + 1], &Map.Ranges[Index], (Map.Count - Index) * sizeof(MEMORY_RANGE));
  Map.Ranges[Index] = Range;
  ++Map.Count;
}

void RemoveAt(UINTN Index) {
  __builtin_memmove(&Map.Ranges[Index], &Map.Ranges[Index + 1], (Map.Count - Index - 1) * sizeof(MEMORY_RANGE));
  --Map.Count;
}

// Splits the range holding Address so that a range starts there.
void SplitAt(UINT64 Address) {
  const UINTN Index = FindFirstEnding(Address);
  if (Index == Map.Count) return;
  MEMORY_RANGE& Range = Map.Ranges[Index];
  if (Range.Start >= Address) return;
  MEMORY_RANGE Upper = Range;
  Upper.Start = Address;
  Range.End = Address;
  InsertAt(Index + 1, Upper);
}

void MergeAround(UINTN First, UINTN Last) {
  UINTN Index = First > 0 ? First - 1 : 0;
  UINTN Stop = Last + 1;  // the last index that may still merge with its right neighbour
  while (Index + 1 < Map.Count && Index <= Stop) {
    MEMORY_RANGE& Left = Map.Ranges[Index];
    const MEMORY_RANGE& Right = Map.Ranges[Index + 1];
    if (Left.End == Right.Start && Left.Type == Right.Type && Left.Attribute == Right.Attribute) {
      Left.End = Right.End;
      RemoveAt(Index + 1);
      if (Stop > Index) --Stop;
    } else {
      ++Index;
    }
  }
}

enum class COVER { NEED_FREE, NEED_ALLOCATED, ANY };

// Whether [Start, End) lies wholly in the map, with every page as Cover asks.
bool Covered(UINT64 Start, UINT64 End, COVER Cover) {
  UINT64 Next = Start;
  for (UINTN Index = FindFirstEnding(Start); Index < Map.Count && Next < End; ++Index) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    if (Range.Start > Next) return false;
    if (Cover == COVER::NEED_FREE && Range.Type != EfiConventionalMemory) return false;
    if (Cover == COVER::NEED_ALLOCATED && (Range.Type == EfiConventionalMemory || Range.Type == EfiMemoryMappedIO ||
                                           Range.Type == EfiMemoryMappedIOPortSpace))
      return false;
    Next = Range.End;
  }
  return Next >= End;
}

// Room for the splits of one change. The array grows into pages that it takes from itself.
EFI_STATUS EnsureRoom() {
  if (Map.Count + 4 <= Map.Capacity) return EFI_SUCCESS;
  const UINTN NewCapacity = Map.Capacity * 2;
  const UINTN Pages = EFI_SIZE_TO_PAGES(NewCapacity * sizeof(MEMORY_RANGE));
  const UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  // The highest free range below 4 GiB that holds the new array.
  UINT64 Base = 0;
  for (UINTN Index = Map.Count; Index-- > 0;) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    if (Range.Type != EfiConventionalMemory || Range.End - Range.Start < Bytes) continue;
    Base = Range.End - Bytes;
    break;
  }
  if (Base == 0) return EFI_OUT_OF_RESOURCES;
  auto* NewRanges = static_cast<MEMORY_RANGE*>(SeamPhysical(Base, Bytes));
  if (!NewRanges) return EFI_OUT_OF_RESOURCES;
  BoardMemoryUnpoison(NewRanges, Bytes);
  __builtin_memcpy(NewRanges, Map.Ranges, Map.Count * sizeof(MEMORY_RANGE));
  const EFI_PHYSICAL_ADDRESS OldArray = Map.GrownArray;
  const UINTN OldPages = Map.GrownPages;
  Map.Ranges = NewRanges;
  Map.Capacity = NewCapacity;
  Map.GrownArray = Base;
  Map.GrownPages = Pages;
  // Capacity now exceeds the count by far more than the two changes below need.
  MemoryMapSetType(Base, Base + Bytes, EfiBootServicesData);
  if (OldArray) {
    MemoryMapSetType(OldArray, OldArray + EFI_PAGES_TO_SIZE(OldPages), EfiConventionalMemory);
    BoardMemoryPoison(SeamPhysical(OldArray, EFI_PAGES_TO_SIZE(OldPages)), EFI_PAGES_TO_SIZE(OldPages));
  }
  return EFI_SUCCESS;
}

// The highest Pages-sized run of free pages that ends at or below Limit (exclusive), aligned to Alignment.
UINT64 FindFree(UINT64 Limit, UINTN Pages, UINT64 Alignment) {
  const UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  for (UINTN Index = Map.Count; Index-- > 0;) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    if (Range.Type != EfiConventionalMemory) continue;
    UINT64 End = Range.End < Limit ? Range.End : Limit;
    if (End <= Range.Start || End - Range.Start < Bytes) continue;
    UINT64 Start = (End - Bytes) & ~(Alignment - 1);
    if (Start >= Range.Start && Start != 0) return Start;
  }
  return 0;
}

}  // namespace

void MemoryMapSetType(UINT64 Start, UINT64 End, UINT32 Type) {
  SplitAt(Start);
  SplitAt(End);
  const UINTN First = FindFirstEnding(Start);
  UINTN Last = First;
  for (UINTN Index = First; Index < Map.Count && Map.Ranges[Index].Start < End; ++Index) {
    Map.Ranges[Index].Type = Type;
    Map.Ranges[Index].Attribute =
        (Map.Ranges[Index].Attribute & ~EFI_MEMORY_RUNTIME) | (IsRuntimeType(Type) ? EFI_MEMORY_RUNTIME : 0);
    Last = Index;
  }
  MergeAround(First, Last);
  ++Map.MapKey;
}

void MemoryMapAddRange(UINT64 Start, UINT64 End, UINT32 Type, UINT64 Attribute) {
  // Resources that overlap ones already added keep what was there; only the gaps are added.
  UINT64 Next = Start;
  while (Next < End) {
    const UINTN Index = FindFirstEnding(Next);
    if (Index < Map.Count && Map.Ranges[Index].Start <= Next) {
      Next = Map.Ranges[Index].End;
      continue;
    }
    const UINT64 GapEnd = Index < Map.Count && Map.Ranges[Index].Start < End ? Map.Ranges[Index].Start : End;
    if (EFI_ERROR(EnsureRoom())) return;
    InsertAt(FindFirstEnding(Next), {Next, GapEnd, Type, Attribute});
    Next = GapEnd;
  }
  if (Map.Count) MergeAround(0, Map.Count - 1);
  ++Map.MapKey;
}

// Changes the type of the part of [Start, End) that the map describes (allocation HOBs may stray outside it).
void MemoryMapClaim(UINT64 Start, UINT64 End, UINT32 Type) {
  Start &= ~UINT64(EFI_PAGE_SIZE - 1);
  End = (End + EFI_PAGE_SIZE - 1) & ~UINT64(EFI_PAGE_SIZE - 1);
  for (UINT64 Next = Start; Next < End;) {
    const UINTN Index = FindFirstEnding(Next);
    if (Index >= Map.Count || Map.Ranges[Index].Start >= End) return;
    const MEMORY_RANGE Range = Map.Ranges[Index];
    const UINT64 From = Range.Start > Next ? Range.Start : Next;
    const UINT64 To = Range.End < End ? Range.End : End;
    if (EFI_ERROR(EnsureRoom())) return;
    if (Range.Type != EfiMemoryMappedIO && Range.Type != EfiReservedMemoryType) MemoryMapSetType(From, To, Type);
    Next = To;
  }
}

void MemoryMapReset() {
  __builtin_memset(&Map, 0, sizeof(Map));
  Map.Ranges = Map.Initial;
  Map.Capacity = INITIAL_RANGES;
  Map.MapKey = 1;
}

void MemoryMapPoisonFree() {
  for (UINTN Index = 0; Index < Map.Count; ++Index) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    if (Range.Type != EfiConventionalMemory) continue;
    if (void* Pointer = SeamPhysical(Range.Start, Range.End - Range.Start))
      BoardMemoryPoison(Pointer, Range.End - Range.Start);
  }
}

EFI_STATUS PagesAllocate(EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory,
                         UINT64 Alignment) {
  if (Pages == 0 || Pages > (~UINT64(0) >> EFI_PAGE_SHIFT))
    return Pages == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  const UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  UINT64 Start = 0;
  {
    MAP_LOCK Lock;
    if (EFI_ERROR(EnsureRoom())) return EFI_OUT_OF_RESOURCES;
    switch (Type) {
      case AllocateAnyPages:
        Start = FindFree(FOUR_GIB, Pages, Alignment);
        if (Start == 0) Start = FindFree(~UINT64(0), Pages, Alignment);
        if (Start == 0) return EFI_OUT_OF_RESOURCES;
        break;
      case AllocateMaxAddress: {
        const UINT64 Limit = *Memory == ~UINT64(0) ? ~UINT64(0) : (*Memory + 1) & ~UINT64(EFI_PAGE_SIZE - 1);
        Start = FindFree(Limit, Pages, Alignment);
        if (Start == 0) return EFI_OUT_OF_RESOURCES;
        break;
      }
      case AllocateAddress:
        Start = *Memory;
        if ((Start & (EFI_PAGE_SIZE - 1)) != 0) return EFI_INVALID_PARAMETER;
        if (Start + Bytes < Start || !Covered(Start, Start + Bytes, COVER::NEED_FREE)) return EFI_NOT_FOUND;
        break;
      default: return EFI_INVALID_PARAMETER;
    }
    MemoryMapSetType(Start, Start + Bytes, MemoryType);
  }
  BoardMemoryUnpoison(SeamPhysical(Start, Bytes), Bytes);
  *Memory = Start;
  if (IsRuntimeType(MemoryType)) CoreSignalGroup(EFI_EVENT_GROUP_MEMORY_MAP_CHANGE);
  return EFI_SUCCESS;
}

EFI_STATUS PagesFree(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if ((Memory & (EFI_PAGE_SIZE - 1)) != 0) return EFI_INVALID_PARAMETER;
  if (Pages == 0 || Pages > (~UINT64(0) >> EFI_PAGE_SHIFT)) return EFI_NOT_FOUND;
  const UINT64 Bytes = EFI_PAGES_TO_SIZE(Pages);
  if (Memory + Bytes < Memory) return EFI_NOT_FOUND;
  bool Runtime = false;
  {
    MAP_LOCK Lock;
    if (!Covered(Memory, Memory + Bytes, COVER::NEED_ALLOCATED)) return EFI_NOT_FOUND;
    if (EFI_ERROR(EnsureRoom())) return EFI_OUT_OF_RESOURCES;
    Runtime = IsRuntimeType(Map.Ranges[FindFirstEnding(Memory)].Type);
    MemoryMapSetType(Memory, Memory + Bytes, EfiConventionalMemory);
  }
  BoardMemoryPoison(SeamPhysical(Memory, Bytes), Bytes);
  if (Runtime) CoreSignalGroup(EFI_EVENT_GROUP_MEMORY_MAP_CHANGE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory) {
  if (!Memory || Type >= MaxAllocateType || !IsAllocatableType(MemoryType)) return EFI_INVALID_PARAMETER;
  TRY(PagesAllocate(Type, MemoryType, Pages, Memory, EFI_PAGE_SIZE));
  Map.CallerPages += Pages;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  TRY(PagesFree(Memory, Pages));
  Map.CallerPages -= Pages < Map.CallerPages ? Pages : Map.CallerPages;
  return EFI_SUCCESS;
}

UINTN MemoryCallerPages() { return Map.CallerPages; }

bool MemoryIsAllocated(UINT64 Address) {
  const UINTN Index = FindFirstEnding(Address);
  if (Index >= Map.Count || Map.Ranges[Index].Start > Address) return false;
  return Map.Ranges[Index].Type != EfiConventionalMemory;
}
UINTN CoreMemoryMapKey() { return Map.MapKey; }

bool CoreMemoryMapEachRuntimeRange(CORE_RANGE_VISIT Visit, void* Context) {
  for (UINTN Index = 0; Index < Map.Count; ++Index) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    if ((Range.Attribute & EFI_MEMORY_RUNTIME) && !Visit(Range.Start, Range.End, Context)) return false;
  }
  return true;
}

namespace {
void MemoryMapAddWholePages(UINT64 Base, UINT64 Length, UINT32 Type, UINT64 Attribute) {
  const UINT64 Start = Base & ~UINT64(EFI_PAGE_SIZE - 1);
  const UINT64 End = (Base + Length + EFI_PAGE_SIZE - 1) & ~UINT64(EFI_PAGE_SIZE - 1);
  MAP_LOCK Lock;
  MemoryMapAddRange(Start, End, Type, Attribute);
}
}  // namespace

void CoreMemoryMapAddRuntimeMmio(UINT64 Base, UINT64 Length) {
  MemoryMapAddWholePages(Base, Length, EfiMemoryMappedIO, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
}

void CoreMemoryMapAddReserved(UINT64 Base, UINT64 Length) {
  MemoryMapAddWholePages(Base, Length, EfiReservedMemoryType, EFI_MEMORY_UC);
}

EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                   UINTN* DescriptorSize, UINT32* DescriptorVersion) {
  if (!MemoryMapSize) return EFI_INVALID_PARAMETER;
  MAP_LOCK Lock;
  const UINTN Needed = Map.Count * DESCRIPTOR_SIZE;
  if (DescriptorSize) *DescriptorSize = DESCRIPTOR_SIZE;
  if (DescriptorVersion) *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!MemoryMap) return EFI_INVALID_PARAMETER;
  auto* Out = reinterpret_cast<UINT8*>(MemoryMap);
  for (UINTN Index = 0; Index < Map.Count; ++Index) {
    const MEMORY_RANGE& Range = Map.Ranges[Index];
    EFI_MEMORY_DESCRIPTOR Descriptor{};
    Descriptor.Type = Range.Type;
    Descriptor.PhysicalStart = Range.Start;
    Descriptor.NumberOfPages = (Range.End - Range.Start) >> EFI_PAGE_SHIFT;
    Descriptor.Attribute = Range.Attribute;
    __builtin_memset(Out, 0, DESCRIPTOR_SIZE);
    __builtin_memcpy(Out, &Descriptor, sizeof(Descriptor));
    Out += DESCRIPTOR_SIZE;
  }
  *MemoryMapSize = Needed;
  if (MapKey) *MapKey = Map.MapKey;
  return EFI_SUCCESS;
}

// Resource descriptors give the memory; the PHIT and the allocation HOBs say what is taken already.
EFI_STATUS CoreMemoryInit(const void* HobList) {
  MemoryMapReset();
  PoolReset();
  HOB_WALK Walk(HobList);
  const EFI_HOB_HANDOFF_INFO_TABLE* Phit = Walk.Handoff();
  if (!Phit) return EFI_INVALID_PARAMETER;
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR || Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))
      continue;
    const auto* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    const UINT64 Start = (Resource->PhysicalStart + EFI_PAGE_SIZE - 1) & ~UINT64(EFI_PAGE_SIZE - 1);
    const UINT64 End = (Resource->PhysicalStart + Resource->ResourceLength) & ~UINT64(EFI_PAGE_SIZE - 1);
    if (Resource->PhysicalStart + Resource->ResourceLength < Resource->PhysicalStart || End <= Start) continue;
    if (Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
      UINT64 Attribute = 0;
      const UINT32 Given = Resource->ResourceAttribute;
      if (Given & EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE) Attribute |= EFI_MEMORY_UC;
      if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE) Attribute |= EFI_MEMORY_WC;
      if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE) Attribute |= EFI_MEMORY_WT;
      if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE) Attribute |= EFI_MEMORY_WB;
      if ((Attribute & CACHE_ATTRIBUTES) == 0) Attribute |= CACHE_ATTRIBUTES;
      MemoryMapAddRange(Start, End, EfiConventionalMemory, Attribute);
    } else if (Resource->ResourceType == EFI_RESOURCE_MEMORY_RESERVED) {
      MemoryMapAddRange(Start, End, EfiReservedMemoryType, EFI_MEMORY_UC | EFI_MEMORY_WB);
    }
  }
  // The HOB list and what the early phase took from the top: boot-services data unless a HOB says otherwise.
  MemoryMapClaim(Phit->EfiMemoryBottom, Phit->EfiFreeMemoryBottom, EfiBootServicesData);
  MemoryMapClaim(Phit->EfiFreeMemoryTop, Phit->EfiMemoryTop, EfiBootServicesData);
  MemoryMapClaim(reinterpret_cast<UINTN>(HobList), Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER),
                 EfiBootServicesData);
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION || Hob->HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION)) continue;
    const auto& Allocation = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION*>(Hob)->AllocDescriptor;
    const UINT64 End = Allocation.MemoryBaseAddress + Allocation.MemoryLength;
    if (End <= Allocation.MemoryBaseAddress) continue;
    const UINT32 Type = Allocation.MemoryType == EfiConventionalMemory || IsAllocatableType(Allocation.MemoryType)
                            ? Allocation.MemoryType
                            : EfiBootServicesData;
    MemoryMapClaim(Allocation.MemoryBaseAddress, End, Type);
  }
  // Page 0 is never handed out: an address of 0 reads as a failure to too many callers.
  if (Map.Count && Map.Ranges[0].Start == 0 && Map.Ranges[0].Type == EfiConventionalMemory)
    MemoryMapSetType(0, EFI_PAGE_SIZE, EfiBootServicesData);
  if (Map.Count == 0) return EFI_OUT_OF_RESOURCES;
  MemoryMapPoisonFree();
  return EFI_SUCCESS;
}
