/*
 * Exercises an IPv4 routing table with its cache of resolved next hops, using two tables chained
 * as Instance to Default. A lookup that starts at Instance searches both, one that starts at
 * Default sees only that table. Results are cached in the table where the lookup began, keyed by
 * destination and source, so many checks depend on which pairs were looked up before. Entries
 * returned by a lookup are held and must be released, which the teardown's block count verifies.
 */
#include "network/ipv4/routes/route_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {

// A is widened before the shift because a promoted UINT8 of 128 or more would overflow a signed
// int at 24 bits. Ip(10, 0, 0, 1) gives 0x0A000001, in host order.
constexpr UINT32 Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return UINT32(A) << 24 | B << 16 | C << 8 | D; }
constexpr UINT32 MASK8 = 0xFF000000, MASK16 = 0xFFFF0000, MASK24 = 0xFFFFFF00;

struct RouteTable : ::testing::Test {
  FakeBootServices Services;
  IP4_ROUTE_AREA* Instance = nullptr;
  IP4_ROUTE_AREA* Default = nullptr;
  void SetUp() override {
    Instance = Ip4RouteTableCreate();
    Default = Ip4RouteTableCreate();
    ASSERT_TRUE(Instance && Default);
    Instance->Next = Default;
  }
  void TearDown() override {
    // Instance goes first, while the table its Next points to still exists.
    Ip4RouteTableRelease(Instance);
    Ip4RouteTableRelease(Default);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
  // Returns all ones when there is no route. The default source matters to callers: repeating a
  // destination with the same source can be answered from the cache.
  UINT32 NextHop(IP4_ROUTE_AREA* Table, UINT32 Destination, UINT32 Source = Ip(10, 0, 0, 9)) {
    IP4_ROUTE_CACHE_RECORD* Entry = Ip4RouteLookup(Table, Destination, Source);
    if (!Entry) return 0xFFFFFFFF;
    // The hop is copied out before the release, after which the entry may no longer be used.
    const UINT32 Hop = Entry->NextHop;
    Ip4RouteCacheEntryRelease(Entry);
    return Hop;
  }
};

TEST_F(RouteTable, TheLongestPrefixWinsOverTheWholeChain) {
  ASSERT_EQ(Ip4RouteAdd(Instance, Ip(10, 0, 0, 0), MASK8, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(10, 1, 0, 0), MASK16, Ip(10, 0, 0, 2)), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(10, 0, 0, 0), MASK8, Ip(10, 0, 0, 3)), EFI_SUCCESS);
  // A gateway of 0 marks a directly connected network, so the next hop is the destination itself.
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(192, 168, 5, 0), MASK24, 0), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, 0, 0, Ip(10, 0, 0, 254)), EFI_SUCCESS);
  const struct {
    UINT32 Destination, Hop;
  } Cases[] = {
      {Ip(10, 1, 2, 3), Ip(10, 0, 0, 2)},          // longer prefix in the next table
      {Ip(10, 2, 2, 3), Ip(10, 0, 0, 1)},          // equal length: the first table of the chain
      {Ip(192, 168, 5, 77), Ip(192, 168, 5, 77)},  // direct
      {Ip(8, 8, 8, 8), Ip(10, 0, 0, 254)},         // the default route matches everything
  };
  for (const auto& [Destination, Hop] : Cases) EXPECT_EQ(NextHop(Instance, Destination), Hop) << Destination;
  EXPECT_EQ(NextHop(Default, Ip(10, 2, 2, 3)), Ip(10, 0, 0, 3)) << "the default table alone";
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(10, 0, 0, 0), MASK8, Ip(10, 0, 0, 4)), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Default, Ip(10, 3, 0, 1)), Ip(10, 0, 0, 4)) << "within a list the newest route wins";
}

TEST_F(RouteTable, ADuplicateIsRefusedAndAMissingRouteIsNotFound) {
  EXPECT_EQ(Ip4RouteAdd(Instance, Ip(10, 1, 0, 0), MASK16, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(Ip4RouteAdd(Instance, Ip(10, 1, 7, 7), MASK16, Ip(10, 0, 0, 1)), EFI_ACCESS_DENIED)
      << "differs only outside the mask";
  // The gateway is part of a route's identity, so the same network through another gateway is a
  // second route and not a duplicate.
  EXPECT_EQ(Ip4RouteAdd(Instance, Ip(10, 1, 0, 0), MASK16, Ip(10, 0, 0, 2)), EFI_SUCCESS);
  EXPECT_EQ(Instance->RouteCount, 2u);
  EXPECT_EQ(Ip4RouteDelete(Instance, Ip(10, 1, 0, 0), MASK16, Ip(10, 0, 0, 3)), EFI_NOT_FOUND);
  EXPECT_EQ(Ip4RouteDelete(Instance, Ip(10, 1, 9, 9), MASK16, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  EXPECT_EQ(Instance->RouteCount, 1u);
  Services.AllocationsLeft = 0;
  EXPECT_EQ(Ip4RouteAdd(Instance, Ip(10, 2, 0, 0), MASK16, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Ip4RouteLookup(Instance, Ip(10, 1, 0, 1), 0), nullptr) << "no memory for the cache entry";
  Services.AllocationsLeft = -1;
  EXPECT_EQ(Ip4RouteLookup(Default, Ip(10, 1, 0, 1), 0), nullptr) << "no route at all";
}

TEST_F(RouteTable, CachedHopsStayUntilTheirRouteIsDeletedFromThatTable) {
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(10, 0, 0, 0), MASK8, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  // Both lookups use the one route in Default but leave separate cache entries, one in Instance
  // and one in Default.
  EXPECT_EQ(NextHop(Instance, Ip(10, 5, 5, 5)), Ip(10, 0, 0, 1));
  EXPECT_EQ(NextHop(Default, Ip(10, 5, 5, 5)), Ip(10, 0, 0, 1));
  ASSERT_EQ(Ip4RouteAdd(Instance, Ip(10, 5, 0, 0), MASK16, Ip(10, 0, 0, 7)), EFI_SUCCESS);
  EXPECT_EQ(NextHop(Instance, Ip(10, 5, 5, 5)), Ip(10, 0, 0, 1)) << "a new route leaves cached hops alone";
  // The changed source misses the cache, so the search runs again and the new 16-bit prefix beats
  // the 8-bit one.
  EXPECT_EQ(NextHop(Instance, Ip(10, 5, 5, 5), Ip(10, 0, 0, 8)), Ip(10, 0, 0, 7)) << "another source, fresh";

  ASSERT_EQ(Ip4RouteDelete(Default, Ip(10, 0, 0, 0), MASK8, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  // Looks at the cache alone, with the source that NextHop uses by default; a full lookup could
  // resolve the destination afresh and hide the difference.
  IP4_ROUTE_CACHE_RECORD* Stale = Ip4RouteCacheLookup(Instance, Ip(10, 5, 5, 5), Ip(10, 0, 0, 9));
  ASSERT_NE(Stale, nullptr) << "entries that another table made from the route stay";
  Ip4RouteCacheEntryRelease(Stale);
  EXPECT_EQ(Ip4RouteCacheLookup(Default, Ip(10, 5, 5, 5), Ip(10, 0, 0, 9)), nullptr);
}

TEST_F(RouteTable, ABucketKeepsItsSixtyThreeMostRecentEntries) {
  ASSERT_EQ(Ip4RouteAdd(Default, 0, 0, Ip(10, 0, 0, 1)), EFI_SUCCESS);
  // Destinations 31 apart with one source share a bucket.
  const auto Destination = [](UINT32 Index) { return Ip(20, 0, 0, 0) + 31 * Index; };
  // This reference is kept across the eviction below, to show that leaving the bucket does not
  // free an entry in use.
  IP4_ROUTE_CACHE_RECORD* Held = Ip4RouteLookup(Default, Destination(0), 0);
  ASSERT_NE(Held, nullptr);
  // Together with the held one this makes 63 entries, a full bucket.
  for (UINT32 Index = 1; Index < 63; ++Index) NextHop(Default, Destination(Index), 0);
  NextHop(Default, Destination(1), 0);  // now the most recent
  // The 64th entry pushes out destination 0, the oldest.
  NextHop(Default, Destination(63), 0);
  for (UINT32 Index : {0u, 2u}) {
    // The first one was the least recently used; after it, the third.
    EXPECT_EQ(Ip4RouteCacheLookup(Default, Destination(Index), 0), nullptr) << Index;
    // Adding destination 100 pushes out 2 and not 1, because 1 was looked up again above. The next
    // pass finds 2 gone.
    NextHop(Default, Destination(100 + Index), 0);
  }
  EXPECT_EQ(Held->NextHop, Ip(10, 0, 0, 1)) << "an evicted entry stays valid while held";
  Ip4RouteCacheEntryRelease(Held);
  IP4_ROUTE_CACHE_RECORD* Kept = Ip4RouteCacheLookup(Default, Destination(1), 0);
  ASSERT_NE(Kept, nullptr);
  Ip4RouteCacheEntryRelease(Kept);
  UINTN Count = 0;
  // With source 0 the bucket index is the destination modulo 31, equal for all of these since they
  // differ by multiples of 31.
  LIST_LINK* Bucket = &Default->Cache[Destination(0) % 31];
  for (LIST_LINK* Entry = ListFirst(Bucket); !ListIsHead(Bucket, Entry); Entry = ListNext(Bucket, Entry)) ++Count;
  EXPECT_EQ(Count, 63u);
}

TEST_F(RouteTable, ExportListsBothTablesLongestFirstInNetworkOrder) {
  ASSERT_EQ(Ip4RouteAdd(Instance, Ip(192, 168, 5, 9), MASK24, 0), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, 0, 0, Ip(192, 168, 5, 1)), EFI_SUCCESS);
  ASSERT_EQ(Ip4RouteAdd(Default, Ip(10, 0, 0, 0), MASK8, Ip(192, 168, 5, 2)), EFI_SUCCESS);
  EFI_IP4_ROUTE_TABLE* Routes = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(Ip4RouteTableExport(Instance, &Routes, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  const UINT8 Expected[3][12] = {
      {192, 168, 5, 0, 255, 255, 255, 0, 0, 0, 0, 0},
      {10, 0, 0, 0, 255, 0, 0, 0, 192, 168, 5, 2},
      {0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 5, 1},
  };
  for (UINT32 Index = 0; Index < 3; ++Index) EXPECT_EQ(std::memcmp(&Routes[Index], Expected[Index], 12), 0) << Index;
  // Unlinking Default leaves the export only Instance, which the deletion then empties. An empty
  // result is a success with a null pointer and a count of 0.
  Instance->Next = nullptr;
  Ip4RouteDelete(Instance, Ip(192, 168, 5, 0), MASK24, 0);
  ASSERT_EQ(Ip4RouteTableExport(Instance, &Routes, &Count), EFI_SUCCESS) << "frees the previous export";
  EXPECT_EQ(Routes, nullptr);
  EXPECT_EQ(Count, 0u);
}

}  // namespace
