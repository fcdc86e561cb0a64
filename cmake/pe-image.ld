/* Relocatable PE32+ images. Code and written data lie on separate pages. In the file each section is aligned only
   to 512 bytes and uninitialised data takes no room; the flash layout tool lays out an image that must run where
   it lies in a firmware volume. */
SECTIONS {
  . = SIZEOF_HEADERS;
  .text ALIGN(0x1000) : { *(.text.entry) *(.text .text.*) }
  .rdata ALIGN(0x1000) : { *(.rodata .rodata.*) *(.rdata .rdata.*) }
  .data ALIGN(0x1000) : { *(.data .data.*) }
  .bss ALIGN(0x1000) : { *(.bss .bss.* COMMON) }
  .reloc ALIGN(0x1000) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.idata*) *(.edata) *(.pdata) *(.xdata) }
}
