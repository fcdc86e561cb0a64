// The boot manager menu: the active, visible options of "BootOrder" (legacy ones under a heading per device
// type), and a boot of the one the user picks, changing no variable.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/setup_pages.h"
#include "boot_menu_forms.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/setup_pages.h"
#include "uefi/device-path/device_path.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT16 NO_LEGACY_TYPE = 0xFFFF;

using BOOT_MANAGER_VENDOR_DEVICE_PATH = SETUP_PAGE_VENDOR_DEVICE_PATH;
constinit BOOT_MANAGER_VENDOR_DEVICE_PATH VendorPath = SetupPageVendorPath(BOOT_MANAGER_FORMS_GUID);

EFI_STATUS EFIAPI BootMenuCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest);

struct BOOT_MANAGER_PRIVATE {
  UINT64 Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
};
BOOT_MANAGER_PRIVATE BootMenu = {SIGNATURE_32('B', 'M', 'C', 'B'),
                                 nullptr,
                                 nullptr,
                                 {FrontPageExtractConfig, FrontPageRouteConfig, BootMenuCallback}};

LIST_LINK BootMenuOptionList = {&BootMenuOptionList, &BootMenuOptionList};
BOOT_OPTION_RECORD* BootMenuSelectedOption = nullptr;

// Headings of legacy options, by the low four bits of the BBS device type; 7 and up are unknown devices.
constexpr EFI_STRING_ID BOOT_MENU_LEGACY_TYPE_TITLES[] = {
    STR_LEGACY_BEV,    STR_LEGACY_FLOPPY, STR_LEGACY_HARD_DRIVE,       STR_LEGACY_CD_ROM,
    STR_LEGACY_PCMCIA, STR_LEGACY_USB,    STR_LEGACY_EMBEDDED_NETWORK, STR_LEGACY_UNKNOWN_DEVICE,
};

EFI_STRING_ID LegacyTitle(UINT16 DeviceType) {
  const UINTN Index = DeviceType & 0xF;
  return BOOT_MENU_LEGACY_TYPE_TITLES[Index < 7 ? Index : 7];
}

EFI_STATUS EFIAPI BootMenuCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (!Value || !ActionRequest) return EFI_INVALID_PARAMETER;
  UINTN Position = 0;
  for (LIST_LINK* Link = ListFirst(&BootMenuOptionList); !ListIsHead(&BootMenuOptionList, Link);
       Link = ListNext(&BootMenuOptionList, Link)) {
    if (++Position == QuestionId) {
      BootMenuSelectedOption = BootOptFromLink(Link);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    }
  }
  return EFI_SUCCESS;
}

// A new string of the menu's package list with the text, or 0.
EFI_STRING_ID NewString(const CHAR16* Text) {
  return Text ? HiiStringSetAllLangs(BootMenu.HiiHandle, 0, Text, nullptr) : 0;
}

EFI_STRING_ID DevicePathHelp(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  PoolPtr<CHAR16> Prefix(BdsGetString(STR_DEVICE_PATH_PREFIX));
  PoolPtr<CHAR16> Path(BootOptDevicePathToText(DevicePath));
  PoolPtr<CHAR16> Help(FormatAppendPrint(nullptr, u"%s%s", Prefix ? Prefix.Get() : u"", Path ? Path.Get() : u""));
  return NewString(Help.Get());
}

// The options between the labels; question id n is the n-th option of the list, shown or not.
EFI_STATUS FillOptions(IFR_OPCODE_BUFFER* Start) {
  UINT16 Key = 0;
  UINT16 LegacyType = NO_LEGACY_TYPE;
  BOOLEAN HeadingOpen = FALSE;
  for (LIST_LINK* Link = ListFirst(&BootMenuOptionList); !ListIsHead(&BootMenuOptionList, Link);
       Link = ListNext(&BootMenuOptionList, Link)) {
    BOOT_OPTION_RECORD* Option = BootOptFromLink(Link);
    ++Key;
    if (!(Option->Attribute & LOAD_OPTION_ACTIVE) || (Option->Attribute & LOAD_OPTION_HIDDEN)) continue;
    const auto* Node = Option->DevicePath;
    const BOOLEAN Legacy = DevPathNodeType(Node) == BBS_DEVICE_PATH && DevPathNodeSubType(Node) == BBS_BBS_DP &&
                           DevPathNodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT16);
    if (!Legacy && HeadingOpen) {
      if (!IfrOpAddEnd(Start)) return EFI_OUT_OF_RESOURCES;
      HeadingOpen = FALSE;
    }
    if (Legacy) {
      const UINT16 DeviceType = MemReadUnaligned16(reinterpret_cast<const UINT8*>(Node) + 4);
      if (DeviceType != LegacyType || !HeadingOpen) {
        if (HeadingOpen && !IfrOpAddEnd(Start)) return EFI_OUT_OF_RESOURCES;
        LegacyType = DeviceType;
        PoolPtr<CHAR16> Title(BdsGetString(LegacyTitle(DeviceType)));
        if (!IfrOpAddSubtitle(Start, NewString(Title.Get()), 0, 0, 1)) return EFI_OUT_OF_RESOURCES;
        HeadingOpen = TRUE;
      }
    }
    if (!IfrOpAddAction(Start, Key, NewString(Option->Description), DevicePathHelp(Option->DevicePath),
                        EFI_IFR_FLAG_CALLBACK, 0))
      return EFI_OUT_OF_RESOURCES;
  }
  if (HeadingOpen && !IfrOpAddEnd(Start)) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

void BootSelected(BOOT_OPTION_RECORD* Option) {
  BdsResetReminder();
  BdsSwitchConsoleMode(FALSE);
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  const EFI_STATUS Status = BootOptBoot(Option, Option->DevicePath, &ExitDataSize, &ExitData);
  PoolFree(Option->StatusString);
  if (!EFI_ERROR(Status)) {
    Option->StatusString = BdsGetString(STR_BOOT_SUCCEEDED);
    PlatformBootSucceeded(Option);
  } else {
    Option->StatusString = BdsGetString(STR_BOOT_FAILED);
    PlatformBootFailed(Option, Status, ExitData, ExitDataSize);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = LibSystemTable->ConIn;
    if (PoolPtr<CHAR16> Prompt(BdsGetString(STR_PRESS_ANY_KEY)); Prompt && Out) Out->OutputString(Out, Prompt.Get());
    if (In && !EFI_ERROR(FrontPageWaitForKey(In->WaitForKey, 0))) {
      EFI_INPUT_KEY Key;
      In->ReadKeyStroke(In, &Key);
    }
  }
  if (ExitData) LibBootServices->FreePool(ExitData);
}

}  // namespace

EFI_STATUS BootMenuInit() {
  LibBootServices->InstallMultipleProtocolInterfaces(&BootMenu.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &VendorPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                     &BootMenu.Access, nullptr);
  BootMenu.HiiHandle =
      HiiPackageListAdd(&BOOT_MANAGER_FORMS_GUID, BootMenu.DriverHandle, BootMenuForms, BdsStringPackages, nullptr);
  return BootMenu.HiiHandle ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

void BootMenuForget() {
  BootOptFreeList(&BootMenuOptionList);
  BootMenuSelectedOption = nullptr;
  if (BootMenu.HiiHandle) HiiPackageListRemove(BootMenu.HiiHandle);
  BootMenu.HiiHandle = nullptr;
  if (BootMenu.DriverHandle)
    LibBootServices->UninstallMultipleProtocolInterfaces(BootMenu.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &VendorPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &BootMenu.Access, nullptr);
  BootMenu.DriverHandle = nullptr;
}

void BootMenuRun() {
  BootMenuSelectedOption = nullptr;
  BootOptFreeList(&BootMenuOptionList);
  if (!FrontPageConnectAllDone) {
    BootOptConnectAllDrivers();
    FrontPageConnectAllDone = TRUE;
  }
  {
    LIST_LINK Enumerated;
    ListInit(&Enumerated);
    BootOptEnumerateAll(&Enumerated);
    BootOptFreeList(&Enumerated);
  }
  BmmGroupLegacyOptions();
  BootOptBuildList(&BootMenuOptionList, u"BootOrder");
  Defer FreeOptions([] {
    BootOptFreeList(&BootMenuOptionList);
    BootMenuSelectedOption = nullptr;
  });
  if (!BootMenu.HiiHandle || !FrontPageFormBrowser) return;

  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  Defer FreeBuffers([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
  });
  if (!Start || !End || !IfrOpAddLabel(Start, LABEL_OPTIONS) || !IfrOpAddLabel(End, LABEL_OPTIONS_END) ||
      EFI_ERROR(FillOptions(Start)) ||
      EFI_ERROR(IfrOpUpdateForm(BootMenu.HiiHandle, &BOOT_MANAGER_FORMS_GUID, FORM_ID_BOOT_MENU, Start, End)))
    return;

  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE Handles[] = {BootMenu.HiiHandle};
  FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Handles, 1, &BOOT_MANAGER_FORMS_GUID, 0, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();
  if (BootMenuSelectedOption) BootSelected(BootMenuSelectedOption);
}
