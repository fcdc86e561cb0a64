// Runtime pool, pages and device-path instances.
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/boot_additions.h"
#include "uefi/device-path/device_path_utilities.h"

EFI_STATUS PoolFreePages(void* Address, UINTN Pages) {
  return LibBootServices->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Address), Pages);
}

void* PoolAllocRuntime(UINTN Size) { return PoolAllocOfType(EfiRuntimeServicesData, Size); }

void* PoolAllocRuntimeCopy(UINTN Size, const void* Source) {
  return PoolAllocCopyOfType(EfiRuntimeServicesData, Size, Source);
}

EFI_DEVICE_PATH_PROTOCOL* DevPathAppendInstance(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                                const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  if (LibDevPathUtilities == nullptr) return nullptr;
  return LibDevPathUtilities->AppendDevicePathInstance(Path, Instance);
}
