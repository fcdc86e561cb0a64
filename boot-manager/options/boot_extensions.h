// What booting one option asks of the other families of the library: short forms, memory-type information,
// legacy boot and the description strings.
#pragma once

#include "boot-manager/options/boot_options.h"
#include "tolv/boot_manager.h"
#include "uefi/hii/hii_package.h"

struct EFI_USB_IO_PROTOCOL;

// The full path of a hard-drive short form (a path that starts with an HD() node), or NULL when no partition
// matches it. A device cached in "HDDP" is connected alone; only a miss connects everything and searches every
// block device. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL* BootOptExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// Whether the first hard-drive node of a block device's path has the format, signature type and signature of
// the HD() node that starts HdPath.
BOOLEAN BootOptHardDriveMatch(const EFI_DEVICE_PATH_PROTOCOL* BlockPath, const EFI_DEVICE_PATH_PROTOCOL* HdPath);
// The image loaded from the USB device that a USB class or WWID node of the path names, or NULL when the path
// has no such node or nothing could be loaded.
EFI_HANDLE BootOptFindLoadedImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// Loads from the first USB device under ParentPath (any, when NULL) that matches the short-form node starting
// ShortPath; NULL when none could load.
EFI_HANDLE BootOptExpandUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* ParentPath,
                                     const EFI_DEVICE_PATH_PROTOCOL* ShortPath);
BOOLEAN BootOptUsbShortFormMatch(EFI_USB_IO_PROTOCOL* UsbIo, const EFI_DEVICE_PATH_PROTOCOL* Node);
BOOLEAN BootOptUsbWwidMatch(EFI_USB_IO_PROTOCOL* UsbIo, const EFI_DEVICE_PATH_PROTOCOL* Node);
// Records this boot's memory use for the next boot.
void BootOptUpdateMemoryTypeInfo();
// The pages to reserve for a type at the next boot: grown by a quarter above what this boot used when usage
// rose, shrunk only with default settings, and never below 4 unless 0.
UINT32 MemoryTypeInfoReservation(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings);
// The boot performance table (tolv/boot_manager.h). Performance measurement is off in this build, so only a test
// reaches these.
// Writes the table that "PerfDataMemAddr" names; the arguments are unused (it is also an event's notify).
void EFIAPI BootPerfWriteRecord(EFI_EVENT Event, void* Context);
// The measurements' walk: the key of the next entry after Key, 0 at the end.
using BOOT_PERF_WALK = UINTN (*)(UINTN Key, const void** Handle, const CHAR8** Token, const CHAR8** Module,
                                 UINT64* Start, UINT64* End);
// Fills Table from Walk: the header as one block, the boot manager's records (at most 460) behind it.
void BootPerfFill(BOOT_PERF_TABLE* Table, BOOT_PERF_WALK Walk);
// The module name of an image's handle (or of a driver binding's image), at most 27 characters; " " without one.
void BootPerfImageName(EFI_HANDLE Handle, CHAR8* Name);
// The part of a debug-file name after its last backslash and before its last '.'; " " for NULL.
void BootPerfModuleName(const CHAR8* PdbName, CHAR8* Name);
// Legacy (BBS) boot options, kept from the legacy BIOS's BBS table. Without a legacy BIOS each returns the
// failure of its lookup and changes nothing; LegacyBoot then answers EFI_UNSUPPORTED.
struct BBS_TABLE;
// The description of BBS entry BbsIndex, at most BufferSize bytes with its NUL.
void LegacyBuildDescription(const BBS_TABLE* Entry, UINT16 BbsIndex, UINTN BufferSize, CHAR16* Buffer);
// Deletes the legacy options that no longer fit the BBS table, and rewrites "BootOrder".
EFI_STATUS LegacyDeleteInvalidOptions();
// Creates an option for every bootable entry that has none, and rewrites "BootOrder".
EFI_STATUS LegacyAddMissingOptions();
// One record of "LegacyDevOrder": a BBS device type, the length of the rest (this field and the indices), then
// the BBS indices in boot order; an index whose high byte is 0xFF is disabled. The next record follows at
// 1 + Length.
#pragma pack(push, 1)
struct LEGACY_ORDER_GROUP {
  UINT8 BbsType;
  UINT16 Length;
  UINT16 Data[1];
};
#pragma pack(pop)
static_assert(offsetof(LEGACY_ORDER_GROUP, Data) == 3);
// Creates or updates "LegacyDevOrder"; a malformed one is built afresh.
EFI_STATUS LegacyUpdateDevOrder();
// Deletes Boot#### of Number and takes the number out of the order array (*BootOrderSize in bytes).
EFI_STATUS LegacyDeleteOption(UINT16 Number, UINT16* BootOrder, UINTN* BootOrderSize);
// Gives the BBS entries their priorities for this option and boots it through the legacy BIOS.
EFI_STATUS LegacyBoot(BOOT_OPTION_RECORD* Record);

// The description strings, in the platform language. Constructor: registers them for this image.
EFI_STATUS EFIAPI BootOptStringsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
CHAR16* BootOptGetString(EFI_STRING_ID StringId);
