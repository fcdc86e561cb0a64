// The 16550 UART at COM1, polled. With no UART present the line status reads as all ones, so nothing here
// ever waits for a device that is not there.
#pragma once

#include "uefi/base.h"

constexpr UINT16 SERIAL_PORT_COM1 = 0x3F8;

// 115200 baud, 8 data bits, no parity, one stop bit, FIFOs on.
void SerialPortInit();
void SerialPortWrite(const void* Bytes, UINTN Count);
void SerialPortWriteText(const CHAR8* Text);
