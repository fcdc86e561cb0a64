// Section reads from firmware volumes.
#include "libraries/fv-section/fv_section.h"

#include "foundation/services.h"
#include "pi/firmware_volume2.h"
#include "uefi/loaded_image.h"

EFI_HANDLE FvImageDeviceHandle(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&Image)))) {
    return nullptr;
  }
  return Image->DeviceHandle;
}

EFI_STATUS FvReadSection(EFI_HANDLE FvHandle, const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                         UINTN SectionInstance, void** Buffer, UINTN* Size) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
  if (!FvHandle || EFI_ERROR(LibBootServices->HandleProtocol(FvHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                                             reinterpret_cast<void**>(&Volume)))) {
    return EFI_NOT_FOUND;
  }
  *Buffer = nullptr;
  *Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, NameGuid, SectionType, SectionInstance, Buffer, Size, &Authentication);
  if (EFI_ERROR(Status) && SectionType == EFI_SECTION_TE) {
    *Buffer = nullptr;
    *Size = 0;
    Status = Volume->ReadSection(Volume, NameGuid, EFI_SECTION_PE32, SectionInstance, Buffer, Size, &Authentication);
  }
  return Status;
}

EFI_STATUS FvGetOwnSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer, UINTN* Size) {
  return FvReadSection(FvImageDeviceHandle(LibImageHandle), &IMAGE_FILE_GUID, SectionType, SectionInstance, Buffer,
                       Size);
}
