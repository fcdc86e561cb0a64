/* Relocatable PE32+ images. Code and written data lie on separate pages; file offsets equal RVAs, so that an
   image can run where it lies in a firmware volume. */
SECTIONS {
  . = SIZEOF_HEADERS;
  .text ALIGN(0x1000) : { *(.text.entry) *(.text .text.*) }
  .rdata ALIGN(0x1000) : { *(.rodata .rodata.*) *(.rdata .rdata.*) }
  .data ALIGN(0x1000) : { *(.data .data.*) *(.bss .bss.* COMMON) }
  .reloc ALIGN(0x1000) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.idata*) *(.edata) *(.pdata) *(.xdata) }
}
