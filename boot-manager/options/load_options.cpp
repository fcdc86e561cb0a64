// Load-option records: validating Boot#### and Driver#### variables, loading them into lists, registering new
// options, and the instance routines of the console variables.
#include "boot-manager/options/boot_options.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/services/variables.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/boot_additions.h"
#include "libraries/dxe-services/hob_list.h"
#include "libraries/load-option/load_option.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A load option that the boot manager can use: well-formed, with a device path to boot.
BOOLEAN SplitLoadOption(const void* Buffer, UINTN Size, LOAD_OPTION_VIEW* View) {
  return LoadOptionSplit(Buffer, Size, View) && View->PathSize != 0;
}

BOOLEAN SameBytes(const void* First, UINTN FirstSize, const void* Second, UINTN SecondSize) {
  return FirstSize == SecondSize && MemCompare(First, Second, FirstSize) == 0;
}

// An instance's size without its closing end node.
UINTN InstanceBodySize(const EFI_DEVICE_PATH_PROTOCOL* Instance, UINTN InstanceSize) {
  return InstanceSize >= sizeof(EFI_DEVICE_PATH_PROTOCOL) ? InstanceSize - sizeof(EFI_DEVICE_PATH_PROTOCOL) : 0;
}

}  // namespace

void* BootOptReadVariable(const CHAR16* Name, const EFI_GUID* VendorGuid, UINTN* Size) {
  void* Value = nullptr;
  UINTN ValueSize = 0;
  VarReadAlloc(Name, VendorGuid, &Value, &ValueSize);
  if (Size) *Size = ValueSize;
  return Value;
}

BOOLEAN BootOptIsValidLoadOption(const void* Buffer, UINTN Size) {
  LOAD_OPTION_VIEW View;
  return SplitLoadOption(Buffer, Size, &View);
}

void BootOptFormatName(CHAR16* Buffer, const CHAR16* OrderName, UINT16 Number) {
  FormatSPrint(Buffer, BOOT_OPTION_NAME_BYTES, OrderName[0] == u'B' ? u"Boot%04x" : u"Driver%04x", Number);
}

void BootOptFreeRecord(BOOT_OPTION_RECORD* Record) {
  if (Record == nullptr) return;
  PoolFree(Record->DevicePath);
  PoolFree(Record->Description);
  PoolFree(Record->LoadOptions);
  PoolFree(Record->StatusString);
  PoolFree(Record);
}

void BootOptFreeList(LIST_LINK* List) {
  while (!ListIsEmpty(List)) {
    LIST_LINK* Link = ListFirst(List);
    ListRemove(Link);
    BootOptFreeRecord(BootOptFromLink(Link));
  }
}

BOOT_OPTION_RECORD* BootOptLoadRecord(LIST_LINK* List, const CHAR16* OptionName) {
  UINTN Size;
  PoolPtr<UINT8> Variable(static_cast<UINT8*>(BootOptReadVariable(OptionName, &EFI_GLOBAL_VARIABLE, &Size)));
  LOAD_OPTION_VIEW View;
  if (!Variable || !SplitLoadOption(Variable.Get(), Size, &View)) return nullptr;

  PoolPtr<BOOT_OPTION_RECORD> Record(static_cast<BOOT_OPTION_RECORD*>(PoolAllocZeroed(sizeof(BOOT_OPTION_RECORD))));
  if (!Record) return nullptr;
  Record->Signature = BOOT_OPTION_RECORD_SIGNATURE;
  Record->DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(View.PathSize, View.FilePathList));
  Record->Description = static_cast<CHAR16*>(PoolAllocCopy(View.DescriptionSize, View.Description));
  // A zero-length block stands for no optional data.
  Record->LoadOptions = View.OptionalSize ? PoolAllocCopy(View.OptionalSize, View.Optional) : PoolAlloc(0);
  if (!Record->DevicePath || !Record->Description || !Record->LoadOptions) {
    BootOptFreeRecord(Record.Release());
    return nullptr;
  }
  Record->Attribute = View.Attributes;
  Record->LoadOptionsSize = UINT32(View.OptionalSize);
  if (OptionName[0] == u'B' && StrLenBounded(OptionName, 8) >= 8) {
    UINT16 Number = 0;
    for (UINTN Index = 4; Index < 8; Index++) Number = UINT16(Number << 4 | BootOptHexDigit(OptionName[Index]));
    Record->BootCurrent = Number;
  }
  ListInsertTail(List, &Record->Link);
  return Record.Release();
}

EFI_STATUS BootOptBuildList(LIST_LINK* List, const CHAR16* OrderName) {
  UINTN Size;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(OrderName, &EFI_GLOBAL_VARIABLE, &Size)));
  if (!Order) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Size / sizeof(UINT16); Index++) {
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, OrderName, Order[Index]);
    BOOT_OPTION_RECORD* Record = BootOptLoadRecord(List, Name);
    if (Record) Record->BootCurrent = Order[Index];
  }
  return EFI_SUCCESS;
}

UINT16 BootOptFreeNumber(const CHAR16* OrderName) {
  for (UINT32 Number = 0;; Number++) {
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, OrderName, UINT16(Number));
    UINTN Size = 0;
    const EFI_STATUS Status = LibRuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr);
    // Every number in use: the last one is reused rather than searching for ever.
    if (Status == EFI_NOT_FOUND || Number == 0xFFFF) return UINT16(Number);
  }
}

EFI_STATUS BootOptRegister(LIST_LINK* List, const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* Description,
                           const CHAR16* OrderName) {
  if (DevicePath == nullptr || Description == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN PathSize = DevPathSize(DevicePath);
  const UINTN DescriptionSize = StrByteSize(Description);
  if (PathSize == 0 || PathSize > 0xFFFF) return EFI_INVALID_PARAMETER;

  UINTN OrderSize;
  PoolPtr<UINT16> Order(static_cast<UINT16*>(BootOptReadVariable(OrderName, &EFI_GLOBAL_VARIABLE, &OrderSize)));
  const UINTN OrderCount = OrderSize / sizeof(UINT16);
  BOOLEAN Update = FALSE;
  UINT16 Number = 0;
  for (UINTN Index = 0; Index < OrderCount && !Update; Index++) {
    CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
    BootOptFormatName(Name, OrderName, Order[Index]);
    UINTN Size;
    PoolPtr<UINT8> Stored(static_cast<UINT8*>(BootOptReadVariable(Name, &EFI_GLOBAL_VARIABLE, &Size)));
    LOAD_OPTION_VIEW View;
    if (!Stored || !SplitLoadOption(Stored.Get(), Size, &View)) continue;
    if (!SameBytes(View.FilePathList, View.PathSize, DevicePath, PathSize)) continue;
    if (SameBytes(View.Description, View.DescriptionSize, Description, DescriptionSize)) return EFI_SUCCESS;
    Update = TRUE;
    Number = Order[Index];
  }

  const UINTN OptionSize = LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathSize;
  PoolPtr<UINT8> Option(static_cast<UINT8*>(PoolAllocZeroed(OptionSize)));
  if (!Option) return EFI_OUT_OF_RESOURCES;
  MemWriteUnaligned32(Option.Get(), LOAD_OPTION_ACTIVE);
  MemWriteUnaligned16(Option.Get() + 4, UINT16(PathSize));
  MemCopy(Option.Get() + LOAD_OPTION_HEADER_SIZE, Description, DescriptionSize);
  MemCopy(Option.Get() + LOAD_OPTION_HEADER_SIZE + DescriptionSize, DevicePath, PathSize);

  if (!Update) Number = BootOptFreeNumber(OrderName);
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, OrderName, Number);
  const EFI_STATUS Status =
      LibRuntimeServices->SetVariable(Name, &EFI_GLOBAL_VARIABLE, NV_BS_RT, OptionSize, Option.Get());
  if (EFI_ERROR(Status) || Update) return Status;

  PoolPtr<UINT16> NewOrder(static_cast<UINT16*>(PoolAlloc((OrderCount + 1) * sizeof(UINT16))));
  if (!NewOrder) return EFI_OUT_OF_RESOURCES;
  if (OrderCount) MemCopy(NewOrder.Get(), Order.Get(), OrderCount * sizeof(UINT16));
  NewOrder[OrderCount] = Number;
  return LibRuntimeServices->SetVariable(OrderName, &EFI_GLOBAL_VARIABLE, NV_BS_RT, (OrderCount + 1) * sizeof(UINT16),
                                         NewOrder.Get());
}

UINTN BootOptHexDigit(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') return Character - u'0';
  if (Character >= u'A' && Character <= u'F') return Character - u'A' + 10;
  return 0;
}

EFI_STATUS BootOptGetBootMode(UINT32* BootMode) {
  *BootMode = HobGetBootMode();
  return EFI_SUCCESS;
}

CHAR16* BootOptDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  return DevPathToText(DevicePath, TRUE, TRUE);
}

BOOLEAN BootOptSamePath(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  if (First == nullptr || Second == nullptr) return FALSE;
  return SameBytes(First, DevPathSize(First), Second, DevPathSize(Second));
}

EFI_DEVICE_PATH_PROTOCOL* DevPathDeleteInstance(const EFI_DEVICE_PATH_PROTOCOL* Multi,
                                                const EFI_DEVICE_PATH_PROTOCOL* Single) {
  if (Multi == nullptr || Single == nullptr) return const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Multi);
  const UINTN SingleBody = InstanceBodySize(Single, DevPathSize(Single));
  EFI_DEVICE_PATH_PROTOCOL* Kept = nullptr;
  auto* Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Multi);
  while (Walk) {
    UINTN InstanceSize = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &InstanceSize));
    if (!Instance) break;
    const UINTN Body = InstanceBodySize(Instance.Get(), InstanceSize);
    // Over the shorter length: an instance that is a prefix of Single, or has Single as its prefix, matches.
    const UINTN Compared = Body < SingleBody ? Body : SingleBody;
    if (MemCompare(Instance.Get(), Single, Compared) == 0) continue;
    EFI_DEVICE_PATH_PROTOCOL* Grown = DevPathAppendInstance(Kept, Instance.Get());
    PoolFree(Kept);
    Kept = Grown;
  }
  return Kept;
}

BOOLEAN DevPathHasInstance(const EFI_DEVICE_PATH_PROTOCOL* Multi, const EFI_DEVICE_PATH_PROTOCOL* Single) {
  if (Multi == nullptr || Single == nullptr) return FALSE;
  const UINTN SingleSize = DevPathSize(Single);
  auto* Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Multi);
  while (Walk) {
    UINTN InstanceSize = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &InstanceSize));
    if (!Instance) break;
    // The copy ends with an end-of-entire-path node, as Single does.
    if (InstanceSize == SingleSize && MemCompare(Instance.Get(), Single, SingleSize) == 0) return TRUE;
  }
  return FALSE;
}
