// The DXE core's entry points, as a board's start-up code calls them.
#pragma once

#include "uefi/system_table.h"

// Builds the memory map from the HOB list, the services tables, the handle database and the board's devices,
// and starts the timer tick. The HOB list stays where it is and is published as a configuration table.
EFI_STATUS DxeCoreStart(void* HobList);

// Dispatches the drivers of every firmware volume, then calls the boot manager's EFI_BDS_ARCH_PROTOCOL.Entry.
// Returns only when there is no boot manager or it returned.
EFI_STATUS DxeCoreDispatchAndBoot();

// Ends this core so that a fresh one can start in the same process (the test support does, for each test): the
// services that keep records of their own let go of them while the core still runs.
void DxeCoreStop();

// The whole DXE phase: DxeCoreStart, then DxeCoreDispatchAndBoot; reports and stops the machine at the end.
[[noreturn]] void DxeCoreMain(void* HobList);

// The core's system table and its own image handle (the parent of the images it loads), once DxeCoreStart ran.
EFI_SYSTEM_TABLE* DxeCoreSystemTable();
EFI_HANDLE DxeCoreImageHandle();

// What callers hold: pool blocks and pages from AllocatePool and AllocatePages, and events they created. Two
// readings that differ after a piece of work mean that it left something behind.
struct CORE_CENSUS {
  UINTN PoolBlocks;
  UINTN PoolBytes;
  UINTN Pages;
  UINTN Events;
  UINTN RefusedFrees;  // FreePool calls with a pointer the pool never gave out
};
CORE_CENSUS CoreCensus();
