#include "foundation/byte_reader.h"

#include <gtest/gtest.h>

#include <array>

TEST(ByteReader, TakesFieldsInOrderAndStopsAtTheEnd) {
  const std::array<UINT8, 7> Bytes = {0x04, 0x00, 0x00, 0x00, 'a', 'b', 'c'};
  ByteReader Record(Bytes);
  const auto NameSize = Record.Take<UINT32>();
  const auto Name = Record.TakeBytes(NameSize);
  EXPECT_EQ(NameSize, 4u);
  EXPECT_TRUE(Name.empty());
  EXPECT_TRUE(Record.Overran());
  EXPECT_EQ(Record.Take<UINT8>(), 0) << "reads after an overrun yield zeros";
}

TEST(ByteReader, RefusesCountsThatWrapAround) {
  const std::array<UINT8, 8> Bytes{};
  ByteReader Record(Bytes);
  Record.Skip(4);
  EXPECT_EQ(Record.TakeRecord<UINT64>(~UINTN(0) / 4), nullptr);
  EXPECT_TRUE(Record.Overran());
}

TEST(ByteReader, SubReaderIsBoundedByItsSlice) {
  const std::array<UINT8, 6> Bytes = {1, 2, 3, 4, 5, 6};
  ByteReader Outer(Bytes);
  auto Inner = Outer.Sub(2);
  EXPECT_EQ(Inner.Take<UINT16>(), 0x0201);
  EXPECT_EQ(Inner.Take<UINT8>(), 0);
  EXPECT_TRUE(Inner.Overran());
  EXPECT_FALSE(Outer.Overran());
  EXPECT_EQ(Outer.Take<UINT8>(), 3);
}
