// A fake i8042 with a keyboard: enough of the controller's commands for a driver to set it up, and a queue of
// bytes for it to read.
#include "firmware-core/boards/process/devices/i8042_device.h"

namespace {
constexpr UINT16 DATA_PORT = 0x60;
constexpr UINT16 STATUS_PORT = 0x64;
constexpr UINTN QUEUE = 256;
constexpr UINT8 ACK = 0xFA;

// What the next byte on the data port means: a new command, or the argument of the one before.
enum class PENDING : UINT8 { NONE, CONFIG, LEDS };

// Output is a ring: Head is the oldest byte and Count the number waiting.
struct I8042 {
  UINT8 Output[QUEUE];
  UINTN Head, Count;
  UINT8 Config;
  UINT8 Leds;
  PENDING Pending;
  bool Absent;
};
I8042 Device = {
    .Output = {}, .Head = 0, .Count = 0, .Config = 0x45, .Leds = 0, .Pending = PENDING::NONE, .Absent = false};

void Push(UINT8 Byte) {
  // A full queue drops the new byte and keeps the old ones.
  if (Device.Count == QUEUE) return;
  // With Head at 250 and 10 bytes waiting, the next one goes to slot 260 % 256 = 4.
  Device.Output[(Device.Head + Device.Count++) % QUEUE] = Byte;
}

UINT32 Read(void*, UINT16 Port, UINT8 Width) {
  // All ones in the width asked for: 0xFF for 1 byte, 0xFFFF for 2.
  if (Device.Absent || Width != 1) return 0xFFFFFFFF >> (32 - 8 * Width);
  // Reading the status takes nothing from the queue. The input-full bit stays clear, since writes
  // are handled at once.
  if (Port == STATUS_PORT) return Device.Count ? 0x05 : 0x04;  // system flag, output full
  if (Port != DATA_PORT || Device.Count == 0) return 0xFF;
  const UINT8 Byte = Device.Output[Device.Head];
  Device.Head = (Device.Head + 1) % QUEUE;
  --Device.Count;
  return Byte;
}

void Write(void*, UINT16 Port, UINT8 Width, UINT32 Value) {
  if (Device.Absent || Width != 1) return;
  const UINT8 Byte = UINT8(Value);
  if (Port == STATUS_PORT) {
    if (Byte == 0x20) Push(Device.Config);
    if (Byte == 0x60) Device.Pending = PENDING::CONFIG;
    if (Byte == 0xAE) Device.Config &= UINT8(~0x10);
    if (Byte == 0xAD) Device.Config |= 0x10;
    return;
  }
  if (Port != DATA_PORT) return;
  switch (Device.Pending) {
    // This byte is for the controller, not the keyboard, so no ACK follows.
    case PENDING::CONFIG: Device.Config = Byte; break;
    case PENDING::LEDS:
      Device.Leds = Byte;
      Push(ACK);
      break;
    case PENDING::NONE:
      // The ACK is queued before any result, so a reset reads as 0xFA, then 0xAA.
      Push(ACK);
      if (Byte == 0xED) {
        Device.Pending = PENDING::LEDS;
        // Returning here keeps LEDS pending past the reset at the end of the function.
        return;
      }
      if (Byte == 0xFF) Push(0xAA);  // reset passed
      break;
  }
  Device.Pending = PENDING::NONE;
}
}  // namespace

PROCESS_PORT_DEVICE ProcessI8042Port() { return {DATA_PORT, STATUS_PORT - DATA_PORT + 1, &Device, Read, Write}; }

void ProcessI8042Reset() {
  // Repeats the initial values of Device, so a change to one belongs in both.
  Device = {.Output = {}, .Head = 0, .Count = 0, .Config = 0x45, .Leds = 0, .Pending = PENDING::NONE, .Absent = false};
}
// Queue and settings survive absence; only port access is cut off.
void ProcessI8042SetPresent(bool Present) { Device.Absent = !Present; }
void ProcessI8042Type(const UINT8* Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) Push(Bytes[Index]);
}
UINT8 ProcessI8042Config() { return Device.Config; }
UINT8 ProcessI8042Leds() { return Device.Leds; }
