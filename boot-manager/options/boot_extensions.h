// What booting one option asks of the other families of the library: short forms, memory-type information,
// legacy boot and the description strings.
#pragma once

#include "boot-manager/options/boot_options.h"
#include "uefi/hii_package.h"

// The full path of a hard-drive short form (a path that starts with an HD() node), or NULL when no partition
// of a connected disk matches it. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL* BootOptExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// An image already loaded from a USB short form in the path, or NULL.
EFI_HANDLE BootOptFindLoadedImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
// Records this boot's memory use for the next boot.
void BootOptUpdateMemoryTypeInfo();
// The pages to reserve for a type at the next boot: grown by a quarter above what this boot used when usage
// rose, shrunk only with default settings, and never below 4 unless 0.
UINT32 MemoryTypeInfoReservation(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings);
// Boots a BBS option through the legacy BIOS; EFI_UNSUPPORTED without one.
EFI_STATUS LegacyBoot(BOOT_OPTION_RECORD* Record);

// The description strings, in the platform language. Constructor: registers them for this image.
EFI_STATUS EFIAPI BootOptStringsInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
CHAR16* BootOptGetString(EFI_STRING_ID StringId);
