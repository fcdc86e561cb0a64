// The ISA serial ports' driver in a fresh core over a fake 16550 at COM1, with COM2 absent: the children it
// makes, the UART it programs, bytes both ways, and an absent port refused at once.
#include "firmware-core/boards/qemu/serial/serial_io.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/console/ps2_keyboard.h"
#include "qemu_driver_support.h"
#include "support/core_test.h"
#include "uefi/buses/pci_io.h"
#include "uefi/console/serial_io.h"
#include "uefi/device-path/device_path.h"

namespace {
// Runs the serial driver's protocol calls down to port accesses on a fake UART and checks both
// ends. SetUp installs the driver and a bridge handle that carries a device path and PCI I/O, but
// connects nothing. A test calls Connect to have one port started by its path node, then Port to
// look up the child by its full path. Calls on the protocol found there end in UartRead and
// UartWrite, which share the global Uart, so a test can queue input or inspect registers directly.
constexpr UINT16 COM1 = 0x3F8;

// Registers is indexed by the offset from COM1. The divisor has its own two bytes because offsets
// 0 and 1 mean the divisor latch while bit 7 of line control (offset 3) is set, and data and
// interrupt enable otherwise.
struct FAKE_UART {
  std::deque<UINT8> Typed;
  std::string Sent;
  UINT8 Registers[8];
  UINT8 DivisorLow, DivisorHigh;
};
// Global because the port handlers are registered with a null context and outlive one test; SetUp
// clears it in place.
FAKE_UART Uart;

// Reading offset 0 with the latch closed consumes a byte of Typed, or gives 0 when none is left.
// Line and modem status are computed here, so what was written to those offsets does not show.
UINT32 UartRead(void*, UINT16 Port, UINT8) {
  const UINT16 Register = Port - COM1;
  const bool Latch = Uart.Registers[3] & 0x80;
  if (Register == 0 && Latch) return Uart.DivisorLow;
  if (Register == 1 && Latch) return Uart.DivisorHigh;
  if (Register == 0) {
    if (Uart.Typed.empty()) return 0;
    const UINT8 Byte = Uart.Typed.front();
    Uart.Typed.pop_front();
    return Byte;
  }
  // 0x60 marks the transmitter as empty at all times, so sending does not wait. Bit 0 is set while
  // Typed holds a byte.
  if (Register == 5) return 0x60 | (Uart.Typed.empty() ? 0 : 1);
  if (Register == 6) return 0xB0;  // clear to send, data set ready, carrier
  return Uart.Registers[Register];
}

// Looks at the latch bit as it stood before this write. A driver thus has to set bit 7 of offset 3
// first, write the divisor, and clear the bit before sending, or its text would land in DivisorLow
// instead of Sent.
void UartWrite(void*, UINT16 Port, UINT8, UINT32 Value) {
  const UINT16 Register = Port - COM1;
  const bool Latch = Uart.Registers[3] & 0x80;
  if (Register == 0 && Latch) {
    Uart.DivisorLow = UINT8(Value);
  } else if (Register == 1 && Latch) {
    Uart.DivisorHigh = UINT8(Value);
  } else if (Register == 0) {
    Uart.Sent += char(Value);
  } else {
    Uart.Registers[Register] = UINT8(Value);
  }
}

// A bridge's PCI I/O: only its class code is ever read.
UINT32 BridgeClass;
// Answers a single read at offset 8, the dword with the revision in its low byte and the class
// code above it. The width is ignored and four bytes are written, so Buffer must hold a UINT32.
EFI_STATUS EFIAPI BridgeConfigRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 Offset, UINTN Count,
                                   void* Buffer) {
  if (Offset != 8 || Count != 1) return EFI_UNSUPPORTED;
  *static_cast<UINT32*>(Buffer) = BridgeClass;
  return EFI_SUCCESS;
}

#pragma pack(push, 1)
// Packed because device path nodes follow one another without gaps: 12 bytes for the port and 4
// for the end node.
struct PORT_NODE {
  ACPI_HID_DEVICE_PATH Port;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// PNP0501 is the ACPI id of a 16550 port, and Uid tells the ports apart: 0 for COM1, 1 for COM2.
// Node lengths are stored as two bytes, low one first.
PORT_NODE PortNode(UINT32 Uid) {
  return {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP_ID(0x0501), Uid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}

class SerialIoDriver : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Uart = {};
    // The registration stays for the life of the process, so a later test finds the ports claimed
    // and skips it.
    if (!ProcessPortsClaimed(COM1)) ProcessPortsRegister({COM1, 8, nullptr, UartRead, UartWrite});
    ASSERT_EQ(SerialIoDriverInstall(CoreImage(), Bs()), EFI_SUCCESS);
    PciIo = {};
    PciIo.Pci.Read = BridgeConfigRead;
    // Class 06, subclass 01 is an ISA bridge; the low byte is the revision.
    BridgeClass = 0x06010000;
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Bridge, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Ps2KeyboardBridgePath(0)),
                                                      &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, nullptr),
              EFI_SUCCESS);
  }
  // Works backwards through SetUp: the driver lets go of the bridge, the bridge's protocols go,
  // then the driver's binding, and last the core, which by then should hold nothing of this test.
  void TearDown() override {
    Bs()->DisconnectController(Bridge, nullptr, nullptr);
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Bridge, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                        const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Ps2KeyboardBridgePath(0)),
                                                        &EFI_PCI_IO_PROTOCOL_GUID, &PciIo, nullptr),
              EFI_SUCCESS);
    DriverRemove(Bs(), u"16550 Serial Port Driver");
    CoreTest::TearDown();
  }

  // The remaining path names one port, and FALSE keeps the connect from going on to the child.
  EFI_STATUS Connect(UINT32 Uid) {
    PORT_NODE Node = PortNode(Uid);
    return Bs()->ConnectController(Bridge, nullptr, &Node.Port.Header, FALSE);
  }
  // The port's handle by its whole path.
  EFI_SERIAL_IO_PROTOCOL* Port(UINT32 Uid) {
    const auto* Bridge = reinterpret_cast<const UINT8*>(Ps2KeyboardBridgePath(0));
    // 12 bytes of the ACPI node and 6 of the PCI node; leaving out the end node lets the port's
    // node be appended.
    std::string Path(reinterpret_cast<const char*>(Bridge), 18);  // PciRoot and Pci nodes
    PORT_NODE Node = PortNode(Uid);
    Path.append(reinterpret_cast<const char*>(&Node), sizeof(Node));
    auto* Cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
    EFI_HANDLE Handle = nullptr;
    // LocateDevicePath accepts the longest matching prefix and moves Cursor past it. Only a Cursor
    // on the end node means that the whole path matched and not merely a parent's.
    if (Bs()->LocateDevicePath(&EFI_SERIAL_IO_PROTOCOL_GUID, &Cursor, &Handle) != EFI_SUCCESS ||
        Cursor->Type != END_DEVICE_PATH_TYPE)
      return nullptr;
    void* Io = nullptr;
    Bs()->HandleProtocol(Handle, &EFI_SERIAL_IO_PROTOCOL_GUID, &Io);
    return static_cast<EFI_SERIAL_IO_PROTOCOL*>(Io);
  }

  EFI_PCI_IO_PROTOCOL PciIo;
  EFI_HANDLE Bridge = nullptr;
};

TEST_F(SerialIoDriver, MakesComOneAtItsPathAndRefusesTheAbsentComTwoAtOnce) {
  // The clock counts units of 100 ns, so 10000 of them are one millisecond.
  const UINT64 Before = ProcessClockNow();
  EXPECT_EQ(Connect(1), EFI_NOT_FOUND);
  EXPECT_EQ(Port(1), nullptr);
  EXPECT_LT(ProcessClockNow() - Before, 10000u);  // under a millisecond
  ASSERT_EQ(Connect(0), EFI_SUCCESS);
  EFI_SERIAL_IO_PROTOCOL* Io = Port(0);
  ASSERT_NE(Io, nullptr);
  EXPECT_EQ(Io->Revision, EFI_SERIAL_IO_PROTOCOL_REVISION1p1);
  ASSERT_NE(Io->DeviceTypeGuid, nullptr);
  EXPECT_EQ(*Io->DeviceTypeGuid, EFI_SERIAL_TERMINAL_DEVICE_TYPE_GUID);
  EXPECT_EQ(Io->Mode->BaudRate, 115200u);
  EXPECT_EQ(Io->Mode->DataBits, 8u);
  EXPECT_EQ(Io->Mode->Parity, UINT32(NoParity));
  EXPECT_EQ(Io->Mode->StopBits, UINT32(OneStopBit));
  EXPECT_EQ(Io->Mode->Timeout, 1000000u);
  EXPECT_EQ(Io->Mode->ReceiveFifoDepth, 16u);
  // 115200 baud, 8N1, FIFOs on.
  EXPECT_EQ(Uart.DivisorLow | Uart.DivisorHigh << 8, 1);
  // Eight data bits, no parity, one stop bit. Bit 7 is clear too, so the divisor latch is closed
  // and offset 0 carries data.
  EXPECT_EQ(Uart.Registers[3], 0x03);
  // Connecting again, with or without a remaining path, keeps the one child.
  EXPECT_EQ(Connect(0), EFI_SUCCESS);
  EXPECT_EQ(Bs()->ConnectController(Bridge, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The same pointer as before shows that the child was kept and not made anew.
  EXPECT_EQ(Port(0), Io);
  // Stopping the driver removes the child, so Io must not be used after this.
  EXPECT_EQ(Bs()->DisconnectController(Bridge, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Port(0), nullptr);
}

TEST_F(SerialIoDriver, RefusesADeviceAtABridgesPathThatIsNoBridge) {
  BridgeClass = 0x03000000;  // q35's display sits where the pc machine has its bridge
  // The path is the same as in the other tests, so the class code alone causes the refusal.
  EXPECT_EQ(Connect(0), EFI_NOT_FOUND);
  EXPECT_EQ(Port(0), nullptr);
}

TEST_F(SerialIoDriver, SendsAndReceivesBytesAndTimesOutOnSilence) {
  ASSERT_EQ(Connect(0), EFI_SUCCESS);
  EFI_SERIAL_IO_PROTOCOL* Io = Port(0);
  ASSERT_NE(Io, nullptr);
  char Text[] = "hello";
  UINTN Size = 5;
  EXPECT_EQ(Io->Write(Io, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Uart.Sent, "hello");

  UINT32 Control = 0;
  ASSERT_EQ(Io->GetControl(Io, &Control), EFI_SUCCESS);
  // The empty and clear-to-send bits come from the fake's status values 0x60 and 0xB0. Data
  // terminal ready is an output of the UART, so it is up to the driver to have raised it.
  EXPECT_TRUE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY);
  EXPECT_TRUE(Control & EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  EXPECT_TRUE(Control & EFI_SERIAL_CLEAR_TO_SEND);
  EXPECT_TRUE(Control & EFI_SERIAL_DATA_TERMINAL_READY);

  Uart.Typed = {'a', 'b'};
  ASSERT_EQ(Io->GetControl(Io, &Control), EFI_SUCCESS);
  EXPECT_FALSE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY);
  char Read[4] = {};
  // Asks for two bytes more than are queued: Read has to hand over both, lower Size to 2 and still
  // report the timeout.
  Size = 4;
  const UINT64 Before = ProcessClockNow();
  EXPECT_EQ(Io->Read(Io, &Size, Read), EFI_TIMEOUT);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(std::string(Read, 2), "ab");
  // The timeout is per byte, in microseconds: a second of silence here.
  EXPECT_GE(ProcessClockNow() - Before, 10000000u);

  EXPECT_EQ(Io->SetControl(Io, EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_DATA_TERMINAL_READY), EFI_SUCCESS);
  // Bit 0 of modem control is data terminal ready and bit 4 is loopback.
  EXPECT_EQ(Uart.Registers[4] & 0x11, 0x11);
  EXPECT_EQ(Io->SetControl(Io, EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE), EFI_UNSUPPORTED);
}

TEST_F(SerialIoDriver, ProgramsTheLineSettingsItAcceptsAndRefusesTheRest) {
  ASSERT_EQ(Connect(0), EFI_SUCCESS);
  EFI_SERIAL_IO_PROTOCOL* Io = Port(0);
  ASSERT_NE(Io, nullptr);
  // The divisor is 115200 / Baud, so 9600 gives 12; 1234 does not divide evenly and 230400 is
  // above the maximum. Line control adds up from its bits: 7 data bits (0x02), parity on (0x08)
  // and even (0x10) make 0x1A. One bit, 0x04, means 1.5 stop bits with 5 data bits and 2 stop bits
  // otherwise, hence the two refused stop bit rows.
  const struct {
    UINT64 Baud;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
    EFI_STATUS Status;
    UINT16 Divisor;
    UINT8 LineControl;
  } Cases[] = {
      {9600, EvenParity, 7, OneStopBit, EFI_SUCCESS, 12, 0x1A},
      {0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS, 1, 0x03},
      {38400, OddParity, 8, TwoStopBits, EFI_SUCCESS, 3, 0x0F},
      {57600, NoParity, 5, OneFiveStopBits, EFI_SUCCESS, 2, 0x04},
      {1234, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
      {230400, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
      {9600, NoParity, 9, OneStopBit, EFI_INVALID_PARAMETER},
      {9600, NoParity, 8, OneFiveStopBits, EFI_INVALID_PARAMETER},
      {9600, NoParity, 5, TwoStopBits, EFI_INVALID_PARAMETER},
      {9600, EFI_PARITY_TYPE(9), 8, OneStopBit, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Baud);
    EXPECT_EQ(Io->SetAttributes(Io, Case.Baud, 0, 0, Case.Parity, Case.DataBits, Case.StopBits), Case.Status);
    // Refused rows give no divisor or line control, so there is nothing to compare.
    if (Case.Status != EFI_SUCCESS) continue;
    EXPECT_EQ(Uart.DivisorLow | Uart.DivisorHigh << 8, Case.Divisor);
    EXPECT_EQ(Uart.Registers[3], Case.LineControl);
    // A rate of 0 asks for the default, and Mode must then report the real 115200.
    EXPECT_EQ(Io->Mode->BaudRate, Case.Baud ? Case.Baud : 115200u);
  }
  // A receive FIFO of 64 is more than the 16 bytes that Mode reports.
  EXPECT_EQ(Io->SetAttributes(Io, 115200, 64, 0, NoParity, 8, OneStopBit), EFI_INVALID_PARAMETER);
}
}  // namespace
