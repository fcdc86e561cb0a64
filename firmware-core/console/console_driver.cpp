// A core driver's binding and names.
#include "firmware-core/console/console_driver.h"

#include "foundation/status.h"

namespace {
CONSOLE_DRIVER* DriverOf(EFI_COMPONENT_NAME2_PROTOCOL* This) { return BASE_CR(This, CONSOLE_DRIVER, Names); }

bool English(const CHAR8* Language) { return Language[0] == 'e' && Language[1] == 'n'; }

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name) {
  if (!This || !Language || !Name) return EFI_INVALID_PARAMETER;
  if (!English(Language)) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(DriverOf(This)->DriverName);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 const CHAR8* Language, CHAR16** Name) {
  if (!This || !Controller || !Language || !Name) return EFI_INVALID_PARAMETER;
  const CHAR16* Text = DriverOf(This)->ControllerName(Controller, Child);
  if (!Text || !English(Language)) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(Text);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS ConsoleDriverInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE ImageHandle, CONSOLE_DRIVER* Driver) {
  Driver->Binding.Version = 0x10;
  Driver->Binding.ImageHandle = ImageHandle;
  Driver->Binding.DriverBindingHandle = nullptr;
  Driver->Names = {DriverName, ControllerName, "en"};
  EFI_HANDLE Handle = nullptr;
  TRY(Bs->InstallMultipleProtocolInterfaces(&Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver->Binding,
                                            &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Driver->Names, nullptr));
  Driver->Binding.DriverBindingHandle = Handle;
  return EFI_SUCCESS;
}
