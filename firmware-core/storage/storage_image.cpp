// The storage stack as one driver image: disk I/O, partitions and FAT, each binding on a handle of its own.
#include "firmware-core/storage/disk-io/disk_io.h"
#include "firmware-core/storage/fat/fat_driver.h"
#include "firmware-core/storage/partition/partition.h"
#include "foundation/services.h"
#include "foundation/status.h"

extern "C" EFI_STATUS EFIAPI StorageImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  TRY(BootServicesTableInit(ImageHandle, SystemTable));
  TRY(RuntimeServicesTableInit(ImageHandle, SystemTable));
  TRY(DiskIoDriverInstall(ImageHandle, SystemTable));
  TRY(PartitionDriverInstall(ImageHandle, SystemTable));
  return FatDriverInstall(ImageHandle, SystemTable);
}
