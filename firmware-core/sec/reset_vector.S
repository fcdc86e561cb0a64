// From the reset vector to long mode: 16-bit real mode, 32-bit protected mode, then 64-bit mode with 0-4 GiB
// identity-mapped in 2 MiB pages, SSE enabled, interrupts off, and a stack in the safe range. This code runs
// from flash and writes nothing there: the descriptors below carry their accessed bits already, because a
// write to flash would turn it from memory into a command interface.

#define PAGE_TABLES 0x800000
#define STACK_TOP 0x814000
#define CS_BASE 0xFFFF0000

#define DATA_SELECTOR 0x08
#define CODE32_SELECTOR 0x10
#define CODE64_SELECTOR 0x18

#define CR0_PE 0x00000001
#define CR0_MP 0x00000002
#define CR0_EM 0x00000004
#define CR0_PG 0x80000000
#define CR4_PAE 0x00000020
#define CR4_OSFXSR 0x00000200
#define CR4_OSXMMEXCPT 0x00000400
#define MSR_EFER 0xC0000080
#define EFER_LME 0x00000100

  .section .text.reset16, "ax"
  .code16
  .globl SecStart16
SecStart16:
  cli
  cld
  lgdtl %cs:(SecBootGdtDescriptor - CS_BASE)
  movl %cr0, %eax
  orl $CR0_PE, %eax
  movl %eax, %cr0
  ljmpl $CODE32_SELECTOR, $SecStart32

  .code32
SecStart32:
  movw $DATA_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs

  // Six pages: the top-level table, one directory-pointer table and four directories of 2 MiB pages.
  movl $PAGE_TABLES, %edi
  xorl %eax, %eax
  movl $(0x2000 / 4), %ecx
  rep stosl
  movl $(PAGE_TABLES + 0x1003), PAGE_TABLES
  movl $(PAGE_TABLES + 0x2003), PAGE_TABLES + 0x1000
  movl $(PAGE_TABLES + 0x3003), PAGE_TABLES + 0x1008
  movl $(PAGE_TABLES + 0x4003), PAGE_TABLES + 0x1010
  movl $(PAGE_TABLES + 0x5003), PAGE_TABLES + 0x1018
  movl $(PAGE_TABLES + 0x2000), %edi
  movl $0x83, %eax
1:
  movl %eax, (%edi)
  movl $0, 4(%edi)
  addl $8, %edi
  addl $0x200000, %eax
  jnc 1b

  movl %cr4, %eax
  orl $(CR4_PAE | CR4_OSFXSR | CR4_OSXMMEXCPT), %eax
  movl %eax, %cr4
  movl $PAGE_TABLES, %eax
  movl %eax, %cr3
  movl $MSR_EFER, %ecx
  rdmsr
  orl $EFER_LME, %eax
  wrmsr
  movl %cr0, %eax
  andl $~CR0_EM, %eax
  orl $(CR0_PG | CR0_MP), %eax
  movl %eax, %cr0
  ljmpl $CODE64_SELECTOR, $SecStart64

  .code64
SecStart64:
  movl $STACK_TOP, %esp
  xorl %ebp, %ebp
  call SecStartup
2:
  hlt
  jmp 2b

  // The boot descriptors: null, flat data, 32-bit code, 64-bit code.
  .section .rodata.boot_gdt, "a"
  .p2align 3
SecBootGdt:
  .quad 0
  .quad 0x00CF93000000FFFF
  .quad 0x00CF9B000000FFFF
  .quad 0x00AF9B000000FFFF
SecBootGdtEnd:
SecBootGdtDescriptor:
  .word SecBootGdtEnd - SecBootGdt - 1
  .long SecBootGdt

  // The processor starts here, 16 bytes below 4 GiB.
  .section .reset_vector, "ax"
  .code16
  .globl SecResetVector
SecResetVector:
  jmp SecStart16
  .p2align 4, 0xF4
