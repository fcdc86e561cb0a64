// HostBoardSetup: the preferred resolution of the graphics console for the next boot, kept in "PlatformConfig",
// applied to the resolution tokens at start, and offered on the platform settings form.
#pragma once

#include "tolv/host_settings.h"
#include "uefi/console/graphics_output.h"
#include "uefi/hii/hii_config_access.h"

struct HOST_SETTINGS_MODE {
  UINT32 Width;
  UINT32 Height;
};

// Flag bit 0 of HostSettingsRead: the variable held a resolution.
inline constexpr UINT32 HOST_SETTINGS_HAS_RESOLUTION = 0x1;

EFI_STATUS HostSettingsRead(HOST_SETTINGS_DATA* Data, UINT32* Flags);
EFI_STATUS HostSettingsWrite(const HOST_SETTINGS_DATA* Data);
EFI_STATUS HostSettingsApplyStoredResolution();
EFI_STATUS HostSettingsLoadFormState(HOST_SETTINGS_FORM_STATE* State);
EFI_STATUS HostSettingsSaveFormState(const HOST_SETTINGS_FORM_STATE* State);
// Count and pool array of the modes of Gop, indexed by mode number; the caller frees the array.
EFI_STATUS HostSettingsQueryGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINTN* Count, HOST_SETTINGS_MODE** Modes);

EFI_STATUS EFIAPI HostSettingsExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                            EFI_STRING* Progress, EFI_STRING* Results);
EFI_STATUS EFIAPI HostSettingsRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                          EFI_STRING* Progress);
EFI_STATUS EFIAPI HostSettingsCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                       EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// The one-of options of the modes (a new string each), and the one-of put at the form's label; the buffer of
// options is the caller's to free.
struct IFR_OPCODE_BUFFER;
EFI_STATUS HostSettingsBuildResolutionList(EFI_HII_HANDLE HiiHandle, IFR_OPCODE_BUFFER** Options, UINTN Count,
                                           const HOST_SETTINGS_MODE* Modes);
EFI_STATUS HostSettingsFillForm(EFI_HII_HANDLE HiiHandle, UINTN Count, const HOST_SETTINGS_MODE* Modes);

// The mode list the form offers: set once a graphics output instance answered, and kept for the form's life.
void HostSettingsUseModes(UINTN Count, HOST_SETTINGS_MODE* Modes);
void HostSettingsForgetModes();
