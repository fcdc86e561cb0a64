// Mappings: the list of short device names ("FS0:", "BLK1:", "HD0a1:"), the default names and "path" they set
// up, and consistent names computed from a device path alone, so that a disk keeps its name across boots.
#pragma once

#include "shell/core/registry/command_registry.h"
#include "uefi/device-path/device_path.h"

// A growing text; Len is its size in bytes with the terminator.
struct MAP_NAME_STRING {
  CHAR16* Str;
  UINT64 Len;
};

enum CONSIST_MAP_MEDIA : UINT32 {
  CONSIST_MAP_UNKNOWN = 0,
  CONSIST_MAP_FLOPPY = 1,
  CONSIST_MAP_HARD_DISK = 2,
  CONSIST_MAP_CD = 3,
};

struct CONSIST_MAP_INFO {
  UINT64 HardwareIndex;
  CONSIST_MAP_MEDIA MediaType;
  MAP_NAME_STRING Serial;
  BOOLEAN DigitMode;  // every number or hexadecimal text appended flips it
};

// The table of hardware prefixes: a NULL-terminated array of device paths, sorted by their texts.
using MAP_NAME_TABLE = EFI_DEVICE_PATH_PROTOCOL**;

CHAR16* MapNameNextDefault(BOOLEAN Block);
EFI_STATUS MapNameAddEntry(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Path, UINT64 Flags, BOOLEAN AddToPath);
EFI_STATUS MapNameCreateInitial();
EFI_STATUS MapNameUpdate();
SHELL_MAP_ENTRY* MapNameFindEntry(const CHAR16* Name);

EFI_STATUS MapNameInitTable(MAP_NAME_TABLE* Table);
EFI_STATUS MapNameFreeTable(MAP_NAME_TABLE Table);
CHAR16* MapNameGetConsistentName(const EFI_DEVICE_PATH_PROTOCOL* Path, MAP_NAME_TABLE Table);

MAP_NAME_STRING* EFIAPI MapNameCatPrint(MAP_NAME_STRING* String, const CHAR16* Format, ...);
EFI_STATUS MapNameAppendLetters(MAP_NAME_STRING* String, UINT64 Value);
EFI_STATUS MapNameAppendNumber(CONSIST_MAP_INFO* Info, UINT64 Value);
EFI_STATUS MapNameAppendHexString(CONSIST_MAP_INFO* Info, const CHAR16* Text);
EFI_STATUS MapNameAppendHexBytes(CONSIST_MAP_INFO* Info, const void* Bytes, UINTN Count);
EFI_STATUS MapNameAppendGuid(CONSIST_MAP_INFO* Info, const EFI_GUID* Guid);

BOOLEAN MapNameIsHardwareNode(const EFI_DEVICE_PATH_PROTOCOL* Node);
EFI_DEVICE_PATH_PROTOCOL* MapNameGetHardwarePrefix(const EFI_DEVICE_PATH_PROTOCOL* Path);
EFI_STATUS MapNameSerializePath(CONSIST_MAP_INFO* Info, const EFI_DEVICE_PATH_PROTOCOL* Path);
