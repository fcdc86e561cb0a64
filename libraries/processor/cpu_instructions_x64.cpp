// The instructions that the machine seam does not carry, for the firmware build.
#include "libraries/processor/cpu_instructions.h"

UINTN CpuReadEflagsAsm() {
  UINTN Flags;
  __asm__ volatile("pushfq; popq %0" : "=r"(Flags));
  return Flags;
}

UINT16 CpuReadCsAsm() {
  UINT16 Selector;
  __asm__ volatile("movw %%cs, %0" : "=r"(Selector));
  return Selector;
}

UINTN CpuReadStackPointerAsm() {
  UINTN Pointer;
  __asm__ volatile("movq %%rsp, %0" : "=r"(Pointer));
  return Pointer;
}

void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr) { __asm__ volatile("lgdt %0" : : "m"(*Gdtr) : "memory"); }

void CpuLoadDataSelectorsAsm(UINT16 Selector) {
  __asm__ volatile(
      "movw %0, %%ss\n\t"
      "movw %0, %%ds\n\t"
      "movw %0, %%es\n\t"
      "movw %0, %%fs\n\t"
      "movw %0, %%gs"
      :
      : "r"(Selector)
      : "memory");
}

void CpuWriteBackInvalidateCachesAsm() { __asm__ volatile("wbinvd" : : : "memory"); }

void CpuEnablePaging64Asm(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack) {}

// The model is the process build's; the firmware has the processor itself.
PROCESS_CPU_STATE* ProcessCpuState() { return nullptr; }
