// The process board's PCI configuration space: decoding of the address port, routing through bridges, and the
// registers' writable bits (BAR sizes, bus numbers, windows, command).
#include "firmware-core/boards/process/devices/pci_device.h"

#include <string.h>

#include <array>

#include "foundation/machine/seam.h"

namespace {

// Two 512-byte images, each with the 55 AA signature and a PCI data structure at 0x1C; the second is the last.
constexpr std::array<UINT8, 1024> OptionRom() {
  std::array<UINT8, 1024> Rom = {};
  for (UINTN Image = 0; Image < 2; ++Image) {
    UINT8* At = Rom.data() + Image * 512;
    // Byte 2 is the image's length in units of 512 bytes, and 0x18 holds the offset of the PCI
    // data structure.
    At[0] = 0x55, At[1] = 0xAA, At[2] = 1, At[0x18] = 0x1C;
    // The ids 0x1234 and 0x1111 match the function in PROCESS_PCI_MACHINE that carries this ROM.
    // The structure is 24 (0x18) bytes long. Near its end are the code type, 0 for PC firmware and
    // 3 for EFI, and the indicator, whose bit 7 marks the last image.
    const UINT8 Data[] = {'P',
                          'C',
                          'I',
                          'R',
                          0x34,
                          0x12,
                          0x11,
                          0x11,
                          0,
                          0,
                          0x18,
                          0,
                          0,
                          0,
                          0,
                          0x03,
                          0x01,
                          0,
                          0,
                          0,
                          UINT8(Image ? 0x03 : 0x00),
                          UINT8(Image ? 0x80 : 0),
                          0,
                          0};
    for (UINTN Index = 0; Index < sizeof(Data); ++Index) At[0x1C + Index] = Data[Index];
    At[0x100] = UINT8(0xA0 + Image);  // a mark in each image's body
  }
  return Rom;
}
constexpr std::array<UINT8, 1024> PCI_OPTION_ROM = OptionRom();

constexpr UINT16 DEVICE_HEADER = 0, BRIDGE_HEADER = 1;

// Bit 7 of the header type is the multi-function flag and says nothing about the layout.
bool IsBridge(const PROCESS_PCI_FUNCTION_MODEL& Model) { return (Model.HeaderType & 0x7F) == BRIDGE_HEADER; }

UINT8 RomRegister(const PROCESS_PCI_FUNCTION_MODEL& Model) { return IsBridge(Model) ? 0x38 : 0x30; }

UINTN BarCount(const PROCESS_PCI_FUNCTION_MODEL& Model) { return IsBridge(Model) ? 2 : 6; }

UINT32 Dword(const UINT8* Space, UINTN Offset) {
  UINT32 Value;
  memcpy(&Value, Space + Offset, 4);
  return Value;
}

// The bus a function answers on, or -1 while the bridges above it do not reach it.
int BusOf(const PROCESS_PCI* Pci, UINTN Index) {
  const PROCESS_PCI_FUNCTION_MODEL& Model = Pci->Models[Index];
  // Behind is the index of the bridge above, negative on the root bus. The bus numbers come from
  // the live registers, so a function appears or vanishes as software programs the bridges. A
  // secondary bus of 0 counts as not yet set. The chain of Behind values must end, or the
  // recursion would not.
  if (Model.Behind < 0) return 0;
  const auto Bridge = UINTN(UINT8(Model.Behind));
  if (BusOf(Pci, Bridge) < 0) return -1;
  const UINT8 Secondary = Pci->Space[Bridge][0x19];
  return Secondary ? Secondary : -1;
}

// A configuration cycle to Bus reaches Index when every bridge above forwards it.
bool Reaches(const PROCESS_PCI* Pci, UINTN Index, UINT8 Bus) {
  for (INT8 Above = Pci->Models[Index].Behind; Above >= 0; Above = Pci->Models[Above].Behind) {
    const UINT8* Space = Pci->Space[Above];
    // A bridge forwards from its secondary bus up to its subordinate bus. With 1 in 0x19 and 0
    // still in 0x1A, bus 1 is not reached.
    if (Bus < Space[0x19] || Bus > Space[0x1A]) return false;
  }
  // The range can include buses further down, so the function's own bus has to match as well.
  return BusOf(Pci, Index) == Bus;
}

int Selected(const PROCESS_PCI* Pci) {
  if (!(Pci->Address & 0x80000000)) return -1;
  // 0x8000FA00 decodes to bus 0, device 31, function 2; 0x80010000 to bus 1, device 0, function 0.
  const auto Bus = UINT8(Pci->Address >> 16), Device = UINT8((Pci->Address >> 11) & 0x1F),
             Function = UINT8((Pci->Address >> 8) & 7);
  for (UINTN Index = 0; Index < Pci->Count; ++Index) {
    const PROCESS_PCI_FUNCTION_MODEL& Model = Pci->Models[Index];
    if (Model.Device == Device && Model.Function == Function && Reaches(Pci, Index, Bus)) return int(Index);
  }
  return -1;
}

// The value a dword register keeps when software writes Value.
UINT32 Keep(const PROCESS_PCI* Pci, UINTN Index, UINTN Offset, UINT32 Old, UINT32 Value) {
  const PROCESS_PCI_FUNCTION_MODEL& Model = Pci->Models[Index];
  if (Offset >= 0x10 && Offset < 0x10 + 4 * BarCount(Model)) {
    const UINTN Bar = (Offset - 0x10) / 4;
    // A 64-bit memory BAR takes two registers, and this one is the upper half of the BAR before
    // it. It has to be tested before the size check below, because the upper half's own model
    // entry is empty.
    const bool Upper = Bar > 0 && (Model.Bars[Bar - 1].Flags & 0x6) == 0x4 && Model.Bars[Bar - 1].Size;
    if (Upper) return Value & UINT32(~(Model.Bars[Bar - 1].Size - 1) >> 32);
    // A BAR that does not exist stays zero, which is how sizing finds it absent.
    if (!Model.Bars[Bar].Size) return 0;
    const UINT32 Low = Model.Bars[Bar].Flags & 1 ? 0x3 : 0xF;
    // Address bits below the size cannot be set, so writing all ones reveals it: size 0x20 with
    // flags 0x1 reads back 0xFFFFFFE1, and size 0x4000 with flags 0xC reads 0xFFFFC00C. Sizes must
    // be powers of two for this mask to work.
    return (Value & UINT32(~(Model.Bars[Bar].Size - 1)) & ~Low) | Model.Bars[Bar].Flags;
  }
  // Bit 0 turns the ROM's decode on, so it stays writable next to the address bits.
  if (Offset == RomRegister(Model)) return Model.RomSize ? Value & (~(Model.RomSize - 1) | 1) : 0;
  // Writable bits per byte; the rest is read-only (ids, status, class, header type).
  UINT32 Mask = 0;
  // Only the command half is writable; the status half above it keeps its value.
  if (Offset == 0x04) Mask = 0x000007FF;
  if (Offset == 0x0C) Mask = 0x0000FFFF;
  // The interrupt line is writable and the pin at 0x3D is not. A bridge also has its control
  // register in the upper half.
  if (Offset == 0x3C) Mask = IsBridge(Model) ? 0xFFFF00FF : 0x000000FF;
  if (IsBridge(Model)) {
    if (Offset == 0x18) Mask = 0xFFFFFFFF;
    // The low nibble of each window byte tells the address width and is read-only, as it is for
    // the memory windows below. The upper half is the secondary status.
    if (Offset == 0x1C) Mask = 0x0000F0F0;
    if (Offset == 0x20 || Offset == 0x24) Mask = 0xFFF0FFF0;
    if (Offset >= 0x28 && Offset <= 0x30) Mask = 0xFFFFFFFF;
  }
  return (Old & ~Mask) | (Value & Mask);
}

// A ROM whose decode is on shows its bytes at its address, where that is RAM of the board.
void MirrorRom(const PROCESS_PCI* Pci, UINTN Index) {
  const PROCESS_PCI_FUNCTION_MODEL& Model = Pci->Models[Index];
  const UINT32 Bar = Dword(Pci->Space[Index], RomRegister(Model));
  // Needs both the ROM's enable bit and memory decode in the command register. The check runs
  // after each write to a function, so software can set the two in either order.
  if (!Model.Rom || !(Bar & 1) || !(Pci->Space[Index][0x04] & 0x02)) return;
  // Bits 0 to 10 are not address bits. A null window means there is nothing to copy to.
  void* Window = SeamPhysical(Bar & ~UINT32(0x7FF), Model.RomLength);
  if (Window) memcpy(Window, Model.Rom, Model.RomLength);
}

}  // namespace

// The first number of each row is Behind, an index into this array: the 3 refers to the bridge in
// the fourth row, so rows cannot be moved without adjusting it. Device 31 sets the multi-function
// flag on function 0, which tells a scan to look for function 2.
const PROCESS_PCI_FUNCTION_MODEL PROCESS_PCI_MACHINE[] = {
    {-1, 0, 0, 0x8086, 0x29C0, 0x06, 0x00, 0x00, DEVICE_HEADER, {}, 0, nullptr, 0},
    {-1,
     1,
     0,
     0x1234,
     0x1111,
     0x03,
     0x00,
     0x00,
     DEVICE_HEADER,
     {{0x1000000, 0x8}, {}, {0x1000, 0x0}},
     0x10000,
     PCI_OPTION_ROM.data(),
     PCI_OPTION_ROM.size()},
    {-1,
     2,
     0,
     0x1AF4,
     0x1000,
     0x02,
     0x00,
     0x00,
     DEVICE_HEADER,
     {{0x20, 0x1}, {0x1000, 0x0}, {}, {}, {0x4000, 0xC}},
     0,
     nullptr,
     0},
    {-1, 3, 0, 0x1B36, 0x000C, 0x06, 0x04, 0x00, BRIDGE_HEADER, {}, 0, nullptr, 0},
    {3, 0, 0, 0x1AF4, 0x1001, 0x01, 0x00, 0x00, DEVICE_HEADER, {{0x40, 0x1}, {0x1000, 0x0}}, 0, nullptr, 0},
    {-1, 31, 0, 0x8086, 0x2918, 0x06, 0x01, 0x00, DEVICE_HEADER | 0x80, {}, 0, nullptr, 0},
    {-1,
     31,
     2,
     0x8086,
     0x2922,
     0x01,
     0x06,
     0x01,
     DEVICE_HEADER,
     {{}, {}, {}, {}, {0x20, 0x1}, {0x1000, 0x0}},
     0,
     nullptr,
     0},
};
const UINTN PROCESS_PCI_MACHINE_COUNT = sizeof(PROCESS_PCI_MACHINE) / sizeof(PROCESS_PCI_MACHINE[0]);

void ProcessPciInit(PROCESS_PCI* Pci, const PROCESS_PCI_FUNCTION_MODEL* Models, UINTN Count) {
  memset(Pci, 0, sizeof(*Pci));
  Pci->Models = Models;
  // Models past the limit are left out. Models itself is not copied, so the array must outlive
  // Pci.
  Pci->Count = Count < PROCESS_PCI_MAX_FUNCTIONS ? Count : PROCESS_PCI_MAX_FUNCTIONS;
  for (UINTN Index = 0; Index < Pci->Count; ++Index) {
    const PROCESS_PCI_FUNCTION_MODEL& Model = Models[Index];
    UINT8* Space = Pci->Space[Index];
    // The bus numbers stay zero, so functions behind a bridge are hidden until software assigns
    // them.
    memcpy(Space + 0, &Model.VendorId, 2);
    memcpy(Space + 2, &Model.DeviceId, 2);
    Space[0x09] = Model.Interface;
    Space[0x0A] = Model.SubClass;
    Space[0x0B] = Model.BaseClass;
    Space[0x0E] = Model.HeaderType;
    for (UINTN Bar = 0; Bar < BarCount(Model); ++Bar)
      if (Model.Bars[Bar].Size) memcpy(Space + 0x10 + 4 * Bar, &Model.Bars[Bar].Flags, 4);
    if (IsBridge(Model)) {
      // Keep leaves these low nibbles unchanged, so the 64-bit marks survive later writes.
      Space[0x24] = 0x01;  // prefetchable window: 64-bit
      Space[0x26] = 0x01;
    }
    Space[0x3D] = 1;  // INTA
  }
}

UINT32 ProcessPciRead(void* Context, UINT16 Port, UINT8 Width) {
  auto* Pci = static_cast<PROCESS_PCI*>(Context);
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
  const UINT32 Ones = Width == 4 ? 0xFFFFFFFF : (1u << (8 * Width)) - 1;
  if (Port < 0xCFC) return Port == 0xCF8 && Width == 4 ? Pci->Address : Ones;
  const int Index = Selected(Pci);
  if (Index < 0) return Ones;
  // The port adds the byte within the dword: with register 0 selected, a 2-byte read at 0xCFE
  // returns the device id.
  const UINTN Offset = (Pci->Address & 0xFC) + (Port - 0xCFC);
  if (Offset + Width > 256) return Ones;
  UINT32 Value = 0;
  memcpy(&Value, Pci->Space[Index] + Offset, Width);
  return Value;
}

void ProcessPciWrite(void* Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  auto* Pci = static_cast<PROCESS_PCI*>(Context);
  if (Port < 0xCFC) {
    if (Port == 0xCF8 && Width == 4) Pci->Address = Value;
    return;
  }
  const int Index = Selected(Pci);
  const UINTN Lane = Port - 0xCFC;
  const UINTN Base = Pci->Address & 0xFC;
  // A write must stay inside one dword, because Keep decides per dword register.
  if (Index < 0 || Lane + Width > 4) return;
  UINT8* Space = Pci->Space[Index];
  // Narrow writes are merged with the current dword, so Keep sees a full value. Writing one byte
  // to 0xCFD with register 0x18 selected changes the secondary bus and leaves its neighbours
  // alone.
  UINT32 Merged = Dword(Space, Base);
  memcpy(reinterpret_cast<UINT8*>(&Merged) + Lane, &Value, Width);
  const UINT32 Kept = Keep(Pci, UINTN(Index), Base, Dword(Space, Base), Merged);
  memcpy(Space + Base, &Kept, 4);
  MirrorRom(Pci, UINTN(Index));
}
