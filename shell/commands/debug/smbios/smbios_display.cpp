// The entry points and the structures of types 0 to 42, 126 and 127, field by field. Each type is a table of
// fields with one printer; a field that does not lie wholly inside the formatted area ends the structure's
// display, so string bytes and the next structure are never shown as values.
#include "debug1_strings.h"
#include "foundation/print/print.h"
#include "shell/commands/debug/smbios/smbios.h"

namespace {

enum FIELD_KIND : UINT8 {
  FIELD_STRING,   // ": %a" of the string numbered by the byte
  FIELD_DECIMAL,  // ": %d"
  FIELD_HEX,      // ": 0x%x", or ": 0x%lx" for 8 bytes
  FIELD_DUMP,     // a hex dump of Width bytes
  FIELD_VALUE,    // a value display of Width bytes, after Title when it has one
  FIELD_DECODE,   // a field decoder of Width bytes, after Title when it has one
  FIELD_CUSTOM,   // a routine over the whole structure
};

struct SMBIOS_FIELD {
  FIELD_KIND Kind;
  UINT8 Offset = 0;
  UINT8 Width = 1;
  const CHAR8* Name = nullptr;
  const SMBIOS_VALUE_DISPLAY* Display = nullptr;
  void (*Decode)(UINT64 Value, UINT8 Option) = nullptr;
  // FALSE ends the structure's display.
  bool (*Custom)(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) = nullptr;
  EFI_STRING_ID Title = 0;
  // Present from this version (major in the high byte) when the length byte is above LengthAbove.
  UINT16 MinVersion = 0;
  UINT8 LengthAbove = 0;
};

constexpr SMBIOS_FIELD S(const CHAR8* Name, UINT8 Offset) { return {FIELD_STRING, Offset, 1, Name}; }
constexpr SMBIOS_FIELD D(const CHAR8* Name, UINT8 Offset, UINT8 Width) { return {FIELD_DECIMAL, Offset, Width, Name}; }
constexpr SMBIOS_FIELD X(const CHAR8* Name, UINT8 Offset, UINT8 Width) { return {FIELD_HEX, Offset, Width, Name}; }
constexpr SMBIOS_FIELD Dump(const CHAR8* Name, UINT8 Offset, UINT8 Count) { return {FIELD_DUMP, Offset, Count, Name}; }
constexpr SMBIOS_FIELD Value(const SMBIOS_VALUE_DISPLAY& Display, UINT8 Offset, UINT8 Width = 1,
                             EFI_STRING_ID Title = 0) {
  return {.Kind = FIELD_VALUE, .Offset = Offset, .Width = Width, .Display = &Display, .Title = Title};
}
constexpr SMBIOS_FIELD Decode(void (*Decoder)(UINT64, UINT8), UINT8 Offset, UINT8 Width, EFI_STRING_ID Title = 0) {
  return {.Kind = FIELD_DECODE, .Offset = Offset, .Width = Width, .Decode = Decoder, .Title = Title};
}
constexpr SMBIOS_FIELD Custom(bool (*Routine)(const SMBIOS_STRUCT_VIEW&, UINT8)) {
  return {.Kind = FIELD_CUSTOM, .Custom = Routine};
}
// The field only from the version (0x0204: 2.4) when the length byte is above LengthAbove.
constexpr SMBIOS_FIELD Gate(UINT16 MinVersion, UINT8 LengthAbove, SMBIOS_FIELD Field) {
  Field.MinVersion = MinVersion;
  Field.LengthAbove = LengthAbove;
  return Field;
}

template <auto DECODER, typename T>
void Adapt(UINT64 Value, UINT8 Option) {
  DECODER(T(Value), Option);
}

// The string numbered by the byte at Offset, or "" when the structure has no such string.
const CHAR8* StringAt(const SMBIOS_STRUCT_VIEW& Structure, UINTN Offset) {
  const CHAR8* Text = SmbiosStructureString(Structure, Structure.Get(Offset, 1));
  return Text ? Text : "";
}

void ShowDump(const CHAR8* Name, const UINT8* Bytes, UINTN Count) {
  SmbiosSay(STR_SMBIOSVIEW_DUMP);
  ShellLibPrintf(-1, -1, u"%a", Name);
  SmbiosSay(STR_SMBIOSVIEW_DUMP_SIZE, UINT32(Count));
  Debug1HexDump(0, 0, Count, Bytes);
}

bool GatePasses(const SMBIOS_FIELD& Field, const SMBIOS_STRUCT_VIEW& Structure) {
  if (Field.MinVersion && !SmbiosVersionAtLeast(UINT8(Field.MinVersion >> 8), UINT8(Field.MinVersion))) return false;
  return Field.LengthAbove == 0 || Structure.Length > Field.LengthAbove;
}

// The one printer of the field tables. FALSE when a field lies outside the formatted area.
bool ShowField(const SMBIOS_FIELD& Field, const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (Field.Kind == FIELD_CUSTOM) return Field.Custom(Structure, Option);
  if (!Structure.Has(Field.Offset, Field.Width)) return false;
  const UINT64 Raw = Field.Kind == FIELD_DUMP ? 0 : Structure.Get(Field.Offset, Field.Width);
  switch (Field.Kind) {
    case FIELD_STRING: ShellLibPrintf(-1, -1, u"%a: %a\n", Field.Name, StringAt(Structure, Field.Offset)); break;
    case FIELD_DECIMAL: ShellLibPrintf(-1, -1, u"%a: %d\n", Field.Name, UINT32(Raw)); break;
    case FIELD_HEX:
      if (Field.Width == 8)
        ShellLibPrintf(-1, -1, u"%a: 0x%lx\n", Field.Name, Raw);
      else
        ShellLibPrintf(-1, -1, u"%a: 0x%x\n", Field.Name, UINT32(Raw));
      break;
    case FIELD_DUMP: ShowDump(Field.Name, Structure.Start + Field.Offset, Field.Width); break;
    case FIELD_VALUE:
      if (Field.Title) SmbiosSay(Field.Title);
      SmbiosShowValue(*Field.Display, UINT32(Raw), Option);
      break;
    case FIELD_DECODE:
      if (Field.Title) SmbiosSay(Field.Title);
      Field.Decode(Raw, Option);
      break;
    case FIELD_CUSTOM: break;
  }
  return true;
}

// ---- Rows that are more than one field -------------------------------------------------------------------

bool BiosSize(const SMBIOS_STRUCT_VIEW& Structure, UINT8) {
  if (!Structure.Has(0x09, 1)) return false;
  SmbiosSay(STR_SMBIOSVIEW_BIOS_SIZE, UINT32((Structure.Get(0x09, 1) + 1) * 64));
  return true;
}

bool ProcessorFamily(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Has(0x06, 1)) return false;
  const auto Family = UINT8(Structure.Get(0x06, 1));
  if (SmbiosVersionAtLeast(2, 6) && Structure.Length > 0x28 && Family == 0xFE && Structure.Has(0x28, 2)) {
    SmbiosShowProcessorFamily2(UINT16(Structure.Get(0x28, 2)), Option);
  } else {
    SmbiosShowProcessorFamily(Family, Option);
  }
  return true;
}

// Type 5 from 08h: the largest module, the speeds and types, then the handle list and what follows it.
bool MemoryControllerModules(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Has(0x08, 7)) return false;
  const auto Slots = UINT8(Structure.Get(0x0E, 1));
  SmbiosShowMaxMemoryModuleSize(UINT8(Structure.Get(0x08, 1)), Slots, Option);
  SmbiosShowValue(SmbiosShowMcMemorySpeed, UINT32(Structure.Get(0x09, 2)), Option);
  SmbiosShowValue(SmbiosShowMemoryModuleType, UINT32(Structure.Get(0x0B, 2)), Option);
  SmbiosShowValue(SmbiosShowMcMemoryVoltage, UINT32(Structure.Get(0x0D, 1)), Option);
  ShellLibPrintf(-1, -1, u"%a: %d\n", "AssociatedMemorySlotNum", UINT32(Slots));
  SmbiosShowMemoryModuleHandles(Structure, 0x0F, Slots, Option);
  const UINTN After = 0x0F + 2 * UINTN(Slots);
  if (!Structure.Has(After, 1)) return false;
  SmbiosShowValue(SmbiosShowMcErrorCorrectCapability, UINT32(Structure.Get(After, 1)), Option);
  return true;
}

bool PortInternalType(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Has(0x05, 1)) return false;
  FormatConsolePrint(u"Internal ");
  SmbiosShowValue(SmbiosShowPortConnectorType, UINT32(Structure.Get(0x05, 1)), Option);
  return true;
}

bool SlotId(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Has(0x09, 2)) return false;
  SmbiosShowSlotId(UINT16(Structure.Get(0x09, 2)), UINT8(Structure.Get(0x05, 1)), Option);
  return true;
}

bool OnboardDevices(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  const UINTN Count = Structure.Length < 4 ? 0 : (Structure.Length - 4) / 2;
  for (UINTN Device = 0; Device < Count; ++Device) {
    const UINTN At = 0x04 + 2 * Device;
    SmbiosShowValue(SmbiosShowOnboardDeviceType, UINT32(Structure.Get(At, 1) & 0x7F), Option);
    SmbiosSay(STR_SMBIOSVIEW_DESCRIPTION_STRING);
    ShellLibPrintf(-1, -1, u"%a\n", SmbiosStructureString(Structure, Structure.Get(At + 1, 1)));
  }
  return true;
}

bool StringList(const SMBIOS_STRUCT_VIEW& Structure, UINT8) {
  if (!Structure.Has(0x04, 1)) return false;
  const auto Count = UINTN(Structure.Get(0x04, 1));
  ShellLibPrintf(-1, -1, u"%a: %d\n", "StringCount", UINT32(Count));
  for (UINTN Number = 1; Number <= Count; ++Number)
    ShellLibPrintf(-1, -1, u"%a\n", SmbiosStructureString(Structure, Number));
  return true;
}

bool GroupItems(const SMBIOS_STRUCT_VIEW& Structure, UINT8) {
  const UINTN Count = Structure.Length < 8 ? 0 : (Structure.Length - 5) / 3;
  for (UINTN Item = 1; Item <= Count; ++Item) {
    const UINTN At = 0x05 + 3 * (Item - 1);
    ShellLibPrintf(-1, -1, u"ItemType %d: %d\n", UINT32(Item), UINT32(Structure.Get(At, 1)));
    ShellLibPrintf(-1, -1, u"ItemHandle %d: %d\n", UINT32(Item), UINT32(Structure.Get(At + 1, 2)));
  }
  return true;
}

bool EventLog(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  SmbiosShowEventLog(Structure, Option);
  return true;
}

bool ChannelDevices(const SMBIOS_STRUCT_VIEW& Structure, UINT8) {
  if (!Structure.Has(0x06, 1)) return false;
  const auto Count = UINTN(Structure.Get(0x06, 1));
  for (UINTN Device = 1; Device <= Count; ++Device) {
    const UINTN At = 0x07 + 3 * (Device - 1);
    if (!Structure.Has(At, 3)) return false;
    SmbiosSay(STR_SMBIOSVIEW_MEMORY_DEVICE, UINT32(Device));
    SmbiosSay(STR_SMBIOSVIEW_DEVICE_LOAD, UINT32(Structure.Get(At, 1)));
    SmbiosSay(STR_SMBIOSVIEW_DEVICE_HANDLE, UINT32(Structure.Get(At + 1, 2)));
  }
  return true;
}

// Each entry follows the one before by its own length; a length of 0 ends the list.
bool AdditionalInformation(const SMBIOS_STRUCT_VIEW& Structure, UINT8) {
  if (!Structure.Has(0x04, 1)) return false;
  ShellLibPrintf(-1, -1, u"%a: 0x%x\n", "NumberOfAdditionalInformationEntries", UINT32(Structure.Get(0x04, 1)));
  for (UINTN Entry = 0, At = 0x05; Entry < Structure.Get(0x04, 1); ++Entry) {
    if (!Structure.Has(At, 5)) return false;
    const auto Length = UINTN(Structure.Get(At, 1));
    if (Length == 0) return true;
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_LENGTH, UINT32(Length));
    SmbiosSay(STR_SMBIOSVIEW_REFERENCED_HANDLE, UINT32(Structure.Get(At + 1, 2)));
    SmbiosSay(STR_SMBIOSVIEW_REFERENCED_OFFSET, UINT32(Structure.Get(At + 3, 1)));
    ShellLibPrintf(-1, -1, u"%a: %a\n", "String", StringAt(Structure, At + 4));
    const UINTN ValueBytes = Length < 5 ? 0 : Length - 5;
    if (!Structure.Has(At + 5, ValueBytes)) return false;
    ShowDump("Value", Structure.Start + At + 5, ValueBytes);
    At += Length;
  }
  return true;
}

bool DeviceStatus(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Has(0x05, 1)) return false;
  const auto Type = UINT8(Structure.Get(0x05, 1));
  ShellLibPrintf(-1, -1, Type & 0x80 ? u"Device Enabled\n" : u"Device Disabled\n");
  SmbiosShowValue(SmbiosShowOnboardDeviceType, Type & 0x7F, Option);
  return true;
}

template <EFI_STRING_ID MESSAGE>
bool Message(const SMBIOS_STRUCT_VIEW&, UINT8) {
  SmbiosSay(MESSAGE);
  return true;
}

// ---- The field tables --------------------------------------------------------------------------------

constexpr SMBIOS_FIELD TYPE0[] = {
    S("Vendor", 0x04),
    S("BiosVersion", 0x05),
    D("BiosSegment", 0x06, 2),
    S("BiosReleaseDate", 0x08),
    Custom(BiosSize),
    Decode(Adapt<SmbiosShowBiosCharacteristics, UINT64>, 0x0A, 8),
    Gate(0, 0x12, Decode(Adapt<SmbiosShowBiosCharExtByte1, UINT8>, 0x12, 1)),
    Gate(0, 0x13, Decode(Adapt<SmbiosShowBiosCharExtByte2, UINT8>, 0x13, 1)),
    Gate(0x0204, 0x14, D("SystemBiosMajorRelease", 0x14, 1)),
    Gate(0x0204, 0x14, D("SystemBiosMinorRelease", 0x15, 1)),
    Gate(0x0204, 0x14, D("EmbeddedControllerFirmwareMajorRelease", 0x16, 1)),
    Gate(0x0204, 0x14, D("EmbeddedControllerFirmwareMinorRelease", 0x17, 1)),
};
constexpr SMBIOS_FIELD TYPE1[] = {
    S("Manufacturer", 0x04),
    S("ProductName", 0x05),
    S("Version", 0x06),
    S("SerialNumber", 0x07),
    Dump("Uuid", 0x08, 16),
    Value(SmbiosShowWakeupType, 0x18),
    Gate(0x0204, 0x19, S("SKUNumber", 0x19)),
    Gate(0x0204, 0x19, S("Family", 0x1A)),
};
constexpr SMBIOS_FIELD TYPE2[] = {
    S("Manufacturer", 0x04),
    S("ProductName", 0x05),
    S("Version", 0x06),
    S("SerialNumber", 0x07),
    Gate(0, 0x08, S("AssetTag", 0x08)),
    Gate(0, 0x08, Value(SmbiosShowBaseBoardFeatureFlags, 0x09)),
    Gate(0, 0x08, S("LocationInChassis", 0x0A)),
    Gate(0, 0x08, X("ChassisHandle", 0x0B, 2)),
    Gate(0, 0x08, Value(SmbiosShowBaseBoardType, 0x0D)),
};
constexpr SMBIOS_FIELD TYPE3[] = {
    S("Manufacturer", 0x04),
    D("Type", 0x05, 1),
    Value(SmbiosShowChassisType, 0x05),
    S("Version", 0x06),
    S("SerialNumber", 0x07),
    S("AssetTag", 0x08),
    Value(SmbiosShowChassisStatus, 0x09, 1, STR_SMBIOSVIEW_BOOTUP_STATE),
    Value(SmbiosShowChassisStatus, 0x0A, 1, STR_SMBIOSVIEW_POWER_SUPPLY_STATE),
    Value(SmbiosShowChassisStatus, 0x0B, 1, STR_SMBIOSVIEW_THERMAL_STATE),
    Value(SmbiosShowChassisSecurityStatus, 0x0C, 1, STR_SMBIOSVIEW_SECURITY_STATUS),
    Gate(0x0203, 0x0D, Dump("OemDefined", 0x0D, 4)),
};
constexpr SMBIOS_FIELD TYPE4[] = {
    S("Socket", 0x04),
    Value(SmbiosShowProcessorType, 0x05),
    Custom(ProcessorFamily),
    S("ProcessorManufacture", 0x07),
    Dump("ProcessorId", 0x08, 8),
    S("ProcessorVersion", 0x10),
    Decode(Adapt<SmbiosShowProcessorVoltage, UINT8>, 0x11, 1),
    D("ExternalClock", 0x12, 2),
    D("MaxSpeed", 0x14, 2),
    D("CurrentSpeed", 0x16, 2),
    Decode(Adapt<SmbiosShowProcessorStatus, UINT8>, 0x18, 1),
    Value(SmbiosShowProcessorUpgrade, 0x19),
    X("L1CacheHandle", 0x1A, 2),
    X("L2CacheHandle", 0x1C, 2),
    X("L3CacheHandle", 0x1E, 2),
    Gate(0x0203, 0x20, S("SerialNumber", 0x20)),
    Gate(0x0203, 0x20, S("AssetTag", 0x21)),
    Gate(0x0203, 0x20, S("PartNumber", 0x22)),
    Gate(0x0205, 0x23, D("CoreCount", 0x23, 1)),
    Gate(0x0205, 0x23, D("EnabledCoreCount", 0x24, 1)),
    Gate(0x0205, 0x23, D("ThreadCount", 0x25, 1)),
    Gate(0x0205, 0x23, Value(SmbiosShowProcessorCharacteristics, 0x26, 2)),
    Gate(0x0300, 0x2A, D("CoreCount2", 0x2A, 2)),
    Gate(0x0300, 0x2A, D("EnabledCoreCount2", 0x2C, 2)),
    Gate(0x0300, 0x2A, D("ThreadCount2", 0x2E, 2)),
};
constexpr SMBIOS_FIELD TYPE5[] = {
    Value(SmbiosShowMcErrorDetectMethod, 0x04),
    Value(SmbiosShowMcErrorCorrectCapability, 0x05),
    Value(SmbiosShowMcInterleaveSupport, 0x06, 1, STR_SMBIOSVIEW_SUPPORT),
    Value(SmbiosShowMcInterleaveSupport, 0x07, 1, STR_SMBIOSVIEW_CURRENT),
    Custom(MemoryControllerModules),
};
constexpr SMBIOS_FIELD TYPE6[] = {
    S("SocketDesignation", 0x04),
    Decode(Adapt<SmbiosShowBankConnections, UINT8>, 0x05, 1),
    D("CurrentSpeed", 0x06, 1),
    Value(SmbiosShowMemoryModuleType, 0x07, 2),
    Decode(Adapt<SmbiosShowMemoryModuleSize, UINT8>, 0x09, 1, STR_SMBIOSVIEW_INSTALLED),
    Decode(Adapt<SmbiosShowMemoryModuleSize, UINT8>, 0x0A, 1, STR_SMBIOSVIEW_ENABLED),
    Value(SmbiosShowMemoryModuleErrorStatus, 0x0B),
};
constexpr SMBIOS_FIELD TYPE7[] = {
    S("SocketDesignation", 0x04),
    Decode(Adapt<SmbiosShowCacheConfiguration, UINT16>, 0x05, 2),
    X("MaximumCacheSize", 0x07, 2),
    X("InstalledSize", 0x09, 2),
    X("SupportedSRAMType", 0x0B, 2),
    X("CurrentSRAMType", 0x0D, 2),
    Value(SmbiosShowCacheSramType, 0x0D, 2),
    X("CacheSpeed", 0x0F, 1),
    Value(SmbiosShowCacheErrCorrectingType, 0x10),
    Value(SmbiosShowCacheSystemCacheType, 0x11),
    Value(SmbiosShowCacheAssociativity, 0x12),
};
constexpr SMBIOS_FIELD TYPE8[] = {
    S("InternalReferenceDesignator", 0x04), Custom(PortInternalType),
    S("ExternalReferenceDesignator", 0x06), Value(SmbiosShowPortConnectorType, 0x07, 1, STR_SMBIOSVIEW_EXTERNAL),
    Value(SmbiosShowPortType, 0x08),
};
constexpr SMBIOS_FIELD TYPE9[] = {
    S("SlotDesignation", 0x04),
    Value(SmbiosShowSystemSlotType, 0x05),
    Value(SmbiosShowSystemSlotDataBusWidth, 0x06),
    Value(SmbiosShowSystemSlotCurrentUsage, 0x07),
    Value(SmbiosShowSystemSlotLength, 0x08),
    Custom(SlotId),
    Value(SmbiosShowSlotCharacteristics1, 0x0B),
    Value(SmbiosShowSlotCharacteristics2, 0x0C),
    Gate(0x0206, 0x0D, X("SegmentGroupNum", 0x0D, 2)),
    Gate(0x0206, 0x0D, X("BusNum", 0x0F, 1)),
    Gate(0x0206, 0x0D, X("DevFuncNum", 0x10, 1)),
};
constexpr SMBIOS_FIELD TYPE10[] = {Custom(OnboardDevices)};
constexpr SMBIOS_FIELD TYPE11[] = {Custom(StringList)};
constexpr SMBIOS_FIELD TYPE13[] = {
    D("InstallableLanguages", 0x04, 1),
    D("Flags", 0x05, 1),
    Dump("Reserved", 0x06, 15),
    S("CurrentLanguages", 0x15),
};
constexpr SMBIOS_FIELD TYPE14[] = {S("GroupName", 0x04), Custom(GroupItems)};
constexpr SMBIOS_FIELD TYPE15[] = {Custom(EventLog)};
constexpr SMBIOS_FIELD TYPE16[] = {
    Value(SmbiosShowPmaLocation, 0x04),
    Value(SmbiosShowPmaUse, 0x05),
    Value(SmbiosShowPmaErrorCorrectionType, 0x06),
    X("MaximumCapacity", 0x07, 4),
    X("MemoryErrorInformationHandle", 0x0B, 2),
    X("NumberOfMemoryDevices", 0x0D, 2),
    Gate(0x0207, 0x0F, X("ExtendedMaximumCapacity", 0x0F, 8)),
};
constexpr SMBIOS_FIELD TYPE17[] = {
    X("MemoryArrayHandle", 0x04, 2),
    X("MemoryErrorInformationHandle", 0x06, 2),
    D("TotalWidth", 0x08, 2),
    D("DataWidth", 0x0A, 2),
    D("Size", 0x0C, 2),
    Value(SmbiosShowMemoryDeviceFormFactor, 0x0E),
    X("DeviceSet", 0x0F, 1),
    S("DeviceLocator", 0x10),
    S("BankLocator", 0x11),
    Value(SmbiosShowMemoryDeviceType, 0x12),
    Value(SmbiosShowMemoryDeviceTypeDetail, 0x13, 2),
    X("Speed", 0x15, 2),
    S("Manufacturer", 0x17),
    S("SerialNumber", 0x18),
    S("AssetTag", 0x19),
    S("PartNumber", 0x1A),
    Gate(0x0206, 0x1B, X("Attributes", 0x1B, 1)),
    Gate(0x0207, 0x1C, D("ExtendedSize", 0x1C, 4)),
    Gate(0x0207, 0x1C, D("ConfiguredMemoryClockSpeed", 0x20, 2)),
    Gate(0x0208, 0x22, D("MinimumVoltage", 0x22, 2)),
    Gate(0x0208, 0x22, D("MaximumVoltage", 0x24, 2)),
    Gate(0x0208, 0x22, D("ConfiguredVoltage", 0x26, 2)),
};
constexpr SMBIOS_FIELD TYPE18[] = {
    Value(SmbiosShowMemErrorType, 0x04),
    Value(SmbiosShowMemErrorGranularity, 0x05),
    Value(SmbiosShowMemErrorOperation, 0x06),
    X("VendorSyndrome", 0x07, 4),
    X("MemoryArrayErrorAddress", 0x0B, 4),
    X("DeviceErrorAddress", 0x0F, 4),
    X("ErrorResolution", 0x13, 4),
};
constexpr SMBIOS_FIELD TYPE19[] = {
    X("StartingAddress", 0x04, 4),
    X("EndingAddress", 0x08, 4),
    X("MemoryArrayHandle", 0x0C, 2),
    X("PartitionWidth", 0x0E, 1),
    Gate(0x0207, 0x0F, X("ExtendedStartingAddress", 0x0F, 8)),
    Gate(0x0207, 0x0F, X("ExtendedEndingAddress", 0x17, 8)),
};
constexpr SMBIOS_FIELD TYPE20[] = {
    X("StartingAddress", 0x04, 4),
    X("EndingAddress", 0x08, 4),
    X("MemoryDeviceHandle", 0x0C, 2),
    X("MemoryArrayMappedAddressHandle", 0x0E, 2),
    X("PartitionRowPosition", 0x10, 1),
    X("InterleavePosition", 0x11, 1),
    X("InterleavedDataDepth", 0x12, 1),
    Gate(0x0207, 0x13, X("ExtendedStartingAddress", 0x13, 8)),
    Gate(0x0207, 0x13, X("ExtendedEndingAddress", 0x1B, 8)),
};
constexpr SMBIOS_FIELD TYPE21[] = {
    Value(SmbiosShowPointingDeviceType, 0x04),
    Value(SmbiosShowPointingDeviceInterface, 0x05),
    D("NumberOfButtons", 0x06, 1),
};
constexpr SMBIOS_FIELD TYPE22[] = {
    S("Location", 0x04),
    S("Manufacturer", 0x05),
    S("ManufactureDate", 0x06),
    S("SerialNumber", 0x07),
    S("DeviceName", 0x08),
    Value(SmbiosShowBatteryChemistry, 0x09),
    X("DeviceCapacity", 0x0A, 2),
    X("DesignVoltage", 0x0C, 2),
    S("SBDSVersionNumber", 0x0E),
    X("MaximumErrorInBatteryData", 0x0F, 1),
    X("SBDSSerialNumber", 0x10, 2),
    Decode(Adapt<SmbiosShowSbdsManufactureDate, UINT16>, 0x12, 2),
    S("SBDSDeviceChemistry", 0x14),
    X("DesignCapacityMultiplier", 0x15, 1),
    X("OEMSpecific", 0x16, 4),
};
constexpr SMBIOS_FIELD TYPE23[] = {
    Decode(Adapt<SmbiosShowResetCapabilities, UINT8>, 0x04, 1),
    X("ResetCount", 0x05, 2),
    X("ResetLimit", 0x07, 2),
    X("TimerInterval", 0x09, 2),
    X("Timeout", 0x0B, 2),
};
constexpr SMBIOS_FIELD TYPE24[] = {Decode(Adapt<SmbiosShowHardwareSecurity, UINT8>, 0x04, 1)};
constexpr SMBIOS_FIELD TYPE25[] = {
    X("NextScheduledPowerOnMonth", 0x04, 1),  X("NextScheduledPowerOnDayOfMonth", 0x05, 1),
    X("NextScheduledPowerOnHour", 0x06, 1),   X("NextScheduledPowerOnMinute", 0x07, 1),
    X("NextScheduledPowerOnSecond", 0x08, 1),
};
#define PROBE_VALUES                                                                                         \
  X("MaximumValue", 0x06, 2), X("MinimumValue", 0x08, 2), X("Resolution", 0x0A, 2), X("Tolerance", 0x0C, 2), \
      X("Accuracy", 0x0E, 2), X("OEMDefined", 0x10, 4), X("NominalValue", 0x14, 2)
constexpr SMBIOS_FIELD TYPE26[] = {
    S("Description", 0x04),
    Value(SmbiosShowVoltageProbeLocation, 0x05),
    Value(SmbiosShowVoltageProbeStatus, 0x05),
    PROBE_VALUES,
};
constexpr SMBIOS_FIELD TYPE27[] = {
    X("TemperatureProbeHandle", 0x04, 2),
    Value(SmbiosShowCoolingDeviceStatus, 0x06),
    Value(SmbiosShowCoolingDeviceType, 0x06),
    X("CoolingUnitGroup", 0x07, 1),
    X("OEMDefined", 0x08, 4),
    X("NominalSpeed", 0x0C, 2),
    Gate(0x0207, 0x0E, S("Description", 0x0E)),
};
constexpr SMBIOS_FIELD TYPE28[] = {
    S("Description", 0x04),
    Value(SmbiosShowTemperatureProbeStatus, 0x05),
    Value(SmbiosShowTemperatureProbeLocation, 0x05),
    PROBE_VALUES,
};
constexpr SMBIOS_FIELD TYPE29[] = {
    S("Description", 0x04),
    Value(SmbiosShowCurrentProbeStatus, 0x05),
    Value(SmbiosShowCurrentProbeLocation, 0x05),
    PROBE_VALUES,
};
#undef PROBE_VALUES
constexpr SMBIOS_FIELD TYPE30[] = {S("ManufacturerName", 0x04),
                                   Decode(Adapt<SmbiosShowOobConnections, UINT8>, 0x05, 1)};
constexpr SMBIOS_FIELD TYPE31[] = {Custom(Message<STR_SMBIOSVIEW_BIS_RESERVED>)};
constexpr SMBIOS_FIELD TYPE32[] = {Dump("Reserved", 0x04, 6),
                                   Decode(Adapt<SmbiosShowSystemBootStatus, UINT8>, 0x0A, 1)};
constexpr SMBIOS_FIELD TYPE33[] = {
    Value(SmbiosShowMemErrorType, 0x04),
    Value(SmbiosShowMemErrorGranularity, 0x05),
    Value(SmbiosShowMemErrorOperation, 0x06),
    X("VendorSyndrome", 0x07, 4),
    X("MemoryArrayErrorAddress", 0x0B, 8),
    X("DeviceErrorAddress", 0x13, 8),
    X("ErrorResolution", 0x1B, 4),
};
constexpr SMBIOS_FIELD TYPE34[] = {
    S("Description", 0x04),
    Value(SmbiosShowManagementDeviceType, 0x05),
    X("Address", 0x06, 4),
    Value(SmbiosShowManagementDeviceAddrType, 0x0A),
};
constexpr SMBIOS_FIELD TYPE35[] = {
    S("Description", 0x04),
    X("ManagementDeviceHandle", 0x05, 2),
    X("ComponentHandle", 0x07, 2),
    X("ThresholdHandle", 0x09, 2),
};
constexpr SMBIOS_FIELD TYPE36[] = {
    X("LowerThresholdNonCritical", 0x04, 2),    X("UpperThresholdNonCritical", 0x06, 2),
    X("LowerThresholdCritical", 0x08, 2),       X("UpperThresholdCritical", 0x0A, 2),
    X("LowerThresholdNonRecoverable", 0x0C, 2), X("UpperThresholdNonRecoverable", 0x0E, 2),
};
constexpr SMBIOS_FIELD TYPE37[] = {
    Value(SmbiosShowMemoryChannelType, 0x04),
    X("MaximumChannelLoad", 0x05, 1),
    X("MemoryDeviceCount", 0x06, 1),
    Custom(ChannelDevices),
};
constexpr SMBIOS_FIELD TYPE38[] = {
    Value(SmbiosShowBmcInterfaceType, 0x04),
    X("IPMISpecificationRevision", 0x05, 1),
    X("I2CSlaveAddress", 0x06, 1),
    X("NVStorageDeviceAddress", 0x07, 1),
    X("BaseAddress", 0x08, 8),
};
constexpr SMBIOS_FIELD TYPE39[] = {
    X("PowerUnitGroup", 0x04, 1),
    S("Location", 0x05),
    S("DeviceName", 0x06),
    S("Manufacturer", 0x07),
    S("SerialNumber", 0x08),
    S("AssetTagNumber", 0x09),
    S("ModelPartNumber", 0x0A),
    S("RevisionLevel", 0x0B),
    X("MaxPowerCapacity", 0x0C, 2),
    Decode(Adapt<SmbiosShowPowerSupplyCharacteristics, UINT16>, 0x0E, 2),
    X("InputVoltageProbeHandle", 0x10, 2),
    X("CoolingDeviceHandle", 0x12, 2),
    X("InputCurrentProbeHandle", 0x14, 2),
};
constexpr SMBIOS_FIELD TYPE40[] = {Custom(AdditionalInformation)};
constexpr SMBIOS_FIELD TYPE41[] = {
    S("ReferenceDesignation", 0x04), Custom(DeviceStatus), X("DeviceTypeInstance", 0x06, 1),
    X("SegmentGroupNum", 0x07, 2),   X("BusNum", 0x09, 1), X("DevFuncNum", 0x0A, 1),
};
constexpr SMBIOS_FIELD TYPE42[] = {X("InterfaceType", 0x04, 1)};
constexpr SMBIOS_FIELD TYPE126[] = {Custom(Message<STR_SMBIOSVIEW_INACTIVE>)};
constexpr SMBIOS_FIELD TYPE127[] = {Custom(Message<STR_SMBIOSVIEW_END_OF_TABLE>)};

struct SMBIOS_TYPE_FIELDS {
  UINT8 Type;
  std::span<const SMBIOS_FIELD> Fields;
};
constexpr SMBIOS_TYPE_FIELDS TYPE_FIELDS[] = {
    {0, TYPE0},   {1, TYPE1},   {2, TYPE2},   {3, TYPE3},     {4, TYPE4},     {5, TYPE5},   {6, TYPE6},   {7, TYPE7},
    {8, TYPE8},   {9, TYPE9},   {10, TYPE10}, {11, TYPE11},   {12, TYPE11},   {13, TYPE13}, {14, TYPE14}, {15, TYPE15},
    {16, TYPE16}, {17, TYPE17}, {18, TYPE18}, {19, TYPE19},   {20, TYPE20},   {21, TYPE21}, {22, TYPE22}, {23, TYPE23},
    {24, TYPE24}, {25, TYPE25}, {26, TYPE26}, {27, TYPE27},   {28, TYPE28},   {29, TYPE29}, {30, TYPE30}, {31, TYPE31},
    {32, TYPE32}, {33, TYPE33}, {34, TYPE34}, {35, TYPE35},   {36, TYPE36},   {37, TYPE37}, {38, TYPE38}, {39, TYPE39},
    {40, TYPE40}, {41, TYPE41}, {42, TYPE42}, {126, TYPE126}, {127, TYPE127},
};

void SmbiosAnchorText(CHAR8* Destination, const UINT8* Source, UINTN Length) {
  for (UINTN At = 0; At < Length; ++At) Destination[At] = CHAR8(Source[At]);
  Destination[Length] = 0;
}

}  // namespace

void SmbiosShowEntryPoint(const SMBIOS_TABLE_ENTRY_POINT* Entry, UINT8 Option) {
  if (!Entry) {
    SmbiosSay(STR_SMBIOSVIEW_TABLE_NULL);
    return;
  }
  if (Option == SHOW_NONE) return;
  if (Option >= SHOW_NORMAL) {
    CHAR8 Anchor[6];
    SmbiosAnchorText(Anchor, Entry->AnchorString, 4);
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT);
    SmbiosSay(STR_SMBIOSVIEW_ANCHOR, Anchor);
    SmbiosSay(STR_SMBIOSVIEW_EPS_CHECKSUM, UINT32(Entry->EntryPointStructureChecksum));
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT_LENGTH, UINT32(Entry->EntryPointLength));
    SmbiosSay(STR_SMBIOSVIEW_VERSION, UINT32(Entry->MajorVersion), UINT32(Entry->MinorVersion));
    SmbiosSay(STR_SMBIOSVIEW_STRUCTURE_COUNT, UINT32(Entry->NumberOfSmbiosStructures));
    SmbiosSay(STR_SMBIOSVIEW_MAX_STRUCT_SIZE, UINT32(Entry->MaxStructureSize));
    SmbiosSay(STR_SMBIOSVIEW_TABLE_ADDRESS, reinterpret_cast<void*>(UINTN(Entry->TableAddress)));
    SmbiosSay(STR_SMBIOSVIEW_TABLE_LENGTH, UINT32(Entry->TableLength));
  }
  if (Option >= SHOW_DETAIL) {
    CHAR8 Anchor[6];
    SmbiosAnchorText(Anchor, Entry->IntermediateAnchorString, 5);
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, UINT32(Entry->EntryPointRevision));
    SmbiosSay(STR_SMBIOSVIEW_BCD_REVISION, UINT32(Entry->SmbiosBcdRevision));
    SmbiosSay(STR_SMBIOSVIEW_INTER_ANCHOR, Anchor);
    SmbiosSay(STR_SMBIOSVIEW_INTER_CHECKSUM, UINT32(Entry->IntermediateChecksum));
    SmbiosSay(STR_SMBIOSVIEW_FORMATTED_AREA);
    Debug1HexDump(2, 0, sizeof(Entry->FormattedArea), Entry->FormattedArea);
  }
  FormatConsolePrint(u"\n");
}

void SmbiosShowEntryPoint64(const SMBIOS_TABLE_3_0_ENTRY_POINT* Entry, UINT8 Option) {
  if (!Entry) {
    SmbiosSay(STR_SMBIOSVIEW_TABLE_NULL);
    return;
  }
  if (Option == SHOW_NONE) return;
  if (Option >= SHOW_NORMAL) {
    CHAR8 Anchor[6];
    SmbiosAnchorText(Anchor, Entry->AnchorString, 5);
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT_64);
    SmbiosSay(STR_SMBIOSVIEW_ANCHOR, Anchor);
    SmbiosSay(STR_SMBIOSVIEW_EPS_CHECKSUM, UINT32(Entry->EntryPointStructureChecksum));
    SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT_LENGTH, UINT32(Entry->EntryPointLength));
    SmbiosSay(STR_SMBIOSVIEW_VERSION, UINT32(Entry->MajorVersion), UINT32(Entry->MinorVersion));
    SmbiosSay(STR_SMBIOSVIEW_DOC_REVISION, UINT32(Entry->DocRev));
    SmbiosSay(STR_SMBIOSVIEW_TABLE_MAX_SIZE, UINT32(Entry->TableMaximumSize));
    SmbiosSay(STR_SMBIOSVIEW_TABLE_ADDRESS, reinterpret_cast<void*>(UINTN(Entry->TableAddress)));
  }
  if (Option >= SHOW_DETAIL) SmbiosSay(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, UINT32(Entry->EntryPointRevision));
  FormatConsolePrint(u"\n");
}

EFI_STATUS SmbiosShowStructure(const SMBIOS_STRUCT_VIEW& Structure, UINT8 Option) {
  if (!Structure.Start) return EFI_INVALID_PARAMETER;
  if (Option == SHOW_NONE) return EFI_SUCCESS;
  SmbiosShowValue(SmbiosShowStructureType, Structure.Type(), SHOW_DETAIL);
  SmbiosSay(STR_SMBIOSVIEW_FORMAT_PART_LENGTH, UINT32(Structure.Length));
  SmbiosSay(STR_SMBIOSVIEW_STRUCTURE_HANDLE, UINT32(Structure.Handle()));
  if (Option == SHOW_OUTLINE) return EFI_SUCCESS;
  for (const SMBIOS_TYPE_FIELDS& Type : TYPE_FIELDS) {
    if (Type.Type != Structure.Type()) continue;
    for (const SMBIOS_FIELD& Field : Type.Fields) {
      if (!GatePasses(Field, Structure)) continue;
      if (!ShowField(Field, Structure, Option)) break;
    }
    return EFI_SUCCESS;
  }
  SmbiosSay(STR_SMBIOSVIEW_TYPE_UNDEFINED);
  return EFI_SUCCESS;
}
