// Sections of firmware files, read through the firmware-volume protocol of the volume an image came from.
#pragma once

#include "pi/firmware_volume.h"
#include "uefi/system_table.h"

// The image's own file GUID; each image that reads its own file defines it.
extern const EFI_GUID IMAGE_FILE_GUID;

// The volume the image was loaded from: the device handle of its loaded-image protocol, or NULL.
EFI_HANDLE FvImageDeviceHandle(EFI_HANDLE ImageHandle);
// ReadSection allocates *Buffer (the caller frees it). A failed request for a TE section is retried as PE32.
// EFI_NOT_FOUND when the handle carries no firmware-volume protocol.
EFI_STATUS FvReadSection(EFI_HANDLE FvHandle, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                         UINTN SectionInstance, void** Buffer, UINTN* Size);
// A section of this image's own file, from the volume it was loaded from.
EFI_STATUS FvGetOwnSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer, UINTN* Size);
