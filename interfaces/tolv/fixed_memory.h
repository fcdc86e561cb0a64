// The fixed physical ranges of the QEMU machine: where SEC puts the firmware volumes, its page tables,
// descriptor tables, stack and heap, and what the early phase keeps across S3 resume. All of them lie below
// 18 MiB, which every machine that runs this firmware has.
#pragma once

#include "uefi/base.h"

// Identity page tables for 0-4 GiB in 2 MiB pages: the top-level table, one directory-pointer table and four
// directories.
constexpr UINT64 SEC_PAGE_TABLES_BASE = 0x800000;
constexpr UINT64 SEC_PAGE_TABLES_SIZE = 0x6000;

constexpr UINT64 LOCK_BOX_BASE = 0x806000;
constexpr UINT64 LOCK_BOX_SIZE = 0x1000;

// SEC's GDT, the services pointer of the early phase (the 8 bytes just below the IDT base) and its IDT.
constexpr UINT64 SEC_DESCRIPTOR_TABLES_BASE = 0x807000;
constexpr UINT64 SEC_DESCRIPTOR_TABLES_SIZE = 0x1000;
constexpr UINT64 SEC_GDT_BASE = SEC_DESCRIPTOR_TABLES_BASE;
constexpr UINT64 SEC_IDT_BASE = SEC_DESCRIPTOR_TABLES_BASE + 0x100;

// Temporary RAM: SEC's stack (on which the hand-off record lies), then the early phase's HOB list and pool.
constexpr UINT64 SEC_STACK_BASE = 0x810000;
constexpr UINT64 SEC_STACK_SIZE = 0x4000;
constexpr UINT64 SEC_HEAP_BASE = 0x814000;
constexpr UINT64 SEC_HEAP_SIZE = 0x4000;

constexpr UINT64 S3_MEMORY_BASE = 0x818000;
constexpr UINT64 S3_MEMORY_SIZE = 0x8000;

// The firmware volumes run in RAM at these windows; SEC copies them there from flash.
constexpr UINT64 PEI_VOLUME_BASE = 0x820000;
constexpr UINT64 PEI_VOLUME_WINDOW = 0xE0000;
constexpr UINT64 DXE_VOLUME_BASE = 0x900000;
constexpr UINT64 DXE_VOLUME_WINDOW = 0x900000;

static_assert(SEC_HEAP_BASE == SEC_STACK_BASE + SEC_STACK_SIZE);
static_assert(PEI_VOLUME_BASE + PEI_VOLUME_WINDOW == DXE_VOLUME_BASE);

// The names in the volumes' extended headers.
inline constexpr EFI_GUID PEI_VOLUME_NAME_GUID = {
    0x5631c72c, 0x7b0b, 0x42c9, {0xa1, 0x8f, 0xe4, 0xa0, 0x19, 0xe9, 0xa5, 0xdc}};
inline constexpr EFI_GUID DXE_VOLUME_NAME_GUID = {
    0x8c33b03d, 0x6380, 0x409b, {0x86, 0x16, 0x6e, 0xe6, 0x94, 0x33, 0x16, 0x17}};
