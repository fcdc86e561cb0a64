// Firmware volumes in memory: bounded walks over their files and sections, shared by the volume protocol and the
// dispatcher.
#pragma once

#include "pi/firmware_volume2.h"
#include "uefi/device-path/device_path.h"

struct VOLUME;

struct VOLUME_FILE {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  const UINT8* Data;  // after the header
  UINTN Size;
  UINTN Offset;      // of the header in the volume
  UINTN NextOffset;  // where the next file's header may start
};

struct VOLUME_SECTION {
  EFI_SECTION_TYPE Type;
  const UINT8* Data;  // after the header
  UINTN Size;
};

// The file at or after Offset (0: the first); false at the end of the volume or where it is damaged.
bool VolumeFileAt(const VOLUME* Volume, UINTN Offset, VOLUME_FILE* File);
bool VolumeFindFile(const VOLUME* Volume, const EFI_GUID& Name, VOLUME_FILE* File);
// The Instance-th section of Type in a file, looking inside encapsulations that need no processing.
bool VolumeFindSection(const UINT8* Data, UINTN Size, EFI_SECTION_TYPE Type, UINTN Instance, VOLUME_SECTION* Found);
EFI_HANDLE VolumeHandle(const VOLUME* Volume);
const EFI_DEVICE_PATH_PROTOCOL* VolumeDevicePath(const VOLUME* Volume);

// Called for each volume the core installs, so that the dispatcher learns its drivers.
void DispatcherVolumeAdded(VOLUME* Volume);
