// What the setup pages of the boot manager share: the key through which a page tells its caller what the user
// chose, the form browser they are shown through, the configuration access of the pages that keep no store,
// and the entries of each page. Everything runs on the boot manager's thread at TPL_APPLICATION.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_config_access.h"

// The device path that a page's configuration access sits on: one hardware vendor node with the page's GUID.
#pragma pack(push, 1)
struct SETUP_PAGE_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(SETUP_PAGE_VENDOR_DEVICE_PATH) == 24);

constexpr SETUP_PAGE_VENDOR_DEVICE_PATH SetupPageVendorPath(const EFI_GUID& Guid) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, Guid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};
}

// The question the last callback of the front page, the device manager or the driver health page remembered;
// 0: nothing was chosen.
extern UINTN FrontPageCallbackKey;
extern EFI_FORM_BROWSER2_PROTOCOL* FrontPageFormBrowser;

// Question ids of the front page.
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_CONTINUE = 0x1000;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_LANGUAGE = 0x1234;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_BOOT_MANAGER = 0x1064;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_DEVICE_MANAGER = 0x8567;
inline constexpr EFI_QUESTION_ID FRONT_PAGE_KEY_BOOT_MAINTENANCE = 0x9876;

EFI_STATUS EFIAPI FrontPageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                         EFI_STRING* Progress, EFI_STRING* Results);
EFI_STATUS EFIAPI FrontPageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                       EFI_STRING* Progress);
EFI_STATUS EFIAPI FrontPageAccessCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                          EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                          EFI_BROWSER_ACTION_REQUEST* ActionRequest);
// One SendForm of the front page; EFI_NOT_READY while it has no browser or no package list.
EFI_STATUS FrontPageShow();
void FrontPageUpdateSmbiosInfo();
// The texts below are pool strings the caller frees (NULL when memory runs out).
CHAR16* FrontPageSmbiosString(const CHAR8* StringArea, UINT8 Index);
CHAR16* FrontPageFreqToStr(UINT16 Value, UINT16 Exponent);
CHAR16* FrontPageMemSizeToStr(UINT32 SizeInMiB);
// Forgets the registration, the language table and the key (a new HII database, as in a test).
void FrontPageForget();

// The device manager and the driver health page.
EFI_STATUS DevMgrInstall();
EFI_STATUS DevMgrRun();
void DevMgrForget();
// The handle that the driver health page's package list is registered for.
EFI_HANDLE DrvHealthDriverHandle();
void DrvHealthRun();
BOOLEAN DrvHealthAllHealthy();

// The boot manager menu.
EFI_STATUS BootMenuInit();
void BootMenuRun();
void BootMenuForget();

// The boot maintenance manager, entered from the front page, and its grouping of the legacy options of
// "BootOrder" by device type.
EFI_STATUS BmmInstall();
void BmmUninstall();
EFI_STATUS BmmEnter();
void BmmGroupLegacyOptions();
