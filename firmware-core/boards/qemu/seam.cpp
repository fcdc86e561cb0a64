// The seam made of the instructions themselves: the door to the machine in the firmware build.
#include "foundation/machine/seam.h"

extern "C" {
UINT8 SeamIoRead8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 SeamIoRead16(UINT16 Port) {
  UINT16 Value;
  asm volatile("inw %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 SeamIoRead32(UINT16 Port) {
  UINT32 Value;
  asm volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void SeamIoWrite8(UINT16 Port, UINT8 Value) { asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
void SeamIoWrite16(UINT16 Port, UINT16 Value) { asm volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
void SeamIoWrite32(UINT16 Port, UINT32 Value) { asm volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

// Emulated, one repeated input costs the port access and little else; a loop of single inputs costs a call and
// a round of the loop more for every byte of a kernel read through fw_cfg.
void SeamIoReadFifo8(UINT16 Port, UINTN Count, void* Buffer) {
  asm volatile("rep insb" : "+D"(Buffer), "+c"(Count) : "d"(Port) : "memory");
}

UINT64 SeamMsrRead(UINT32 Index) {
  UINT32 Low, High;
  asm volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return UINT64(High) << 32 | Low;
}

void SeamMsrWrite(UINT32 Index, UINT64 Value) {
  asm volatile("wrmsr" : : "c"(Index), "a"(UINT32(Value)), "d"(UINT32(Value >> 32)) : "memory");
}

SEAM_CPUID SeamCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  SEAM_CPUID Result;
  asm volatile("cpuid"
               : "=a"(Result.Eax), "=b"(Result.Ebx), "=c"(Result.Ecx), "=d"(Result.Edx)
               : "a"(Leaf), "c"(SubLeaf));
  return Result;
}

// Control registers other than 0, 2, 3, 4 and 8 do not exist; reading one gives 0, writing one does nothing.
UINT64 SeamReadCr(UINT8 Register) {
  UINT64 Value = 0;
  switch (Register) {
    case 0: asm volatile("mov %%cr0, %0" : "=r"(Value)); break;
    case 2: asm volatile("mov %%cr2, %0" : "=r"(Value)); break;
    case 3: asm volatile("mov %%cr3, %0" : "=r"(Value)); break;
    case 4: asm volatile("mov %%cr4, %0" : "=r"(Value)); break;
    case 8: asm volatile("mov %%cr8, %0" : "=r"(Value)); break;
    default: break;
  }
  return Value;
}

void SeamWriteCr(UINT8 Register, UINT64 Value) {
  switch (Register) {
    case 0: asm volatile("mov %0, %%cr0" : : "r"(Value) : "memory"); break;
    case 2: asm volatile("mov %0, %%cr2" : : "r"(Value) : "memory"); break;
    case 3: asm volatile("mov %0, %%cr3" : : "r"(Value) : "memory"); break;
    case 4: asm volatile("mov %0, %%cr4" : : "r"(Value) : "memory"); break;
    case 8: asm volatile("mov %0, %%cr8" : : "r"(Value) : "memory"); break;
    default: break;
  }
}

UINT64 SeamReadTsc() {
  UINT32 Low, High;
  asm volatile("rdtsc" : "=a"(Low), "=d"(High));
  return UINT64(High) << 32 | Low;
}

UINTN CpuReadEflagsAsm() {
  UINTN Flags;
  asm volatile("pushfq; popq %0" : "=r"(Flags));
  return Flags;
}

UINT16 CpuReadCsAsm() {
  UINT16 Selector;
  asm volatile("movw %%cs, %0" : "=r"(Selector));
  return Selector;
}

UINTN CpuReadStackPointerAsm() {
  UINTN Pointer;
  asm volatile("movq %%rsp, %0" : "=r"(Pointer));
  return Pointer;
}

void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr) { asm volatile("sidt %0" : "=m"(*Idtr)); }
void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr) { asm volatile("lidt %0" : : "m"(*Idtr) : "memory"); }
void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr) { asm volatile("lgdt %0" : : "m"(*Gdtr) : "memory"); }

void CpuLoadDataSelectorsAsm(UINT16 Selector) {
  asm volatile(
      "movw %0, %%ss\n\t"
      "movw %0, %%ds\n\t"
      "movw %0, %%es\n\t"
      "movw %0, %%fs\n\t"
      "movw %0, %%gs"
      :
      : "r"(Selector)
      : "memory");
}

void CpuWriteBackInvalidateCachesAsm() { asm volatile("wbinvd" : : : "memory"); }

BOOLEAN SeamInterruptsDisable() {
  UINT64 Flags;
  asm volatile("pushfq; popq %0; cli" : "=r"(Flags) : : "memory");
  return (Flags & 0x200) != 0;
}

void SeamInterruptsEnable() { asm volatile("sti" : : : "memory"); }

BOOLEAN SeamInterruptsEnabled() { return (CpuReadEflagsAsm() & 0x200) != 0; }

void SeamHalt() { asm volatile("hlt" : : : "memory"); }

void SeamPause() { asm volatile("pause"); }

// The callee gets its 32-byte register home area below NewStack and a zero return address.
void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void* NewStack) {
  asm volatile(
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

void CpuEnablePaging64Asm(UINT16, UINT64, UINT64, UINT64, UINT64) {}

// A far return to the 32-bit code selector leaves 64-bit mode for compatibility mode; with paging off the
// processor leaves long mode, and clearing EFER.LME keeps it out.
void CpuEnterProtectedMode32Asm(UINT32 CodeSelector, UINT32 DataSelector, UINT32 EntryPoint, UINT32 NewStack) {
  asm volatile(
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

// Physical memory is identity-mapped.
void* SeamPhysical(UINT64 Address, UINT64 Length) {
  if (Length != 0 && Address + Length - 1 < Address) return nullptr;
  return reinterpret_cast<void*>(Address);
}
}
