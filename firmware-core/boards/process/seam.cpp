// The seam in a Linux process: ports go to a table of devices, physical addresses to the board's RAM, the
// processor's registers to harmless stand-ins that remember what was loaded; interrupts are a flag that the
// board's clock honours.
#include "foundation/machine/seam.h"

#include <string.h>

#include "firmware-core/boards/process/process_board.h"

namespace {
// Answers the core's machine-level calls inside an ordinary process, with all state in one static
// structure. Port accesses of each width funnel through two helpers that look up the registered
// device by port number, and fall back to all ones or to nothing. Control registers and the
// interrupt descriptor table are stored and read back, the time stamp comes from the board's
// clock, and physical addresses are checked against the RAM range and returned unchanged. Devices
// have to be registered before a port access can reach them.
constexpr UINTN MAX_PORT_DEVICES = 32;
constexpr UINTN EFLAGS_RESERVED_ONE = 0x2;
constexpr UINTN EFLAGS_INTERRUPTS = 0x200;
constexpr UINT16 LONG_MODE_CODE_SELECTOR = 0x38;

// Starts zeroed as a static: no devices, and interrupts disabled.
struct PROCESS_SEAM {
  PROCESS_PORT_DEVICE Devices[MAX_PORT_DEVICES];
  UINTN DeviceCount;
  bool InterruptsEnabled;
  UINT64 Cr[5];
  IA32_DESCRIPTOR Idtr, Gdtr;
  UINT16 DataSelector;
};
PROCESS_SEAM Seam;

// The first registered match wins where ranges overlap. An access is routed by its first port
// alone, so a 4-byte read goes whole to the device that claims that port. The range end is summed
// in 32 bits: First 0xFFFF with Count 1 ends at 0x10000, which 16 bits would wrap to 0.
const PROCESS_PORT_DEVICE* DeviceFor(UINT16 Port) {
  for (UINTN Index = 0; Index < Seam.DeviceCount; ++Index) {
    const auto& Device = Seam.Devices[Index];
    if (Port >= Device.First && UINT32(Port) < UINT32(Device.First) + Device.Count) return &Device;
  }
  return nullptr;
}

// Ones is the all-ones value of the access width, returned also for a device that has no Read
// function.
UINT32 PortRead(UINT16 Port, UINT8 Width, UINT32 Ones) {
  const PROCESS_PORT_DEVICE* Device = DeviceFor(Port);
  return Device && Device->Read ? Device->Read(Device->Context, Port, Width) : Ones;
}

void PortWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  const PROCESS_PORT_DEVICE* Device = DeviceFor(Port);
  if (Device && Device->Write) Device->Write(Device->Context, Port, Width, Value);
}
}  // namespace

// Stores a copy of the structure, but Context stays the caller's and must live until the table is
// reset. Fails when the table is full or the range is empty; overlaps are accepted.
bool ProcessPortsRegister(const PROCESS_PORT_DEVICE& Device) {
  if (Seam.DeviceCount == MAX_PORT_DEVICES || Device.Count == 0) return false;
  Seam.Devices[Seam.DeviceCount++] = Device;
  return true;
}

// Dropping the count is enough, since lookups stop there. ProcessRamReset claims the CMOS and
// keyboard ports again afterwards.
void ProcessPortsReset() { Seam.DeviceCount = 0; }

bool ProcessPortsClaimed(UINT16 Port) { return DeviceFor(Port) != nullptr; }

extern "C" {
UINT8 SeamIoRead8(UINT16 Port) { return UINT8(PortRead(Port, 1, 0xFF)); }
UINT16 SeamIoRead16(UINT16 Port) { return UINT16(PortRead(Port, 2, 0xFFFF)); }
UINT32 SeamIoRead32(UINT16 Port) { return PortRead(Port, 4, 0xFFFFFFFF); }
void SeamIoWrite8(UINT16 Port, UINT8 Value) { PortWrite(Port, 1, Value); }
void SeamIoWrite16(UINT16 Port, UINT16 Value) { PortWrite(Port, 2, Value); }
void SeamIoWrite32(UINT16 Port, UINT32 Value) { PortWrite(Port, 4, Value); }
// Reads the same port Count times, so the device sees one 8-bit access per byte.
void SeamIoReadFifo8(UINT16 Port, UINTN Count, void* Buffer) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) Bytes[Index] = SeamIoRead8(Port);
}

UINT64 SeamMsrRead(UINT32) { return 0; }
void SeamMsrWrite(UINT32, UINT64) {}

SEAM_CPUID SeamCpuid(UINT32 Leaf, UINT32) {
  // A plain 64-bit processor with no hypervisor: leaves beyond those read as zero.
  if (Leaf == 0) return {1, 0x756e6547, 0x6c65746e, 0x49656e69};
  if (Leaf == 0x80000000) return {0x80000008, 0, 0, 0};
  // EDX bit 20 is no-execute support and bit 29 is long mode.
  if (Leaf == 0x80000001) return {0, 0, 0, (1u << 20) | (1u << 29)};
  // The low byte gives 0x28, 40 physical address bits, and the next 0x30, 48 linear ones.
  if (Leaf == 0x80000008) return {0x3028, 0, 0, 0};
  return {0, 0, 0, 0};
}

// Registers above CR4, such as CR8, read as zero, and writes to them are dropped.
UINT64 SeamReadCr(UINT8 Register) { return Register < 5 ? Seam.Cr[Register] : 0; }
void SeamWriteCr(UINT8 Register, UINT64 Value) {
  if (Register < 5) Seam.Cr[Register] = Value;
}
// The clock counts units of 100 ns, so this counter ticks once per nanosecond, as at 1 GHz.
UINT64 SeamReadTsc() { return ProcessClockNow() * 100; }
UINTN CpuReadEflagsAsm() { return EFLAGS_RESERVED_ONE | (Seam.InterruptsEnabled ? EFLAGS_INTERRUPTS : 0); }
UINT16 CpuReadCsAsm() { return LONG_MODE_CODE_SELECTOR; }
UINTN CpuReadStackPointerAsm() { return reinterpret_cast<UINTN>(__builtin_frame_address(0)); }
void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr) { *Idtr = Seam.Idtr; }
void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr) { Seam.Idtr = *Idtr; }
void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr) { Seam.Gdtr = *Gdtr; }
void CpuLoadDataSelectorsAsm(UINT16 Selector) { Seam.DataSelector = Selector; }
void CpuWriteBackInvalidateCachesAsm() {}

// Returns the previous state, so a nested caller can tell whether it is the one to enable
// interrupts again.
BOOLEAN SeamInterruptsDisable() {
  const bool Was = Seam.InterruptsEnabled;
  Seam.InterruptsEnabled = false;
  return Was;
}
void SeamInterruptsEnable() { Seam.InterruptsEnabled = true; }
BOOLEAN SeamInterruptsEnabled() { return Seam.InterruptsEnabled; }
void SeamHalt() {}
void SeamPause() {}

// The stack being moved to is a buffer, not the running one: the entry point runs on the process's own stack.
void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void*) {
  EntryPoint(Context1, Context2);
  // Holds a returning entry point here for good; SeamHalt returns at once, so this spins.
  for (;;) SeamHalt();
}

void CpuEnterProtectedMode32Asm(UINT32, UINT32, UINT32, UINT32) {}
void CpuEnablePaging64Asm(UINT16, UINT64, UINT64, UINT64, UINT64) {}

void* SeamPhysical(UINT64 Address, UINT64 Length) {
  // The length is checked before it is subtracted, so nothing wraps. At 0x5FFFF000 a length of
  // 0x1000 just fits (0x1FFFF000 against 0x1FFFF000), while 0x1001 yields null.
  if (Address < PROCESS_RAM_BASE || Length > PROCESS_RAM_SIZE || Address - PROCESS_RAM_BASE > PROCESS_RAM_SIZE - Length)
    return nullptr;
  return reinterpret_cast<void*>(Address);
}
}
