// Port and MMIO access over the machine seam.
#include "foundation/machine/port_io.h"

#include "foundation/machine/seam.h"

namespace {
template <typename T>
using REGISTER = volatile T __attribute__((aligned(1)));

template <typename T>
T MmioRead(UINTN Address) {
  auto* Register = static_cast<REGISTER<T>*>(SeamPhysical(Address, sizeof(T)));
  if (!Register) return T(~T(0));
  IoBarrier();
  const T Value = *Register;
  IoBarrier();
  return Value;
}

template <typename T>
T MmioWrite(UINTN Address, T Value) {
  auto* Register = static_cast<REGISTER<T>*>(SeamPhysical(Address, sizeof(T)));
  if (!Register) return Value;
  IoBarrier();
  *Register = Value;
  IoBarrier();
  return Value;
}
}  // namespace

void IoBarrier() { __asm__ __volatile__("" ::: "memory"); }

UINT8 IoPortIn8(UINTN Port) { return SeamIoRead8(UINT16(Port)); }
UINT16 IoPortIn16(UINTN Port) { return SeamIoRead16(UINT16(Port)); }
UINT32 IoPortIn32(UINTN Port) { return SeamIoRead32(UINT16(Port)); }
UINT64 IoPortIn64(UINTN) { return 0; }

UINT8 IoPortOut8(UINTN Port, UINT8 Value) {
  SeamIoWrite8(UINT16(Port), Value);
  return Value;
}
UINT16 IoPortOut16(UINTN Port, UINT16 Value) {
  SeamIoWrite16(UINT16(Port), Value);
  return Value;
}
UINT32 IoPortOut32(UINTN Port, UINT32 Value) {
  SeamIoWrite32(UINT16(Port), Value);
  return Value;
}
UINT64 IoPortOut64(UINTN, UINT64) { return 0; }

UINT8 IoMmioRead8(UINTN Address) { return MmioRead<UINT8>(Address); }
UINT16 IoMmioRead16(UINTN Address) { return MmioRead<UINT16>(Address); }
UINT32 IoMmioRead32(UINTN Address) { return MmioRead<UINT32>(Address); }
UINT64 IoMmioRead64(UINTN Address) { return MmioRead<UINT64>(Address); }
UINT8 IoMmioWrite8(UINTN Address, UINT8 Value) { return MmioWrite(Address, Value); }
UINT16 IoMmioWrite16(UINTN Address, UINT16 Value) { return MmioWrite(Address, Value); }
UINT32 IoMmioWrite32(UINTN Address, UINT32 Value) { return MmioWrite(Address, Value); }
UINT64 IoMmioWrite64(UINTN Address, UINT64 Value) { return MmioWrite(Address, Value); }
