// What the smbiosview command's files share: the bounded views of the tables and their structures, the show
// levels, the structure displays and the value tables.
#pragma once

#include <span>

#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/tables/smbios.h"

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
// String Number of the structure's set: NULL for 0 or beyond the set. String 1 of an empty set is "".
const CHAR8* SmbiosStructureString(const SMBIOS_STRUCT_VIEW& Structure, UINTN Number);
// The first structure, in table order, that carries Handle, and its position.
bool SmbiosFindStructure(const SMBIOS_TABLE_VIEW& Table, UINT16 Handle, SMBIOS_STRUCT_VIEW* Found, UINT64* Index);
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

// The value displays: a title and the name of a field's value, or the names of its set bits.
struct SMBIOS_VALUE_DISPLAY;
extern const SMBIOS_VALUE_DISPLAY SmbiosShowWakeupType, SmbiosShowBaseBoardFeatureFlags, SmbiosShowBaseBoardType,
    SmbiosShowChassisType, SmbiosShowChassisStatus, SmbiosShowChassisSecurityStatus, SmbiosShowProcessorType,
    SmbiosShowProcessorUpgrade, SmbiosShowProcessorCharacteristics, SmbiosShowMcErrorDetectMethod,
    SmbiosShowMcErrorCorrectCapability, SmbiosShowMcInterleaveSupport, SmbiosShowMcMemorySpeed,
    SmbiosShowMcMemoryVoltage, SmbiosShowMemoryModuleType, SmbiosShowMemoryModuleErrorStatus, SmbiosShowCacheSramType,
    SmbiosShowCacheErrCorrectingType, SmbiosShowCacheSystemCacheType, SmbiosShowCacheAssociativity,
    SmbiosShowPortConnectorType, SmbiosShowPortType, SmbiosShowSystemSlotType, SmbiosShowSystemSlotDataBusWidth,
    SmbiosShowSystemSlotCurrentUsage, SmbiosShowSystemSlotLength, SmbiosShowSlotCharacteristics1,
    SmbiosShowSlotCharacteristics2, SmbiosShowOnboardDeviceType, SmbiosShowEventLogType,
    SmbiosShowEventLogVarDataFormat, SmbiosShowPostResultsBitmapDw1, SmbiosShowPostResultsBitmapDw2,
    SmbiosShowPmaLocation, SmbiosShowPmaUse, SmbiosShowPmaErrorCorrectionType, SmbiosShowMemoryDeviceFormFactor,
    SmbiosShowMemoryDeviceTypeDetail, SmbiosShowMemoryDeviceType, SmbiosShowMemErrorType, SmbiosShowMemErrorGranularity,
    SmbiosShowMemErrorOperation, SmbiosShowPointingDeviceType, SmbiosShowPointingDeviceInterface,
    SmbiosShowBatteryChemistry, SmbiosShowVoltageProbeLocation, SmbiosShowVoltageProbeStatus,
    SmbiosShowCoolingDeviceStatus, SmbiosShowCoolingDeviceType, SmbiosShowTemperatureProbeStatus,
    SmbiosShowTemperatureProbeLocation, SmbiosShowCurrentProbeStatus, SmbiosShowCurrentProbeLocation,
    SmbiosShowManagementDeviceType, SmbiosShowManagementDeviceAddrType, SmbiosShowMemoryChannelType,
    SmbiosShowBmcInterfaceType, SmbiosShowStructureType;
void SmbiosShowValue(const SMBIOS_VALUE_DISPLAY& Display, UINT32 Value, UINT8 Option);
void SmbiosShowSystemManagementType(UINT32 Value, UINT8 Option);
void SmbiosShowProcessorFamily(UINT8 Family, UINT8 Option);
void SmbiosShowProcessorFamily2(UINT16 Family, UINT8 Option);

// The frame of a field display: its title, then TRUE when the decoding is to follow; below SHOW_DETAIL the raw
// value instead (nothing more at SHOW_NONE).
bool SmbiosShowFrame(EFI_STRING_ID Title, UINT64 Value, UINT8 Option);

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
