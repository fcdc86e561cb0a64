// The first instructions of every processor exception: one stub per vector, each 16 bytes long, pushes a zero
// where the processor pushes no error code, then the vector number, and joins the common path, which saves
// the general registers as an EXCEPTION_FRAME and reports it. The report never returns.

  .section .text.exception_entry, "ax"
  .code64

  .macro EXCEPTION_STUB vector, pushes_error_code
  .p2align 4
  .if \pushes_error_code == 0
  pushq $0
  .endif
  pushq $\vector
  jmp ExceptionCommonEntry
  .endm

  .p2align 4
  .globl ExceptionStubs
ExceptionStubs:
  EXCEPTION_STUB 0, 0
  EXCEPTION_STUB 1, 0
  EXCEPTION_STUB 2, 0
  EXCEPTION_STUB 3, 0
  EXCEPTION_STUB 4, 0
  EXCEPTION_STUB 5, 0
  EXCEPTION_STUB 6, 0
  EXCEPTION_STUB 7, 0
  EXCEPTION_STUB 8, 1
  EXCEPTION_STUB 9, 0
  EXCEPTION_STUB 10, 1
  EXCEPTION_STUB 11, 1
  EXCEPTION_STUB 12, 1
  EXCEPTION_STUB 13, 1
  EXCEPTION_STUB 14, 1
  EXCEPTION_STUB 15, 0
  EXCEPTION_STUB 16, 0
  EXCEPTION_STUB 17, 1
  EXCEPTION_STUB 18, 0
  EXCEPTION_STUB 19, 0
  EXCEPTION_STUB 20, 0
  EXCEPTION_STUB 21, 1
  EXCEPTION_STUB 22, 0
  EXCEPTION_STUB 23, 0
  EXCEPTION_STUB 24, 0
  EXCEPTION_STUB 25, 0
  EXCEPTION_STUB 26, 0
  EXCEPTION_STUB 27, 0
  EXCEPTION_STUB 28, 0
  EXCEPTION_STUB 29, 1
  EXCEPTION_STUB 30, 1
  EXCEPTION_STUB 31, 0

ExceptionCommonEntry:
  pushq %r15
  pushq %r14
  pushq %r13
  pushq %r12
  pushq %r11
  pushq %r10
  pushq %r9
  pushq %r8
  pushq %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %rbx
  pushq %rax
  movq %rsp, %rdi
  andq $-16, %rsp
  cld
  call ExceptionReport
1:
  cli
  hlt
  jmp 1b
