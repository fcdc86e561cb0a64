// The ISA serial ports' driver: the UART's registers through the seam, serial I/O on a child per port.
#include "firmware-core/boards/qemu/serial/serial_io.h"

#include "firmware-core/console/console_driver.h"
#include "firmware-core/console/ps2_keyboard.h"
#include "firmware-core/device-path/device_path_services.h"
#include "foundation/defer.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"
#include "uefi/buses/pci_io.h"
#include "uefi/console/serial_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"

namespace {
constexpr UINT32 SERIAL_SIGNATURE = SIGNATURE_32('u', 'a', 'r', 't');

// Registers, as offsets from the port's base.
constexpr UINT16 DATA = 0, INTERRUPT_ENABLE = 1, FIFO_CONTROL = 2, LINE_CONTROL = 3, MODEM_CONTROL = 4, LINE_STATUS = 5,
                 MODEM_STATUS = 6, SCRATCH = 7;
constexpr UINT8 LINE_DIVISOR_LATCH = 0x80;
constexpr UINT8 STATUS_DATA_READY = 0x01;
constexpr UINT8 STATUS_TRANSMIT_READY = 0x20;
constexpr UINT8 STATUS_TRANSMIT_EMPTY = 0x40;
constexpr UINT8 MODEM_DTR = 0x01, MODEM_RTS = 0x02, MODEM_OUT2 = 0x08, MODEM_LOOPBACK = 0x10;
constexpr UINT8 MODEM_STATUS_CTS = 0x10;
constexpr UINT8 FIFO_ENABLE_AND_CLEAR = 0x07;

constexpr UINT32 UART_CLOCK_BAUD = 115200;
constexpr UINT32 FIFO_DEPTH = 16;
constexpr UINT32 DEFAULT_TIMEOUT = 1000000;  // microseconds a byte may take
constexpr UINT32 MAX_TIMEOUT = 100000000;
constexpr UINTN WAIT_STEP_MICROSECONDS = 10;

constexpr UINT32 WRITABLE_CONTROLS = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                                     EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;

struct SERIAL_PORT_INFO {
  UINT16 Base;
  UINT32 Uid;
};
constexpr SERIAL_PORT_INFO PORTS[] = {{0x3F8, 0}, {0x2F8, 1}};
constexpr UINTN PORT_COUNT = sizeof(PORTS) / sizeof(PORTS[0]);

struct SERIAL_DEVICE {
  UINT32 Signature;
  EFI_SERIAL_IO_PROTOCOL Io;
  SERIAL_IO_MODE Mode;
  UINT16 Base;
  bool HardwareFlow;
  EFI_HANDLE Child;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // owned
};

// The machine has one ISA bridge, opened while any of its ports is in use.
struct SERIAL_BRIDGE {
  EFI_HANDLE Controller;
  SERIAL_DEVICE* Ports[PORT_COUNT];
};

EFI_BOOT_SERVICES* Services;
EFI_HANDLE BindingHandle;
SERIAL_BRIDGE* Bridge;

SERIAL_DEVICE* DeviceOf(EFI_SERIAL_IO_PROTOCOL* This) { return BASE_CR(This, SERIAL_DEVICE, Io); }

UINT8 Read(const SERIAL_DEVICE* Device, UINT16 Register) { return SeamIoRead8(UINT16(Device->Base + Register)); }
void Write(const SERIAL_DEVICE* Device, UINT16 Register, UINT8 Value) {
  SeamIoWrite8(UINT16(Device->Base + Register), Value);
}

// A UART keeps what is written to its scratch register; an empty port reads all ones whatever was written.
bool Present(UINT16 Base) {
  if (SeamIoRead8(UINT16(Base + LINE_STATUS)) == 0xFF) return false;
  for (const UINT8 Pattern : {UINT8(0x5A), UINT8(0xA5)}) {
    SeamIoWrite8(UINT16(Base + SCRATCH), Pattern);
    if (SeamIoRead8(UINT16(Base + SCRATCH)) != Pattern) return false;
  }
  return true;
}

// Waits up to the port's timeout for Bits in the line status (and, with flow control, for clear to send).
bool WaitStatus(const SERIAL_DEVICE* Device, UINT8 Bits, bool ClearToSend) {
  for (UINTN Waited = 0;; Waited += WAIT_STEP_MICROSECONDS) {
    const bool Ready =
        (Read(Device, LINE_STATUS) & Bits) == Bits && (!ClearToSend || (Read(Device, MODEM_STATUS) & MODEM_STATUS_CTS));
    if (Ready) return true;
    if (Waited >= Device->Mode.Timeout) return false;
    Services->Stall(WAIT_STEP_MICROSECONDS);
  }
}

// ---- Serial I/O -------------------------------------------------------------------------------------------------

UINT8 LineControl(UINT32 DataBits, UINT32 Parity, UINT32 StopBits) {
  constexpr UINT8 PARITY_BITS[] = {0, 0, 0x18, 0x08, 0x28, 0x38};  // by EFI_PARITY_TYPE
  return UINT8((DataBits - 5) | (StopBits == OneStopBit ? 0 : 0x04) | PARITY_BITS[Parity]);
}

void Program(SERIAL_DEVICE* Device) {
  const UINT32 Divisor = UART_CLOCK_BAUD / UINT32(Device->Mode.BaudRate);
  Write(Device, INTERRUPT_ENABLE, 0);
  Write(Device, LINE_CONTROL, LINE_DIVISOR_LATCH);
  Write(Device, DATA, UINT8(Divisor & 0xFF));
  Write(Device, INTERRUPT_ENABLE, UINT8(Divisor >> 8));
  Write(Device, LINE_CONTROL, LineControl(Device->Mode.DataBits, Device->Mode.Parity, Device->Mode.StopBits));
  Write(Device, FIFO_CONTROL, Device->Mode.ReceiveFifoDepth > 1 ? FIFO_ENABLE_AND_CLEAR : 0);
}

EFI_STATUS EFIAPI IoReset(EFI_SERIAL_IO_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  SERIAL_DEVICE* Device = DeviceOf(This);
  Program(Device);
  Write(Device, MODEM_CONTROL, MODEM_DTR | MODEM_RTS | MODEM_OUT2);
  Device->HardwareFlow = false;
  Device->Mode.ControlMask = WRITABLE_CONTROLS;
  return Present(Device->Base) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI IoSetAttributes(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                  UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  if (!This) return EFI_INVALID_PARAMETER;
  if (BaudRate == 0) BaudRate = UART_CLOCK_BAUD;
  if (ReceiveFifoDepth == 0) ReceiveFifoDepth = FIFO_DEPTH;
  if (Timeout == 0) Timeout = DEFAULT_TIMEOUT;
  if (Parity == DefaultParity) Parity = NoParity;
  if (DataBits == 0) DataBits = 8;
  if (StopBits == DefaultStopBits) StopBits = OneStopBit;
  // The divisor must give the rate exactly, within the 16-bit latch.
  if (BaudRate > UART_CLOCK_BAUD || UART_CLOCK_BAUD % BaudRate != 0 || UART_CLOCK_BAUD / BaudRate > 0xFFFF)
    return EFI_INVALID_PARAMETER;
  if (ReceiveFifoDepth > FIFO_DEPTH || Timeout > MAX_TIMEOUT || Parity > SpaceParity || DataBits < 5 || DataBits > 8 ||
      StopBits > TwoStopBits) {
    return EFI_INVALID_PARAMETER;
  }
  // One and a half stop bits exist only with five data bits, two only with more.
  if ((StopBits == OneFiveStopBits) != (DataBits == 5 && StopBits != OneStopBit)) return EFI_INVALID_PARAMETER;
  SERIAL_DEVICE* Device = DeviceOf(This);
  Device->Mode.BaudRate = BaudRate;
  Device->Mode.ReceiveFifoDepth = ReceiveFifoDepth == 1 ? 1 : FIFO_DEPTH;
  Device->Mode.Timeout = Timeout;
  Device->Mode.Parity = Parity;
  Device->Mode.DataBits = DataBits;
  Device->Mode.StopBits = StopBits;
  Program(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoSetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control) {
  if (!This) return EFI_INVALID_PARAMETER;
  if (Control & ~WRITABLE_CONTROLS) return EFI_UNSUPPORTED;
  SERIAL_DEVICE* Device = DeviceOf(This);
  UINT8 Modem = MODEM_OUT2;
  if (Control & EFI_SERIAL_DATA_TERMINAL_READY) Modem |= MODEM_DTR;
  if (Control & EFI_SERIAL_REQUEST_TO_SEND) Modem |= MODEM_RTS;
  if (Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) Modem |= MODEM_LOOPBACK;
  Write(Device, MODEM_CONTROL, Modem);
  Device->HardwareFlow = (Control & EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE) != 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoGetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control) {
  if (!This || !Control) return EFI_INVALID_PARAMETER;
  SERIAL_DEVICE* Device = DeviceOf(This);
  // The modem status lines sit at the same bits as their control bits.
  UINT32 Result = Read(Device, MODEM_STATUS) & 0xF0;
  const UINT8 Modem = Read(Device, MODEM_CONTROL);
  if (Modem & MODEM_DTR) Result |= EFI_SERIAL_DATA_TERMINAL_READY;
  if (Modem & MODEM_RTS) Result |= EFI_SERIAL_REQUEST_TO_SEND;
  if (Modem & MODEM_LOOPBACK) Result |= EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  const UINT8 Line = Read(Device, LINE_STATUS);
  if (Line == 0xFF) return EFI_DEVICE_ERROR;
  if (!(Line & STATUS_DATA_READY)) Result |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  if (Line & STATUS_TRANSMIT_EMPTY) Result |= EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  if (Device->HardwareFlow) Result |= EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE;
  *Control = Result;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoWrite(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!This || !BufferSize || (*BufferSize && !Buffer)) return EFI_INVALID_PARAMETER;
  SERIAL_DEVICE* Device = DeviceOf(This);
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN Index = 0; Index < *BufferSize; ++Index) {
    if (!WaitStatus(Device, STATUS_TRANSMIT_READY, Device->HardwareFlow)) {
      *BufferSize = Index;
      return EFI_TIMEOUT;
    }
    Write(Device, DATA, Bytes[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IoRead(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (!This || !BufferSize || (*BufferSize && !Buffer)) return EFI_INVALID_PARAMETER;
  SERIAL_DEVICE* Device = DeviceOf(This);
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < *BufferSize; ++Index) {
    if (!WaitStatus(Device, STATUS_DATA_READY, false)) {
      *BufferSize = Index;
      return EFI_TIMEOUT;
    }
    Bytes[Index] = Read(Device, DATA);
  }
  return EFI_SUCCESS;
}

// ---- Driver binding ---------------------------------------------------------------------------------------------

bool IsBridge(EFI_HANDLE Controller) { return IsaBridgeOf(Services, Controller, BindingHandle) >= 0; }

// The port Remaining names (PORT_COUNT for all of them, -1 for none that this driver makes).
INTN RemainingPort(const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (!Remaining) return INTN(PORT_COUNT);
  if (Remaining->Type == END_DEVICE_PATH_TYPE) return INTN(PORT_COUNT);
  if (DevicePathValidSize(Remaining) < sizeof(ACPI_HID_DEVICE_PATH) + sizeof(EFI_DEVICE_PATH_PROTOCOL)) return -1;
  if (Remaining->Type != ACPI_DEVICE_PATH || Remaining->SubType != ACPI_DP ||
      (Remaining->Length[0] | Remaining->Length[1] << 8) != sizeof(ACPI_HID_DEVICE_PATH)) {
    return -1;
  }
  ACPI_HID_DEVICE_PATH Node;
  MemCopy(&Node, Remaining, sizeof(Node));
  if (Node.HID != EISA_PNP_ID(0x0501)) return -1;
  for (UINTN Index = 0; Index < PORT_COUNT; ++Index) {
    if (PORTS[Index].Uid == Node.UID) return INTN(Index);
  }
  return -1;
}

bool AnyPresent() {
  for (const auto& Port : PORTS) {
    if (Present(Port.Base)) return true;
  }
  return false;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  const INTN Port = RemainingPort(Remaining);
  if (Port < 0 || !IsBridge(Controller)) return EFI_UNSUPPORTED;
  if (Bridge && Bridge->Controller != Controller) return EFI_UNSUPPORTED;
  // A port made already: Start then succeeds doing nothing, so that a console path connects twice.
  if (Port < INTN(PORT_COUNT) && Bridge && Bridge->Ports[Port]) return EFI_SUCCESS;
  if (Port < INTN(PORT_COUNT) ? !Present(PORTS[Port].Base) : !AnyPresent()) return EFI_UNSUPPORTED;
  if (Bridge) return EFI_SUCCESS;
  void* PciIo;
  TRY(Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, BindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER));
  Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS PortStart(UINTN Index) {
  if (Bridge->Ports[Index] || !Present(PORTS[Index].Base)) return EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL* BridgePath;
  TRY(Services->OpenProtocol(Bridge->Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&BridgePath),
                             BindingHandle, Bridge->Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  PoolPtr<SERIAL_DEVICE> Device(static_cast<SERIAL_DEVICE*>(PoolAllocZeroed(sizeof(SERIAL_DEVICE))));
  if (!Device) return EFI_OUT_OF_RESOURCES;
  const ACPI_HID_DEVICE_PATH Node = {
      {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, EISA_PNP_ID(0x0501), PORTS[Index].Uid};
  Device->Path = DevicePathUtilities.AppendDeviceNode(BridgePath, &Node.Header);
  if (!Device->Path) return EFI_OUT_OF_RESOURCES;
  Defer FreePath([&] { PoolFree(Device->Path); });
  Device->Signature = SERIAL_SIGNATURE;
  Device->Base = PORTS[Index].Base;
  Device->Mode = {.ControlMask = WRITABLE_CONTROLS,
                  .Timeout = DEFAULT_TIMEOUT,
                  .BaudRate = UART_CLOCK_BAUD,
                  .ReceiveFifoDepth = FIFO_DEPTH,
                  .DataBits = 8,
                  .Parity = NoParity,
                  .StopBits = OneStopBit};
  Device->Io = {.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION1p1,
                .Reset = IoReset,
                .SetAttributes = IoSetAttributes,
                .SetControl = IoSetControl,
                .GetControl = IoGetControl,
                .Write = IoWrite,
                .Read = IoRead,
                .Mode = &Device->Mode,
                .DeviceTypeGuid = &EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID};
  TRY(IoReset(&Device->Io));
  TRY(Services->InstallMultipleProtocolInterfaces(&Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                  &EFI_SERIAL_IO_PROTOCOL_GUID, &Device->Io, nullptr));
  Defer Remove([&] {
    Services->UninstallMultipleProtocolInterfaces(Device->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                  &EFI_SERIAL_IO_PROTOCOL_GUID, &Device->Io, nullptr);
  });
  void* PciIo;
  TRY(Services->OpenProtocol(Bridge->Controller, &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, BindingHandle, Device->Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  Remove.Dismiss();
  FreePath.Dismiss();
  Bridge->Ports[Index] = Device.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  TRY(Supported(This, Controller, Remaining));
  if (!Bridge) {
    void* PciIo;
    TRY(Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, BindingHandle, Controller,
                               EFI_OPEN_PROTOCOL_BY_DRIVER));
    Bridge = static_cast<SERIAL_BRIDGE*>(PoolAllocZeroed(sizeof(SERIAL_BRIDGE)));
    if (!Bridge) {
      Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller);
      return EFI_OUT_OF_RESOURCES;
    }
    Bridge->Controller = Controller;
  }
  // An end node asks for no child.
  if (Remaining && Remaining->Type == END_DEVICE_PATH_TYPE) return EFI_SUCCESS;
  const INTN Port = RemainingPort(Remaining);
  if (Port < INTN(PORT_COUNT)) return PortStart(UINTN(Port));
  for (UINTN Index = 0; Index < PORT_COUNT; ++Index) TRY(PortStart(Index));
  return EFI_SUCCESS;
}

EFI_STATUS PortStop(EFI_HANDLE Controller, EFI_HANDLE Child) {
  for (SERIAL_DEVICE*& Device : Bridge->Ports) {
    if (!Device || Device->Child != Child) continue;
    Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Child);
    if (EFI_ERROR(Services->UninstallMultipleProtocolInterfaces(Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Device->Path,
                                                                &EFI_SERIAL_IO_PROTOCOL_GUID, &Device->Io, nullptr))) {
      // Someone still holds the port: it stays as it is.
      void* PciIo;
      Services->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, BindingHandle, Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return EFI_DEVICE_ERROR;
    }
    PoolFree(Device->Path);
    PoolFree(Device);
    Device = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE Controller, UINTN Children, EFI_HANDLE* ChildHandles) {
  if (!Bridge || Bridge->Controller != Controller) return EFI_DEVICE_ERROR;
  if (Children == 0) {
    TRY(Services->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, BindingHandle, Controller));
    PoolFree(Bridge);
    Bridge = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Children; ++Index) {
    if (EFI_ERROR(PortStop(Controller, ChildHandles[Index]))) Result = EFI_DEVICE_ERROR;
  }
  return Result;
}

// ---- Component name -----------------------------------------------------------------------------------------

const CHAR16* ControllerNameOf(EFI_HANDLE Controller, EFI_HANDLE Child) {
  if (!Bridge || Bridge->Controller != Controller) return nullptr;
  if (!Child) return u"ISA Serial Ports";
  constexpr const CHAR16* NAMES[PORT_COUNT] = {u"COM1", u"COM2"};
  for (UINTN Index = 0; Index < PORT_COUNT; ++Index) {
    if (Bridge->Ports[Index] && Bridge->Ports[Index]->Child == Child) return NAMES[Index];
  }
  return nullptr;
}

CONSOLE_DRIVER Driver = {.Binding = {.Supported = Supported, .Start = Start, .Stop = Stop},
                         .DriverName = u"16550 Serial Port Driver",
                         .ControllerName = ControllerNameOf};
}  // namespace

EFI_STATUS SerialIoDriverInstall(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES* Bs) {
  Services = Bs;
  Bridge = nullptr;
  TRY(ConsoleDriverInstall(Bs, ImageHandle, &Driver));
  BindingHandle = Driver.Binding.DriverBindingHandle;
  return EFI_SUCCESS;
}
