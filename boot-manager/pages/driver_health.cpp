// The driver health page: one line per driver that offers the driver health protocol, or per controller and
// child of an unhealthy one, and the repairs, configuration forms, reconnects and resets that a line asks for.
#include "uefi/driver-model/driver_health.h"

#include "bds_strings.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/setup_pages.h"
#include "driver_health_forms.h"
#include "foundation/collections/lists.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/hii/language.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/status.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "tolv/setup_pages.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/hii/hii_ifr.h"

namespace {

constexpr EFI_QUESTION_ID RECORD_LINK_BASE = 0x2000;
constexpr EFI_QUESTION_ID REPAIR_ALL_KEY = 0x3000;
constexpr EFI_QUESTION_ID PAGE_AGAIN_KEY = 0x4000;
constexpr EFI_QUESTION_ID DRIVER_HEALTH_LINK = 0x1111;
constexpr UINT8 READ_ONLY = 0x01;
// A driver that keeps asking for repair or configuration is given up on after this many rounds.
constexpr UINTN REPAIR_ROUNDS = 8;

struct DRIVER_HEALTH_RECORD {
  UINT64 Signature;
  LIST_LINK Link;
  EFI_HII_HANDLE FormHiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE ChildHandle;
  EFI_DRIVER_HEALTH_PROTOCOL* DriverHealth;
  EFI_DRIVER_HEALTH_HII_MESSAGE* MessageList;
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
};

EFI_HII_HANDLE PageHiiHandle = nullptr;

constexpr EFI_STRING_ID STATUS_TEXTS[] = {
    STR_HEALTH_STATUS_HEALTHY, STR_HEALTH_STATUS_REPAIR_REQUIRED,    STR_HEALTH_STATUS_CONFIGURATION_REQUIRED,
    STR_HEALTH_STATUS_FAILED,  STR_HEALTH_STATUS_RECONNECT_REQUIRED, STR_HEALTH_STATUS_REBOOT_REQUIRED,
};

EFI_STRING_ID StatusText(EFI_DRIVER_HEALTH_STATUS Status) {
  return Status < sizeof(STATUS_TEXTS) / sizeof(STATUS_TEXTS[0]) ? STATUS_TEXTS[Status] : STR_HEALTH_STATUS_HEALTHY;
}

void FreeRecords(LIST_LINK* List) {
  while (!ListIsEmpty(List)) {
    auto* Record = BASE_CR(ListFirst(List), DRIVER_HEALTH_RECORD, Link);
    ListRemove(&Record->Link);
    if (Record->MessageList) LibBootServices->FreePool(Record->MessageList);
    PoolFree(Record);
  }
}

// A pool copy of the language of Supported that best fits "Lang" (ISO 639-2) or "PlatformLang".
CHAR8* DrvHealthBestLanguage(const CHAR8* Supported, BOOLEAN Iso639) {
  void* Current = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(VarReadGlobalAlloc(Iso639 ? u"Lang" : u"PlatformLang", &Current, &Size))) Current = nullptr;
  PoolPtr<CHAR8> Language(static_cast<CHAR8*>(Current));
  if (Language && (Size == 0 || Language[Size - 1] != '\0')) Language.Reset();
  return LangPickBest(Supported, Iso639, Language ? Language.Get() : "", Iso639 ? "eng" : "en-US", nullptr);
}

EFI_STATUS DrvHealthOpenComponentName(const EFI_GUID* Protocol, EFI_HANDLE Driver, EFI_COMPONENT_NAME2_PROTOCOL** Name,
                                      CHAR8** Language) {
  TRY(LibBootServices->OpenProtocol(Driver, Protocol, reinterpret_cast<void**>(Name), nullptr, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (!*Name || !(*Name)->SupportedLanguages) return EFI_UNSUPPORTED;
  *Language = DrvHealthBestLanguage((*Name)->SupportedLanguages, Protocol == &EFI_COMPONENT_NAME_PROTOCOL_GUID);
  return *Language ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

constexpr const EFI_GUID* NAME_PROTOCOLS[] = {&EFI_COMPONENT_NAME2_PROTOCOL_GUID, &EFI_COMPONENT_NAME_PROTOCOL_GUID};

// The name through one of the two component-name protocols, or NULL; the names belong to the driver.
CHAR16* DrvHealthDriverNameFrom(const EFI_GUID* Protocol, EFI_HANDLE Driver) {
  EFI_COMPONENT_NAME2_PROTOCOL* Name = nullptr;
  CHAR8* Language = nullptr;
  if (EFI_ERROR(DrvHealthOpenComponentName(Protocol, Driver, &Name, &Language))) return nullptr;
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = Name->GetDriverName(Name, Language, &Text);
  PoolFree(Language);
  return EFI_ERROR(Status) ? nullptr : Text;
}

CHAR16* DrvHealthControllerNameFrom(const EFI_GUID* Protocol, EFI_HANDLE Driver, EFI_HANDLE Controller,
                                    EFI_HANDLE Child) {
  EFI_COMPONENT_NAME2_PROTOCOL* Name = nullptr;
  CHAR8* Language = nullptr;
  if (EFI_ERROR(DrvHealthOpenComponentName(Protocol, Driver, &Name, &Language))) return nullptr;
  CHAR16* Text = nullptr;
  const EFI_STATUS Status = Name->GetControllerName(Name, Controller, Child, Language, &Text);
  PoolFree(Language);
  return EFI_ERROR(Status) ? nullptr : Text;
}

// Component name 2 first, then the older protocol.
CHAR16* DrvHealthGetDriverName(EFI_HANDLE Driver) {
  for (const EFI_GUID* Protocol : NAME_PROTOCOLS)
    if (CHAR16* Text = DrvHealthDriverNameFrom(Protocol, Driver)) return Text;
  return nullptr;
}

CHAR16* DrvHealthGetControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  for (const EFI_GUID* Protocol : NAME_PROTOCOLS)
    if (CHAR16* Text = DrvHealthControllerNameFrom(Protocol, Driver, Controller, Child)) return Text;
  return nullptr;
}

EFI_STATUS DrvHealthAddRecord(LIST_LINK* List, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                              EFI_DRIVER_HEALTH_PROTOCOL* DriverHealth, EFI_DRIVER_HEALTH_STATUS* Status) {
  if (!Status || !DriverHealth) return EFI_INVALID_PARAMETER;
  *Status = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_HII_MESSAGE* Messages = nullptr;
  EFI_HII_HANDLE Form = nullptr;
  EFI_STATUS Result;
  if (!Controller) {
    Result = DriverHealth->GetHealthStatus(DriverHealth, nullptr, nullptr, Status, nullptr, nullptr);
    if (EFI_ERROR(Result) || *Status != EfiDriverHealthStatusHealthy) return Result;
  } else {
    TRY(DriverHealth->GetHealthStatus(DriverHealth, Controller, Child, Status, &Messages, &Form));
    Result = EFI_SUCCESS;
  }
  auto* Record = static_cast<DRIVER_HEALTH_RECORD*>(PoolAllocZeroed(sizeof(DRIVER_HEALTH_RECORD)));
  if (!Record) {
    if (Messages) LibBootServices->FreePool(Messages);
    return EFI_OUT_OF_RESOURCES;
  }
  *Record = {SIGNATURE_32('D', 'M', 'D', 'H'), {}, Form, Driver, Controller, Child, DriverHealth, Messages, *Status};
  ListInsertTail(List, &Record->Link);
  return Result;
}

EFI_STATUS DrvHealthCollect(LIST_LINK* List) {
  UINTN DriverCount = 0;
  PoolPtr<EFI_HANDLE> Drivers;
  const EFI_STATUS Found = LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, nullptr,
                                                               &DriverCount, Drivers.Out());
  if (Found == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  if (EFI_ERROR(Found)) return EFI_OUT_OF_RESOURCES;
  UINTN HandleCount = 0;
  PoolPtr<EFI_HANDLE> Handles;
  for (UINTN DriverIndex = 0; DriverIndex < DriverCount; ++DriverIndex) {
    EFI_DRIVER_HEALTH_PROTOCOL* DriverHealth = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Drivers[DriverIndex], &EFI_DRIVER_HEALTH_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&DriverHealth))))
      continue;
    EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
    DrvHealthAddRecord(List, Drivers[DriverIndex], nullptr, nullptr, DriverHealth, &Status);
    if (Status == EfiDriverHealthStatusHealthy) continue;
    if (!Handles &&
        EFI_ERROR(LibBootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, Handles.Out())))
      return EFI_OUT_OF_RESOURCES;
    for (UINTN Controller = 0; Controller < HandleCount; ++Controller) {
      if (EFI_ERROR(
              DrvHealthAddRecord(List, Drivers[DriverIndex], Handles[Controller], nullptr, DriverHealth, &Status)))
        continue;
      for (UINTN Child = 0; Child < HandleCount; ++Child)
        DrvHealthAddRecord(List, Drivers[DriverIndex], Handles[Controller], Handles[Child], DriverHealth, &Status);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DrvHealthRepairNotify(UINTN Value, UINTN Limit) {
  if (Limit == 0)
    FormatConsolePrint(u"Repair Progress Undefined\n\r");
  else
    FormatConsolePrint(u"Repair Progress = %3d%%\n\r", UINTN(UINT64(Value) * 100 / Limit));
  return EFI_SUCCESS;
}

// The messages' texts are looked up; nothing shows them.
void DrvHealthShowMessages(const EFI_DRIVER_HEALTH_HII_MESSAGE* Messages) {
  for (; Messages && Messages->HiiHandle; ++Messages)
    PoolFree(HiiStringGetBestLang(Messages->HiiHandle, Messages->StringId, nullptr));
}

// Repairs or configures until the driver reports something else, a step fails, or the rounds run out; then
// reconnects when asked. *Reboot: the machine must be reset.
void DrvHealthProcessRecord(DRIVER_HEALTH_RECORD* Record, BOOLEAN* Reboot) {
  EFI_DRIVER_HEALTH_STATUS Status = Record->HealthStatus;
  for (UINTN Round = 0; Round < REPAIR_ROUNDS && (Status == EfiDriverHealthStatusRepairRequired ||
                                                  Status == EfiDriverHealthStatusConfigurationRequired);
       ++Round) {
    if (Status == EfiDriverHealthStatusRepairRequired) {
      if (EFI_ERROR(Record->DriverHealth->Repair(Record->DriverHealth, Record->ControllerHandle, Record->ChildHandle,
                                                 DrvHealthRepairNotify)))
        break;
    } else {
      if (!Record->FormHiiHandle || !FrontPageFormBrowser) break;
      EFI_HII_HANDLE Handles[] = {Record->FormHiiHandle};
      if (EFI_ERROR(FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Handles, 1,
                                                   &EFI_HII_DRIVER_HEALTH_FORMSET_GUID, 0, nullptr, nullptr)))
        break;
    }
    if (EFI_ERROR(Record->DriverHealth->GetHealthStatus(Record->DriverHealth, Record->ControllerHandle,
                                                        Record->ChildHandle, &Status, nullptr, &Record->FormHiiHandle)))
      break;
    DrvHealthShowMessages(Record->MessageList);
  }
  Record->HealthStatus = Status;
  if (Status == EfiDriverHealthStatusHealthy || Status == EfiDriverHealthStatusFailed)
    DrvHealthShowMessages(Record->MessageList);
  if (Status == EfiDriverHealthStatusRebootRequired) {
    *Reboot = TRUE;
  } else if (Status == EfiDriverHealthStatusReconnectRequired) {
    if (EFI_ERROR(LibBootServices->DisconnectController(Record->ControllerHandle, nullptr, nullptr)))
      *Reboot = TRUE;
    else
      LibBootServices->ConnectController(Record->ControllerHandle, nullptr, nullptr, TRUE);
  }
}

void DrvHealthRepairAll(LIST_LINK* List) {
  BOOLEAN Reboot = FALSE;
  for (LIST_LINK* Link = ListFirst(List); !ListIsHead(List, Link); Link = ListNext(List, Link))
    DrvHealthProcessRecord(BASE_CR(Link, DRIVER_HEALTH_RECORD, Link), &Reboot);
  if (Reboot) LibRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
}

// "driver    controller    state or first message" of one record.
CHAR16* RecordText(const DRIVER_HEALTH_RECORD* Record) {
  PoolPtr<CHAR16> PathText;
  const CHAR16* Driver = DrvHealthGetDriverName(Record->DriverHandle);
  if (!Driver) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevPathOfHandle(Record->DriverHandle));
    PathText.Reset(Path ? BootOptDevicePathToText(Path.Get()) : nullptr);
    Driver = PathText ? PathText.Get() : u"";
  }
  PoolPtr<CHAR16> Text(FormatAppendPrint(nullptr, u"%s", Driver));
  if (const CHAR16* Controller =
          DrvHealthGetControllerName(Record->DriverHandle, Record->ControllerHandle, Record->ChildHandle))
    Text.Reset(FormatAppendPrint(Text.Get(), u"    %s", Controller));
  PoolPtr<CHAR16> State;
  if (Record->MessageList && Record->MessageList->HiiHandle && Record->MessageList->StringId != 0)
    State.Reset(HiiStringGetBestLang(Record->MessageList->HiiHandle, Record->MessageList->StringId, nullptr));
  if (!State) State.Reset(HiiStringGetBestLang(PageHiiHandle, StatusText(Record->HealthStatus), nullptr));
  if (State) Text.Reset(FormatAppendPrint(Text.Get(), u"    %s", State.Get()));
  return Text.Release();
}

EFI_STATUS BuildPage(LIST_LINK* Records, IFR_OPCODE_BUFFER* List, IFR_OPCODE_BUFFER* ListEnd, IFR_OPCODE_BUFFER* Repair,
                     IFR_OPCODE_BUFFER* RepairEnd) {
  if (!IfrOpAddLabel(List, LABEL_STATUS_LIST) || !IfrOpAddLabel(ListEnd, LABEL_STATUS_LIST_END) ||
      !IfrOpAddLabel(Repair, LABEL_REPAIR_ALL) || !IfrOpAddLabel(RepairEnd, LABEL_REPAIR_ALL_END) ||
      !IfrOpAddSubtitle(List, STR_DRIVER_HEALTH_STATUS_LIST, 0, 0, 1))
    return EFI_OUT_OF_RESOURCES;
  DrvHealthCollect(Records);
  UINTN Index = 0;
  for (LIST_LINK* Link = ListFirst(Records); !ListIsHead(Records, Link); Link = ListNext(Records, Link), ++Index) {
    PoolPtr<CHAR16> Text(RecordText(BASE_CR(Link, DRIVER_HEALTH_RECORD, Link)));
    PoolPtr<CHAR16> Help(HiiStringGetBestLang(PageHiiHandle, STR_DRIVER_HEALTH_REPAIR_SINGLE_HELP, nullptr));
    const EFI_STRING_ID Prompt = Text ? HiiStringSetAllLangs(PageHiiHandle, 0, Text.Get(), nullptr) : 0;
    const EFI_STRING_ID HelpId = Help ? HiiStringSetAllLangs(PageHiiHandle, 0, Help.Get(), nullptr) : 0;
    if (!IfrOpAddAction(List, EFI_QUESTION_ID(RECORD_LINK_BASE + Index), Prompt, HelpId, EFI_IFR_FLAG_CALLBACK, 0))
      return EFI_OUT_OF_RESOURCES;
  }
  if (!IfrOpAddEnd(List) || !IfrOpAddSubtitle(Repair, STR_DRIVER_HEALTH_REPAIR_ALL, 0, 0, 1))
    return EFI_OUT_OF_RESOURCES;
  const BOOLEAN Healthy = DrvHealthAllHealthy();
  if (!IfrOpAddAction(Repair, Healthy ? 0 : REPAIR_ALL_KEY,
                      Healthy ? STR_DRIVER_HEALTH_LINK : STR_DRIVER_HEALTH_REPAIR_PLATFORM,
                      STR_DRIVER_HEALTH_REPAIR_ALL_HELP, Healthy ? READ_ONLY : EFI_IFR_FLAG_CALLBACK, 0) ||
      !IfrOpAddEnd(Repair))
    return EFI_OUT_OF_RESOURCES;
  TRY(IfrOpUpdateForm(PageHiiHandle, &DRIVER_HEALTH_PAGE_FORMSET_GUID, FORM_ID_DRIVER_HEALTH, List, ListEnd));
  return IfrOpUpdateForm(PageHiiHandle, &DRIVER_HEALTH_PAGE_FORMSET_GUID, FORM_ID_DRIVER_HEALTH, Repair, RepairEnd);
}

// One showing of the page and the action chosen on it; TRUE when the page is to be shown again.
BOOLEAN RunOnce() {
  LIST_LINK Records;
  ListInit(&Records);
  Defer FreeList([&] { FreeRecords(&Records); });
  if (!PageHiiHandle)
    PageHiiHandle = HiiPackageListAdd(&DEVICE_MANAGER_FORMS_GUID, DrvHealthDriverHandle(), DriverHealthForms,
                                      BdsStringPackages, nullptr);
  if (!PageHiiHandle || !FrontPageFormBrowser) return FALSE;
  Defer Remove([] {
    HiiPackageListRemove(PageHiiHandle);
    PageHiiHandle = nullptr;
  });
  IFR_OPCODE_BUFFER* Buffers[4] = {IfrOpBufferCreate(), IfrOpBufferCreate(), IfrOpBufferCreate(), IfrOpBufferCreate()};
  Defer FreeBuffers([&] {
    for (IFR_OPCODE_BUFFER* Buffer : Buffers) IfrOpBufferFree(Buffer);
  });
  for (IFR_OPCODE_BUFFER* Buffer : Buffers)
    if (!Buffer) return FALSE;
  if (EFI_ERROR(BuildPage(&Records, Buffers[0], Buffers[1], Buffers[2], Buffers[3]))) return FALSE;

  FrontPageCallbackKey = 0;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_HII_HANDLE Handles[] = {PageHiiHandle};
  FrontPageFormBrowser->SendForm(FrontPageFormBrowser, Handles, 1, &DRIVER_HEALTH_PAGE_FORMSET_GUID,
                                 FORM_ID_DRIVER_HEALTH, nullptr, &Request);
  if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) BdsSetResetRequired();

  if (FrontPageCallbackKey >= RECORD_LINK_BASE && FrontPageCallbackKey != REPAIR_ALL_KEY) {
    UINTN Index = FrontPageCallbackKey - RECORD_LINK_BASE;
    for (LIST_LINK* Link = ListFirst(&Records); !ListIsHead(&Records, Link); Link = ListNext(&Records, Link)) {
      if (Index-- != 0) continue;
      BOOLEAN Reboot = FALSE;
      DrvHealthProcessRecord(BASE_CR(Link, DRIVER_HEALTH_RECORD, Link), &Reboot);
      if (Reboot) LibRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    }
    FrontPageCallbackKey = PAGE_AGAIN_KEY;
  } else if (FrontPageCallbackKey == REPAIR_ALL_KEY) {
    DrvHealthRepairAll(&Records);
    FrontPageCallbackKey = PAGE_AGAIN_KEY;
  }
  return FrontPageCallbackKey == PAGE_AGAIN_KEY;
}

}  // namespace

EFI_STATUS EFIAPI DrvHealthCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (!Value || !ActionRequest) return EFI_INVALID_PARAMETER;
  FrontPageCallbackKey = QuestionId;
  *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  return EFI_SUCCESS;
}

BOOLEAN DrvHealthAllHealthy() {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out())))
    return TRUE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_DRIVER_HEALTH_PROTOCOL* DriverHealth = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_DRIVER_HEALTH_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&DriverHealth))))
      continue;
    EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
    if (!EFI_ERROR(DriverHealth->GetHealthStatus(DriverHealth, nullptr, nullptr, &Status, nullptr, nullptr)) &&
        Status != EfiDriverHealthStatusHealthy)
      return FALSE;
  }
  return TRUE;
}

// Shown again after every action, with fresh states; leaving it returns to the device manager.
void DrvHealthRun() {
  while (RunOnce()) FrontPageCallbackKey = DRIVER_HEALTH_LINK;
}
