// What the smbiosview command's files share: the bounded views of the tables and their structures, the show
// levels, the structure displays and the value tables.
#pragma once

#include <span>

#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/smbios.h"

enum SMBIOS_SHOW_LEVEL : UINT8 { SHOW_NONE, SHOW_OUTLINE, SHOW_NORMAL, SHOW_DETAIL, SHOW_ALL };

// One structure: its formatted area (the length byte's count) and its string set after it. Fields are read
// only where they lie wholly inside the formatted area.
struct SMBIOS_STRUCT_VIEW {
  const UINT8* Start = nullptr;
  UINTN Length = 0;  // the formatted area
  UINTN Size = 0;    // with the string set and its closing NUL

  UINT8 Type() const { return Start[0]; }
  UINT16 Handle() const { return UINT16(Start[2] | Start[3] << 8); }
  bool Has(UINTN Offset, UINTN Width) const { return Offset <= Length && Width <= Length - Offset; }
  // The little-endian value of Width bytes at Offset; the caller has tested Has().
  UINT64 Get(UINTN Offset, UINTN Width) const;
  // String Number of the set: NULL for 0 or beyond the set. String 1 of an empty set is "".
  const CHAR8* String(UINTN Number) const;
};

// One table as a run of structures between First and End, with the version that gates newer fields.
struct SMBIOS_TABLE_VIEW {
  const UINT8* First = nullptr;
  const UINT8* End = nullptr;
  UINT64 Count = 0;  // structures announced (2.x) or measured (3.x)
  UINT8 Major = 0, Minor = 0;
};

// The structure at At, when its header, formatted area and closed string set lie before the table's end and
// its length byte is at least 4; FALSE ends the table there.
bool SmbiosStructureAt(const SMBIOS_TABLE_VIEW& Table, const UINT8* At, SMBIOS_STRUCT_VIEW* View);
// Counts the 3.x structures up to and including the end-of-table structure, which counts 4 bytes. Fails with
// EFI_INVALID_PARAMETER when they do not end within MaximumSize, or a structure is cut or damaged there.
EFI_STATUS SmbiosMeasureTable64(const UINT8* First, UINT64 MaximumSize, UINT64* Count, UINT64* Length);

// The version of the table being walked: "version Major.Minor or later".
extern UINT8 SmbiosWalkMajor, SmbiosWalkMinor;
inline bool SmbiosVersionAtLeast(UINT8 Major, UINT8 Minor) {
  return SmbiosWalkMajor > Major || (SmbiosWalkMajor == Major && SmbiosWalkMinor >= Minor);
}

void SmbiosShowEntryPoint(const SMBIOS_TABLE_ENTRY_POINT* EntryPoint, UINT8 Option);
void SmbiosShowEntryPoint64(const SMBIOS_TABLE_3_0_ENTRY_POINT* EntryPoint, UINT8 Option);
EFI_STATUS SmbiosShowStructure(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option);
// Type 15: the system event log's fields and, through access method 3, the log itself.
EFI_STATUS SmbiosShowEventLog(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option);

// A value table: Key's low byte is a value (a bit number for a bit list); a high byte above the low byte makes
// the row the range from low to high.
struct SMBIOS_VALUE_ROW {
  UINT16 Key;
  const CHAR16* Text;
};
using SMBIOS_VALUE_TABLE = std::span<const SMBIOS_VALUE_ROW>;

UINT32 SmbiosLookupValueTable(SMBIOS_VALUE_TABLE Table, UINT8 Key, CHAR16* Buffer, UINTN BufferChars);
void SmbiosPrintBitField(SMBIOS_VALUE_TABLE Table, UINT32 Value);

// The value displays, each a title and the value's name or bit list; and the field decoders.
enum SMBIOS_DISPLAY : UINT8 {
  SMBIOS_WAKEUP_TYPE,
  SMBIOS_BASE_BOARD_FEATURE_FLAGS,
  SMBIOS_BASE_BOARD_TYPE,
  SMBIOS_CHASSIS_TYPE,
  SMBIOS_CHASSIS_STATUS,
  SMBIOS_CHASSIS_SECURITY_STATUS,
  SMBIOS_PROCESSOR_TYPE,
  SMBIOS_PROCESSOR_UPGRADE,
  SMBIOS_PROCESSOR_CHARACTERISTICS,
  SMBIOS_MC_ERROR_DETECT_METHOD,
  SMBIOS_MC_ERROR_CORRECT_CAPABILITY,
  SMBIOS_MC_INTERLEAVE_SUPPORT,
  SMBIOS_MC_MEMORY_SPEED,
  SMBIOS_MC_MEMORY_VOLTAGE,
  SMBIOS_MEMORY_MODULE_TYPE,
  SMBIOS_MEMORY_MODULE_ERROR_STATUS,
  SMBIOS_CACHE_SRAM_TYPE,
  SMBIOS_CACHE_ERR_CORRECTING_TYPE,
  SMBIOS_CACHE_SYSTEM_CACHE_TYPE,
  SMBIOS_CACHE_ASSOCIATIVITY,
  SMBIOS_PORT_CONNECTOR_TYPE,
  SMBIOS_PORT_TYPE,
  SMBIOS_SYSTEM_SLOT_TYPE,
  SMBIOS_SYSTEM_SLOT_DATA_BUS_WIDTH,
  SMBIOS_SYSTEM_SLOT_CURRENT_USAGE,
  SMBIOS_SYSTEM_SLOT_LENGTH,
  SMBIOS_SLOT_CHARACTERISTICS1,
  SMBIOS_SLOT_CHARACTERISTICS2,
  SMBIOS_ONBOARD_DEVICE_TYPE,
  SMBIOS_EVENT_LOG_TYPE,
  SMBIOS_EVENT_LOG_VAR_DATA_FORMAT,
  SMBIOS_POST_RESULTS_BITMAP_DW1,
  SMBIOS_POST_RESULTS_BITMAP_DW2,
  SMBIOS_PMA_LOCATION,
  SMBIOS_PMA_USE,
  SMBIOS_PMA_ERROR_CORRECTION_TYPE,
  SMBIOS_MEMORY_DEVICE_FORM_FACTOR,
  SMBIOS_MEMORY_DEVICE_TYPE,
  SMBIOS_MEMORY_DEVICE_TYPE_DETAIL,
  SMBIOS_MEM_ERROR_TYPE,
  SMBIOS_MEM_ERROR_GRANULARITY,
  SMBIOS_MEM_ERROR_OPERATION,
  SMBIOS_POINTING_DEVICE_TYPE,
  SMBIOS_POINTING_DEVICE_INTERFACE,
  SMBIOS_BATTERY_CHEMISTRY,
  SMBIOS_VOLTAGE_PROBE_LOCATION,
  SMBIOS_VOLTAGE_PROBE_STATUS,
  SMBIOS_COOLING_DEVICE_STATUS,
  SMBIOS_COOLING_DEVICE_TYPE,
  SMBIOS_TEMPERATURE_PROBE_STATUS,
  SMBIOS_TEMPERATURE_PROBE_LOCATION,
  SMBIOS_CURRENT_PROBE_STATUS,
  SMBIOS_CURRENT_PROBE_LOCATION,
  SMBIOS_MANAGEMENT_DEVICE_TYPE,
  SMBIOS_MANAGEMENT_DEVICE_ADDR_TYPE,
  SMBIOS_MEMORY_CHANNEL_TYPE,
  SMBIOS_BMC_INTERFACE_TYPE,
  SMBIOS_STRUCTURE_TYPE,
  SMBIOS_DISPLAY_COUNT
};
void SmbiosShowValue(SMBIOS_DISPLAY Display, UINT32 Value, UINT8 Option);
void SmbiosShowSystemManagementType(UINT32 Value, UINT8 Option);
void SmbiosShowProcessorFamily(UINT8 Family, UINT8 Option);
void SmbiosShowProcessorFamily2(UINT16 Family, UINT8 Option);

// Field decoders of packed or computed fields.
void SmbiosShowBiosCharacteristics(UINT64 Value, UINT8 Option);
void SmbiosShowBiosCharExtByte1(UINT8 Value, UINT8 Option);
void SmbiosShowBiosCharExtByte2(UINT8 Value, UINT8 Option);
void SmbiosShowProcessorVoltage(UINT8 Value, UINT8 Option);
void SmbiosShowProcessorStatus(UINT8 Value, UINT8 Option);
void SmbiosShowMaxMemoryModuleSize(UINT8 SizeCode, UINT8 SlotCount, UINT8 Option);
void SmbiosShowMemoryModuleHandles(const SMBIOS_STRUCT_VIEW& Structure, UINTN ListOffset, UINT8 Count, UINT8 Option);
void SmbiosShowBankConnections(UINT8 Value, UINT8 Option);
void SmbiosShowMemoryModuleSize(UINT8 Value, UINT8 Option);
void SmbiosShowCacheConfiguration(UINT16 Value, UINT8 Option);
void SmbiosShowSlotId(UINT16 SlotId, UINT8 SlotType, UINT8 Option);
void SmbiosShowSystemBootStatus(UINT8 Value, UINT8 Option);
void SmbiosShowSbdsManufactureDate(UINT16 Value, UINT8 Option);
void SmbiosShowResetCapabilities(UINT8 Value, UINT8 Option);
void SmbiosShowHardwareSecurity(UINT8 Value, UINT8 Option);
void SmbiosShowOobConnections(UINT8 Value, UINT8 Option);
void SmbiosShowPowerSupplyCharacteristics(UINT16 Value, UINT8 Option);

template <typename... ARGS>
void SmbiosSay(EFI_STRING_ID Message, ARGS... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, Debug1HiiHandle, Arguments...);
}
