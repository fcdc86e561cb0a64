// Firmware-volume section reads.
#include "libraries/dxe-services/fv_sections.h"

#include "foundation/services/services.h"
#include "pi/firmware_volume2.h"
#include "uefi/images/loaded_image.h"

EFI_HANDLE FvImageDeviceHandle(EFI_HANDLE ImageHandle) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface)->DeviceHandle;
}

EFI_STATUS FvReadSection(EFI_HANDLE FvHandle, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                         UINTN SectionInstance, void** Buffer, UINTN* Size) {
  void* Interface = nullptr;
  if (FvHandle == nullptr ||
      EFI_ERROR(LibBootServices->HandleProtocol(FvHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Interface))) {
    return EFI_NOT_FOUND;
  }
  const auto* Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface);
  UINT32 Authentication = 0;
  *Buffer = nullptr;
  *Size = 0;
  EFI_STATUS Status =
      Volume->ReadSection(Volume, NameGuid, SectionType, SectionInstance, Buffer, Size, &Authentication);
  if (EFI_ERROR(Status) && SectionType == EFI_SECTION_TE) {
    *Buffer = nullptr;
    *Size = 0;
    Status = Volume->ReadSection(Volume, NameGuid, EFI_SECTION_PE32, SectionInstance, Buffer, Size, &Authentication);
  }
  return Status;
}

EFI_STATUS FvReadSectionAnyFv(const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                              void** Buffer, UINTN* Size) {
  const EFI_HANDLE Own = FvImageDeviceHandle(LibImageHandle);
  if (!EFI_ERROR(FvReadSection(Own, NameGuid, SectionType, SectionInstance, Buffer, Size))) return EFI_SUCCESS;

  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  const EFI_STATUS Status =
      LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  EFI_STATUS Found = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count && EFI_ERROR(Found); Index++) {
    if (Handles[Index] == Own) continue;
    Found = FvReadSection(Handles[Index], NameGuid, SectionType, SectionInstance, Buffer, Size);
  }
  LibBootServices->FreePool(Handles);
  return EFI_ERROR(Found) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
