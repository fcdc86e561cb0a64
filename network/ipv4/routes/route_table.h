// Route tables of the IPv4 driver: 33 lists of routes by prefix length, an optional more general table behind
// them, and a bounded cache of next-hop decisions per table. Addresses are in host order. Used at TPL_CALLBACK.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/network/ip4.h"

constexpr UINT32 IP4_DIRECT_ROUTE = 0x01;
constexpr UINTN IP4_ROUTE_CACHE_HASH = 31;
constexpr UINTN IP4_ROUTE_CACHE_MAX = 63;

struct IP4_ROUTE_RECORD {
  LIST_LINK Link;
  INTN RefCount;
  UINT32 Destination;  // unmasked
  UINT32 Mask;
  UINT32 Gateway;  // 0 for a direct route
  UINT32 Flags;
};

struct IP4_ROUTE_CACHE_RECORD {
  LIST_LINK Link;
  INTN RefCount;
  UINT32 Destination;
  UINT32 Source;
  UINT32 NextHop;
  UINTN Tag;  // the route it was made from
};

struct IP4_ROUTE_AREA {
  INTN RefCount;
  UINT32 RouteCount;  // not counting the next table
  LIST_LINK Routes[33];
  IP4_ROUTE_AREA* Next;  // the owner releases the reference this holds
  LIST_LINK Cache[IP4_ROUTE_CACHE_HASH];
};

IP4_ROUTE_RECORD* Ip4RouteEntryCreate(UINT32 Destination, UINT32 Mask, UINT32 Gateway);
void Ip4RouteEntryRelease(IP4_ROUTE_RECORD* Route);
IP4_ROUTE_CACHE_RECORD* Ip4RouteCacheEntryCreate(UINT32 Destination, UINT32 Source, UINT32 NextHop, UINTN Tag);
void Ip4RouteCacheEntryRelease(IP4_ROUTE_CACHE_RECORD* Entry);
void Ip4RouteCacheInit(LIST_LINK* Cache);
void Ip4RouteCacheClear(LIST_LINK* Cache);
void Ip4RouteCachePurge(LIST_LINK* Cache, UINTN Tag);

IP4_ROUTE_AREA* Ip4RouteTableCreate();
// The next table is not released here.
void Ip4RouteTableRelease(IP4_ROUTE_AREA* Table);
// The mask is contiguous. EFI_ACCESS_DENIED for a route already there.
EFI_STATUS Ip4RouteAdd(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Mask, UINT32 Gateway);
EFI_STATUS Ip4RouteDelete(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Mask, UINT32 Gateway);
// One reference for the caller.
IP4_ROUTE_CACHE_RECORD* Ip4RouteCacheLookup(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Source);
IP4_ROUTE_RECORD* Ip4RouteBestMatch(IP4_ROUTE_AREA* Table, UINT32 Destination);
// The next hop; the caller drops its reference with Ip4RouteCacheEntryRelease.
IP4_ROUTE_CACHE_RECORD* Ip4RouteLookup(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Source);
// The routes of the table and of its next table, longest prefix first, in network order, in a new pool array
// (NULL and 0 when there are none). *Routes is freed first.
EFI_STATUS Ip4RouteTableExport(const IP4_ROUTE_AREA* Table, EFI_IP4_ROUTE_TABLE** Routes, UINT32* Count);
