// The executor's two ways out, both position-independent: the return to the resume module on another stack,
// and the drop from long mode to the real-mode waking vector. The drop needs a 16-bit code segment whose
// offsets fit 16 bits wherever the image lies, so it loads a table of its own whose 16-bit descriptors are
// based at the 16-bit code below; that code then turns protection off and jumps to the vector's segment.

#define CODE32_SELECTOR 0x10
#define DATA32_SELECTOR 0x18
#define CODE16_SELECTOR 0x28
#define DATA16_SELECTOR 0x30
#define MSR_EFER 0xC0000080
#define EFER_LME 0x100
#define CR0_PG 0x80000000
#define CR0_PE 0x1
#define CR4_PAE 0x20

  .text
  .code64

// BootScriptReturn(Entry, Context1, Context2, Stack), Microsoft convention: Entry(Context1, Context2) with
// its register home area and a zero return address below Stack.
  .globl BootScriptReturn
BootScriptReturn:
  movq %r9, %rsp
  subq $32, %rsp
  pushq $0
  movq %rcx, %rax
  movq %rdx, %rcx
  movq %r8, %rdx
  jmp *%rax

// BootScriptRealModeTransfer(WakingVector, 0). Runs identity-mapped below 4 GiB with interrupts off; the
// vector survives in ESI, which no step below uses.
  .globl BootScriptRealModeTransfer
BootScriptRealModeTransfer:
  cli
  movl %ecx, %esi
  movl %ecx, %eax
  andl $0xF, %eax
  movw %ax, TransferFarPointer(%rip)
  movl %ecx, %eax
  shrl $4, %eax
  movw %ax, TransferFarPointer+2(%rip)

  leaq TransferCode16(%rip), %rax
  leaq TransferGdt(%rip), %rdx
  movw %ax, CODE16_SELECTOR+2(%rdx)
  movw %ax, DATA16_SELECTOR+2(%rdx)
  shrq $16, %rax
  movb %al, CODE16_SELECTOR+4(%rdx)
  movb %al, DATA16_SELECTOR+4(%rdx)
  movb %ah, CODE16_SELECTOR+7(%rdx)
  movb %ah, DATA16_SELECTOR+7(%rdx)
  movq %rdx, TransferGdtRegister+2(%rip)
  lgdt TransferGdtRegister(%rip)

  leaq TransferCode32(%rip), %rax
  pushq $CODE32_SELECTOR
  pushq %rax
  lretq

  .code32
TransferCode32:
  movw $DATA32_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl %cr0, %eax
  andl $~CR0_PG, %eax
  movl %eax, %cr0
  movl $MSR_EFER, %ecx
  rdmsr
  andl $~EFER_LME, %eax
  wrmsr
  movl %cr4, %eax
  andl $~CR4_PAE, %eax
  movl %eax, %cr4
  ljmp $CODE16_SELECTOR, $0

  .code16
TransferCode16:
  movw $DATA16_SELECTOR, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl %cr0, %eax
  andl $~CR0_PE, %eax
  movl %eax, %cr0
  ljmpw *%cs:(TransferFarPointer - TransferCode16)

  .p2align 3
TransferFarPointer:
  .word 0, 0
  .p2align 3
// Null, null, 32-bit code, 32-bit data, null, 16-bit code and data (based at TransferCode16, 64 KiB), 64-bit code.
TransferGdt:
  .quad 0
  .quad 0
  .quad 0x00CF9B000000FFFF
  .quad 0x00CF93000000FFFF
  .quad 0
  .quad 0x00009B000000FFFF
  .quad 0x000093000000FFFF
  .quad 0x00AF9B000000FFFF
TransferGdtEnd:
  .p2align 3
TransferGdtRegister:
  .word TransferGdtEnd - TransferGdt - 1
  .quad 0
