// The DXE driver entry template.
#include "libraries/dxe-entry/dxe_driver_entry.h"

#include "foundation/services/services.h"
#include "uefi/images/loaded_image.h"

namespace {

void RunAll(const DXE_LIBRARY_ROUTINE* Routines, UINTN Count, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  for (UINTN Index = 0; Index < Count; Index++) Routines[Index](ImageHandle, SystemTable);
}

}  // namespace

EFI_STATUS EFIAPI DxeDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  const DXE_DRIVER_LISTS& Image = DXE_DRIVER_IMAGE_LISTS;
  if (Image.RequiredRevision != 0 && SystemTable->Hdr.Revision < Image.RequiredRevision) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  RunAll(Image.Constructors, Image.ConstructorCount, ImageHandle, SystemTable);

  if (Image.UnloadSupport != 0) {
    void* Interface = nullptr;
    if (!EFI_ERROR(
            SystemTable->BootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
      static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->Unload = DxeDriverUnload;
    }
  }

  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Image.EntryCount && !EFI_ERROR(Status); Index++) {
    Status = Image.Entries[Index](ImageHandle, SystemTable);
  }
  if (EFI_ERROR(Status)) RunAll(Image.Destructors, Image.DestructorCount, ImageHandle, SystemTable);
  return Status;
}

EFI_STATUS EFIAPI DxeDriverUnload(EFI_HANDLE ImageHandle) {
  const DXE_DRIVER_LISTS& Image = DXE_DRIVER_IMAGE_LISTS;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Image.UnloadCount && !EFI_ERROR(Status); Index++) {
    Status = Image.Unloads[Index](ImageHandle);
  }
  if (!EFI_ERROR(Status)) RunAll(Image.Destructors, Image.DestructorCount, ImageHandle, LibSystemTable);
  return Status;
}
