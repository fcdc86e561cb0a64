// The processor primitives of the early phase, made of the instructions themselves.
#include "foundation/machine/seam.h"
#include "libraries/pei-services/pei_library.h"

extern "C" void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr) { __asm__ volatile("sidt %0" : "=m"(*Idtr)); }

extern "C" void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr) { __asm__ volatile("lidt %0" : : "m"(*Idtr)); }

// The callee gets its 32-byte register home area below NewStack and a zero return address.
extern "C" void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void* NewStack) {
  __asm__ volatile(
      "mov %3, %%rsp\n\t"
      "sub $32, %%rsp\n\t"
      "pushq $0\n\t"
      "mov %1, %%rcx\n\t"
      "mov %2, %%rdx\n\t"
      "jmp *%0\n\t"
      :
      : "r"(EntryPoint), "r"(Context1), "r"(Context2), "r"(NewStack)
      : "rcx", "rdx", "memory");
  __builtin_unreachable();
}
