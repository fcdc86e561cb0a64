// The FAT driver's binding: disk I/O opened BY_DRIVER, the volume mounted, the simple file system installed.
#include "firmware-core/storage/common/driver.h"

#include "firmware-core/storage/fat/fat.h"
#include "firmware-core/storage/fat/fat_driver.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
// Connects the FAT code to a controller in three steps that share the Driver record. FatSupported
// only probes for the protocols, FatStart mounts the volume and publishes its file system, and
// FatStop takes both down again once no file is open. The disk I/O protocol stays open BY_DRIVER
// from a successful start until the stop, which marks the controller as managed. The instance is
// found again through the published interface, so no list of instances is kept here.
EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(FatSupported, FatStart, FatStop, u"FAT File System Driver",
                                            u"FAT File System", &EFI_DISK_IO_PROTOCOL_GUID);

EFI_STATUS EFIAPI FatSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* DiskIo;
  // Opening BY_DRIVER fails when a driver already holds the disk, which a plain presence test
  // would not show. It is closed at once because a probe must leave the controller as it was. The
  // volume's contents are not read, so a disk without FAT is turned down only in FatStart.
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, &DiskIo, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, This->DriverBindingHandle,
                                       Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI FatStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  EFI_DISK_IO_PROTOCOL* DiskIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&DiskIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // Covers each early return below until dismissed. It is declared before Instance, so the
  // instance's memory is freed first and the disk closed after it.
  Defer CloseDisk([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  PoolPtr<FAT_INSTANCE> Instance(static_cast<FAT_INSTANCE*>(PoolAllocZeroed(sizeof(FAT_INSTANCE))));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  // A failure here frees the memory but does not call FatInstanceRelease; that call is needed only
  // once the mount has succeeded.
  TRY(FatInstanceInit(Instance.Get(), BlockIo, DiskIo));
  Instance->Controller = Controller;
  const EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Instance->FileSystem, nullptr);
  if (EFI_ERROR(Status)) {
    FatInstanceRelease(Instance.Get());
    return Status;
  }
  // The installed interface now points into the instance, so the memory must outlive this call;
  // FatStop frees it.
  Instance.Release();
  CloseDisk.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&FileSystem), This->DriverBindingHandle, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  FAT_INSTANCE* Instance = BASE_CR(FileSystem, FAT_INSTANCE, FileSystem);
  if (Instance->Signature != FAT_INSTANCE_SIGNATURE) return EFI_UNSUPPORTED;
  // Open files keep the volume: their handles would dangle.
  if (FatOpenHandles(Instance) != 0) return EFI_ACCESS_DENIED;
  // Uninstalling comes before the release: if it is refused, the instance is still whole and the
  // volume stays in use.
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                           &Instance->FileSystem, nullptr));
  FatInstanceRelease(Instance);
  PoolFree(Instance);
  --Driver.Started;
  // Closed last, so that disk I/O is still open while FatInstanceRelease runs.
  return LibBootServices->CloseProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}
}  // namespace

EFI_STATUS FatDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return StorageDriverInstall(ImageHandle, &Driver);
}

// Refused while the driver still manages a controller.
EFI_STATUS FatDriverUninstall() { return StorageDriverUninstall(&Driver); }
