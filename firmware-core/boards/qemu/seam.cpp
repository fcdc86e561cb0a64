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

BOOLEAN SeamInterruptsDisable() {
  UINT64 Flags;
  asm volatile("pushfq; popq %0; cli" : "=r"(Flags) : : "memory");
  return (Flags & 0x200) != 0;
}

void SeamInterruptsEnable() { asm volatile("sti" : : : "memory"); }

BOOLEAN SeamInterruptsEnabled() {
  UINT64 Flags;
  asm volatile("pushfq; popq %0" : "=r"(Flags));
  return (Flags & 0x200) != 0;
}

void SeamHalt() { asm volatile("hlt" : : : "memory"); }

void SeamPause() { asm volatile("pause"); }

// Physical memory is identity-mapped.
void* SeamPhysical(UINT64 Address, UINT64 Length) {
  if (Length != 0 && Address + Length - 1 < Address) return nullptr;
  return reinterpret_cast<void*>(Address);
}
}
