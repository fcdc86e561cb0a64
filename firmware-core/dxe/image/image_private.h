// What the image files share.
#pragma once

#include "uefi/system_table.h"

// The bytes of an image file found through a device path, and the handle of the device that held it.
struct IMAGE_SOURCE {
  void* Buffer;  // core pool when Owned
  UINTN Size;
  bool Owned;
  bool FromFirmwareVolume;  // the core read it from one of its volumes itself
  EFI_HANDLE DeviceHandle;
  const EFI_DEVICE_PATH_PROTOCOL* FilePath;  // what follows the device's part of the path
};

// Reads the file that DevicePath names: from a firmware volume, a simple file system or a load-file device.
EFI_STATUS ImageSourceRead(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL* DevicePath, IMAGE_SOURCE* Source);
// Only finds the device and the rest of the path, for a caller that brought the bytes itself.
void ImageSourceLocate(EFI_DEVICE_PATH_PROTOCOL* DevicePath, IMAGE_SOURCE* Source);

// The secure-boot policy for an image that did not come from the firmware's volumes: while "SecureBoot" is 1,
// only one whose Authenticode SHA-256 is in db and not in dbx may be loaded; else EFI_ACCESS_DENIED.
EFI_STATUS ImageTrustCheck(const void* Buffer, UINTN Size);
