// connect: drivers to controllers, everywhere, recursively, or along the console variables.
#include "driver1_strings.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "shell/commands/driver-net/driver1/driver1_profile.h"
#include "shell/core/handles/guid_names.h"
#include "uefi/buses/pci_io.h"
#include "uefi/buses/pci_root_bridge_io.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/global_variable.h"

namespace {

constexpr SHELL_OPTION_SPEC CONNECT_PARAM_TABLE[] = {
    {u"-c", SHELL_OPTION_FLAG}, {u"-r", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC CONNECT = {
    .Name = u"connect", .Profile = &DRIVER1, .Options = CONNECT_PARAM_TABLE, .UsesCollation = TRUE};

// The console variables that "-c" connects, in this order.
constexpr const CHAR16* CONSOLE_VARIABLES[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev", u"ErrOut", u"ConIn", u"ConOut"};

constexpr UINT8 USB_CLASS_SUBTYPE = 15;
constexpr UINT8 USB_WWID_SUBTYPE = 16;
constexpr UINT8 PCI_CLASS_SERIAL_BUS = 0x0C;
constexpr UINT8 PCI_SUBCLASS_USB = 0x03;

// Connects every USB host controller with the instance as its remaining path; TRUE when one connected.
BOOLEAN ConnectUsbHostControllers(EFI_DEVICE_PATH_PROTOCOL* Instance) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Count, &Handles)))
    return FALSE;
  Defer Free([&] { PoolFree(Handles); });
  BOOLEAN Connected = FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID,
                                                  reinterpret_cast<void**>(&PciIo))))
      continue;
    UINT8 ClassCode[3] = {};
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) continue;
    if (ClassCode[2] != PCI_CLASS_SERIAL_BUS || ClassCode[1] != PCI_SUBCLASS_USB) continue;
    if (!EFI_ERROR(LibBootServices->ConnectController(Handles[Index], nullptr, Instance, FALSE))) Connected = TRUE;
  }
  return Connected;
}

}  // namespace

SHELL_STATUS EFIAPI CmdConnect(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(CONNECT);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const UINTN Limit = ReconnectActive ? 3 : 2;
  const BOOLEAN Recursive = Command.Flag(u"-r");
  const BOOLEAN Consoles = Command.Flag(u"-c");
  if (Command.Arguments() > Limit || ((Recursive || Consoles) && Command.Arguments() > 0) || (Recursive && Consoles)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  }

  if (Consoles) {
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (const CHAR16* Name : CONSOLE_VARIABLES) {
      if (EFI_ERROR(ConnectConsoleVariables(Name))) Result = SHELL_DEVICE_ERROR;
    }
    return Result;
  }

  EFI_HANDLE Handles[2] = {};
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 1; Position <= 2 && Command.Argument(Position); ++Position) {
    if (!Driver1ReadHandle(Command.Argument(Position), &Handles[Position - 1]) && Result == SHELL_SUCCESS) {
      Result = Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(Position));
    }
  }
  if (Result != SHELL_SUCCESS) return Result;
  for (UINTN Position = 1; Position <= 2 && Command.Argument(Position); ++Position) {
    if (!Handles[Position - 1])
      return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(Position));
  }
  if (Handles[1] && !Driver1HasProtocol(Handles[1], EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_HANDLE_NOT_FOUND, Command.Argument(2));
  }
  if (EFI_ERROR(ConnectFromHandlePair(Handles[0], Handles[1], Recursive, TRUE))) {
    Command.Say(STR_CONNECT_NONE);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

EFI_STATUS ConnectFromHandlePair(EFI_HANDLE Handle1, EFI_HANDLE Handle2, BOOLEAN Recursive, BOOLEAN Output) {
  if (Handle1 && !Handle2 && Driver1HasProtocol(Handle1, EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    return ConnectHandles(nullptr, Handle1, Recursive, Output, FALSE);
  }
  return ConnectHandles(Handle1, Handle2, Recursive, Output, Handle1 && Handle2);
}

EFI_STATUS ConnectHandles(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive, BOOLEAN Output,
                          BOOLEAN AlwaysOutput) {
  PoolPtr<EFI_HANDLE> DriverList;
  if (Driver) {
    DriverList.Reset(static_cast<EFI_HANDLE*>(PoolAllocZeroed(2 * sizeof(EFI_HANDLE))));
    if (!DriverList) return EFI_OUT_OF_RESOURCES;
    DriverList[0] = Driver;
  }
  BOOLEAN AnyConnected = FALSE;
  auto ConnectOne = [&](EFI_HANDLE Handle) {
    const EFI_STATUS Status = LibBootServices->ConnectController(Handle, DriverList.Get(), nullptr, Recursive);
    if (!EFI_ERROR(Status)) AnyConnected = TRUE;
    if ((Output && !EFI_ERROR(Status)) || AlwaysOutput) {
      ShellLibPrintHii(-1, -1, nullptr, STR_HANDLE_RESULT, Driver1HiiHandle, u"Connect",
                       HandleInfoHandleToIndex(Handle), Status);
    }
  };
  if (Controller) {
    ConnectOne(Controller);
  } else {
    PoolPtr<EFI_HANDLE> Handles(HandleInfoGetHandleBuffer(&EFI_DEVICE_PATH_PROTOCOL_GUID));
    for (EFI_HANDLE* Handle = Handles.Get(); Handle && *Handle; ++Handle) ConnectOne(*Handle);
  }
  return AnyConnected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ConnectConsoleVariables(const CHAR16* Name) {
  UINTN Size = 0;
  EFI_STATUS Status =
      LibRuntimeServices->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Value(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocZeroed(Size)));
  if (!Value) return EFI_OUT_OF_RESOURCES;
  TRY(LibRuntimeServices->GetVariable(const_cast<CHAR16*>(Name), &EFI_GLOBAL_VARIABLE, nullptr, &Size, Value.Get()));
  // Outside bytes: an instance walk over a malformed path must not leave the variable.
  if (!DevPathIsValid(Value.Get(), Size)) return EFI_UNSUPPORTED;

  BOOLEAN Connected = FALSE;
  BOOLEAN AnyInstance = FALSE;
  EFI_DEVICE_PATH_PROTOCOL* Walk = Value.Get();
  while (Walk) {
    UINTN InstanceSize = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Walk, &InstanceSize));
    if (!Instance) break;
    AnyInstance = TRUE;
    EFI_DEVICE_PATH_PROTOCOL* Node = Instance.Get();
    while (!DevPathIsEndType(Node)) Node = DevPathNextNode(Node);
    DevPathSetEndNode(Node);
    if (DevPathNodeType(Instance.Get()) == MESSAGING_DEVICE_PATH &&
        (DevPathNodeSubType(Instance.Get()) == USB_CLASS_SUBTYPE ||
         DevPathNodeSubType(Instance.Get()) == USB_WWID_SUBTYPE)) {
      TRY(ConnectAllRootBridges());
      if (ConnectUsbHostControllers(Instance.Get())) Connected = TRUE;
    } else if (!EFI_ERROR(ConnectAlongDevicePath(Instance.Get()))) {
      Connected = TRUE;
    }
  }
  if (!AnyInstance) return EFI_UNSUPPORTED;
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ConnectAlongDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!Path) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Previous = nullptr;
  EFI_STATUS Status;
  EFI_DEVICE_PATH_PROTOCOL* Remaining;
  do {
    Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
    EFI_HANDLE Handle = nullptr;
    Status = LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle);
    if (!EFI_ERROR(Status) && Handle) {
      // No progress since the last round: the rest of the path is not there.
      if (Handle == Previous) return EFI_NOT_FOUND;
      Previous = Handle;
      Status = LibBootServices->ConnectController(Handle, nullptr, Remaining, FALSE);
    }
  } while (!EFI_ERROR(Status) && !DevPathIsEnd(Remaining));
  return Status;
}

EFI_STATUS ConnectAllRootBridges() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  TRY(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, nullptr, &Count,
                                          &Handles));
  for (UINTN Index = 0; Index < Count; ++Index)
    LibBootServices->ConnectController(Handles[Index], nullptr, nullptr, FALSE);
  PoolFree(Handles);
  return EFI_SUCCESS;
}
