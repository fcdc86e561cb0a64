// ACPI: the table protocol, the root pointer and common table header, and the iSCSI boot firmware table.
#pragma once

#include "uefi/base.h"

struct EFI_ACPI_TABLE_PROTOCOL;
inline constexpr EFI_GUID EFI_ACPI_TABLE_PROTOCOL_GUID = {
    0xffe06bdd, 0x6107, 0x46a6, {0x7b, 0xb2, 0x5a, 0x9c, 0x7e, 0xc5, 0x27, 0x5c}};

// InstallAcpiTable copies the table, fixes its checksum, and links it from the RSDT and XSDT.
struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_STATUS(EFIAPI* InstallAcpiTable)(const EFI_ACPI_TABLE_PROTOCOL* This, const void* AcpiTableBuffer,
                                       UINTN AcpiTableBufferSize, UINTN* TableKey);
  EFI_STATUS(EFIAPI* UninstallAcpiTable)(const EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);
};

#pragma pack(push, 1)

constexpr UINT64 EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER_SIGNATURE = 0x2052545020445352ULL;  // "RSD PTR "
constexpr UINT8 EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION = 0x00;
constexpr UINT8 EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER_REVISION = 0x02;

struct EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Reserved;
  UINT32 RsdtAddress;
};
static_assert(sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 20);

// Checksum covers the first 20 bytes, ExtendedChecksum all Length bytes.
struct EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);

// The header of every system description table; Checksum makes the byte sum of all Length bytes zero.
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);

constexpr UINT32 EFI_ACPI_RSDT_SIGNATURE = SIGNATURE_32('R', 'S', 'D', 'T');
constexpr UINT32 EFI_ACPI_XSDT_SIGNATURE = SIGNATURE_32('X', 'S', 'D', 'T');
constexpr UINT32 EFI_ACPI_FADT_SIGNATURE = SIGNATURE_32('F', 'A', 'C', 'P');
constexpr UINT32 EFI_ACPI_FACS_SIGNATURE = SIGNATURE_32('F', 'A', 'C', 'S');
// Fields of the FADT and the FACS by byte offset: where the FACS is, and its waking vectors and flags.
constexpr UINTN EFI_ACPI_FADT_FIRMWARE_CTRL = 36;
constexpr UINTN EFI_ACPI_FADT_X_FIRMWARE_CTRL = 132;
constexpr UINTN EFI_ACPI_FACS_WAKING_VECTOR = 12;
constexpr UINTN EFI_ACPI_FACS_FLAGS = 20;  // bit 1: 64-bit wake supported
constexpr UINTN EFI_ACPI_FACS_X_WAKING_VECTOR = 24;
constexpr UINTN EFI_ACPI_FACS_VERSION = 32;
constexpr UINTN EFI_ACPI_FACS_OSPM_FLAGS = 36;  // bit 0: 64-bit wake asked for
constexpr UINTN EFI_ACPI_FACS_FIELDS_SIZE = 40;
constexpr UINT32 EFI_ACPI_DSDT_SIGNATURE = SIGNATURE_32('D', 'S', 'D', 'T');
constexpr UINT32 EFI_ACPI_SSDT_SIGNATURE = SIGNATURE_32('S', 'S', 'D', 'T');
constexpr UINT32 EFI_ACPI_MADT_SIGNATURE = SIGNATURE_32('A', 'P', 'I', 'C');
constexpr UINT32 EFI_ACPI_MCFG_SIGNATURE = SIGNATURE_32('M', 'C', 'F', 'G');
constexpr UINT32 EFI_ACPI_HPET_SIGNATURE = SIGNATURE_32('H', 'P', 'E', 'T');
constexpr UINT32 EFI_ACPI_BGRT_SIGNATURE = SIGNATURE_32('B', 'G', 'R', 'T');

// ---- iSCSI boot firmware table ----------------------------------------------------------------------------------
// Offsets are from the start of the table; addresses are IPv6, IPv4 ones mapped (::ffff:a.b.c.d).

constexpr UINT32 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_SIGNATURE = SIGNATURE_32('i', 'B', 'F', 'T');
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_REVISION = 0x01;

struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT8 Reserved[12];
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_HEADER) == 48);

struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER {
  UINT8 StructureId;
  UINT8 Version;
  UINT16 Length;
  UINT8 Index;
  UINT8 Flags;
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER) == 6);

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE_ID = 1;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE_ID = 2;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE_ID = 3;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_ID = 4;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_VERSION = 1;

// The control structure; more NIC and target offset pairs follow when more than two are described.
struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  UINT16 Extensions;
  UINT16 InitiatorOffset;
  UINT16 NIC0Offset;
  UINT16 Target0Offset;
  UINT16 NIC1Offset;
  UINT16 Target1Offset;
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE) == 18);

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_CONTROL_STRUCTURE_FLAG_BOOT_FAILOVER = 0x01;

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE_FLAG_BLOCK_VALID = 0x01;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE_FLAG_BOOT_SELECTED = 0x02;

struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS ISnsServer;
  EFI_IPv6_ADDRESS SlpServer;
  EFI_IPv6_ADDRESS PrimaryRadiusServer;
  EFI_IPv6_ADDRESS SecondaryRadiusServer;
  UINT16 IScsiNameLength;
  UINT16 IScsiNameOffset;
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_INITIATOR_STRUCTURE) == 74);

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE_FLAG_BLOCK_VALID = 0x01;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE_FLAG_BOOT_SELECTED = 0x02;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE_FLAG_GLOBAL = 0x04;

// Origin: the prefix origin of the address (1 manual, 3 DHCP).
struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT8 SubnetMaskPrefixLength;
  UINT8 Origin;
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS PrimaryDns;
  EFI_IPv6_ADDRESS SecondaryDns;
  EFI_IPv6_ADDRESS DhcpServer;
  UINT16 VLanTag;
  UINT8 Mac[6];
  UINT16 PciLocation;  // bus << 8 | device << 3 | function
  UINT16 HostNameLength;
  UINT16 HostNameOffset;
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE) == 102);
static_assert(offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_NIC_STRUCTURE, VLanTag) == 88);

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_FLAG_BLOCK_VALID = 0x01;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_FLAG_BOOT_SELECTED = 0x02;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_FLAG_RADIUS_CHAP = 0x04;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_FLAG_RADIUS_RCHAP = 0x08;

constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_CHAP_TYPE_NO_CHAP = 0;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_CHAP_TYPE_CHAP = 1;
constexpr UINT8 EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE_CHAP_TYPE_MUTUAL_CHAP = 2;

struct EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE {
  EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_STRUCTURE_HEADER Header;
  EFI_IPv6_ADDRESS Ip;
  UINT16 Port;
  UINT8 BootLun[8];
  UINT8 CHAPType;
  UINT8 NicIndex;
  UINT16 IScsiTargetNameLength;
  UINT16 IScsiTargetNameOffset;
  UINT16 CHAPNameLength;
  UINT16 CHAPNameOffset;
  UINT16 CHAPSecretLength;
  UINT16 CHAPSecretOffset;
  UINT16 ReverseCHAPNameLength;
  UINT16 ReverseCHAPNameOffset;
  UINT16 ReverseCHAPSecretLength;
  UINT16 ReverseCHAPSecretOffset;
};
static_assert(sizeof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE) == 54);
static_assert(offsetof(EFI_ACPI_ISCSI_BOOT_FIRMWARE_TABLE_TARGET_STRUCTURE, CHAPType) == 32);

#pragma pack(pop)
