// Partition tables: the legacy master boot record, the GUID partition table, their type GUIDs, and partition info.
#pragma once

#include "uefi/system_table.h"

#pragma pack(push, 1)

// Master boot record.
constexpr UINT16 MBR_SIGNATURE = 0xAA55;
constexpr UINT32 MAX_MBR_PARTITIONS = 4;
constexpr UINT8 EXTENDED_DOS_PARTITION = 0x05;
constexpr UINT8 EXTENDED_WINDOWS_PARTITION = 0x0F;
constexpr UINT8 PMBR_GPT_PARTITION = 0xEE;
constexpr UINT8 EFI_PARTITION = 0xEF;

// StartingLBA and SizeInLBA are little-endian and unaligned.
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};
static_assert(sizeof(MBR_PARTITION_RECORD) == 16);

struct MASTER_BOOT_RECORD {
  UINT8 BootStrapCode[440];
  UINT8 UniqueMbrSignature[4];
  UINT8 Unknown[2];
  MBR_PARTITION_RECORD Partition[MAX_MBR_PARTITIONS];
  UINT16 Signature;
};
static_assert(sizeof(MASTER_BOOT_RECORD) == 512);
static_assert(offsetof(MASTER_BOOT_RECORD, Partition) == 446);

// GUID partition table.
constexpr UINT64 EFI_PTAB_HEADER_ID = 0x5452415020494645ULL;  // "EFI PART"
constexpr UINT32 EFI_GPT_HEADER_REVISION = 0x00010000;
constexpr EFI_LBA PRIMARY_PART_HEADER_LBA = 1;

// Header.HeaderSize is 92; its CRC covers the header with Header.CRC32 zero.
struct EFI_PARTITION_TABLE_HEADER {
  EFI_TABLE_HEADER Header;
  EFI_LBA MyLBA;
  EFI_LBA AlternateLBA;
  EFI_LBA FirstUsableLBA;
  EFI_LBA LastUsableLBA;
  EFI_GUID DiskGUID;
  EFI_LBA PartitionEntryLBA;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCRC32;
};
static_assert(sizeof(EFI_PARTITION_TABLE_HEADER) == 92);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, DiskGUID) == 56);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryLBA) == 72);
static_assert(offsetof(EFI_PARTITION_TABLE_HEADER, PartitionEntryArrayCRC32) == 88);

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(EFI_PARTITION_ENTRY) == 128);
static_assert(offsetof(EFI_PARTITION_ENTRY, PartitionName) == 56);

#pragma pack(pop)

// Partition entry attribute bits; bits 48-63 belong to the partition type.
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_REQUIRED = 0x0000000000000001ULL;
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO_PROTOCOL = 0x0000000000000002ULL;
constexpr UINT64 EFI_PARTITION_ATTRIBUTE_LEGACY_BIOS_BOOTABLE = 0x0000000000000004ULL;

inline constexpr EFI_GUID EFI_PART_TYPE_UNUSED_GUID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr EFI_GUID EFI_PART_TYPE_EFI_SYSTEM_PART_GUID = {
    0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};
inline constexpr EFI_GUID EFI_PART_TYPE_LEGACY_MBR_GUID = {
    0x024dee41, 0x33e7, 0x11d3, {0x9d, 0x69, 0x00, 0x08, 0xc7, 0x81, 0xf3, 0x9f}};

// Installed on each partition's handle: the record it came from.
inline constexpr EFI_GUID EFI_PARTITION_INFO_PROTOCOL_GUID = {
    0x8cf2f62c, 0xbc9b, 0x4821, {0x80, 0x8d, 0xec, 0x9e, 0xc4, 0x21, 0xa1, 0xa0}};
constexpr UINT32 EFI_PARTITION_INFO_PROTOCOL_REVISION = 0x0001000;
constexpr UINT32 PARTITION_TYPE_OTHER = 0x00;
constexpr UINT32 PARTITION_TYPE_MBR = 0x01;
constexpr UINT32 PARTITION_TYPE_GPT = 0x02;

#pragma pack(push, 1)
struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;
  UINT8 System;
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);
#pragma pack(pop)
