// A model of the processor state behind the instructions that the machine seam does not carry, for the process
// build: descriptor-table and selector loads are recorded, flags reflect the seam's interrupt state.
#include "foundation/machine/seam.h"
#include "libraries/processor/cpu_instructions.h"

namespace {
constexpr UINTN EFLAGS_RESERVED_ONE = 0x2;
constexpr UINTN EFLAGS_INTERRUPTS = 0x200;
constexpr UINT16 LONG_MODE_CODE_SELECTOR = 0x38;

PROCESS_CPU_STATE Cpu = {.CodeSelector = LONG_MODE_CODE_SELECTOR};
}  // namespace

PROCESS_CPU_STATE* ProcessCpuState() { return &Cpu; }

UINTN CpuReadEflagsAsm() { return EFLAGS_RESERVED_ONE | (SeamInterruptsEnabled() ? EFLAGS_INTERRUPTS : 0); }

UINT16 CpuReadCsAsm() { return Cpu.CodeSelector; }

// The model's stack is the process's own: a frame of this routine's caller.
UINTN CpuReadStackPointerAsm() { return reinterpret_cast<UINTN>(__builtin_frame_address(0)); }

void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr) { Cpu.Gdtr = *Gdtr; }

void CpuLoadDataSelectorsAsm(UINT16 Selector) { Cpu.DataSelector = Selector; }

void CpuWriteBackInvalidateCachesAsm() { Cpu.CacheFlushes++; }

void CpuEnablePaging64Asm(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack) {}

void CpuEnterProtectedMode32Asm(UINT32 CodeSelector, UINT32 DataSelector, UINT32 EntryPoint, UINT32 NewStack) {
  Cpu.ProtectedModeEntry = EntryPoint;
  Cpu.ProtectedModeStack = NewStack;
}
