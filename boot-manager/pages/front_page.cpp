// The front page: its form set with the language one-of rebuilt on every pass, the callback that remembers
// the user's choice, the banner of machine facts from SMBIOS, and the configuration access that the pages
// without a store of their own share.
#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/pages/setup_pages.h"
#include "foundation/debug/status_code_filter.h"
#include "foundation/defer.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "front_page_forms.h"
#include "libraries/dxe-services/status_code.h"
#include "libraries/hii-forms/config_string.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/setup_pages.h"
#include "uefi/device-path/device_path.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_string.h"
#include "uefi/tables/smbios.h"

UINTN FrontPageCallbackKey = 0;
EFI_FORM_BROWSER2_PROTOCOL* FrontPageFormBrowser = nullptr;

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr CHAR8 DEFAULT_LANGUAGE_CODES[] = "en;fr;en-US;fr-FR";
constexpr UINTN LANGUAGE_CODE_BYTES = 32;  // one code of the list with its NUL
constexpr UINT8 ONE_OF_OPTION_DEFAULT = 0x10;
constexpr EFI_STATUS_CODE_VALUE INPUT_WAIT_CODE = 0x03050006;
constexpr UINTN SMALL_TEXT_CHARS = 16;

using FRONT_PAGE_VENDOR_DEVICE_PATH = SETUP_PAGE_VENDOR_DEVICE_PATH;
constinit FRONT_PAGE_VENDOR_DEVICE_PATH VendorPath = SetupPageVendorPath(FRONT_PAGE_FORMS_GUID);

struct FRONT_PAGE_PRIVATE {
  UINT64 Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_STRING_ID* LanguageTokens;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
};
FRONT_PAGE_PRIVATE FrontPage = {SIGNATURE_32('F', 'P', 'C', 'B'),
                                nullptr,
                                nullptr,
                                nullptr,
                                {FrontPageExtractConfig, FrontPageRouteConfig, FrontPageAccessCallback}};

// "PlatformLangCodes", read on first need and kept until the front page is left.
CHAR8* FrontPageLanguageCodes = nullptr;

const CHAR8* CachedLanguageCodes() {
  if (FrontPageLanguageCodes) return FrontPageLanguageCodes;
  void* Codes = nullptr;
  UINTN Size = 0;
  if (!EFI_ERROR(VarReadGlobalAlloc(u"PlatformLangCodes", &Codes, &Size)) && Size > 0 &&
      static_cast<CHAR8*>(Codes)[Size - 1] == '\0') {
    FrontPageLanguageCodes = static_cast<CHAR8*>(Codes);
  } else {
    PoolFree(Codes);
    FrontPageLanguageCodes = static_cast<CHAR8*>(PoolAllocCopy(sizeof(DEFAULT_LANGUAGE_CODES), DEFAULT_LANGUAGE_CODES));
  }
  return FrontPageLanguageCodes;
}

UINTN CountCodes(const CHAR8* Codes) {
  UINTN Count = 0;
  CHAR8 Code[LANGUAGE_CODE_BYTES];
  for (const CHAR8* Cursor = Codes; *Cursor != '\0';) {
    BdsLangNextCode(&Cursor, Code);
    ++Count;
  }
  return Count;
}

// The language's own name in its own package, or the code itself.
CHAR16* LanguageName(const CHAR8* Code) {
  UINTN Size = 0;
  PoolPtr<CHAR16> Name;
  if (LibHiiString->GetString(LibHiiString, Code, FrontPage.HiiHandle, STR_LANGUAGE_NAME, nullptr, &Size, nullptr) ==
      EFI_BUFFER_TOO_SMALL) {
    Name.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Size + sizeof(CHAR16))));
    if (Name && !EFI_ERROR(LibHiiString->GetString(LibHiiString, Code, FrontPage.HiiHandle, STR_LANGUAGE_NAME,
                                                   Name.Get(), &Size, nullptr)))
      return Name.Release();
  }
  const UINTN Length = AsciiStrLength(Code);
  auto* Widened = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Widened)
    for (UINTN Index = 0; Index < Length; ++Index) Widened[Index] = CHAR16(UINT8(Code[Index]));
  return Widened;
}

// The table of the languages' names as strings of the front page; built once.
void BuildLanguageTokens(const CHAR8* Codes) {
  if (FrontPage.LanguageTokens) return;
  const UINTN Count = CountCodes(Codes);
  FrontPage.LanguageTokens = static_cast<EFI_STRING_ID*>(PoolAllocZeroed((Count + 1) * sizeof(EFI_STRING_ID)));
  if (!FrontPage.LanguageTokens) return;
  CHAR8 Code[LANGUAGE_CODE_BYTES];
  UINTN Index = 0;
  for (const CHAR8* Cursor = Codes; *Cursor != '\0' && Index < Count; ++Index) {
    BdsLangNextCode(&Cursor, Code);
    PoolPtr<CHAR16> Name(LanguageName(Code));
    if (Name) FrontPage.LanguageTokens[Index] = HiiStringSetAllLangs(FrontPage.HiiHandle, 0, Name.Get(), nullptr);
  }
}

// The language one-of between the labels of the front page, its current language marked as the default.
EFI_STATUS UpdateLanguageOneOf() {
  IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
  IFR_OPCODE_BUFFER* Options = IfrOpBufferCreate();
  Defer Free([&] {
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
    IfrOpBufferFree(Options);
  });
  if (!Start || !End || !Options || !IfrOpAddLabel(Start, LABEL_LANGUAGES) || !IfrOpAddLabel(End, LABEL_LANGUAGES_END))
    return EFI_OUT_OF_RESOURCES;

  void* Current = nullptr;
  UINTN CurrentSize = 0;
  if (EFI_ERROR(VarReadGlobalAlloc(u"PlatformLang", &Current, &CurrentSize))) Current = nullptr;
  PoolPtr<CHAR8> CurrentLanguage(static_cast<CHAR8*>(Current));
  const CHAR8* Codes = CachedLanguageCodes();
  if (!Codes) return EFI_OUT_OF_RESOURCES;
  BuildLanguageTokens(Codes);
  if (!FrontPage.LanguageTokens) return EFI_OUT_OF_RESOURCES;

  CHAR8 Code[LANGUAGE_CODE_BYTES];
  UINT8 Index = 0;
  for (const CHAR8* Cursor = Codes; *Cursor != '\0'; ++Index) {
    BdsLangNextCode(&Cursor, Code);
    const UINTN Length = AsciiStrLength(Code) + 1;
    const BOOLEAN IsCurrent =
        CurrentLanguage && CurrentSize >= Length && MemCompare(CurrentLanguage.Get(), Code, Length) == 0;
    if (!IfrOpAddOneOfOption(Options, FrontPage.LanguageTokens[Index], IsCurrent ? ONE_OF_OPTION_DEFAULT : 0,
                             EFI_IFR_TYPE_NUM_SIZE_8, Index))
      return EFI_OUT_OF_RESOURCES;
  }
  if (!IfrOpAddOneOf(Start, FRONT_PAGE_KEY_LANGUAGE, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
                     EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr))
    return EFI_OUT_OF_RESOURCES;
  return IfrOpUpdateForm(FrontPage.HiiHandle, &FRONT_PAGE_FORMS_GUID, FORM_ID_FRONT_PAGE, Start, End);
}

// Writes the code at Index of the cached list to "PlatformLang"; nothing when the list is shorter.
void ChooseLanguage(UINT8 Wanted) {
  const CHAR8* Codes = CachedLanguageCodes();
  if (!Codes) return;
  CHAR8 Code[LANGUAGE_CODE_BYTES];
  UINT8 Index = 0;
  for (const CHAR8* Cursor = Codes; *Cursor != '\0'; ++Index) {
    BdsLangNextCode(&Cursor, Code);
    if (Index == Wanted) {
      BdsSetVariableOrReport(u"PlatformLang", &EFI_GLOBAL_VARIABLE, NV_BS_RT, AsciiStrLength(Code) + 1, Code);
      return;
    }
  }
}

EFI_STATUS InstallFrontPage() {
  TRY(LibBootServices->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr,
                                      reinterpret_cast<void**>(&FrontPageFormBrowser)));
  LibBootServices->InstallMultipleProtocolInterfaces(&FrontPage.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                     &VendorPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                     &FrontPage.Access, nullptr);
  FrontPage.HiiHandle =
      HiiPackageListAdd(&FRONT_PAGE_FORMS_GUID, FrontPage.DriverHandle, FrontPageForms, BdsStringPackages, nullptr);
  return FrontPage.HiiHandle ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Type-19 records give memory ranges in KiB; a start of all ones means the extended addresses, in bytes, hold
// the range.
UINT64 ArrayRangeKiB(const UINT8* Record) {
  const UINT8 Length = Record[1];
  if (Length < 0x0F) return 0;
  const UINT32 Start = MemReadUnaligned32(Record + 4);
  const UINT32 End = MemReadUnaligned32(Record + 8);
  if (Start != 0xFFFFFFFF) return End >= Start ? UINT64(End) - Start + 1 : 0;
  if (Length < 0x1F) return 0;
  const UINT64 ExtendedStart = MemReadUnaligned64(Record + 0x0F);
  const UINT64 ExtendedEnd = MemReadUnaligned64(Record + 0x17);
  return ExtendedEnd >= ExtendedStart ? ((ExtendedEnd - ExtendedStart) >> 10) + 1 : 0;
}

void SetBanner(EFI_STRING_ID Id, CHAR16* Text) {
  PoolPtr<CHAR16> Owned(Text);
  if (Owned) HiiStringSetAllLangs(FrontPage.HiiHandle, Id, Owned.Get(), nullptr);
}

}  // namespace

EFI_STATUS EFIAPI FrontPageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                                         EFI_STRING* Progress, EFI_STRING* Results) {
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                                       EFI_STRING* Progress) {
  if (!Configuration || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!HiiCfgHeaderMatches(Configuration, &BOOT_MAINT_FORMS_GUID, u"BmmData") &&
      !HiiCfgHeaderMatches(Configuration, &FILE_EXPLORER_FORMSET_GUID, u"FeData"))
    return EFI_NOT_FOUND;
  *Progress = const_cast<CHAR16*>(Configuration) + StrLength(Configuration);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FrontPageAccessCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                          EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                          EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  FrontPageCallbackKey = QuestionId;
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (!Value || !ActionRequest) return EFI_INVALID_PARAMETER;
    if (QuestionId == FRONT_PAGE_KEY_CONTINUE) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    } else if (QuestionId == FRONT_PAGE_KEY_LANGUAGE) {
      ChooseLanguage(Value->u8);
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
    }
    return EFI_SUCCESS;
  }
  if (!Value) return EFI_INVALID_PARAMETER;
  if (QuestionId != FRONT_PAGE_KEY_BOOT_MANAGER && QuestionId != FRONT_PAGE_KEY_DEVICE_MANAGER &&
      QuestionId != FRONT_PAGE_KEY_BOOT_MAINTENANCE)
    FrontPageCallbackKey = 0;
  return EFI_SUCCESS;
}

EFI_STATUS FrontPageInit(BOOLEAN InitializeHiiData) {
  if (InitializeHiiData) {
    DevMgrInstall();
    BootMenuInit();
    FrontPageCallbackKey = 0;
    TRY(InstallFrontPage());
  }
  if (!FrontPage.HiiHandle) return EFI_NOT_READY;
  return UpdateLanguageOneOf();
}

EFI_STATUS FrontPageShow() {
  if (!FrontPageFormBrowser || !FrontPage.HiiHandle) return EFI_NOT_READY;
  if (StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, INPUT_WAIT_CODE);
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE Handles[] = {FrontPage.HiiHandle};
  const EFI_STATUS Status =
      FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Handles, 1, &FRONT_PAGE_FORMS_GUID, 0, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();
  return Status;
}

void FrontPageLeave() {
  PoolFree(FrontPageLanguageCodes);
  FrontPageLanguageCodes = nullptr;
}

void FrontPageForget() {
  FrontPageLeave();
  PoolFree(FrontPage.LanguageTokens);
  FrontPage.LanguageTokens = nullptr;
  if (FrontPage.HiiHandle) HiiPackageListRemove(FrontPage.HiiHandle);
  FrontPage.HiiHandle = nullptr;
  if (FrontPage.DriverHandle)
    LibBootServices->UninstallMultipleProtocolInterfaces(FrontPage.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                         &VendorPath, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID,
                                                         &FrontPage.Access, nullptr);
  FrontPage.DriverHandle = nullptr;
  FrontPageFormBrowser = nullptr;
  FrontPageCallbackKey = 0;
  DevMgrForget();
  BootMenuForget();
}

CHAR16* FrontPageSmbiosString(const CHAR8* StringArea, UINT8 Index) {
  if (Index == 0) return static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  const CHAR8* String = StringArea;
  for (UINT8 Number = 1; Number < Index && *String != '\0'; ++Number) String += AsciiStrLength(String) + 1;
  if (*String == '\0') return BdsGetString(STR_MISSING_STRING);
  const UINTN Length = AsciiStrLength(String);
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (Text)
    for (UINTN At = 0; At < Length; ++At) Text[At] = CHAR16(UINT8(String[At]));
  return Text;
}

CHAR16* FrontPageFreqToStr(UINT16 Value, UINT16 Exponent) {
  UINT32 MHz = 0;
  if (Exponent >= 6) {
    MHz = Value;
    for (UINT16 Power = 6; Power < Exponent; ++Power) MHz *= 10;
  }
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(SMALL_TEXT_CHARS * sizeof(CHAR16)));
  if (Text) FormatSPrint(Text, SMALL_TEXT_CHARS * sizeof(CHAR16), u"%d.%02d GHz", MHz / 1000, (MHz % 1000) / 10);
  return Text;
}

CHAR16* FrontPageMemSizeToStr(UINT32 SizeInMiB) {
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(SMALL_TEXT_CHARS * sizeof(CHAR16)));
  if (Text) FormatSPrint(Text, SMALL_TEXT_CHARS * sizeof(CHAR16), u"%d MB RAM", SizeInMiB);
  return Text;
}

// Every record is read; the memory size is the sum of all memory-array ranges, which a guest with memory above
// 4 GiB spreads over several records.
void FrontPageUpdateSmbiosInfo() {
  EFI_SMBIOS_PROTOCOL* Smbios = nullptr;
  if (!FrontPage.HiiHandle ||
      EFI_ERROR(LibBootServices->LocateProtocol(&EFI_SMBIOS_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Smbios))))
    return;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  UINT64 MemoryKiB = 0;
  BOOLEAN MemorySeen = FALSE;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER* Header = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Header, nullptr)) || !Header) break;
    const auto* Record = reinterpret_cast<const UINT8*>(Header);
    const auto* Strings = reinterpret_cast<const CHAR8*>(Record + Header->Length);
    switch (Header->Type) {
      case 0:
        if (Header->Length > 5) SetBanner(STR_FRONT_PAGE_BIOS_VERSION, FrontPageSmbiosString(Strings, Record[5]));
        break;
      case 1:
        if (Header->Length > 5) SetBanner(STR_FRONT_PAGE_COMPUTER_MODEL, FrontPageSmbiosString(Strings, Record[5]));
        break;
      case 4:
        if (Header->Length > 0x10) SetBanner(STR_FRONT_PAGE_CPU_MODEL, FrontPageSmbiosString(Strings, Record[0x10]));
        if (Header->Length >= 0x18)
          SetBanner(STR_FRONT_PAGE_CPU_SPEED, FrontPageFreqToStr(MemReadUnaligned16(Record + 0x16), 6));
        break;
      case 19:
        MemoryKiB += ArrayRangeKiB(Record);
        MemorySeen = TRUE;
        break;
      default: break;
    }
  }
  if (MemorySeen) SetBanner(STR_FRONT_PAGE_MEMORY_SIZE, FrontPageMemSizeToStr(UINT32(MemoryKiB >> 10)));
}
