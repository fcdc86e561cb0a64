// The start of the executor's image: its context, whose entry point the boot fills in from the offset below
// once it has copied the image to where it runs.
  .section .executor_header, "aw"
  .p2align 3
  .globl BootScriptExecutorContext
BootScriptExecutorContext:
  .quad 0
  .quad 0
  .quad BootScriptExecutorEntry - BootScriptExecutorContext
