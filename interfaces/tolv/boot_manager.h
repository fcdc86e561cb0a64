// Our own GUIDs of the boot manager: its caller id, the records and variables it owns, and the event group it
// signals. The shell's firmware file name is also the shell's string package list.
#pragma once

#include "uefi/base.h"

// The caller id of the boot manager's status codes.
inline constexpr EFI_GUID BDS_CALLER_ID_GUID = {
    0x64252095, 0xdf72, 0x4722, {0x9a, 0x3b, 0x09, 0x1e, 0x30, 0xe2, 0x2c, 0xe6}};
// The extended-data type of a failed SetVariable's error code (SET_VARIABLE_STATUS_DATA).
inline constexpr EFI_GUID SET_VARIABLE_STATUS_GUID = {
    0x537909cb, 0xff5b, 0x44e5, {0xae, 0x16, 0xb4, 0xed, 0x46, 0x87, 0xbe, 0x77}};
// Vendor of "LastEnumLang": the platform language under which boot options were last named.
inline constexpr EFI_GUID LAST_ENUM_LANG_VARIABLE_GUID = {
    0x6b800394, 0xf327, 0x4a14, {0xa8, 0x3e, 0xf0, 0x1a, 0x0a, 0x8a, 0x8e, 0x71}};
// The vendor node that starts the path of a virtio-mmio device.
inline constexpr EFI_GUID VIRTIO_MMIO_DEVICE_PATH_GUID = {
    0x5fa81802, 0x8f14, 0x42e3, {0xb4, 0x13, 0x64, 0x56, 0xa2, 0x63, 0xe8, 0x17}};
// Vendor of "PerfDataMemAddr": where the boot performance table lies.
inline constexpr EFI_GUID PERF_DATA_VARIABLE_GUID = {
    0x5d38720e, 0x44dd, 0x4bec, {0xba, 0xdb, 0x79, 0x7b, 0x1c, 0xbf, 0xd0, 0x40}};

// The boot performance table: 4 pages of reserved memory below 4 GiB. The boot manager writes its header and
// records just before it starts a loader; the S3 resume writes its own part, and only into a table that carries the
// signature.
inline constexpr UINTN BOOT_PERF_NAME_SIZE = 28;
inline constexpr UINT32 BOOT_PERF_S3_MAX_RECORDS = 50;
inline constexpr UINT32 BOOT_PERF_MAX_RECORDS = 460;
inline constexpr UINT32 BOOT_PERF_SIGNATURE = 0x66726550;  // "Perf"
inline constexpr UINTN BOOT_PERF_HEADER_SIZE = 0x670;

struct BOOT_PERF_RECORD {
  CHAR8 Name[BOOT_PERF_NAME_SIZE];  // ASCII, NUL-terminated
  UINT32 Duration;                  // milliseconds
};
static_assert(sizeof(BOOT_PERF_RECORD) == 32);

struct BOOT_PERF_TABLE {
  UINT64 Reserved;
  UINT64 S3ResumeTicks;
  UINT32 S3Records;
  BOOT_PERF_RECORD S3[BOOT_PERF_S3_MAX_RECORDS];
  UINT32 Zero;
  UINT64 TicksPerMillisecond;
  UINT64 ElapsedTicks;
  UINT32 BootManagerRecords;
  UINT32 Signature;
  BOOT_PERF_RECORD Records[BOOT_PERF_MAX_RECORDS];
};
static_assert(__builtin_offsetof(BOOT_PERF_TABLE, S3) == 0x14);
static_assert(__builtin_offsetof(BOOT_PERF_TABLE, TicksPerMillisecond) == 0x658);
static_assert(__builtin_offsetof(BOOT_PERF_TABLE, Signature) == 0x66C);
static_assert(__builtin_offsetof(BOOT_PERF_TABLE, Records) == BOOT_PERF_HEADER_SIZE);
static_assert(sizeof(BOOT_PERF_TABLE) <= 4 * 4096);

// Vendor of "HDDP": the full paths of block devices that hard-drive short forms expanded to, most recent first.
inline constexpr EFI_GUID HDDP_VARIABLE_GUID = {
    0x4029a247, 0x619d, 0x4076, {0xbd, 0xd7, 0xfc, 0x97, 0xd5, 0xc1, 0x1d, 0x9e}};
// Vendor of "LegacyDevOrder": the order of the legacy BIOS's devices of each type.
inline constexpr EFI_GUID LEGACY_DEV_ORDER_VARIABLE_GUID = {
    0x3938748d, 0x5fff, 0x44a9, {0xaf, 0xc5, 0x26, 0x5d, 0x1e, 0xf8, 0x06, 0x29}};
// Signalled when console input is connected on demand.
inline constexpr EFI_GUID CONIN_CONNECT_EVENT_GROUP_GUID = {
    0x395fafb0, 0x2c19, 0x4ca4, {0xa7, 0xf9, 0xfd, 0x3e, 0x0c, 0x92, 0x87, 0x74}};
// The firmware file of the shell application.
inline constexpr EFI_GUID SHELL_FILE_GUID = {
    0x7c04a583, 0x9e3e, 0x4f1c, {0xad, 0x65, 0xe0, 0x52, 0x68, 0xd0, 0xb4, 0xd1}};

// The extended data of error code 0x03058002: a SetVariable that failed. The name (UCS-2 with its NUL) and the
// data follow the fixed part.
#pragma pack(push, 1)
struct SET_VARIABLE_STATUS_DATA {
  EFI_GUID Guid;
  UINT64 NameSize;
  UINT64 DataSize;
  UINT64 SetStatus;
  UINT32 Attributes;
  UINT8 Alignment[4];
};
#pragma pack(pop)
static_assert(sizeof(SET_VARIABLE_STATUS_DATA) == 48);

// The boot-logo protocol: the console driver learns where the logo is drawn, or (NULL, 0, 0, 0, 0) that none is.
inline constexpr EFI_GUID BOOT_LOGO_PROTOCOL_GUID = {
    0x4bdd9680, 0x7e2a, 0x425c, {0x9b, 0x5e, 0x9c, 0x1d, 0xfd, 0xd5, 0xf1, 0xeb}};
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
struct BOOT_LOGO_PROTOCOL;
struct BOOT_LOGO_PROTOCOL {
  EFI_STATUS(EFIAPI* SetBootLogo)(BOOT_LOGO_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                                  UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height);
};
static_assert(sizeof(BOOT_LOGO_PROTOCOL) == 8);

// The firmware file whose raw section is the logo BMP drawn at a quiet boot.
inline constexpr EFI_GUID LOGO_FILE_GUID = {
    0x4ca15721, 0x3e23, 0x4003, {0xa1, 0xa9, 0xd1, 0x70, 0xa2, 0x96, 0x38, 0x35}};

// The logo supplier: each call gives the next image (format 0: BMP, pool the caller frees) with its placement
// attribute and coordinates, and fails when there are no more.
inline constexpr EFI_GUID LOGO_BADGING_PROTOCOL_GUID = {
    0xfd6b7b82, 0xeeed, 0x4a68, {0x90, 0xc6, 0x98, 0xab, 0xff, 0x6e, 0x90, 0x13}};
struct LOGO_BADGING_PROTOCOL;
struct LOGO_BADGING_PROTOCOL {
  EFI_STATUS(EFIAPI* GetImage)(LOGO_BADGING_PROTOCOL* This, UINT32* Instance, UINT32* Format, UINT8** ImageData,
                               UINTN* ImageSize, UINT32* Attribute, INTN* CoordinateX, INTN* CoordinateY);
};
static_assert(sizeof(LOGO_BADGING_PROTOCOL) == 8);
inline constexpr UINT32 LOGO_FORMAT_BMP = 0;

// The boot manager's string package lists: its own texts, and the descriptions of enumerated boot options.
inline constexpr EFI_GUID BDS_STRING_PACKAGE_LIST_GUID = {
    0xed72d290, 0xc3f1, 0x4c7d, {0x95, 0x0e, 0x55, 0x95, 0x01, 0xb1, 0x29, 0x4f}};
inline constexpr EFI_GUID BOOT_OPTION_STRING_PACKAGE_LIST_GUID = {
    0xa5f3ae8a, 0xe9e5, 0x4b05, {0x8f, 0xe5, 0xe6, 0xeb, 0x87, 0x3a, 0xc7, 0xf3}};

// Platform tokens that the boot manager reads and writes.
inline constexpr UINTN HOST_BRIDGE_ID_PCD_TOKEN = 2;
inline constexpr UINTN DEFAULT_TIMEOUT_PCD_TOKEN = 6;
inline constexpr UINTN MEMTEST_FLAG_PCD_TOKEN = 7;
inline constexpr UINTN VIDEO_WIDTH_PCD_TOKEN = 8;
inline constexpr UINTN VIDEO_HEIGHT_PCD_TOKEN = 9;
inline constexpr UINTN SETUP_VIDEO_WIDTH_PCD_TOKEN = 10;
inline constexpr UINTN SETUP_VIDEO_HEIGHT_PCD_TOKEN = 11;
inline constexpr UINTN NVVARS_EVENT_PCD_TOKEN = 12;
inline constexpr UINTN FLASH_VARIABLES_PCD_TOKEN = 13;

// The generic memory test that the boot manager runs before booting. Initialise answers EFI_NO_MEDIA when there
// is nothing to test; each Perform step tests one range and answers EFI_NOT_FOUND when all are done, or
// EFI_DEVICE_ERROR with *ErrorOut set on a memory error.
inline constexpr EFI_GUID MEMORY_TEST_PROTOCOL_GUID = {
    0x6bbc2457, 0x2dd6, 0x40f9, {0x86, 0xd6, 0xaa, 0xf1, 0x02, 0xf6, 0x77, 0xb9}};
struct MEMORY_TEST_PROTOCOL;
struct MEMORY_TEST_PROTOCOL {
  EFI_STATUS(EFIAPI* Initialize)(MEMORY_TEST_PROTOCOL* This, UINT32 Level, BOOLEAN* RequireSoftEccInit);
  EFI_STATUS(EFIAPI* PerformMemoryTest)(MEMORY_TEST_PROTOCOL* This, UINT64* TestedMemorySize, UINT64* TotalMemorySize,
                                        BOOLEAN* ErrorOut, BOOLEAN IfTestAbort);
  EFI_STATUS(EFIAPI* Finished)(MEMORY_TEST_PROTOCOL* This);
  EFI_STATUS(EFIAPI* CompatibleRangeTest)(MEMORY_TEST_PROTOCOL* This, EFI_PHYSICAL_ADDRESS StartAddress, UINT64 Length);
};
static_assert(sizeof(MEMORY_TEST_PROTOCOL) == 32);

// The boot manager's simple-font package list (the Hebrew letters alef to zayin).
inline constexpr EFI_GUID BDS_FONT_PACKAGE_LIST_GUID = {
    0x63771dce, 0x7073, 0x4b3a, {0xad, 0xed, 0x9a, 0x97, 0xf1, 0x8f, 0xc6, 0x9a}};
