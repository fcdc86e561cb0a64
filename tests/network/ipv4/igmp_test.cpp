/*
 * Drives the host side of IGMP against a fake link, with timer steps in place of a clock. Tests
 * join, leave, feed messages in through Receive and let time pass with Ticks; the code under test
 * answers through Send, Groups and McastIpToMac, and the first two log into the FAKE_LINK behind
 * the global Link. SetUp therefore has to point Link at the fixture's record before it sets up the
 * context. TearDown cleans the context up first and then expects no live pool block, which makes
 * the fixture's tests leak checks too.
 */
#include "network/ipv4/messages/igmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"

namespace {

struct SENT {
  UINT32 Destination;
  UINT8 Type;
  UINT32 Group;
};

struct FAKE_LINK {
  EFI_MANAGED_NETWORK_PROTOCOL Mnp{};
  std::vector<std::pair<bool, UINT8>> Filter;  // (join, last MAC byte)
  std::vector<SENT> Sent;
  EFI_STATUS SendStatus = EFI_SUCCESS;
};
FAKE_LINK* Link = nullptr;

EFI_STATUS EFIAPI McastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL*, BOOLEAN, EFI_IP_ADDRESS* Ip, EFI_MAC_ADDRESS* Mac) {
  const UINT8 Bytes[6] = {0x01, 0x00, 0x5E, UINT8(Ip->v4.Addr[1] & 0x7F), Ip->v4.Addr[2], Ip->v4.Addr[3]};
  std::memcpy(Mac->Addr, Bytes, 6);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Groups(EFI_MANAGED_NETWORK_PROTOCOL*, BOOLEAN Join, EFI_MAC_ADDRESS* Mac) {
  Link->Filter.push_back({Join != FALSE, Mac->Addr[5]});
  return EFI_SUCCESS;
}

EFI_STATUS Send(void*, NET_PACKET_BUFFER* Packet, const IP4_HEAD* Template, const UINT8* Options, UINT32 Length) {
  // A failure returns before the release below, so the packet still belongs to the caller, which
  // must free it. On success this callback frees it.
  if (EFI_ERROR(Link->SendStatus)) return Link->SendStatus;
  EXPECT_EQ(Template->Ttl, 1);
  EXPECT_EQ(Template->Protocol, 2);
  EXPECT_EQ(Length, 4u);
  EXPECT_EQ(Options[0], 0x94) << "router alert";
  UINT8 Message[8];
  EXPECT_EQ(NetBufCopyOut(Packet, 0, 8, Message), 8u);
  // The sum runs over the message with its checksum in place, which gives all ones when the
  // checksum is right.
  EXPECT_EQ(NetChecksumBytes(Message, 8), 0xFFFF);
  EXPECT_EQ(Message[1], 0) << "no response time in what a host sends";
  // Extending at the head works only if the sender left room for the largest IPv4 header in front
  // of the message.
  EXPECT_NE(NetBufExtend(Packet, IP4_MAX_HEADLEN, TRUE), nullptr);
  Link->Sent.push_back(
      {Template->Dst, Message[0], UINT32(Message[4]) << 24 | Message[5] << 16 | Message[6] << 8 | Message[7]});
  NetBufRelease(Packet);
  return EFI_SUCCESS;
}

constexpr UINT32 GROUP = 0xEF010101;     // 239.1.1.1
constexpr UINT32 SAME_MAC = 0xEF810101;  // 239.129.1.1 maps to the same MAC
constexpr UINT32 OTHER = 0xE0000105;     // 224.0.1.5

struct Igmp : ::testing::Test {
  FakeBootServices Services;
  FAKE_LINK Fake;
  IP4_IGMP_CONTEXT Context;
  IP4_IGMP_PORT Port{&Fake.Mnp, Send, nullptr};

  void SetUp() override {
    Link = &Fake;
    Fake.Mnp.McastIpToMac = McastIpToMac;
    Fake.Mnp.Groups = Groups;
    ASSERT_EQ(Ip4IgmpSetUp(&Context, Port), EFI_SUCCESS);
    // Drops filter calls made during set-up, so that a test compares only its own.
    Fake.Filter.clear();
  }
  void TearDown() override {
    Ip4IgmpCleanUp(&Context);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
    Link = nullptr;
  }
  // Size may be at most 8, the length of the array copied from; 7 cuts the message short. The
  // packet is not released here: Ip4IgmpInput must dispose of it on refusals too, or TearDown
  // finds a live block.
  void Receive(UINT8 Type, UINT8 Response, UINT32 Group, bool Corrupt = false, UINT32 Size = 8) {
    UINT8 Message[8] = {Type, Response, 0, 0, UINT8(Group >> 24), UINT8(Group >> 16), UINT8(Group >> 8), UINT8(Group)};
    const UINT16 Sum = UINT16(~NetChecksumBytes(Message, 8) ^ (Corrupt ? 1 : 0));
    std::memcpy(Message + 2, &Sum, 2);
    NET_PACKET_BUFFER* Packet = NetBufCreate(Size);
    std::memcpy(NetBufExtend(Packet, Size, FALSE), Message, Size);
    Ip4IgmpInput(&Context, Packet);
  }
  void Ticks(int Count) {
    while (Count-- > 0) Ip4IgmpTimerStep(&Context, Port);
  }
  // Only for a group that has a record, since the lookup gives null for others.
  INTN Delay(UINT32 Group) { return Ip4IgmpFindGroup(&Context, Group)->DelayTime; }
};

TEST_F(Igmp, JoiningTwiceReportsOnceAndTheLastLeaveSendsTheLeave) {
  ASSERT_EQ(Ip4IgmpJoin(&Context, Port, GROUP), EFI_SUCCESS);
  ASSERT_EQ(Ip4IgmpJoin(&Context, Port, GROUP), EFI_SUCCESS);
  ASSERT_EQ(Fake.Sent.size(), 1u);
  EXPECT_EQ(Fake.Sent[0].Destination, GROUP);
  EXPECT_EQ(Fake.Sent[0].Type, IGMP_V2_MEMBERSHIP_REPORT);
  EXPECT_EQ(Ip4IgmpLeave(&Context, Port, GROUP), EFI_SUCCESS);
  EXPECT_EQ(Fake.Sent.size(), 1u);
  EXPECT_EQ(Ip4IgmpLeave(&Context, Port, GROUP), EFI_SUCCESS);
  ASSERT_EQ(Fake.Sent.size(), 2u);
  EXPECT_EQ(Fake.Sent[1].Destination, IP4_ALLROUTER_ADDRESS);
  EXPECT_EQ(Fake.Sent[1].Type, IGMP_LEAVE_GROUP);
  // Two joins and two leaves reach the link's filter as one call each: the first join and the last
  // leave.
  EXPECT_EQ(Fake.Filter, (std::vector<std::pair<bool, UINT8>>{{true, 1}, {false, 1}}));
  EXPECT_EQ(Ip4IgmpLeave(&Context, Port, GROUP), EFI_NOT_FOUND);
}

TEST_F(Igmp, TwoGroupsOnOneMacKeepItInTheFilterUntilBothLeave) {
  Ip4IgmpJoin(&Context, Port, GROUP);
  Ip4IgmpJoin(&Context, Port, SAME_MAC);
  Ip4IgmpLeave(&Context, Port, GROUP);
  // The two entries are the two joins. The first leave adds none, because the other group still
  // needs the MAC.
  EXPECT_EQ(Fake.Filter.size(), 2u) << "no leave of the shared MAC";
  Ip4IgmpLeave(&Context, Port, SAME_MAC);
  EXPECT_EQ(Fake.Filter.back(), (std::pair<bool, UINT8>{false, 1}));
}

TEST_F(Igmp, AVersionOneRouterChangesReportsAndSilencesLeavesForItsLifetime) {
  // A response time of 0 marks the query as one from a version-1 router.
  Receive(IGMP_MEMBERSHIP_QUERY, 0, 0);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 10) << "a general query reaches the all-systems record too";
  Ip4IgmpJoin(&Context, Port, GROUP);
  EXPECT_EQ(Fake.Sent.back().Type, IGMP_V1_MEMBERSHIP_REPORT);
  Ip4IgmpLeave(&Context, Port, GROUP);
  EXPECT_EQ(Fake.Sent.back().Type, IGMP_V1_MEMBERSHIP_REPORT) << "no leave message";
  Ticks(400);
  Ip4IgmpJoin(&Context, Port, GROUP);
  EXPECT_EQ(Fake.Sent.back().Type, IGMP_V2_MEMBERSHIP_REPORT) << "after 400 seconds";
  Ip4IgmpLeave(&Context, Port, GROUP);
}

TEST_F(Igmp, QueriesScheduleReportsThatAnotherHostsReportCancels) {
  Ip4IgmpJoin(&Context, Port, GROUP);
  Ip4IgmpJoin(&Context, Port, OTHER);
  Ticks(9);
  EXPECT_EQ(Delay(GROUP), 1);
  // The response time counts tenths of a second and a step is one second, so 25 / 10 gives 2
  // steps. A query may shorten a pending delay but not lengthen it, which keeps GROUP and OTHER at
  // 1.
  Receive(IGMP_MEMBERSHIP_QUERY, 25, 0);
  EXPECT_EQ(Delay(GROUP), 1) << "already due sooner";
  EXPECT_EQ(Delay(OTHER), 1);
  EXPECT_EQ(Delay(IP4_ALLSYSTEM_ADDRESS), 2);
  Fake.Sent.clear();
  Receive(IGMP_V2_MEMBERSHIP_REPORT, 0, OTHER);
  // GROUP is due at the first step and all-systems at the second, the order the next checks rely
  // on.
  Ticks(2);
  ASSERT_EQ(Fake.Sent.size(), 2u) << "the group and all-systems; not the one another host reported";
  EXPECT_EQ(Fake.Sent[0].Group, GROUP);
  Fake.Sent.clear();
  Ip4IgmpLeave(&Context, Port, OTHER);
  EXPECT_TRUE(Fake.Sent.empty()) << "another host reported last";

  Receive(IGMP_MEMBERSHIP_QUERY, 50, IP4_ALLSYSTEM_ADDRESS);
  EXPECT_EQ(Delay(GROUP), 0) << "a query for 224.0.0.1 schedules nothing";
  Receive(IGMP_MEMBERSHIP_QUERY, 50, GROUP, true);
  EXPECT_EQ(Delay(GROUP), 0) << "a wrong checksum";
  Receive(IGMP_MEMBERSHIP_QUERY, 50, GROUP, false, 7);
  EXPECT_EQ(Delay(GROUP), 0) << "7 bytes";
  Receive(IGMP_MEMBERSHIP_QUERY, 50, GROUP);
  EXPECT_EQ(Delay(GROUP), 5);
  Ip4IgmpLeave(&Context, Port, GROUP);
}

TEST_F(Igmp, AReportThatCannotLeaveFailsTheJoinAndLeaksNothing) {
  Fake.SendStatus = EFI_NOT_FOUND;
  EXPECT_EQ(Ip4IgmpJoin(&Context, Port, GROUP), EFI_NOT_FOUND);
  EXPECT_EQ(Ip4IgmpFindGroup(&Context, GROUP), nullptr);
  // Ten tenths make one step, so two steps are enough to reach the failing send.
  Receive(IGMP_MEMBERSHIP_QUERY, 10, 0);
  Ticks(2);  // the all-systems report fails to go: its packet is released
  Fake.SendStatus = EFI_SUCCESS;
}

TEST(Ip4GroupArray, AddsAtTheEndAndRemovesTheFirstMatch) {
  FakeBootServices Services;
  const UINT32 Start[] = {1, 2, 1};
  UINT32* Grown = Ip4GroupArrayAdd(Start, 3, 9);
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(Grown[3], 9u);
  // Removing 1 from {1, 2, 1, 9} takes the entry at index 0, moves the rest down and returns the
  // new count, 3. The later 1 stays.
  EXPECT_EQ(Ip4GroupArrayRemove(Grown, 4, 1), 3u);
  EXPECT_EQ(std::vector<UINT32>(Grown, Grown + 3), (std::vector<UINT32>{2, 1, 9}));
  PoolFree(Grown);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

}  // namespace
