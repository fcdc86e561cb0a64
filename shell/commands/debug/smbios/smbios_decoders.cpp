// Decoders of the SMBIOS fields that pack several sub-fields or need arithmetic: each prints its title, the
// raw value below SHOW_DETAIL, and its decoding from there on.
#include "debug1_strings.h"
#include "foundation/print/print.h"
#include "shell/commands/debug/smbios/smbios.h"

namespace {

// A bit's message, printed when the bit is set.
struct BIT_MESSAGE {
  UINT8 Bit;
  EFI_STRING_ID Message;
};

void ShowSetBits(std::span<const BIT_MESSAGE> Bits, UINT64 Value) {
  for (const BIT_MESSAGE& Row : Bits) {
    if (Value >> Row.Bit & 1) SmbiosSay(Row.Message);
  }
}

// The first message whose bit is set, if any.
void ShowFirstSetBit(std::span<const BIT_MESSAGE> Bits, UINT64 Value) {
  for (const BIT_MESSAGE& Row : Bits) {
    if (Value >> Row.Bit & 1) {
      SmbiosSay(Row.Message);
      return;
    }
  }
}

constexpr BIT_MESSAGE BIOS_CHARACTERISTICS[] = {
    {0, STR_SMBIOSVIEW_RESERVED_BIT},
    {1, STR_SMBIOSVIEW_RESERVED_BIT},
    {2, STR_SMBIOSVIEW_UNKNOWN_BIT},
    {3, STR_SMBIOSVIEW_CHARACTERISTICS_NOT_SUPPORTED},
    {4, STR_SMBIOSVIEW_BC_ISA},
    {5, STR_SMBIOSVIEW_BC_MCA},
    {6, STR_SMBIOSVIEW_BC_EISA},
    {7, STR_SMBIOSVIEW_BC_PCI},
    {8, STR_SMBIOSVIEW_BC_PC_CARD},
    {9, STR_SMBIOSVIEW_BC_PNP},
    {10, STR_SMBIOSVIEW_BC_APM},
    {11, STR_SMBIOSVIEW_BC_UPGRADEABLE},
    {12, STR_SMBIOSVIEW_BC_SHADOWING},
    {13, STR_SMBIOSVIEW_BC_VL_VESA},
    {14, STR_SMBIOSVIEW_BC_ESCD},
    {15, STR_SMBIOSVIEW_BC_BOOT_CD},
    {16, STR_SMBIOSVIEW_BC_SELECTABLE_BOOT},
    {17, STR_SMBIOSVIEW_BC_ROM_SOCKETED},
    {18, STR_SMBIOSVIEW_BC_BOOT_PC_CARD},
    {19, STR_SMBIOSVIEW_BC_EDD},
    {20, STR_SMBIOSVIEW_BC_FLOPPY_NEC},
    {21, STR_SMBIOSVIEW_BC_FLOPPY_TOSHIBA},
    {22, STR_SMBIOSVIEW_BC_FLOPPY_360K},
    {23, STR_SMBIOSVIEW_BC_FLOPPY_1_2M},
    {24, STR_SMBIOSVIEW_BC_FLOPPY_720K},
    {25, STR_SMBIOSVIEW_BC_FLOPPY_2_88M},
    {26, STR_SMBIOSVIEW_BC_PRINT_SCREEN},
    {27, STR_SMBIOSVIEW_BC_KEYBOARD},
    {28, STR_SMBIOSVIEW_BC_SERIAL},
    {29, STR_SMBIOSVIEW_BC_PRINTER},
    {30, STR_SMBIOSVIEW_BC_CGA_MONO},
    {31, STR_SMBIOSVIEW_BC_NEC_PC98},
};

constexpr BIT_MESSAGE EXTENSION_BYTE1[] = {
    {0, STR_SMBIOSVIEW_EXT1_ACPI}, {1, STR_SMBIOSVIEW_EXT1_USB},     {2, STR_SMBIOSVIEW_EXT1_AGP},
    {3, STR_SMBIOSVIEW_EXT1_I2O},  {4, STR_SMBIOSVIEW_EXT1_LS120},   {5, STR_SMBIOSVIEW_EXT1_ZIP},
    {6, STR_SMBIOSVIEW_EXT1_1394}, {7, STR_SMBIOSVIEW_EXT1_BATTERY},
};

constexpr EFI_STRING_ID STATE_NAMES[] = {STR_SMBIOSVIEW_DISABLED, STR_SMBIOSVIEW_ENABLED_LINE,
                                         STR_SMBIOSVIEW_NOT_IMPLEMENTED, STR_SMBIOSVIEW_UNKNOWN};

// 2 to the power of Exponent, as the 64-bit value that holds it; FALSE when none does.
bool PowerOfTwo(UINT8 Exponent, UINT64* Value) {
  if (Exponent >= 64) return false;
  *Value = UINT64(1) << Exponent;
  return true;
}

}  // namespace

bool SmbiosShowFrame(EFI_STRING_ID Title, UINT64 Value, UINT8 Option) {
  SmbiosSay(Title);
  if (Option == SHOW_NONE) return false;
  if (Option <= SHOW_NORMAL) {
    FormatConsolePrint(u"0x%x\n", UINT32(Value));
    return false;
  }
  return true;
}

void SmbiosShowBiosCharacteristics(UINT64 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_BIOS_CHARACTERISTICS, Value, Option)) return;
  ShowSetBits(BIOS_CHARACTERISTICS, Value);
  SmbiosSay(STR_SMBIOSVIEW_VENDOR_BITS);
  SmbiosSay(STR_SMBIOSVIEW_SYSTEM_VENDOR_BITS);
}

void SmbiosShowBiosCharExtByte1(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_EXT_BYTE1, Value, Option)) return;
  ShowSetBits(EXTENSION_BYTE1, Value);
}

void SmbiosShowBiosCharExtByte2(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_EXT_BYTE2, Value, Option)) return;
  constexpr BIT_MESSAGE ALWAYS[] = {{0, STR_SMBIOSVIEW_EXT2_BBS}, {1, STR_SMBIOSVIEW_EXT2_NETWORK_BOOT}};
  ShowSetBits(ALWAYS, Value);
  if (!SmbiosVersionAtLeast(2, 4)) {
    SmbiosSay(STR_SMBIOSVIEW_EXT2_RESERVED, 2u);
    return;
  }
  if (Value & 0x04) SmbiosSay(STR_SMBIOSVIEW_EXT2_CONTENT);
  if (!SmbiosVersionAtLeast(2, 7)) {
    SmbiosSay(STR_SMBIOSVIEW_EXT2_RESERVED, 3u);
    return;
  }
  constexpr BIT_MESSAGE FROM_2_7[] = {{3, STR_SMBIOSVIEW_EXT2_UEFI}, {4, STR_SMBIOSVIEW_EXT2_VIRTUAL}};
  ShowSetBits(FROM_2_7, Value);
  SmbiosSay(STR_SMBIOSVIEW_EXT2_RESERVED, 5u);
}

void SmbiosShowProcessorVoltage(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_VOLTAGE, Value, Option)) return;
  if (Value & 0x80) {
    SmbiosSay(STR_SMBIOSVIEW_VOLTAGE_CURRENT, UINT32(Value - 0x80));
    return;
  }
  constexpr BIT_MESSAGE BITS[] = {{0, STR_SMBIOSVIEW_VOLTAGE_5V},   {1, STR_SMBIOSVIEW_VOLTAGE_3_3V},
                                  {2, STR_SMBIOSVIEW_VOLTAGE_2_9V}, {3, STR_SMBIOSVIEW_BIT3_ZERO},
                                  {4, STR_SMBIOSVIEW_BIT4_ZERO},    {5, STR_SMBIOSVIEW_BIT5_ZERO},
                                  {6, STR_SMBIOSVIEW_BIT6_ZERO}};
  ShowSetBits(BITS, Value);
}

void SmbiosShowProcessorStatus(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_PROCESSOR_STATUS, Value, Option)) return;
  constexpr BIT_MESSAGE RESERVED[] = {{7, STR_SMBIOSVIEW_BIT7_ZERO},
                                      {5, STR_SMBIOSVIEW_BIT5_ZERO},
                                      {4, STR_SMBIOSVIEW_BIT4_ZERO},
                                      {3, STR_SMBIOSVIEW_BIT3_ZERO}};
  ShowFirstSetBit(RESERVED, Value);
  SmbiosSay(Value & 0x40 ? STR_SMBIOSVIEW_SOCKET_POPULATED : STR_SMBIOSVIEW_SOCKET_UNPOPULATED);
  constexpr EFI_STRING_ID STATES[] = {STR_SMBIOSVIEW_UNKNOWN,
                                      STR_SMBIOSVIEW_CPU_ENABLED,
                                      STR_SMBIOSVIEW_CPU_DISABLED_BY_USER,
                                      STR_SMBIOSVIEW_CPU_DISABLED_BY_BIOS,
                                      STR_SMBIOSVIEW_CPU_IDLE,
                                      STR_SMBIOSVIEW_RESERVED,
                                      STR_SMBIOSVIEW_RESERVED,
                                      STR_SMBIOSVIEW_OTHERS};
  SmbiosSay(STATES[Value & 7]);
}

// The size is 2 to the power of the code, in MB; one that no 64-bit value holds, or whose product with the slot
// count does not fit, is shown as unknown.
void SmbiosShowMaxMemoryModuleSize(UINT8 SizeCode, UINT8 SlotCount, UINT8 Option) {
  UINT64 Size = 0;
  const bool Known = PowerOfTwo(SizeCode, &Size);
  SmbiosSay(STR_SMBIOSVIEW_LARGEST_MODULE);
  if (Known)
    SmbiosSay(STR_SMBIOSVIEW_MODULE_SIZE_MB, Size);
  else
    SmbiosSay(STR_SMBIOSVIEW_UNKNOWN);
  if (Option < SHOW_DETAIL) return;
  SmbiosSay(STR_SMBIOSVIEW_MAXIMUM_MEMORY);
  if (Known && (SlotCount == 0 || Size <= ~UINT64(0) / SlotCount)) {
    SmbiosSay(STR_SMBIOSVIEW_MODULE_SIZE_PRODUCT, Size, UINT32(SlotCount), Size * SlotCount);
  } else {
    SmbiosSay(STR_SMBIOSVIEW_UNKNOWN);
  }
}

void SmbiosShowMemoryModuleHandles(const SMBIOS_STRUCT_VIEW& Structure, UINTN ListOffset, UINT8 Count, UINT8 Option) {
  SmbiosSay(STR_SMBIOSVIEW_CONTROLLED_HANDLES, UINT32(Count));
  if (Option < SHOW_DETAIL || Count == 0) return;
  SmbiosSay(STR_SMBIOSVIEW_CONTROLLED_LIST);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN At = ListOffset + 2 * Index;
    if (!Structure.Has(At, 2)) return;
    SmbiosSay(STR_SMBIOSVIEW_CONTROLLED_HANDLE, UINT32(Index + 1), UINT32(Structure.Get(At, 2)));
  }
}

void SmbiosShowBankConnections(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_BANK_CONNECTIONS, Value, Option)) return;
  const UINT32 High = Value >> 4, Low = Value & 0xF;
  if (High == 0xF && Low == 0xF)
    SmbiosSay(STR_SMBIOSVIEW_NO_BANKS);
  else if (High == 0xF)
    SmbiosSay(STR_SMBIOSVIEW_BANK, Low, Low);
  else if (Low == 0xF)
    SmbiosSay(STR_SMBIOSVIEW_BANK, High, High);
  else
    SmbiosSay(STR_SMBIOSVIEW_BANKS, High, Low, High, Low);
}

void SmbiosShowMemoryModuleSize(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_MEMORY_SIZE, Value, Option)) return;
  switch (Value & 0x7F) {
    case 0x7D: SmbiosSay(STR_SMBIOSVIEW_SIZE_NOT_DETERMINABLE); break;
    case 0x7E: SmbiosSay(STR_SMBIOSVIEW_NO_MEMORY_ENABLED); break;
    case 0x7F: SmbiosSay(STR_SMBIOSVIEW_NOT_INSTALLED); break;
    default: {
      UINT64 Size = 0;
      if (PowerOfTwo(Value & 0x7F, &Size))
        SmbiosSay(STR_SMBIOSVIEW_MEMORY_SIZE_VALUE, Size);
      else
        SmbiosSay(STR_SMBIOSVIEW_UNKNOWN);
    }
  }
  SmbiosSay(Value & 0x80 ? STR_SMBIOSVIEW_DOUBLE_BANK : STR_SMBIOSVIEW_SINGLE_BANK);
}

void SmbiosShowCacheConfiguration(UINT16 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_CACHE_CONFIGURATION, Value, Option)) return;
  constexpr BIT_MESSAGE RESERVED[] = {{15, STR_SMBIOSVIEW_BIT15_ZERO}, {14, STR_SMBIOSVIEW_BIT14_ZERO},
                                      {13, STR_SMBIOSVIEW_BIT13_ZERO}, {12, STR_SMBIOSVIEW_BIT12_ZERO},
                                      {11, STR_SMBIOSVIEW_BIT11_ZERO}, {10, STR_SMBIOSVIEW_BIT10_ZERO},
                                      {4, STR_SMBIOSVIEW_BIT4_ZERO}};
  ShowFirstSetBit(RESERVED, Value);
  constexpr EFI_STRING_ID MODES[] = {STR_SMBIOSVIEW_WRITE_THROUGH, STR_SMBIOSVIEW_WRITE_BACK, STR_SMBIOSVIEW_VARIES,
                                     STR_SMBIOSVIEW_UNKNOWN};
  SmbiosSay(MODES[Value >> 8 & 3]);
  SmbiosSay(Value & 0x80 ? STR_SMBIOSVIEW_ENABLED : STR_SMBIOSVIEW_DISABLED);
  constexpr EFI_STRING_ID LOCATIONS[] = {STR_SMBIOSVIEW_INTERNAL, STR_SMBIOSVIEW_EXTERNAL_LOCATION,
                                         STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_UNKNOWN};
  SmbiosSay(LOCATIONS[Value >> 5 & 3]);
  SmbiosSay(Value & 0x08 ? STR_SMBIOSVIEW_SOCKETED : STR_SMBIOSVIEW_NOT_SOCKETED);
  SmbiosSay(STR_SMBIOSVIEW_CACHE_LEVEL, UINT32((Value & 7) + 1));
}

// Type 07h (PC Card) keeps the adapter number in the id's low byte and the socket in the high byte.
void SmbiosShowSlotId(UINT16 SlotId, UINT8 SlotType, UINT8 Option) {
  SmbiosShowValue(SmbiosShowSystemSlotType, SlotType, Option);
  SmbiosSay(STR_SMBIOSVIEW_SLOT_ID);
  if (Option == SHOW_NONE) return;
  if (Option <= SHOW_NORMAL) {
    FormatConsolePrint(u"0x%x\n", UINT32(SlotType));
    return;
  }
  const bool Logical = SlotType == 0x04 || SlotType == 0x05;
  const bool Pci = SlotType == 0x06 || (SlotType >= 0x0E && SlotType <= 0x12) || (SlotType >= 0xA5 && SlotType <= 0xB6);
  if (Logical) {
    SmbiosSay(SlotType == 0x04 ? STR_SMBIOSVIEW_MICRO_CHANNEL : STR_SMBIOSVIEW_EISA);
    if (SlotId >= 1 && SlotId <= 15)
      SmbiosSay(STR_SMBIOSVIEW_SLOT_NUMBER, UINT32(SlotId));
    else
      SmbiosSay(STR_SMBIOSVIEW_SLOT_NUMBER_ERROR);
  } else if (Pci) {
    SmbiosSay(STR_SMBIOSVIEW_PCI_SLOT_NUMBER, UINT32(SlotId));
  } else if (SlotType == 0x07) {
    SmbiosSay(STR_SMBIOSVIEW_ADAPTER_NUMBER, UINT32(SlotId & 0xFF));
  } else {
    SmbiosSay(STR_SMBIOSVIEW_UNDEFINED_SLOT_ID);
  }
}

void SmbiosShowSystemBootStatus(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_BOOT_STATUS, Value, Option)) return;
  constexpr EFI_STRING_ID STATES[] = {
      STR_SMBIOSVIEW_BOOT_NO_ERRORS,         STR_SMBIOSVIEW_BOOT_NO_MEDIA,       STR_SMBIOSVIEW_BOOT_NORMAL_FAILED,
      STR_SMBIOSVIEW_BOOT_FIRMWARE_HARDWARE, STR_SMBIOSVIEW_BOOT_OS_HARDWARE,    STR_SMBIOSVIEW_BOOT_USER_REQUESTED,
      STR_SMBIOSVIEW_BOOT_SECURITY,          STR_SMBIOSVIEW_BOOT_PREVIOUS_IMAGE, STR_SMBIOSVIEW_BOOT_WATCHDOG};
  if (Value < std::size(STATES))
    SmbiosSay(STATES[Value]);
  else if (Value < 0x80)
    SmbiosSay(STR_SMBIOSVIEW_BOOT_RESERVED);
  else if (Value < 0xC0)
    SmbiosSay(STR_SMBIOSVIEW_BOOT_VENDOR);
  else
    SmbiosSay(STR_SMBIOSVIEW_BOOT_PRODUCT);
}

void SmbiosShowSbdsManufactureDate(UINT16 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_SBDS_DATE, Value, Option)) return;
  SmbiosSay(STR_SMBIOSVIEW_SBDS_DATE_VALUE, UINT32(Value & 0x1F), UINT32(Value >> 5 & 0xF),
            UINT32((Value >> 9) + 1980));
}

void SmbiosShowResetCapabilities(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_RESET_CAPABILITIES, Value, Option)) return;
  if (Value & 0xC0) SmbiosSay(STR_SMBIOSVIEW_RESET_RESERVED_BITS);
  SmbiosSay(Value & 0x20 ? STR_SMBIOSVIEW_WATCHDOG : STR_SMBIOSVIEW_NO_WATCHDOG);
  constexpr EFI_STRING_ID ON_LIMIT[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                        STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT_BITS};
  constexpr EFI_STRING_ID OPTION[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                      STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT};
  SmbiosSay(STR_SMBIOSVIEW_BOOT_ON_LIMIT);
  SmbiosSay(ON_LIMIT[Value >> 3 & 3]);
  SmbiosSay(STR_SMBIOSVIEW_BOOT_OPTION);
  SmbiosSay(OPTION[Value >> 1 & 3]);
  FormatConsolePrint(Value & 1 ? u"The system reset is enabled by the user\n"
                               : u"The system reset is disabled by the user\n");
}

void SmbiosShowHardwareSecurity(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_HARDWARE_SECURITY, Value, Option)) return;
  constexpr struct {
    EFI_STRING_ID Label;
    UINT8 Low;
  } FIELDS[] = {{STR_SMBIOSVIEW_POWER_ON_PASSWORD, 6},
                {STR_SMBIOSVIEW_KEYBOARD_PASSWORD, 4},
                {STR_SMBIOSVIEW_ADMIN_PASSWORD, 2},
                {STR_SMBIOSVIEW_FRONT_PANEL_RESET, 0}};
  for (const auto& Field : FIELDS) {
    SmbiosSay(Field.Label);
    SmbiosSay(STATE_NAMES[Value >> Field.Low & 3]);
  }
}

void SmbiosShowOobConnections(UINT8 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_CONNECTIONS, Value, Option)) return;
  if (Value & 0xFC) SmbiosSay(STR_SMBIOSVIEW_CONNECTIONS_RESERVED);
  SmbiosSay(Value & 2 ? STR_SMBIOSVIEW_OUTBOUND_ENABLED : STR_SMBIOSVIEW_OUTBOUND_DISABLED);
  SmbiosSay(Value & 1 ? STR_SMBIOSVIEW_INBOUND_ENABLED : STR_SMBIOSVIEW_INBOUND_DISABLED);
}

void SmbiosShowPowerSupplyCharacteristics(UINT16 Value, UINT8 Option) {
  if (!SmbiosShowFrame(STR_SMBIOSVIEW_POWER_SUPPLY, Value, Option)) return;
  if (Value & 0xC000) SmbiosSay(STR_SMBIOSVIEW_POWER_RESERVED_BITS);
  constexpr EFI_STRING_ID TYPES[16] = {
      STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_POWER_OTHER,         STR_SMBIOSVIEW_UNKNOWN,
      STR_SMBIOSVIEW_POWER_LINEAR,        STR_SMBIOSVIEW_POWER_SWITCHING,     STR_SMBIOSVIEW_POWER_BATTERY,
      STR_SMBIOSVIEW_POWER_UPS,           STR_SMBIOSVIEW_POWER_CONVERTER,     STR_SMBIOSVIEW_POWER_REGULATOR,
      STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_POWER_TYPE_RESERVED,
      STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_POWER_TYPE_RESERVED,
      STR_SMBIOSVIEW_POWER_TYPE_RESERVED};
  constexpr EFI_STRING_ID STATES[8] = {
      STR_SMBIOSVIEW_POWER_UNDEFINED, STR_SMBIOSVIEW_POWER_OTHER,        STR_SMBIOSVIEW_UNKNOWN,
      STR_SMBIOSVIEW_POWER_OK,        STR_SMBIOSVIEW_POWER_NON_CRITICAL, STR_SMBIOSVIEW_POWER_CRITICAL,
      STR_SMBIOSVIEW_POWER_UNDEFINED, STR_SMBIOSVIEW_POWER_UNDEFINED};
  constexpr EFI_STRING_ID RANGES[16] = {
      STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_OTHER,          STR_SMBIOSVIEW_UNKNOWN,
      STR_SMBIOSVIEW_POWER_MANUAL,         STR_SMBIOSVIEW_POWER_AUTO,           STR_SMBIOSVIEW_POWER_WIDE,
      STR_SMBIOSVIEW_POWER_NOT_APPLICABLE, STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_RANGE_RESERVED,
      STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_RANGE_RESERVED,
      STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_POWER_RANGE_RESERVED,
      STR_SMBIOSVIEW_POWER_RANGE_RESERVED};
  SmbiosSay(STR_SMBIOSVIEW_POWER_TYPE);
  SmbiosSay(TYPES[Value >> 10 & 0xF]);
  SmbiosSay(STR_SMBIOSVIEW_POWER_STATUS);
  SmbiosSay(STATES[Value >> 7 & 7]);
  SmbiosSay(STR_SMBIOSVIEW_POWER_SWITCHING_RANGE);
  SmbiosSay(RANGES[Value >> 3 & 0xF]);
  SmbiosSay(Value & 4 ? STR_SMBIOSVIEW_POWER_UNPLUGGED : STR_SMBIOSVIEW_POWER_PLUGGED);
  SmbiosSay(Value & 2 ? STR_SMBIOSVIEW_POWER_PRESENT : STR_SMBIOSVIEW_POWER_NOT_PRESENT);
  SmbiosSay(Value & 1 ? STR_SMBIOSVIEW_POWER_HOT_REPLACEABLE : STR_SMBIOSVIEW_POWER_NOT_HOT_REPLACEABLE);
}
