/*
 * Feeds hand-made IPv4 fragments into a reassembly table and checks when a datagram comes out,
 * what it holds and what stays allocated. Fragment builds a packet whose data bytes follow from
 * their offsets, so Expected can state the joined data without keeping a copy of the input. The
 * fixture's table is shared by all inserts of a test, and its teardown clears it before looking
 * for leaked blocks.
 */
#include "network/ipv4/datagrams/reassembly.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_boot_services.h"

namespace {

struct PIECE {
  INTN Start, Length;
  bool More;
};

// A received fragment as the header checks leave it: host-order header before the data, data cut to the payload,
// and each data byte the low byte of its offset in the datagram.
NET_PACKET_BUFFER* Fragment(const PIECE& Piece, UINT16 Id = 7) {
  NET_PACKET_BUFFER* Packet = NetBufCreate(UINT32(20 + Piece.Length));
  UINT8* Bytes = NetBufExtend(Packet, UINT32(20 + Piece.Length), FALSE);
  auto* Head = reinterpret_cast<IP4_HEAD*>(Bytes);
  *Head = {};
  Head->Ver = 4, Head->HeadLen = 5, Head->Id = Id, Head->Protocol = 17;
  Head->Src = 0x0A000202, Head->Dst = 0x0A00020F;
  // The header counts offsets in units of 8 bytes, so Start must be a multiple of 8: a piece at 16
  // with more to come stores 2 plus the more-fragments bit.
  Head->Fragment = UINT16(Piece.Start / 8) | (Piece.More ? IP4_HEAD_MF_MASK : 0);
  for (INTN Index = 0; Index < Piece.Length; ++Index) Bytes[20 + Index] = UINT8(Piece.Start + Index);
  Packet->NetworkHeader = Bytes;
  // Cutting from the front leaves only data in TotalSize, while NetworkHeader still points at the
  // header that is read back from the joined packet.
  NetBufCut(Packet, 20, TRUE);
  IP4_FRAGMENT_INFO* Info = Ip4FragmentInfo(Packet);
  Info->CastType = IP4_LOCAL_HOST;
  Info->Start = Piece.Start, Info->Length = Piece.Length, Info->End = Piece.Start + Piece.Length;
  return Packet;
}

std::vector<UINT8> Data(NET_PACKET_BUFFER* Packet) {
  std::vector<UINT8> Bytes(Packet->TotalSize);
  NetBufCopyOut(Packet, 0, Packet->TotalSize, Bytes.data());
  return Bytes;
}

std::vector<UINT8> Expected(INTN Length) {
  std::vector<UINT8> Bytes(Length);
  for (INTN Index = 0; Index < Length; ++Index) Bytes[Index] = UINT8(Index);
  return Bytes;
}

struct Reassembly : ::testing::Test {
  FakeBootServices Services;
  IP4_REASSEMBLY_TABLE Table;
  void SetUp() override { Ip4ReasmTableInit(&Table); }
  void TearDown() override {
    Ip4ReasmTableClear(&Table);
    EXPECT_EQ(Table.FragmentCount, 0u);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
};

TEST_F(Reassembly, FragmentsInAnyOrderAndOverlapJoinIntoTheDatagram) {
  // Pieces are start, length and more. In "trimmed onto a held start", 8..24 loses its head to
  // 0..16 and becomes 16..24, which begins where 16..40 is already held. In "bytes add up past the
  // end", 16 + 8 + 8 bytes equal the total of 32 although 16..24 is missing, so a byte count alone
  // must not complete a datagram.
  const struct {
    const char* Name;
    std::vector<PIECE> Pieces;
    int CompletesAt;  // -1: never
    INTN Total;
  } Cases[] = {
      {"in order", {{0, 16, true}, {16, 16, true}, {32, 8, false}}, 2, 40},
      {"last first", {{32, 8, false}, {16, 16, true}, {0, 16, true}}, 2, 40},
      {"duplicate dropped", {{0, 16, true}, {0, 16, true}, {16, 8, false}}, 2, 24},
      {"head overlap trimmed", {{0, 16, true}, {8, 16, true}, {24, 8, false}}, 2, 32},
      {"tail overlap trimmed", {{16, 16, true}, {8, 16, true}, {0, 8, true}, {32, 8, false}}, 3, 40},
      {"covered fragment replaced", {{8, 8, true}, {0, 24, true}, {24, 8, false}}, 2, 32},
      {"trimmed onto a held start", {{0, 16, true}, {16, 24, true}, {8, 16, true}, {40, 8, false}}, 3, 48},
      {"missing middle", {{0, 16, true}, {32, 8, false}}, -1, 0},
      {"bytes add up past the end", {{0, 16, true}, {24, 8, false}, {40, 8, true}}, -1, 0},
      {"empty promise", {{0, 0, true}}, -1, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (int Index = 0; Index < int(Case.Pieces.size()); ++Index) {
      // The table takes over the fragment, whatever becomes of it; the test releases only a
      // completed packet.
      NET_PACKET_BUFFER* Whole = Ip4ReasmInsertFragment(&Table, Fragment(Case.Pieces[Index]));
      ASSERT_EQ(Whole != nullptr, Index == Case.CompletesAt) << Index;
      if (!Whole) continue;
      EXPECT_EQ(INTN(Whole->TotalSize), Case.Total);
      EXPECT_EQ(Data(Whole), Expected(Case.Total));
      EXPECT_EQ(Ip4HeadOf(Whole)->Id, 7);
      EXPECT_EQ(Ip4FragmentInfo(Whole)->Length, Case.Total);
      EXPECT_EQ(Table.FragmentCount, 0u) << "a completed entry leaves the table";
      NetBufRelease(Whole);
    }
    // Every case uses id 7, so fragments left by an incomplete case would otherwise join the next
    // one.
    Ip4ReasmTableClear(&Table);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
}

TEST_F(Reassembly, AnIncompleteDatagramIsDroppedAfterItsLife) {
  EXPECT_EQ(Ip4ReasmInsertFragment(&Table, Fragment({0, 16, true})), nullptr);
  // These are 119 ticks, one short of the entry's life; the next one drops it.
  for (int Tick = 1; Tick < 120; ++Tick) Ip4ReasmTableTick(&Table);
  EXPECT_EQ(Table.FragmentCount, 1u);
  Ip4ReasmTableTick(&Table);
  EXPECT_EQ(Table.FragmentCount, 0u);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST_F(Reassembly, AFloodOfEndlessFragmentsStaysBoundedAndAGoodDatagramStillJoins) {
  // Offset 8 with more to come is neither a beginning nor an end, so none of these datagrams can
  // complete.
  for (UINT32 Id = 0; Id < 3 * IP4_MAX_FRAGMENTS_HELD; ++Id) {
    EXPECT_EQ(Ip4ReasmInsertFragment(&Table, Fragment({8, 8, true}, UINT16(Id))), nullptr);
    ASSERT_LE(Table.FragmentCount, IP4_MAX_FRAGMENTS_HELD);
  }
  const UINTN Held = Services.LiveBlocks();
  EXPECT_LE(Held, 4 * IP4_MAX_FRAGMENTS_HELD) << "header, vector, block and entry per fragment at most";
  // One datagram made of endless pieces cannot pass the bound either.
  for (INTN Start = 0; Start < 8 * INTN(IP4_MAX_FRAGMENTS_HELD) + 64; Start += 8)
    Ip4ReasmInsertFragment(&Table, Fragment({Start, 8, true}, 60000));
  EXPECT_LE(Table.FragmentCount, IP4_MAX_FRAGMENTS_HELD);

  // The bound may not be kept by turning newcomers away: both pieces must still find room after
  // the flood.
  EXPECT_EQ(Ip4ReasmInsertFragment(&Table, Fragment({0, 16, true}, 50000)), nullptr);
  NET_PACKET_BUFFER* Whole = Ip4ReasmInsertFragment(&Table, Fragment({16, 4, false}, 50000));
  ASSERT_NE(Whole, nullptr);
  EXPECT_EQ(Data(Whole), Expected(20));
  NetBufRelease(Whole);
}

}  // namespace
