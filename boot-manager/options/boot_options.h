// The boot-option library: Boot#### and Driver#### options as records in lists, and the routines that connect,
// boot and enumerate them. Every routine runs at TPL_APPLICATION unless its comment says otherwise.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/device-path/device_path.h"
#include "uefi/system_table.h"

inline constexpr UINT64 BOOT_OPTION_RECORD_SIGNATURE = SIGNATURE_32('B', 'd', 'C', 'O');

// One loaded option. The record, its device path, description and load options are separate pool blocks that
// the holder of the list owns (BootOptFreeRecord frees all four).
struct BOOT_OPTION_RECORD {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  void* Reserved;
  UINTN ReservedSize;
  UINT16 BootCurrent;
  UINT32 Attribute;
  CHAR16* Description;
  void* LoadOptions;
  UINT32 LoadOptionsSize;
  CHAR16* StatusString;  // set by the boot loop for the platform hooks, which free it
};

inline BOOT_OPTION_RECORD* BootOptFromLink(LIST_LINK* Link) { return BASE_CR(Link, BOOT_OPTION_RECORD, Link); }

// Option names hold at most 19 characters and the NUL.
constexpr UINTN BOOT_OPTION_NAME_BYTES = 40;

// Load-option records.
void* BootOptReadVariable(const CHAR16* Name, const EFI_GUID* VendorGuid, UINTN* Size);
BOOLEAN BootOptIsValidLoadOption(const void* Buffer, UINTN Size);
// "Boot%04x" or "Driver%04x" of Number by the first character of OrderName ('B': boot options).
void BootOptFormatName(CHAR16* Buffer, const CHAR16* OrderName, UINT16 Number);
BOOT_OPTION_RECORD* BootOptLoadRecord(LIST_LINK* List, const CHAR16* OptionName);
EFI_STATUS BootOptBuildList(LIST_LINK* List, const CHAR16* OrderName);
void BootOptFreeRecord(BOOT_OPTION_RECORD* Record);
void BootOptFreeList(LIST_LINK* List);
EFI_STATUS BootOptRegister(LIST_LINK* List, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Description,
                           const CHAR16* OrderName);
UINT16 BootOptFreeNumber(const CHAR16* OrderName);
UINTN BootOptHexDigit(CHAR16 Character);
EFI_STATUS BootOptGetBootMode(UINT32* BootMode);
CHAR16* BootOptDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
EFI_DEVICE_PATH_PROTOCOL* DevPathDeleteInstance(const EFI_DEVICE_PATH_PROTOCOL* Multi,
                                                const EFI_DEVICE_PATH_PROTOCOL* Single);
BOOLEAN DevPathHasInstance(const EFI_DEVICE_PATH_PROTOCOL* Multi, const EFI_DEVICE_PATH_PROTOCOL* Single);
// Both paths the same size and the same bytes.
BOOLEAN BootOptSamePath(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second);

// SetVariable that reports a failure as error code 0x03058002 with SET_VARIABLE_STATUS_DATA.
EFI_STATUS BootOptSetVariableOrReport(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                      const void* Data);

// Connecting devices and drivers.
EFI_STATUS BootOptConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
EFI_STATUS BootOptConnectAllHandles();
EFI_STATUS BootOptDisconnectAllHandles();
void BootOptConnectAllDrivers();
void BootOptConnectAll();
EFI_STATUS BootOptConnectUsbClass(UINT8 Selector, const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
void BootOptLoadDrivers(LIST_LINK* DriverList);

// Booting one option.
EFI_STATUS BootOptBoot(BOOT_OPTION_RECORD* Record, EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* ExitDataSize,
                       CHAR16** ExitData);
BOOLEAN BootOptIsCurrentBoot(const BOOT_OPTION_RECORD* Record);
EFI_HANDLE BootOptFindRemovableMedia(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
struct EFI_IMAGE_DOS_HEADER;
EFI_STATUS BootOptReadPeHeader(EFI_HANDLE Volume, const CHAR16* FileName, void* DosHeader, void* PeHeader);
// *DevicePath may be replaced by a new pool path, which the caller then owns; the old one is not freed.
EFI_STATUS BootOptFvFilePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, const EFI_GUID* FileGuid);
// The removable-media boot file, and whether the headers read by BootOptReadPeHeader are those of an x64 or EBC
// application.
inline constexpr const CHAR16* BOOT_OPTION_REMOVABLE_FILE = u"\\EFI\\BOOT\\BOOTX64.EFI";
BOOLEAN BootOptIsBootableApplication(const void* PeHeader);

// Enumeration.
enum BOOT_DEVICE_KIND : UINT16 {
  BOOT_DEVICE_FLOPPY = 0x0201,
  BOOT_DEVICE_ATAPI = 0x0301,
  BOOT_DEVICE_SCSI = 0x0302,
  BOOT_DEVICE_USB = 0x0305,
  BOOT_DEVICE_NETWORK = 0x030B,
  BOOT_DEVICE_SATA = 0x0312,
  BOOT_DEVICE_OTHER_MESSAGING = 0x03FF,
  BOOT_DEVICE_HARD_DRIVE = 0x0401,
  BOOT_DEVICE_CDROM = 0x0402,
  BOOT_DEVICE_LEGACY = 0x0501,
  BOOT_DEVICE_UNSUPPORTED = 0xFFFF,
};
EFI_STATUS BootOptEnumerateAll(LIST_LINK* List);
void BootOptRegisterIfNew(EFI_HANDLE Device, LIST_LINK* List, const CHAR16* Description);
void BootOptRegisterShell(EFI_HANDLE Volume, LIST_LINK* List);
EFI_STATUS BootOptDeleteInvalid();
EFI_STATUS BootOptDeleteForHandle(EFI_HANDLE Device);
BOOLEAN BootOptIsValidPath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
BOOT_DEVICE_KIND BootOptDeviceType(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// Forgets that enumeration ran in this boot (the start of a new boot in a test).
void BootOptEnumerationReset();
