// List helpers of the network drivers: taking the first entry, inserting before one, draining a list through a
// callback that may remove any entries, and finding a handle in an array.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/base.h"

// NULL when the list is empty. With debug code on, the removed entry's links become NULL.
LIST_LINK* NetListTakeFirst(LIST_LINK* List);
void NetListPutBefore(LIST_LINK* Existing, LIST_LINK* Entry);

using NET_LIST_DRAIN_CALLBACK = EFI_STATUS (*)(LIST_LINK* Entry, void* Context);
// Passes over the list until a pass leaves as many entries as the one before; Count (optional) gets what remains.
EFI_STATUS NetListDrain(LIST_LINK* List, NET_LIST_DRAIN_CALLBACK Callback, void* Context, UINTN* Count);

BOOLEAN NetHandleInBuffer(EFI_HANDLE Handle, UINTN Count, const EFI_HANDLE* Handles);
