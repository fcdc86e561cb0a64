// Installing a driver binding with its component names, and the test that a handle is a controller's child.
#pragma once

#include "uefi/driver-model/driver_model.h"
#include "uefi/system_table.h"

// Stores the image handle and the driver-binding handle in DriverBinding, then installs it and whichever
// component-name protocols are given on that handle (a new one when it is NULL) in one call.
EFI_STATUS UefiInstallDriverBindingNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                         EFI_DRIVER_BINDING_PROTOCOL* DriverBinding, EFI_HANDLE DriverBindingHandle,
                                         EFI_COMPONENT_NAME_PROTOCOL* ComponentName,
                                         EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2);

// EFI_SUCCESS when ChildHandle opened Protocol on ControllerHandle as its child; EFI_UNSUPPORTED otherwise, also
// when the opens cannot be learned.
EFI_STATUS UefiIsChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID* Protocol);

// Unload routine of the network drivers: disconnects every binding that this image installed from every handle,
// then uninstalls the bindings and their component names. When a controller cannot be stopped, its failure is
// returned and every binding stays, since the image's code is still in use.
EFI_STATUS EFIAPI NetDriverDefaultUnload(EFI_HANDLE ImageHandle);
