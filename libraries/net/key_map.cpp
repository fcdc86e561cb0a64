// The key/value map of tokens and events, with its recycled items.
#include "libraries/net/key_map.h"

#include "foundation/memory/pool.h"
#include "libraries/net/net_list.h"

namespace {
constexpr UINTN MAP_ITEM_BATCH = 64;

void FreeItems(LIST_LINK* List) {
  while (LIST_LINK* Entry = NetListTakeFirst(List)) PoolFree(NET_MAP_ITEM_FROM_LINK(Entry));
}
}  // namespace

void NetMapSetUp(NET_KEY_MAP* Map) {
  ListInit(&Map->Used);
  ListInit(&Map->Recycled);
  Map->Count = 0;
}

void NetMapTearDown(NET_KEY_MAP* Map) {
  FreeItems(&Map->Used);
  Map->Count = 0;
  FreeItems(&Map->Recycled);
}

BOOLEAN NetMapIsVacant(const NET_KEY_MAP* Map) { return Map->Count == 0; }

NET_MAP_ITEM* NetMapNewItem(NET_KEY_MAP* Map) {
  if (ListIsEmpty(&Map->Recycled)) {
    for (UINTN Made = 0; Made < MAP_ITEM_BATCH; ++Made) {
      auto* Item = static_cast<NET_MAP_ITEM*>(PoolAlloc(sizeof(NET_MAP_ITEM)));
      if (!Item) {
        if (Made == 0) return nullptr;
        break;
      }
      ListInsertHead(&Map->Recycled, &Item->Link);
    }
  }
  return NET_MAP_ITEM_FROM_LINK(NetListTakeFirst(&Map->Recycled));
}

EFI_STATUS NetMapAdd(NET_KEY_MAP* Map, void* Key, void* Value) {
  NET_MAP_ITEM* Item = NetMapNewItem(Map);
  if (!Item) return EFI_OUT_OF_RESOURCES;
  Item->Key = Key;
  Item->Value = Value;
  ListInsertTail(&Map->Used, &Item->Link);
  ++Map->Count;
  return EFI_SUCCESS;
}

NET_MAP_ITEM* NetMapLookup(NET_KEY_MAP* Map, const void* Key) {
  for (LIST_LINK* Entry = ListFirst(&Map->Used); !ListIsHead(&Map->Used, Entry); Entry = ListNext(&Map->Used, Entry))
    if (NET_MAP_ITEM_FROM_LINK(Entry)->Key == Key) return NET_MAP_ITEM_FROM_LINK(Entry);
  return nullptr;
}

void* NetMapDelete(NET_KEY_MAP* Map, NET_MAP_ITEM* Item, void** Value) {
  ListRemove(&Item->Link);
  --Map->Count;
  ListInsertHead(&Map->Recycled, &Item->Link);
  if (Value) *Value = Item->Value;
  return Item->Key;
}

void* NetMapPopFront(NET_KEY_MAP* Map, void** Value) {
  return NetMapDelete(Map, NET_MAP_ITEM_FROM_LINK(ListFirst(&Map->Used)), Value);
}

EFI_STATUS NetMapForEach(NET_KEY_MAP* Map, NET_MAP_CALLBACK Callback, void* Argument) {
  LIST_LINK* Head = &Map->Used;
  for (LIST_LINK* Entry = ListFirst(Head); !ListIsHead(Head, Entry);) {
    LIST_LINK* Next = ListNext(Head, Entry);
    const EFI_STATUS Status = Callback(Map, NET_MAP_ITEM_FROM_LINK(Entry), Argument);
    if (EFI_ERROR(Status)) return Status;
    Entry = Next;
  }
  return EFI_SUCCESS;
}
