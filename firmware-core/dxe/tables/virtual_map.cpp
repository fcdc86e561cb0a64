// SetVirtualAddressMap and ConvertPointer: once the operating system has chosen where the runtime ranges go, the
// runtime services convert their own pointers (through the virtual-address-change group), the core converts the
// runtime-services table and the system table's pointers, and the runtime images, the core's own among them,
// are relocated for their new addresses. This runs in physical mode with the new mapping already in place.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/memory/memory_private.h"
#include "firmware-core/dxe/support/hob_walk.h"
#include "libraries/pe-coff/pe_coff.h"

namespace {
struct VIRTUAL_MAP {
  const UINT8* Map;  // the caller's map: valid only during the call
  UINTN MapSize;
  UINTN DescriptorSize;
  bool Converting;
  bool Virtual;  // the map has been set: a second call is refused
  UINT64 CoreBase;
  UINT64 CoreSize;
};
VIRTUAL_MAP Mapping;

const EFI_MEMORY_DESCRIPTOR* DescriptorAt(UINTN Offset) {
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Mapping.Map + Offset);
}

// The runtime descriptor of the caller's map that holds Address, or NULL.
const EFI_MEMORY_DESCRIPTOR* RuntimeDescriptorOf(UINT64 Address) {
  for (UINTN Offset = 0; Offset + Mapping.DescriptorSize <= Mapping.MapSize; Offset += Mapping.DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR* Descriptor = DescriptorAt(Offset);
    if (!(Descriptor->Attribute & EFI_MEMORY_RUNTIME)) continue;
    const UINT64 Length = Descriptor->NumberOfPages << EFI_PAGE_SHIFT;
    if (Address >= Descriptor->PhysicalStart && Address - Descriptor->PhysicalStart < Length) return Descriptor;
  }
  return nullptr;
}

bool Convert(UINT64 Physical, UINT64* Virtual) {
  const EFI_MEMORY_DESCRIPTOR* Descriptor = RuntimeDescriptorOf(Physical);
  if (!Descriptor) return false;
  *Virtual = Physical - Descriptor->PhysicalStart + Descriptor->VirtualStart;
  return true;
}

EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, void** Address) {
  if (!Mapping.Converting) return EFI_UNSUPPORTED;
  if (!Address) return EFI_INVALID_PARAMETER;
  if (!*Address) return (DebugDisposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  UINT64 Virtual = 0;
  if (!Convert(reinterpret_cast<UINT64>(*Address), &Virtual)) return EFI_NOT_FOUND;
  *Address = reinterpret_cast<void*>(Virtual);
  return EFI_SUCCESS;
}

// Every range that the core keeps for runtime must have a place in the caller's map.
bool RangeIsMapped(UINT64 Start, UINT64 End, void*) {
  for (UINT64 Next = Start; Next < End;) {
    const EFI_MEMORY_DESCRIPTOR* Descriptor = RuntimeDescriptorOf(Next);
    if (!Descriptor) return false;
    Next = Descriptor->PhysicalStart + (Descriptor->NumberOfPages << EFI_PAGE_SHIFT);
  }
  return true;
}

template <typename POINTER>
void ConvertMember(POINTER* Member) {
  ConvertPointer(EFI_OPTIONAL_PTR, reinterpret_cast<void**>(Member));
}

void ConvertRuntimeTable(EFI_RUNTIME_SERVICES* Rt) {
  ConvertMember(&Rt->GetTime);
  ConvertMember(&Rt->SetTime);
  ConvertMember(&Rt->GetWakeupTime);
  ConvertMember(&Rt->SetWakeupTime);
  ConvertMember(&Rt->SetVirtualAddressMap);
  ConvertMember(&Rt->ConvertPointer);
  ConvertMember(&Rt->GetVariable);
  ConvertMember(&Rt->GetNextVariableName);
  ConvertMember(&Rt->SetVariable);
  ConvertMember(&Rt->GetNextHighMonotonicCount);
  ConvertMember(&Rt->ResetSystem);
  ConvertMember(&Rt->UpdateCapsule);
  ConvertMember(&Rt->QueryCapsuleCapabilities);
  ConvertMember(&Rt->QueryVariableInfo);
  CoreTableCrcUpdate(&Rt->Hdr);
}

// The core's own image, when the early phase loaded it as a PE32+ image: relocated last, since its own data
// changes with it.
void RelocateCore() {
  UINT64 Virtual = 0;
  if (!Mapping.CoreSize || !Convert(Mapping.CoreBase, &Virtual) || Virtual == Mapping.CoreBase) return;
  PECOFF_IMAGE_CONTEXT Pe{};
  Pe.ImageAddress = Mapping.CoreBase;
  Pe.ImageSize = Mapping.CoreSize;
  Pe.DestinationAddress = Virtual;
  PeCoffRelocateImage(&Pe);
}

EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR* VirtualMap) {
  if (Mapping.Virtual || Mapping.Converting || !CoreBootServicesEnded()) return EFI_UNSUPPORTED;
  if (!VirtualMap || DescriptorVersion != EFI_MEMORY_DESCRIPTOR_VERSION ||
      DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) || (DescriptorSize & 7) != 0 || MemoryMapSize % DescriptorSize)
    return EFI_INVALID_PARAMETER;
  Mapping.Map = reinterpret_cast<const UINT8*>(VirtualMap);
  Mapping.MapSize = MemoryMapSize;
  Mapping.DescriptorSize = DescriptorSize;
  if (!CoreMemoryMapEachRuntimeRange(RangeIsMapped, nullptr)) {
    Mapping.Map = nullptr;
    return EFI_NO_MAPPING;
  }
  Mapping.Converting = true;
  CoreSignalGroup(EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);

  auto& St = gCoreSystemTable;
  ConvertRuntimeTable(&gCoreRuntimeServices);
  ConvertMember(&St.RuntimeServices);
  ConvertMember(&St.ConfigurationTable);
  ConvertMember(&St.FirmwareVendor);
  CoreTableCrcUpdate(&St.Hdr);
  CoreImagesRelocateRuntime(Convert);
  RelocateCore();
  // From here on the core's data holds virtual addresses: nothing of the caller's map is read again.
  Mapping.Converting = false;
  Mapping.Virtual = true;
  Mapping.Map = nullptr;
  return EFI_SUCCESS;
}
}  // namespace

void CoreVirtualMapInstall(EFI_RUNTIME_SERVICES* Runtime, const void* HobList) {
  Mapping = VIRTUAL_MAP{};
  const auto Here = reinterpret_cast<UINT64>(&CoreVirtualMapInstall);
  HOB_WALK Walk(HobList);
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_MEMORY_ALLOCATION || Hob->HobLength < sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE))
      continue;
    const auto& Allocation = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION_MODULE*>(Hob)->MemoryAllocationHeader;
    if (!(Allocation.Name == EFI_HOB_MEMORY_ALLOC_MODULE_GUID)) continue;
    if (Here >= Allocation.MemoryBaseAddress && Here - Allocation.MemoryBaseAddress < Allocation.MemoryLength) {
      Mapping.CoreBase = Allocation.MemoryBaseAddress;
      Mapping.CoreSize = Allocation.MemoryLength;
    }
  }
  // The runtime services are part of the core: its image stays the operating system's to keep.
  if (Mapping.CoreSize) MemoryMapSetType(Mapping.CoreBase, Mapping.CoreBase + Mapping.CoreSize, EfiRuntimeServicesCode);
  Runtime->SetVirtualAddressMap = SetVirtualAddressMap;
  Runtime->ConvertPointer = ConvertPointer;
  CoreTableCrcUpdate(&Runtime->Hdr);
}
