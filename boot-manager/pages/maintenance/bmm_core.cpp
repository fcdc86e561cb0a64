// The boot maintenance manager's installation, one run of its form loop, its initial data and the string-id
// depositories that let a rebuilt page reuse the ids of the one it replaces.
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "boot_maint_forms.h"
#include "boot_maint_strings.h"
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/dxe-services/pcd_client.h"
#include "tolv/boot_manager.h"
#include "tolv/setup_pages.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/hii/hii_database.h"

BMM_PRIVATE* BmmPrivateInstance = nullptr;
IFR_OPCODE_BUFFER* BmmHeadOps = nullptr;
IFR_OPCODE_BUFFER* BmmTailOps = nullptr;
BMM_STRING_POOL* BmmStringPools = nullptr;
BMM_STRING_POOL *BmmFileStrings, *BmmBootNameStrings, *BmmBootHelpStrings, *BmmDriverNameStrings, *BmmDriverHelpStrings;

// The boot manager's own string packages, which the file explorer's form set carries.
extern const UINT8 BdsStringPackages[];

namespace {
constexpr UINTN STRING_POOL_COUNT = 8;

#pragma pack(push, 1)
struct FORMSET_VENDOR_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr FORMSET_VENDOR_PATH VendorPath(const EFI_GUID& Guid) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {UINT8(sizeof(VENDOR_DEVICE_PATH)), 0}}, Guid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}
constinit FORMSET_VENDOR_PATH BMM_VENDOR_DEVICE_PATH = VendorPath(BOOT_MAINT_FORMS_GUID);
constinit FORMSET_VENDOR_PATH FE_VENDOR_DEVICE_PATH = VendorPath(FILE_EXPLORER_FORMSET_GUID);

// The install-time block that the four context pointers point into, in this order.
struct BMM_CONTEXT_BLOCK {
  BMM_OPTION_DETAILS Load;
  BMM_FILE_DETAILS File;
  BMM_HANDLE_DETAILS Handle;
  BMM_MENU_ENTRY Entry;
};

// The string packages of a package list as it is first registered; a run starts again from them.
struct PACKAGE_LIST_STRINGS {
  const EFI_GUID* Guid;
  const UINT8* Blob;
};

UINT32 BlobLength(const UINT8* Blob) { return MemReadUnaligned32(Blob); }

// Replaces the string packages of a registered package list by the image's own, dropping every string added
// since; the forms stay.
EFI_STATUS ResetStrings(EFI_HII_HANDLE Handle, const EFI_GUID* ListGuid, const UINT8* Blob) {
  const UINT32 Strings = BlobLength(Blob) - 4;
  const UINTN Size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Strings + sizeof(EFI_HII_PACKAGE_HEADER);
  PoolPtr<UINT8> List(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!List) return EFI_OUT_OF_RESOURCES;
  auto* Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.Get());
  Header->PackageListGuid = *ListGuid;
  Header->PackageLength = UINT32(Size);
  MemCopy(List.Get() + sizeof(*Header), Blob + 4, Strings);
  auto* End = reinterpret_cast<EFI_HII_PACKAGE_HEADER*>(List.Get() + sizeof(*Header) + Strings);
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;
  return LibHiiDatabase->UpdatePackageList(LibHiiDatabase, Handle, Header);
}

EFI_STATUS ShowForm(EFI_FORM_BROWSER2_PROTOCOL* Browser, EFI_HII_HANDLE Handle, const EFI_GUID* FormSet) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = Browser->SendForm(Browser, &Handle, 1, FormSet, 0, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();
  return Status;
}

void FreeRecord(BMM_PRIVATE* Private) {
  PoolFree(Private->PendingOptionInfo);
  PoolFree(Private);
}
}  // namespace

EFI_STATUS BmmInstall() {
  if (BmmPrivateInstance) return EFI_SUCCESS;  // the front page installs it again after the boot manager menu
  PoolPtr<BMM_PRIVATE> Private(static_cast<BMM_PRIVATE*>(PoolAllocZeroed(sizeof(BMM_PRIVATE))));
  if (!Private) return EFI_OUT_OF_RESOURCES;
  auto* Block = static_cast<BMM_CONTEXT_BLOCK*>(PoolAllocZeroed(sizeof(BMM_CONTEXT_BLOCK)));
  if (!Block) return EFI_OUT_OF_RESOURCES;
  Private->PendingOptionInfo = &Block->Load;
  Private->ActiveFileInfo = &Block->File;
  Private->ChosenHandleInfo = &Block->Handle;
  Private->ChosenEntry = &Block->Entry;

  Private->Signature = BMM_PRIVATE_SIGNATURE;
  Private->BmmAccessProtocol = {BmmExtractConfig, BmmRouteConfig, BmmCallback};
  Private->FeAccessProtocol = {FrontPageExtractConfig, FileExpRouteConfig, FileExpCallback};

  LibBootServices->InstallMultipleProtocolInterfaces(&Private->BmmFormsetHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &BMM_VENDOR_DEVICE_PATH, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                     &Private->BmmAccessProtocol, nullptr);
  LibBootServices->InstallMultipleProtocolInterfaces(&Private->FeFormsetHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &FE_VENDOR_DEVICE_PATH, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                     &Private->FeAccessProtocol, nullptr);
  Private->BmmPackageHandle =
      HiiPackageListAdd(&BOOT_MAINT_FORMS_GUID, Private->BmmFormsetHandle, BootMaintForms, BootMaintStrings, nullptr);
  Private->FePackageHandle = HiiPackageListAdd(&FILE_EXPLORER_FORMSET_GUID, Private->FeFormsetHandle, FileExplorerForms,
                                               BdsStringPackages, nullptr);
  BmmPrivateInstance = Private.Release();
  return EFI_SUCCESS;
}

void BmmUninstall() {
  BMM_PRIVATE* Private = BmmPrivateInstance;
  if (!Private) return;
  if (Private->BmmPackageHandle) HiiPackageListRemove(Private->BmmPackageHandle);
  if (Private->FePackageHandle) HiiPackageListRemove(Private->FePackageHandle);
  if (Private->FeFormsetHandle) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Private->FeFormsetHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &FE_VENDOR_DEVICE_PATH, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Private->FeAccessProtocol, nullptr);
  }
  if (Private->BmmFormsetHandle) {
    LibBootServices->UninstallMultipleProtocolInterfaces(Private->BmmFormsetHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &BMM_VENDOR_DEVICE_PATH, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &Private->BmmAccessProtocol, nullptr);
  }
  FreeRecord(Private);
  BmmPrivateInstance = nullptr;
}

EFI_STATUS BmmEnter() {
  if (!FrontPageConnectAllDone) {
    BootOptConnectAllDrivers();
    FrontPageConnectAllDone = TRUE;
  }
  LIST_LINK Enumerated;
  ListInit(&Enumerated);
  BootOptEnumerateAll(&Enumerated);
  BootOptFreeList(&Enumerated);
  BmmGroupLegacyOptions();
  return BmmInitialize();
}

EFI_STATUS BmmInitialize() {
  BMM_PRIVATE* Private = BmmPrivateInstance;
  if (!Private) return EFI_NOT_READY;
  Private->BmmPageNow = Private->BmmPageBefore = BMM_FORM_MAIN;
  Private->FeShownKind = FE_TASK_NONE;
  Private->FeStep = 2;

  ResetStrings(Private->BmmPackageHandle, &BOOT_MAINT_FORMS_GUID, BootMaintStrings);
  EFI_STATUS Status = ResetStrings(Private->FePackageHandle, &FILE_EXPLORER_FORMSET_GUID, BdsStringPackages);

  Defer FreeBuffers([] {
    IfrOpBufferFree(BmmHeadOps);
    IfrOpBufferFree(BmmTailOps);
    BmmHeadOps = BmmTailOps = nullptr;
  });
  BmmHeadOps = IfrOpBufferCreate();
  BmmTailOps = IfrOpBufferCreate();
  if (!BmmHeadOps || !BmmTailOps) return EFI_OUT_OF_RESOURCES;
  IfrOpAddLabel(BmmHeadOps, 0);
  IfrOpAddLabel(BmmTailOps, BMM_PAGE_LABEL_END);

  BmmInitStringDepository();
  if (!BmmStringPools) return EFI_OUT_OF_RESOURCES;
  BmmLoadMenus(Private);
  for (BMM_MENU* Menu : {&BmmConInMenu, &BmmConOutMenu, &BmmErrOutMenu, &BmmBootMenu, &BmmDriverMenu,
                         &BmmSerialTermMenu, &BmmDriverHandleMenu})
    BmmMenuNewStringTokens(Private, Private->BmmPackageHandle, Menu);

  BmmInitNvData(Private);
  const EFI_STATUS Shown = BmmFormLoop(Private);
  if (!EFI_ERROR(Status)) Status = Shown;
  BmmFreeStringDepository();
  BmmFreeMenus();
  return Status;
}

IFR_GUID_LABEL* BmmHeadLabel() {
  if (!BmmHeadOps || IfrOpBufferUsed(BmmHeadOps) < sizeof(IFR_GUID_LABEL)) return nullptr;
  return reinterpret_cast<IFR_GUID_LABEL*>(IfrOpBufferData(BmmHeadOps));
}

IFR_GUID_LABEL* BmmTailLabel() {
  if (!BmmTailOps || IfrOpBufferUsed(BmmTailOps) < sizeof(IFR_GUID_LABEL)) return nullptr;
  return reinterpret_cast<IFR_GUID_LABEL*>(IfrOpBufferData(BmmTailOps));
}

EFI_STATUS BmmFormLoop(BMM_PRIVATE* Private) {
  EFI_FORM_BROWSER2_PROTOCOL* Browser = FrontPageFormBrowser;
  if (!Browser)
    TRY(LibBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Browser)));
  for (;;) {
    BmmTrackFormId(Private, BMM_FORM_MAIN);
    const EFI_STATUS Status = ShowForm(Browser, Private->BmmPackageHandle, &BOOT_MAINT_FORMS_GUID);
    BmmResetStringDepository();
    if (Private->FeShownKind == FE_TASK_NONE) return Status;
    FileExpUpdatePage(Private, 0);
    ShowForm(Browser, Private->FePackageHandle, &FILE_EXPLORER_FORMSET_GUID);
    // The walk ends with the pass: the next one starts again at the volumes.
    BmmMenuFree(&BmmDirMenu);
    BmmCloseDirectory();
    Private->FeShownKind = FE_TASK_NONE;
    Private->FeStep = 2;
    BmmResetStringDepository();
  }
}

void BmmInitNvData(BMM_PRIVATE* Private) {
  BMM_DATA& Data = Private->BmmData;
  Data.BootNextIndex = UINT16(BmmBootMenu.Count);
  for (UINTN Index = 0; Index < BmmBootMenu.Count; Index++) {
    auto* Load = static_cast<BMM_OPTION_DETAILS*>(BmmMenuEntryAt(&BmmBootMenu, Index)->Context);
    if (Load->NextBootFlag) {
      Data.BootNextIndex = UINT16(Index);
      break;
    }
  }
  Data.TimeoutSeconds = PcdClientGetU16(DEFAULT_TIMEOUT_PCD_TOKEN);
  BmmNvDataBootOrder(Private);
  BmmNvDataLegacyOrders(Private);
  BmmNvDataDriverOrder(Private);
  BmmNvDataConsoleMode(Private);
  BmmNvDataConsoleChecks(Private);
  BmmNvDataConOutChecks(Private);
  BmmNvDataErrOutChecks(Private);
  BmmNvDataTerminals(Private);
  Private->BmmOldData = Data;
}

EFI_STATUS BmmMenuNewStringTokens(BMM_PRIVATE*, EFI_HII_HANDLE HiiHandle, BMM_MENU* Menu) {
  for (UINTN Index = 0; Index < Menu->Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
    if (!Entry) break;
    Entry->TitleStringId = HiiStringSetAllLangs(HiiHandle, 0, Entry->TitleText ? Entry->TitleText : u" ", nullptr);
    Entry->HelpStringId =
        Entry->HelpText ? HiiStringSetAllLangs(HiiHandle, 0, Entry->HelpText, nullptr) : Entry->TitleStringId;
  }
  return EFI_SUCCESS;
}

void BmmInitStringDepository() {
  BmmStringPools = static_cast<BMM_STRING_POOL*>(PoolAllocZeroed(STRING_POOL_COUNT * sizeof(BMM_STRING_POOL)));
  if (!BmmStringPools) return;
  BmmFileStrings = &BmmStringPools[0];
  BmmBootNameStrings = &BmmStringPools[1];
  BmmBootHelpStrings = &BmmStringPools[2];
  BmmDriverNameStrings = &BmmStringPools[3];
  BmmDriverHelpStrings = &BmmStringPools[4];
}

EFI_STRING_ID BmmNewString(BMM_PRIVATE* Private, BMM_STRING_POOL* Depository) {
  if (!Depository) return 0;
  BMM_STRING_SLOT* Reused = Depository->Current ? Depository->Current->Next : Depository->First;
  if (Reused) {
    Depository->Current = Reused;
    return Reused->StringId;
  }
  auto* Slot = static_cast<BMM_STRING_SLOT*>(PoolAllocZeroed(sizeof(BMM_STRING_SLOT)));
  if (!Slot) return 0;
  Slot->StringId = HiiStringSetAllLangs(Private->BmmPackageHandle, 0, u" ", nullptr);
  Depository->NodeCount++;
  if (Depository->Current) {
    Depository->Current->Next = Slot;
  } else {
    Depository->First = Slot;
  }
  Depository->Current = Slot;
  return Slot->StringId;
}

// The current node goes back before the first, so that the next BmmNewString hands out the first id again.
void BmmResetStringDepository() {
  if (!BmmStringPools) return;
  for (UINTN Index = 0; Index < STRING_POOL_COUNT; Index++) BmmStringPools[Index].Current = nullptr;
}

void BmmFreeStringDepository() {
  if (!BmmStringPools) return;
  for (UINTN Index = 0; Index < STRING_POOL_COUNT; Index++) {
    BMM_STRING_SLOT* Slot = BmmStringPools[Index].First;
    for (UINT64 Count = 0; Slot && Count < BmmStringPools[Index].NodeCount; Count++) {
      BMM_STRING_SLOT* Next = Slot->Next;
      PoolFree(Slot);
      Slot = Next;
    }
  }
  PoolFree(BmmStringPools);
  BmmStringPools = nullptr;
  BmmFileStrings = BmmBootNameStrings = BmmBootHelpStrings = BmmDriverNameStrings = BmmDriverHelpStrings = nullptr;
}
