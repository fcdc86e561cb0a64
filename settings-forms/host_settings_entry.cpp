// HostBoardSetup's entry and unload: the stored resolution applied, the access protocol and its device path
// installed, the packages registered, and the graphics output instances watched for their modes.
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "host_settings.h"
#include "host_settings_forms.h"
#include "host_settings_strings.h"
#include "uefi/device-path/device_path.h"

namespace {

#pragma pack(push, 1)
struct HOST_SETTINGS_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(HOST_SETTINGS_DEVICE_PATH) == 24);

HOST_SETTINGS_DEVICE_PATH DevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, HOST_SETTINGS_PACKAGE_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

EFI_HII_CONFIG_ACCESS_PROTOCOL Access = {HostSettingsExtractConfig, HostSettingsRouteConfig, HostSettingsCallback};
EFI_HII_HANDLE Packages;
EFI_EVENT GopEvent;
void* GopRegistration;

// Runs at TPL_CALLBACK for every graphics output instance installed; the first one whose modes fill the form is
// kept.
void EFIAPI HostSettingsGopNotify(EFI_EVENT, void*) {
  for (;;) {
    HostSettingsForgetModes();
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
    if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, GopRegistration,
                                                  reinterpret_cast<void**>(&Gop)))) {
      return;
    }
    UINTN Count = 0;
    HOST_SETTINGS_MODE* Modes = nullptr;
    if (EFI_ERROR(HostSettingsQueryGopModes(Gop, &Count, &Modes))) continue;
    if (EFI_ERROR(HostSettingsFillForm(Packages, Count, Modes))) {
      PoolFree(Modes);
      continue;
    }
    HostSettingsUseModes(Count, Modes);
    LibBootServices->CloseEvent(GopEvent);
    GopEvent = nullptr;
    GopRegistration = nullptr;
    return;
  }
}

}  // namespace

EFI_STATUS EFIAPI HostSettingsDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  HostSettingsApplyStoredResolution();
  EFI_HANDLE Handle = ImageHandle;
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DevicePath,
                                                         &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Access, nullptr));
  auto Uninstall = [&] {
    LibBootServices->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DevicePath,
                                                         &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Access, nullptr);
  };
  Packages =
      HiiPackageListAdd(&HOST_SETTINGS_PACKAGE_GUID, ImageHandle, HostSettingsStrings, HostSettingsForms, nullptr);
  if (Packages == nullptr) {
    Uninstall();
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
      LibBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HostSettingsGopNotify, nullptr, &GopEvent);
  if (!EFI_ERROR(Status)) {
    Status = LibBootServices->RegisterProtocolNotify(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, GopEvent, &GopRegistration);
    if (EFI_ERROR(Status)) LibBootServices->CloseEvent(GopEvent);
  }
  if (EFI_ERROR(Status)) {
    GopEvent = nullptr;
    HiiPackageListRemove(Packages);
    Packages = nullptr;
    Uninstall();
    return Status;
  }
  LibBootServices->SignalEvent(GopEvent);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostSettingsUnload(EFI_HANDLE ImageHandle) {
  if (GopEvent != nullptr) {
    LibBootServices->CloseEvent(GopEvent);
    GopEvent = nullptr;
  } else {
    HostSettingsForgetModes();
  }
  if (Packages != nullptr) HiiPackageListRemove(Packages);
  Packages = nullptr;
  LibBootServices->UninstallMultipleProtocolInterfaces(ImageHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &DevicePath,
                                                       &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Access, nullptr);
  return EFI_SUCCESS;
}
