#include "foundation/memory/memory.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "foundation/collections/lists.h"
#include "foundation/machine/math64.h"

TEST(MemCopy, MovesOverlappingRangesIntact) {
  for (const bool Upward : {true, false}) {
    std::array<UINT8, 32> Buffer;
    std::iota(Buffer.begin(), Buffer.end(), 1);
    UINT8* Dest = Upward ? Buffer.data() + 3 : Buffer.data();
    const UINT8* Src = Upward ? Buffer.data() : Buffer.data() + 3;
    const UINT8 First = *Src;
    MemCopy(Dest, Src, 20);
    for (UINTN Index = 0; Index < 20; ++Index) EXPECT_EQ(Dest[Index], First + Index) << Upward << " " << Index;
  }
}

TEST(MemCompare, AnswersTheDifferenceOfTheFirstUnequalBytesAsUnsigned) {
  const UINT8 First[] = {1, 2, 3, 0x01};
  const UINT8 Second[] = {1, 2, 3, 0xFF};
  EXPECT_EQ(MemCompare(First, Second, 4), -254);
  EXPECT_EQ(MemCompare(Second, First, 4), 254);
  EXPECT_EQ(MemCompare(First, Second, 3), 0);
  EXPECT_EQ(MemCompare(First, Second, 0), 0);
}

TEST(MemFill, FillsWholeSlotsOnlyAndZeroesAnyLength) {
  std::array<UINT8, 6> Buffer;
  Buffer.fill(0xAA);
  MemFill16(Buffer.data(), 5, 0x1234);
  EXPECT_EQ(Buffer, (std::array<UINT8, 6>{0x34, 0x12, 0x34, 0x12, 0xAA, 0xAA}));
  MemFill(Buffer.data(), 0, 0);
  EXPECT_EQ(Buffer[0], 0x34);
  std::array<UINT8, 19> Long;
  Long.fill(0xFF);
  MemZero(Long.data() + 1, 17);
  EXPECT_EQ(Long[0], 0xFF);
  EXPECT_EQ(Long[18], 0xFF);
  for (UINTN Index = 1; Index < 18; ++Index) EXPECT_EQ(Long[Index], 0);
}

TEST(MemGuid, CopiesAndComparesAtAnyAlignment) {
  alignas(8) UINT8 Storage[40] = {};
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  auto* Odd = reinterpret_cast<EFI_GUID*>(Storage + 3);
  MemGuidCopy(Odd, &Guid);
  EXPECT_TRUE(MemGuidEqual(Odd, &Guid));
  Storage[3 + 15] ^= 1;
  EXPECT_FALSE(MemGuidEqual(Odd, &Guid));
  EXPECT_EQ(MemWriteUnaligned16(Storage + 1, 0xBEEF), 0xBEEF);
  EXPECT_EQ(MemReadUnaligned32(Storage + 1) & 0xFFFF, 0xBEEFu);
}

TEST(MemRangesOverlap, TellsWhetherEitherRangeStartsInsideTheOther) {
  const UINT8 Bytes[16] = {};
  EXPECT_TRUE(MemRangesOverlap(Bytes, 4, Bytes + 3, 4));
  EXPECT_TRUE(MemRangesOverlap(Bytes + 3, 4, Bytes, 4));
  EXPECT_FALSE(MemRangesOverlap(Bytes, 4, Bytes + 4, 4));
  EXPECT_FALSE(MemRangesOverlap(Bytes + 4, 4, Bytes, 4));
}

namespace {
struct ITEM {
  LIST_LINK Link;
  int Value;
};

std::vector<int> Walk(const LIST_LINK& Head) {
  std::vector<int> Values;
  for (const LIST_LINK* Link = ListFirst(&Head); !ListIsHead(&Head, Link); Link = ListNext(&Head, Link)) {
    EXPECT_EQ(Link->Next->Prev, Link);
    Values.push_back(reinterpret_cast<const ITEM*>(Link)->Value);
  }
  return Values;
}
}  // namespace

TEST(List, SwapsAnyTwoElementsAndKeepsTheListConsistent) {
  const struct {
    int First, Second;
    std::vector<int> Expected;
  } Cases[] = {
      {1, 2, {0, 2, 1, 3, 4}}, {2, 1, {0, 2, 1, 3, 4}}, {0, 4, {4, 1, 2, 3, 0}},
      {4, 0, {4, 1, 2, 3, 0}}, {1, 3, {0, 3, 2, 1, 4}}, {2, 2, {0, 1, 2, 3, 4}},
  };
  for (const auto& Case : Cases) {
    LIST_LINK Head;
    ListInit(&Head);
    ITEM Items[5];
    for (int Index = 0; Index < 5; ++Index) {
      Items[Index].Value = Index;
      ListInsertTail(&Head, &Items[Index].Link);
    }
    EXPECT_EQ(ListSwap(&Items[Case.First].Link, &Items[Case.Second].Link), &Items[Case.Second].Link);
    EXPECT_EQ(Walk(Head), Case.Expected) << Case.First << " " << Case.Second;
  }
}

TEST(List, InsertsAtBothEndsAndRemovesTheLastElement) {
  LIST_LINK Head;
  ListInit(&Head);
  EXPECT_TRUE(ListIsEmpty(&Head));
  ITEM A{.Value = 1}, B{.Value = 2}, C{.Value = 3};
  ListInsertTail(&Head, &A.Link);
  ListInsertHead(&Head, &B.Link);
  ListInsertTail(&A.Link, &C.Link);  // before an element
  EXPECT_EQ(Walk(Head), (std::vector<int>{2, 3, 1}));
  EXPECT_TRUE(ListIsLast(&Head, &A.Link));
  EXPECT_FALSE(ListIsLast(&Head, &Head));
  EXPECT_EQ(ListRemove(&C.Link), &A.Link);
  EXPECT_EQ(C.Link.Next, &A.Link) << "a removed element keeps its links";
  ListRemove(&B.Link);
  ListRemove(&A.Link);
  EXPECT_TRUE(ListIsEmpty(&Head));
  EXPECT_EQ(Head.Prev, &Head);
}

TEST(Math64, HandlesTheEdgesOfSixtyFourBits) {
  EXPECT_EQ(MathShiftLeft64(0x1234, 64), 0x1234u);
  EXPECT_EQ(MathShiftLeft64(1, 63), 0x8000000000000000u);
  EXPECT_EQ(MathShiftRight64(0x8000000000000000u, 63), 1u);
  EXPECT_EQ(MathShiftRight64(0x8000000000000000u, 65), 0x4000000000000000u);
  EXPECT_EQ(MathMul64x32(0xFFFFFFFFFFFFFFFFu, 2), 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(MathMul64x64(0x100000000u, 0x100000001u), 0x100000000u);
  EXPECT_EQ(MathDiv64x32(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu), 0x100000001u);
  EXPECT_EQ(MathMod64x32(0xFFFFFFFFFFFFFFFFu, 10), 5u);
  UINT32 Remainder32 = 0;
  EXPECT_EQ(MathDivRem64x32(1000000000007u, 1000, &Remainder32), 1000000000u);
  EXPECT_EQ(Remainder32, 7u);
  EXPECT_EQ(MathDivRem64x32(10, 3, nullptr), 3u);
  UINT64 Remainder64 = 0;
  EXPECT_EQ(MathDivRem64x64(0xFFFFFFFFFFFFFFFFu, 0x100000000u, &Remainder64), 0xFFFFFFFFu);
  EXPECT_EQ(Remainder64, 0xFFFFFFFFu);
  EXPECT_EQ(MathSwapBytes16(0x1234), 0x3412);
}
