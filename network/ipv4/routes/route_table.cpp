// Route tables, longest-prefix matching over a chain of tables, and the per-table next-hop cache.
#include "network/ipv4/routes/route_table.h"

#include "foundation/memory/pool.h"
#include "libraries/net/ip4_address.h"

namespace {

// Keeps routes in one list per prefix length, so that a lookup can try the longest prefixes first
// and stop at the first hit. A lookup asks the table's cache by destination and source, and only
// on a miss walks the route lists of the whole chain of tables and caches the next hop it finds.
// Records are counted: the list a record is in holds one reference and a caller that is handed one
// holds another, so a record taken off its list lives on until its last holder releases it.
#define ROUTE_FROM_LINK(Entry) BASE_CR(Entry, IP4_ROUTE_RECORD, Link)
#define CACHE_FROM_LINK(Entry) BASE_CR(Entry, IP4_ROUTE_CACHE_RECORD, Link)

UINTN CacheBucket(UINT32 Destination, UINT32 Source) { return (Destination ^ Source) % IP4_ROUTE_CACHE_HASH; }

IP4_ROUTE_RECORD* FindRoute(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Mask, UINT32 Gateway) {
  LIST_LINK* List = &Table->Routes[NetAddrMaskToPrefix(Mask)];
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_ROUTE_RECORD* Route = ROUTE_FROM_LINK(Entry);
    if (((Route->Destination ^ Destination) & Mask) == 0 && Route->Gateway == Gateway) return Route;
  }
  return nullptr;
}

// Writes the most significant byte first, whatever the processor's byte order: 0xC0A80001 becomes
// 192, 168, 0, 1.
EFI_IPv4_ADDRESS NetworkOrder(UINT32 Address) {
  return {{UINT8(Address >> 24), UINT8(Address >> 16), UINT8(Address >> 8), UINT8(Address)}};
}

}  // namespace

IP4_ROUTE_RECORD* Ip4RouteEntryCreate(UINT32 Destination, UINT32 Mask, UINT32 Gateway) {
  auto* Route = static_cast<IP4_ROUTE_RECORD*>(PoolAlloc(sizeof(IP4_ROUTE_RECORD)));
  if (!Route) return nullptr;
  ListInit(&Route->Link);
  // This first reference passes to the list when Ip4RouteAdd inserts the record.
  Route->RefCount = 1;
  Route->Destination = Destination;
  Route->Mask = Mask;
  Route->Gateway = Gateway;
  // The direct flag is not derived here from a zero gateway; Ip4RouteAdd sets it.
  Route->Flags = 0;
  return Route;
}

void Ip4RouteEntryRelease(IP4_ROUTE_RECORD* Route) {
  if (--Route->RefCount <= 0) PoolFree(Route);
}

IP4_ROUTE_CACHE_RECORD* Ip4RouteCacheEntryCreate(UINT32 Destination, UINT32 Source, UINT32 NextHop, UINTN Tag) {
  auto* Entry = static_cast<IP4_ROUTE_CACHE_RECORD*>(PoolAlloc(sizeof(IP4_ROUTE_CACHE_RECORD)));
  if (!Entry) return nullptr;
  ListInit(&Entry->Link);
  Entry->RefCount = 1;
  Entry->Destination = Destination;
  Entry->Source = Source;
  Entry->NextHop = NextHop;
  Entry->Tag = Tag;
  return Entry;
}

void Ip4RouteCacheEntryRelease(IP4_ROUTE_CACHE_RECORD* Entry) {
  if (--Entry->RefCount <= 0) PoolFree(Entry);
}

void Ip4RouteCacheInit(LIST_LINK* Cache) {
  for (UINTN Bucket = 0; Bucket < IP4_ROUTE_CACHE_HASH; ++Bucket) ListInit(&Cache[Bucket]);
}

namespace {
// Releases the entries of every bucket that Drop chooses.
template <typename Choose>
void CacheRelease(LIST_LINK* Cache, Choose&& Drop) {
  for (UINTN Bucket = 0; Bucket < IP4_ROUTE_CACHE_HASH; ++Bucket) {
    LIST_LINK* List = &Cache[Bucket];
    for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry);) {
      // The successor is read first, because releasing the entry may free the memory that holds
      // its link.
      LIST_LINK* Next = ListNext(List, Entry);
      if (Drop(CACHE_FROM_LINK(Entry))) {
        ListRemove(Entry);
        Ip4RouteCacheEntryRelease(CACHE_FROM_LINK(Entry));
      }
      Entry = Next;
    }
  }
}
}  // namespace

void Ip4RouteCacheClear(LIST_LINK* Cache) {
  CacheRelease(Cache, [](const IP4_ROUTE_CACHE_RECORD*) { return true; });
}

// Entries made from one route carry its address as their tag, so this drops the decisions that
// rest on that route and leaves the others.
void Ip4RouteCachePurge(LIST_LINK* Cache, UINTN Tag) {
  CacheRelease(Cache, [Tag](const IP4_ROUTE_CACHE_RECORD* Entry) { return Entry->Tag == Tag; });
}

IP4_ROUTE_AREA* Ip4RouteTableCreate() {
  auto* Table = static_cast<IP4_ROUTE_AREA*>(PoolAlloc(sizeof(IP4_ROUTE_AREA)));
  if (!Table) return nullptr;
  Table->RefCount = 1;
  Table->RouteCount = 0;
  for (LIST_LINK& List : Table->Routes) ListInit(&List);
  Table->Next = nullptr;
  Ip4RouteCacheInit(Table->Cache);
  return Table;
}

void Ip4RouteTableRelease(IP4_ROUTE_AREA* Table) {
  // While another holder remains, only the count changes; routes and cache stay usable for it.
  if (--Table->RefCount > 0) return;
  for (LIST_LINK& List : Table->Routes) {
    while (!ListIsEmpty(&List)) {
      LIST_LINK* Entry = ListFirst(&List);
      ListRemove(Entry);
      // Drops the list's reference only; a route still held by a caller stays allocated, but is no
      // longer linked.
      Ip4RouteEntryRelease(ROUTE_FROM_LINK(Entry));
    }
  }
  Ip4RouteCacheClear(Table->Cache);
  PoolFree(Table);
}

EFI_STATUS Ip4RouteAdd(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Mask, UINT32 Gateway) {
  if (FindRoute(Table, Destination, Mask, Gateway)) return EFI_ACCESS_DENIED;
  IP4_ROUTE_RECORD* Route = Ip4RouteEntryCreate(Destination, Mask, Gateway);
  if (!Route) return EFI_OUT_OF_RESOURCES;
  if (Gateway == 0) Route->Flags |= IP4_DIRECT_ROUTE;
  // Inserted at the head, so among routes of equal prefix length in one table the newest match
  // wins in Ip4RouteBestMatch.
  ListInsertHead(&Table->Routes[NetAddrMaskToPrefix(Mask)], &Route->Link);
  ++Table->RouteCount;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RouteDelete(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Mask, UINT32 Gateway) {
  IP4_ROUTE_RECORD* Route = FindRoute(Table, Destination, Mask, Gateway);
  if (!Route) return EFI_NOT_FOUND;
  // Must come before the release: the tag is the route's address, and once the record is freed the
  // pool could give that address to a new route, which old cache entries would then seem to belong
  // to.
  Ip4RouteCachePurge(Table->Cache, reinterpret_cast<UINTN>(Route));
  ListRemove(&Route->Link);
  Ip4RouteEntryRelease(Route);
  --Table->RouteCount;
  return EFI_SUCCESS;
}

IP4_ROUTE_CACHE_RECORD* Ip4RouteCacheLookup(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Source) {
  LIST_LINK* List = &Table->Cache[CacheBucket(Destination, Source)];
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
    IP4_ROUTE_CACHE_RECORD* Cached = CACHE_FROM_LINK(Entry);
    if (Cached->Destination == Destination && Cached->Source == Source) {
      // The caller's reference, on top of the one the bucket holds.
      ++Cached->RefCount;
      return Cached;
    }
  }
  return nullptr;
}

IP4_ROUTE_RECORD* Ip4RouteBestMatch(IP4_ROUTE_AREA* Table, UINT32 Destination) {
  // Prefix length is the outer loop, so a longer prefix in a later table beats a shorter one in
  // the first; the order of the tables decides only between equal lengths. Prefix 0 holds the
  // default routes, whose zero mask matches any destination.
  for (INTN Prefix = 32; Prefix >= 0; --Prefix) {
    for (IP4_ROUTE_AREA* Area = Table; Area; Area = Area->Next) {
      LIST_LINK* List = &Area->Routes[Prefix];
      for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry); Entry = ListNext(List, Entry)) {
        IP4_ROUTE_RECORD* Route = ROUTE_FROM_LINK(Entry);
        if (((Route->Destination ^ Destination) & Route->Mask) == 0) {
          ++Route->RefCount;
          return Route;
        }
      }
    }
  }
  return nullptr;
}

IP4_ROUTE_CACHE_RECORD* Ip4RouteLookup(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Source) {
  LIST_LINK* List = &Table->Cache[CacheBucket(Destination, Source)];
  if (IP4_ROUTE_CACHE_RECORD* Cached = Ip4RouteCacheLookup(Table, Destination, Source)) {
    // Moving a hit to the front keeps the bucket in order of last use, which the trimming below
    // relies on.
    ListRemove(&Cached->Link);
    ListInsertHead(List, &Cached->Link);
    return Cached;
  }

  IP4_ROUTE_RECORD* Route = Ip4RouteBestMatch(Table, Destination);
  if (!Route) return nullptr;
  // On a direct route the destination is its own next hop; otherwise the packet goes to the
  // gateway.
  const UINT32 NextHop = (Route->Flags & IP4_DIRECT_ROUTE) ? Destination : Route->Gateway;
  // Kept as a number for comparison, not as a reference, so the route can be released at once.
  const UINTN Tag = reinterpret_cast<UINTN>(Route);
  Ip4RouteEntryRelease(Route);

  IP4_ROUTE_CACHE_RECORD* Cached = Ip4RouteCacheEntryCreate(Destination, Source, NextHop, Tag);
  if (!Cached) return nullptr;
  ListInsertHead(List, &Cached->Link);
  // Two references now: one for the bucket, one for the caller.
  ++Cached->RefCount;

  UINTN Kept = 0;
  for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry);) {
    LIST_LINK* Next = ListNext(List, Entry);
    // The limit holds per bucket. With 63 entries present the new one makes 64, and the last,
    // least recently used, is dropped. The new entry is at the head and so is never the one to go.
    if (++Kept > IP4_ROUTE_CACHE_MAX) {
      ListRemove(Entry);
      Ip4RouteCacheEntryRelease(CACHE_FROM_LINK(Entry));
    }
    Entry = Next;
  }
  return Cached;
}

EFI_STATUS Ip4RouteTableExport(const IP4_ROUTE_AREA* Table, EFI_IP4_ROUTE_TABLE** Routes, UINT32* Count) {
  // On entry *Routes must be null or a pool allocation; an uninitialised pointer would be freed
  // here.
  if (*Routes) PoolFree(*Routes);
  *Routes = nullptr;
  *Count = 0;
  // Counts this table and the one directly behind it; the loop below visits the same two.
  const UINT32 Total = Table->RouteCount + (Table->Next ? Table->Next->RouteCount : 0);
  if (Total == 0) return EFI_SUCCESS;
  auto* Exported = static_cast<EFI_IP4_ROUTE_TABLE*>(PoolAlloc(Total * sizeof(EFI_IP4_ROUTE_TABLE)));
  if (!Exported) return EFI_OUT_OF_RESOURCES;

  UINT32 Filled = 0;
  for (INTN Prefix = 32; Prefix >= 0; --Prefix) {
    for (const IP4_ROUTE_AREA* Area : {Table, static_cast<const IP4_ROUTE_AREA*>(Table->Next)}) {
      if (!Area) continue;
      const LIST_LINK* List = &Area->Routes[Prefix];
      for (LIST_LINK* Entry = ListFirst(List); !ListIsHead(List, Entry) && Filled < Total;
           Entry = ListNext(List, Entry)) {
        const IP4_ROUTE_RECORD* Route = ROUTE_FROM_LINK(Entry);
        Exported[Filled++] = {NetworkOrder(Route->Destination & Route->Mask), NetworkOrder(Route->Mask),
                              NetworkOrder(Route->Gateway)};
      }
    }
  }
  *Routes = Exported;
  *Count = Filled;
  return EFI_SUCCESS;
}
