// The terminal driver's binding: a console child over a serial port, its receive FIFO and its console marks.
#include "firmware-core/console/console_driver.h"
#include "firmware-core/console/console_keys.h"
#include "firmware-core/console/console_marks.h"
#include "firmware-core/console/terminal/terminal.h"
#include "firmware-core/console/terminal/terminal_keys.h"
#include "firmware-core/console/terminal/terminal_screen.h"
#include "firmware-core/console/text_input_ex.h"
#include "firmware-core/device-path/device_path_services.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/started_table.h"
#include "foundation/status.h"
#include "uefi/console/serial_io.h"
#include "uefi/driver-model/driver_model.h"

namespace {
constexpr UINT32 TERMINAL_SIGNATURE = SIGNATURE_32('t', 'e', 'r', 'm');
constexpr UINT64 POLL_PERIOD = 100000;  // 10 ms in 100 ns units
constexpr UINTN MAX_TERMINALS = 4;
constexpr UINT8 ALL_ROLES = CONSOLE_ROLE_INPUT | CONSOLE_ROLE_OUTPUT | CONSOLE_ROLE_ERROR;

constexpr UART_DEVICE_PATH DEFAULT_UART = {
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}}, 0, 115200, 8, NoParity, OneStopBit};
constexpr TERMINAL_TYPE DEFAULT_TYPE = TERMINAL_TYPE::PC_ANSI;

struct TERMINAL_DEVICE {
  UINT32 Signature;
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
  EFI_SERIAL_IO_PROTOCOL* Serial;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // the child's, owned
  EFI_EVENT Poll;
  UINT64 Polls;
  UINT8 Marked;  // console roles
  TERMINAL_SCREEN Screen;
  TERMINAL_KEYS Keys;
};

EFI_SYSTEM_TABLE* System;
EFI_BOOT_SERVICES* Services;
EFI_HANDLE BindingHandle;
STARTED_TABLE<TERMINAL_DEVICE, MAX_TERMINALS> Terminals;

TERMINAL_DEVICE* TerminalOf(EFI_HANDLE Controller) { return Terminals.Of(Controller); }

// ---- The line -------------------------------------------------------------------------------------------------

void Send(void* Context, const UINT8* Bytes, UINTN Count) {
  auto* Device = static_cast<TERMINAL_DEVICE*>(Context);
  while (Count > 0) {
    UINTN Size = Count;
    const EFI_STATUS Status = Device->Serial->Write(Device->Serial, &Size, const_cast<UINT8*>(Bytes));
    if (Size == 0 || Size > Count || (EFI_ERROR(Status) && Status != EFI_TIMEOUT)) return;
    Bytes += Size;
    Count -= Size;
  }
}

// Moves what the port has into the FIFO while there is room; what does not fit stays in the port. Runs at
// TPL_CALLBACK.
void Fill(TERMINAL_DEVICE* Device) {
  while (TerminalKeysRoom(&Device->Keys) > 0) {
    UINT32 Control = 0;
    if (EFI_ERROR(Device->Serial->GetControl(Device->Serial, &Control)) || (Control & EFI_SERIAL_INPUT_BUFFER_EMPTY))
      return;
    UINT8 Byte;
    UINTN Size = 1;
    if (EFI_ERROR(Device->Serial->Read(Device->Serial, &Size, &Byte)) || Size != 1) return;
    TerminalKeysPush(&Device->Keys, Byte);
  }
}

void EFIAPI PollTick(EFI_EVENT, void* Context) {
  auto* Device = static_cast<TERMINAL_DEVICE*>(Context);
  ++Device->Polls;
  Fill(Device);
}

bool KeyNext(void* Context, EFI_KEY_DATA* Key) {
  auto* Device = static_cast<TERMINAL_DEVICE*>(Context);
  Fill(Device);
  EFI_INPUT_KEY Input;
  if (!TerminalKeysNext(&Device->Keys, Device->Polls, &Input)) return false;
  *Key = ConsoleKeyExtend(Input);
  return true;
}

EFI_STATUS KeyReset(void* Context, BOOLEAN Extended) {
  auto* Device = static_cast<TERMINAL_DEVICE*>(Context);
  TerminalKeysClear(&Device->Keys);
  if (Extended) TRY(Device->Serial->Reset(Device->Serial));
  return EFI_SUCCESS;
}

constexpr CONSOLE_KEY_SOURCE TERMINAL_SOURCE = {.Next = KeyNext, .Reset = KeyReset, .SetState = nullptr};

// ---- Paths ------------------------------------------------------------------------------------------------------

// The Uart node and terminal type that Remaining asks for (the defaults for none); FALSE when it asks for
// something else. Remaining's nodes are checked before they are read.
bool RemainingTerminal(const EFI_DEVICE_PATH_PROTOCOL* Remaining, UART_DEVICE_PATH* Uart, TERMINAL_TYPE* Type) {
  *Uart = DEFAULT_UART;
  *Type = DEFAULT_TYPE;
  if (!Remaining || Remaining->Type == END_DEVICE_PATH_TYPE) return true;
  const UINTN Size = DevicePathValidSize(Remaining);
  if (Size < sizeof(UART_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  if (Remaining->Type != MESSAGING_DEVICE_PATH || Remaining->SubType != MSG_UART_DP ||
      (Remaining->Length[0] | Remaining->Length[1] << 8) != sizeof(UART_DEVICE_PATH)) {
    return false;
  }
  MemCopy(Uart, Remaining, sizeof(UART_DEVICE_PATH));
  if (Uart->DataBits != 0 && (Uart->DataBits < 5 || Uart->DataBits > 8)) return false;
  if (Uart->Parity > SpaceParity || Uart->StopBits > TwoStopBits) return false;
  const auto* Next = reinterpret_cast<const UINT8*>(Remaining) + sizeof(UART_DEVICE_PATH);
  const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Next);
  if (Node->Type == END_DEVICE_PATH_TYPE) return true;
  if (Node->Type != MESSAGING_DEVICE_PATH || Node->SubType != MSG_VENDOR_DP ||
      (Node->Length[0] | Node->Length[1] << 8) != sizeof(VENDOR_DEVICE_PATH) ||
      Size < sizeof(UART_DEVICE_PATH) + sizeof(VENDOR_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return false;
  }
  EFI_GUID Guid;
  MemCopy(&Guid, Next + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Guid));
  return TerminalTypeOf(Guid, Type);
}

EFI_DEVICE_PATH_PROTOCOL* ChildPath(const EFI_DEVICE_PATH_PROTOCOL* Parent, const UART_DEVICE_PATH& Uart,
                                    TERMINAL_TYPE Type) {
  const VENDOR_DEVICE_PATH Vendor = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                                     TerminalTypeGuid(Type)};
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> WithUart(
      DevicePathUtilities.AppendDeviceNode(Parent, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Uart)));
  if (!WithUart) return nullptr;
  return DevicePathUtilities.AppendDeviceNode(WithUart.Get(), &Vendor.Header);
}

// ---- Driver binding ---------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  UART_DEVICE_PATH Uart;
  TERMINAL_TYPE Type;
  if (!RemainingTerminal(Remaining, &Uart, &Type)) return EFI_UNSUPPORTED;
  // The console made already: Start then succeeds doing nothing, so that a console path connects twice.
  if (TerminalOf(Controller)) return EFI_SUCCESS;
  void* Path;
  TRY(Services->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path, BindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  void* Serial;
  TRY(Services->OpenProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &Serial, BindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER));
  Services->CloseProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, BindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  TRY(Supported(This, Controller, Remaining));
  if (TerminalOf(Controller)) return EFI_SUCCESS;
  // An end node asks for no child.
  if (Remaining && Remaining->Type == END_DEVICE_PATH_TYPE) return EFI_SUCCESS;
  UART_DEVICE_PATH Uart;
  TERMINAL_TYPE Type;
  RemainingTerminal(Remaining, &Uart, &Type);

  EFI_DEVICE_PATH_PROTOCOL* ParentPath;
  TRY(Services->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&ParentPath),
                             BindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EFI_SERIAL_IO_PROTOCOL* Serial;
  TRY(Services->OpenProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Serial), BindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer CloseSerial(
      [&] { Services->CloseProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, BindingHandle, Controller); });
  TRY(Serial->SetAttributes(Serial, Uart.BaudRate, 0, 0, EFI_PARITY_TYPE(Uart.Parity), Uart.DataBits,
                            EFI_STOP_BITS_TYPE(Uart.StopBits)));

  PoolPtr<TERMINAL_DEVICE> Device(static_cast<TERMINAL_DEVICE*>(PoolAllocZeroed(sizeof(TERMINAL_DEVICE))));
  if (!Device) return EFI_OUT_OF_RESOURCES;
  Device->Signature = TERMINAL_SIGNATURE;
  Device->Controller = Controller;
  Device->Serial = Serial;
  Device->Keys.Type = Type;
  Device->Path = ChildPath(ParentPath, Uart, Type);
  if (!Device->Path) return EFI_OUT_OF_RESOURCES;
  Defer FreePath([&] { PoolFree(Device->Path); });
  TerminalScreenInit(&Device->Screen, Type, Send, Device.Get());

  TRY(Services->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollTick, Device.Get(), &Device->Poll));
  Defer ClosePoll([&] { Services->CloseEvent(Device->Poll); });
  TRY(Services->SetTimer(Device->Poll, TimerPeriodic, POLL_PERIOD));

  TRY(Services->InstallMultipleProtocolInterfaces(&Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                  &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Device->Screen.Protocol,
                                                  nullptr));
  Defer RemoveOutput([&] {
    Services->UninstallMultipleProtocolInterfaces(Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                  &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Device->Screen.Protocol,
                                                  nullptr);
  });
  TRY(ConsoleInputInstall(Services, &Device->Child, &TERMINAL_SOURCE, Device.Get()));
  Defer RemoveInput([&] { ConsoleInputUninstall(Services, Device->Child); });
  void* Opened;
  TRY(Services->OpenProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &Opened, BindingHandle, Device->Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  Defer CloseChild(
      [&] { Services->CloseProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, BindingHandle, Device->Child); });
  TRY(Terminals.Add(Device.Get()));

  CloseChild.Dismiss();
  RemoveInput.Dismiss();
  RemoveOutput.Dismiss();
  ClosePoll.Dismiss();
  FreePath.Dismiss();
  CloseSerial.Dismiss();
  TERMINAL_DEVICE* Started = Device.Release();
  Started->Screen.Protocol.Reset(&Started->Screen.Protocol, FALSE);
  Started->Marked = ConsoleMarksAdd(System, Started->Child, Started->Path, ALL_ROLES);
  return EFI_SUCCESS;
}

EFI_STATUS ChildStop(EFI_HANDLE Controller, EFI_HANDLE Child) {
  TERMINAL_DEVICE* Device = TerminalOf(Controller);
  if (!Device || Device->Child != Child) return EFI_DEVICE_ERROR;
  ConsoleMarksRemove(Services, Device->Child, Device->Marked);
  Device->Marked = 0;
  Services->CloseProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, BindingHandle, Child);
  EFI_STATUS Status = Services->UninstallMultipleProtocolInterfaces(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                                    &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                                    &Device->Screen.Protocol, nullptr);
  if (!EFI_ERROR(Status)) {
    Status = ConsoleInputUninstall(Services, Child);
    if (EFI_ERROR(Status)) {
      Services->InstallMultipleProtocolInterfaces(&Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                  &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Device->Screen.Protocol,
                                                  nullptr);
    }
  }
  if (EFI_ERROR(Status)) {
    // Someone still holds the console: it stays as it was.
    void* Opened;
    Services->OpenProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &Opened, BindingHandle, Child,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Device->Marked = ConsoleMarksAdd(System, Device->Child, Device->Path, ALL_ROLES);
    return EFI_DEVICE_ERROR;
  }
  Services->CloseEvent(Device->Poll);
  Terminals.Forget(Device);
  PoolFree(Device->Path);
  PoolFree(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE* ChildHandles) {
  if (Children == 0)
    return Services->CloseProtocol(Controller, &EFI_SERIAL_IO_PROTOCOL_GUID, BindingHandle, Controller);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Children; ++Index) {
    if (EFI_ERROR(ChildStop(Controller, ChildHandles[Index]))) Result = EFI_DEVICE_ERROR;
  }
  return Result;
}

// ---- Component name -----------------------------------------------------------------------------------------

const CHAR16* ControllerNameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  const TERMINAL_DEVICE* Device = TerminalOf(Controller);
  if (!Device || (Child && Child != Device->Child)) return nullptr;
  return TerminalTypeName(Device->Screen.Type);
}

CONSOLE_DRIVER Driver = {.Binding = {.Supported = Supported, .Start = Start, .Stop = Stop},
                         .DriverName = u"Serial Terminal Driver",
                         .ControllerName = ControllerNameOf};
}  // namespace

EFI_STATUS TerminalDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  System = SystemTable;
  Services = SystemTable->BootServices;
  Terminals.Clear();
  TRY(ConsoleDriverInstall(Services, ImageHandle, &Driver));
  BindingHandle = Driver.Binding.DriverBindingHandle;
  return EFI_SUCCESS;
}
