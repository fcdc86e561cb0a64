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

// A far return to the 32-bit code selector leaves 64-bit mode for compatibility mode; with paging off the
// processor leaves long mode, and clearing EFER.LME keeps it out.
void CpuEnterProtectedMode32Asm(UINT32 CodeSelector, UINT32 DataSelector, UINT32 EntryPoint, UINT32 NewStack) {
  __asm__ volatile(
      "cli\n\t"
      "movl %2, %%esi\n\t"
      "movl %3, %%edi\n\t"
      "movl %1, %%edx\n\t"
      "movl %0, %%ecx\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rcx\n\t"
      "pushq %%rax\n\t"
      "lretq\n\t"
      ".code32\n"
      "1:\n\t"
      "movw %%dx, %%ds\n\t"
      "movw %%dx, %%es\n\t"
      "movw %%dx, %%fs\n\t"
      "movw %%dx, %%gs\n\t"
      "movw %%dx, %%ss\n\t"
      "movl %%edi, %%esp\n\t"
      "movl %%cr0, %%eax\n\t"
      "andl $0x7FFFFFFF, %%eax\n\t"
      "movl %%eax, %%cr0\n\t"
      "movl $0xC0000080, %%ecx\n\t"
      "rdmsr\n\t"
      "andl $0xFFFFFEFF, %%eax\n\t"
      "wrmsr\n\t"
      "jmp *%%esi\n\t"
      ".code64"
      :
      : "r"(CodeSelector), "r"(DataSelector), "r"(EntryPoint), "r"(NewStack)
      : "rax", "rcx", "rdx", "rsi", "rdi", "memory");
  __builtin_unreachable();
}

// The model is the process build's; the firmware has the processor itself.
PROCESS_CPU_STATE* ProcessCpuState() { return nullptr; }
