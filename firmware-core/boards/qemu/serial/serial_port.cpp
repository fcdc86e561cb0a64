// The 16550 UART at COM1, polled.
#include "firmware-core/boards/qemu/serial/serial_port.h"

#include "foundation/machine/seam.h"

namespace {
// Programs the UART and sends bytes by polling the line status, with interrupts off. Both write
// functions pass their bytes through WriteByte; SerialPortInit has to come first, since it sets
// the speed and framing.
constexpr UINT16 DATA = SERIAL_PORT_COM1 + 0;
constexpr UINT16 INTERRUPT_ENABLE = SERIAL_PORT_COM1 + 1;
constexpr UINT16 FIFO_CONTROL = SERIAL_PORT_COM1 + 2;
constexpr UINT16 LINE_CONTROL = SERIAL_PORT_COM1 + 3;
constexpr UINT16 MODEM_CONTROL = SERIAL_PORT_COM1 + 4;
constexpr UINT16 LINE_STATUS = SERIAL_PORT_COM1 + 5;

constexpr UINT8 LINE_DIVISOR_LATCH = 0x80;
constexpr UINT8 LINE_8N1 = 0x03;
constexpr UINT8 STATUS_TRANSMIT_EMPTY = 0x20;
constexpr UINT16 DIVISOR_115200 = 1;

// Bounded, so that a UART that never drains cannot hold the machine.
constexpr UINTN TRANSMIT_POLLS = 100000;

void WriteByte(UINT8 Byte) {
  for (UINTN Poll = 0; Poll < TRANSMIT_POLLS; ++Poll) {
    if (SeamIoRead8(LINE_STATUS) & STATUS_TRANSMIT_EMPTY) break;
    SeamPause();
  }
  // Also reached when the polls run out: the byte is then written anyway and may be lost, but the
  // caller goes on.
  SeamIoWrite8(DATA, Byte);
}
}  // namespace

void SerialPortInit() {
  SeamIoWrite8(INTERRUPT_ENABLE, 0);
  // While this bit is set, DATA and INTERRUPT_ENABLE address the divisor's low and high bytes;
  // writing LINE_8N1 clears it and gives them back their normal roles.
  SeamIoWrite8(LINE_CONTROL, LINE_DIVISOR_LATCH);
  SeamIoWrite8(DATA, DIVISOR_115200 & 0xFF);
  SeamIoWrite8(INTERRUPT_ENABLE, DIVISOR_115200 >> 8);
  SeamIoWrite8(LINE_CONTROL, LINE_8N1);
  SeamIoWrite8(FIFO_CONTROL, 0x07);
  SeamIoWrite8(MODEM_CONTROL, 0x03);
}

void SerialPortWrite(const void* Bytes, UINTN Count) {
  const auto* Byte = static_cast<const UINT8*>(Bytes);
  for (UINTN Index = 0; Index < Count; ++Index) WriteByte(Byte[Index]);
}

void SerialPortWriteText(const CHAR8* Text) {
  while (*Text) WriteByte(UINT8(*Text++));
}
