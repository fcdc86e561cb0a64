// A map from pointers to pointers, for tokens and their events: items come from pool in batches and stay with
// the map, used or recycled, until it is torn down. Nothing is owned through a key or a value.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/base.h"

struct NET_MAP_ITEM {
  LIST_LINK Link;
  void* Key;
  void* Value;
};

struct NET_KEY_MAP {
  LIST_LINK Used;
  LIST_LINK Recycled;
  UINTN Count;
};

#define NET_MAP_ITEM_FROM_LINK(Entry) BASE_CR(Entry, NET_MAP_ITEM, Link)

using NET_MAP_CALLBACK = EFI_STATUS (*)(NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void* Argument);

void NetMapSetUp(NET_KEY_MAP* Map);
void NetMapTearDown(NET_KEY_MAP* Map);
BOOLEAN NetMapIsVacant(const NET_KEY_MAP* Map);
NET_MAP_ITEM* NetMapNewItem(NET_KEY_MAP* Map);
EFI_STATUS NetMapAdd(NET_KEY_MAP* Map, void* Key, void* Value);
// The oldest item with that key.
NET_MAP_ITEM* NetMapLookup(NET_KEY_MAP* Map, const void* Key);
// Returns the item's key; Value (optional) receives its value.
void* NetMapDelete(NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void** Value);
// The map must not be empty.
void* NetMapPopFront(NET_KEY_MAP* Map, void** Value);
// The callback may delete the item it is given, and only that one. Stops at the first error.
EFI_STATUS NetMapForEach(NET_KEY_MAP* Map, NET_MAP_CALLBACK Callback, void* Argument);
