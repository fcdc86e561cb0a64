// What the user committed on the maintenance pages, written into the global variables: options deleted and
// added, BootNext, BootOrder and DriverOrder. An order variable is overwritten by one SetVariable, so that a
// failed write leaves the old one, and it loses only the numbers that were deleted.
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "uefi/global_variable.h"

namespace {
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN DESCRIPTION_CHARS = 75;
constexpr UINTN OPTIONAL_DATA_CHARS = 127;

BMM_OPTION_DETAILS* LoadOf(BMM_MENU_ENTRY* Entry) { return static_cast<BMM_OPTION_DETAILS*>(Entry->Context); }

struct ORDER_VARIABLE {
  PoolPtr<UINT16> Numbers;
  UINTN Count = 0;
};

ORDER_VARIABLE ReadOrder(const CHAR16* Name) {
  ORDER_VARIABLE Order;
  UINTN Size = 0;
  Order.Numbers.Reset(static_cast<UINT16*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
  Order.Count = Order.Numbers ? Size / sizeof(UINT16) : 0;
  return Order;
}

// Overwrites the order with Count numbers; an empty order is deleted.
EFI_STATUS WriteOrder(const CHAR16* Name, const UINT16* Numbers, UINTN Count) {
  if (Count == 0) {
    const EFI_STATUS Status = BmmDeleteVariable(Name, &EFI_GLOBAL_VARIABLE);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return BootOptSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, Count * sizeof(UINT16), Numbers);
}

BOOLEAN IsDeleted(const UINT16* Deleted, UINTN DeletedCount, UINT16 Number) {
  for (UINTN Index = 0; Index < DeletedCount; Index++)
    if (Deleted[Index] == Number) return TRUE;
  return FALSE;
}

// Deletes the marked options of Menu and takes just their numbers out of OrderName.
EFI_STATUS DeleteMarked(BMM_MENU* Menu, const CHAR16* OrderName, BOOLEAN BootOptions) {
  PoolPtr<UINT16> Deleted(static_cast<UINT16*>(PoolAlloc((Menu->Count + 1) * sizeof(UINT16))));
  if (!Deleted) return EFI_OUT_OF_RESOURCES;
  UINTN DeletedCount = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  LIST_LINK* Link = ListFirst(&Menu->Head);
  while (!ListIsHead(&Menu->Head, Link)) {
    BMM_MENU_ENTRY* Entry = BASE_CR(Link, BMM_MENU_ENTRY, Link);
    Link = ListNext(&Menu->Head, Link);
    BMM_OPTION_DETAILS* Load = LoadOf(Entry);
    if (!Load->Deleted) continue;
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, OrderName, UINT16(Entry->EntryNumber));
    const EFI_STATUS Deleting = BmmDeleteVariable(Name, &EFI_GLOBAL_VARIABLE);
    if (EFI_ERROR(Deleting) && Deleting != EFI_NOT_FOUND) {
      if (!EFI_ERROR(Status)) Status = Deleting;
      continue;  // kept, and kept in the order
    }
    if (BootOptions && Load->NextBootFlag) BmmDeleteVariable(u"BootNext", &EFI_GLOBAL_VARIABLE);
    Deleted[DeletedCount++] = UINT16(Entry->EntryNumber);
    ListRemove(&Entry->Link);
    BmmMenuEntryDestroy(Entry);
    Menu->Count--;
  }
  if (DeletedCount == 0) return Status;

  ORDER_VARIABLE Order = ReadOrder(OrderName);
  if (!Order.Numbers) return Status;
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Order.Count; Index++) {
    const UINT16 Number = MemReadUnaligned16(&Order.Numbers[Index]);
    if (!IsDeleted(Deleted.Get(), DeletedCount, Number)) MemWriteUnaligned16(&Order.Numbers[Kept++], Number);
  }
  const EFI_STATUS Written = WriteOrder(OrderName, Order.Numbers.Get(), Kept);
  return EFI_ERROR(Status) ? Status : Written;
}

// Moves the numbers that Slots names (number + 1, 0 ending the list) to the front of Order in that order; the
// numbers that Slots does not name, or that Order does not hold, keep their relative order behind them.
void ApplySlots(UINT16* Numbers, UINTN Count, const UINT32* Slots, UINTN SlotCount) {
  UINTN Place = 0;
  for (UINTN Slot = 0; Slot < SlotCount && Slots[Slot] != 0 && Place < Count; Slot++) {
    const UINT32 Wanted = Slots[Slot] - 1;
    UINTN Found = Place;
    while (Found < Count && MemReadUnaligned16(&Numbers[Found]) != Wanted) Found++;
    if (Found == Count) continue;  // gone meanwhile
    const UINT16 Number = MemReadUnaligned16(&Numbers[Found]);
    for (UINTN Move = Found; Move > Place; Move--)
      MemWriteUnaligned16(&Numbers[Move], MemReadUnaligned16(&Numbers[Move - 1]));
    MemWriteUnaligned16(&Numbers[Place++], Number);
  }
}

// The order as the page names it, then the menus and the page data brought in line with it. The members of a
// legacy group follow their first member, which alone stands on the page.
EFI_STATUS WriteOrderFromSlots(BMM_PRIVATE* Private, const CHAR16* Name, const UINT32* Slots) {
  ORDER_VARIABLE Order = ReadOrder(Name);
  if (!Order.Numbers) return EFI_OUT_OF_RESOURCES;
  ApplySlots(Order.Numbers.Get(), Order.Count, Slots, BMM_SLOTS);
  TRY(WriteOrder(Name, Order.Numbers.Get(), Order.Count));
  if (Name[0] == u'B') {
    BmmGroupLegacyOptions();
    BmmLoadBootOptions(Private);
  } else {
    BmmLoadDriverOptions(Private);
  }
  BmmRefreshOrderData(Private);
  return EFI_SUCCESS;
}

// A terminated copy of a text field of Chars characters that need not hold a NUL.
CHAR16* FieldCopy(const CHAR16* Field, UINTN Chars) {
  auto* Copy = static_cast<CHAR16*>(PoolAllocZeroed((Chars + 1) * sizeof(CHAR16)));
  if (!Copy) return nullptr;
  MemCopy(Copy, Field, StrLenBounded(Field, Chars) * sizeof(CHAR16));
  return Copy;
}

// Writes a new option "<Kind>####" for the pending file path and appends its number to the order. A failed order
// write removes the option again.
EFI_STATUS AddOption(BMM_PRIVATE* Private, const CHAR16* Kind, const CHAR16* OrderName, UINT16 Number,
                     UINT32 Attributes, const CHAR16* Description, const CHAR16* OptionalData) {
  BMM_OPTION_DETAILS* Pending = Private->PendingOptionInfo;
  if (!Pending || !Pending->FilePathList) return EFI_INVALID_PARAMETER;
  const UINTN PathSize = DevPathSize(Pending->FilePathList);
  if (PathSize == 0 || PathSize > 0xFFFF) return EFI_INVALID_PARAMETER;
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  FormatSPrint(Name, sizeof(Name), u"%s%04X", Kind, Number);

  const UINTN DescriptionSize = StrByteSize(Description);
  const UINTN OptionalSize = OptionalData[0] ? StrByteSize(OptionalData) : 0;
  const UINTN Size = sizeof(UINT32) + sizeof(UINT16) + DescriptionSize + PathSize + OptionalSize;
  PoolPtr<UINT8> Option(static_cast<UINT8*>(PoolAllocZeroed(Size)));
  if (!Option) return EFI_OUT_OF_RESOURCES;
  UINT8* Cursor = Option.Get();
  MemWriteUnaligned32(Cursor, Attributes);
  MemWriteUnaligned16(Cursor + 4, UINT16(PathSize));
  MemCopy(Cursor + 6, Description, DescriptionSize);
  MemCopy(Cursor + 6 + DescriptionSize, Pending->FilePathList, PathSize);
  MemCopy(Cursor + 6 + DescriptionSize + PathSize, OptionalData, OptionalSize);

  TRY(BootOptSetVariableOrReport(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, Size, Option.Get()));
  ORDER_VARIABLE Order = ReadOrder(OrderName);
  PoolPtr<UINT16> Longer(static_cast<UINT16*>(PoolAlloc((Order.Count + 1) * sizeof(UINT16))));
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Longer) {
    if (Order.Count) MemCopy(Longer.Get(), Order.Numbers.Get(), Order.Count * sizeof(UINT16));
    MemWriteUnaligned16(&Longer[Order.Count], Number);
    Status = WriteOrder(OrderName, Longer.Get(), Order.Count + 1);
  }
  if (EFI_ERROR(Status)) LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, 0, nullptr);
  return Status;
}
}  // namespace

EFI_STATUS BmmDeleteBootOptions() { return DeleteMarked(&BmmBootMenu, u"BootOrder", TRUE); }
EFI_STATUS BmmDeleteDriverOptions() { return DeleteMarked(&BmmDriverMenu, u"DriverOrder", FALSE); }

// The menus no longer hold deleted options; the orders lost them when they were deleted.
EFI_STATUS BmmPruneBootOrder() { return EFI_SUCCESS; }
EFI_STATUS BmmPruneDriverOrder() { return EFI_SUCCESS; }

EFI_STATUS BmmAddBootOption(BMM_PRIVATE* Private, FE_DATA* Data) {
  const UINT16 Number = BmmFreeBootOptionNumber();
  PoolPtr<CHAR16> Description(FieldCopy(Data->FeBootDescription, DESCRIPTION_CHARS));
  PoolPtr<CHAR16> Optional(FieldCopy(Data->FeBootOptionalData, OPTIONAL_DATA_CHARS));
  if (!Description || !Optional) return EFI_OUT_OF_RESOURCES;
  if (Description[0] == 0) {
    FormatSPrint(Description.Get(), (DESCRIPTION_CHARS + 1) * sizeof(CHAR16), u"Boot%04X", Number);
    StrCopySafe(Data->FeBootDescription, DESCRIPTION_CHARS, Description.Get());
  }
  TRY(AddOption(Private, u"Boot", u"BootOrder", Number, LOAD_OPTION_ACTIVE, Description.Get(), Optional.Get()));
  Data->FeBootDescription[0] = 0;
  Data->FeBootOptionalData[0] = 0;
  BmmLoadBootOptions(Private);
  BmmRefreshOrderData(Private);
  return EFI_SUCCESS;
}

EFI_STATUS BmmAddDriverOption(BMM_PRIVATE* Private, EFI_HII_HANDLE, CHAR16* Description, CHAR16* OptionalData,
                              UINT8 ForceReconnect) {
  const UINT16 Number = BmmFreeDriverOptionNumber();
  PoolPtr<CHAR16> Text(FieldCopy(Description, DESCRIPTION_CHARS));
  PoolPtr<CHAR16> Optional(FieldCopy(OptionalData, OPTIONAL_DATA_CHARS));
  if (!Text || !Optional) return EFI_OUT_OF_RESOURCES;
  if (Text[0] == 0) {
    FormatSPrint(Text.Get(), (DESCRIPTION_CHARS + 1) * sizeof(CHAR16), u"Driver%04X", Number);
    StrCopySafe(Description, DESCRIPTION_CHARS, Text.Get());
  }
  const UINT32 Attributes = LOAD_OPTION_ACTIVE | (ForceReconnect ? LOAD_OPTION_FORCE_RECONNECT : 0);
  TRY(AddOption(Private, u"Driver", u"DriverOrder", Number, Attributes, Text.Get(), Optional.Get()));
  Description[0] = 0;
  OptionalData[0] = 0;
  BmmLoadDriverOptions(Private);
  BmmRefreshOrderData(Private);
  return EFI_SUCCESS;
}

EFI_STATUS BmmWriteBootNext(BMM_PRIVATE* Private) {
  const UINT16 Index = Private->BmmData.BootNextIndex;
  if (Index > BmmBootMenu.Count) return EFI_INVALID_PARAMETER;
  if (Index == BmmBootMenu.Count) {
    const EFI_STATUS Status = BmmDeleteVariable(u"BootNext", &EFI_GLOBAL_VARIABLE);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
    for (UINTN Entry = 0; Entry < BmmBootMenu.Count; Entry++)
      LoadOf(BmmMenuEntryAt(&BmmBootMenu, Entry))->NextBootFlag = 0;
    Private->BmmOldData.BootNextIndex = Index;
    return EFI_SUCCESS;
  }
  BMM_MENU_ENTRY* Chosen = BmmMenuEntryAt(&BmmBootMenu, Index);
  const UINT16 Number = UINT16(Chosen->EntryNumber);
  TRY(BootOptSetVariableOrReport(u"BootNext", &EFI_GLOBAL_VARIABLE, NV_BS_RT, sizeof(Number), &Number));
  for (UINTN Entry = 0; Entry < BmmBootMenu.Count; Entry++)
    LoadOf(BmmMenuEntryAt(&BmmBootMenu, Entry))->NextBootFlag = Entry == Index;
  Private->BmmOldData.BootNextIndex = Index;
  return EFI_SUCCESS;
}

EFI_STATUS BmmWriteBootOrder(BMM_PRIVATE* Private) {
  return WriteOrderFromSlots(Private, u"BootOrder", Private->BmmData.BootOrderSlots);
}

EFI_STATUS BmmWriteDriverOrder(BMM_PRIVATE* Private) {
  return WriteOrderFromSlots(Private, u"DriverOrder", Private->BmmData.DriverOrderSlots);
}

EFI_STATUS BmmBootFromFile(BMM_FILE_DETAILS* File) {
  if (!File || !File->DevicePath) return EFI_INVALID_PARAMETER;
  auto* Record = static_cast<BOOT_OPTION_RECORD*>(PoolAllocZeroed(sizeof(BOOT_OPTION_RECORD)));
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->Signature = BOOT_OPTION_RECORD_SIGNATURE;
  Record->Description = FileExpStrDup(File->FileName ? File->FileName : u"");
  Record->DevicePath = DevPathDuplicate(File->DevicePath);
  Defer Free([&] { BootOptFreeRecord(Record); });
  if (!Record->Description || !Record->DevicePath) return EFI_OUT_OF_RESOURCES;
  if (LibSystemTable->ConOut) LibSystemTable->ConOut->ClearScreen(LibSystemTable->ConOut);
  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  const EFI_STATUS Status = BootOptBoot(Record, Record->DevicePath, &ExitDataSize, &ExitData);
  PoolFree(ExitData);
  return Status;
}

void BmmRefreshOrderData(BMM_PRIVATE* Private) {
  UINT16 Next = UINT16(BmmBootMenu.Count);
  for (UINTN Index = 0; Index < BmmBootMenu.Count; Index++) {
    if (LoadOf(BmmMenuEntryAt(&BmmBootMenu, Index))->NextBootFlag) {
      Next = UINT16(Index);
      break;
    }
  }
  Private->BmmData.BootNextIndex = Private->BmmOldData.BootNextIndex = Next;
  BmmNvDataBootOrder(Private);
  BmmNvDataDriverOrder(Private);
  MemCopy(Private->BmmOldData.BootOrderSlots, Private->BmmData.BootOrderSlots, sizeof(Private->BmmData.BootOrderSlots));
  MemCopy(Private->BmmOldData.DriverOrderSlots, Private->BmmData.DriverOrderSlots,
          sizeof(Private->BmmData.DriverOrderSlots));
}
