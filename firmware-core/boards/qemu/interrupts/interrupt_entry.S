// The first instructions of every interrupt and exception: one stub per vector, each 16 bytes long, pushes a
// zero where the processor pushes no error code, then the vector number, and joins the common path. That path
// saves the general registers as an EXCEPTION_FRAME and the SSE state beside it, calls
// InterruptDispatch(Frame, FxState), restores both (the dispatcher may change them) and returns from the
// interrupt.

  .section .text.interrupt_entry, "ax"
  .code64

  .macro INTERRUPT_STUB vector
  .p2align 4
  .if (\vector == 8) || (\vector >= 10 && \vector <= 14) || (\vector == 17) || (\vector == 21) || (\vector == 29) || (\vector == 30)
  .else
  pushq $0
  .endif
  pushq $\vector
  jmp InterruptCommonEntry
  .endm

  .p2align 4
  .globl InterruptStubs
InterruptStubs:
  .set vector, 0
  .rept 256
  INTERRUPT_STUB vector
  .set vector, vector + 1
  .endr

InterruptCommonEntry:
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
  movq %rsp, %rbx
  andq $-16, %rsp
  subq $512, %rsp
  fxsave (%rsp)
  movq %rbx, %rdi
  movq %rsp, %rsi
  cld
  call InterruptDispatch
  fxrstor (%rsp)
  movq %rbx, %rsp
  popq %rax
  popq %rbx
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  popq %r8
  popq %r9
  popq %r10
  popq %r11
  popq %r12
  popq %r13
  popq %r14
  popq %r15
  addq $16, %rsp
  iretq
