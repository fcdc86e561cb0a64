// Processor registers and instructions over the machine seam.
#include "libraries/processor/cpu.h"

#include "foundation/machine/seam.h"
#include "libraries/processor/bit_field.h"

namespace {
constexpr UINT8 CR0 = 0, CR3 = 3, CR4 = 4;
constexpr UINT64 CR0_NOT_WRITE_THROUGH = UINT64(1) << 29;
constexpr UINT64 CR0_CACHE_DISABLE = UINT64(1) << 30;

void StoreIf(UINT32* Out, UINT32 Value) {
  if (Out != nullptr) *Out = Value;
}
}  // namespace

void CpuEnableInterrupts() { SeamInterruptsEnable(); }

void CpuDisableInterrupts() { SeamInterruptsDisable(); }

BOOLEAN CpuGetInterruptState() { return SeamInterruptsEnabled(); }

BOOLEAN CpuSaveAndDisableInterrupts() { return SeamInterruptsDisable(); }

BOOLEAN CpuSetInterruptState(BOOLEAN InterruptState) {
  if (InterruptState) {
    SeamInterruptsEnable();
  } else {
    SeamInterruptsDisable();
  }
  return InterruptState;
}

UINTN CpuReadEflags() { return CpuReadEflagsAsm(); }

UINT64 CpuReadMsr64(UINT32 Index) { return SeamMsrRead(Index); }

UINT64 CpuWriteMsr64(UINT32 Index, UINT64 Value) {
  SeamMsrWrite(Index, Value);
  return Value;
}

UINT64 CpuReadMsrWrapper(UINT32 Index) { return CpuReadMsr64(Index); }

UINT64 CpuMsrBitFieldWrite64(UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 Value) {
  return CpuWriteMsr64(Index, MathBitFieldWrite64(CpuReadMsr64(Index), StartBit, EndBit, Value));
}

UINTN CpuReadCr4() { return SeamReadCr(CR4); }

UINTN CpuWriteCr4(UINTN Value) {
  SeamWriteCr(CR4, Value);
  return Value;
}

UINTN CpuWriteCr3(UINTN Value) {
  SeamWriteCr(CR3, Value);
  return Value;
}

void CpuTlbFlush() { SeamWriteCr(CR3, SeamReadCr(CR3)); }

void CpuEnableCache() {
  CpuWriteBackInvalidateCachesAsm();
  SeamWriteCr(CR0, SeamReadCr(CR0) & ~(CR0_CACHE_DISABLE | CR0_NOT_WRITE_THROUGH));
}

void CpuDisableCache() {
  SeamWriteCr(CR0, (SeamReadCr(CR0) | CR0_CACHE_DISABLE) & ~CR0_NOT_WRITE_THROUGH);
  CpuWriteBackInvalidateCachesAsm();
}

UINT32 CpuCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  return CpuCpuidEx(Index, 0, Eax, Ebx, Ecx, Edx);
}

UINT32 CpuCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  const SEAM_CPUID Result = SeamCpuid(Index, SubIndex);
  StoreIf(Eax, Result.Eax);
  StoreIf(Ebx, Result.Ebx);
  StoreIf(Ecx, Result.Ecx);
  StoreIf(Edx, Result.Edx);
  return Index;
}

UINT16 CpuReadCs() { return CpuReadCsAsm(); }

UINTN CpuReadStackPointer() { return CpuReadStackPointerAsm(); }

void CpuEnterProtectedMode32(UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint, UINT32 NewStack) {
  CpuEnterProtectedMode32Asm(CodeSelector, DataSelector, EntryPoint, NewStack);
}

void CpuWriteGdtr(const IA32_DESCRIPTOR* Gdtr) { CpuWriteGdtrAsm(Gdtr); }

void S3WakeSetDataSelectors(UINT16 Selector) { CpuLoadDataSelectorsAsm(Selector); }

void CpuEnablePaging64(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack) {
  CpuEnablePaging64Asm(CodeSelector, EntryPoint, Context1, Context2, NewStack);
}
