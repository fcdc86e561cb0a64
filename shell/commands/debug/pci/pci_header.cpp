// Explains a function's configuration header: the common part, the device, PCI-to-PCI and CardBus layouts with
// their base address registers (sized on the device), and the capability list.
#include "debug1_strings.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/pci/pci.h"

namespace {

enum HEADER_KIND : UINT8 { HEADER_DEVICE, HEADER_P2P, HEADER_CARDBUS, HEADER_OTHER };

// Bits of the command, status and bridge-control registers, each printed with its value.
struct REGISTER_BIT {
  EFI_STRING_ID Message;
  UINT8 Bit;
};

// The capability list lies in 40h-FFh, four bytes apart: a longer list points back into itself.
constexpr UINTN CAPABILITY_LIST_MAX = 48;

class CONFIG_VIEW {
 public:
  explicit CONFIG_VIEW(const UINT8* Config) : Config_(Config) {}
  UINT8 U8(UINTN Offset) const { return Config_[Offset]; }
  UINT16 U16(UINTN Offset) const { return UINT16(Config_[Offset] | Config_[Offset + 1] << 8); }
  UINT32 U32(UINTN Offset) const { return UINT32(U16(Offset)) | UINT32(U16(Offset + 2)) << 16; }

 private:
  const UINT8* Config_;
};

void Rule(const CHAR16* Text) { ShellLibPrintf(-1, -1, Text); }
constexpr CHAR16 R1[] = u"  --------------------------------------------------------------------------";
constexpr CHAR16 R2[] = u"\r\n  --------------------------------------------------------------------------";
constexpr CHAR16 R3[] = u"               ------------------------------------------------------\r\n";
constexpr CHAR16 R4[] = u"----------------------------------------------------------------------\r\n";

void ShowBits(const REGISTER_BIT* Bits, UINTN Count, UINT32 Value) {
  for (UINTN Index = 0; Index < Count; ++Index) PciSay(Bits[Index].Message, (Value >> Bits[Index].Bit) & 1);
}

constexpr REGISTER_BIT COMMAND_BITS[] = {
    {STR_PCI_SPACE_ACCESS, 0},    {STR_PCI_MEMORY_SPACE, 1},         {STR_PCI_BEHAVE_BUS_MASTER, 2},
    {STR_PCI_MONITOR_SPECIAL, 3}, {STR_PCI_MEM_WRITE_INVALIDATE, 4}, {STR_PCI_PALETTE_SNOOPING, 5},
    {STR_PCI_ASSERT_PERR, 6},     {STR_PCI_DO_ADDR_STEPPING, 7},     {STR_PCI_SERR_DRIVER, 8},
    {STR_PCI_FAST_BACK_2, 9},
};

void PciShowCommandReg(const CONFIG_VIEW& Config, UINTN Offset) {
  const UINT16 Value = Config.U16(Offset);
  PciSay(STR_PCI_COMMAND, UINT32(Offset), UINT32(Value));
  ShowBits(COMMAND_BITS, std::size(COMMAND_BITS), Value);
}

void PciShowStatusReg(const CONFIG_VIEW& Config, UINTN Offset, bool Primary, HEADER_KIND Kind) {
  const UINT16 Value = Config.U16(Offset);
  const auto Bit = [&](UINT8 Index) { return UINT32(Value >> Index & 1); };
  PciSay(Primary ? STR_PCI_STATUS : STR_PCI_SECONDARY_STATUS, UINT32(Offset), UINT32(Value));
  PciSay(STR_PCI_NEW_CAPABILITIES, Bit(4));
  if (Kind == HEADER_CARDBUS)
    PciSay(STR_PCI_66_CAPABLE);
  else
    PciSay(STR_PCI_66_CAPABLE_2, Bit(5));
  PciSay(STR_PCI_FAST_BACK_TO_BACK, Bit(7));
  PciSay(STR_PCI_MASTER_DATA, Bit(8));
  PciSay(STR_PCI_DEVSEL_TIMING);
  constexpr EFI_STRING_ID DEVSEL[] = {STR_PCI_FAST, STR_PCI_MEDIUM, STR_PCI_SLOW, STR_PCI_RESERVED_2};
  PciSay(DEVSEL[Value >> 9 & 3]);
  constexpr REGISTER_BIT ABORTS[] = {
      {STR_PCI_SIGNALED_TARGET, 11}, {STR_PCI_RECEIVED_TARGET, 12}, {STR_PCI_RECEIVED_MASTER, 13}};
  ShowBits(ABORTS, std::size(ABORTS), Value);
  PciSay(Primary ? STR_PCI_SIGNALED_ERROR : STR_PCI_RECEIVED_ERROR, Bit(14));
  PciSay(STR_PCI_DETECTED_ERROR, Bit(15));
}

void PciShowBridgeControlReg(const CONFIG_VIEW& Config, UINTN Offset, HEADER_KIND Kind) {
  const UINT16 Value = Config.U16(Offset);
  PciSay(STR_PCI_BRIDGE_CONTROL, UINT32(Offset), UINT32(Value));
  constexpr REGISTER_BIT BOTH[] = {{STR_PCI_PARITY_ERROR, 0},
                                   {STR_PCI_SERR_ENABLE, 1},
                                   {STR_PCI_ISA_ENABLE, 2},
                                   {STR_PCI_VGA_ENABLE, 3},
                                   {STR_PCI_MASTER_ABORT, 5}};
  ShowBits(BOTH, std::size(BOTH), Value);
  if (Kind == HEADER_P2P) {
    constexpr REGISTER_BIT BEFORE_TIMERS[] = {{STR_PCI_SECONDARY_BUS_RESET, 6}, {STR_PCI_FAST_BACK_TO_BACK_ENABLE, 7}};
    ShowBits(BEFORE_TIMERS, std::size(BEFORE_TIMERS), Value);
    PciSay(STR_PCI_PRIMARY_DISCARD, Value & 1 << 8 ? u"2^10" : u"2^15");
    PciSay(STR_PCI_SECONDARY_DISCARD, Value & 1 << 9 ? u"2^10" : u"2^15");
    constexpr REGISTER_BIT AFTER_TIMERS[] = {{STR_PCI_DISCARD_STATUS, 10}, {STR_PCI_DISCARD_SERR, 11}};
    ShowBits(AFTER_TIMERS, std::size(AFTER_TIMERS), Value);
  } else {
    constexpr REGISTER_BIT CARDBUS[] = {
        {STR_PCI_CARDBUS_RESET, 6}, {STR_PCI_IREQ_ENABLE, 7}, {STR_PCI_WRITE_POSTING, 10}};
    ShowBits(CARDBUS, std::size(CARDBUS), Value);
  }
}

// Sizes a BAR on the device: decoding off, all ones written, read back, BAR and command register restored.
// Runs at TPL_NOTIFY throughout, so that no driver's timer finds its device without decoding; nothing is
// printed meanwhile. Registers is 1, or 2 for a 64-bit BAR.
UINT64 PciSizeBar(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT64 Address, UINTN BarOffset, UINTN Registers,
                  UINT16 Command, UINT64 Old) {
  const EFI_TPL Tpl = LibBootServices->RaiseTPL(TPL_NOTIFY);
  Defer Restore([&] { LibBootServices->RestoreTPL(Tpl); });
  auto Off = UINT16(Command & ~0x3);
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint16, Address + 0x04, 1, &Off);
  UINT32 Probe[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint32, Address + BarOffset, Registers, Probe);
  UINT32 Back[2] = {};
  RootBridge->Pci.Read(RootBridge, EfiPciWidthUint32, Address + BarOffset, Registers, Back);
  UINT32 Restored[2] = {UINT32(Old), UINT32(Old >> 32)};
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint32, Address + BarOffset, Registers, Restored);
  RootBridge->Pci.Write(RootBridge, EfiPciWidthUint16, Address + 0x04, 1, &Command);
  return UINT64(Back[0]) | UINT64(Back[1]) << 32;
}

// One BAR's line. A 64-bit BAR takes the next register as its upper half and advances Index, unless it is the
// last BAR of the header (Last), which is then taken as 32 bits: the register behind it is no BAR.
void PciShowBar(const CONFIG_VIEW& Config, UINTN BarOffset, bool Last, UINT64 Address,
                EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINTN* Index) {
  const UINT32 Bar = Config.U32(BarOffset);
  const UINT16 Command = Config.U16(0x04);
  if (Bar & 1) {
    const UINT32 Base = Bar & 0xFFFFFFFC;
    PciSay(STR_PCI_IO_START, Base);
    ShellLibPrintf(-1, -1, u"I/O                               ");
    const UINT64 Back = PciSizeBar(RootBridge, Address, BarOffset, 1, Command, Bar);
    const auto Size = UINT16(~(UINT32(Back) & ~0x3u) + 1);
    PciSay(STR_PCI_IO_SIZE, UINT32(Size));
    PciSay(STR_PCI_IO_LIMIT, UINT32(UINT16(Base + Size - 1)));
    return;
  }
  const UINT32 Type = Bar >> 1 & 3;
  const bool Wide = Type == 2 && !Last;
  const UINT64 Old = Wide ? UINT64(Bar) | UINT64(Config.U32(BarOffset + 4)) << 32 : Bar;
  const UINT64 Base = Old & ~UINT64(0xF);
  if (Wide) {
    PciSay(STR_PCI_BAR_START_HIGH, UINT32(Base >> 32));
    PciSay(STR_PCI_BAR_START_LOW, UINT32(Base));
    PciSay(STR_PCI_MEM_KIND);
    PciSay(STR_PCI_64_BITS);
    ++*Index;
  } else if ((Type & 1) == 0) {
    PciSay(STR_PCI_BAR_START, UINT32(Base));
    PciSay(STR_PCI_MEM_KIND);
    PciSay(STR_PCI_32_BITS);
  } else {
    PciSay(STR_PCI_BAR_START, UINT32(Base));
    PciSay(STR_PCI_MEM_BELOW_1MB);
  }
  PciSay(Bar & 0x8 ? STR_PCI_YES : STR_PCI_NO);
  const UINT64 Back = PciSizeBar(RootBridge, Address, BarOffset, Wide ? 2 : 1, Command, Old);
  if (Wide) {
    const UINT64 Size = ~(Back & ~UINT64(0xF)) + 1;
    const UINT64 Limit = Base + Size - 1;
    PciSay(STR_PCI_BAR_HALF, UINT32(Size >> 32));
    PciSay(STR_PCI_BAR_HALF, UINT32(Size));
    ShellLibPrintf(-1, -1, u"  ");
    PciSay(STR_PCI_BAR_HALF, UINT32(Limit >> 32));
    PciSay(STR_PCI_BAR_HALF, UINT32(Limit));
  } else {
    const UINT32 Size = ~(UINT32(Back) & ~0xFu) + 1;
    PciSay(STR_PCI_BAR_SIZE, Size);
    PciSay(STR_PCI_BAR_LIMIT, UINT32(UINT32(Base) + Size - 1));
  }
}

// The BARs at 10h and up; Count of them.
void PciShowBars(const CONFIG_VIEW& Config, UINTN Count, EFI_STRING_ID Table, UINT64 Address,
                 EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge) {
  bool Any = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN Offset = 0x10 + Index * 4;
    if (Config.U32(Offset) == 0) continue;
    if (!Any) {
      PciSay(Table);
      Rule(R1);
      Any = true;
    }
    PciShowBar(Config, Offset, Index + 1 == Count, Address, RootBridge, &Index);
  }
  if (Any)
    Rule(R2);
  else
    PciSay(STR_PCI_NONE);
}

void PciShowType0Header(const CONFIG_VIEW& Config, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge) {
  PciSay(STR_PCI_BASE_ADDR, 0x10u);
  PciShowBars(Config, 6, STR_PCI_START_TYPE, Address, RootBridge);
  const UINT32 Rom = Config.U32(0x30);
  if (Rom & 1)
    PciSay(STR_PCI_EXPANSION_ROM_BASE, 0x30u, Rom);
  else
    PciSay(STR_PCI_EXPANSION_ROM_DISABLED, 0x30u);
  PciSay(STR_PCI_CARDBUS_CIS, 0x28u, Config.U32(0x28));
  PciSay(STR_PCI_SUB_VENDOR_ID, 0x2Cu, UINT32(Config.U16(0x2C)));
  PciSay(STR_PCI_SUBSYSTEM_ID, 0x2Eu, UINT32(Config.U16(0x2E)));
  PciSay(STR_PCI_CAPABILITIES_PTR, 0x34u, UINT32(Config.U8(0x34)));
  PciSay(STR_PCI_INTERRUPT_LINE, 0x3Cu, UINT32(Config.U8(0x3C)));
  PciSay(STR_PCI_INTERRUPT_PIN, 0x3Du, UINT32(Config.U8(0x3D)));
  PciSay(STR_PCI_MIN_GNT, 0x3Eu, UINT32(Config.U8(0x3E)));
  PciSay(STR_PCI_MAX_LAT, 0x3Fu, UINT32(Config.U8(0x3F)));
}

void PciShowType1Header(const CONFIG_VIEW& Config, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge) {
  PciSay(STR_PCI_BASE_ADDRESS, 0x10u);
  PciShowBars(Config, 2, STR_PCI_START_TYPE_2, Address, RootBridge);
  const UINT32 Rom = Config.U32(0x38);
  if (Rom & 1)
    PciSay(STR_PCI_EXPANSION_ROM_BASE_2, 0x38u, Rom);
  else
    PciSay(STR_PCI_NO_EXPANSION_ROM, 0x38u);
  PciSay(STR_PCI_BUS_NUMBERS, 0x18u, 0x19u, 0x1Au);
  Rule(R3);
  for (UINTN Offset = 0x18; Offset <= 0x1A; ++Offset) PciSay(STR_PCI_BRIDGE, UINT32(Config.U8(Offset)));
  PciSay(STR_PCI_SECONDARY_TIMER, 0x1Bu, UINT32(Config.U8(0x1B)));
  PciShowStatusReg(Config, 0x1E, false, HEADER_P2P);
  PciSay(STR_PCI_RESOURCE_TYPE);
  Rule(R4);
  PciSay(STR_PCI_IO_2, 0x1Cu, (UINT32(Config.U16(0x30)) << 16 | UINT32(Config.U8(0x1C)) << 8) & 0xFFFFF000);
  PciSay(STR_PCI_MEM_2, UINT32(Config.U16(0x32)) << 16 | UINT32(Config.U8(0x1D)) << 8 | 0xFFF);
  PciSay(STR_PCI_MEMORY, 0x20u, (UINT32(Config.U16(0x20)) << 16) & 0xFFF00000);
  PciSay(STR_PCI_MEM_2, UINT32(Config.U16(0x22)) << 16 | 0xFFFFF);
  PciSay(STR_PCI_PREFETCHABLE, 0x24u, Config.U32(0x28), (UINT32(Config.U16(0x24)) << 16) & 0xFFF00000);
  PciSay(STR_PCI_PREFETCHABLE_2, Config.U32(0x2C), UINT32(Config.U16(0x26)) << 16 | 0xFFFFF);
  PciSay(STR_PCI_CAPABILITIES_PTR_2, 0x34u, UINT32(Config.U8(0x34)));
  PciShowBridgeControlReg(Config, 0x3E, HEADER_P2P);
  PciSay(STR_PCI_INTERRUPT_LINE_3, 0x3Cu, UINT32(Config.U8(0x3C)));
  PciSay(STR_PCI_INTERRUPT_PIN, 0x3Du, UINT32(Config.U8(0x3D)));
}

void PciShowType2Header(const CONFIG_VIEW& Config) {
  PciSay(STR_PCI_CARDBUS_SOCKET, 0x10u, Config.U32(0x10));
  PciShowStatusReg(Config, 0x16, false, HEADER_CARDBUS);
  PciSay(STR_PCI_BUS_NUMBERS_2, 0x18u, 0x19u, 0x1Au);
  Rule(R3);
  PciSay(STR_PCI_CARDBUS, UINT32(Config.U8(0x18)));
  PciSay(STR_PCI_CARDBUS_2, UINT32(Config.U8(0x19)));
  PciSay(STR_PCI_CARDBUS_3, UINT32(Config.U8(0x1A)));
  PciSay(STR_PCI_CARDBUS_LATENCY, 0x1Bu, UINT32(Config.U8(0x1B)));
  PciSay(STR_PCI_RESOURCE_TYPE_2);
  Rule(R4);
  const UINT16 BridgeControl = Config.U16(0x3E);
  for (UINTN Window = 0; Window < 2; ++Window) {
    const UINTN Base = 0x1C + Window * 8;
    PciSay(STR_PCI_MEM, UINT32(Base), BridgeControl & 1 << (8 + Window) ? u"    Prefetchable" : u"Non-Prefetchable",
           Config.U32(Base) & 0xFFFFF000, Config.U32(Base + 4) | 0xFFF);
  }
  for (UINTN Window = 0; Window < 2; ++Window) {
    const UINTN Base = 0x2C + Window * 8;
    const UINT32 Value = Config.U32(Base), Limit = Config.U32(Base + 4);
    if (Value & 1) {
      PciSay(STR_PCI_IO, UINT32(Base), u"          32 bit", Value & 0xFFFFFFFC, Limit | 3);
    } else {
      PciSay(STR_PCI_IO, UINT32(Base), u"          16 bit", Value & 0xFFFC, (Limit & 0xFFFF) | 3);
    }
  }
  PciSay(STR_PCI_INTERRUPT_LINE_2, 0x3Cu, UINT32(Config.U8(0x3C)), 0x3Du, UINT32(Config.U8(0x3D)));
  PciShowBridgeControlReg(Config, 0x3E, HEADER_CARDBUS);
  PciSay(STR_PCI_SUB_VENDOR, 0x40u, UINT32(Config.U16(0x40)), 0x42u, UINT32(Config.U16(0x42)));
  PciSay(STR_PCI_OPTIONAL, 0x44u, Config.U32(0x44));
}

// Passes over every capability but PCI Express, which it explains. Stops at a failed read and after as many
// entries as the list has room for.
void PciWalkCapabilityList(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge, UINT64 Address, UINT8 Pointer,
                           UINT16 Extended) {
  for (UINTN Visited = 0; Pointer >= 0x40 && Pointer % 4 == 0 && Visited < CAPABILITY_LIST_MAX; ++Visited) {
    UINT16 Header = 0;
    if (EFI_ERROR(RootBridge->Pci.Read(RootBridge, EfiPciWidthUint16, Address + Pointer, 1, &Header))) return;
    if ((Header & 0xFF) == 0x10) {
      PcieShowCapabilityStructure(RootBridge, Address, Pointer, Extended);
      return;
    }
    Pointer = UINT8(Header >> 8);
  }
}

}  // namespace

EFI_STATUS PciShowConfigHeader(const UINT8* Bytes, UINT64 Address, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge,
                               UINT16 Extended) {
  const CONFIG_VIEW Config(Bytes);
  ShellLibPrintf(-1, -1, u"\r\n");
  PciSay(STR_PCI_CSR, 0x00u, UINT32(Config.U16(0x00)), 0x02u, UINT32(Config.U16(0x02)));
  PciShowCommandReg(Config, 0x04);
  PciShowStatusReg(Config, 0x06, true, HEADER_OTHER);
  ShellLibPrintf(-1, -1, u"\r\n");
  PciSay(STR_PCI_REV_ID, 0x08u, UINT32(Config.U8(0x08)));
  const UINT8 Bist = Config.U8(0x0F);
  PciSay(STR_PCI_BIST, 0x0Fu);
  if (Bist & 0x80)
    PciSay(STR_PCI_CAPABLE_RETURN, UINT32(Bist & 0xF));
  else
    PciSay(STR_PCI_INCAPABLE);
  PciSay(STR_PCI_CLINE_SIZE, 0x0Cu, UINT32(Config.U8(0x0C)));
  PciSay(STR_PCI_LATENCY_TIMER, 0x0Du, UINT32(Config.U8(0x0D)));
  const UINT8 HeaderType = Config.U8(0x0E);
  PciSay(STR_PCI_HEADER_TYPE, 0x0Eu, UINT32(HeaderType));
  PciSay(HeaderType & 0x80 ? STR_PCI_MULTI_FUNCTION : STR_PCI_SINGLE_FUNCTION);
  const UINT8 Layout = HeaderType & 0x7F;
  constexpr EFI_STRING_ID LAYOUTS[] = {STR_PCI_PCI_DEVICE, STR_PCI_P2P_BRIDGE, STR_PCI_CARDBUS_BRIDGE};
  PciSay(Layout < std::size(LAYOUTS) ? LAYOUTS[Layout] : STR_PCI_RESERVED);
  PciSay(STR_PCI_CLASS);
  PciShowClassCode(Bytes + 0x09, TRUE);
  ShellLibPrintf(-1, -1, u"\r\n");

  if (ShellLibBreakRequested()) return EFI_SUCCESS;
  UINT8 Capabilities = 0;
  if (Layout == 0) {
    PciShowType0Header(Config, Address, RootBridge);
    Capabilities = Config.U8(0x34);
  } else if (Layout == 1) {
    PciShowType1Header(Config, Address, RootBridge);
    Capabilities = Config.U8(0x34);
  } else if (Layout == 2) {
    PciShowType2Header(Config);
    Capabilities = Config.U8(0x14);
  }
  if (Config.U16(0x06) & 0x10) PciWalkCapabilityList(RootBridge, Address, Capabilities, Extended);
  return EFI_SUCCESS;
}
