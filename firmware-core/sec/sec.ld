/* SEC is one blob at the top of the 4 GiB address space: its code and constants, the ROM layout record that
   the flash layout tool fills, and the reset vector in the last 16 bytes. It runs from flash, so it has no
   writable data at all. */
SEC_SIZE = 0x4000;
SECTIONS {
  . = 0x100000000 - SEC_SIZE;
  .text : { *(.text.reset16) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) *(.data.rel.ro .data.rel.ro.*) }
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  ASSERT(SIZEOF(.data) == 0, "SEC runs from flash and can keep no writable data")
  ASSERT(. <= 0x100000000 - 0x60, "SEC has outgrown its blob")
  . = 0x100000000 - 0x60;
  .rom_layout : { KEEP(*(.rom_layout)) }
  . = 0x100000000 - 0x10;
  .reset_vector : { KEEP(*(.reset_vector)) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
