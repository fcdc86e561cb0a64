#include "network/ipv4/config/config2_items.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {

struct Config2Items : ::testing::Test {
  FakeBootServices Services;
  IP4_CONFIG2_ITEM_SLOT Item{.Status = EFI_NOT_FOUND};
  IP4_ROUTE_AREA* Routes = nullptr;
  void SetUp() override { Routes = Ip4RouteTableCreate(); }
  void TearDown() override {
    if (Item.Data) PoolFree(Item.Data);
    Ip4RouteTableRelease(Routes);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
  UINT32 DefaultHop() {
    IP4_ROUTE_CACHE_RECORD* Entry = Ip4RouteLookup(Routes, 0x08080808, 0);
    if (!Entry) return 0;
    const UINT32 Hop = Entry->NextHop;
    Ip4RouteCacheEntryRelease(Entry);
    Ip4RouteCacheClear(Routes->Cache);
    Ip4RouteCacheInit(Routes->Cache);
    return Hop;
  }
};

TEST_F(Config2Items, AddressListsHoldUsableHostsOnlyOnce) {
  const struct {
    std::vector<UINT8> Bytes;
    EFI_STATUS Status;
  } Cases[] = {
      {{10, 0, 2, 3}, EFI_SUCCESS},
      {{10, 0, 2, 3, 10, 0, 2, 3}, EFI_INVALID_PARAMETER},
      {{0, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {{255, 255, 255, 255}, EFI_INVALID_PARAMETER},
      {{224, 0, 0, 1}, EFI_INVALID_PARAMETER},
      {{10, 0, 2}, EFI_BAD_BUFFER_SIZE},
      {{}, EFI_BAD_BUFFER_SIZE},
  };
  for (const auto& Case : Cases) {
    IP4_CONFIG2_ITEM_SLOT Dns{.Status = EFI_NOT_FOUND};
    EXPECT_EQ(Ip4Cfg2SetDnsList(&Dns, Case.Bytes.size(), Case.Bytes.data()), Case.Status);
    EXPECT_EQ(Ip4Cfg2SetGateways(&Item, Ip4Config2PolicyStatic, Routes, Case.Bytes.size(), Case.Bytes.data()),
              Case.Status);
    if (Dns.Data) PoolFree(Dns.Data);
  }
}

TEST_F(Config2Items, ASameDnsListChangesNothingAndADifferentOneReplacesIt) {
  const UINT8 Two[] = {10, 0, 2, 3, 8, 8, 8, 8};
  const UINT8 Swapped[] = {8, 8, 8, 8, 10, 0, 2, 3};
  const UINT8 One[] = {1, 1, 1, 1};
  EXPECT_EQ(Ip4Cfg2SetDnsList(&Item, 8, Two), EFI_SUCCESS);
  EXPECT_EQ(Ip4Cfg2SetDnsList(&Item, 8, Swapped), EFI_ABORTED);
  EXPECT_EQ(Ip4Cfg2SetDnsList(&Item, 4, One), EFI_SUCCESS);
  EXPECT_EQ(Item.DataSize, 4u);
  EXPECT_EQ(static_cast<UINT8*>(Item.Data)[0], 1);
}

TEST_F(Config2Items, GatewaysCarryTheirDefaultRoutesAndComeBackAfterARebuild) {
  const UINT8 First[] = {10, 0, 2, 2};
  const UINT8 Second[] = {10, 0, 2, 4};
  EXPECT_EQ(Ip4Cfg2SetGateways(&Item, Ip4Config2PolicyDhcp, Routes, 4, First), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Ip4Cfg2SetGateways(&Item, Ip4Config2PolicyStatic, Routes, 4, First), EFI_SUCCESS);
  EXPECT_EQ(DefaultHop(), 0x0A000202u);
  ASSERT_EQ(Ip4Cfg2SetGateways(&Item, Ip4Config2PolicyStatic, Routes, 4, Second), EFI_SUCCESS);
  EXPECT_EQ(DefaultHop(), 0x0A000204u) << "the old gateway's route is gone";
  EXPECT_EQ(Routes->RouteCount, 1u);

  Ip4RouteTableRelease(Routes);
  Routes = Ip4RouteTableCreate();  // a new manual address builds the table anew
  EXPECT_EQ(DefaultHop(), 0u);
  Ip4Cfg2AddGatewayRoutes(&Item, Routes);
  EXPECT_EQ(DefaultHop(), 0x0A000204u);

  const UINT8 Both[] = {10, 0, 2, 2, 10, 0, 2, 4};
  Services.AllocationsLeft = 0;
  EXPECT_EQ(Ip4Cfg2SetGateways(&Item, Ip4Config2PolicyStatic, Routes, 8, Both), EFI_OUT_OF_RESOURCES);
  Services.AllocationsLeft = -1;
  EXPECT_EQ(Routes->RouteCount, 1u) << "nothing changed without memory";
}

TEST_F(Config2Items, AManualAddressNeedsWholePairsAndAContiguousMask) {
  const struct {
    std::vector<UINT8> Bytes;
    EFI_STATUS Status;
  } Cases[] = {
      {{192, 168, 5, 9, 255, 255, 255, 0}, EFI_SUCCESS},
      {{192, 168, 5, 9, 255, 255, 255, 0, 10, 0, 0, 1, 255, 0, 255, 0}, EFI_SUCCESS},  // only the first is applied
      {{192, 168, 5, 9, 255, 0, 255, 0}, EFI_INVALID_PARAMETER},
      {{192, 168, 5, 9, 255, 255, 255, 0, 1, 2, 3, 4}, EFI_BAD_BUFFER_SIZE},
      {{}, EFI_BAD_BUFFER_SIZE},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(Ip4Cfg2CheckManualAddress(Case.Bytes.size(), Case.Bytes.data()), Case.Status) << Case.Bytes.size();
}

}  // namespace
