// Driver-binding installation and the child-handle test.
#include "libraries/net/driver_support.h"

#include "foundation/services.h"

EFI_STATUS UefiInstallDriverBindingNames(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                                         EFI_DRIVER_BINDING_PROTOCOL* DriverBinding, EFI_HANDLE DriverBindingHandle,
                                         EFI_COMPONENT_NAME_PROTOCOL* ComponentName,
                                         EFI_COMPONENT_NAME2_PROTOCOL* ComponentName2) {
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  EFI_HANDLE* Handle = &DriverBinding->DriverBindingHandle;
  const EFI_GUID* Binding = &EFI_DRIVER_BINDING_PROTOCOL_GUID;
  const EFI_GUID* Name = &EFI_COMPONENT_NAME_PROTOCOL_GUID;
  const EFI_GUID* Name2 = &EFI_COMPONENT_NAME2_PROTOCOL_GUID;
  if (ComponentName != nullptr && ComponentName2 != nullptr) {
    return Boot->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name, ComponentName, Name2,
                                                   ComponentName2, nullptr);
  }
  if (ComponentName != nullptr) {
    return Boot->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name, ComponentName, nullptr);
  }
  if (ComponentName2 != nullptr) {
    return Boot->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, Name2, ComponentName2, nullptr);
  }
  return Boot->InstallMultipleProtocolInterfaces(Handle, Binding, DriverBinding, nullptr);
}

EFI_STATUS UefiIsChildHandle(EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID* Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->OpenProtocolInformation(ControllerHandle, Protocol, &Entries, &Count))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Entries[Index].ControllerHandle == ChildHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
    }
  }
  if (Entries != nullptr) LibBootServices->FreePool(Entries);
  return Status;
}
