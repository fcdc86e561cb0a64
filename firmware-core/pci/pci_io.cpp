// The PCI I/O protocol of one function: BAR-relative memory and I/O cycles, its configuration space, DMA through
// the root bridge, and its attributes as the command register (and the bridges above it) carry them.
#include <string.h>

#include "firmware-core/pci/pci_private.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {

constexpr UINT64 DECODE_ATTRIBUTES =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
constexpr UINT64 VGA_ATTRIBUTES = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                  EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 |
                                  EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
constexpr UINT64 ISA_ATTRIBUTES =
    EFI_PCI_IO_ATTRIBUTE_ISA_IO | EFI_PCI_IO_ATTRIBUTE_ISA_IO_16 | EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO;
constexpr UINT64 IDE_ATTRIBUTES = EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO | EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO;

PCI_FUNCTION* FunctionOf(EFI_PCI_IO_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Function = BASE_CR(This, PCI_FUNCTION, Io);
  return Function->Signature == PCI_FUNCTION_SIGNATURE ? Function : nullptr;
}

EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootOf(PCI_FUNCTION* Function) { return Function->Owner->RootIo; }

UINT64 SizeOf(EFI_PCI_IO_PROTOCOL_WIDTH Width) { return UINT64(1) << (Width & 3); }

// The address that Offset within BarIndex names, once the whole access is known to lie inside the BAR.
EFI_STATUS Resolve(PCI_FUNCTION* Function, UINT8 BarIndex, bool Io, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset,
                   UINTN Count, UINT64* Address) {
  if (Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  if (BarIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    *Address = Offset;
    return EFI_SUCCESS;
  }
  if (BarIndex >= PCI_MAX_BAR) return EFI_UNSUPPORTED;
  const PCI_BAR& Bar = Function->Bars[BarIndex];
  if (!Bar.Assigned || (Bar.Kind == PciBarIo) != Io || Bar.Kind == PciBarNone) return EFI_UNSUPPORTED;
  const UINT64 Size = SizeOf(Width);
  const bool Steps = Width < EfiPciIoWidthFifoUint8 || Width >= EfiPciIoWidthFillUint8;
  const UINT64 Span = Steps ? Size * Count : Size;
  if (Count && Steps && Span / Count != Size) return EFI_UNSUPPORTED;
  if (Offset > Bar.Length || Span > Bar.Length - Offset) return EFI_UNSUPPORTED;
  *Address = Bar.Base + Offset;
  return EFI_SUCCESS;
}

template <bool Io, bool Write>
EFI_STATUS EFIAPI BarAccess(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                            UINTN Count, void* Buffer) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || !Buffer) return EFI_INVALID_PARAMETER;
  UINT64 Address;
  TRY(Resolve(Function, BarIndex, Io, Width, Offset, Count, &Address));
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  const auto RootWidth = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(Width);
  const auto& Access = Io ? Root->Io : Root->Mem;
  return (Write ? Access.Write : Access.Read)(Root, RootWidth, Address, Count, Buffer);
}

template <bool Io>
EFI_STATUS EFIAPI BarPoll(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || !Result || Width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  UINT64 Address;
  TRY(Resolve(Function, BarIndex, Io, Width, Offset, 1, &Address));
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  return (Io ? Root->PollIo : Root->PollMem)(Root, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(Width), Address, Mask, Value,
                                             Delay, Result);
}

// Configuration space through the root bridge: the first 256 bytes, or all 4096 where the root bridge maps the
// extended space.
template <bool Write>
EFI_STATUS EFIAPI ConfigAccess(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                               void* Buffer) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || !Buffer || Width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  const UINT64 Size = SizeOf(Width);
  const bool Steps = Width < EfiPciIoWidthFifoUint8 || Width >= EfiPciIoWidthFillUint8;
  const UINT64 Span = Steps ? Size * UINT64(Count) : Size;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  const UINT32 Limit = PciRootBridgeConfigSize(Root);
  if (Offset >= Limit || Span > Limit - Offset) return EFI_UNSUPPORTED;
  const UINT64 Address = Offset < PCI_CONFIGURATION_SIZE
                             ? EFI_PCI_ADDRESS(Function->Bus, Function->Device, Function->Function, Offset)
                             : EFI_PCI_ADDRESS(Function->Bus, Function->Device, Function->Function, 0) | UINT64(Offset)
                                                                                                             << 32;
  const auto RootWidth = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(Width);
  return (Write ? Root->Pci.Write : Root->Pci.Read)(Root, RootWidth, Address, Count, Buffer);
}

EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                          UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || Width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  UINT64 Destination, Source;
  TRY(Resolve(Function, DestBarIndex, false, Width, DestOffset, Count, &Destination));
  TRY(Resolve(Function, SrcBarIndex, false, Width, SrcOffset, Count, &Source));
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  return Root->CopyMem(Root, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH(Width), Destination, Source, Count);
}

EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, void* HostAddress,
                      UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || Operation >= EfiPciIoOperationMaximum) return EFI_INVALID_PARAMETER;
  // A device that does dual address cycles reaches all of memory: its mappings are the 64-bit kind.
  auto RootOperation = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION(Operation);
  if (Function->Attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE)
    RootOperation =
        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION(UINT32(Operation) + UINT32(EfiPciOperationBusMasterRead64));
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  return Root->Map(Root, RootOperation, HostAddress, NumberOfBytes, DeviceAddress, Mapping);
}

EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL* This, void* Mapping) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function) return EFI_INVALID_PARAMETER;
  return RootOf(Function)->Unmap(RootOf(Function), Mapping);
}

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, void** HostAddress, UINT64 Attributes) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function) return EFI_INVALID_PARAMETER;
  constexpr UINT64 ALLOWED = EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_ATTRIBUTE_MEMORY_CACHED;
  if (Attributes & ~ALLOWED) return EFI_UNSUPPORTED;
  if (Function->Attributes & EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE)
    Attributes |= EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* Root = RootOf(Function);
  return Root->AllocateBuffer(Root, Type, MemoryType, Pages, HostAddress, Attributes);
}

EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, void* HostAddress) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function) return EFI_INVALID_PARAMETER;
  return RootOf(Function)->FreeBuffer(RootOf(Function), Pages, HostAddress);
}

EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL* This) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function) return EFI_INVALID_PARAMETER;
  return RootOf(Function)->Flush(RootOf(Function));
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  PCI_FUNCTION* Found = FunctionOf(This);
  if (!Found || !Segment || !Bus || !Device || !Function) return EFI_INVALID_PARAMETER;
  *Segment = RootOf(Found)->SegmentNumber;
  *Bus = Found->Bus;
  *Device = Found->Device;
  *Function = Found->Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64* Result) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || Operation >= EfiPciIoAttributeOperationMaximum) return EFI_INVALID_PARAMETER;
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (!Result) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? Function->Attributes : Function->Supports;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet: return PciFunctionSetAttributes(Function, Attributes);
    case EfiPciIoAttributeOperationEnable:
      // Enabling EFI_PCI_DEVICE_ENABLE turns on those of its three decodes that the device has.
      if ((Attributes & DECODE_ATTRIBUTES) == EFI_PCI_DEVICE_ENABLE)
        Attributes = (Attributes & ~DECODE_ATTRIBUTES) | (Function->Supports & DECODE_ATTRIBUTES);
      return PciFunctionSetAttributes(Function, Function->Attributes | Attributes);
    case EfiPciIoAttributeOperationDisable:
      return PciFunctionSetAttributes(Function, Function->Attributes & ~Attributes);
    default: return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS DescribeBar(const PCI_BAR& Bar, void** Resources) {
  constexpr UINTN SIZE = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR);
  PoolPtr<UINT8> Block(static_cast<UINT8*>(PoolAllocZeroed(SIZE)));
  if (!Block) return EFI_OUT_OF_RESOURCES;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range = {};
  Range.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  Range.Len = sizeof(Range) - 3;
  Range.ResType = Bar.Kind == PciBarIo ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM;
  Range.AddrSpaceGranularity = Bar.Kind == PciBarMem64 || Bar.Kind == PciBarPMem64 ? 64 : Bar.Kind == PciBarIo ? 0 : 32;
  if (Bar.Kind == PciBarPMem32 || Bar.Kind == PciBarPMem64)
    Range.SpecificFlag = EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE;
  Range.AddrRangeMin = Bar.Base;
  Range.AddrRangeMax = Bar.Alignment - 1;  // for a BAR, the alignment mask
  Range.AddrLen = Bar.Length;
  memcpy(Block.Get(), &Range, sizeof(Range));
  const EFI_ACPI_END_TAG_DESCRIPTOR End = {ACPI_END_TAG_DESCRIPTOR, 0};
  memcpy(Block.Get() + sizeof(Range), &End, sizeof(End));
  *Resources = Block.Release();
  return EFI_SUCCESS;
}

// Ranges of a BAR take no attributes here (no caching or write combining to set).
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports, void** Resources) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || (!Supports && !Resources)) return EFI_INVALID_PARAMETER;
  if (BarIndex >= PCI_MAX_BAR || Function->Bars[BarIndex].Kind == PciBarNone || !Function->Bars[BarIndex].Assigned)
    return EFI_UNSUPPORTED;
  if (Resources) TRY(DescribeBar(Function->Bars[BarIndex], Resources));
  if (Supports) *Supports = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex, UINT64* Offset,
                                   UINT64* Length) {
  PCI_FUNCTION* Function = FunctionOf(This);
  if (!Function || !Offset || !Length) return EFI_INVALID_PARAMETER;
  if (BarIndex >= PCI_MAX_BAR || Function->Bars[BarIndex].Kind == PciBarNone || !Function->Bars[BarIndex].Assigned)
    return EFI_UNSUPPORTED;
  const PCI_BAR& Bar = Function->Bars[BarIndex];
  if (*Offset > Bar.Length || *Length > Bar.Length - *Offset) return EFI_UNSUPPORTED;
  return Attributes ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

bool Has(const PCI_FUNCTION* Function, bool Io) {
  for (UINTN Index = 0; Index < PCI_MAX_BAR; ++Index) {
    const PCI_BAR& Bar = Function->Bars[Index];
    if (Bar.Kind != PciBarNone && Bar.Assigned && (Bar.Kind == PciBarIo) == Io) return true;
  }
  return false;
}

UINT64 SupportsOf(const PCI_FUNCTION* Function) {
  UINT64 Supports = EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  const UINT8 Base = Function->ClassCode[2], Sub = Function->ClassCode[1];
  const bool Vga = (Base == PCI_CLASS_DISPLAY && Sub == PCI_CLASS_DISPLAY_VGA) || (Base == PCI_CLASS_OLD && Sub == 1);
  const bool Ide = Base == PCI_CLASS_MASS_STORAGE && Sub == PCI_CLASS_MASS_STORAGE_IDE;
  const bool Isa = Base == PCI_CLASS_BRIDGE && Sub == PCI_CLASS_BRIDGE_ISA;
  if (Has(Function, true) || Vga || Ide || Isa || Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE)
    Supports |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (Has(Function, false) || Vga || Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE)
    Supports |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (Vga) Supports |= VGA_ATTRIBUTES;
  if (Ide) Supports |= IDE_ATTRIBUTES;
  if (Isa) Supports |= ISA_ATTRIBUTES;
  if (!Function->Parent) Supports |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  if (Function->Rom) Supports |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM;
  return Supports;
}

UINT16 CommandFor(UINT64 Attributes) {
  UINT16 Command = 0;
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_IO) Command |= EFI_PCI_COMMAND_IO_SPACE;
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) Command |= EFI_PCI_COMMAND_MEMORY_SPACE;
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) Command |= EFI_PCI_COMMAND_BUS_MASTER;
  return Command;
}

// A command register that already holds the decodes is left as it is: the host may pay for each write to it.
void ProgramCommand(PCI_FUNCTION* Function, UINT64 Attributes) {
  constexpr UINT16 DECODE = EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE | EFI_PCI_COMMAND_BUS_MASTER;
  const auto Command = UINT16(PciFunctionRead(Function, PCI_COMMAND_OFFSET, EfiPciWidthUint16));
  const auto Wanted = UINT16((Command & ~DECODE) | CommandFor(Attributes));
  if (Wanted != Command) PciFunctionWrite(Function, PCI_COMMAND_OFFSET, EfiPciWidthUint16, Wanted);
}

// What the functions below Bridge need it to forward: their decodes, and the VGA ranges when one asks for them.
UINT64 NeedsBelow(const PCI_FUNCTION* Bridge) {
  UINT64 Needs = 0;
  const PCI_BUS* Bus = Bridge->Owner;
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    const PCI_FUNCTION* Below = &Bus->Functions[Index];
    for (const PCI_FUNCTION* Above = Below->Parent; Above; Above = Above->Parent) {
      if (Above != Bridge) continue;
      Needs |= Below->Attributes & DECODE_ATTRIBUTES;
      if (Below->Attributes & VGA_ATTRIBUTES)
        Needs |= EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | (Below->Attributes & VGA_ATTRIBUTES);
      break;
    }
  }
  return Needs;
}

// The command register carries what the function's own driver asked for; a bridge's also what is below it.
void Program(PCI_FUNCTION* Function) {
  if (Function->HeaderType != HEADER_TYPE_PCI_TO_PCI_BRIDGE) {
    ProgramCommand(Function, Function->Attributes);
    return;
  }
  const UINT64 Effective = Function->Attributes | NeedsBelow(Function);
  ProgramCommand(Function, Effective);
  const auto Control = UINT16(PciFunctionRead(Function, PCI_BRIDGE_CONTROL_REGISTER_OFFSET, EfiPciWidthUint16));
  const UINT16 Vga = Effective & VGA_ATTRIBUTES ? EFI_PCI_BRIDGE_CONTROL_VGA : 0;
  PciFunctionWrite(Function, PCI_BRIDGE_CONTROL_REGISTER_OFFSET, EfiPciWidthUint16,
                   UINT16((Control & ~EFI_PCI_BRIDGE_CONTROL_VGA) | Vga));
}

}  // namespace

EFI_STATUS PciFunctionSetAttributes(PCI_FUNCTION* Function, UINT64 Attributes) {
  if (Attributes & ~Function->Supports) return EFI_UNSUPPORTED;
  Function->Attributes = Attributes;
  Program(Function);
  for (PCI_FUNCTION* Bridge = Function->Parent; Bridge; Bridge = Bridge->Parent) Program(Bridge);
  return EFI_SUCCESS;
}

void PciIoInit(PCI_FUNCTION* Function) {
  Function->Io = {BarPoll<false>,
                  BarPoll<true>,
                  {BarAccess<false, false>, BarAccess<false, true>},
                  {BarAccess<true, false>, BarAccess<true, true>},
                  {ConfigAccess<false>, ConfigAccess<true>},
                  CopyMem,
                  Map,
                  Unmap,
                  AllocateBuffer,
                  FreeBuffer,
                  Flush,
                  GetLocation,
                  Attributes,
                  GetBarAttributes,
                  SetBarAttributes,
                  Function->RomSize,
                  Function->Rom};
  Function->Supports = SupportsOf(Function);
  Function->Attributes = 0;
}
