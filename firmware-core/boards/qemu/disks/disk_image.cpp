// DiskControllers: the virtio-blk, AHCI and IDE drivers as one driver image. It unloads once no controller is
// managed by any of them.
#include "firmware-core/boards/qemu/disks/disk_drivers.h"
#include "firmware-core/storage/common/driver.h"
#include "foundation/device-path/device_path.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/images/loaded_image.h"

namespace {
EFI_STATUS EFIAPI DiskImageUnload(EFI_HANDLE) {
  if (StorageDriversBusy()) return EFI_ACCESS_DENIED;
  TRY(IdeDriverUninstall());
  TRY(AhciDriverUninstall());
  return VirtioBlkDriverUninstall();
}
}  // namespace

extern "C" EFI_STATUS EFIAPI DiskImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(BootServicesTableInit(ImageHandle, SystemTable));
  TRY(DevPathSupportInit(ImageHandle, SystemTable));
  TRY(VirtioBlkDriverInstall(ImageHandle));
  TRY(AhciDriverInstall(ImageHandle));
  TRY(IdeDriverInstall(ImageHandle));
  EFI_LOADED_IMAGE_PROTOCOL* Image;
  TRY(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image)));
  Image->Unload = DiskImageUnload;
  return EFI_SUCCESS;
}
