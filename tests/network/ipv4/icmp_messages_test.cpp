#include "network/ipv4/messages/icmp_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fake_boot_services.h"

namespace {

std::vector<UINT8> Message(UINT8 Type, UINT32 Size, bool Checksum = true) {
  std::vector<UINT8> Bytes(Size, 0);
  if (Size > 0) Bytes[0] = Type;
  for (UINT32 Index = 4; Index < Size; ++Index) Bytes[Index] = UINT8(Index * 7);
  if (Checksum && Size >= 4) {
    const UINT16 Sum = UINT16(~NetChecksumBytes(Bytes.data(), Size));
    std::memcpy(&Bytes[2], &Sum, 2);
  }
  return Bytes;
}

// The message spread over two blocks, as a reassembled datagram may be.
struct SPLIT {
  std::vector<UINT8> Bytes;
  NET_PACKET_FRAGMENT Parts[2];
  NET_PACKET_BUFFER* Packet;
  explicit SPLIT(std::vector<UINT8> Given) : Bytes(std::move(Given)) {
    const UINT32 Half = UINT32(Bytes.size()) / 2 | 1;
    const UINT32 First = std::min<UINT32>(Half, UINT32(Bytes.size()));
    Parts[0] = {First, Bytes.data()};
    Parts[1] = {UINT32(Bytes.size()) - First, Bytes.data() + First};
    Packet = NetBufWrapBlocks(Parts, Parts[1].Length ? 2 : 1, 0, 0, [](void*) {}, nullptr);
  }
  ~SPLIT() { NetBufRelease(Packet); }
};

TEST(IcmpMessages, ReceivedMessagesAreClassedOnlyWhenWhole) {
  FakeBootServices Services;
  std::vector<UINT8> BadSum = Message(ICMP_ECHO_REQUEST, 64);
  BadSum[2] ^= 0x40;
  const struct {
    const char* Name;
    std::vector<UINT8> Bytes;
    UINT8 Class;
  } Cases[] = {
      {"an echo request", Message(8, 1008), IP4_ICMP_QUERY_MESSAGE},
      {"a zero checksum field is not verified", Message(8, 64, false), IP4_ICMP_QUERY_MESSAGE},
      {"a wrong checksum", BadSum, IP4_ICMP_INVALID_CLASS},
      {"type 17", Message(17, 64), IP4_ICMP_INVALID_CLASS},
      {"3 bytes", Message(8, 3), IP4_ICMP_INVALID_CLASS},
      {"a query of 7 bytes", Message(13, 7), IP4_ICMP_INVALID_CLASS},
      {"a port-unreachable error", Message(3, 36), IP4_ICMP_ERROR_MESSAGE},
      {"an error of 27 bytes", Message(3, 27), IP4_ICMP_INVALID_CLASS},
      {"an unhandled type", Message(9, 64), IP4_ICMP_INVALID_CLASS},
      {"a timestamp request", Message(13, 20), IP4_ICMP_QUERY_MESSAGE},
  };
  for (const auto& Case : Cases) {
    SPLIT Split(Case.Bytes);
    EXPECT_EQ(Ip4IcmpCheckMessage(Split.Packet), Case.Class) << Case.Name;
  }
  EXPECT_EQ(Ip4IcmpClassOf(5), IP4_ICMP_ERROR_MESSAGE);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(IcmpMessages, AnEchoReplyKeepsEverythingButTheTypeAndChecksum) {
  FakeBootServices Services;
  std::vector<UINT8> Request = Message(ICMP_ECHO_REQUEST, 1008);
  Request[4] = 0x12, Request[5] = 0x34, Request[6] = 0x00, Request[7] = 0x07;
  Request[2] = Request[3] = 0;
  const UINT16 Sum = UINT16(~NetChecksumBytes(Request.data(), 1008));
  std::memcpy(&Request[2], &Sum, 2);
  SPLIT Split(Request);
  NET_PACKET_BUFFER* Reply = Ip4IcmpMakeEchoReply(Split.Packet);
  ASSERT_NE(Reply, nullptr);
  std::vector<UINT8> Bytes(Reply->TotalSize);
  NetBufCopyOut(Reply, 0, Reply->TotalSize, Bytes.data());
  ASSERT_EQ(Bytes.size(), 1008u);
  EXPECT_EQ(Bytes[0], ICMP_ECHO_REPLY);
  EXPECT_TRUE(std::equal(Bytes.begin() + 4, Bytes.end(), Request.begin() + 4)) << "identifier, sequence, data";
  EXPECT_EQ(NetChecksumBytes(Bytes.data(), 1008), 0xFFFF);
  EXPECT_NE(NetBufExtend(Reply, IP4_MAX_HEADLEN, TRUE), nullptr);
  NetBufRelease(Reply);
  Services.AllocationsLeft = 0;
  EXPECT_EQ(Ip4IcmpMakeEchoReply(Split.Packet), nullptr);
  Services.AllocationsLeft = -1;
}

TEST(IcmpMessages, ARedirectMovesOnlyTheQuotedFlowAndOnlyFromItsNextHop) {
  FakeBootServices Services;
  IP4_ROUTE_AREA* Table = Ip4RouteTableCreate();
  Ip4RouteAdd(Table, 0, 0, 0x0A000001);
  const UINT32 Destination = 0x08080808, Source = 0x0A00020F, Other = 0x08080404;
  Ip4RouteCacheEntryRelease(Ip4RouteLookup(Table, Destination, Source));
  Ip4RouteCacheEntryRelease(Ip4RouteLookup(Table, Other, Source));
  Ip4IcmpRedirectCache(Table, Destination, Source, 0x0A000009, 0x0A000002);
  auto Hop = [&](UINT32 To) {
    IP4_ROUTE_CACHE_RECORD* Entry = Ip4RouteCacheLookup(Table, To, Source);
    const UINT32 Next = Entry->NextHop;
    Ip4RouteCacheEntryRelease(Entry);
    return Next;
  };
  EXPECT_EQ(Hop(Destination), 0x0A000001u) << "not sent by the flow's next hop";
  Ip4IcmpRedirectCache(Table, Destination, Source, 0x0A000001, 0x0A000002);
  EXPECT_EQ(Hop(Destination), 0x0A000002u);
  EXPECT_EQ(Hop(Other), 0x0A000001u);
  Ip4IcmpRedirectCache(Table, 0x01010101, Source, 0x0A000001, 0x0A000002);  // no flow cached: nothing
  Ip4RouteTableRelease(Table);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

}  // namespace
