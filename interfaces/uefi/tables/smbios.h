// SMBIOS: the protocol that keeps the records, the 2.1 and 3.0 entry points, and the common structure records.
#pragma once

#include "uefi/base.h"

using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TYPE = UINT8;
using EFI_SMBIOS_STRING = UINT8;  // a 1-based index into the strings after a record; 0 for none
using SMBIOS_TABLE_STRING = UINT8;

// Add picks a free handle when given this one; GetNext starts a walk from it.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;
// Handles from here up to 0xFFFF are set apart, so ordinary records take theirs from 0 to 0xFEFF.
// SMBIOS_HANDLE_PI_RESERVED lies inside this range and so can't collide with a real record's
// handle.
constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_RESERVED_BEGIN = 0xFF00;
constexpr UINTN SMBIOS_STRING_MAX_LENGTH = 64;

#pragma pack(push, 1)

// Every record: this header, Length bytes of formatted area in all, then its strings, each NUL-terminated,
// the set ended by one more NUL (two NULs when there are none).
struct SMBIOS_STRUCTURE {
  EFI_SMBIOS_TYPE Type;
  // Counts the header and the fixed fields but not the strings. To reach the next record, skip
  // Length bytes and then scan past the double NUL.
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);
using EFI_SMBIOS_TABLE_HEADER = SMBIOS_STRUCTURE;

// The 32-bit entry point carries two checksums, each chosen so that the bytes it covers add up to
// 0 modulo 256. The inner one covers the 15 bytes from IntermediateAnchorString on and the outer
// one all 31, so the inner must be filled in first.
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];  // "_SM_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;
  // Sixteen bits cap the whole table at 65535 bytes, and the 32-bit TableAddress keeps it below 4
  // GiB. The 3.0 entry point widens both.
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  // The version as two BCD digits: 2.8 is 0x28.
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24);

struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];  // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  // An upper bound on the table's size, not its exact length. There is no record count here, so a
  // walk ends at the type 127 record or at this limit.
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16);

// Record types.
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION = 2;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE = 3;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_PROCESSOR_INFORMATION = 4;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_CONTROLLER_INFORMATION = 5;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_MODULE_INFORMATON = 6;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_CACHE_INFORMATION = 7;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_PORT_CONNECTOR_INFORMATION = 8;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_SLOTS = 9;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_ONBOARD_DEVICE_INFORMATION = 10;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_OEM_STRINGS = 11;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_CONFIGURATION_OPTIONS = 12;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION = 13;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_GROUP_ASSOCIATIONS = 14;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_EVENT_LOG = 15;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY = 16;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_DEVICE = 17;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_32BIT_MEMORY_ERROR_INFORMATION = 18;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS = 19;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_DEVICE_MAPPED_ADDRESS = 20;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_BUILT_IN_POINTING_DEVICE = 21;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_PORTABLE_BATTERY = 22;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_RESET = 23;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_HARDWARE_SECURITY = 24;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_POWER_CONTROLS = 25;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_VOLTAGE_PROBE = 26;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_COOLING_DEVICE = 27;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_TEMPERATURE_PROBE = 28;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_ELECTRICAL_CURRENT_PROBE = 29;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_OUT_OF_BAND_REMOTE_ACCESS = 30;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_BOOT_INTEGRITY_SERVICE = 31;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_BOOT_INFORMATION = 32;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_64BIT_MEMORY_ERROR_INFORMATION = 33;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MANAGEMENT_DEVICE = 34;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MANAGEMENT_DEVICE_COMPONENT = 35;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MANAGEMENT_DEVICE_THRESHOLD_DATA = 36;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MEMORY_CHANNEL = 37;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_IPMI_DEVICE_INFORMATION = 38;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_SYSTEM_POWER_SUPPLY = 39;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_ADDITIONAL_INFORMATION = 40;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_ONBOARD_DEVICES_EXTENDED_INFORMATION = 41;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_MANAGEMENT_CONTROLLER_HOST_INTERFACE = 42;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_TPM_DEVICE = 43;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_PROCESSOR_ADDITIONAL_INFORMATION = 44;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_INACTIVE = 126;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_TYPE_END_OF_TABLE = 127;
// The types with the top bit set belong to vendors. Their layout past the header can't be known
// from the type alone.
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_OEM_BEGIN = 128;
constexpr EFI_SMBIOS_TYPE EFI_SMBIOS_OEM_END = 255;

// Type 0.
struct SMBIOS_TABLE_TYPE0 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Vendor;
  SMBIOS_TABLE_STRING BiosVersion;
  UINT16 BiosSegment;
  SMBIOS_TABLE_STRING BiosReleaseDate;
  // Counts 64 KiB blocks less one, so 0x0F means 1 MiB. 0xFF sends the reader to ExtendedBiosSize.
  UINT8 BiosSize;
  UINT64 BiosCharacteristics;
  UINT8 BIOSCharacteristicsExtensionBytes[2];
  UINT8 SystemBiosMajorRelease;
  UINT8 SystemBiosMinorRelease;
  UINT8 EmbeddedControllerFirmwareMajorRelease;
  UINT8 EmbeddedControllerFirmwareMinorRelease;
  // The top two bits choose the unit, 0 for MiB and 1 for GiB: 0x0020 is 32 MiB and 0x4001 is 1
  // GiB. A record from an older version may end before this field, so Hdr.Length must be at least
  // 0x1A before it is read; the same test applies to the later fields of the other types.
  UINT16 ExtendedBiosSize;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE0) == 0x1A);
static_assert(offsetof(SMBIOS_TABLE_TYPE0, BiosCharacteristics) == 0x0A);

// Type 1.
struct SMBIOS_TABLE_TYPE1 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  // The first three GUID fields are little-endian in memory, so a UUID printed as 00112233-...
  // starts with the bytes 33 22 11 00.
  EFI_GUID Uuid;
  UINT8 WakeUpType;
  SMBIOS_TABLE_STRING SKUNumber;
  SMBIOS_TABLE_STRING Family;
};
// 27 bytes holds only under the packing above; natural alignment would pad the record to 28 and
// Hdr.Length taken from sizeof would be wrong.
static_assert(sizeof(SMBIOS_TABLE_TYPE1) == 0x1B);
static_assert(offsetof(SMBIOS_TABLE_TYPE1, WakeUpType) == 0x18);

// Type 2.
struct SMBIOS_TABLE_TYPE2 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING ProductName;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 FeatureFlag;
  SMBIOS_TABLE_STRING LocationInChassis;
  UINT16 ChassisHandle;
  UINT8 BoardType;
  UINT8 NumberOfContainedObjectHandles;
  // Stands for NumberOfContainedObjectHandles entries, so sizeof is not the record length. The
  // length is 0x0F + 2 * count: 15 bytes with no handles, 21 with three.
  UINT16 ContainedObjectHandles[1];
};
static_assert(offsetof(SMBIOS_TABLE_TYPE2, ContainedObjectHandles) == 0x0F);

// Type 3.
struct CONTAINED_ELEMENT {
  UINT8 ContainedElementType;
  UINT8 ContainedElementMinimum;
  UINT8 ContainedElementMaximum;
};

struct SMBIOS_TABLE_TYPE3 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Manufacturer;
  // The enclosure type is in the low seven bits, and bit 7 tells whether a lock is present. It is
  // unrelated to Hdr.Type.
  UINT8 Type;
  SMBIOS_TABLE_STRING Version;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  UINT8 BootupState;
  UINT8 PowerSupplyState;
  UINT8 ThermalState;
  UINT8 SecurityStatus;
  UINT8 OemDefined[4];
  UINT8 Height;
  UINT8 NumberofPowerCords;
  UINT8 ContainedElementCount;
  // The stride of the elements that follow. SKUNumber has no fixed offset: it sits at 0x15 + count
  // * stride, so two elements of 3 bytes put it at 0x1B.
  UINT8 ContainedElementRecordLength;
  // CONTAINED_ELEMENT ContainedElements[ContainedElementCount], then SMBIOS_TABLE_STRING SKUNumber.
};
static_assert(sizeof(SMBIOS_TABLE_TYPE3) == 0x15);

// Type 4.
struct PROCESSOR_ID_DATA {
  UINT32 Signature;
  UINT32 FeatureFlags;
};

struct SMBIOS_TABLE_TYPE4 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING Socket;
  UINT8 ProcessorType;
  // 0xFE means that the family doesn't fit here and is in ProcessorFamily2.
  UINT8 ProcessorFamily;
  SMBIOS_TABLE_STRING ProcessorManufacturer;
  PROCESSOR_ID_DATA ProcessorId;
  SMBIOS_TABLE_STRING ProcessorVersion;
  // With bit 7 set, the low seven bits give the voltage in tenths: 0x8C is 12 tenths, or 1.2 V.
  UINT8 Voltage;
  UINT16 ExternalClock;
  UINT16 MaxSpeed;
  UINT16 CurrentSpeed;
  UINT8 Status;
  UINT8 ProcessorUpgrade;
  // The three cache handles name type 7 records; 0xFFFF stands for no such record.
  UINT16 L1CacheHandle;
  UINT16 L2CacheHandle;
  UINT16 L3CacheHandle;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  // The byte-sized counts hold 0xFF when the number is too large for them, and the 16-bit fields
  // at the end have the real one: 300 cores give 0xFF here and 300 in CoreCount2.
  UINT8 CoreCount;
  UINT8 EnabledCoreCount;
  UINT8 ThreadCount;
  UINT16 ProcessorCharacteristics;
  UINT16 ProcessorFamily2;
  UINT16 CoreCount2;
  UINT16 EnabledCoreCount2;
  UINT16 ThreadCount2;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE4) == 0x30);
static_assert(offsetof(SMBIOS_TABLE_TYPE4, ProcessorVersion) == 0x10);
static_assert(offsetof(SMBIOS_TABLE_TYPE4, CoreCount) == 0x23);

// Type 7.
struct SMBIOS_TABLE_TYPE7 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING SocketDesignation;
  UINT16 CacheConfiguration;
  // Bit 15 chooses the unit, 1 KiB when clear and 64 KiB when set: 0x0200 is 512 KiB and 0x8010 is
  // 1 MiB. The 32-bit sizes at the end use bit 31 the same way.
  UINT16 MaximumCacheSize;
  UINT16 InstalledSize;
  UINT16 SupportedSRAMType;
  UINT16 CurrentSRAMType;
  UINT8 CacheSpeed;
  UINT8 ErrorCorrectionType;
  UINT8 SystemCacheType;
  UINT8 Associativity;
  UINT32 MaximumCacheSize2;
  UINT32 InstalledSize2;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE7) == 0x1B);

// Type 8.
struct SMBIOS_TABLE_TYPE8 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING InternalReferenceDesignator;
  UINT8 InternalConnectorType;
  SMBIOS_TABLE_STRING ExternalReferenceDesignator;
  UINT8 ExternalConnectorType;
  UINT8 PortType;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE8) == 9);

// Type 9, as far as the fixed part of version 3.2 goes.
struct SMBIOS_TABLE_TYPE9 {
  SMBIOS_STRUCTURE Hdr;
  SMBIOS_TABLE_STRING SlotDesignation;
  UINT8 SlotType;
  UINT8 SlotDataBusWidth;
  UINT8 CurrentUsage;
  UINT8 SlotLength;
  UINT16 SlotID;
  UINT8 SlotCharacteristics1;
  UINT8 SlotCharacteristics2;
  UINT16 SegmentGroupNum;
  UINT8 BusNum;
  // The device number is in bits 7 to 3 and the function in bits 2 to 0: 0xFA is device 31,
  // function 2.
  UINT8 DevFuncNum;
  UINT8 DataBusWidth;
  // The formatted length grows with this count, 0x13 + 5 * count, so two groups make 29 bytes.
  UINT8 PeerGroupingCount;
  // Peer groups follow, 5 bytes each.
};
static_assert(sizeof(SMBIOS_TABLE_TYPE9) == 0x13);

// Type 10: pairs of (type with the enabled bit 7, description string) fill the record.
struct DEVICE_STRUCT {
  UINT8 DeviceType;
  SMBIOS_TABLE_STRING DescriptionString;
};

struct SMBIOS_TABLE_TYPE10 {
  SMBIOS_STRUCTURE Hdr;
  // No field holds the number of pairs; it follows from the length as (Hdr.Length - 4) / 2, so a
  // Length of 10 means three devices.
  DEVICE_STRUCT Device[1];
};

// Types 11 and 12.
struct SMBIOS_TABLE_TYPE11 {
  SMBIOS_STRUCTURE Hdr;
  // The strings have no index fields of their own: they are simply numbers 1 to StringCount in the
  // area after the record.
  UINT8 StringCount;
};

struct SMBIOS_TABLE_TYPE12 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 StringCount;
};

// Type 13.
struct SMBIOS_TABLE_TYPE13 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 InstallableLanguages;
  UINT8 Flags;
  UINT8 Reserved[15];
  // The number of the string naming the language in use, one of the InstallableLanguages strings
  // after the record.
  SMBIOS_TABLE_STRING CurrentLanguages;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE13) == 0x16);

// Type 16.
struct SMBIOS_TABLE_TYPE16 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Location;
  UINT8 Use;
  UINT8 MemoryErrorCorrection;
  // In KiB. 0x80000000 means that the capacity is in ExtendedMaximumCapacity, which counts bytes
  // instead.
  UINT32 MaximumCapacity;
  UINT16 MemoryErrorInformationHandle;
  UINT16 NumberOfMemoryDevices;
  UINT64 ExtendedMaximumCapacity;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE16) == 0x17);

// Type 17, as far as version 2.8 goes.
struct SMBIOS_TABLE_TYPE17 {
  SMBIOS_STRUCTURE Hdr;
  UINT16 MemoryArrayHandle;
  UINT16 MemoryErrorInformationHandle;
  UINT16 TotalWidth;
  UINT16 DataWidth;
  // 0 is an empty socket and 0xFFFF an unknown size. Otherwise the unit is MiB, or KiB with bit 15
  // set. 32 GiB would be 0x8000 MiB and clash with that bit, so Size holds 0x7FFF and ExtendedSize
  // holds 0x8000.
  UINT16 Size;
  UINT8 FormFactor;
  UINT8 DeviceSet;
  SMBIOS_TABLE_STRING DeviceLocator;
  SMBIOS_TABLE_STRING BankLocator;
  UINT8 MemoryType;
  UINT16 TypeDetail;
  UINT16 Speed;
  SMBIOS_TABLE_STRING Manufacturer;
  SMBIOS_TABLE_STRING SerialNumber;
  SMBIOS_TABLE_STRING AssetTag;
  SMBIOS_TABLE_STRING PartNumber;
  UINT8 Attributes;
  UINT32 ExtendedSize;
  UINT16 ConfiguredMemoryClockSpeed;
  // This voltage and the two after it are in millivolts, so 1200 is 1.2 V; 0 means unknown.
  UINT16 MinimumVoltage;
  UINT16 MaximumVoltage;
  UINT16 ConfiguredVoltage;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE17) == 0x28);
static_assert(offsetof(SMBIOS_TABLE_TYPE17, ExtendedSize) == 0x1C);

// Type 19.
struct SMBIOS_TABLE_TYPE19 {
  SMBIOS_STRUCTURE Hdr;
  // Both 32-bit addresses count KiB, and the end is inclusive: the first 4 GiB run from 0 to
  // 0x003FFFFF. 0xFFFFFFFF here moves the reader to the extended pair, which is in bytes.
  UINT32 StartingAddress;
  UINT32 EndingAddress;
  UINT16 MemoryArrayHandle;
  UINT8 PartitionWidth;
  UINT64 ExtendedStartingAddress;
  UINT64 ExtendedEndingAddress;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE19) == 0x1F);

// Type 20.
struct SMBIOS_TABLE_TYPE20 {
  SMBIOS_STRUCTURE Hdr;
  UINT32 StartingAddress;
  UINT32 EndingAddress;
  // Links to the type 17 record of the device; the next field links to the type 19 range that this
  // one is part of.
  UINT16 MemoryDeviceHandle;
  UINT16 MemoryArrayMappedAddressHandle;
  UINT8 PartitionRowPosition;
  UINT8 InterleavePosition;
  UINT8 InterleavedDataDepth;
  UINT64 ExtendedStartingAddress;
  UINT64 ExtendedEndingAddress;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE20) == 0x23);

// Type 32.
struct SMBIOS_TABLE_TYPE32 {
  SMBIOS_STRUCTURE Hdr;
  UINT8 Reserved[6];
  UINT8 BootStatus;
};
static_assert(sizeof(SMBIOS_TABLE_TYPE32) == 11);

// Type 127.
struct SMBIOS_TABLE_TYPE127 {
  // Only a header, but the two closing NULs still follow it, so the record takes 6 bytes in the
  // table.
  SMBIOS_STRUCTURE Hdr;
};

#pragma pack(pop)

struct EFI_SMBIOS_PROTOCOL;
inline constexpr EFI_GUID EFI_SMBIOS_PROTOCOL_GUID = {
    0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7}};

// A NULL Type walks every record.
struct EFI_SMBIOS_PROTOCOL {
  // No size is passed, so the record's end can be found only from Hdr.Length and the double NUL.
  // SmbiosHandle is read as the wanted handle and receives the one assigned.
  EFI_STATUS(EFIAPI* Add)(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE* SmbiosHandle,
                          EFI_SMBIOS_TABLE_HEADER* Record);
  // StringNumber is the 1-based number that the record's string fields hold, not an offset.
  EFI_STATUS(EFIAPI* UpdateString)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                   UINTN* StringNumber, CHAR8* String);
  EFI_STATUS(EFIAPI* Remove)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);
  // SmbiosHandle is both the position to continue from and the handle found, so a loop passes the
  // same variable back unchanged until the call fails.
  EFI_STATUS(EFIAPI* GetNext)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle, EFI_SMBIOS_TYPE* Type,
                              EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
// Four 8-byte pointers come first; this structure lies outside the packed region and relies on
// natural alignment.
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32);
