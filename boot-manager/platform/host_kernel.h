// A kernel the host hands over through fw_cfg (with its setup part, initial RAM disk and command line), loaded
// and started by the x86 Linux boot protocol.
#pragma once

#include "uefi/system_table.h"

// Returns only when no kernel was started: EFI_NOT_FOUND without fw_cfg or a kernel, else the failing step's
// status, with everything it allocated freed.
EFI_STATUS HostKernelBoot();

// Boot-parameter block checks and the E820 table, for the loader and its tests.
EFI_STATUS HostKernelCheckSetup(const UINT8* Block, UINTN Size);
UINT64 HostKernelSize(const UINT8* Block, UINT64 KernelSize);
// Fills the E820 table at 0x2D0 from a memory map; returns the entry count (at most 128).
UINT8 HostKernelE820(UINT8* Block, const UINT8* Map, UINTN MapSize, UINTN DescriptorSize);

// The entry stubs: the 64-bit hand-over (System V arguments) and the 32-bit protected-mode entry without
// paging (ESI = block), which does not return.
void HostKernelEnterHandover(UINT64 Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable, void* Block);
[[noreturn]] void HostKernelEnter32(UINT64 Kernel, UINT64 Block);
