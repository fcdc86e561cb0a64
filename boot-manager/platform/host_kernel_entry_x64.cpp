// The kernel entry stubs as instructions.
#include "boot-manager/platform/host_kernel.h"

using HANDOVER_ENTRY = void (*)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, void* Block);

void HostKernelEnterHandover(UINT64 Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, void* Block) {
  asm volatile("cli");
  reinterpret_cast<HANDOVER_ENTRY>(Entry)(ImageHandle, SystemTable, Block);
}

// RDI = kernel, RSI = block. A far return to selector 0x10 drops into 32-bit compatibility mode at the next
// instruction; paging, long mode and PAE are then switched off in that order. The stub, its stack and the GDT
// lie below 4 GiB.
asm(R"(
  .text
  .globl HostKernelEnter32Stub
HostKernelEnter32Stub:
  cli
  movl %edi, %ebx
  pushq $0x10
  leaq 1f(%rip), %rax
  pushq %rax
  lretq
  .code32
1:
  movl $0x18, %eax
  movl %eax, %ds
  movl %eax, %es
  movl %eax, %fs
  movl %eax, %gs
  movl %eax, %ss
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  movl %cr4, %eax
  andl $0xFFFFFFDF, %eax
  movl %eax, %cr4
  xorl %ebp, %ebp
  xorl %edi, %edi
  movl %ebx, %eax
  xorl %ebx, %ebx
  jmp *%eax
  .code64
)");

extern "C" [[noreturn]] void HostKernelEnter32Stub(UINT64 Kernel, UINT64 Block);

void HostKernelEnter32(UINT64 Kernel, UINT64 Block) { HostKernelEnter32Stub(Kernel, Block); }
