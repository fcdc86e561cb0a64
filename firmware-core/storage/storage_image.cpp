// The storage stack as one driver image: the SCSI bus and disks, disk I/O, partitions and FAT, each binding on a
// handle of its own. The image unloads once every controller has been disconnected from it.
#include "firmware-core/storage/common/driver.h"
#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/fat/fat_driver.h"
#include "firmware-core/storage/partition/partition.h"
#include "firmware-core/storage/scsi/scsi.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/images/loaded_image.h"

namespace {
EFI_STATUS EFIAPI StorageImageUnload(EFI_HANDLE ImageHandle) {
  if (StorageDriversBusy()) return EFI_ACCESS_DENIED;
  TRY(FatDriverUninstall());
  TRY(PartitionDriverUninstall());
  TRY(DiskIoDriverUninstall());
  TRY(ScsiDiskDriverUninstall());
  return ScsiBusDriverUninstall();
}
}  // namespace

extern "C" EFI_STATUS EFIAPI StorageImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(BootServicesTableInit(ImageHandle, SystemTable));
  TRY(RuntimeServicesTableInit(ImageHandle, SystemTable));
  TRY(DiskIoDriverInstall(ImageHandle, SystemTable));
  TRY(PartitionDriverInstall(ImageHandle, SystemTable));
  TRY(FatDriverInstall(ImageHandle, SystemTable));
  TRY(ScsiBusDriverInstall(ImageHandle, SystemTable));
  TRY(ScsiDiskDriverInstall(ImageHandle, SystemTable));
  EFI_LOADED_IMAGE_PROTOCOL* Image;
  TRY(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image)));
  Image->Unload = StorageImageUnload;
  return EFI_SUCCESS;
}
