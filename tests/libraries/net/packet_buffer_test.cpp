/*
 * Exercises the NetBuf functions and the buffer queue on memory whose content and lifetime the
 * tests control. External blocks hold bytes that count up from zero, so a byte's value tells its
 * offset, and the result of an operation is compared with a freshly counted vector. Lifetime is
 * seen from two sides: the free callback's counter shows when the blocks were handed back, and
 * FakeBootServices counts the allocations still live. The fake is therefore set up before the
 * first buffer is made, and the external blocks have to outlive the buffers that wrap them.
 */
#include "libraries/net/packet_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "support/fake_boot_services.h"

namespace {

// External blocks with a free callback that counts its calls.
struct EXTERNAL {
  // Owns the bytes that Fragments points into, so the blocks must not be resized once the
  // constructor is done.
  std::vector<std::vector<UINT8>> Blocks;
  std::vector<NET_PACKET_FRAGMENT> Fragments;
  int Freed = 0;

  explicit EXTERNAL(std::initializer_list<UINT32> Lengths) {
    // The counter runs on from block to block: lengths {3, 0, 5} give 0-2, nothing and 3-7. Value
    // and offset agree up to 256 bytes, after which the UINT8 wraps.
    UINT8 Next = 0;
    for (UINT32 Length : Lengths) {
      std::vector<UINT8> Block(Length);
      for (auto& Byte : Block) Byte = Next++;
      Blocks.push_back(std::move(Block));
    }
    // An empty block still gets its fragment, with length 0 and a data pointer that may be null.
    for (auto& Block : Blocks) Fragments.push_back({UINT32(Block.size()), Block.data()});
  }
  // Only counts the call, since the vectors own the memory.
  static void Free(void* Argument) { ++static_cast<EXTERNAL*>(Argument)->Freed; }
  // Hands this object to the callback as its argument, so it must stay at the same address until
  // the last buffer over its blocks is released.
  NET_PACKET_BUFFER* Wrap(UINT32 HeadSpace = 0, UINT32 HeaderLength = 0) {
    return NetBufWrapBlocks(Fragments.data(), UINT32(Fragments.size()), HeadSpace, HeaderLength, Free, this);
  }
};

// Flattens a buffer through NetBufCopyOut, so each comparison of content also checks that the copy
// crosses segment borders and reports the full TotalSize.
std::vector<UINT8> Data(const NET_PACKET_BUFFER* Buffer) {
  std::vector<UINT8> Bytes(Buffer->TotalSize);
  EXPECT_EQ(NetBufCopyOut(Buffer, 0, Buffer->TotalSize, Bytes.data()), Buffer->TotalSize);
  return Bytes;
}

// Builds the expected content: Counting(5, 2) is {5, 6}, the bytes at offsets 5 and 6 of an
// EXTERNAL.
std::vector<UINT8> Counting(UINT8 From, UINT32 Count) {
  std::vector<UINT8> Bytes(Count);
  std::iota(Bytes.begin(), Bytes.end(), From);
  return Bytes;
}

// Checks what must hold after any change to a buffer: Head and Tail lie in order within the block,
// Size equals their distance, and the sizes add up to TotalSize. An operation that moves a pointer
// but forgets one of the counters fails here.
void ExpectSegmentsSound(const NET_PACKET_BUFFER* Buffer) {
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index < Buffer->SegmentCount; ++Index) {
    const NET_PACKET_SEGMENT& Segment = Buffer->Segments[Index];
    EXPECT_LE(Segment.BlockStart, Segment.Head);
    EXPECT_LE(Segment.Head, Segment.Tail);
    EXPECT_LE(Segment.Tail, Segment.BlockEnd);
    EXPECT_EQ(Segment.Size, UINT32(Segment.Tail - Segment.Head));
    Sum += Segment.Size;
  }
  EXPECT_EQ(Sum, Buffer->TotalSize);
}

TEST(PacketBuffer, ACreatedBufferTakesHeadersInItsHeadRoomWithoutCopying) {
  FakeBootServices Services;
  NET_PACKET_BUFFER* Buffer = NetBufCreate(64);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Buffer->Signature, SIGNATURE_32('n', 'b', 'u', 'f'));
  EXPECT_EQ(Buffer->TotalSize, 0u);
  // Sets 20 of the 64 bytes aside in front, which leaves exactly 44 for the payload.
  NetBufMakeHeadroom(Buffer, 20);
  UINT8* Payload = NetBufExtend(Buffer, 44, FALSE);
  ASSERT_NE(Payload, nullptr);
  EXPECT_EQ(NetBufExtend(Buffer, 1, FALSE), nullptr) << "no tail room left";
  UINT8* Header = NetBufExtend(Buffer, 20, TRUE);
  // The header grows downwards from the payload, so its 20 bytes end where the payload begins and
  // nothing has to move.
  EXPECT_EQ(Header + 20, Payload);
  EXPECT_EQ(NetBufExtend(Buffer, 1, TRUE), nullptr);
  EXPECT_EQ(Buffer->TotalSize, 64u);
  ExpectSegmentsSound(Buffer);
  NetBufRelease(Buffer);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, ByteAtFindsTheByteAndItsSegmentAndNothingPastTheEnd) {
  FakeBootServices Services;
  // The bytes are 0-2 in segment 0 and 3-7 in segment 2. The total is 8, so offset 8 is the first
  // one past the end.
  EXTERNAL External({3, 0, 5});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  ASSERT_NE(Buffer, nullptr);
  UINT32 Index = 99;
  EXPECT_EQ(NetBufByteAt(Buffer, 8, &Index), nullptr);
  UINT8* Last = NetBufByteAt(Buffer, 7, &Index);
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(*Last, 7);
  EXPECT_EQ(Index, 2u) << "the empty segment holds no byte";
  // Offset 3 is the border case: segment 0 ends there and the empty segment 1 starts and ends
  // there, yet the byte belongs to segment 2.
  EXPECT_EQ(*NetBufByteAt(Buffer, 3, &Index), 3);
  EXPECT_EQ(Index, 2u);
  NetBufRelease(Buffer);
  EXPECT_EQ(External.Freed, 1);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, SubRangesSelectTheirBytesAcrossSegments) {
  FakeBootServices Services;
  EXTERNAL External({4, 4, 4});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  ASSERT_NE(Buffer, nullptr);
  // The blocks cover offsets 0-3, 4-7 and 8-11, so 3+6 touches all three while 5+2 lies in one.
  // Head space takes a segment of its own: 5+2 with 8 bytes of it gives 2. Refused are the empty
  // range, 11+2, which ends one past the 12 bytes, and 0xFFFFFFF0+0x20, whose 32-bit sum wraps to
  // 0x10 and would pass a plain end check.
  const struct {
    UINT32 Offset, Length, HeadSpace;
    bool Made;
    UINT32 Segments;
  } Cases[] = {
      {0, 0, 0, false, 0}, {11, 2, 0, false, 0}, {0, 12, 0, true, 3},
      {5, 2, 0, true, 1},  {5, 2, 8, true, 2},   {3, 6, 0, true, 3},
      {4, 4, 0, true, 1},  {8, 4, 16, true, 2},  {0xFFFFFFF0u, 0x20, 0, false, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Offset << "+" << Case.Length);
    NET_PACKET_BUFFER* Range = NetBufSubRange(Buffer, Case.Offset, Case.Length, Case.HeadSpace);
    ASSERT_EQ(Range != nullptr, Case.Made);
    // The assertion above has already ended the test on a mismatch, so this skips just the ranges
    // that are meant to be refused.
    if (!Range) continue;
    EXPECT_EQ(Range->SegmentCount, Case.Segments);
    EXPECT_EQ(Data(Range), Counting(UINT8(Case.Offset), Case.Length));
    ExpectSegmentsSound(Range);
    NetBufRelease(Range);
  }
  NetBufRelease(Buffer);
  EXPECT_EQ(External.Freed, 1);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, ASubRangeWithHeadSpaceTakesThatMuchHeaderAndKeepsTheParentsBlocksAlive) {
  FakeBootServices Services;
  EXTERNAL External({10, 10});
  NET_PACKET_BUFFER* Parent = External.Wrap();
  // Bytes 2-16 are the last 8 of the first block and the first 7 of the second.
  NET_PACKET_BUFFER* Range = NetBufSubRange(Parent, 2, 15, 20);
  ASSERT_NE(Range, nullptr);
  EXPECT_NE(NetBufExtend(Range, 20, TRUE), nullptr);
  EXPECT_EQ(NetBufExtend(Range, 1, TRUE), nullptr) << "the head space is used up";
  EXPECT_EQ(Range->TotalSize, 35u);
  // The parent goes first on purpose: the callback may run only when the last buffer over the
  // blocks is gone.
  NetBufRelease(Parent);
  EXPECT_EQ(External.Freed, 0) << "the range still looks at the blocks";
  const std::vector<UINT8> Bytes = Data(Range);
  // The 20 header bytes were never written, so the comparison starts behind them.
  EXPECT_EQ(std::vector<UINT8>(Bytes.begin() + 20, Bytes.end()), Counting(2, 15));
  NetBufRelease(Range);
  EXPECT_EQ(External.Freed, 1);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, WrappingGathersASpreadHeaderAndLeavesTheCallersArrayAlone) {
  FakeBootServices Services;
  {
    // The 20-byte header is exactly the first two blocks, 8 + 12, so they become one segment and
    // the third block stays as the other.
    EXTERNAL External({8, 12, 100});
    // Copied before the wrap, so that a length or pointer changed in the caller's array shows
    // afterwards.
    const auto Before = External.Fragments;
    NET_PACKET_BUFFER* Buffer = External.Wrap(0, 20);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Buffer->SegmentCount, 2u) << "the first two fragments are absorbed";
    EXPECT_EQ(Buffer->Segments[0].Size, 20u);
    EXPECT_EQ(Data(Buffer), Counting(0, 120));
    for (size_t Index = 0; Index < 3; ++Index) {
      EXPECT_EQ(External.Fragments[Index].Length, Before[Index].Length) << Index;
      EXPECT_EQ(External.Fragments[Index].Bytes, Before[Index].Bytes) << Index;
    }
    NetBufRelease(Buffer);
    EXPECT_EQ(External.Freed, 1);
  }
  {
    // Here the header ends inside a block: it takes all 8 bytes of the first and 12 of the second,
    // and 30 - 12 = 18 stay behind. The second fragment is thus the one whose start and length
    // could come back altered.
    EXTERNAL External({8, 30});
    const auto Before = External.Fragments;
    NET_PACKET_BUFFER* Buffer = External.Wrap(14, 20);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Buffer->SegmentCount, 2u) << "the gathered header and the rest of the second fragment";
    EXPECT_EQ(Buffer->Segments[1].Size, 18u);
    EXPECT_EQ(Data(Buffer), Counting(0, 38));
    EXPECT_NE(NetBufExtend(Buffer, 14, TRUE), nullptr);
    EXPECT_EQ(External.Fragments[1].Length, Before[1].Length);
    EXPECT_EQ(External.Fragments[1].Bytes, Before[1].Bytes);
    NetBufRelease(Buffer);
  }
  {
    // The first block's 40 bytes cover the header, so nothing is gathered and segment 0 still
    // points into the caller's memory.
    EXTERNAL External({40, 30});
    NET_PACKET_BUFFER* Buffer = External.Wrap(0, 20);
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Buffer->SegmentCount, 2u) << "the first fragment holds the header: no extra block";
    EXPECT_EQ(Buffer->Segments[0].Head, External.Blocks[0].data());
    NetBufRelease(Buffer);
  }
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, ConstructorsThatRunOutOfMemoryLeaveNothingAndRestoreTheArray) {
  FakeBootServices Services;
  EXTERNAL External({8, 30});
  NET_PACKET_BUFFER* Parent = External.Wrap();
  ASSERT_NE(Parent, nullptr);
  // Allowed is the number of allocations that succeed before the fake refuses, so the constructors
  // fail at different depths. One that succeeds is released at once, and either way the live count
  // must return to where the round began.
  for (INTN Allowed = 0; Allowed < 3; ++Allowed) {
    const UINTN Live = Services.LiveBlocks();
    const auto Before = External.Fragments;
    Services.AllocationsLeft = Allowed;
    NET_PACKET_BUFFER* Wrapped = External.Wrap(14, 20);
    if (Wrapped) NetBufRelease(Wrapped);
    // The budget is set anew for each constructor, because the one before may have used it up.
    Services.AllocationsLeft = Allowed;
    NET_PACKET_BUFFER* Range = NetBufSubRange(Parent, 1, 20, 8);
    if (Range) NetBufRelease(Range);
    Services.AllocationsLeft = Allowed;
    NET_PACKET_BUFFER* Created = NetBufCreate(10);
    if (Created) NetBufRelease(Created);
    Services.AllocationsLeft = -1;
    EXPECT_EQ(Services.LiveBlocks(), Live) << Allowed;
    EXPECT_EQ(External.Fragments[1].Bytes, Before[1].Bytes);
  }
  NetBufRelease(Parent);
  // The single call belongs to Parent. This holds only if each wrap in the loop failed, since a
  // successful one would run the callback on its release.
  EXPECT_EQ(External.Freed, 1) << "failed wraps hand nothing back";
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, CuttingClampsAndSkipsEmptySegments) {
  FakeBootServices Services;
  // The blocks hold 0-11 with empty segments in the middle and at the end. Cutting 5 from the head
  // leaves 5-11; cutting 5 from the tail has to step over the empty last segment and leaves 0-6. A
  // length of 50 is clamped to the 12 bytes present.
  const struct {
    UINT32 Length;
    BOOLEAN FromHead;
    UINT32 Removed;
    UINT8 FirstLeft;
    UINT32 Left;
  } Cases[] = {
      {3, TRUE, 3, 3, 9}, {5, TRUE, 5, 5, 7}, {5, FALSE, 5, 0, 7}, {50, TRUE, 12, 0, 0}, {50, FALSE, 12, 0, 0},
  };
  for (const auto& Case : Cases) {
    EXTERNAL External({4, 4, 0, 4, 0});
    NET_PACKET_BUFFER* Buffer = External.Wrap();
    EXPECT_EQ(NetBufCut(Buffer, Case.Length, Case.FromHead), Case.Removed);
    ExpectSegmentsSound(Buffer);
    ASSERT_EQ(Buffer->TotalSize, Case.Left);
    if (Case.Left) EXPECT_EQ(Data(Buffer), Counting(Case.FirstLeft, Case.Left));
    // A second cut shows that the buffer is still usable: it removes one byte, or returns 0 when
    // nothing is left.
    EXPECT_EQ(NetBufCut(Buffer, 1, TRUE), Case.Left ? 1u : 0u);
    NetBufRelease(Buffer);
  }
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, CopyOutGivesOnlyTheBytesThatExist) {
  FakeBootServices Services;
  EXTERNAL External({5, 7});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  UINT8 Out[32] = {};
  EXPECT_EQ(NetBufCopyOut(Buffer, 3, 0, Out), 0u);
  EXPECT_EQ(NetBufCopyOut(Buffer, 12, 4, Out), 0u);
  // From offset 4 there are 12 - 4 = 8 bytes, so the request for 30 yields 8.
  EXPECT_EQ(NetBufCopyOut(Buffer, 4, 30, Out), 8u);
  EXPECT_EQ(std::vector<UINT8>(Out, Out + 8), Counting(4, 8));
  NetBufRelease(Buffer);
}

TEST(PacketBuffer, SharesAndDeepCopiesOutliveTheOriginal) {
  FakeBootServices Services;
  EXTERNAL External({5, 7});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  Buffer->ProtocolData[0] = 0xAB;
  // The share looks at the same external blocks and holds back their release. The deep copy has
  // bytes of its own, which is why the callback runs when Share goes although Copy is still alive.
  NET_PACKET_BUFFER* Share = NetBufShare(Buffer);
  NET_PACKET_BUFFER* Copy = NetBufDeepCopy(Buffer, nullptr, 10);
  ASSERT_TRUE(Share && Copy);
  NetBufRelease(Buffer);
  EXPECT_EQ(External.Freed, 0);
  EXPECT_EQ(Data(Share), Counting(0, 12));
  NetBufRelease(Share);
  EXPECT_EQ(External.Freed, 1);
  EXPECT_EQ(Copy->SegmentCount, 1u);
  EXPECT_EQ(Copy->ProtocolData[0], 0xAB);
  EXPECT_EQ(Data(Copy), Counting(0, 12));
  EXPECT_NE(NetBufExtend(Copy, 10, TRUE), nullptr) << "the copy keeps the head space asked for";
  NetBufRelease(Copy);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PacketBuffer, FragmentsListOnlyDataAndRefuseASmallTable) {
  FakeBootServices Services;
  EXTERNAL External({5, 0, 7});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  NET_PACKET_FRAGMENT Table[2];
  // Two segments hold data, so two entries are needed; a table of one is refused and Count is left
  // as it was.
  UINT32 Count = 1;
  EXPECT_EQ(NetBufToFragments(Buffer, Table, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, 1u);
  // Count goes in as the table's capacity and comes out as the number of entries filled.
  Count = 2;
  EXPECT_EQ(NetBufToFragments(Buffer, Table, &Count), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Table[1].Length, 7u);
  NetBufRelease(Buffer);
}

TEST(PacketBuffer, GatheringJoinsAListInOrder) {
  FakeBootServices Services;
  EXTERNAL First({3, 4}), Second({6});
  LIST_LINK List;
  ListInit(&List);
  NET_PACKET_BUFFER* A = First.Wrap();
  NET_PACKET_BUFFER* B = Second.Wrap();
  // The buffers hang on the list by their own Link members, and the list's order becomes the order
  // of the joined bytes.
  ListInsertTail(&List, &A->Link);
  ListInsertTail(&List, &B->Link);
  int Freed = 0;
  // The first segment must hold 5 bytes together, but the first block has only 3, so 2 more are
  // gathered from the next.
  NET_PACKET_BUFFER* Joined = NetBufGather(&List, 8, 5, [](void* Count) { ++*static_cast<int*>(Count); }, &Freed);
  ASSERT_NE(Joined, nullptr);
  // Both externals count from 0, so the second buffer's bytes start again at 0.
  std::vector<UINT8> Expected = Counting(0, 7);
  Expected.insert(Expected.end(), {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(Data(Joined), Expected);
  EXPECT_EQ(Joined->Segments[0].Size, 5u);
  // This runs only the joined buffer's own callback; the listed buffers are released separately
  // below.
  NetBufRelease(Joined);
  EXPECT_EQ(Freed, 1);
  NetBufReleaseList(&List);
  EXPECT_TRUE(ListIsEmpty(&List));
  EXPECT_EQ(First.Freed + Second.Freed, 2);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(Checksum, ASumOverOddSegmentsEqualsTheSumOverOneBlock) {
  FakeBootServices Services;
  // The segments start at offsets 0, 3, 8, 9 and 17. Those at odd offsets begin in the middle of a
  // 16-bit word, so their sums have to be byte-swapped before they are added.
  EXTERNAL External({3, 5, 1, 8, 7});
  NET_PACKET_BUFFER* Buffer = External.Wrap();
  const std::vector<UINT8> Flat = Data(Buffer);
  EXPECT_EQ(NetBufSum16(Buffer), NetChecksumBytes(Flat.data(), UINT32(Flat.size())));
  NetBufRelease(Buffer);

  // An IPv4 header whose checksum field, bytes 10-11, is zero while the sum is taken. Read in
  // network order its words add up to 0xEF9A, and the complement is 0x1065.
  UINT8 Header[20] = {0x45, 0, 0, 0x54, 0x12, 0x34, 0x40, 0, 0x40, 1, 0, 0, 10, 0, 2, 15, 10, 0, 2, 2};
  const UINT16 Sum = UINT16(~NetChecksumBytes(Header, 20));
  // Stored without a byte swap: a one's-complement sum comes out right in either byte order as
  // long as loading and storing agree.
  std::memcpy(Header + 10, &Sum, 2);
  EXPECT_EQ(Header[10] << 8 | Header[11], 0x1065) << "read in network order";
  // With the checksum in place the words sum to all ones, which is how a receiver verifies the
  // header.
  EXPECT_EQ(NetChecksumBytes(Header, 20), 0xFFFF);
}

TEST(PacketQueue, CopyOutSpansTheQueuedBuffersInOrder) {
  FakeBootServices Services;
  NET_PACKET_QUEUE Queue;
  NetBufQueueSetUp(&Queue);
  EXTERNAL A({4}), B({2, 3}), C({6});
  NetBufQueueAdd(&Queue, A.Wrap());
  NetBufQueueAdd(&Queue, B.Wrap());
  NetBufQueueAdd(&Queue, C.Wrap());
  EXPECT_EQ(Queue.TotalBytes, 15u);
  EXPECT_EQ(Queue.BufferCount, 3u);
  UINT8 Out[16] = {};
  // Takes the last 2 bytes of A, all 5 of B and the first 5 of C.
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 2, 12, Out), 12u);
  EXPECT_EQ(std::vector<UINT8>(Out, Out + 12), (std::vector<UINT8>{2, 3, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 14, 8, Out), 1u);
  EXPECT_EQ(NetBufQueueCopyOut(&Queue, 15, 8, Out), 0u);
  // The wraps went straight into the queue, so draining it is what releases them and runs the
  // three callbacks.
  NetBufQueueDrain(&Queue);
  EXPECT_EQ(Queue.TotalBytes + Queue.BufferCount, 0u);
  EXPECT_EQ(A.Freed + B.Freed + C.Freed, 3);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

}  // namespace
