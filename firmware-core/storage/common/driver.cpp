// The storage drivers' binding and name installation, and their English names.
#include "firmware-core/storage/common/driver.h"

#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
constexpr UINTN MAX_DRIVERS = 8;
STORAGE_DRIVER* Installed[MAX_DRIVERS];
UINTN InstalledCount;

bool LanguageIs(const CHAR8* Language, const char* Wanted) {
  if (!Language) return false;
  for (; *Wanted; ++Language, ++Wanted)
    if (*Language != *Wanted) return false;
  return *Language == 0;
}

EFI_STATUS DriverName(STORAGE_DRIVER* Driver, CHAR16** Name) {
  if (!Name) return EFI_INVALID_PARAMETER;
  *Name = const_cast<CHAR16*>(Driver->DriverName);
  return EFI_SUCCESS;
}

EFI_STATUS ControllerName(STORAGE_DRIVER* Driver, EFI_HANDLE Controller, CHAR16** Name) {
  if (!Controller || !Name) return EFI_INVALID_PARAMETER;
  // Only controllers that this driver manages have a name from it.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->OpenProtocolInformation(Controller, Driver->Managed, &Entries, &Count)))
    return EFI_UNSUPPORTED;
  bool Managed = false;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Entries[Index].AgentHandle == Driver->Binding.DriverBindingHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER))
      Managed = true;
  LibBootServices->FreePool(Entries);
  if (!Managed) return EFI_UNSUPPORTED;
  *Name = const_cast<CHAR16*>(Driver->ControllerName);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS EFIAPI StorageGetDriverName(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** Name) {
  if (!This || !Language) return EFI_INVALID_PARAMETER;
  if (!LanguageIs(Language, "en")) return EFI_UNSUPPORTED;
  return DriverName(BASE_CR(This, STORAGE_DRIVER, Name2), Name);
}

EFI_STATUS EFIAPI StorageGetControllerName(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE,
                                           const CHAR8* Language, CHAR16** Name) {
  if (!This || !Language) return EFI_INVALID_PARAMETER;
  if (!LanguageIs(Language, "en")) return EFI_UNSUPPORTED;
  return ControllerName(BASE_CR(This, STORAGE_DRIVER, Name2), Controller, Name);
}

EFI_STATUS EFIAPI StorageGetDriverName1(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language, CHAR16** Name) {
  if (!This || !Language) return EFI_INVALID_PARAMETER;
  if (!LanguageIs(Language, "eng")) return EFI_UNSUPPORTED;
  return DriverName(BASE_CR(This, STORAGE_DRIVER, Name), Name);
}

EFI_STATUS EFIAPI StorageGetControllerName1(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE Controller, EFI_HANDLE,
                                            const CHAR8* Language, CHAR16** Name) {
  if (!This || !Language) return EFI_INVALID_PARAMETER;
  if (!LanguageIs(Language, "eng")) return EFI_UNSUPPORTED;
  return ControllerName(BASE_CR(This, STORAGE_DRIVER, Name), Controller, Name);
}

EFI_STATUS StorageDriverInstall(EFI_HANDLE ImageHandle, STORAGE_DRIVER* Driver) {
  // The first binding of an image goes on the image's handle, any further one on a handle of its own.
  EFI_HANDLE Handle = ImageHandle;
  void* Existing;
  if (Handle && !EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Existing)))
    Handle = nullptr;
  Driver->Binding.ImageHandle = ImageHandle;
  Driver->Binding.DriverBindingHandle = Handle;
  const EFI_STATUS Status = LibBootServices->InstallMultipleProtocolInterfaces(
      &Handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver->Binding, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Driver->Name2,
      &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Driver->Name, nullptr);
  if (EFI_ERROR(Status)) return Status;
  Driver->Binding.ImageHandle = ImageHandle ? ImageHandle : Handle;
  Driver->Binding.DriverBindingHandle = Handle;
  if (InstalledCount < MAX_DRIVERS) Installed[InstalledCount++] = Driver;
  return EFI_SUCCESS;
}

bool StorageDriversBusy() {
  for (UINTN Index = 0; Index < InstalledCount; ++Index)
    if (Installed[Index]->Started != 0) return true;
  return false;
}

EFI_STATUS StorageDriverUninstall(STORAGE_DRIVER* Driver) {
  if (Driver->Started != 0) return EFI_ACCESS_DENIED;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(
      Driver->Binding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &Driver->Binding,
      &EFI_COMPONENT_NAME2_PROTOCOL_GUID, &Driver->Name2, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &Driver->Name, nullptr));
  for (UINTN Index = 0; Index < InstalledCount; ++Index) {
    if (Installed[Index] != Driver) continue;
    Installed[Index] = Installed[--InstalledCount];
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StorageBusStop(STORAGE_DRIVER* Driver, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children,
                          STORAGE_CHILD_DESTROY Destroy) {
  EFI_DRIVER_BINDING_PROTOCOL* This = &Driver->Binding;
  if (Count == 0) {
    TRY(LibBootServices->CloseProtocol(Controller, Driver->Managed, This->DriverBindingHandle, Controller));
    --Driver->Started;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; ++Index)
    if (EFI_ERROR(Destroy(This, Controller, Children[Index]))) Result = EFI_DEVICE_ERROR;
  return Result;
}
