// The flat descriptor table that SEC and the DXE core's board both load, with the same selectors: null, flat
// data, 32-bit code, and 64-bit code at 0x38, where the S3 resume's own table keeps its 64-bit code too: the
// resume loads that table without reloading CS.
#pragma once

#include "uefi/base.h"

constexpr UINT16 DATA_SELECTOR = 0x08;
constexpr UINT16 CODE64_SELECTOR = 0x38;
constexpr UINT64 FLAT_GDT_ENTRIES[] = {0, 0x00CF93000000FFFF, 0x00CF9B000000FFFF, 0, 0, 0, 0, 0x00AF9B000000FFFF};

struct __attribute__((packed)) DESCRIPTOR_REGISTER {
  UINT16 Limit;
  UINT64 Base;
};

// Loads the GDT, then reloads CS through a far return and every data segment register.
inline void FlatGdtLoad(const DESCRIPTOR_REGISTER& GdtRegister) {
  asm volatile(
      "lgdt %0\n\t"
      "pushq %1\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "lretq\n"
      "1:\n\t"
      "movw %w2, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%ss\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs"
      :
      : "m"(GdtRegister), "i"(UINT64(CODE64_SELECTOR)), "r"(UINT32(DATA_SELECTOR))
      : "rax", "memory");
}
