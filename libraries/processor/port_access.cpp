// Read-modify-write and repeated port accesses over the machine seam.
#include "libraries/processor/port_access.h"

#include "foundation/machine/seam.h"

UINT8 IoPortOr8(UINTN Port, UINT8 OrData) {
  const UINT8 Value = SeamIoRead8(UINT16(Port)) | OrData;
  SeamIoWrite8(UINT16(Port), Value);
  return Value;
}

UINT16 IoPortOr16(UINTN Port, UINT16 OrData) {
  const UINT16 Value = SeamIoRead16(UINT16(Port)) | OrData;
  SeamIoWrite16(UINT16(Port), Value);
  return Value;
}

UINT32 IoPortAndThenOr32(UINTN Port, UINT32 AndData, UINT32 OrData) {
  const UINT32 Value = (SeamIoRead32(UINT16(Port)) & AndData) | OrData;
  SeamIoWrite32(UINT16(Port), Value);
  return Value;
}

void IoPortReadFifo8(UINTN Port, UINTN Count, void* Buffer) { SeamIoReadFifo8(UINT16(Port), Count, Buffer); }

void IoPortWriteFifo8(UINTN Port, UINTN Count, const void* Buffer) {
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) SeamIoWrite8(UINT16(Port), Bytes[Index]);
}
