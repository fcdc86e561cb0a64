#include "libraries/processor/bit_field.h"

#include <gtest/gtest.h>

TEST(BitScan, FindsTheHighestAndLowestSetBits) {
  const struct {
    UINT64 Value;
    INTN High, Low;
  } Cases[] = {
      {0, -1, -1}, {1, 0, 0}, {0x100000000, 32, 32}, {0x8000000000000001, 63, 0}, {0x00F0000000000F00, 55, 8},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(MathHighBitSet64(Case.Value), Case.High) << std::hex << Case.Value;
    EXPECT_EQ(MathLowBitSet64(Case.Value), Case.Low) << std::hex << Case.Value;
  }
  EXPECT_EQ(MathHighBitSet32(0x80000000), 31);
}

TEST(BitScan, RoundsDownToAPowerOfTwo) {
  const struct {
    UINT32 Value, Expected;
  } Cases[] = {{0, 0}, {1, 1}, {0x7FFFFFFF, 0x40000000}, {0x80000000, 0x80000000}, {0x1001, 0x1000}};
  for (const auto& Case : Cases) EXPECT_EQ(MathPowerOfTwo32(Case.Value), Case.Expected) << Case.Value;
}

TEST(BitField, ReadsAndChangesOnlyTheField) {
  constexpr UINT64 Operand = 0xFFFF0000FFFF0000;
  EXPECT_EQ(MathBitFieldRead64(Operand, 12, 19), 0xF0u);
  EXPECT_EQ(MathBitFieldRead32(0x12345678, 8, 15), 0x56u);
  EXPECT_EQ(MathBitFieldRead64(Operand, 0, 63), Operand);
  EXPECT_EQ(MathBitFieldWrite64(Operand, 12, 19, 0x5A), 0xFFFF0000FFF5A000u);
  EXPECT_EQ(MathBitFieldWrite64(Operand, 12, 19, 0x15A), 0xFFFF0000FFF5A000u) << "a value wider than the field is cut";
  EXPECT_EQ(MathBitFieldOr64(0, 4, 7, 0xFF), 0xF0u);
  EXPECT_EQ(MathBitFieldAnd64(~UINT64(0), 4, 7, 0x5), ~UINT64(0xA0));
  EXPECT_EQ(MathBitFieldAndThenOr64(0xFF, 0, 3, 0x3, 0x4), 0xF7u);
  EXPECT_EQ(MathBitFieldWrite64(0, 63, 63, 1), 0x8000000000000000u);
}
