// The order of the legacy BIOS's devices of each type, kept twice: in "LegacyDevOrder" and as the places and
// ACTIVE bits of the legacy Boot#### options in BootOrder. Every record and option is read within its size.
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "boot_maint_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/load-option/load_option.h"
#include "pi/legacy_bios.h"
#include "tolv/boot_manager.h"
#include "tolv/setup_pages.h"
#include "uefi/global_variable.h"

namespace {
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINTN RECORD_HEADER = offsetof(LEGACY_ORDER_GROUP, Data);
constexpr UINT8 DISABLED = 0xFF;
constexpr UINT16 NOT_LEGACY = 0xFFFF;
constexpr UINTN TEXT_CHARS = 100;

struct LEGACY_TYPE {
  EFI_FORM_ID Form;
  UINT16 DeviceType;
  BMM_MENU* Menu;
  UINTN OrderOffset;  // in BmmData
  EFI_STRING_ID Title;
  const CHAR16* Prompt;
  const CHAR16* Help;
};
const LEGACY_TYPE LEGACY_TYPES[] = {
    {BMM_FORM_LEGACY_FLOPPY, 1, &BmmLegacyFloppyMenu, offsetof(BMM_DATA, LegacyFloppyOrder), STR_LEGACY_FLOPPY_ORDER,
     u"Floppy Drive #%02x", u"Select Floppy Drive #%02x"},
    {BMM_FORM_LEGACY_HARD_DISK, 2, &BmmLegacyHardDiskMenu, offsetof(BMM_DATA, LegacyHardDiskOrder),
     STR_LEGACY_HARD_DISK_ORDER, u"HardDisk Drive #%02x", u"Select HardDisk Drive #%02x"},
    {BMM_FORM_LEGACY_CD_ROM, 3, &BmmLegacyCdRomMenu, offsetof(BMM_DATA, LegacyCdRomOrder), STR_LEGACY_CD_ROM_ORDER,
     u"ATAPI CDROM Drive #%02x", u"Select ATAPI CDROM Drive #%02x"},
    {BMM_FORM_LEGACY_NET, 6, &BmmLegacyNetMenu, offsetof(BMM_DATA, LegacyNetOrder), STR_LEGACY_NET_ORDER,
     u"NET Drive #%02x", u"NET Drive #%02x"},
    {BMM_FORM_LEGACY_BEV, 0x80, &BmmLegacyBevMenu, offsetof(BMM_DATA, LegacyBevOrder), STR_LEGACY_BEV_ORDER,
     u"BEV Drive #%02x", u"BEV Drive #%02x"},
};

// Each type's order as the page last showed it: a second edit before a commit is read against it.
UINT8 LegacyShown[5][BMM_SLOTS];

UINTN TypeNumber(const LEGACY_TYPE& Type) { return UINTN(&Type - LEGACY_TYPES); }

const LEGACY_TYPE* TypeOfForm(EFI_FORM_ID Form) {
  for (const LEGACY_TYPE& Type : LEGACY_TYPES)
    if (Type.Form == Form) return &Type;
  return &LEGACY_TYPES[4];  // any other form is the BEV page
}

const LEGACY_TYPE* TypeOfQuestion(EFI_QUESTION_ID Question, UINTN* Position) {
  const UINTN Offset = UINTN(Question) - BMM_QUESTION_BASE;
  for (const LEGACY_TYPE& Type : LEGACY_TYPES) {
    if (Offset >= Type.OrderOffset && Offset < Type.OrderOffset + BMM_SLOTS) {
      *Position = Offset - Type.OrderOffset;
      return &Type;
    }
  }
  return nullptr;
}

UINT8* OrderOf(BMM_DATA& Data, const LEGACY_TYPE& Type) { return reinterpret_cast<UINT8*>(&Data) + Type.OrderOffset; }

UINTN ShownCount(const LEGACY_TYPE& Type) { return Type.Menu->Count < BMM_SLOTS ? Type.Menu->Count : BMM_SLOTS; }

void SetBit(UINT8* Map, UINT8 Index) { Map[Index / 8] |= UINT8(1u << (7 - Index % 8)); }
void ClearBit(UINT8* Map, UINT8 Index) { Map[Index / 8] &= UINT8(~(1u << (7 - Index % 8))); }
BOOLEAN BitSet(const UINT8* Map, UINT8 Index) { return (Map[Index / 8] >> (7 - Index % 8)) & 1; }

struct DEV_ORDER {
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
};

DEV_ORDER ReadDevOrder() {
  DEV_ORDER Order;
  Order.Bytes.Reset(
      static_cast<UINT8*>(BmmReadVariableSized(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, &Order.Size)));
  return Order;
}

// The indices of Type's record, within the variable; NULL when it holds no such record.
UINT8* FindRecord(DEV_ORDER& Order, UINT16 DeviceType, UINTN* Count) {
  for (UINTN At = 0; Order.Bytes && At + RECORD_HEADER <= Order.Size;) {
    const UINT16 Length = MemReadUnaligned16(Order.Bytes.Get() + At + offsetof(LEGACY_ORDER_GROUP, Length));
    if (Length < 2 || At + 1 + Length > Order.Size) return nullptr;
    if (Order.Bytes[At] == UINT8(DeviceType)) {
      *Count = (Length - 2) / 2;
      return Order.Bytes.Get() + At + RECORD_HEADER;
    }
    At += 1 + Length;
  }
  return nullptr;
}

UINT16 IndexAt(const UINT8* Indices, UINTN Position) { return MemReadUnaligned16(Indices + 2 * Position); }

// The order bytes and disable bits of one type from its record, for the first Shown positions.
void TakeRecord(const UINT8* Indices, UINTN Count, UINTN Shown, UINT8* OrderBytes, UINT8* Map) {
  for (UINTN Position = 0; Position < Shown && Position < Count; Position++) {
    const UINT16 Index = IndexAt(Indices, Position);
    if ((Index >> 8) == 0xFF) {
      OrderBytes[Position] = DISABLED;
      SetBit(Map, UINT8(Index));
    } else {
      OrderBytes[Position] = UINT8(Index);
    }
  }
}

// A well-formed Boot#### whose path starts with a BBS node, read into Option; FALSE for any other.
BOOLEAN ReadLegacyOption(UINT16 Number, PoolPtr<UINT8>& Option, LOAD_OPTION_VIEW* View) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  UINTN Size = 0;
  Option.Reset(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  return Option && BootOptIsValidLoadOption(Option.Get(), Size) && LoadOptionSplit(Option.Get(), Size, View) &&
         View->PathSize >= 6 && DevPathNodeType(View->FilePathList) == BBS_DEVICE_PATH &&
         DevPathNodeSubType(View->FilePathList) == BBS_BBS_DP && DevPathNodeLength(View->FilePathList) >= 6;
}

// The BBS index of a legacy Boot####, or NOT_LEGACY for any other option and one that cannot be read.
UINT16 BbsIndexOfOption(UINT16 Number) {
  PoolPtr<UINT8> Option;
  LOAD_OPTION_VIEW View{};
  if (!ReadLegacyOption(Number, Option, &View) || View.OptionalSize < sizeof(BBS_TABLE) + sizeof(UINT16))
    return NOT_LEGACY;
  return MemReadUnaligned16(View.Optional + sizeof(BBS_TABLE));
}

// The BBS device type of a legacy Boot####, or -1.
INTN DeviceTypeOfOption(UINT16 Number) {
  PoolPtr<UINT8> Option;
  LOAD_OPTION_VIEW View{};
  if (!ReadLegacyOption(Number, Option, &View)) return -1;
  return MemReadUnaligned16(reinterpret_cast<const UINT8*>(View.FilePathList) + 4);
}

void SetActive(UINT16 Number, BOOLEAN Active) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Number);
  UINTN Size = 0;
  PoolPtr<UINT8> Option(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Option || Size < sizeof(UINT32)) return;
  UINT32 Attributes = MemReadUnaligned32(Option.Get());
  Attributes = Active ? (Attributes | LOAD_OPTION_ACTIVE) : (Attributes & ~LOAD_OPTION_ACTIVE);
  MemWriteUnaligned32(Option.Get(), Attributes);
  BootOptSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, Size, Option.Get());
}
}  // namespace

EFI_STATUS BmmAddLegacyOrderLinks() {
  BMM_PRIVATE* Private = BmmPrivateInstance;
  if (!Private) return EFI_NOT_READY;
  BmmNewStartOpCodes();
  if (!BmmHeadOps) return EFI_OUT_OF_RESOURCES;
  if (IFR_GUID_LABEL* Label = BmmHeadLabel())
    MemWriteUnaligned16(reinterpret_cast<UINT8*>(Label) + offsetof(IFR_GUID_LABEL, Number), BMM_LEGACY_LINKS_LABEL);
  for (const LEGACY_TYPE& Type : LEGACY_TYPES)
    IfrOpAddGoto(BmmHeadOps, Type.Form, Type.Title, Type.Title, EFI_IFR_FLAG_CALLBACK, Type.Form);
  IfrOpUpdateForm(Private->BmmPackageHandle, &BOOT_MAINT_FORMS_GUID, BMM_FORM_BOOT_OPTIONS, BmmHeadOps, BmmTailOps);
  return EFI_SUCCESS;
}

void BmmNvDataLegacyOrders(BMM_PRIVATE* Private) {
  MemZero(Private->BmmData.LegacyDisableMap, sizeof(Private->BmmData.LegacyDisableMap));
  DEV_ORDER Order = ReadDevOrder();
  if (!Order.Bytes) return;
  for (const LEGACY_TYPE& Type : LEGACY_TYPES) {
    UINTN Count = 0;
    if (const UINT8* Indices = FindRecord(Order, Type.DeviceType, &Count))
      TakeRecord(Indices, Count, ShownCount(Type), OrderOf(Private->BmmData, Type), Private->BmmData.LegacyDisableMap);
    MemCopy(OrderOf(Private->BmmOldData, Type), OrderOf(Private->BmmData, Type), BMM_SLOTS);
  }
}

void BmmPageLegacyOrder(UINT16 FormId, BMM_PRIVATE* Private) {
  const LEGACY_TYPE& Type = *TypeOfForm(FormId);
  Private->BmmCommitOffered = TRUE;
  BmmCleanPage(Private);
  if (!BmmHeadOps) return;
  MemZero(Private->BmmOldData.LegacyDisableMap, sizeof(Private->BmmOldData.LegacyDisableMap));
  BmmMenuNewStringTokens(Private, Private->BmmPackageHandle, Type.Menu);
  IFR_OPCODE_BUFFER* Options = IfrOpBufferCreate();
  if (!Options) return;
  for (UINTN Index = 0; Index < Type.Menu->Count; Index++) {
    BMM_MENU_ENTRY* Entry = BmmMenuEntryAt(Type.Menu, Index);
    const auto* Legacy = static_cast<BMM_LEGACY_DETAILS*>(Entry->Context);
    IfrOpAddOneOfOption(Options, Entry->TitleStringId, 0, EFI_IFR_TYPE_NUM_SIZE_8, UINT8(Legacy->BbsIndex));
  }
  IfrOpAddOneOfOption(Options, STR_DISABLED, 0, EFI_IFR_TYPE_NUM_SIZE_8, DISABLED);

  DEV_ORDER Order = ReadDevOrder();
  UINTN Count = 0;
  if (const UINT8* Indices = FindRecord(Order, Type.DeviceType, &Count)) {
    const UINTN Shown = ShownCount(Type) < Count ? ShownCount(Type) : Count;
    for (UINTN Position = 0; Position < Shown; Position++) {
      CHAR16 Text[TEXT_CHARS];
      FormatSPrint(Text, sizeof(Text), Type.Prompt, Position);
      const EFI_STRING_ID Prompt = HiiStringSetAllLangs(Private->BmmPackageHandle, 0, Text, nullptr);
      FormatSPrint(Text, sizeof(Text), Type.Help, Position);
      const EFI_STRING_ID Help = HiiStringSetAllLangs(Private->BmmPackageHandle, 0, Text, nullptr);
      const UINT16 Offset = UINT16(Type.OrderOffset + Position);
      IfrOpAddOneOf(BmmHeadOps, UINT16(BMM_QUESTION_BASE + Offset), BMM_VARSTORE_ID, Offset, Prompt, Help,
                    EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
    }
    TakeRecord(Indices, Count, Shown, OrderOf(Private->BmmData, Type), Private->BmmOldData.LegacyDisableMap);
  }
  MemCopy(OrderOf(Private->BmmOldData, Type), OrderOf(Private->BmmData, Type), BMM_SLOTS);
  MemCopy(LegacyShown[TypeNumber(Type)], OrderOf(Private->BmmData, Type), BMM_SLOTS);
  IfrOpBufferFree(Options);
  BmmPageEnd(Private);
}

// The edited place is the question's; the order as last shown tells what stood there. The whole new order
// becomes the one last shown.
void BmmLegacyPositionEdit(BMM_PRIVATE* Private, EFI_QUESTION_ID QuestionId, UINT8* Value) {
  UINTN Place = 0;
  const LEGACY_TYPE* Type = TypeOfQuestion(QuestionId, &Place);
  if (!Type) return;
  const UINTN Count = ShownCount(*Type);
  if (Place >= Count) return;
  UINT8* Old = LegacyShown[TypeNumber(*Type)];
  UINT8* New = OrderOf(Private->BmmData, *Type);
  UINT8* Map = Private->BmmOldData.LegacyDisableMap;
  const UINT8 Was = Old[Place];
  const UINT8 Chosen = *Value;
  MemCopy(New, Old, Count);
  New[Place] = Chosen;
  if (Chosen == Was) return;

  if (Chosen == DISABLED) {
    SetBit(Map, Was);
    for (UINTN Index = Place; Index + 1 < Count; Index++) New[Index] = New[Index + 1];
    New[Count - 1] = DISABLED;
  } else {
    UINTN From = Count;
    for (UINTN Index = 0; Index < Count; Index++)
      if (Index != Place && Old[Index] == Chosen) From = Index;
    if (From < Count) {
      // The devices between the two places shift by one toward where the chosen one stood.
      if (From < Place) {
        for (UINTN Index = From; Index < Place; Index++) New[Index] = Old[Index + 1];
      } else {
        for (UINTN Index = From; Index > Place; Index--) New[Index] = Old[Index - 1];
      }
    } else {
      ClearBit(Map, Chosen);
      if (Was != DISABLED) SetBit(Map, Was);
    }
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (New[Index] != DISABLED) continue;
    for (UINTN Later = Index + 1; Later < Count; Later++) {
      if (New[Later] == DISABLED) continue;
      New[Index] = New[Later];
      New[Later] = DISABLED;
      break;
    }
  }
  MemCopy(Old, New, Count);
  *Value = New[Place];
}

EFI_STATUS BmmWriteLegacyDevOrder(BMM_PRIVATE* Private, UINT16 FormId) {
  const LEGACY_TYPE& Type = *TypeOfForm(FormId);
  Private->LegacyDeviceType = UINT8(Type.DeviceType);
  DEV_ORDER Order = ReadDevOrder();
  if (!Order.Bytes) return EFI_NOT_FOUND;
  UINTN Count = 0;
  UINT8* Indices = FindRecord(Order, Type.DeviceType, &Count);
  if (!Indices) return EFI_NOT_FOUND;
  if (Count == 0) return EFI_SUCCESS;

  PoolPtr<UINT16> List(static_cast<UINT16*>(PoolAllocZeroed(Count * sizeof(UINT16))));
  if (!List) return EFI_OUT_OF_RESOURCES;
  const UINT8* Page = OrderOf(Private->BmmData, Type);
  const UINT8* Map = Private->BmmOldData.LegacyDisableMap;
  UINTN Filled = 0;
  for (UINTN Position = 0; Position < BMM_SLOTS && Filled < Count && Page[Position] != DISABLED; Position++)
    List[Filled++] = Page[Position];
  for (UINTN Position = 0; Position < Count && Filled < Count; Position++) {
    const UINT8 Low = UINT8(IndexAt(Indices, Position));
    if (BitSet(Map, Low)) List[Filled++] = UINT16(0xFF00 | Low);
  }
  // Indices the page did not account for keep their place behind, as they were.
  for (UINTN Position = 0; Position < Count && Filled < Count; Position++) {
    const UINT16 Index = IndexAt(Indices, Position);
    BOOLEAN Listed = FALSE;
    for (UINTN At = 0; At < Filled; At++) Listed = Listed || UINT8(List[At]) == UINT8(Index);
    if (!Listed) List[Filled++] = Index;
  }
  MemCopy(Indices, List.Get(), Count * sizeof(UINT16));
  EFI_STATUS Status = LibRuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, NV_BS,
                                                      Order.Size, Order.Bytes.Get());
  if (EFI_ERROR(Status)) return Status;

  UINT16* Enabled = nullptr;
  UINT16* Disabled = nullptr;
  UINTN EnabledCount = 0, DisabledCount = 0;
  BmmReorderLegacyOptions(List.Get(), Count, &Enabled, &EnabledCount, &Disabled, &DisabledCount);
  for (UINTN Index = 0; Index < DisabledCount; Index++) SetActive(Disabled[Index], FALSE);
  for (UINTN Index = 0; Index < EnabledCount; Index++) SetActive(Enabled[Index], TRUE);
  PoolFree(Enabled);
  PoolFree(Disabled);
  BmmLoadBootOptions(Private);
  BmmRefreshOrderData(Private);
  return Status;
}

// Only the BootOrder places that hold options of the record are permuted; every other option stays put.
void BmmReorderLegacyOptions(const UINT16* Indices, UINTN Count, UINT16** Enabled, UINTN* EnabledCount,
                             UINT16** Disabled, UINTN* DisabledCount) {
  *Enabled = *Disabled = nullptr;
  *EnabledCount = *DisabledCount = 0;
  UINTN Size = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &Size)));
  const UINTN OrderCount = Order ? Size / sizeof(UINT16) : 0;
  PoolPtr<UINT16> BbsOf(static_cast<UINT16*>(PoolAlloc((OrderCount + 1) * sizeof(UINT16))));
  PoolPtr<UINT16> Places(static_cast<UINT16*>(PoolAlloc((Count + 1) * sizeof(UINT16))));
  PoolPtr<UINT16> Numbers(static_cast<UINT16*>(PoolAlloc((Count + 1) * sizeof(UINT16))));
  *Enabled = static_cast<UINT16*>(PoolAlloc((Count + 1) * sizeof(UINT16)));
  *Disabled = static_cast<UINT16*>(PoolAlloc((Count + 1) * sizeof(UINT16)));
  if (!BbsOf || !Places || !Numbers || !*Enabled || !*Disabled) return;
  for (UINTN Place = 0; Place < OrderCount; Place++) BbsOf[Place] = BbsIndexOfOption(MemReadUnaligned16(&Order[Place]));

  // The record's devices in its order, each with the option that stands for it.
  UINTN Matched = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    for (UINTN Place = 0; Place < OrderCount; Place++) {
      if (BbsOf[Place] == NOT_LEGACY || UINT8(BbsOf[Place]) != UINT8(Indices[Index])) continue;
      const UINT16 Number = MemReadUnaligned16(&Order[Place]);
      Numbers[Matched] = Number;
      Places[Matched++] = UINT16(Place);
      BbsOf[Place] = NOT_LEGACY;  // taken
      if ((Indices[Index] >> 8) == 0xFF) {
        (*Disabled)[(*DisabledCount)++] = Number;
      } else {
        (*Enabled)[(*EnabledCount)++] = Number;
      }
      break;
    }
  }
  if (Matched == 0) return;
  // Places in ascending order receive the options in the record's order.
  for (UINTN I = 1; I < Matched; I++)
    for (UINTN J = I; J > 0 && Places[J - 1] > Places[J]; J--) {
      const UINT16 Swap = Places[J];
      Places[J] = Places[J - 1];
      Places[J - 1] = Swap;
    }
  for (UINTN I = 0; I < Matched; I++) MemWriteUnaligned16(&Order[Places[I]], Numbers[I]);
  BootOptSetVariableOrReport(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, Size, Order.Get());
}

void BmmGroupLegacyOptions() {
  UINTN Size = 0;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Order) return;
  const UINTN Count = Size / sizeof(UINT16);
  UINTN Next[7] = {};  // per group: the place after its last member, 0 for none yet
  BOOLEAN Moved = FALSE;
  for (UINTN Place = 0; Place < Count; Place++) {
    const UINT16 Number = MemReadUnaligned16(&Order[Place]);
    const INTN DeviceType = DeviceTypeOfOption(Number);
    if (DeviceType < 0 || (DeviceType & 0xF) > 6) continue;
    const UINTN Group = UINTN(DeviceType & 0xF);
    if (Next[Group] == 0) {
      Next[Group] = Place + 1;
      continue;
    }
    const UINTN Target = Next[Group];
    if (Target == Place) {
      Next[Group]++;
      continue;
    }
    for (UINTN Move = Place; Move > Target; Move--)
      MemWriteUnaligned16(&Order[Move], MemReadUnaligned16(&Order[Move - 1]));
    MemWriteUnaligned16(&Order[Target], Number);
    for (UINTN& Other : Next)
      if (Other != 0 && Other >= Target) Other++;
    Moved = TRUE;
  }
  if (Moved) BootOptSetVariableOrReport(u"BootOrder", &EFI_GLOBAL_VARIABLE, NV_BS_RT, Size, Order.Get());
}
