// The browser's door into the boot maintenance manager: ExtractConfig hands out "BmmData", RouteConfig applies
// what the user committed, and the callback builds each page as it opens and follows the keys.
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "libraries/hii-forms/config_string.h"
#include "pi/legacy_bios.h"
#include "tolv/setup_pages.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_routing.h"

namespace {
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr CHAR16 STORE_NAME[] = u"BmmData";
constexpr UINTN REQUEST_TAIL_CHARS = 33;  // "&OFFSET=0&WIDTH=" and 16 digits and the NUL
constexpr UINT16 NO_OPTION = 0xFFFF;

constexpr UINT16 KEY_BOOT_DELETE_FIRST = BMM_QUESTION_BASE + offsetof(BMM_DATA, BootDeleteFlags);
constexpr UINT16 KEY_DRIVER_DELETE_FIRST = BMM_QUESTION_BASE + offsetof(BMM_DATA, DriverDeleteFlags);
constexpr UINT16 KEY_LEGACY_FIRST = BMM_QUESTION_BASE + offsetof(BMM_DATA, LegacyFloppyOrder);
constexpr UINT16 KEY_LEGACY_LAST = BMM_QUESTION_BASE + offsetof(BMM_DATA, LegacyBevOrder) + BMM_SLOTS - 1;

BOOLEAN InRange(UINTN Value, UINTN First, UINTN Count) { return Value >= First && Value < First + Count; }

BMM_OPTION_DETAILS* LoadOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_OPTION_DETAILS*>(Entry->Context); }

UINTN Limit(const BMM_MENU& Menu) { return Menu.Count < BMM_SLOTS ? Menu.Count : BMM_SLOTS; }

// A part of BmmData, by offset and size.
struct PART {
  UINTN Offset;
  UINTN Size;
};
#define BMM_PART(Field) \
  PART { offsetof(BMM_DATA, Field), sizeof(BMM_DATA::Field) }

BOOLEAN Differs(const BMM_DATA& Now, const BMM_DATA& Before, PART Part) {
  return MemCompare(reinterpret_cast<const UINT8*>(&Now) + Part.Offset,
                    reinterpret_cast<const UINT8*>(&Before) + Part.Offset, Part.Size) != 0;
}

// What a commit applies, and the parts whose write failed: those stay as they were in BmmOldData.
struct COMMIT {
  BMM_PRIVATE* Private;
  BMM_DATA Before;
  EFI_STATUS Status = EFI_SUCCESS;
  PART Failed[16];
  UINTN FailedCount = 0;

  void Note(EFI_STATUS Result, PART Part) {
    if (!EFI_ERROR(Result)) return;
    if (!EFI_ERROR(Status)) Status = Result;
    if (FailedCount < 16) Failed[FailedCount++] = Part;
  }
  void Finish() {
    Private->BmmOldData = Private->BmmData;
    for (UINTN Index = 0; Index < FailedCount; Index++)
      MemCopy(reinterpret_cast<UINT8*>(&Private->BmmOldData) + Failed[Index].Offset,
              reinterpret_cast<const UINT8*>(&Before) + Failed[Index].Offset, Failed[Index].Size);
  }
};

// The option numbers of the ticked entries, taken before any writer moves the menu.
UINTN TickedNumbers(BMM_MENU& Menu, const UINT8* Flags, UINT16* Numbers) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Limit(Menu); Index++)
    if (Flags[Index]) Numbers[Count++] = UINT16(BmmMenuEntryAt(&Menu, Index)->EntryNumber);
  return Count;
}

void MarkDeleted(BMM_MENU& Menu, const UINT16* Numbers, UINTN Count) {
  for (UINTN Index = 0; Index < Menu.Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&Menu, Index);
    LoadOf(Entry)->Deleted = 0;
    for (UINTN Number = 0; Number < Count; Number++)
      if (Entry->EntryNumber == Numbers[Number]) LoadOf(Entry)->Deleted = 1;
  }
}

BOOLEAN Holds(const UINT16* Numbers, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; Index++)
    if (Numbers[Index] == Number) return TRUE;
  return FALSE;
}

BOOLEAN TerminalSlotsValid(const BMM_DATA& Data) {
  for (UINTN Index = 0; Index < Limit(BmmSerialTermMenu); Index++) {
    if (Data.TermBaudSlot[Index] >= 19 || Data.TermDataBitsSlot[Index] >= 4 || Data.TermStopBitsSlot[Index] >= 3 ||
        Data.TermParitySlot[Index] >= 5 || Data.TermKindSlot[Index] >= 4 || Data.TermFlowSlot[Index] >= 2)
      return FALSE;
  }
  return TRUE;
}

BOOLEAN TerminalChanged(const BMM_DATA& Now, const BMM_DATA& Before, UINTN Index) {
  return Now.TermBaudSlot[Index] != Before.TermBaudSlot[Index] ||
         Now.TermDataBitsSlot[Index] != Before.TermDataBitsSlot[Index] ||
         Now.TermStopBitsSlot[Index] != Before.TermStopBitsSlot[Index] ||
         Now.TermParitySlot[Index] != Before.TermParitySlot[Index] ||
         Now.TermKindSlot[Index] != Before.TermKindSlot[Index] || Now.TermFlowSlot[Index] != Before.TermFlowSlot[Index];
}

void ApplyTerminal(const BMM_DATA& Data, UINTN Index) {
  auto* Terminal = static_cast<BMM_TERMINAL_DETAILS*>(BmmMenuEntryAt(&BmmSerialTermMenu, Index)->Context);
  Terminal->BaudSlot = Data.TermBaudSlot[Index];
  Terminal->BaudRate = BMM_BAUD_RATES[Terminal->BaudSlot].Value;
  Terminal->DataBitsSlot = Data.TermDataBitsSlot[Index];
  Terminal->DataBits = UINT8(BMM_DATA_BITS[Terminal->DataBitsSlot].Value);
  Terminal->StopBitsSlot = Data.TermStopBitsSlot[Index];
  Terminal->StopBits = UINT8(BMM_STOP_BITS[Terminal->StopBitsSlot].Value);
  Terminal->ParitySlot = Data.TermParitySlot[Index];
  Terminal->Parity = UINT8(BMM_PARITIES[Terminal->ParitySlot].Value);
  Terminal->TermKind = Data.TermKindSlot[Index];
  Terminal->FlowControl = Data.TermFlowSlot[Index];
  BmmUpdateTerminalDevicePath(&Terminal->DevicePath, FALSE);
}

void ApplyChecks(BMM_MENU& Menu, const UINT8* Chosen) {
  for (UINTN Index = 0; Index < Limit(Menu); Index++)
    static_cast<BMM_CONSOLE_DETAILS*>(BmmMenuEntryAt(&Menu, Index)->Context)->ActiveFlag = Chosen[Index];
}

void Discard(BMM_PRIVATE* Private) {
  BMM_DATA& Data = Private->BmmData;
  const BMM_DATA& Old = Private->BmmOldData;
  switch (Private->BmmPageBefore) {
    case BMM_FORM_DELETE_BOOT:
      MemZero(Data.BootDeleteFlags, Limit(BmmBootMenu));
      MemZero(Data.BootDeleteMarks, Limit(BmmBootMenu));
      break;
    case BMM_FORM_DELETE_DRIVER:
      MemZero(Data.DriverDeleteFlags, Limit(BmmDriverMenu));
      MemZero(Data.DriverDeleteMarks, Limit(BmmDriverMenu));
      break;
    case BMM_FORM_BOOT_ORDER: MemCopy(Data.BootOrderSlots, Old.BootOrderSlots, sizeof(Data.BootOrderSlots)); break;
    case BMM_FORM_DRIVER_ORDER:
      MemCopy(Data.DriverOrderSlots, Old.DriverOrderSlots, sizeof(Data.DriverOrderSlots));
      break;
    case BMM_FORM_ADD_DRIVER_FILE:
    case BMM_FORM_DRIVER_HANDLES:
    case BMM_FORM_DRIVER_DESCRIPTION:
      Data.NewDriverDesc[0] = 0;
      Data.NewDriverOptData[0] = 0;
      break;
    case BMM_FORM_BOOT_NEXT: Data.BootNextIndex = Old.BootNextIndex; break;
    case BMM_FORM_TIMEOUT: Data.TimeoutSeconds = Old.TimeoutSeconds; break;
    default: break;
  }
}

void Changing(BMM_PRIVATE* Private, EFI_QUESTION_ID Question) {
  BmmTrackFormId(Private, Question);
  if (Question >= BMM_KEY_DYNAMIC) return;
  if (InRange(Question, BMM_KEY_TERMINAL_BASE, 0x1000)) {
    Private->EditedTerminal = Question - BMM_KEY_TERMINAL_BASE;
    BmmRefreshPage(BMM_FORM_COM_ATTRIBUTES, Private);
    BmmPageComAttributes(Private);
    return;
  }
  if (InRange(Question, BMM_KEY_DRIVER_HANDLE_BASE, 0x1000)) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmDriverHandleMenu, Question - BMM_KEY_DRIVER_HANDLE_BASE);
    if (!Entry) return;
    auto* Handle = static_cast<BMM_HANDLE_DETAILS*>(Entry->Context);
    Private->ChosenHandleInfo = Handle;
    BmmRefreshPage(BMM_FORM_DRIVER_DESCRIPTION, Private);
    Private->ChosenEntry = Entry;
    Private->PendingOptionInfo->FilePathList = Handle->DevicePath;
    BmmPageDriverDescription(Private);
    return;
  }
  if (InRange(Question, BMM_KEY_LEGACY_FIRST, BMM_KEY_LEGACY_LAST - BMM_KEY_LEGACY_FIRST + 1)) {
    BmmRefreshPage(Question, Private);
    BmmPageLegacyOrder(Question, Private);
    return;
  }
  switch (Question) {
    case BMM_KEY_BOOT_FROM_FILE: Private->FeShownKind = FE_TASK_BOOT_FROM_FILE; break;
    case BMM_KEY_ADD_BOOT: Private->FeShownKind = FE_TASK_ADD_BOOT_OPTION; break;
    case BMM_KEY_ADD_DRIVER_FILE: Private->FeShownKind = FE_TASK_ADD_DRIVER_OPTION; break;
    case BMM_KEY_DELETE_BOOT:
      BmmRefreshPage(BMM_FORM_DELETE_BOOT, Private);
      BmmPageDeleteBoot(Private);
      break;
    case BMM_KEY_BOOT_ORDER: BmmBuildPage(BMM_FORM_BOOT_ORDER, Private); break;
    case BMM_KEY_DRIVER_ORDER: BmmBuildPage(BMM_FORM_DRIVER_ORDER, Private); break;
    case BMM_KEY_DELETE_DRIVER:
      BmmRefreshPage(BMM_FORM_DELETE_DRIVER, Private);
      BmmPageDeleteDriver(Private);
      break;
    case BMM_KEY_CON_IN: BmmBuildPage(BMM_FORM_CON_IN, Private); break;
    case BMM_KEY_CON_OUT: BmmBuildPage(BMM_FORM_CON_OUT, Private); break;
    case BMM_KEY_ERR_OUT: BmmBuildPage(BMM_FORM_ERR_OUT, Private); break;
    case BMM_KEY_DRIVER_HANDLES:
      BmmRefreshPage(BMM_FORM_DRIVER_HANDLES, Private);
      BmmPageDriverHandles(Private);
      break;
    case BMM_KEY_BOOT_NEXT:
      BmmRefreshPage(BMM_FORM_BOOT_NEXT, Private);
      BmmPageBootNext(Private);
      break;
    case BMM_KEY_TIMEOUT:
      BmmRefreshPage(BMM_FORM_TIMEOUT, Private);
      BmmPageTimeout(Private);
      break;
    case BMM_KEY_TERMINALS:
      BmmRefreshPage(BMM_FORM_TERMINALS, Private);
      BmmPageTerminals(Private);
      break;
    case BMM_KEY_CON_MODE:
      BmmRefreshPage(BMM_FORM_CON_MODE, Private);
      BmmPageConsoleMode(Private);
      break;
    default: break;
  }
}

EFI_STATUS Changed(BMM_PRIVATE* Private, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE* Value,
                   EFI_BROWSER_ACTION_REQUEST* Request) {
  BMM_DATA& Data = Private->BmmData;
  if (InRange(Question, KEY_BOOT_DELETE_FIRST, BMM_SLOTS)) {
    Data.BootDeleteMarks[Question - KEY_BOOT_DELETE_FIRST] = Value->b ? 1 : 0;
  } else if (InRange(Question, KEY_DRIVER_DELETE_FIRST, BMM_SLOTS)) {
    Data.DriverDeleteMarks[Question - KEY_DRIVER_DELETE_FIRST] = Value->b ? 1 : 0;
  } else if (InRange(Question, KEY_LEGACY_FIRST, KEY_LEGACY_LAST - KEY_LEGACY_FIRST + 1)) {
    BmmLegacyPositionEdit(Private, Question, &Value->u8);
  } else if (Question == BMM_KEY_COMMIT) {
    *Request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (Question == BMM_KEY_DISCARD) {
    Discard(Private);
    *Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  } else if (Question == BMM_KEY_RESET) {
    LibRuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS EFIAPI BmmExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                   EFI_STRING* Progress, EFI_STRING* Results) {
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Request);
  if (Request && !HiiCfgHeaderMatches(Request, &BOOT_MAINT_FORMS_GUID, STORE_NAME)) return EFI_NOT_FOUND;
  if (!LibHiiConfigRouting) return EFI_NOT_READY;
  BMM_PRIVATE* Private = BmmFromAccess(This);

  PoolPtr<CHAR16> Built;
  const CHAR16* Asked = Request;
  const BOOLEAN Whole = !Request || !StrFind(Request, u"OFFSET");
  if (Whole) {
    PoolPtr<CHAR16> Header(HiiCfgBuildConfigHdr(&BOOT_MAINT_FORMS_GUID, STORE_NAME, Private->BmmFormsetHandle));
    if (!Header) return EFI_OUT_OF_RESOURCES;
    const UINTN Chars = StrLength(Header.Get()) + REQUEST_TAIL_CHARS;
    Built.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16))));
    if (!Built) return EFI_OUT_OF_RESOURCES;
    FormatSPrint(Built.Get(), Chars * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", Header.Get(),
                 UINT64(sizeof(BMM_DATA)));
    Asked = Built.Get();
  }
  EFI_STRING Inner = nullptr;
  const EFI_STATUS Status = LibHiiConfigRouting->BlockToConfig(
      LibHiiConfigRouting, Asked, reinterpret_cast<const UINT8*>(&Private->BmmData), sizeof(BMM_DATA), Results, &Inner);
  if (!Request) {
    *Progress = nullptr;
  } else if (Whole) {
    *Progress = const_cast<CHAR16*>(Request) + StrLength(Request);
  } else {
    *Progress = Inner;
  }
  return Status;
}

EFI_STATUS EFIAPI BmmRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                 EFI_STRING* Progress) {
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!Configuration) return EFI_INVALID_PARAMETER;
  if (!HiiCfgHeaderMatches(Configuration, &BOOT_MAINT_FORMS_GUID, STORE_NAME)) return EFI_NOT_FOUND;
  if (!LibHiiConfigRouting) return EFI_NOT_READY;
  BMM_PRIVATE* Private = BmmFromAccess(This);

  BMM_DATA Wanted = Private->BmmData;
  UINTN Size = sizeof(Wanted);
  TRY(LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Wanted), &Size,
                                         Progress));
  // The writers bring BmmOldData in line as they go: what differs is judged against it as it was.
  const BMM_DATA Old = Private->BmmOldData;
  // Refused before anything is written.
  if ((Differs(Wanted, Old, BMM_PART(BootNextIndex)) && Wanted.BootNextIndex > BmmBootMenu.Count) ||
      !TerminalSlotsValid(Wanted))
    return EFI_INVALID_PARAMETER;

  Private->BmmData = Wanted;
  BMM_DATA& Data = Private->BmmData;
  COMMIT Commit{Private, Old};

  // Ticks and the BootNext choice name options by their place in the menu as shown: take their numbers first.
  UINT16 BootDeletes[BMM_SLOTS], DriverDeletes[BMM_SLOTS];
  const BOOLEAN DeleteBoot = Differs(Wanted, Old, BMM_PART(BootDeleteFlags));
  const BOOLEAN DeleteDriver = Differs(Wanted, Old, BMM_PART(DriverDeleteFlags));
  const UINTN BootDeleteCount = DeleteBoot ? TickedNumbers(BmmBootMenu, Wanted.BootDeleteFlags, BootDeletes) : 0;
  const UINTN DriverDeleteCount =
      DeleteDriver ? TickedNumbers(BmmDriverMenu, Wanted.DriverDeleteFlags, DriverDeletes) : 0;
  const BOOLEAN SetBootNext = Differs(Wanted, Old, BMM_PART(BootNextIndex));
  const UINT16 BootNextNumber = SetBootNext && Wanted.BootNextIndex < BmmBootMenu.Count
                                    ? UINT16(BmmMenuEntryAt(&BmmBootMenu, Wanted.BootNextIndex)->EntryNumber)
                                    : NO_OPTION;

  const PART LEGACY_PARTS[] = {BMM_PART(LegacyFloppyOrder), BMM_PART(LegacyHardDiskOrder), BMM_PART(LegacyCdRomOrder),
                               BMM_PART(LegacyNetOrder), BMM_PART(LegacyBevOrder)};
  for (UINTN Type = 0; Type < 5; Type++)
    if (Differs(Wanted, Old, LEGACY_PARTS[Type]))
      Commit.Note(BmmWriteLegacyDevOrder(Private, UINT16(BMM_FORM_LEGACY_FLOPPY + Type)), LEGACY_PARTS[Type]);
  if (Differs(Wanted, Old, BMM_PART(BootOrderSlots))) Commit.Note(BmmWriteBootOrder(Private), BMM_PART(BootOrderSlots));
  if (Differs(Wanted, Old, BMM_PART(DriverOrderSlots)))
    Commit.Note(BmmWriteDriverOrder(Private), BMM_PART(DriverOrderSlots));

  if (DeleteBoot) {
    MarkDeleted(BmmBootMenu, BootDeletes, BootDeleteCount);
    MemZero(Data.BootDeleteFlags, sizeof(Data.BootDeleteFlags));
    MemZero(Data.BootDeleteMarks, sizeof(Data.BootDeleteMarks));
    Commit.Note(BmmDeleteBootOptions(), BMM_PART(BootDeleteFlags));
    BmmLoadBootOptions(Private);
    BmmRefreshOrderData(Private);
  }
  if (DeleteDriver) {
    MarkDeleted(BmmDriverMenu, DriverDeletes, DriverDeleteCount);
    MemZero(Data.DriverDeleteFlags, sizeof(Data.DriverDeleteFlags));
    MemZero(Data.DriverDeleteMarks, sizeof(Data.DriverDeleteMarks));
    Commit.Note(BmmDeleteDriverOptions(), BMM_PART(DriverDeleteFlags));
    BmmLoadDriverOptions(Private);
    BmmRefreshOrderData(Private);
  }

  if (Differs(Wanted, Old, BMM_PART(TimeoutSeconds))) {
    const EFI_STATUS Written = BootOptSetVariableOrReport(u"Timeout", &EFI_GLOBAL_VARIABLE, NV_BS_RT,
                                                          sizeof(Data.TimeoutSeconds), &Data.TimeoutSeconds);
    if (!EFI_ERROR(Written)) Private->BmmOldData.TimeoutSeconds = Data.TimeoutSeconds;
    Commit.Note(Written, BMM_PART(TimeoutSeconds));
  }
  if (SetBootNext && !Holds(BootDeletes, BootDeleteCount, BootNextNumber)) {
    // The option keeps its number while the menu may have moved it.
    UINTN Index = BmmBootMenu.Count;
    for (UINTN Entry = 0; BootNextNumber != NO_OPTION && Entry < BmmBootMenu.Count; Entry++)
      if (BmmMenuEntryAt(&BmmBootMenu, Entry)->EntryNumber == BootNextNumber) Index = Entry;
    if (BootNextNumber == NO_OPTION || Index < BmmBootMenu.Count) {
      Data.BootNextIndex = UINT16(Index);
      Commit.Note(BmmWriteBootNext(Private), BMM_PART(BootNextIndex));
    }
  }
  if (Differs(Wanted, Old, BMM_PART(ConOutModeSlot)))
    Commit.Note(BmmWriteConsoleMode(Private), BMM_PART(ConOutModeSlot));

  BOOLEAN TerminalsChanged = FALSE;
  for (UINTN Index = 0; Index < Limit(BmmSerialTermMenu); Index++) {
    if (!TerminalChanged(Wanted, Old, Index)) continue;
    ApplyTerminal(Wanted, Index);
    TerminalsChanged = TRUE;
  }
  if (TerminalsChanged) {
    const PART Terminals = {offsetof(BMM_DATA, TermBaudSlot),
                            offsetof(BMM_DATA, LegacyFloppyOrder) - offsetof(BMM_DATA, TermBaudSlot)};
    Commit.Note(BmmWriteConIn(), Terminals);
    Commit.Note(BmmWriteConOut(), Terminals);
    Commit.Note(BmmWriteErrOut(), Terminals);
  }
  if (Differs(Wanted, Old, BMM_PART(ConInChosen))) {
    ApplyChecks(BmmConInMenu, Wanted.ConInChosen);
    Commit.Note(BmmWriteConIn(), BMM_PART(ConInChosen));
  }
  if (Differs(Wanted, Old, BMM_PART(ConOutChosen))) {
    ApplyChecks(BmmConOutMenu, Wanted.ConOutChosen);
    Commit.Note(BmmWriteConOut(), BMM_PART(ConOutChosen));
  }
  if (Differs(Wanted, Old, BMM_PART(ErrOutChosen))) {
    ApplyChecks(BmmErrOutMenu, Wanted.ErrOutChosen);
    Commit.Note(BmmWriteErrOut(), BMM_PART(ErrOutChosen));
  }
  Commit.Finish();
  return Commit.Status;
}

EFI_STATUS EFIAPI BmmCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                              EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  BMM_PRIVATE* Private = BmmFromAccess(This);
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == BMM_KEY_BOOT_OPTIONS) {
    void* Bios = nullptr;
    if (!EFI_ERROR(BmmLegacyBiosPresent(&EFI_LEGACY_BIOS_PROTOCOL_GUID, &Bios))) BmmAddLegacyOrderLinks();
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  HiiCfgReadBrowserBuffer(&BOOT_MAINT_FORMS_GUID, STORE_NAME, sizeof(BMM_DATA),
                          reinterpret_cast<UINT8*>(&Private->BmmData));
  EFI_STATUS Status = EFI_SUCCESS;
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (!Value) return EFI_INVALID_PARAMETER;
    Changing(Private, QuestionId);
  } else {
    if (!Value || !ActionRequest) return EFI_INVALID_PARAMETER;
    Status = Changed(Private, QuestionId, Value, ActionRequest);
    if (EFI_ERROR(Status)) return Status;
  }
  HiiCfgWriteBrowserBuffer(&BOOT_MAINT_FORMS_GUID, STORE_NAME, sizeof(BMM_DATA),
                           reinterpret_cast<const UINT8*>(&Private->BmmData), nullptr);
  return Status;
}

void BmmTrackFormId(BMM_PRIVATE* Private, UINT16 Key) {
  if (InRange(Key, KEY_BOOT_DELETE_FIRST, BMM_SLOTS) || InRange(Key, KEY_DRIVER_DELETE_FIRST, BMM_SLOTS)) return;
  if (InRange(Key, BMM_KEY_DRIVER_HANDLE_BASE, 0x1000)) Key = BMM_FORM_DRIVER_DESCRIPTION;
  if (Key == BMM_KEY_COMMIT || Key == BMM_KEY_DISCARD) Key = BMM_FORM_MAIN;
  if (InRange(Key, BMM_KEY_TERMINAL_BASE, 0x1000)) Key = BMM_FORM_COM_ATTRIBUTES;
  if (Key < 1 || Key > 0x10FE) return;
  Private->BmmPageBefore = Private->BmmPageNow;
  Private->BmmPageNow = Key;
}
