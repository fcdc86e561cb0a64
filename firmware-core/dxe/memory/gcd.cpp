// The global coherency domain of the DXE services: the memory and I/O space maps built from the resource HOBs, in
// which drivers add, allocate and free address space for their devices. System memory belongs to the page
// allocator: it shows here as allocated by the core, so no driver can take it twice.
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/support/hob_walk.h"
#include "foundation/status.h"
#include "pi/dxe_services.h"

namespace {
struct SPACE {
  UINT64 Base;
  UINT64 End;  // exclusive
  UINT32 Type;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

class SPACE_MAP {
 public:
  // A fresh map; the old one went with the memory it lived in.
  EFI_STATUS Reset(UINT64 Limit) {
    Capacity_ = 64;
    Spaces_ = static_cast<SPACE*>(CoreAlloc(Capacity_ * sizeof(SPACE)));
    if (!Spaces_) return EFI_OUT_OF_RESOURCES;
    Spaces_[0] = {0, Limit, 0, 0, 0, nullptr, nullptr};
    Count_ = 1;
    return EFI_SUCCESS;
  }

  UINT64 Limit() const { return Count_ ? Spaces_[Count_ - 1].End : 0; }

  // Splits so that [Base, End) starts and ends on entry boundaries; false when it leaves the map.
  bool Isolate(UINT64 Base, UINT64 End, UINTN* First, UINTN* Last) {
    if (End <= Base || End > Limit()) return false;
    if (!Split(Base) || !Split(End)) return false;
    *First = Find(Base);
    *Last = Find(End - 1);
    return true;
  }

  UINTN Find(UINT64 Address) const {
    UINTN Low = 0, High = Count_;
    while (Low < High) {
      const UINTN Middle = (Low + High) / 2;
      if (Spaces_[Middle].End <= Address)
        Low = Middle + 1;
      else
        High = Middle;
    }
    return Low;
  }

  SPACE& At(UINTN Index) { return Spaces_[Index]; }
  UINTN Count() const { return Count_; }

  void Merge() {
    for (UINTN Index = 0; Index + 1 < Count_;) {
      SPACE& Left = Spaces_[Index];
      const SPACE& Right = Spaces_[Index + 1];
      if (Left.Type == Right.Type && Left.Capabilities == Right.Capabilities && Left.Attributes == Right.Attributes &&
          Left.ImageHandle == Right.ImageHandle && Left.DeviceHandle == Right.DeviceHandle) {
        Left.End = Right.End;
        __builtin_memmove(&Spaces_[Index + 1], &Spaces_[Index + 2], (Count_ - Index - 2) * sizeof(SPACE));
        --Count_;
      } else {
        ++Index;
      }
    }
  }

 private:
  bool Split(UINT64 Address) {
    if (Address >= Limit()) return true;
    const UINTN Index = Find(Address);
    if (Spaces_[Index].Base == Address) return true;
    if (Count_ == Capacity_) {
      auto* Grown = static_cast<SPACE*>(CoreAlloc(Capacity_ * 2 * sizeof(SPACE)));
      if (!Grown) return false;
      __builtin_memcpy(Grown, Spaces_, Count_ * sizeof(SPACE));
      CoreFree(Spaces_);
      Spaces_ = Grown;
      Capacity_ *= 2;
    }
    __builtin_memmove(&Spaces_[Index + 1], &Spaces_[Index], (Count_ - Index) * sizeof(SPACE));
    ++Count_;
    Spaces_[Index].End = Address;
    Spaces_[Index + 1].Base = Address;
    return true;
  }

  SPACE* Spaces_ = nullptr;
  UINTN Count_ = 0;
  UINTN Capacity_ = 0;
};

struct GCD {
  SPACE_MAP Memory;
  SPACE_MAP Io;
};
constinit GCD Gcd{};

// Checks split entries before they refuse; the neighbours join again whatever the outcome.
struct MERGE_ON_EXIT {
  SPACE_MAP& Map;
  ~MERGE_ON_EXIT() { Map.Merge(); }
};
DXE_SERVICES DxeServices;

EFI_STATUS AddSpace(SPACE_MAP& Map, UINT32 Type, UINT64 Base, UINT64 Length, UINT64 Capabilities) {
  MERGE_ON_EXIT Join{Map};
  if (Length == 0 || Type == 0 || Base + Length < Base) return EFI_INVALID_PARAMETER;
  UINTN First, Last;
  if (!Map.Isolate(Base, Base + Length, &First, &Last)) return EFI_UNSUPPORTED;
  for (UINTN Index = First; Index <= Last; ++Index)
    if (Map.At(Index).Type != 0) return EFI_ACCESS_DENIED;
  for (UINTN Index = First; Index <= Last; ++Index) {
    Map.At(Index).Type = Type;
    Map.At(Index).Capabilities = Capabilities;
  }
  Map.Merge();
  return EFI_SUCCESS;
}

EFI_STATUS RemoveSpace(SPACE_MAP& Map, UINT64 Base, UINT64 Length) {
  MERGE_ON_EXIT Join{Map};
  if (Length == 0 || Base + Length < Base) return EFI_INVALID_PARAMETER;
  UINTN First, Last;
  if (!Map.Isolate(Base, Base + Length, &First, &Last)) return EFI_NOT_FOUND;
  for (UINTN Index = First; Index <= Last; ++Index) {
    if (Map.At(Index).Type == 0) return EFI_NOT_FOUND;
    if (Map.At(Index).ImageHandle) return EFI_ACCESS_DENIED;
  }
  for (UINTN Index = First; Index <= Last; ++Index) Map.At(Index) = {Map.At(Index).Base, Map.At(Index).End};
  Map.Merge();
  return EFI_SUCCESS;
}

EFI_STATUS AllocateSpace(SPACE_MAP& Map, EFI_GCD_ALLOCATE_TYPE How, UINT32 Type, UINTN Alignment, UINT64 Length,
                         EFI_PHYSICAL_ADDRESS* Base, EFI_HANDLE Image, EFI_HANDLE Device) {
  if (!Base || !Image || Length == 0 || How >= EfiGcdMaxAllocateType || Alignment >= 64) return EFI_INVALID_PARAMETER;
  MERGE_ON_EXIT Join{Map};
  const UINT64 Align = UINT64(1) << Alignment;
  const bool TopDown = How == EfiGcdAllocateAnySearchTopDown || How == EfiGcdAllocateMaxAddressSearchTopDown;
  const UINT64 Max = (How == EfiGcdAllocateMaxAddressSearchBottomUp || How == EfiGcdAllocateMaxAddressSearchTopDown)
                         ? *Base
                         : ~UINT64(0);
  UINT64 Found = ~UINT64(0);
  if (How == EfiGcdAllocateAddress) {
    if (*Base & (Align - 1)) return EFI_NOT_FOUND;
    Found = *Base;
    UINT64 Next = Found;
    const UINT64 End = Found + Length;
    if (End < Found) return EFI_NOT_FOUND;
    for (UINTN Index = Map.Find(Found); Index < Map.Count() && Next < End; ++Index) {
      const SPACE& Space = Map.At(Index);
      if (Space.Type != Type || Space.ImageHandle) return EFI_NOT_FOUND;
      Next = Space.End;
    }
    if (Next < End) return EFI_NOT_FOUND;
  } else {
    for (UINTN Step = 0; Step < Map.Count(); ++Step) {
      const SPACE& Space = Map.At(TopDown ? Map.Count() - 1 - Step : Step);
      if (Space.Type != Type || Space.ImageHandle) continue;
      const UINT64 Top = Space.End - 1 < Max ? Space.End - 1 : Max;
      if (Top < Space.Base || Top - Space.Base + 1 < Length) continue;
      const UINT64 Candidate = TopDown ? (Top - Length + 1) & ~(Align - 1) : (Space.Base + Align - 1) & ~(Align - 1);
      if (Candidate < Space.Base || Candidate + Length - 1 > Top) continue;
      Found = Candidate;
      break;
    }
    if (Found == ~UINT64(0)) return EFI_NOT_FOUND;
  }
  UINTN First, Last;
  if (!Map.Isolate(Found, Found + Length, &First, &Last)) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = First; Index <= Last; ++Index) {
    Map.At(Index).ImageHandle = Image;
    Map.At(Index).DeviceHandle = Device;
  }
  Map.Merge();
  *Base = Found;
  return EFI_SUCCESS;
}

EFI_STATUS FreeSpace(SPACE_MAP& Map, UINT64 Base, UINT64 Length) {
  MERGE_ON_EXIT Join{Map};
  if (Length == 0 || Base + Length < Base) return EFI_INVALID_PARAMETER;
  UINTN First, Last;
  if (!Map.Isolate(Base, Base + Length, &First, &Last)) return EFI_NOT_FOUND;
  for (UINTN Index = First; Index <= Last; ++Index)
    if (!Map.At(Index).ImageHandle || Map.At(Index).ImageHandle == CoreImageHandle()) return EFI_NOT_FOUND;
  for (UINTN Index = First; Index <= Last; ++Index) Map.At(Index).ImageHandle = Map.At(Index).DeviceHandle = nullptr;
  Map.Merge();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                 UINT64 Capabilities) {
  if (Type == EfiGcdMemoryTypeNonExistent || Type >= EfiGcdMemoryTypeMaximum) return EFI_INVALID_PARAMETER;
  TRY(AddSpace(Gcd.Memory, Type, Base, Length, Capabilities));
  if (Type == EfiGcdMemoryTypeReserved) CoreMemoryMapAddReserved(Base, Length);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_MEMORY_TYPE Type, UINTN Alignment,
                                      UINT64 Length, EFI_PHYSICAL_ADDRESS* Base, EFI_HANDLE Image, EFI_HANDLE Device) {
  if (Type >= EfiGcdMemoryTypeMaximum) return EFI_INVALID_PARAMETER;
  return AllocateSpace(Gcd.Memory, How, Type, Alignment, Length, Base, Image, Device);
}
EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return FreeSpace(Gcd.Memory, Base, Length);
}
EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  return RemoveSpace(Gcd.Memory, Base, Length);
}

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor) {
  if (!Descriptor) return EFI_INVALID_PARAMETER;
  const UINTN Index = Gcd.Memory.Find(Base);
  if (Index >= Gcd.Memory.Count()) return EFI_NOT_FOUND;
  const SPACE& Space = Gcd.Memory.At(Index);
  *Descriptor = {Space.Base,        Space.End - Space.Base,          Space.Capabilities,
                 Space.Attributes,  EFI_GCD_MEMORY_TYPE(Space.Type), Space.ImageHandle,
                 Space.DeviceHandle};
  return EFI_SUCCESS;
}

EFI_STATUS SetMemoryBits(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Bits, bool Capabilities) {
  if (Length == 0 || (Base & (EFI_PAGE_SIZE - 1)) || (Length & (EFI_PAGE_SIZE - 1))) return EFI_INVALID_PARAMETER;
  MERGE_ON_EXIT Join{Gcd.Memory};
  UINTN First, Last;
  if (!Gcd.Memory.Isolate(Base, Base + Length, &First, &Last)) return EFI_UNSUPPORTED;
  for (UINTN Index = First; Index <= Last; ++Index) {
    const SPACE& Space = Gcd.Memory.At(Index);
    if (Space.Type == EfiGcdMemoryTypeNonExistent) return EFI_UNSUPPORTED;
    if (!Capabilities && (Bits & ~Space.Capabilities & ~EFI_MEMORY_RUNTIME)) return EFI_UNSUPPORTED;
  }
  for (UINTN Index = First; Index <= Last; ++Index) {
    if (Capabilities)
      Gcd.Memory.At(Index).Capabilities = Bits;
    else
      Gcd.Memory.At(Index).Attributes = Bits;
  }
  Gcd.Memory.Merge();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Attributes) {
  return SetMemoryBits(Base, Length, Attributes, false);
}
EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, UINT64 Capabilities) {
  return SetMemoryBits(Base, Length, Capabilities, true);
}

EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN* Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** Map) {
  if (!Count || !Map) return EFI_INVALID_PARAMETER;
  auto* Out = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(
      CoreAllocForCaller(Gcd.Memory.Count() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR)));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Gcd.Memory.Count(); ++Index) {
    const SPACE& Space = Gcd.Memory.At(Index);
    Out[Index] = {Space.Base,        Space.End - Space.Base,          Space.Capabilities,
                  Space.Attributes,  EFI_GCD_MEMORY_TYPE(Space.Type), Space.ImageHandle,
                  Space.DeviceHandle};
  }
  *Count = Gcd.Memory.Count();
  *Map = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE Type, EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  if (Type == EfiGcdIoTypeNonExistent || Type >= EfiGcdIoTypeMaximum) return EFI_INVALID_PARAMETER;
  return AddSpace(Gcd.Io, Type, Base, Length, 0);
}
EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_IO_TYPE Type, UINTN Alignment, UINT64 Length,
                                  EFI_PHYSICAL_ADDRESS* Base, EFI_HANDLE Image, EFI_HANDLE Device) {
  if (Type >= EfiGcdIoTypeMaximum) return EFI_INVALID_PARAMETER;
  return AllocateSpace(Gcd.Io, How, Type, Alignment, Length, Base, Image, Device);
}
EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) { return FreeSpace(Gcd.Io, Base, Length); }
EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS Base, UINT64 Length) { return RemoveSpace(Gcd.Io, Base, Length); }

EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS Base, EFI_GCD_IO_SPACE_DESCRIPTOR* Descriptor) {
  if (!Descriptor) return EFI_INVALID_PARAMETER;
  const UINTN Index = Gcd.Io.Find(Base);
  if (Index >= Gcd.Io.Count()) return EFI_NOT_FOUND;
  const SPACE& Space = Gcd.Io.At(Index);
  *Descriptor = {Space.Base, Space.End - Space.Base, EFI_GCD_IO_TYPE(Space.Type), Space.ImageHandle,
                 Space.DeviceHandle};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetIoSpaceMap(UINTN* Count, EFI_GCD_IO_SPACE_DESCRIPTOR** Map) {
  if (!Count || !Map) return EFI_INVALID_PARAMETER;
  auto* Out = static_cast<EFI_GCD_IO_SPACE_DESCRIPTOR*>(
      CoreAllocForCaller(Gcd.Io.Count() * sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR)));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Gcd.Io.Count(); ++Index) {
    const SPACE& Space = Gcd.Io.At(Index);
    Out[Index] = {Space.Base, Space.End - Space.Base, EFI_GCD_IO_TYPE(Space.Type), Space.ImageHandle,
                  Space.DeviceHandle};
  }
  *Count = Gcd.Io.Count();
  *Map = Out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dispatch() { return CoreDispatcher(); }

UINT64 CacheCapabilities(UINT32 Given) {
  UINT64 Capabilities = 0;
  if (Given & EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE) Capabilities |= EFI_MEMORY_UC;
  if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE) Capabilities |= EFI_MEMORY_WC;
  if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE) Capabilities |= EFI_MEMORY_WT;
  if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE) Capabilities |= EFI_MEMORY_WB;
  if (Given & EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE) Capabilities |= EFI_MEMORY_RP;
  if (Given & EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE) Capabilities |= EFI_MEMORY_WP;
  if (Given & EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE) Capabilities |= EFI_MEMORY_XP;
  return Capabilities | EFI_MEMORY_RUNTIME;
}
}  // namespace

EFI_STATUS CoreGcdInit(const void* HobList) {
  HOB_WALK Walk(HobList);
  UINT8 MemoryBits = 36, IoBits = 16;
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType == EFI_HOB_TYPE_CPU && Hob->HobLength >= sizeof(EFI_HOB_CPU)) {
      const auto* Cpu = reinterpret_cast<const EFI_HOB_CPU*>(Hob);
      if (Cpu->SizeOfMemorySpace >= 32 && Cpu->SizeOfMemorySpace <= 52) MemoryBits = Cpu->SizeOfMemorySpace;
      if (Cpu->SizeOfIoSpace >= 16 && Cpu->SizeOfIoSpace <= 32) IoBits = Cpu->SizeOfIoSpace;
    }
  }
  if (EFI_ERROR(Gcd.Memory.Reset(UINT64(1) << MemoryBits)) || EFI_ERROR(Gcd.Io.Reset(UINT64(1) << IoBits)))
    return EFI_OUT_OF_RESOURCES;
  for (auto Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR || Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))
      continue;
    const auto* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    const UINT64 Base = Resource->PhysicalStart, Length = Resource->ResourceLength;
    switch (Resource->ResourceType) {
      case EFI_RESOURCE_SYSTEM_MEMORY: {
        UINT64 Owned = Base;
        if (!EFI_ERROR(AddSpace(Gcd.Memory, EfiGcdMemoryTypeSystemMemory, Base, Length,
                                CacheCapabilities(Resource->ResourceAttribute))))
          AllocateSpace(Gcd.Memory, EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 0, Length, &Owned,
                        CoreImageHandle(), nullptr);
        break;
      }
      case EFI_RESOURCE_MEMORY_MAPPED_IO:
      case EFI_RESOURCE_FIRMWARE_DEVICE:
        AddSpace(Gcd.Memory, EfiGcdMemoryTypeMemoryMappedIo, Base, Length,
                 CacheCapabilities(Resource->ResourceAttribute) | EFI_MEMORY_UC);
        break;
      case EFI_RESOURCE_MEMORY_RESERVED:
        AddSpace(Gcd.Memory, EfiGcdMemoryTypeReserved, Base, Length, CacheCapabilities(Resource->ResourceAttribute));
        break;
      case EFI_RESOURCE_IO: AddSpace(Gcd.Io, EfiGcdIoTypeIo, Base, Length, 0); break;
      case EFI_RESOURCE_IO_RESERVED: AddSpace(Gcd.Io, EfiGcdIoTypeReserved, Base, Length, 0); break;
      default: break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS CoreDxeServicesInstall() {
  DxeServices = DXE_SERVICES{};
  DxeServices.Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof(DXE_SERVICES), 0, 0};
  DxeServices.AddMemorySpace = AddMemorySpace;
  DxeServices.AllocateMemorySpace = AllocateMemorySpace;
  DxeServices.FreeMemorySpace = FreeMemorySpace;
  DxeServices.RemoveMemorySpace = RemoveMemorySpace;
  DxeServices.GetMemorySpaceDescriptor = GetMemorySpaceDescriptor;
  DxeServices.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  DxeServices.GetMemorySpaceMap = GetMemorySpaceMap;
  DxeServices.AddIoSpace = AddIoSpace;
  DxeServices.AllocateIoSpace = AllocateIoSpace;
  DxeServices.FreeIoSpace = FreeIoSpace;
  DxeServices.RemoveIoSpace = RemoveIoSpace;
  DxeServices.GetIoSpaceDescriptor = GetIoSpaceDescriptor;
  DxeServices.GetIoSpaceMap = GetIoSpaceMap;
  DxeServices.Dispatch = Dispatch;
  DxeServices.Schedule = CoreSchedule;
  DxeServices.Trust = CoreTrust;
  DxeServices.ProcessFirmwareVolume = CoreProcessFirmwareVolume;
  DxeServices.SetMemorySpaceCapabilities = SetMemorySpaceCapabilities;
  CoreTableCrcUpdate(&DxeServices.Hdr);
  return CoreInstallConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &DxeServices);
}
