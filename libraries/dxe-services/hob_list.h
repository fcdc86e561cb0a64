// The HOB list that the early phase handed over, found through the configuration table.
#pragma once

#include "pi/hob.h"
#include "uefi/system_table.h"

// Constructor: finds the list; the cache stays NULL without one.
EFI_STATUS EFIAPI HobListInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void* HobListHead();
// The first HOB of Type at or after Start, or NULL at the end of the list (or at a HOB too short to step
// over). A walk steps past a found HOB by its length first.
void* HobNextOfType(UINT16 Type, const void* Start);
// The first GUID-extension HOB named Guid at or after Start, or NULL.
EFI_HOB_GUID_TYPE* HobNextGuid(const EFI_GUID* Guid, const void* Start);
EFI_HOB_GUID_TYPE* HobFirstGuid(const EFI_GUID* Guid);
// The boot mode in the hand-off table at the head of the list; 0 without a list.
UINT32 HobGetBootMode();
