// Reading sections of firmware files through the firmware-volume protocol: from one volume, from the volume an
// image came from, and from any volume. Every buffer returned is pool the caller frees.
#pragma once

#include "pi/firmware_volume.h"
#include "uefi/system_table.h"

// The device handle of the image's loaded-image protocol (the volume it was loaded from), or NULL.
EFI_HANDLE FvImageDeviceHandle(EFI_HANDLE ImageHandle);
// ReadSection of the volume on FvHandle; a TE section that is not there is asked for once more as PE32.
// EFI_NOT_FOUND when the handle carries no firmware-volume protocol.
EFI_STATUS FvReadSection(EFI_HANDLE FvHandle, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                         UINTN SectionInstance, void** Buffer, UINTN* Size);
// First from this image's own volume, then from every other volume in handle order until one has it.
EFI_STATUS FvReadSectionAnyFv(const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                              void** Buffer, UINTN* Size);
