// Driver-binding installation and the child-handle test.
#include "libraries/net/driver_support.h"

#include "foundation/services/services.h"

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

namespace {

// The bindings that ImageHandle installed, with the handles that carry them.
template <typename Visit>
void ForEachOwnBinding(EFI_HANDLE ImageHandle, EFI_HANDLE* Handles, UINTN Count, Visit&& Visitor) {
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DRIVER_BINDING_PROTOCOL* Binding;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&Binding))))
      continue;
    if (Binding->ImageHandle == ImageHandle) Visitor(Handles[Index], Binding);
  }
}

void UninstallIfPresent(EFI_HANDLE Listed, EFI_HANDLE Target, const EFI_GUID* Protocol) {
  void* Interface;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Listed, Protocol, &Interface))) return;
  LibBootServices->UninstallProtocolInterface(Target, Protocol, Interface);
}

}  // namespace

EFI_STATUS EFIAPI NetDriverDefaultUnload(EFI_HANDLE ImageHandle) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;

  // A handle that the driver does not manage disconnects with success; a failure is a controller still held.
  EFI_STATUS Failure = EFI_SUCCESS;
  ForEachOwnBinding(ImageHandle, Handles, Count, [&](EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL* Binding) {
    for (UINTN Index = 0; Index < Count; Index++) {
      const EFI_STATUS Stopped =
          LibBootServices->DisconnectController(Handles[Index], Binding->DriverBindingHandle, nullptr);
      if (EFI_ERROR(Stopped) && !EFI_ERROR(Failure)) Failure = Stopped;
    }
  });
  if (!EFI_ERROR(Failure)) {
    ForEachOwnBinding(ImageHandle, Handles, Count, [&](EFI_HANDLE Listed, EFI_DRIVER_BINDING_PROTOCOL* Binding) {
      const EFI_HANDLE Target = Binding->DriverBindingHandle;
      LibBootServices->UninstallProtocolInterface(Target, &EFI_DRIVER_BINDING_PROTOCOL_GUID, Binding);
      UninstallIfPresent(Listed, Target, &EFI_COMPONENT_NAME_PROTOCOL_GUID);
      UninstallIfPresent(Listed, Target, &EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    });
  }
  LibBootServices->FreePool(Handles);
  return Failure;
}
