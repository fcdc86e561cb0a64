// One line of text for COM1, built up in place and sent whole. What does not fit in the line is dropped, so a
// report written while everything else is broken never needs memory and never overruns.
#pragma once

#include "firmware-core/boards/qemu/serial/serial_port.h"

class SERIAL_LINE {
 public:
  SERIAL_LINE& Text(const CHAR8* Value) {
    while (*Value && Length_ < sizeof(Buffer_)) Buffer_[Length_++] = *Value++;
    return *this;
  }
  // At least MinimumDigits digits, more when the value needs them.
  SERIAL_LINE& Hex(UINT64 Value, UINTN MinimumDigits = 1) {
    Text("0x");
    return Digits(Value, 16, MinimumDigits);
  }
  SERIAL_LINE& Decimal(UINT64 Value, UINTN MinimumDigits = 1) { return Digits(Value, 10, MinimumDigits); }
  SERIAL_LINE& Flag(bool Value) { return Text(Value ? "yes" : "no"); }
  SERIAL_LINE& Status(EFI_STATUS Value) {
    if (Value == EFI_SUCCESS) return Text("success");
    return Text(EFI_ERROR(Value) ? "error " : "warning ").Hex(Value & 0xFF);
  }
  void Send() {
    Text("\r\n");
    SerialPortWrite(Buffer_, Length_);
    Length_ = 0;
  }

 private:
  SERIAL_LINE& Digits(UINT64 Value, UINT64 Base, UINTN MinimumDigits) {
    CHAR8 Reversed[64];
    UINTN Count = 0;
    do {
      const UINT8 Digit = UINT8(Value % Base);
      Reversed[Count++] = CHAR8(Digit < 10 ? '0' + Digit : 'a' + Digit - 10);
      Value /= Base;
    } while ((Value || Count < MinimumDigits) && Count < sizeof(Reversed));
    while (Count && Length_ < sizeof(Buffer_)) Buffer_[Length_++] = Reversed[--Count];
    return *this;
  }

  CHAR8 Buffer_[200];
  UINTN Length_ = 0;
};
