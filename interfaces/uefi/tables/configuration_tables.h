// The GUIDs of the system table's configuration tables, and the small tables defined with them.
#pragma once

#include "pi/dxe_services.h"
#include "pi/hob.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID ACPI_TABLE_GUID = {
    0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_ACPI_TABLE_GUID = {
    0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = EFI_ACPI_TABLE_GUID;
inline constexpr EFI_GUID ACPI_10_TABLE_GUID = ACPI_TABLE_GUID;
inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};
inline constexpr EFI_GUID SAL_SYSTEM_TABLE_GUID = {
    0xeb9d2d32, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID MPS_TABLE_GUID = {
    0xeb9d2d2f, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
// EFI_HOB_LIST_GUID (pi/hob.h) and EFI_DXE_SERVICES_TABLE_GUID (pi/dxe_services.h) name the other two tables
// the DXE core installs.

// The memory type information table: how many pages of each type the previous boot used, so that the next one
// can reserve them up front and keep the memory map stable across boots. The last entry has Type
// EfiMaxMemoryType.
inline constexpr EFI_GUID EFI_MEMORY_TYPE_INFORMATION_GUID = {
    0x4c19049f, 0x4137, 0x4dd3, {0x9c, 0x10, 0x8b, 0x97, 0xa8, 0x3f, 0xfd, 0xfa}};
inline constexpr const CHAR16* EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME = u"MemoryTypeInformation";

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);

// The memory attributes table: the runtime regions with their protections, descriptors following the header.
inline constexpr EFI_GUID EFI_MEMORY_ATTRIBUTES_TABLE_GUID = {
    0xdcfa911d, 0x26eb, 0x469f, {0xa2, 0x20, 0x38, 0xb7, 0xdc, 0x46, 0x12, 0x20}};
constexpr UINT32 EFI_MEMORY_ATTRIBUTES_TABLE_VERSION = 0x00000002;
constexpr UINT32 EFI_MEMORY_ATTRIBUTES_FLAGS_RT_FORWARD_CONTROL_FLOW_GUARD = 0x1;

struct EFI_MEMORY_ATTRIBUTES_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Flags;
  // EFI_MEMORY_DESCRIPTOR Entry[NumberOfEntries] follows, DescriptorSize bytes apart.
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTES_TABLE) == 16);

// The runtime properties table: which runtime services still work after ExitBootServices.
inline constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr UINT16 EFI_RT_PROPERTIES_TABLE_VERSION = 0x1;

constexpr UINT32 EFI_RT_SUPPORTED_GET_TIME = 0x0001;
constexpr UINT32 EFI_RT_SUPPORTED_SET_TIME = 0x0002;
constexpr UINT32 EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
constexpr UINT32 EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
constexpr UINT32 EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
constexpr UINT32 EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
constexpr UINT32 EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
constexpr UINT32 EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
constexpr UINT32 EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
constexpr UINT32 EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
constexpr UINT32 EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;

struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  UINT32 RuntimeServicesSupported;
};
static_assert(sizeof(EFI_RT_PROPERTIES_TABLE) == 8);

// Capsules: the flags of EFI_CAPSULE_HEADER, the scatter-gather list UpdateCapsule takes, and the table of
// capsules the firmware keeps for the operating system.
constexpr UINT32 CAPSULE_FLAGS_PERSIST_ACROSS_RESET = 0x00010000;
constexpr UINT32 CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE = 0x00020000;
constexpr UINT32 CAPSULE_FLAGS_INITIATE_RESET = 0x00040000;

struct EFI_CAPSULE_BLOCK_DESCRIPTOR {
  UINT64 Length;
  union {
    EFI_PHYSICAL_ADDRESS DataBlock;
    EFI_PHYSICAL_ADDRESS ContinuationPointer;
  } Union;
};
static_assert(sizeof(EFI_CAPSULE_BLOCK_DESCRIPTOR) == 16);

struct EFI_CAPSULE_TABLE {
  UINT32 CapsuleArrayNumber;
  void* CapsulePtr[1];
};
static_assert(offsetof(EFI_CAPSULE_TABLE, CapsulePtr) == 8);

// The capsule GUID of a firmware-management capsule.
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID = {
    0x6dcbd5ed, 0xe82d, 0x4c44, {0xbd, 0xa1, 0x71, 0x94, 0x19, 0x9a, 0xd9, 0x2a}};
