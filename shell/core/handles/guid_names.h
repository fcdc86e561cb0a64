// Handle parsing: display names of protocol and data GUIDs (and the reverse), stable index numbers for
// handles, driver names, and the driver/controller/child relationships of the handle database.
#pragma once

#include "uefi/base.h"
#include "uefi/hii/hii_package.h"
#include "uefi/system_table.h"

// Called with (handle, verbose); returns a pool text or NULL.
using PROTOCOL_INFO_DUMPER = CHAR16* (*)(EFI_HANDLE Handle, BOOLEAN Verbose);

struct GUID_NAME_ENTRY {
  EFI_STRING_ID StringId;
  const EFI_GUID* Guid;
  PROTOCOL_INFO_DUMPER Dumper;
};

// 256 rows, then the terminating row of "UnknownDevice".
extern const GUID_NAME_ENTRY HANDLE_INFO_MAIN_TABLE[];
extern const UINTN HANDLE_INFO_MAIN_TABLE_ROWS;

inline constexpr EFI_GUID HANDLE_INFO_PACKAGE_LIST_GUID = {
    0xb8969637, 0x81de, 0x43af, {0xbc, 0x9a, 0x24, 0xd9, 0x89, 0x13, 0xf2, 0xf6}};

// Relation bits of a handle, relative to a driver image and/or a controller.
using HANDLE_RELATION_FLAGS = UINT64;
inline constexpr HANDLE_RELATION_FLAGS HR_IMAGE_HANDLE = 0x2;
inline constexpr HANDLE_RELATION_FLAGS HR_DRIVER_BINDING_HANDLE = 0x4;
inline constexpr HANDLE_RELATION_FLAGS HR_DEVICE_DRIVER = 0x8;
inline constexpr HANDLE_RELATION_FLAGS HR_BUS_DRIVER = 0x10;
inline constexpr HANDLE_RELATION_FLAGS HR_DRIVER_CONFIGURATION_HANDLE = 0x20;
inline constexpr HANDLE_RELATION_FLAGS HR_DRIVER_DIAGNOSTICS_HANDLE = 0x40;
inline constexpr HANDLE_RELATION_FLAGS HR_COMPONENT_NAME_HANDLE = 0x80;
inline constexpr HANDLE_RELATION_FLAGS HR_DEVICE_HANDLE = 0x100;
inline constexpr HANDLE_RELATION_FLAGS HR_PARENT_HANDLE = 0x200;
inline constexpr HANDLE_RELATION_FLAGS HR_CONTROLLER_HANDLE = 0x400;
inline constexpr HANDLE_RELATION_FLAGS HR_CHILD_HANDLE = 0x800;
inline constexpr HANDLE_RELATION_FLAGS HR_VALID_MASK = 0xFFE;

EFI_STATUS EFIAPI HandleInfoConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI HandleInfoDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_HII_HANDLE HandleInfoEnsureHiiPackage();

// Names.
const GUID_NAME_ENTRY* HandleInfoFindGuidEntry(const EFI_GUID* Guid);
CHAR16* HandleInfoGuidToName(const EFI_GUID* Guid, const CHAR8* Language);
// *Result points into the tables (not a copy).
EFI_STATUS HandleInfoGuidFromName(const CHAR16* Name, const CHAR8* Language, const EFI_GUID** Result);
EFI_STATUS HandleInfoAddGuidName(const EFI_GUID* Guid, const CHAR16* Name, const CHAR8* Language);
EFI_STATUS HandleInfoAppendDynamicGuid(const EFI_GUID* Guid, EFI_STRING_ID StringId, PROTOCOL_INFO_DUMPER Dumper);
CHAR16* HandleInfoDumpProtocol(EFI_HANDLE Handle, const EFI_GUID* Guid, BOOLEAN Verbose);
CHAR8* HandleInfoPickLanguage(const CHAR8* Supported, const CHAR8* Language, BOOLEAN Iso639);
// The driver's own string: the caller must not free it.
const CHAR16* HandleInfoGetDriverName(EFI_HANDLE Driver, const CHAR8* Language);

// Protocol dumps: pool texts that keep their colour markers, or NULL. Enumeration names: pool copies, NULL for
// values outside their lists.
CHAR16* HandleInfoDumpLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpSupportedEfiVersion(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpTextOut(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpGraphicsOutput(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpPciRootBridgeIo(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoDumpAdapterInfo(EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16* HandleInfoMemoryTypeName(UINT32 Type);
CHAR16* HandleInfoPixelFormatName(UINT32 Format);

// Handle indexes: 1, 2, ... in the order of the handle database; never reused.
EFI_STATUS HandleInfoBuildIndexTable();
UINT64 HandleInfoHandleToIndex(EFI_HANDLE Handle);
EFI_HANDLE HandleInfoIndexToHandle(UINT64 Index);

// Relationships and handle buffers. The caller frees what is handed out.
EFI_STATUS HandleInfoGetRelationships(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64* Count, EFI_HANDLE** Handles,
                                      HANDLE_RELATION_FLAGS** Flags);
EFI_STATUS HandleInfoGetHandlesByRelation(EFI_HANDLE Driver, EFI_HANDLE Controller, HANDLE_RELATION_FLAGS Mask,
                                          UINT64* Count, EFI_HANDLE** Buffer);
EFI_STATUS HandleInfoGetChildHandles(EFI_HANDLE Controller, UINT64* Count, EFI_HANDLE** Buffer);
EFI_STATUS HandleInfoGetDriverChildren(EFI_HANDLE Driver, UINT64* Count, EFI_HANDLE** Buffer);
void* HandleInfoAppendBuffer(void** Buffer, UINT64* Size, const void* Data, UINT64 Bytes);
EFI_HANDLE* HandleInfoGetHandleBuffer(const EFI_GUID* Protocol);
EFI_HANDLE* HandleInfoGetHandlesForGuids(const EFI_GUID* const* Guids);
