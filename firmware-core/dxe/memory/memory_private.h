// What the page map and the pool share.
#pragma once

#include "uefi/system_table.h"

void MemoryMapReset();
void MemoryMapSetType(UINT64 Start, UINT64 End, UINT32 Type);
// Pages for the core itself or for the pool: not counted as the caller's.
EFI_STATUS PagesAllocate(EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory,
                         UINT64 Alignment);
EFI_STATUS PagesFree(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
UINTN MemoryCallerPages();
// Whether Address lies in pages that the map counts as taken.
bool MemoryIsAllocated(UINT64 Address);
void PoolReset();
