// What the core's device drivers share (the consoles, and the serial ports and display under them): a driver
// binding and an English component name on a handle of their own.
#pragma once

#include "uefi/driver-model/driver_model.h"
#include "uefi/system_table.h"

struct CONSOLE_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL Names;
  const CHAR16* DriverName;
  // The name of Controller, or of its Child when one is given; NULL where the driver manages neither.
  const CHAR16* (*ControllerName)(EFI_HANDLE Controller, EFI_HANDLE Child);
};

// Fills in Driver (its binding's Supported, Start and Stop already set) and installs its binding and names on a
// new handle, which becomes Binding.DriverBindingHandle.
EFI_STATUS ConsoleDriverInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE ImageHandle, CONSOLE_DRIVER* Driver);
