// bcfg's list operations: dump, add, addp, addh, rm and mv on Boot####/Driver#### and their order list.
#include "bcfg_strings.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "libraries/load-option/load_option.h"
#include "shell/commands/driver-net/bcfg/bcfg.h"
#include "shell/core/handles/guid_names.h"
#include "shell/core/library/shell_lib.h"
#include "uefi/global_variable.h"
#include "uefi/images/loaded_image.h"

namespace {

constexpr UINTN OPTION_NAME_CHARS = 40;
constexpr UINT32 LOAD_OPTION_ACTIVE_ONLY = 1;
constexpr HANDLE_RELATION_FLAGS MANAGING_DRIVERS = HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER;  // 0xC

SHELL_STATUS Fail(SHELL_STATUS Status, EFI_STRING_ID Message, auto... Arguments) {
  ShellLibPrintHii(-1, -1, nullptr, Message, BcfgHiiHandle, u"bcfg", Arguments...);
  return Status;
}

EFI_STATUS WriteVariable(const CHAR16* Name, UINTN Size, const void* Data) {
  return LibRuntimeServices->SetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, BCFG_VARIABLE_ATTRIBUTES,
                                         Size, const_cast<void*>(Data));
}

BOOLEAN InOrder(const UINT16* Order, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Order[Index] == Number) return TRUE;
  }
  return FALSE;
}

// The lowest number that neither the order list nor an existing option variable uses.
BOOLEAN FreeOptionNumber(BCFG_TARGET Target, const UINT16* Order, UINTN Count, UINT16* Number) {
  for (UINT32 Candidate = 0; Candidate < 0xFFFF; ++Candidate) {
    if (InOrder(Order, Count, UINT16(Candidate))) continue;
    CHAR16 Name[OPTION_NAME_CHARS];
    BcfgOptionName(Name, sizeof(Name), Target, UINT16(Candidate));
    UINTN Size = 0;
    if (LibRuntimeServices->GetVariable(Name, &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr) != EFI_NOT_FOUND) continue;
    *Number = UINT16(Candidate);
    return TRUE;
  }
  return FALSE;
}

// The device path of a file for add and addp: the whole path of the one file that the name matches.
SHELL_STATUS FilePathOf(const CHAR16* FileName, EFI_DEVICE_PATH_PROTOCOL** Path) {
  EFI_SHELL_FILE_INFO* List = nullptr;
  if (EFI_ERROR(ShellLibOpenFileList(FileName, EFI_FILE_MODE_READ, &List)) || !List)
    return Fail(SHELL_INVALID_PARAMETER, STR_CANNOT_OPEN, FileName);
  auto* Head = reinterpret_cast<LIST_LINK*>(&List->Link);
  SHELL_STATUS Result = SHELL_SUCCESS;
  LIST_LINK* First = ListFirst(Head);
  if (ListIsHead(Head, First)) {
    Result = Fail(SHELL_INVALID_PARAMETER, STR_CANNOT_OPEN, FileName);
  } else if (!ListIsLast(Head, First)) {
    Result = Fail(SHELL_INVALID_PARAMETER, STR_MULTIPLE_FILES, FileName);
  } else {
    const auto* Entry = reinterpret_cast<const EFI_SHELL_FILE_INFO*>(First);
    if (EFI_ERROR(Entry->Status)) {
      Result = Fail(SHELL_INVALID_PARAMETER, STR_FILE_DID_NOT_OPEN, FileName);
    } else {
      EFI_DEVICE_PATH_PROTOCOL* Found = ShellLibShellProtocol->GetDevicePathFromFilePath(Entry->FullName);
      if (!Found) {
        Result = Fail(SHELL_UNSUPPORTED, STR_NO_FILE_PATH, Entry->FullName);
      } else {
        *Path = DevPathDuplicate(Found);
        PoolFree(Found);
        if (!*Path) Result = SHELL_OUT_OF_RESOURCES;
      }
    }
  }
  ShellLibFreeFileList(&List);
  return Result;
}

// The device path of a handle for addh: a device for boot options, a driver image for driver options. *Owned
// tells whether the caller frees it.
SHELL_STATUS HandlePathOf(UINTN HandleIndex, BCFG_TARGET Target, EFI_DEVICE_PATH_PROTOCOL** Path, BOOLEAN* Owned) {
  const EFI_HANDLE Handle = HandleInfoIndexToHandle(HandleIndex);
  if (!Handle) return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"Handle Number");
  UINT64 Drivers = 0, Parents = 0, Children = 0;
  EFI_HANDLE* Buffer = nullptr;
  if (!EFI_ERROR(HandleInfoGetHandlesByRelation(nullptr, Handle, MANAGING_DRIVERS, &Drivers, &Buffer)))
    PoolFree(Buffer);
  Buffer = nullptr;
  if (!EFI_ERROR(HandleInfoGetHandlesByRelation(nullptr, Handle, HR_PARENT_HANDLE, &Parents, &Buffer)))
    PoolFree(Buffer);
  Buffer = nullptr;
  if (!EFI_ERROR(HandleInfoGetChildHandles(Handle, &Children, &Buffer))) PoolFree(Buffer);
  EFI_DEVICE_PATH_PROTOCOL* Own = DevPathOfHandle(Handle);
  const BOOLEAN Related = Drivers || Parents || Children;
  if (Target == BcfgTargetBoot) {
    if (!Related || !Own) return Fail(SHELL_INVALID_PARAMETER, STR_NO_DEVICE_PATH, HandleIndex);
    *Path = Own;
    *Owned = FALSE;
    return SHELL_SUCCESS;
  }
  if (Related || Own) return Fail(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"Handle Number");
  // An image whose device has no device path gives no path to boot: refused like a handle without one.
  if (EFI_ERROR(BcfgGetImageFilePath(Handle, Path)) || !*Path)
    return Fail(SHELL_INVALID_PARAMETER, STR_NO_DEVICE_PATH, HandleIndex);
  *Owned = TRUE;
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS BcfgDumpOptions(const CHAR16* Prefix, UINTN Count, const UINT16* Order, BOOLEAN Verbose) {
  if (Count == 0) {
    ShellLibPrintHii(-1, -1, nullptr, STR_NO_OPTIONS, BcfgHiiHandle);
    return SHELL_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 Name[OPTION_NAME_CHARS];
    FormatSPrint(Name, sizeof(Name), u"%s%04x", Prefix, Order[Index]);
    UINT8* Data = nullptr;
    UINTN Size = 0;
    LOAD_OPTION_VIEW View;
    // A record that lies about its lengths is as unreadable as a missing one.
    if (EFI_ERROR(BcfgReadVariable(Name, &Data, &Size)) || !LoadOptionSplit(Data, Size, &View)) {
      PoolFree(Data);
      return Fail(SHELL_INVALID_PARAMETER, STR_READ_FAILED, Name);
    }
    PoolPtr<UINT8> Owned(Data);
    PoolPtr<CHAR16> PathText;
    if (View.FilePathListLength) {
      PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
          static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(View.FilePathListLength, View.FilePathList)));
      if (Path) PathText.Reset(DevPathToText(Path.Get(), TRUE, FALSE));
    }
    PoolPtr<CHAR16> Description(static_cast<CHAR16*>(PoolAllocCopy(View.DescriptionSize, View.Description)));
    ShellLibPrintHii(-1, -1, nullptr, STR_OPTION, BcfgHiiHandle, Index, Name, Description.Get(), PathText.Get(),
                     View.OptionalSize ? u'Y' : u'N');
    if (Verbose) {
      for (UINTN Byte = 0; Byte < View.OptionalSize; ++Byte) ShellLibPrintf(-1, -1, u"%02x", View.Optional[Byte]);
      ShellLibPrintf(-1, -1, u"\r\n");
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgAddOption(UINTN Position, const CHAR16* FileName, const CHAR16* Description, const UINT16* Order,
                           UINTN Count, BCFG_TARGET Target, BOOLEAN UseHandle, UINTN HandleIndex) {
  if (UseHandle ? HandleIndex == 0 : (!FileName || !Description)) return SHELL_INVALID_PARAMETER;
  if (Position > Count) Position = Count;

  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  BOOLEAN Owned = TRUE;
  const SHELL_STATUS Found = UseHandle ? HandlePathOf(HandleIndex, Target, &Path, &Owned) : FilePathOf(FileName, &Path);
  if (Found != SHELL_SUCCESS) return Found;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> OwnedPath(Owned ? Path : nullptr);

  UINT16 Number = 0;
  if (!FreeOptionNumber(Target, Order, Count, &Number)) return Fail(SHELL_INVALID_PARAMETER, STR_NO_FREE_NUMBER);
  ShellLibPrintHii(-1, -1, nullptr, STR_TARGET, BcfgHiiHandle, Number);

  const UINTN PathSize = DevPathSize(Path);
  const UINTN DescriptionSize = StrByteSize(Description);
  const UINTN OptionSize = LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathSize;
  CHAR16 Name[OPTION_NAME_CHARS];
  BcfgOptionName(Name, sizeof(Name), Target, Number);
  PoolPtr<UINT8> Option(static_cast<UINT8*>(PoolAllocZeroed(OptionSize)));
  if (!Option || PathSize > 0xFFFF) return Fail(SHELL_INVALID_PARAMETER, STR_SET_FAILED, Name);
  MemWriteUnaligned32(Option.Get(), LOAD_OPTION_ACTIVE_ONLY);
  MemWriteUnaligned16(Option.Get() + 4, UINT16(PathSize));
  MemCopy(Option.Get() + LOAD_OPTION_HEADER_SIZE, Description, DescriptionSize);
  MemCopy(Option.Get() + LOAD_OPTION_HEADER_SIZE + DescriptionSize, Path, PathSize);
  if (EFI_ERROR(WriteVariable(Name, OptionSize, Option.Get())))
    return Fail(SHELL_INVALID_PARAMETER, STR_SET_FAILED, Name);

  PoolPtr<UINT16> NewOrder(static_cast<UINT16*>(PoolAllocZeroed((Count + 1) * sizeof(UINT16))));
  const CHAR16* OrderName = BcfgOrderName(Target);
  // Without room for the new list the option would be left unreachable: take it back.
  if (!NewOrder) {
    WriteVariable(Name, 0, nullptr);
    return Fail(SHELL_OUT_OF_RESOURCES, STR_WRITE_FAILED, OrderName);
  }
  for (UINTN Index = 0; Index < Position; ++Index) NewOrder[Index] = Order[Index];
  NewOrder[Position] = Number;
  for (UINTN Index = Position; Index < Count; ++Index) NewOrder[Index + 1] = Order[Index];
  if (EFI_ERROR(WriteVariable(OrderName, (Count + 1) * sizeof(UINT16), NewOrder.Get())))
    return Fail(SHELL_INVALID_PARAMETER, STR_WRITE_FAILED, OrderName);
  FormatConsolePrint(u"bcfg: Add %s as %x\n", Name, Position);
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgRemoveOption(BCFG_TARGET Target, const UINT16* Order, UINTN Count, UINT16 Position) {
  CHAR16 Name[OPTION_NAME_CHARS];
  BcfgOptionName(Name, sizeof(Name), Target, Order[Position]);
  const EFI_STATUS Deleted = WriteVariable(Name, 0, nullptr);
  // An entry whose option is already gone is still taken out of the list.
  if (EFI_ERROR(Deleted) && Deleted != EFI_NOT_FOUND) return Fail(SHELL_INVALID_PARAMETER, STR_WRITE_FAILED, Name);
  const CHAR16* OrderName = BcfgOrderName(Target);
  PoolPtr<UINT16> NewOrder(static_cast<UINT16*>(PoolAllocZeroed(Count * sizeof(UINT16))));
  if (!NewOrder) return Fail(SHELL_INVALID_PARAMETER, STR_WRITE_FAILED, OrderName);
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Index != Position) NewOrder[Kept++] = Order[Index];
  }
  if (EFI_ERROR(WriteVariable(OrderName, Kept * sizeof(UINT16), Kept ? NewOrder.Get() : nullptr)))
    return Fail(SHELL_INVALID_PARAMETER, STR_WRITE_FAILED, OrderName);
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgMoveOption(BCFG_TARGET Target, const UINT16* Order, UINTN Count, UINT16 Source, UINT16 Destination) {
  PoolPtr<UINT16> NewOrder(static_cast<UINT16*>(PoolAllocCopy(Count * sizeof(UINT16), Order)));
  if (!NewOrder) return SHELL_OUT_OF_RESOURCES;
  if (Destination >= Count) Destination = Count ? UINT16(Count - 1) : 0;
  const UINT16 Moved = NewOrder[Source];
  for (UINTN Index = Source; Index + 1 < Count; ++Index) NewOrder[Index] = NewOrder[Index + 1];
  for (UINTN Index = Count - 1; Index > Destination; --Index) NewOrder[Index] = NewOrder[Index - 1];
  NewOrder[Destination] = Moved;
  const CHAR16* OrderName = BcfgOrderName(Target);
  if (EFI_ERROR(WriteVariable(OrderName, Count * sizeof(UINT16), NewOrder.Get())))
    return Fail(SHELL_INVALID_PARAMETER, STR_WRITE_FAILED, OrderName);
  return SHELL_SUCCESS;
}

EFI_STATUS BcfgGetImageFilePath(EFI_HANDLE ImageHandle, EFI_DEVICE_PATH_PROTOCOL** Path) {
  *Path = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  TRY(LibBootServices->OpenProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Image),
                                    LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_DEVICE_PATH_PROTOCOL* Device = nullptr;
  const EFI_STATUS Status = LibBootServices->OpenProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                          reinterpret_cast<void**>(&Device), LibImageHandle, nullptr,
                                                          EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *Path = DevPathAppend(Device, Image->FilePath);
    LibBootServices->CloseProtocol(Image->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, LibImageHandle, nullptr);
  }
  LibBootServices->CloseProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, LibImageHandle, nullptr);
  return Status;
}
