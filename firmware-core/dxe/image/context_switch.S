// Saving and resuming an execution context, for Exit from an image: CoreContextSave returns 0 when it saves and
// the value given to CoreContextRestore when that resumes it. System V convention; the buffer holds rbx, rbp,
// r12-r15, rsp, the return address, MXCSR and the x87 control word.
        .text
        .globl CoreContextSave
        .hidden CoreContextSave
        .type CoreContextSave, @function
CoreContextSave:
        mov %rbx, 0(%rdi)
        mov %rbp, 8(%rdi)
        mov %r12, 16(%rdi)
        mov %r13, 24(%rdi)
        mov %r14, 32(%rdi)
        mov %r15, 40(%rdi)
        lea 8(%rsp), %rax
        mov %rax, 48(%rdi)
        mov (%rsp), %rax
        mov %rax, 56(%rdi)
        stmxcsr 64(%rdi)
        fnstcw 68(%rdi)
        xor %eax, %eax
        ret
        .size CoreContextSave, . - CoreContextSave

        .globl CoreContextRestore
        .hidden CoreContextRestore
        .type CoreContextRestore, @function
CoreContextRestore:
        mov 0(%rdi), %rbx
        mov 8(%rdi), %rbp
        mov 16(%rdi), %r12
        mov 24(%rdi), %r13
        mov 32(%rdi), %r14
        mov 40(%rdi), %r15
        ldmxcsr 64(%rdi)
        fldcw 68(%rdi)
        mov 48(%rdi), %rsp
        mov %rsi, %rax
        jmp *56(%rdi)
        .size CoreContextRestore, . - CoreContextRestore

        .section .note.GNU-stack, "", @progbits
