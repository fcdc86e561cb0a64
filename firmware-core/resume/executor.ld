/* The executor's image: one flat blob that starts with its context. It is linked twice, at two bases, and the
   build refuses it unless both links give the same bytes, so that it runs wherever the boot copies it. */
SECTIONS {
  . = EXECUTOR_BASE;
  .executor : {
    KEEP(*(.executor_header))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*) *(.data.rel.ro .data.rel.ro.*)
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
  }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt .dynamic .dynsym) }
}
