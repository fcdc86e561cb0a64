// Enumeration behind a root bridge: every bus, device and function, bus numbers for the bridges, BAR sizes,
// addresses from the apertures (largest alignment first), bridge windows, and a copy of each option ROM.
#include <string.h>

#include "firmware-core/pci/pci_private.h"
#include "foundation/memory/pool.h"

namespace {

constexpr UINT16 DECODE = EFI_PCI_COMMAND_IO_SPACE | EFI_PCI_COMMAND_MEMORY_SPACE | EFI_PCI_COMMAND_BUS_MASTER;
constexpr UINT64 IO_GRANULARITY = 0x1000, MEM_GRANULARITY = 0x100000;
constexpr UINTN MAX_MEMBERS = 256;

UINT32 Read32(PCI_FUNCTION* Function, UINT32 Register) {
  return PciFunctionRead(Function, Register, EfiPciWidthUint32);
}
void Write32(PCI_FUNCTION* Function, UINT32 Register, UINT32 Value) {
  PciFunctionWrite(Function, Register, EfiPciWidthUint32, Value);
}
void Write16(PCI_FUNCTION* Function, UINT32 Register, UINT16 Value) {
  PciFunctionWrite(Function, Register, EfiPciWidthUint16, Value);
}

// Writes all ones, reads what sticks, and puts the old value back.
UINT32 Probe(PCI_FUNCTION* Function, UINT32 Register, UINT32 Ones) {
  const UINT32 Saved = Read32(Function, Register);
  Write32(Function, Register, Ones);
  const UINT32 Sticks = Read32(Function, Register);
  Write32(Function, Register, Saved);
  return Sticks;
}

// Sizes BAR Index and returns how many registers it takes (2 for a 64-bit one).
UINTN SizeBar(PCI_FUNCTION* Function, UINTN Index, UINTN Last) {
  PCI_BAR& Bar = Function->Bars[Index];
  const auto Register = UINT8(PCI_BASE_ADDRESSREG_OFFSET + 4 * Index);
  Bar = {PciBarNone, Register, 0, 0, 0, false};
  const UINT32 Sticks = Probe(Function, Register, 0xFFFFFFFF);
  if (Sticks == 0 || Sticks == 0xFFFFFFFF) return 1;
  if (Sticks & PCI_BAR_IO_SPACE) {
    UINT32 Mask = Sticks & ~UINT32(3);
    if ((Mask & 0xFFFF0000) == 0) Mask |= 0xFFFF0000;  // a 16-bit decoder
    Bar.Kind = PciBarIo;
    Bar.Length = UINT32(~Mask + 1);
  } else if ((Sticks & PCI_BAR_MEMORY_TYPE_MASK) == PCI_BAR_MEMORY_TYPE_64 && Index < Last) {
    const UINT32 High = Probe(Function, Register + 4, 0xFFFFFFFF);
    const UINT64 Mask = UINT64(High) << 32 | (Sticks & ~UINT32(0xF));
    Bar.Kind = Sticks & PCI_BAR_PREFETCHABLE ? PciBarPMem64 : PciBarMem64;
    Bar.Length = ~Mask + 1;
    Function->Bars[Index + 1] = {PciBarNone, UINT8(Register + 4), 0, 0, 0, false};
    Bar.Alignment = Bar.Length;
    return Bar.Length ? 2 : 1;
  } else {
    Bar.Kind = Sticks & PCI_BAR_PREFETCHABLE ? PciBarPMem32 : PciBarMem32;
    Bar.Length = UINT32(~(Sticks & ~UINT32(0xF)) + 1);
  }
  if (Bar.Length == 0) Bar.Kind = PciBarNone;
  Bar.Alignment = Bar.Length;
  return 1;
}

void SizeRom(PCI_FUNCTION* Function) {
  PCI_BAR& Rom = Function->Bars[PCI_ROM_BAR];
  const UINT8 Register =
      Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE ? PCI_BRIDGE_ROMBAR : PCI_EXPANSION_ROM_BASE;
  Rom = {PciBarNone, Register, 0, 0, 0, false};
  if (Function->HeaderType == HEADER_TYPE_CARDBUS_BRIDGE) return;
  const UINT32 Mask = Probe(Function, Register, 0xFFFFF800) & 0xFFFFF800;
  if (!Mask) return;
  Rom.Kind = PciBarRom;
  Rom.Length = Rom.Alignment = UINT32(~Mask + 1);
}

void SizeBars(PCI_FUNCTION* Function) {
  const UINTN Count = Function->HeaderType == HEADER_TYPE_DEVICE              ? 6
                      : Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE ? 2
                                                                              : 1;
  for (UINTN Index = 0; Index < PCI_MAX_BAR; ++Index) Function->Bars[Index] = {};
  for (UINTN Index = 0; Index < Count;) Index += SizeBar(Function, Index, Count - 1);
  SizeRom(Function);
}

bool HasBars(const PCI_FUNCTION* Function) {
  for (const PCI_BAR& Bar : Function->Bars)
    if (Bar.Kind != PciBarNone) return true;
  return false;
}

PCI_FUNCTION* Record(PCI_BUS* Bus, UINT8 Number, UINT8 Device, UINT8 Function, PCI_FUNCTION* Parent) {
  if (Bus->Count == PCI_MAX_FUNCTIONS) return nullptr;
  PCI_FUNCTION* Found = &Bus->Functions[Bus->Count++];
  *Found = {};
  Found->Signature = PCI_FUNCTION_SIGNATURE;
  Found->Owner = Bus;
  Found->Parent = Parent;
  Found->Bus = Number;
  Found->Device = Device;
  Found->Function = Function;
  return Found;
}

void ScanBus(PCI_BUS* Bus, UINT8 Number, PCI_FUNCTION* Parent, UINT8* LastBus);

// Gives a bridge the next bus number, opens it to all buses below for the scan, and closes it to what it holds.
void NumberBridge(PCI_BUS* Bus, PCI_FUNCTION* Bridge, UINT8* LastBus) {
  if (*LastBus == PCI_MAX_BUS) return;  // no bus numbers left: the bridge stays closed
  Bridge->Secondary = ++*LastBus;
  Write32(Bridge, PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET,
          (Read32(Bridge, PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET) & 0xFF000000) | 0xFF0000u |
              UINT32(Bridge->Secondary) << 8 | Bridge->Bus);
  ScanBus(Bus, Bridge->Secondary, Bridge, LastBus);
  Bridge->Subordinate = *LastBus;
  PciFunctionWrite(Bridge, PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, EfiPciWidthUint8, Bridge->Subordinate);
}

// The PIIX IDE functions decode their legacy channels only while bit 15 of each channel's timing register
// (0x40 primary, 0x42 secondary) is set, and it is clear at reset: without it neither this firmware's driver
// nor an operating system finds the channels.
constexpr UINT32 PIIX_IDE_IDS[] = {0x70108086, 0x71118086};
constexpr UINT32 PIIX_IDE_TIMING[] = {0x40, 0x42};
constexpr UINT16 PIIX_IDE_DECODE = 0x8000;

void IdeDecodeEnable(PCI_FUNCTION* Found) {
  const UINT32 Ids = Read32(Found, PCI_VENDOR_ID_OFFSET);
  bool Piix = false;
  for (const UINT32 Known : PIIX_IDE_IDS) Piix = Piix || Ids == Known;
  if (!Piix) return;
  for (const UINT32 Timing : PIIX_IDE_TIMING)
    Write16(Found, Timing, UINT16(PciFunctionRead(Found, Timing, EfiPciWidthUint16) | PIIX_IDE_DECODE));
}

void ScanFunction(PCI_BUS* Bus, PCI_FUNCTION* Found, UINT8* LastBus) {
  IdeDecodeEnable(Found);
  const UINT32 Class = Read32(Found, PCI_REVISION_ID_OFFSET);
  Found->ClassCode[0] = UINT8(Class >> 8);
  Found->ClassCode[1] = UINT8(Class >> 16);
  Found->ClassCode[2] = UINT8(Class >> 24);
  Found->InitialCommand = UINT16(PciFunctionRead(Found, PCI_COMMAND_OFFSET, EfiPciWidthUint16));
  // Decode stays off while the BARs hold all ones.
  Write16(Found, PCI_COMMAND_OFFSET, Found->InitialCommand & ~DECODE);
  SizeBars(Found);
  if (!HasBars(Found) && Found->HeaderType == HEADER_TYPE_DEVICE)
    Write16(Found, PCI_COMMAND_OFFSET, Found->InitialCommand);
  if (Found->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE) NumberBridge(Bus, Found, LastBus);
}

void ScanBus(PCI_BUS* Bus, UINT8 Number, PCI_FUNCTION* Parent, UINT8* LastBus) {
  for (UINT8 Device = 0; Device <= PCI_MAX_DEVICE; ++Device) {
    for (UINT8 Function = 0; Function <= PCI_MAX_FUNC; ++Function) {
      PCI_FUNCTION Probe = {};
      Probe.Owner = Bus;
      Probe.Bus = Number;
      Probe.Device = Device;
      Probe.Function = Function;
      const UINT32 Ids = Read32(&Probe, PCI_VENDOR_ID_OFFSET);
      if ((Ids & 0xFFFF) == 0xFFFF || (Ids & 0xFFFF) == 0) {
        if (Function == 0) break;
        continue;
      }
      const auto Header = UINT8(PciFunctionRead(&Probe, PCI_HEADER_TYPE_OFFSET, EfiPciWidthUint8));
      PCI_FUNCTION* Found = Record(Bus, Number, Device, Function, Parent);
      if (!Found) return;
      Found->HeaderType = Header & HEADER_LAYOUT_CODE;
      ScanFunction(Bus, Found, LastBus);
      if (Function == 0 && !(Header & HEADER_TYPE_MULTI_FUNCTION)) break;
    }
  }
}

// ---- Resources ------------------------------------------------------------------------------------------

// ClassPMem64 is the root bus's own 64-bit prefetchable BARs, placed apart when the rest of their class cannot
// go above 4 GiB.
enum RESOURCE_CLASS { ClassIo, ClassMem, ClassPMem, ClassPMem64 };

bool InClass(PCI_BAR_KIND Kind, RESOURCE_CLASS Class) {
  switch (Class) {
    case ClassIo: return Kind == PciBarIo;
    case ClassMem: return Kind == PciBarMem32 || Kind == PciBarMem64 || Kind == PciBarRom;
    case ClassPMem: return Kind == PciBarPMem32 || Kind == PciBarPMem64;
    case ClassPMem64: return Kind == PciBarPMem64;
  }
  return false;
}

PCI_BAR* WindowOf(PCI_FUNCTION* Bridge, RESOURCE_CLASS Class) {
  return Class == ClassIo ? &Bridge->IoWindow : Class == ClassMem ? &Bridge->MemWindow : &Bridge->PMemWindow;
}

UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

struct LAYOUT {
  UINT64 Length;
  UINT64 Alignment;
  bool All64;  // every member can lie above 4 GiB
};

// The BARs and bridge windows of one class that sit directly on Container's secondary bus (the root bus when
// Container is NULL) and have no address yet, largest alignment first.
UINTN Members(PCI_BUS* Bus, PCI_FUNCTION* Container, RESOURCE_CLASS Class, PCI_BAR** List, bool* Wide) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    PCI_FUNCTION* Function = &Bus->Functions[Index];
    if (Function->Parent != Container) continue;
    const auto Add = [&](PCI_BAR* Bar, bool Is64) {
      if (Count == MAX_MEMBERS || Bar->Length == 0 || Bar->Assigned) return;
      List[Count] = Bar;
      Wide[Count++] = Is64;
      for (UINTN At = Count - 1; At > 0 && List[At - 1]->Alignment < List[At]->Alignment; --At) {
        PCI_BAR* Bar2 = List[At];
        List[At] = List[At - 1];
        List[At - 1] = Bar2;
        const bool Wide2 = Wide[At];
        Wide[At] = Wide[At - 1];
        Wide[At - 1] = Wide2;
      }
    };
    for (PCI_BAR& Bar : Function->Bars)
      if (InClass(Bar.Kind, Class)) Add(&Bar, Bar.Kind == PciBarPMem64);
    if (Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE && Function->Secondary && Class != ClassPMem64) {
      PCI_BAR* Window = WindowOf(Function, Class);
      Add(Window, Window->Kind == PciBarPMem64);
    }
  }
  return Count;
}

// Sizes the windows of every bridge below Container, bottom up, and lays Container's members out at offsets
// from 0 (kept in Base until Place makes them absolute).
LAYOUT Layout(PCI_BUS* Bus, PCI_FUNCTION* Container, RESOURCE_CLASS Class) {
  for (UINTN Index = 0; Index < Bus->Count && Class != ClassPMem64; ++Index) {
    PCI_FUNCTION* Bridge = &Bus->Functions[Index];
    if (Bridge->Parent != Container || Bridge->HeaderType != HEADER_TYPE_PCI_TO_PCI_BRIDGE || !Bridge->Secondary)
      continue;
    const LAYOUT Inner = Layout(Bus, Bridge, Class);
    const UINT64 Granularity = Class == ClassIo ? IO_GRANULARITY : MEM_GRANULARITY;
    PCI_BAR* Window = WindowOf(Bridge, Class);
    const bool Wide =
        Class == ClassPMem && Inner.All64 && (PciFunctionRead(Bridge, 0x24, EfiPciWidthUint16) & 0xF) == 1;
    *Window = {Class == ClassIo    ? PciBarIo
               : Wide              ? PciBarPMem64
               : Class == ClassMem ? PciBarMem32
                                   : PciBarPMem32,
               0,
               Inner.Length ? AlignUp(Inner.Length, Granularity) : 0,
               Inner.Alignment > Granularity ? Inner.Alignment : Granularity,
               0,
               false};
  }
  PCI_BAR* List[MAX_MEMBERS];
  bool Wide[MAX_MEMBERS];
  const UINTN Count = Members(Bus, Container, Class, List, Wide);
  LAYOUT Result = {0, 1, true};
  for (UINTN Index = 0; Index < Count; ++Index) {
    Result.Length = AlignUp(Result.Length, List[Index]->Alignment);
    List[Index]->Base = Result.Length;
    Result.Length += List[Index]->Length;
    if (List[Index]->Alignment > Result.Alignment) Result.Alignment = List[Index]->Alignment;
    Result.All64 = Result.All64 && Wide[Index];
  }
  return Result;
}

// Turns the offsets below Container into addresses from Base.
void Place(PCI_BUS* Bus, PCI_FUNCTION* Container, RESOURCE_CLASS Class, UINT64 Base) {
  PCI_BAR* List[MAX_MEMBERS];
  bool Wide[MAX_MEMBERS];
  const UINTN Count = Members(Bus, Container, Class, List, Wide);
  for (UINTN Index = 0; Index < Count; ++Index) {
    List[Index]->Base += Base;
    List[Index]->Assigned = true;
  }
  for (UINTN Index = 0; Index < Bus->Count && Class != ClassPMem64; ++Index) {
    PCI_FUNCTION* Bridge = &Bus->Functions[Index];
    if (Bridge->Parent == Container && Bridge->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE && Bridge->Secondary &&
        WindowOf(Bridge, Class)->Assigned)
      Place(Bus, Bridge, Class, WindowOf(Bridge, Class)->Base);
  }
}

// Places one class in an aperture; when it does not fit, none of its members gets an address.
bool Assign(PCI_BUS* Bus, RESOURCE_CLASS Class, const PCI_APERTURE& Aperture, UINT64 Floor, UINT64* End) {
  const LAYOUT Whole = Layout(Bus, nullptr, Class);
  if (Whole.Length == 0) return true;
  const UINT64 Start = Floor > Aperture.Base ? Floor : Aperture.Base;
  const UINT64 Base = AlignUp(Start, Whole.Alignment);
  if (Aperture.Base > Aperture.Limit || Base < Start || Base > Aperture.Limit ||
      Whole.Length - 1 > Aperture.Limit - Base)
    return false;
  Place(Bus, nullptr, Class, Base);
  *End = Base + Whole.Length;
  return true;
}

struct APERTURES {
  PCI_APERTURE Io, Mem32, Mem64;
};

APERTURES AperturesOf(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo) {
  APERTURES Result = {{1, 0}, {1, 0}, {1, 0}};
  void* Resources = nullptr;
  if (EFI_ERROR(RootIo->Configuration(RootIo, &Resources)) || !Resources) return Result;
  const auto* At = static_cast<const UINT8*>(Resources);
  for (UINTN Guard = 0; *At == ACPI_ADDRESS_SPACE_DESCRIPTOR && Guard < 16; ++Guard) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Range;
    memcpy(&Range, At, sizeof(Range));
    const PCI_APERTURE Aperture = {Range.AddrRangeMin, Range.AddrRangeMax};
    if (Range.ResType == ACPI_ADDRESS_SPACE_TYPE_IO) Result.Io = Aperture;
    if (Range.ResType == ACPI_ADDRESS_SPACE_TYPE_MEM)
      (Range.AddrSpaceGranularity == 64 ? Result.Mem64 : Result.Mem32) = Aperture;
    At += sizeof(Range);
  }
  return Result;
}

void AssignAll(PCI_BUS* Bus) {
  const APERTURES Apertures = AperturesOf(Bus->RootIo);
  UINT64 End = 0;
  Assign(Bus, ClassIo, Apertures.Io, 0, &End);
  UINT64 MemEnd = 0;
  if (!Assign(Bus, ClassMem, Apertures.Mem32, 0, &MemEnd)) MemEnd = 0;
  // Prefetchable memory goes above 4 GiB when every member can and the root has room there; else the root
  // bus's own 64-bit BARs still go there, and the rest below.
  const bool High = Apertures.Mem64.Base <= Apertures.Mem64.Limit;
  const LAYOUT PMem = Layout(Bus, nullptr, ClassPMem);
  if (PMem.All64 && High && Assign(Bus, ClassPMem, Apertures.Mem64, 0, &End)) return;
  if (High) Assign(Bus, ClassPMem64, Apertures.Mem64, 0, &End);
  Assign(Bus, ClassPMem, Apertures.Mem32, MemEnd, &End);
}

// ---- Programming ----------------------------------------------------------------------------------------

void ProgramBar(PCI_FUNCTION* Function, const PCI_BAR& Bar) {
  if (Bar.Kind == PciBarNone || !Bar.Assigned) return;
  Write32(Function, Bar.Register, UINT32(Bar.Base));
  if (Bar.Kind == PciBarMem64 || Bar.Kind == PciBarPMem64) Write32(Function, Bar.Register + 4, UINT32(Bar.Base >> 32));
}

void ProgramWindows(PCI_FUNCTION* Bridge) {
  const auto Open = [](const PCI_BAR& Window) { return Window.Assigned && Window.Length; };
  const PCI_BAR& Io = Bridge->IoWindow;
  const UINT64 IoBase = Open(Io) ? Io.Base : 0xF000, IoLimit = Open(Io) ? Io.Base + Io.Length - 1 : 0;
  PciFunctionWrite(Bridge, 0x1C, EfiPciWidthUint8, UINT8((IoBase >> 8) & 0xF0));
  PciFunctionWrite(Bridge, 0x1D, EfiPciWidthUint8, UINT8((IoLimit >> 8) & 0xF0));
  Write32(Bridge, 0x30, UINT32(IoLimit >> 16) << 16 | UINT32((IoBase >> 16) & 0xFFFF));
  const PCI_BAR& Mem = Bridge->MemWindow;
  const UINT64 MemBase = Open(Mem) ? Mem.Base : 0xFFF00000, MemLimit = Open(Mem) ? Mem.Base + Mem.Length - 1 : 0;
  Write32(Bridge, 0x20, UINT32(MemLimit >> 16 & 0xFFF0) << 16 | UINT32(MemBase >> 16 & 0xFFF0));
  const PCI_BAR& PMem = Bridge->PMemWindow;
  const UINT64 PBase = Open(PMem) ? PMem.Base : 0xFFF00000, PLimit = Open(PMem) ? PMem.Base + PMem.Length - 1 : 0;
  Write32(Bridge, 0x24, UINT32(PLimit >> 16 & 0xFFF0) << 16 | UINT32(PBase >> 16 & 0xFFF0));
  Write32(Bridge, 0x28, UINT32(PBase >> 32));
  Write32(Bridge, 0x2C, UINT32(PLimit >> 32));
}

// ---- Claims in the memory and I/O spaces ---------------------------------------------------------------

// Each range the root bus decodes (its functions' BARs and its bridges' windows, which hold everything behind
// them) is allocated to the PCI image, so that no one else is given it. The ranges stay allocated when the bus
// stops: the core image's allocations are never freed, and a new enumeration lays out the same ranges again.
template <typename VISIT>
void ForEachRootRange(PCI_BUS* Bus, VISIT Visit) {
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    PCI_FUNCTION* Function = &Bus->Functions[Index];
    if (Function->Parent) continue;
    for (PCI_BAR& Bar : Function->Bars) Visit(Bar);
    if (Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE && Function->Secondary)
      for (PCI_BAR* Window : {&Function->IoWindow, &Function->MemWindow, &Function->PMemWindow}) Visit(*Window);
  }
}

void ClaimAll(PCI_BUS* Bus) {
  DXE_SERVICES* Ds = PciDxeServices;
  if (!Ds) return;
  ForEachRootRange(Bus, [&](PCI_BAR& Bar) {
    if (Bar.Kind == PciBarNone || !Bar.Assigned || Bar.Length == 0 || Bar.Claimed) return;
    EFI_PHYSICAL_ADDRESS Base = Bar.Base;
    const EFI_STATUS Status =
        Bar.Kind == PciBarIo
            ? Ds->AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, Bar.Length, &Base, PciImageHandle, nullptr)
            : Ds->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, Bar.Length, &Base,
                                      PciImageHandle, nullptr);
    Bar.Claimed = !EFI_ERROR(Status);
  });
}

// ---- Option ROMs ----------------------------------------------------------------------------------------

// The length of the chain of images at Base (within Length): each has the 55 AA signature and a PCI data
// structure; the one marked last ends it.
UINT64 RomChainLength(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo, UINT64 Base, UINT64 Length) {
  UINT64 Offset = 0;
  while (Offset + sizeof(PCI_EXPANSION_ROM_HEADER) <= Length) {
    PCI_EXPANSION_ROM_HEADER Header;
    if (EFI_ERROR(RootIo->Mem.Read(RootIo, EfiPciWidthUint8, Base + Offset, sizeof(Header), &Header)) ||
        Header.Signature != PCI_EXPANSION_ROM_HEADER_SIGNATURE)
      break;
    PCI_DATA_STRUCTURE Data;
    if (Header.PcirOffset > Length - Offset || sizeof(Data) > Length - Offset - Header.PcirOffset ||
        EFI_ERROR(RootIo->Mem.Read(RootIo, EfiPciWidthUint8, Base + Offset + Header.PcirOffset, sizeof(Data), &Data)) ||
        Data.Signature != PCI_DATA_STRUCTURE_SIGNATURE)
      break;
    const UINT64 Image = UINT64(Data.ImageLength) * 512;
    if (Image == 0 || Image > Length - Offset) break;
    Offset += Image;
    if (Data.Indicator & PCI_ROM_INDICATOR_LAST_IMAGE) break;
  }
  return Offset;
}

void ForwardMemory(PCI_FUNCTION* Function, bool On) {
  for (PCI_FUNCTION* Bridge = Function->Parent; Bridge; Bridge = Bridge->Parent) {
    const auto Command = UINT16(PciFunctionRead(Bridge, PCI_COMMAND_OFFSET, EfiPciWidthUint16));
    const UINT16 Wanted =
        On ? Command | EFI_PCI_COMMAND_MEMORY_SPACE
           : UINT16((Command & ~EFI_PCI_COMMAND_MEMORY_SPACE) |
                    (Bridge->Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY ? EFI_PCI_COMMAND_MEMORY_SPACE : 0));
    Write16(Bridge, PCI_COMMAND_OFFSET, Wanted);
  }
}

// Copies the ROM into pool with its decode on, then turns decode off again. Nothing in it runs.
void ReadRom(PCI_FUNCTION* Function) {
  const PCI_BAR& Rom = Function->Bars[PCI_ROM_BAR];
  if (Rom.Kind != PciBarRom || !Rom.Assigned) return;
  const auto Command = UINT16(PciFunctionRead(Function, PCI_COMMAND_OFFSET, EfiPciWidthUint16));
  ForwardMemory(Function, true);
  Write32(Function, Rom.Register, UINT32(Rom.Base) | 1);
  Write16(Function, PCI_COMMAND_OFFSET, Command | EFI_PCI_COMMAND_MEMORY_SPACE);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo = Function->Owner->RootIo;
  const UINT64 Length = RomChainLength(RootIo, Rom.Base, Rom.Length);
  if (Length) {
    PoolPtr<UINT8> Copy(static_cast<UINT8*>(PoolAlloc(Length)));
    if (Copy && !EFI_ERROR(RootIo->Mem.Read(RootIo, EfiPciWidthUint8, Rom.Base, Length, Copy.Get()))) {
      Function->Rom = Copy.Release();
      Function->RomSize = Length;
    }
  }
  Write16(Function, PCI_COMMAND_OFFSET, Command);
  Write32(Function, Rom.Register, UINT32(Rom.Base));
  ForwardMemory(Function, false);
}

}  // namespace

UINT32 PciFunctionRead(PCI_FUNCTION* Function, UINT32 Register, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width) {
  UINT32 Value = 0xFFFFFFFF;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo = Function->Owner->RootIo;
  if (EFI_ERROR(RootIo->Pci.Read(
          RootIo, Width, EFI_PCI_ADDRESS(Function->Bus, Function->Device, Function->Function, Register), 1, &Value)))
    return 0xFFFFFFFF;
  return Width == EfiPciWidthUint8 ? Value & 0xFF : Width == EfiPciWidthUint16 ? Value & 0xFFFF : Value;
}

void PciFunctionWrite(PCI_FUNCTION* Function, UINT32 Register, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT32 Value) {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootIo = Function->Owner->RootIo;
  RootIo->Pci.Write(RootIo, Width, EFI_PCI_ADDRESS(Function->Bus, Function->Device, Function->Function, Register), 1,
                    &Value);
}

EFI_STATUS PciEnumerate(PCI_BUS* Bus) {
  Bus->Count = 0;
  UINT8 LastBus = 0;
  ScanBus(Bus, 0, nullptr, &LastBus);
  AssignAll(Bus);
  ClaimAll(Bus);
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    PCI_FUNCTION* Function = &Bus->Functions[Index];
    for (const PCI_BAR& Bar : Function->Bars) ProgramBar(Function, Bar);
    if (Function->HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE) ProgramWindows(Function);
  }
  for (UINTN Index = 0; Index < Bus->Count; ++Index) ReadRom(&Bus->Functions[Index]);
  for (UINTN Index = 0; Index < Bus->Count; ++Index) PciIoInit(&Bus->Functions[Index]);
  return EFI_SUCCESS;
}

void PciEnumerationFree(PCI_BUS* Bus) {
  for (UINTN Index = 0; Index < Bus->Count; ++Index) {
    PoolFree(Bus->Functions[Index].Rom);
    Bus->Functions[Index].Rom = nullptr;
  }
  Bus->Count = 0;
}
