// The pages of the boot maintenance manager that are built when they open: each fills the label area of its
// static form with questions on BmmData, framed by a link back or by the commit and discard actions.
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "boot_maint_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/pcd_client.h"
#include "tolv/boot_manager.h"
#include "tolv/setup_pages.h"
#include "uefi/console/serial_io.h"
#include "uefi/console/simple_text.h"

namespace {
constexpr UINT8 NUMERIC_DECIMAL_WORD = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;
constexpr UINTN MODE_TEXT_CHARS = 50;

void SetStartLabel(UINT16 Number) {
  if (IFR_GUID_LABEL* Label = BmmHeadLabel())
    MemWriteUnaligned16(reinterpret_cast<UINT8*>(Label) + offsetof(IFR_GUID_LABEL, Number), Number);
}

UINT16 QuestionAt(const BMM_DATA& Data, const void* Field) {
  return UINT16(BMM_QUESTION_BASE + (static_cast<const UINT8*>(Field) - reinterpret_cast<const UINT8*>(&Data)));
}
UINT16 OffsetOf(const BMM_DATA& Data, const void* Field) {
  return UINT16(static_cast<const UINT8*>(Field) - reinterpret_cast<const UINT8*>(&Data));
}

BMM_OPTION_DETAILS* LoadOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_OPTION_DETAILS*>(Entry->Context); }

UINTN MenuLimit(const BMM_MENU* Menu) { return Menu->Count < BMM_SLOTS ? Menu->Count : BMM_SLOTS; }

// An owned options buffer for a one-of or an ordered list.
struct OPTIONS {
  IFR_OPCODE_BUFFER* Buffer = IfrOpBufferCreate();
  ~OPTIONS() { IfrOpBufferFree(Buffer); }
};

void AddComOneOf(BMM_PRIVATE* Private, UINT8* Field, EFI_STRING_ID Prompt, const BMM_COM_ROW* Rows, UINTN Count,
                 UINTN DefaultRow) {
  OPTIONS Options;
  if (!Options.Buffer) return;
  for (UINTN Row = 0; Row < Count; Row++)
    IfrOpAddOneOfOption(Options.Buffer, Rows[Row].Text, Row == DefaultRow ? EFI_IFR_OPTION_DEFAULT : 0,
                        EFI_IFR_TYPE_NUM_SIZE_8, Row);
  const BMM_DATA& Data = Private->BmmData;
  IfrOpAddOneOf(BmmHeadOps, QuestionAt(Data, Field), BMM_VARSTORE_ID, OffsetOf(Data, Field), Prompt, Prompt, 0,
                EFI_IFR_NUMERIC_SIZE_1, Options.Buffer, nullptr);
}

UINTN RowOfValue(const BMM_COM_ROW* Rows, UINTN Count, UINT64 Value) {
  for (UINTN Row = 0; Row < Count; Row++)
    if (Rows[Row].Value == Value) return Row;
  return 0;
}
}  // namespace

void BmmNewStartOpCodes() {
  IfrOpBufferFree(BmmHeadOps);
  BmmHeadOps = IfrOpBufferCreate();
  if (BmmHeadOps) IfrOpAddLabel(BmmHeadOps, 0);
}

void BmmCleanPage(BMM_PRIVATE* Private) {
  BmmNewStartOpCodes();
  SetStartLabel(Private->BmmPageNow);
  if (!Private->BmmCommitOffered && BmmHeadOps)
    IfrOpAddGoto(BmmHeadOps, BMM_FORM_MAIN, STR_GO_BACK, STR_GO_BACK, 0, BMM_KEY_GO_BACK);
}

void BmmPageEnd(BMM_PRIVATE* Private) {
  if (!BmmHeadOps) return;
  if (Private->BmmCommitOffered) {
    IfrOpAddSubtitle(BmmHeadOps, STR_BLANK, 0, 0, 0);
    IfrOpAddAction(BmmHeadOps, BMM_KEY_COMMIT, STR_COMMIT_AND_EXIT, STR_BLANK, EFI_IFR_FLAG_CALLBACK, 0);
  }
  IfrOpAddAction(BmmHeadOps, BMM_KEY_DISCARD, STR_DISCARD_AND_EXIT, STR_BLANK, EFI_IFR_FLAG_CALLBACK, 0);
  IfrOpUpdateForm(Private->BmmPackageHandle, &BOOT_MAINT_FORMS_GUID, Private->BmmPageNow, BmmHeadOps, BmmTailOps);
}

void BmmRefreshPage(UINT16 FormId, BMM_PRIVATE* Private) {
  BmmNewStartOpCodes();
  if (!BmmHeadOps) return;
  SetStartLabel(FormId);
  IfrOpUpdateForm(Private->BmmPackageHandle, &BOOT_MAINT_FORMS_GUID, FormId, BmmHeadOps, BmmTailOps);
}

void BmmBuildPage(UINT16 FormId, BMM_PRIVATE* Private) {
  BmmRefreshPage(FormId, Private);
  switch (FormId) {
    case BMM_FORM_BOOT_ORDER: BmmPageOrder(Private, FormId, &BmmBootMenu); break;
    case BMM_FORM_DRIVER_ORDER: BmmPageOrder(Private, FormId, &BmmDriverMenu); break;
    case BMM_FORM_CON_IN: BmmPageConsoleSelect(Private, FormId, &BmmConInMenu); break;
    case BMM_FORM_CON_OUT: BmmPageConsoleSelect(Private, FormId, &BmmConOutMenu); break;
    case BMM_FORM_ERR_OUT: BmmPageConsoleSelect(Private, FormId, &BmmErrOutMenu); break;
    default: break;
  }
}

namespace {
void DeletePage(BMM_PRIVATE* Private, BMM_MENU* Menu, UINT8* Flags, const UINT8* Marks, BOOLEAN SkipLegacy) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  BmmMenuNewStringTokens(Private, Private->BmmPackageHandle, Menu);
  for (UINTN Index = 0; Index < MenuLimit(Menu); Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
    BMM_OPTION_DETAILS* Load = LoadOf(Entry);
    if (SkipLegacy && Load->LegacyFlag) continue;
    Load->Deleted = 0;
    if (Flags[Index] && !Marks[Index]) Flags[Index] = 0;
    IfrOpAddCheckBox(BmmHeadOps, QuestionAt(Private->BmmData, &Flags[Index]), BMM_VARSTORE_ID,
                     OffsetOf(Private->BmmData, &Flags[Index]), Entry->TitleStringId, Entry->HelpStringId,
                     EFI_IFR_FLAG_CALLBACK, 0, nullptr);
  }
  BmmPageEnd(Private);
}
}  // namespace

void BmmPageDeleteBoot(BMM_PRIVATE* Private) {
  DeletePage(Private, &BmmBootMenu, Private->BmmData.BootDeleteFlags, Private->BmmData.BootDeleteMarks, TRUE);
}

void BmmPageDeleteDriver(BMM_PRIVATE* Private) {
  DeletePage(Private, &BmmDriverMenu, Private->BmmData.DriverDeleteFlags, Private->BmmData.DriverDeleteMarks, FALSE);
}

// The order and console pages end with "Commit Changes and Exit" too: they are reached from static forms, so
// no earlier page decides their frame.
void BmmPageOrder(BMM_PRIVATE* Private, UINT16 FormId, BMM_MENU* Menu) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  BmmMenuNewStringTokens(Private, Private->BmmPackageHandle, Menu);
  UINT32* Slots = FormId == BMM_FORM_BOOT_ORDER ? Private->BmmData.BootOrderSlots : Private->BmmData.DriverOrderSlots;
  OPTIONS Options;
  if (!Options.Buffer) return;
  for (UINTN Slot = 0; Slot < BMM_SLOTS && Slots[Slot] != 0; Slot++) {
    for (UINTN Index = 0; Index < Menu->Count; Index++) {
      BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
      if (Entry->EntryNumber + 1 != Slots[Slot]) continue;
      IfrOpAddOneOfOption(Options.Buffer, Entry->TitleStringId, 0, EFI_IFR_TYPE_NUM_SIZE_32, Slots[Slot]);
      break;
    }
  }
  if (Menu->Count > 0) {
    IfrOpAddOrderedList(BmmHeadOps, QuestionAt(Private->BmmData, Slots), BMM_VARSTORE_ID,
                        OffsetOf(Private->BmmData, Slots), STR_CHANGE_ORDER, STR_CHANGE_ORDER, 0, 0,
                        EFI_IFR_TYPE_NUM_SIZE_32, BMM_SLOTS, Options.Buffer, nullptr);
  }
  BmmPageEnd(Private);
}

void BmmPageConsoleSelect(BMM_PRIVATE* Private, UINT16 FormId, BMM_MENU* Menu) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  BMM_DATA& Data = Private->BmmData;
  UINT8* Chosen = FormId == BMM_FORM_CON_IN    ? Data.ConInChosen
                  : FormId == BMM_FORM_CON_OUT ? Data.ConOutChosen
                                               : Data.ErrOutChosen;
  const UINT8 Flags = FormId == BMM_FORM_ERR_OUT ? 0 : EFI_IFR_CHECKBOX_DEFAULT;
  for (UINTN Index = 0; Index < MenuLimit(Menu); Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Menu, Index);
    IfrOpAddCheckBox(BmmHeadOps, QuestionAt(Data, &Chosen[Index]), BMM_VARSTORE_ID, OffsetOf(Data, &Chosen[Index]),
                     Entry->TitleStringId, Entry->HelpStringId, 0, Flags, nullptr);
  }
  BmmPageEnd(Private);
}

void BmmPageDriverHandles(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = FALSE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  for (UINTN Index = 0; Index < BmmDriverHandleMenu.Count && Index < BMM_KEY_DYNAMIC - BMM_KEY_DRIVER_HANDLE_BASE;
       Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmDriverHandleMenu, Index);
    IfrOpAddGoto(BmmHeadOps, BMM_FORM_DRIVER_DESCRIPTION, Entry->TitleStringId, STR_BLANK, EFI_IFR_FLAG_CALLBACK,
                 UINT16(BMM_KEY_DRIVER_HANDLE_BASE + Index));
  }
  BmmPageEnd(Private);
}

void BmmPageDriverDescription(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = TRUE;
  BMM_DATA& Data = Private->BmmData;
  Data.NewDriverActive = 1;
  Data.NewDriverReconnect = 0;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  if (Private->ChosenEntry) IfrOpAddSubtitle(BmmHeadOps, Private->ChosenEntry->TitleStringId, 0, 0, 0);
  IfrOpAddString(BmmHeadOps, QuestionAt(Data, Data.NewDriverDesc), BMM_VARSTORE_ID, OffsetOf(Data, Data.NewDriverDesc),
                 STR_INPUT_DESCRIPTION, STR_BLANK, 0, 0, 6, 75, nullptr);
  IfrOpAddCheckBox(BmmHeadOps, QuestionAt(Data, &Data.NewDriverReconnect), BMM_VARSTORE_ID,
                   OffsetOf(Data, &Data.NewDriverReconnect), STR_LOAD_OPTION_RECONNECT, STR_LOAD_OPTION_RECONNECT, 0, 0,
                   nullptr);
  IfrOpAddString(BmmHeadOps, QuestionAt(Data, Data.NewDriverOptData), BMM_VARSTORE_ID,
                 OffsetOf(Data, Data.NewDriverOptData), STR_INPUT_OPTIONAL_DATA, STR_BLANK, 0, 0, 6, 75, nullptr);
  BmmPageEnd(Private);
}

void BmmPageBootNext(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  BmmMenuNewStringTokens(Private, Private->BmmPackageHandle, &BmmBootMenu);
  BMM_DATA& Data = Private->BmmData;
  if (BmmBootMenu.Count > 0) {
    OPTIONS Options;
    if (!Options.Buffer) return;
    for (UINTN Index = 0; Index < BmmBootMenu.Count; Index++) {
      BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmBootMenu, Index);
      IfrOpAddOneOfOption(Options.Buffer, Entry->TitleStringId,
                          LoadOf(Entry)->NextBootFlag ? EFI_IFR_OPTION_DEFAULT : 0, EFI_IFR_TYPE_NUM_SIZE_16, Index);
    }
    IfrOpAddOneOfOption(Options.Buffer, STR_NONE, Data.BootNextIndex == BmmBootMenu.Count ? EFI_IFR_OPTION_DEFAULT : 0,
                        EFI_IFR_TYPE_NUM_SIZE_16, BmmBootMenu.Count);
    IfrOpAddOneOf(BmmHeadOps, QuestionAt(Data, &Data.BootNextIndex), BMM_VARSTORE_ID,
                  OffsetOf(Data, &Data.BootNextIndex), STR_BOOT_NEXT, STR_BOOT_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_2,
                  Options.Buffer, nullptr);
  }
  BmmPageEnd(Private);
}

void BmmPageTimeout(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  OPTIONS Defaults;
  if (!Defaults.Buffer) return;
  IfrOpAddDefault(Defaults.Buffer, 0, EFI_IFR_TYPE_NUM_SIZE_16, PcdClientGetU16(DEFAULT_TIMEOUT_PCD_TOKEN));
  BMM_DATA& Data = Private->BmmData;
  IfrOpAddNumeric(BmmHeadOps, QuestionAt(Data, &Data.TimeoutSeconds), BMM_VARSTORE_ID,
                  OffsetOf(Data, &Data.TimeoutSeconds), STR_TIMEOUT, STR_TIMEOUT_HELP, 0, NUMERIC_DECIMAL_WORD, 0,
                  0xFFFF, 0, Defaults.Buffer);
  BmmPageEnd(Private);
}

void BmmPageTerminals(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = FALSE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  for (UINTN Index = 0; Index < MenuLimit(&BmmSerialTermMenu); Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(&BmmSerialTermMenu, Index);
    IfrOpAddGoto(BmmHeadOps, BMM_FORM_COM_ATTRIBUTES, Entry->TitleStringId, STR_BLANK, EFI_IFR_FLAG_CALLBACK,
                 UINT16(BMM_KEY_TERMINAL_BASE + Index));
  }
  BmmPageEnd(Private);
}

void BmmPageComAttributes(BMM_PRIVATE* Private) {
  BmmCleanPage(Private);
  const UINTN Terminal = Private->EditedTerminal;
  if (!BmmHeadOps || Terminal >= MenuLimit(&BmmSerialTermMenu)) return;
  BMM_DATA& Data = Private->BmmData;
  AddComOneOf(Private, &Data.TermBaudSlot[Terminal], STR_COM_BAUD_RATE, BMM_BAUD_RATES, 19,
              RowOfValue(BMM_BAUD_RATES, 19, 115200));
  AddComOneOf(Private, &Data.TermDataBitsSlot[Terminal], STR_COM_DATA_BITS, BMM_DATA_BITS, 4,
              RowOfValue(BMM_DATA_BITS, 4, 8));
  AddComOneOf(Private, &Data.TermParitySlot[Terminal], STR_COM_PARITY, BMM_PARITIES, 5,
              RowOfValue(BMM_PARITIES, 5, NoParity));
  AddComOneOf(Private, &Data.TermStopBitsSlot[Terminal], STR_COM_STOP_BITS, BMM_STOP_BITS, 3,
              RowOfValue(BMM_STOP_BITS, 3, OneStopBit));
  AddComOneOf(Private, &Data.TermKindSlot[Terminal], STR_COM_TERMINAL_TYPE, BMM_TERMINAL_KINDS, 4, 0);
  AddComOneOf(Private, &Data.TermFlowSlot[Terminal], STR_COM_FLOW_CONTROL, BMM_FLOW_CONTROLS, 2, 0);
  BmmPageEnd(Private);
}

void BmmPageConsoleMode(BMM_PRIVATE* Private) {
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = LibSystemTable->ConOut;
  if (!BmmHeadOps || !Out || !Out->Mode) return;
  OPTIONS Options;
  if (!Options.Buffer) return;
  BMM_DATA& Data = Private->BmmData;
  UINTN Valid = 0;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, UINTN(Mode), &Columns, &Rows))) continue;
    CHAR16 Text[MODE_TEXT_CHARS];
    FormatSPrint(Text, sizeof(Text), u"%d x %d", Columns, Rows);
    const EFI_STRING_ID Id = HiiStringSetAllLangs(Private->BmmPackageHandle, 0, Text, nullptr);
    IfrOpAddOneOfOption(Options.Buffer, Id, UINT16(Mode) == Data.ConOutModeSlot ? EFI_IFR_OPTION_DEFAULT : 0,
                        EFI_IFR_TYPE_NUM_SIZE_16, UINT64(Mode));
    Valid++;
  }
  if (Valid == 0) return;
  IfrOpAddOneOf(BmmHeadOps, QuestionAt(Data, &Data.ConOutModeSlot), BMM_VARSTORE_ID,
                OffsetOf(Data, &Data.ConOutModeSlot), STR_SET_CONSOLE_MODE, STR_SET_CONSOLE_MODE,
                EFI_IFR_FLAG_RESET_REQUIRED, EFI_IFR_NUMERIC_SIZE_2, Options.Buffer, nullptr);
  BmmPageEnd(Private);
}
