// ImageTrustSetup's entry and unload: the private record, the driver handle with its device path and the
// configuration access, and the form set's packages.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "key_config.h"
#include "key_config_strings.h"
#include "tolv/secure_boot.h"

namespace {
#pragma pack(push, 1)
struct SB_CFG_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(SB_CFG_DEVICE_PATH) == 24);

SB_CFG_DEVICE_PATH DevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, SB_CFG_FORMSET_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

void UninstallHandle(SB_CFG_PRIVATE* Private) {
  if (!Private->DriverHandle) return;
  LibBootServices->UninstallMultipleProtocolInterfaces(Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                       &DevicePath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                       &Private->ConfigAccess, nullptr);
  Private->DriverHandle = nullptr;
}
}  // namespace

EFI_STATUS SbCfgFormInstall(SB_CFG_PRIVATE* Private) {
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Private->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &DevicePath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Private->ConfigAccess, nullptr));
  Private->HiiHandle =
      HiiPackageListAdd(&SB_CFG_FORMSET_GUID, Private->DriverHandle, KeyConfigStrings, KeyConfigForms, nullptr);
  if (!Private->HiiHandle) {
    UninstallHandle(Private);
    return EFI_OUT_OF_RESOURCES;
  }
  Private->ChosenFile = static_cast<CERT_PICK_FILE_CONTEXT*>(PoolAllocZeroed(sizeof(CERT_PICK_FILE_CONTEXT)));
  if (!Private->ChosenFile) return EFI_OUT_OF_RESOURCES;
  Private->PickerTarget = PICK_NONE;
  Private->PickerState = PICK_START;
  CertPickForgetMenus();
  return EFI_SUCCESS;
}

// Also releases the record.
void SbCfgFormUninstall(SB_CFG_PRIVATE* Private) {
  if (Private->HiiHandle) HiiPackageListRemove(Private->HiiHandle);
  UninstallHandle(Private);
  SbCfgReleaseChoice(Private);
  PoolFree(Private->ChosenFile);
  CertPickForgetMenus();
  PoolFree(Private);
}

EFI_STATUS EFIAPI SbCfgDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  void* Started = nullptr;
  if (!EFI_ERROR(LibBootServices->OpenProtocol(ImageHandle, &SB_CFG_CALLER_ID_GUID, &Started, ImageHandle, nullptr,
                                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  auto* Private = static_cast<SB_CFG_PRIVATE*>(PoolAllocZeroed(sizeof(SB_CFG_PRIVATE)));
  if (!Private) return EFI_OUT_OF_RESOURCES;
  Private->Signature = SB_CFG_PRIVATE_SIGNATURE;
  Private->ConfigAccess = {SbCfgExtractConfig, SbCfgRouteConfig, SbCfgCallback};
  EFI_STATUS Status = SbCfgFormInstall(Private);
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE Handle = ImageHandle;
    Status = LibBootServices->InstallProtocolInterface(&Handle, &SB_CFG_CALLER_ID_GUID, EFI_NATIVE_INTERFACE, Private);
  }
  if (EFI_ERROR(Status)) SbCfgFormUninstall(Private);
  return Status;
}

EFI_STATUS EFIAPI SbCfgDriverUnload(EFI_HANDLE ImageHandle) {
  void* Interface = nullptr;
  TRY(LibBootServices->HandleProtocol(ImageHandle, &SB_CFG_CALLER_ID_GUID, &Interface));
  LibBootServices->UninstallProtocolInterface(ImageHandle, &SB_CFG_CALLER_ID_GUID, Interface);
  SbCfgFormUninstall(static_cast<SB_CFG_PRIVATE*>(Interface));
  return EFI_SUCCESS;
}
