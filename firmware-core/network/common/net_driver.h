// What the network drivers of the core share: a binding with English names under both component-name
// protocols, installed on a handle of its own.
#pragma once

#include "uefi/driver_model.h"
#include "uefi/managed_network.h"
#include "uefi/system_table.h"

struct NET_DRIVER {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL Name2;
  EFI_COMPONENT_NAME_PROTOCOL Name;
  const CHAR16* DriverName;
  const CHAR16* ControllerName;
  UINTN Started;  // controllers that Start took and Stop has not given back
};

// Installs the binding and both names on a new handle; ImageHandle owns it.
EFI_STATUS NetDriverInstall(EFI_HANDLE ImageHandle, NET_DRIVER* Driver);
EFI_STATUS NetDriverUninstall(NET_DRIVER* Driver);
// The card that Stop is about: Controller itself when it carries the driver's service binding, else the card for
// which the driver opened Controller's Lower protocol BY_DRIVER (Stop then comes for a child of the layer below
// being destroyed beneath the service). NULL when it is neither.
EFI_HANDLE NetCardOf(EFI_HANDLE Controller, const EFI_GUID& ServiceBinding, EFI_HANDLE DriverHandle,
                     const EFI_GUID& Lower = EFI_MANAGED_NETWORK_PROTOCOL_GUID);
// True while any installed network driver manages a controller: the image must then stay whole.
bool NetDriversBusy();

EFI_STATUS EFIAPI NetGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                       const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetDriverName1(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** Name);
EFI_STATUS EFIAPI NetGetControllerName1(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                        const CHAR8* Language, CHAR16** Name);

#define NET_DRIVER_INIT(Supported, Start, Stop, DriverText, ControllerText) \
  {                                                                         \
      .Binding = {Supported, Start, Stop, 0xa, nullptr, nullptr},           \
      .Name2 = {NetGetDriverName, NetGetControllerName, "en"},              \
      .Name = {NetGetDriverName1, NetGetControllerName1, "eng"},            \
      .DriverName = DriverText,                                             \
      .ControllerName = ControllerText,                                     \
  }
