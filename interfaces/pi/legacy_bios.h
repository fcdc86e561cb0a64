// The legacy BIOS protocol of a compatibility support module: BBS boot devices, legacy boot and real-mode calls.
#pragma once

#include "uefi/device-path/device_path.h"

struct EFI_LEGACY_BIOS_PROTOCOL;
inline constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID = {
    0xdb9a1e3d, 0x45cb, 0x4abb, {0x85, 0x3b, 0xe5, 0x38, 0x7f, 0xdb, 0x2e, 0x2d}};

#pragma pack(push, 1)

// Real-mode register images for Int86 and FarCall86.
struct EFI_EFLAGS_REG {
  UINT32 CF : 1;
  UINT32 Reserved1 : 1;
  UINT32 PF : 1;
  UINT32 Reserved2 : 1;
  UINT32 AF : 1;
  UINT32 Reserved3 : 1;
  UINT32 ZF : 1;
  UINT32 SF : 1;
  UINT32 TF : 1;
  UINT32 IF : 1;
  UINT32 DF : 1;
  UINT32 OF : 1;
  UINT32 IOPL : 2;
  UINT32 NT : 1;
  UINT32 Reserved4 : 2;
  UINT32 VM : 1;
  UINT32 Reserved5 : 14;
};
static_assert(sizeof(EFI_EFLAGS_REG) == 4);

struct EFI_FLAGS_REG {
  UINT16 CF : 1;
  UINT16 Reserved1 : 1;
  UINT16 PF : 1;
  UINT16 Reserved2 : 1;
  UINT16 AF : 1;
  UINT16 Reserved3 : 1;
  UINT16 ZF : 1;
  UINT16 SF : 1;
  UINT16 TF : 1;
  UINT16 IF : 1;
  UINT16 DF : 1;
  UINT16 OF : 1;
  UINT16 IOPL : 2;
  UINT16 NT : 1;
  UINT16 Reserved4 : 1;
};
static_assert(sizeof(EFI_FLAGS_REG) == 2);

struct EFI_DWORD_REGS {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  EFI_EFLAGS_REG EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};
static_assert(sizeof(EFI_DWORD_REGS) == 48);

struct EFI_WORD_REGS {
  UINT16 AX;
  UINT16 ReservedAX;
  UINT16 BX;
  UINT16 ReservedBX;
  UINT16 CX;
  UINT16 ReservedCX;
  UINT16 DX;
  UINT16 ReservedDX;
  UINT16 SI;
  UINT16 ReservedSI;
  UINT16 DI;
  UINT16 ReservedDI;
  EFI_FLAGS_REG Flags;
  UINT16 ReservedFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT16 BP;
  UINT16 ReservedBP;
  UINT16 SP;
  UINT16 ReservedSP;
};
static_assert(sizeof(EFI_WORD_REGS) == 48);

struct EFI_BYTE_REGS {
  UINT8 AL, AH;
  UINT16 ReservedAX;
  UINT8 BL, BH;
  UINT16 ReservedBX;
  UINT8 CL, CH;
  UINT16 ReservedCX;
  UINT8 DL, DH;
  UINT16 ReservedDX;
};

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
  EFI_BYTE_REGS H;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);

// The BBS table: one entry per device the legacy BIOS can boot.
struct BBS_STATUS_FLAGS {
  UINT16 OldPosition : 4;
  UINT16 Reserved1 : 4;
  UINT16 Enabled : 1;
  UINT16 Failed : 1;
  UINT16 MediaPresent : 2;
  UINT16 Reserved2 : 4;
};
static_assert(sizeof(BBS_STATUS_FLAGS) == 2);

// String pointers are real-mode segment:offset pairs (linear address = segment * 16 + offset).
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  BBS_STATUS_FLAGS StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, DeviceType) == 0x14);
static_assert(offsetof(BBS_TABLE, StatusFlags) == 0x16);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 0x1C);
static_assert(offsetof(BBS_TABLE, DescStringSegment) == 0x1E);

struct ATAPI_IDENTIFY {
  UINT16 Raw[256];
};

struct HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2];
};
static_assert(offsetof(HDD_INFO, IdentifyDrive) == 21);

struct UDC_ATTRIBUTES {
  UINT8 DirectoryServiceValidity : 1;
  UINT8 RabcaUsedFlag : 1;
  UINT8 ExecuteHddDiagnosticsFlag : 1;
  UINT8 Reserved : 5;
};

#pragma pack(pop)

// Device types.
constexpr UINT16 BBS_FLOPPY = 0x01;
constexpr UINT16 BBS_HARDDISK = 0x02;
constexpr UINT16 BBS_CDROM = 0x03;
constexpr UINT16 BBS_PCMCIA = 0x04;
constexpr UINT16 BBS_USB = 0x05;
constexpr UINT16 BBS_EMBED_NETWORK = 0x06;
constexpr UINT16 BBS_BEV_DEVICE = 0x80;
constexpr UINT16 BBS_UNKNOWN = 0xFF;

// Boot priorities other than an order position.
constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xFFFC;
constexpr UINT16 BBS_LOWEST_PRIORITY = 0xFFFD;
constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xFFFE;
constexpr UINT16 BBS_IGNORE_ENTRY = 0xFFFF;

struct EFI_LEGACY_BIOS_PROTOCOL {
  BOOLEAN(EFIAPI* Int86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);
  BOOLEAN(EFIAPI* FarCall86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset, EFI_IA32_REGISTER_SET* Regs,
                             void* Stack, UINTN StackSize);
  EFI_STATUS(EFIAPI* CheckPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, void** RomImage, UINTN* RomSize,
                                  UINTN* Flags);
  EFI_STATUS(EFIAPI* InstallPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle, void** RomImage, UINTN* Flags,
                                    UINT8* DiskStart, UINT8* DiskEnd, void** RomShadowAddress, UINT32* ShadowedRomSize);
  EFI_STATUS(EFIAPI* LegacyBoot)(EFI_LEGACY_BIOS_PROTOCOL* This, BBS_BBS_DEVICE_PATH* BootOption,
                                 UINT32 LoadOptionsSize, void* LoadOptions);
  EFI_STATUS(EFIAPI* UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 Leds);
  // The tables belong to the legacy BIOS; callers may change the boot priorities in place.
  EFI_STATUS(EFIAPI* GetBbsInfo)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                                 BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL* This);
  EFI_STATUS(EFIAPI* PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* BbsCount, BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* GetLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize, UINTN Region,
                                      UINTN Alignment, void** LegacyMemoryAddress);
  EFI_STATUS(EFIAPI* CopyLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize,
                                       void* LegacyMemoryAddress, void* LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI* BootUnconventionalDevice)(EFI_LEGACY_BIOS_PROTOCOL* This, UDC_ATTRIBUTES Attributes,
                                               UINTN BbsEntry, void* BeerData, void* ServiceAreaData);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
