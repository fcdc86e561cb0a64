// The network drivers' binding installation and their English names.
#include "firmware-core/network/common/net_driver.h"

#include <stddef.h>
#include <string.h>

#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/network/managed_network.h"

namespace {

bool English(const CHAR8* Language, bool Rfc) {
  if (!Language) return false;
  if (Rfc) return Language[0] == 'e' && Language[1] == 'n' && (Language[2] == 0 || Language[2] == '-');
  return Language[0] == 'e' && Language[1] == 'n' && Language[2] == 'g';
}

EFI_STATUS Answer(const CHAR16* Text, const CHAR8* Language, bool Rfc, CHAR16** Name) {
  if (!Language || !Name) return EFI_INVALID_PARAMETER;
  if (!English(Language, Rfc)) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(Text);
  return EFI_SUCCESS;
}

NET_DRIVER* DriverOf2(EFI_COMPONENT_NAME2_PROTOCOL* This) { return BASE_CR(This, NET_DRIVER, Name2); }
NET_DRIVER* DriverOf1(EFI_COMPONENT_NAME_PROTOCOL* This) { return BASE_CR(This, NET_DRIVER, Name); }

// Only controllers the driver manages have a name: those its binding opened a protocol on BY_DRIVER.
bool Manages(NET_DRIVER* Driver, EFI_HANDLE Controller) {
  EFI_GUID** Guids = nullptr;
  UINTN Count = 0;
  if (!Controller || EFI_ERROR(LibBootServices->ProtocolsPerHandle(Controller, &Guids, &Count))) return false;
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN Opens = 0;
    if (EFI_ERROR(LibBootServices->OpenProtocolInformation(Controller, Guids[Index], &Entries, &Opens))) continue;
    for (UINTN Open = 0; Open < Opens; ++Open) {
      Found |= Entries[Open].AgentHandle == Driver->Binding.DriverBindingHandle &&
               (Entries[Open].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER);
    }
    LibBootServices->FreePool(Entries);
  }
  LibBootServices->FreePool(Guids);
  return Found;
}

constexpr UINTN DRIVERS_LARGEST = 8;
NET_DRIVER* Installed[DRIVERS_LARGEST];

}  // namespace

bool NetDriversBusy() {
  for (NET_DRIVER* Driver : Installed)
    if (Driver && Driver->Started) return true;
  return false;
}

EFI_STATUS NetDriverInstall(EFI_HANDLE ImageHandle, NET_DRIVER* Driver) {
  NET_DRIVER** Slot = nullptr;
  for (NET_DRIVER*& Entry : Installed)
    if (!Entry || Entry == Driver) Slot = Slot ? Slot : &Entry;
  if (!Slot) return EFI_OUT_OF_RESOURCES;
  *Slot = Driver;
  Driver->Binding.ImageHandle = ImageHandle;
  Driver->Binding.DriverBindingHandle = nullptr;
  return LibBootServices->InstallMultipleProtocolInterfaces(
      &Driver->Binding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver->Binding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Driver->Name2, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Driver->Name, nullptr);
}

EFI_STATUS NetDriverUninstall(NET_DRIVER* Driver) {
  if (Driver->Started) return EFI_ACCESS_DENIED;
  if (!Driver->Binding.DriverBindingHandle) return EFI_SUCCESS;
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
      Driver->Binding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver->Binding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Driver->Name2, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Driver->Name, nullptr);
  if (!EFI_ERROR(Status)) Driver->Binding.DriverBindingHandle = nullptr;
  return Status;
}

EFI_STATUS EFIAPI NetGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name) {
  return Answer(DriverOf2(This)->DriverName, Language, true, Name);
}

EFI_STATUS EFIAPI NetGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE,
                                       const CHAR8* Language, CHAR16** Name) {
  if (!Manages(DriverOf2(This), Controller)) return Controller ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  return Answer(DriverOf2(This)->ControllerName, Language, true, Name);
}

EFI_STATUS EFIAPI NetGetDriverName1(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** Name) {
  return Answer(DriverOf1(This)->DriverName, Language, false, Name);
}

EFI_STATUS EFIAPI NetGetControllerName1(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE,
                                        const CHAR8* Language, CHAR16** Name) {
  if (!Manages(DriverOf1(This), Controller)) return Controller ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  return Answer(DriverOf1(This)->ControllerName, Language, false, Name);
}

EFI_HANDLE NetCardOf(EFI_HANDLE Controller, const EFI_GUID& ServiceBinding, EFI_HANDLE DriverHandle,
                     const EFI_GUID& Lower) {
  void* Interface;
  if (!EFI_ERROR(LibBootServices->OpenProtocol(Controller, &ServiceBinding, &Interface, DriverHandle, Controller,
                                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return Controller;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->OpenProtocolInformation(Controller, &Lower, &Entries, &Count))) return nullptr;
  EFI_HANDLE Card = nullptr;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Entries[Index].AgentHandle == DriverHandle && (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER))
      Card = Entries[Index].ControllerHandle;
  }
  LibBootServices->FreePool(Entries);
  return Card;
}

EFI_STATUS NetSupportedOver(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Own,
                            const EFI_GUID& Lower) {
  void* Interface;
  if (!EFI_ERROR(LibBootServices->OpenProtocol(Controller, &Own, &Interface, DriverHandle, Controller,
                                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_ALREADY_STARTED;
  return LibBootServices->OpenProtocol(Controller, &Lower, &Interface, DriverHandle, Controller,
                                       EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS NetLowerChildCreate(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Lower,
                               EFI_HANDLE* Child) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->OpenProtocol(Controller, &Lower, reinterpret_cast<void**>(&Binding), DriverHandle, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  return Binding->CreateChild(Binding, Child);
}

void NetLowerChildDestroy(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, const EFI_GUID& Lower, EFI_HANDLE* Child) {
  if (!*Child) return;
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  if (!EFI_ERROR(LibBootServices->OpenProtocol(Controller, &Lower, reinterpret_cast<void**>(&Binding), DriverHandle,
                                               Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
    Binding->DestroyChild(Binding, *Child);
  *Child = nullptr;
}

EFI_STATUS NetIpChildOpen(EFI_HANDLE Card, EFI_HANDLE DriverHandle, EFI_HANDLE* Child, EFI_IP4_PROTOCOL** Ip) {
  *Ip = nullptr;
  TRY(NetLowerChildCreate(Card, DriverHandle, EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, Child));
  if (EFI_STATUS Status = LibBootServices->OpenProtocol(*Child, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(Ip),
                                                        DriverHandle, Card, EFI_OPEN_PROTOCOL_BY_DRIVER);
      EFI_ERROR(Status)) {
    *Ip = nullptr;
    NetLowerChildDestroy(Card, DriverHandle, EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
    return Status;
  }
  return EFI_SUCCESS;
}

void NetIpChildClose(EFI_HANDLE Card, EFI_HANDLE DriverHandle, EFI_HANDLE* Child, EFI_IP4_PROTOCOL** Ip) {
  if (*Ip) LibBootServices->CloseProtocol(*Child, &EFI_IP4_PROTOCOL_GUID, DriverHandle, Card);
  *Ip = nullptr;
  NetLowerChildDestroy(Card, DriverHandle, EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, Child);
}

EFI_STATUS NetChildInstall(EFI_HANDLE* Handle, const EFI_GUID& Protocol, void* Interface, EFI_HANDLE LowerChild,
                           EFI_HANDLE DriverHandle, const EFI_GUID& Lower) {
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(Handle, &Protocol, Interface, nullptr));
  void* Opened;
  if (EFI_STATUS Status = LibBootServices->OpenProtocol(LowerChild, &Lower, &Opened, DriverHandle, *Handle,
                                                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      EFI_ERROR(Status)) {
    LibBootServices->UninstallMultipleProtocolInterfaces(*Handle, &Protocol, Interface, nullptr);
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetChildUninstall(EFI_HANDLE Handle, const EFI_GUID& Protocol, void* Interface, EFI_HANDLE LowerChild,
                             EFI_HANDLE DriverHandle, const EFI_GUID& Lower) {
  LibBootServices->CloseProtocol(LowerChild, &Lower, DriverHandle, Handle);
  const EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(Handle, &Protocol, Interface, nullptr);
  if (EFI_ERROR(Status)) {
    void* Opened;
    LibBootServices->OpenProtocol(LowerChild, &Lower, &Opened, DriverHandle, Handle,
                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

EFI_STATUS NetMnpChildOpen(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_HANDLE* Child,
                           EFI_MANAGED_NETWORK_PROTOCOL** Mnp, UINT8 (&Mac)[6]) {
  TRY(NetLowerChildCreate(Controller, DriverHandle, EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, Child));
  TRY(LibBootServices->OpenProtocol(*Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(Mnp),
                                    DriverHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  EFI_SIMPLE_NETWORK_MODE Mode;
  (*Mnp)->GetModeData(*Mnp, nullptr, &Mode);
  if (Mode.HwAddressSize != sizeof Mac) return EFI_UNSUPPORTED;
  memcpy(Mac, Mode.CurrentAddress.Addr, sizeof Mac);
  return EFI_SUCCESS;
}

EFI_STATUS NetMnpChildClose(EFI_HANDLE Controller, EFI_HANDLE DriverHandle, EFI_HANDLE* Child,
                            EFI_MANAGED_NETWORK_PROTOCOL* Mnp) {
  if (!*Child) return EFI_SUCCESS;
  if (Mnp) LibBootServices->CloseProtocol(*Child, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, DriverHandle, Controller);
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                    reinterpret_cast<void**>(&Binding), DriverHandle, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  TRY(Binding->DestroyChild(Binding, *Child));
  *Child = nullptr;
  return EFI_SUCCESS;
}
