// An image that misuses pool memory on purpose, for the tests that the sanitizer catches it: its load options
// say how ("overrun" or "use-after-free").
#include "uefi/images/loaded_image.h"

extern "C" EFI_STATUS EFIAPI SampleMisuseEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Bs = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded));
  if (EFI_ERROR(Status) || !Loaded->LoadOptions || Loaded->LoadOptionsSize < 1) return EFI_INVALID_PARAMETER;
  const char How = *static_cast<const char*>(Loaded->LoadOptions);
  volatile UINT8* Block = nullptr;
  Status = Bs->AllocatePool(EfiBootServicesData, 24, (void**)&Block);
  if (EFI_ERROR(Status)) return Status;
  if (How == 'o') {
    Block[24] = 1;  // one past the end
  } else {
    Bs->FreePool((void*)Block);
    Block[0] = 1;  // after it was freed
    return EFI_SUCCESS;
  }
  Bs->FreePool((void*)Block);
  return EFI_SUCCESS;
}
