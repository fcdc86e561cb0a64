// The PCI root bridge I/O protocol of segment 0: configuration cycles through ports 0xCF8/0xCFC (and q35's
// memory-mapped extended space, which it turns on and reserves), memory and I/O cycles by width, identity DMA
// mappings, and the apertures that the early phase described in the HOB list, with a 64-bit one above RAM
// where the host's memory map leaves room for it.
#include <string.h>

#include "firmware-core/dxe/support/hob_walk.h"
#include "firmware-core/pci/pci_private.h"
#include "foundation/machine/seam.h"
#include "foundation/status.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "libraries/processor/pci_config.h"

namespace {

PCI_ROOT_BRIDGE Root;
EFI_BOOT_SERVICES* Bs;

constexpr UINT64 FOUR_GIB = 0x100000000ull, ONE_MIB = 0x100000;
constexpr UINT64 ROOT_SUPPORTS = EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_ATTRIBUTE_ISA_IO |
                                 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_ATTRIBUTE_VGA_MEMORY |
                                 EFI_PCI_ATTRIBUTE_VGA_IO | EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO |
                                 EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO | EFI_PCI_ATTRIBUTE_ISA_IO_16 |
                                 EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO_16 | EFI_PCI_ATTRIBUTE_VGA_IO_16;

PCI_ROOT_BRIDGE* RootOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This) {
  auto* Bridge = BASE_CR(This, PCI_ROOT_BRIDGE, Io);
  return Bridge->Signature == PCI_ROOT_BRIDGE_SIGNATURE ? Bridge : nullptr;
}

// A width splits into the size of one element and how the address moves: Normal steps address and buffer,
// FIFO keeps the address, Fill keeps the buffer.
struct ACCESS {
  UINTN Size;
  bool StepAddress;
  bool StepBuffer;
};

bool AccessOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, ACCESS* Access) {
  if (Width >= EfiPciWidthMaximum) return false;
  const UINTN Mode = Width / 4;
  *Access = {UINTN(1) << (Width & 3), Mode != 1, Mode != 2};
  return true;
}

// The bytes from the first to the last address touched.
UINT64 SpanOf(const ACCESS& Access, UINTN Count) { return Access.StepAddress ? Access.Size * Count : Access.Size; }

UINT64 LoadValue(const void* Source, UINTN Size) {
  UINT64 Value = 0;
  memcpy(&Value, Source, Size);
  return Value;
}

// ---- Memory ---------------------------------------------------------------------------------------------

// Memory cycles go through volatile accesses of exactly the width asked for: devices see each one.
UINT64 MemLoad(volatile void* At, UINTN Size) {
  switch (Size) {
    case 1: return *static_cast<volatile UINT8*>(At);
    case 2: return *static_cast<volatile UINT16*>(At);
    case 4: return *static_cast<volatile UINT32*>(At);
    default: return *static_cast<volatile UINT64*>(At);
  }
}

void MemStore(volatile void* At, UINTN Size, UINT64 Value) {
  switch (Size) {
    case 1: *static_cast<volatile UINT8*>(At) = UINT8(Value); break;
    case 2: *static_cast<volatile UINT16*>(At) = UINT16(Value); break;
    case 4: *static_cast<volatile UINT32*>(At) = UINT32(Value); break;
    default: *static_cast<volatile UINT64*>(At) = Value; break;
  }
}

EFI_STATUS MemAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                     UINTN Count, void* Buffer, bool Write) {
  ACCESS Access;
  if (!RootOf(This) || !Buffer || !AccessOf(Width, &Access)) return EFI_INVALID_PARAMETER;
  if (Count == 0) return EFI_SUCCESS;
  const UINT64 Span = SpanOf(Access, Count);
  if (Span / Access.Size < (Access.StepAddress ? Count : 1) || Address + Span < Address) return EFI_INVALID_PARAMETER;
  auto* Window = static_cast<volatile UINT8*>(SeamPhysical(Address, Span));
  if (!Window) return EFI_INVALID_PARAMETER;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; ++Index) {
    volatile UINT8* At = Window + (Access.StepAddress ? Index * Access.Size : 0);
    UINT8* Element = Bytes + (Access.StepBuffer ? Index * Access.Size : 0);
    if (Write) {
      MemStore(At, Access.Size, LoadValue(Element, Access.Size));
    } else {
      const UINT64 Value = MemLoad(At, Access.Size);
      memcpy(Element, &Value, Access.Size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, void* Buffer) {
  return MemAccess(This, Width, Address, Count, Buffer, false);
}

EFI_STATUS EFIAPI MemWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer) {
  return MemAccess(This, Width, Address, Count, Buffer, true);
}

// ---- I/O ports ------------------------------------------------------------------------------------------

EFI_STATUS IoAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                    UINTN Count, void* Buffer, bool Write) {
  ACCESS Access;
  if (!RootOf(This) || !Buffer || !AccessOf(Width, &Access) || Access.Size == 8) return EFI_INVALID_PARAMETER;
  if (Count == 0) return EFI_SUCCESS;
  // Ports end at 0xFFFF; a range that would wrap past it is refused whole.
  const UINT64 Span = SpanOf(Access, Count);
  if (Address > 0xFFFF || Span > 0x10000 - Address) return EFI_INVALID_PARAMETER;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const auto Port = UINT16(Address + (Access.StepAddress ? Index * Access.Size : 0));
    UINT8* Element = Bytes + (Access.StepBuffer ? Index * Access.Size : 0);
    if (Write) {
      const UINT64 Value = LoadValue(Element, Access.Size);
      if (Access.Size == 1) SeamIoWrite8(Port, UINT8(Value));
      if (Access.Size == 2) SeamIoWrite16(Port, UINT16(Value));
      if (Access.Size == 4) SeamIoWrite32(Port, UINT32(Value));
    } else {
      const UINT32 Value = Access.Size == 1   ? SeamIoRead8(Port)
                           : Access.Size == 2 ? SeamIoRead16(Port)
                                              : SeamIoRead32(Port);
      memcpy(Element, &Value, Access.Size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINTN Count, void* Buffer) {
  return IoAccess(This, Width, Address, Count, Buffer, false);
}

EFI_STATUS EFIAPI IoWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, void* Buffer) {
  return IoAccess(This, Width, Address, Count, Buffer, true);
}

// ---- Configuration space --------------------------------------------------------------------------------

// One register of one function: the first 256 bytes through ports 0xCF8/0xCFC, the rest through the
// memory-mapped extended space. Size is 1, 2 or 4.
void ConfigElement(const PCI_ROOT_BRIDGE& Bridge, const EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS& Location,
                   UINT32 Register, UINTN Size, UINT8* Element, bool Write) {
  if (Register < PCI_CONFIGURATION_SIZE) {
    const UINT64 At = PCI_LIBRARY_ADDRESS(Location.Bus, Location.Device, Location.Function, Register);
    if (Write) {
      const UINT64 Value = LoadValue(Element, Size);
      if (Size == 1) PciCfgWrite8(At, UINT8(Value));
      if (Size == 2) PciCfgWrite16(At, UINT16(Value));
      if (Size == 4) PciCfgWrite32(At, UINT32(Value));
    } else {
      const UINT32 Value = Size == 1 ? PciCfgRead8(At) : Size == 2 ? PciCfgRead16(At) : PciCfgRead32(At);
      memcpy(Element, &Value, Size);
    }
    return;
  }
  const UINT64 Offset =
      UINT64(Location.Bus) << 20 | UINT64(Location.Device) << 15 | UINT64(Location.Function) << 12 | Register;
  auto* At = static_cast<volatile UINT8*>(SeamPhysical(Bridge.ExtendedBase + Offset, Size));
  if (Write) {
    if (At) MemStore(At, Size, LoadValue(Element, Size));
  } else {
    const UINT64 Value = At ? MemLoad(At, Size) : ~UINT64(0);
    memcpy(Element, &Value, Size);
  }
}

// Registers are aligned to their width and lie inside the function's configuration space.
EFI_STATUS PciAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                     UINTN Count, void* Buffer, bool Write) {
  ACCESS Access;
  PCI_ROOT_BRIDGE* Bridge = RootOf(This);
  if (!Bridge || !Buffer || !AccessOf(Width, &Access)) return EFI_INVALID_PARAMETER;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS Location;
  memcpy(&Location, &Address, sizeof(Location));
  const UINT32 Register = Location.ExtendedRegister ? Location.ExtendedRegister : Location.Register;
  if (Location.Device > PCI_MAX_DEVICE || Location.Function > PCI_MAX_FUNC) return EFI_INVALID_PARAMETER;
  if (Count == 0) return EFI_SUCCESS;
  const UINT64 Span = SpanOf(Access, Count);
  const UINT32 Limit = Bridge->ConfigSize;
  if (Register % Access.Size || Register >= Limit || Span > Limit - Register) return EFI_INVALID_PARAMETER;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const auto At = UINT32(Register + (Access.StepAddress ? Index * Access.Size : 0));
    UINT8* Element = Bytes + (Access.StepBuffer ? Index * Access.Size : 0);
    // A 64-bit register is two dwords, the lower first.
    for (UINTN Part = 0; Part < Access.Size; Part += 4)
      ConfigElement(*Bridge, Location, UINT32(At + Part), Access.Size < 4 ? Access.Size : 4, Element + Part, Write);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, void* Buffer) {
  return PciAccess(This, Width, Address, Count, Buffer, false);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer) {
  return PciAccess(This, Width, Address, Count, Buffer, true);
}

// ---- Polling and copies ---------------------------------------------------------------------------------

constexpr UINT64 POLL_STEP = 100;  // 10 us, in the 100 ns units of Delay

EFI_STATUS Poll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read) {
  if (!Result || Width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  for (UINT64 Waited = 0;; Waited += POLL_STEP) {
    *Result = 0;
    TRY(Read(This, Width, Address, 1, Result));
    if ((*Result & Mask) == Value) return EFI_SUCCESS;
    if (Waited >= Delay) return EFI_TIMEOUT;
    Bs->Stall(POLL_STEP / 10);
  }
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  return Poll(This, Width, Address, Mask, Value, Delay, Result, MemRead);
}

EFI_STATUS EFIAPI PollIo(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                         UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  return Poll(This, Width, Address, Mask, Value, Delay, Result, IoRead);
}

// Overlapping ranges copy from the end when the destination lies above the source, as a memmove does.
EFI_STATUS EFIAPI CopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 DestAddress, UINT64 SrcAddress, UINTN Count) {
  if (!RootOf(This) || Width > EfiPciWidthUint64) return EFI_INVALID_PARAMETER;
  if (DestAddress == SrcAddress || Count == 0) return EFI_SUCCESS;
  const UINT64 Size = UINT64(1) << Width;
  const bool Backwards = DestAddress > SrcAddress && DestAddress < SrcAddress + Size * Count;
  for (UINTN Step = 0; Step < Count; ++Step) {
    const UINT64 Offset = (Backwards ? Count - 1 - Step : Step) * Size;
    UINT64 Value = 0;
    TRY(MemRead(This, Width, SrcAddress + Offset, 1, &Value));
    TRY(MemWrite(This, Width, DestAddress + Offset, 1, &Value));
  }
  return EFI_SUCCESS;
}

// ---- DMA ------------------------------------------------------------------------------------------------

constexpr UINT32 MAP_SIGNATURE = SIGNATURE_32('P', 'c', 'M', 'p');

// A mapping. Devices see host memory at its own address; only a buffer above 4 GiB that a 32-bit operation
// maps goes through a bounce buffer below 4 GiB.
struct PCI_MAP {
  UINT32 Signature;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation;
  void* Host;
  UINTN Bytes;
  EFI_PHYSICAL_ADDRESS Bounce;  // 0: none
  UINTN Pages;
};

EFI_STATUS EFIAPI Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                      void* HostAddress, UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping) {
  if (!RootOf(This) || !HostAddress || !NumberOfBytes || !DeviceAddress || !Mapping ||
      Operation >= EfiPciOperationMaximum)
    return EFI_INVALID_PARAMETER;
  const auto Host = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress);
  const bool Wide = Operation >= EfiPciOperationBusMasterRead64;
  const bool Reachable = Wide || (Host < FOUR_GIB && *NumberOfBytes <= FOUR_GIB - Host);
  if (!Reachable && Operation == EfiPciOperationBusMasterCommonBuffer) return EFI_UNSUPPORTED;
  auto* Record = static_cast<PCI_MAP*>(nullptr);
  TRY(Bs->AllocatePool(EfiBootServicesData, sizeof(PCI_MAP), reinterpret_cast<void**>(&Record)));
  *Record = {MAP_SIGNATURE, Operation, HostAddress, *NumberOfBytes, 0, 0};
  *DeviceAddress = Host;
  if (!Reachable) {
    Record->Pages = (*NumberOfBytes + 0xFFF) / 0x1000;
    EFI_PHYSICAL_ADDRESS Bounce = FOUR_GIB - 1;
    const EFI_STATUS Status = Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, Record->Pages, &Bounce);
    if (EFI_ERROR(Status)) {
      Bs->FreePool(Record);
      return EFI_OUT_OF_RESOURCES;
    }
    Record->Bounce = Bounce;
    if (Operation == EfiPciOperationBusMasterRead) memcpy(reinterpret_cast<void*>(Bounce), HostAddress, *NumberOfBytes);
    *DeviceAddress = Bounce;
  }
  *Mapping = Record;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void* Mapping) {
  auto* Record = static_cast<PCI_MAP*>(Mapping);
  if (!RootOf(This) || !Record || Record->Signature != MAP_SIGNATURE) return EFI_INVALID_PARAMETER;
  if (Record->Bounce) {
    if (Record->Operation == EfiPciOperationBusMasterWrite)
      memcpy(Record->Host, reinterpret_cast<void*>(Record->Bounce), Record->Bytes);
    Bs->FreePages(Record->Bounce, Record->Pages);
  }
  Record->Signature = 0;
  Bs->FreePool(Record);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, void** HostAddress, UINT64 Attributes) {
  if (!RootOf(This) || !HostAddress) return EFI_INVALID_PARAMETER;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  if (Attributes & EFI_PCI_ATTRIBUTE_INVALID_FOR_ALLOCATE_BUFFER) return EFI_UNSUPPORTED;
  // Without dual address cycles the device reaches only the first 4 GiB.
  EFI_PHYSICAL_ADDRESS Address = Attributes & EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE ? ~UINT64(0) : FOUR_GIB - 1;
  TRY(Bs->AllocatePages(AllocateMaxAddress, MemoryType, Pages, &Address));
  *HostAddress = reinterpret_cast<void*>(Address);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINTN Pages, void* HostAddress) {
  if (!RootOf(This) || !HostAddress) return EFI_INVALID_PARAMETER;
  return Bs->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress), Pages);
}

// Writes reach the device in order: there is no posting buffer to drain.
EFI_STATUS EFIAPI Flush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This) {
  return RootOf(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// ---- Attributes and resources ---------------------------------------------------------------------------

EFI_STATUS EFIAPI GetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports, UINT64* Attributes) {
  PCI_ROOT_BRIDGE* Bridge = RootOf(This);
  if (!Bridge || (!Supports && !Attributes)) return EFI_INVALID_PARAMETER;
  if (Supports) *Supports = Bridge->Supports;
  if (Attributes) *Attributes = Bridge->Attributes;
  return EFI_SUCCESS;
}

// The root bridge decodes the legacy ranges always; the attributes only record what was asked. Range attributes
// (caching, write combining) are not supported.
EFI_STATUS EFIAPI SetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64 Attributes, UINT64*, UINT64*) {
  PCI_ROOT_BRIDGE* Bridge = RootOf(This);
  if (!Bridge) return EFI_INVALID_PARAMETER;
  if (Attributes & ~Bridge->Supports) return EFI_UNSUPPORTED;
  Bridge->Attributes = Attributes;
  return EFI_SUCCESS;
}

// Resources point into the bridge's own record: the caller must not free them.
EFI_STATUS EFIAPI Configuration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void** Resources) {
  PCI_ROOT_BRIDGE* Bridge = RootOf(This);
  if (!Bridge || !Resources) return EFI_INVALID_PARAMETER;
  *Resources = &Bridge->Resources.Ranges[4 - Bridge->RangeCount];
  return EFI_SUCCESS;
}

// ---- Apertures ------------------------------------------------------------------------------------------

constexpr PCI_APERTURE NONE = {1, 0};

// The PCI windows are the largest memory-mapped I/O range from 1 MiB to 4 GiB, the largest above, and the largest
// I/O range; the small ranges beside them are fixed devices (I/O APIC, HPET, local APIC). The legacy VGA range
// below 1 MiB is never a window: a machine that describes no other gives memory BARs no address.
void AperturesFromHobs(void* HobList) {
  Root.Buses = {0, PCI_MAX_BUS};
  Root.IoSpace = Root.Mem32 = Root.Mem64 = NONE;
  const auto Size = [](const PCI_APERTURE& Range) {
    return Range.Base > Range.Limit ? 0 : Range.Limit - Range.Base + 1;
  };
  const HOB_WALK Walk(HobList);
  for (const EFI_HOB_GENERIC_HEADER* Hob = Walk.First(); Hob; Hob = Walk.Next(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR || Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))
      continue;
    const auto* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    const UINT64 Base = Resource->PhysicalStart, Length = Resource->ResourceLength;
    if (Length == 0 || Base + Length - 1 < Base) continue;
    const PCI_APERTURE Range = {Base, Base + Length - 1};
    PCI_APERTURE* Slot = nullptr;
    if (Resource->ResourceType == EFI_RESOURCE_IO && Range.Limit <= 0xFFFF) Slot = &Root.IoSpace;
    if (Resource->ResourceType == EFI_RESOURCE_MEMORY_MAPPED_IO)
      Slot = Range.Limit < FOUR_GIB ? (Base >= ONE_MIB ? &Root.Mem32 : nullptr)
             : Base >= FOUR_GIB     ? &Root.Mem64
                                    : nullptr;
    if (Slot && Size(Range) > Size(*Slot)) *Slot = Range;
  }
}

// Without a 64-bit window from the early phase, one goes above everything the host's memory map names (RAM
// above 4 GiB, memory for hot-plugging), on the next GiB, as large as the host places its own: 32 GiB, less
// where the processor's address width or the memory space ends first.
constexpr UINT64 HIGH_WINDOW_SIZE = 0x800000000ull, HIGH_WINDOW_ALIGNMENT = 0x40000000ull;

UINT64 HostMemoryEnd() {
  UINT64 End = FOUR_GIB;
  UINT32 Item = 0;
  UINTN Size = 0;
  if (!EFI_ERROR(FwCfgLookupFile("etc/reserved-memory-end", &Item, &Size)) && Size == sizeof(UINT64)) {
    FwCfgSelect(Item);
    const UINT64 Reserved = FwCfgReadU64();
    if (Reserved > End) End = Reserved;
  }
  if (EFI_ERROR(FwCfgLookupFile("etc/e820", &Item, &Size))) return 0;
  FwCfgSelect(Item);
  for (UINTN Entry = 0; Entry < Size / 20; ++Entry) {
    const UINT64 Base = FwCfgReadU64(), Length = FwCfgReadU64();
    const UINT32 Type = FwCfgReadU32();
    if (Type == 1 && Base + Length > End && Base + Length > Base) End = Base + Length;
  }
  return End;
}

void HighApertureAdd(EFI_SYSTEM_TABLE* SystemTable) {
  if (Root.Mem64.Base <= Root.Mem64.Limit || !PciDxeServices) return;
  FwCfgProbe(nullptr, SystemTable);
  if (!FwCfgIsAvailable()) return;
  const UINT64 MemoryEnd = HostMemoryEnd();
  if (MemoryEnd == 0) return;
  const UINT64 Base = (MemoryEnd + HIGH_WINDOW_ALIGNMENT - 1) & ~(HIGH_WINDOW_ALIGNMENT - 1);
  UINT64 Top = Base + HIGH_WINDOW_SIZE;
  if (SeamCpuid(0x80000000, 0).Eax >= 0x80000008) {
    const UINT32 Bits = SeamCpuid(0x80000008, 0).Eax & 0xFF;
    if (Bits >= 36 && Bits < 64 && Top > UINT64(1) << Bits) Top = UINT64(1) << Bits;
  }
  if (Top <= Base) return;
  if (EFI_ERROR(PciDxeServices->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Base, Top - Base, EFI_MEMORY_UC)))
    return;
  Root.Mem64 = {Base, Top - 1};
}

// q35's host bridge maps the extended configuration space at PCIEXBAR (256 MiB for 256 buses), off at reset.
// The range goes into the memory space as reserved before the decode goes on; a range that another holds
// leaves the decode off.
constexpr UINT32 Q35_HOST_BRIDGE_IDS = 0x29C08086, Q35_PCIEXBAR = 0x60;
constexpr UINT64 MMCONFIG_BASE = 0xB0000000, MMCONFIG_SIZE = 0x10000000;

void ExtendedConfigEnable() {
  Root.ConfigSize = PCI_CONFIGURATION_SIZE;
  if (PciCfgRead32(PCI_LIBRARY_ADDRESS(0, 0, 0, 0)) != Q35_HOST_BRIDGE_IDS) return;
  if (!SeamPhysical(MMCONFIG_BASE, MMCONFIG_SIZE)) return;
  if (PciDxeServices) {
    EFI_PHYSICAL_ADDRESS Base = MMCONFIG_BASE;
    if (EFI_ERROR(PciDxeServices->AddMemorySpace(EfiGcdMemoryTypeReserved, Base, MMCONFIG_SIZE, EFI_MEMORY_UC)) ||
        EFI_ERROR(PciDxeServices->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeReserved, 0, MMCONFIG_SIZE,
                                                      &Base, PciImageHandle, nullptr)))
      return;
  }
  PciCfgWrite32(PCI_LIBRARY_ADDRESS(0, 0, 0, Q35_PCIEXBAR + 4), UINT32(MMCONFIG_BASE >> 32));
  PciCfgWrite32(PCI_LIBRARY_ADDRESS(0, 0, 0, Q35_PCIEXBAR), UINT32(MMCONFIG_BASE) | 1);
  Root.ExtendedBase = MMCONFIG_BASE;
  Root.ConfigSize = 0x1000;
}

void DescribeRange(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR* Descriptor, UINT8 Type, UINT64 Granularity, UINT8 Specific,
                   const PCI_APERTURE& Range) {
  *Descriptor = {};
  Descriptor->Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  Descriptor->Len = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;
  Descriptor->ResType = Type;
  Descriptor->SpecificFlag = Specific;
  Descriptor->AddrSpaceGranularity = Granularity;
  Descriptor->AddrRangeMin = Range.Base;
  Descriptor->AddrRangeMax = Range.Limit;
  Descriptor->AddrLen = Range.Limit - Range.Base + 1;
}

// Fills the descriptors from the end of the array, so that the present ones are contiguous before the end tag.
void DescribeApertures() {
  const struct {
    const PCI_APERTURE* Range;
    UINT8 Type;
    UINT64 Granularity;
  } Ranges[] = {
      {&Root.Mem64, ACPI_ADDRESS_SPACE_TYPE_MEM, 64},
      {&Root.Mem32, ACPI_ADDRESS_SPACE_TYPE_MEM, 32},
      {&Root.IoSpace, ACPI_ADDRESS_SPACE_TYPE_IO, 0},
      {&Root.Buses, ACPI_ADDRESS_SPACE_TYPE_BUS, 0},
  };
  Root.RangeCount = 0;
  for (const auto& Range : Ranges) {
    if (Range.Range->Base > Range.Range->Limit) continue;
    ++Root.RangeCount;
    DescribeRange(&Root.Resources.Ranges[4 - Root.RangeCount], Range.Type, Range.Granularity, 0, *Range.Range);
  }
  Root.Resources.End = {ACPI_END_TAG_DESCRIPTOR, 0};
}

}  // namespace

EFI_STATUS PciRootBridgeInstall(EFI_SYSTEM_TABLE* SystemTable, void* HobList) {
  // Each start of the core begins afresh: what an earlier core left here went with its memory.
  Bs = SystemTable->BootServices;
  Root = {};
  Root.Io = {nullptr,
             PollMem,
             PollIo,
             {MemRead, MemWrite},
             {IoRead, IoWrite},
             {PciRead, PciWrite},
             CopyMem,
             Map,
             Unmap,
             AllocateBuffer,
             FreeBuffer,
             Flush,
             GetAttributes,
             SetAttributes,
             Configuration,
             0};
  Root.Supports = ROOT_SUPPORTS;
  Root.Path.Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  Root.Path.Root.HID = EISA_PNP_ID(0x0A03);
  Root.Path.Root.UID = 0;
  Root.Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  AperturesFromHobs(HobList);
  HighApertureAdd(SystemTable);
  ExtendedConfigEnable();
  DescribeApertures();
  Root.Signature = PCI_ROOT_BRIDGE_SIGNATURE;
  const EFI_STATUS Status =
      Bs->InstallMultipleProtocolInterfaces(&Root.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Root.Path,
                                            &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Root.Io, nullptr);
  if (EFI_ERROR(Status)) Root.Signature = 0;
  return Status;
}

UINT32 PciRootBridgeConfigSize(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo) {
  return RootIo == &Root.Io && Root.Signature ? Root.ConfigSize : PCI_CONFIGURATION_SIZE;
}

void PciRootBridgeRemove() {
  if (!Root.Signature) return;
  Bs->UninstallMultipleProtocolInterfaces(Root.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Root.Path,
                                          &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &Root.Io, nullptr);
  Root.Signature = 0;
}
