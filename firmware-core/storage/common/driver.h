// What the storage drivers share: their binding and names installed on the image's handle, and the names
// answered in English under both component-name protocols.
#pragma once

#include "uefi/driver-model/driver_model.h"
#include "uefi/system_table.h"

struct STORAGE_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL Name2;
  EFI_COMPONENT_NAME_PROTOCOL Name;
  const CHAR16* DriverName;
  const CHAR16* ControllerName;
  // The protocol whose BY_DRIVER open on a controller tells that this driver manages it.
  const EFI_GUID* Managed;
  UINTN Started;  // controllers that Start took and Stop has not given back
};

// Installs Driver's binding and both names on ImageHandle (a new handle when it is NULL).
EFI_STATUS StorageDriverInstall(EFI_HANDLE ImageHandle, STORAGE_DRIVER* Driver);
EFI_STATUS StorageDriverUninstall(STORAGE_DRIVER* Driver);
// True while any installed storage driver manages a controller.
bool StorageDriversBusy();

// The Stop of a bus driver. Without children it gives back Driver's BY_DRIVER open of the Managed protocol;
// otherwise Destroy takes down each child, and EFI_DEVICE_ERROR says that one of them stayed.
using STORAGE_CHILD_DESTROY = EFI_STATUS (*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                             EFI_HANDLE Child);
EFI_STATUS StorageBusStop(STORAGE_DRIVER* Driver, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children,
                          STORAGE_CHILD_DESTROY Destroy);

// The component-name members, shared by every storage driver; Driver is found from This.
EFI_STATUS EFIAPI StorageGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI StorageGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI StorageGetDriverName1(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI StorageGetControllerName1(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                            const CHAR8* Language, CHAR16** Name);

#define STORAGE_DRIVER_INIT(Supported, Start, Stop, DriverText, ControllerText, ManagedGuid) \
  {                                                                                          \
      .Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr},                           \
      .Name2 = {StorageGetDriverName, StorageGetControllerName, "en"},                       \
      .Name = {StorageGetDriverName1, StorageGetControllerName1, "eng"},                     \
      .DriverName = DriverText,                                                              \
      .ControllerName = ControllerText,                                                      \
      .Managed = ManagedGuid,                                                                \
  }
