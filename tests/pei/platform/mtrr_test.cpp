// The MTRR library on the fake machine's MSRs: fixed bytes below 1 MiB, variable pairs above, the choice of
// cover, merging with live ranges, and which registers are written.
#include "pei/platform/host-board/mtrr.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/fake_machine.h"

namespace {
// Requests go through MtrrSetRangeType against a simulated processor, and the tests compare the
// registers left behind and the log of writes with values worked out by hand. The fixture resets
// the machine for each test with known CPUID answers and MSR contents, and its helpers put live
// pairs into it or read them back. Tests that loop over a table of requests share one machine, so
// they reset registers at the top of each round. The address lookup is tested on a register
// snapshot edited in memory instead.
constexpr UINT32 UC = MTRR_CACHE_UNCACHEABLE, WC = MTRR_CACHE_WRITE_COMBINING, WT = MTRR_CACHE_WRITE_THROUGH,
                 WB = MTRR_CACHE_WRITE_BACK;
constexpr UINT64 ALL_WB = 0x0606060606060606ULL;
constexpr UINT32 FIXED_MSRS[] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

struct Pair {
  UINT64 Base, Mask;
  bool operator==(const Pair&) const = default;
};
// Length must be a power of two and Base a multiple of it, or the mask would not describe one
// block. The negated length cut to 36 bits gives the mask: 0x40000000 becomes 0xFC0000000, and bit
// 11 (0x800) marks the pair valid.
Pair Range(UINT64 Base, UINT64 Length, UINT32 Type) { return {Base | Type, ((~Length + 1) & 0xFFFFFF000ULL) | 0x800}; }

struct Mtrr : ::testing::Test {
  // Eight variable MTRRs, fixed ranges, a 36-bit address width, every fixed byte write-back.
  Mtrr() : Machine(FakeMachine::Reset()) {
    // CPUID leaf 1 EDX bit 12 announces the MTRRs; the extended leaves below give 36 address bits,
    // which is why Range cuts its masks with 0xFFFFFF000.
    Machine.Cpuid[{1, 0}].Edx = 1U << 12;
    Machine.Cpuid[{0x80000000, 0}].Eax = 0x80000008;
    Machine.Cpuid[{0x80000008, 0}].Eax = 36;
    // 0x508 reads as eight variable pairs in the low byte, fixed ranges in bit 8 and
    // write-combining in bit 10.
    Machine.Msrs[0xFE] = 0x508;
    for (UINT32 Msr : FIXED_MSRS) Machine.Msrs[Msr] = ALL_WB;
    for (UINT32 Msr = 0x200; Msr < 0x210; ++Msr) Machine.Msrs[Msr] = 0;
    Default(UC);
  }
  // 0xC00 is the MTRR enable (bit 11) with the fixed-range enable (bit 10); the low byte is the
  // type of memory that no range covers.
  void Default(UINT32 Type) { Machine.Msrs[0x2FF] = 0xC00 | Type; }
  void Live(UINT32 Slot, Pair P) {
    Machine.Msrs[0x200 + 2 * Slot] = P.Base;
    Machine.Msrs[0x201 + 2 * Slot] = P.Mask;
  }
  // Invalid pairs are skipped and slot order is kept, so comparing with a list checks the order of
  // the pairs but not which slots they took.
  std::vector<Pair> Variables() {
    std::vector<Pair> Live;
    for (UINT32 Slot = 0; Slot < 8; ++Slot) {
      if (Machine.Msrs[0x201 + 2 * Slot] & 0x800)
        Live.push_back({Machine.Msrs[0x200 + 2 * Slot], Machine.Msrs[0x201 + 2 * Slot]});
    }
    return Live;
  }
  // 0x2FF is left out because a change writes it just to switch the MTRRs off and on; an empty set
  // therefore means that no range register was written.
  std::set<UINT32> Written() {
    std::set<UINT32> Msrs;
    for (const auto& [Msr, Value] : Machine.MsrWrites) {
      if (Msr != 0x2FF) Msrs.insert(Msr);
    }
    return Msrs;
  }
  FakeMachine& Machine;
};

// Each fixed register holds eight type bytes, the lowest address in the lowest byte. 0x268 starts
// at 0xC0000 in 4 KiB units, so 0xC4000 with length 0x2000 turns bytes 4 and 5 into 04 and leaves
// the other six at 06.
TEST_F(Mtrr, BelowOneMegabyteOnlyWholeFixedUnitsChange) {
  const struct {
    UINT64 Base, Length;
    UINT32 Type;
    EFI_STATUS Expected;
    std::vector<std::pair<UINT32, UINT64>> Changed;
  } Cases[] = {
      {0xA0000,
       0x60000,
       UC,
       EFI_SUCCESS,
       {{0x259, 0}, {0x268, 0}, {0x269, 0}, {0x26A, 0}, {0x26B, 0}, {0x26C, 0}, {0x26D, 0}, {0x26E, 0}, {0x26F, 0}}},
      {0xC4000, 0x2000, WT, EFI_SUCCESS, {{0x268, 0x0606040406060606ULL}}},
      {0x81000, 0x3000, WT, EFI_UNSUPPORTED, {}},  // not the start of a 16 KiB unit
      {0x80000, 0x1000, WT, EFI_UNSUPPORTED, {}},  // shorter than the unit while units remain
      {0xA0000, 0, UC, EFI_INVALID_PARAMETER, {}},
      {0xA0800, 0x1000, UC, EFI_UNSUPPORTED, {}},  // not 4 KiB-aligned
  };
  for (const auto& [Base, Length, Type, Expected, Changed] : Cases) {
    Machine.MsrWrites.clear();
    for (UINT32 Msr : FIXED_MSRS) Machine.Msrs[Msr] = ALL_WB;
    EXPECT_EQ(MtrrSetRangeType(Base, Length, Type), Expected) << std::hex << Base;
    std::set<UINT32> Expect;
    for (const auto& [Msr, Value] : Changed) {
      Expect.insert(Msr);
      EXPECT_EQ(Machine.Msrs[Msr], Value) << std::hex << Base << " msr " << Msr;
    }
    EXPECT_EQ(Written(), Expect) << std::hex << Base;
  }
}

// A piece can be no larger than its base's alignment and the length left, so 0x7000 at 4 GiB takes
// 0x4000, 0x2000 and 0x1000. The subtractive cover writes 0x8000 as WB and cuts out the last
// 0x1000 with UC, which works because UC wins an overlap. For 3 GiB at 0 both ways need two pairs,
// and the additive one is kept. An uncacheable request under a UC default needs no pair.
TEST_F(Mtrr, RangesAboveAreCoveredWithTheFewerPairs) {
  const struct {
    const char* What;
    UINT32 DefaultType;
    UINT64 Base, Length;
    UINT32 Type;
    std::vector<Pair> Expected;
  } Cases[] = {
      {"one pair for 2 GiB", WB, 0x80000000, 0x80000000, UC, {Range(0x80000000, 0x80000000, UC)}},
      {"additive beats subtractive on a tie",
       UC,
       0,
       0xC0000000,
       WB,
       {Range(0, 0x80000000, WB), Range(0x80000000, 0x40000000, WB)}},
      {"subtractive takes two where additive takes three",
       UC,
       0x100000000,
       0x7000,
       WB,
       {Range(0x100000000, 0x8000, WB), Range(0x100007000, 0x1000, UC)}},
      {"no subtraction when the default is not uncacheable",
       WB,
       0x100000000,
       0x7000,
       WT,
       {Range(0x100000000, 0x4000, WT), Range(0x100004000, 0x2000, WT), Range(0x100006000, 0x1000, WT)}},
      {"no subtraction of an uncacheable request", UC, 0x100000000, 0x7000, UC, {}},
      {"the first MiB joins a range that starts there", UC, 0x100000, 0x100000, WB, {Range(0, 0x200000, WB)}},
      {"alignment pieces first",
       UC,
       0x100003000,
       0xD000,
       WB,
       {Range(0x100003000, 0x1000, WB), Range(0x100004000, 0x4000, WB), Range(0x100008000, 0x8000, WB)}},
  };
  for (const auto& [What, DefaultType, Base, Length, Type, Expected] : Cases) {
    // Live pairs take part in the next cover, so each case must start without those of the one
    // before.
    for (UINT32 Msr = 0x200; Msr < 0x210; ++Msr) Machine.Msrs[Msr] = 0;
    Default(DefaultType);
    EXPECT_EQ(MtrrSetRangeType(Base, Length, Type), EFI_SUCCESS) << What;
    EXPECT_EQ(Variables(), Expected) << What;
  }
}

TEST_F(Mtrr, LiveRangesMergeWhereTheTypesAllowIt) {
  Default(WB);
  Live(0, Range(0x80000000, 0x40000000, WT));
  Machine.MsrWrites.clear();
  // Write-through over write-back is a defined overlap that yields write-through, so this request
  // succeeds although its 16 MiB keep the type WT.
  EXPECT_EQ(MtrrSetRangeType(0x90000000, 0x1000000, WB), EFI_SUCCESS) << "WT wins inside";
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x40000000, WT), EFI_SUCCESS);
  EXPECT_EQ(Variables().size(), 2u);

  Machine.MsrWrites.clear();
  const auto Before = Variables();
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x40000000, WT), EFI_SUCCESS) << "the same range again";
  EXPECT_EQ(Variables(), Before);
  EXPECT_TRUE(Written().empty());

  // This WB range ends at 0xCFFFFFFF while the WC request runs from 0xC8000000 to 0xD7FFFFFF.
  // Write-combining over write-back has no defined result, so the whole request is refused.
  Live(2, Range(0xC0000000, 0x10000000, WB));
  Machine.MsrWrites.clear();
  EXPECT_EQ(MtrrSetRangeType(0xC8000000, 0x10000000, WC), EFI_ACCESS_DENIED);
  EXPECT_TRUE(Written().empty()) << "nothing is written on refusal";

  Default(UC);
  for (UINT32 Msr = 0x200; Msr < 0x210; ++Msr) Machine.Msrs[Msr] = 0;
  // The neighbours span 0x40000000 to 0xBFFFFFFF, 2 GiB that do not start on a 2 GiB boundary, so
  // one pair cannot hold them. The later request, 0x60000000 to 0x9FFFFFFF, lies inside that span
  // and leaves the same two pairs.
  Live(0, Range(0x40000000, 0x40000000, WB));
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x40000000, WB), EFI_SUCCESS) << "a neighbour of the same type";
  EXPECT_EQ(Variables(), (std::vector<Pair>{Range(0x40000000, 0x40000000, WB), Range(0x80000000, 0x40000000, WB)}));
  EXPECT_EQ(MtrrSetRangeType(0x60000000, 0x40000000, WB), EFI_SUCCESS) << "an overlap of the same type widens";
  EXPECT_EQ(Variables(), (std::vector<Pair>{Range(0x40000000, 0x40000000, WB), Range(0x80000000, 0x40000000, WB)}));
}

TEST_F(Mtrr, TheLastTwoVariablePairsStayTheOperatingSystems) {
  // Five of the six pairs open to firmware are taken. 0x60000000 bytes at 2 GiB need two pairs (1
  // GiB and 512 MiB) and fail before any write; 0x40000000 needs one, which fits slot 5, MSRs
  // 0x20A and 0x20B.
  for (UINT32 Slot = 0; Slot < 5; ++Slot) Live(Slot, Range(0x100000000ULL * (Slot + 1), 0x1000, WB));
  Machine.MsrWrites.clear();
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x60000000, WB), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x40000000, WB), EFI_SUCCESS);
  for (const UINT32 Msr : Written()) EXPECT_LT(Msr, 0x20Cu) << std::hex << Msr;
  EXPECT_EQ(MtrrFirmwareVariableCount(), 6u);
}

TEST_F(Mtrr, ChangesRunWithCachesOffAndTheMtrrsDisabled) {
  // 0x6F0 includes the global-page bit (0x80), so the check below would notice if a change cleared
  // that bit and did not put it back.
  Machine.ControlRegisters[4] = 0x6F0;
  Machine.Interrupts = true;
  std::vector<UINT64> DefaultWrites;
  ASSERT_EQ(MtrrSetRangeType(0x80000000, 0x80000000, WB), EFI_SUCCESS);
  for (const auto& [Msr, Value] : Machine.MsrWrites) {
    if (Msr == 0x2FF) DefaultWrites.push_back(Value);
  }
  // The first write is the default type with both enable bits clear, plain 0 here since UC is 0;
  // the second puts both enables back.
  EXPECT_EQ(DefaultWrites, (std::vector<UINT64>{UC, 0xC00 | UC}));
  EXPECT_EQ(Machine.ControlRegisters[4], 0x6F0u) << "CR4 is restored";
  EXPECT_TRUE(Machine.Interrupts);
  EXPECT_EQ(Machine.ControlRegisters[0] & 0x60000000, 0u) << "caches back on";
}

TEST_F(Mtrr, WithoutMtrrsNothingIsTouched) {
  Machine.Cpuid[{1, 0}].Edx = 0;
  Machine.MsrWrites.clear();
  EXPECT_EQ(MtrrSetRangeType(0x80000000, 0x80000000, WB), EFI_UNSUPPORTED);
  EXPECT_TRUE(Machine.MsrWrites.empty());
  EXPECT_FALSE(MtrrIsSupported());
}

TEST_F(Mtrr, AnAddressTakesTheTypeOfTheRangesOverIt) {
  MTRR_REGISTER_SET Set{};
  // The snapshot carries the fixture's write-back fixed bytes, so 0x90000 reads WB without being
  // set here.
  MtrrReadAllSettings(&Set);
  Set.DefaultType = 0xC06;
  Set.Fixed[2] = 0x0000000000000000ULL;  // 0xA0000-0xBFFFF UC
  Set.Variables[0] = {Range(0x80000000, 0x80000000, UC).Base, Range(0x80000000, 0x80000000, UC).Mask};
  Set.Variables[1] = {Range(0x10000000, 0x10000000, WT).Base, Range(0x10000000, 0x10000000, WT).Mask};
  Set.Variables[2] = {Range(0x10000000, 0x1000000, WB).Base, Range(0x10000000, 0x1000000, WB).Mask};
  // Slot 6 is one of the two pairs left to the operating system, and the lookup passes over it:
  // 0x20000000 comes out WB from the default, not UC.
  Set.Variables[6] = {Range(0x20000000, 0x1000000, UC).Base, Range(0x20000000, 0x1000000, UC).Mask};
  const struct {
    UINT64 Address;
    UINT32 Type;
  } Cases[] = {{0xA8000, UC},    {0x90000, WB},    {0x90000000, UC}, {0x10000000, WT},
               {0x18000000, WT}, {0x20000000, WB}, {0x40000000, WB}};
  for (const auto& [Address, Type] : Cases) EXPECT_EQ(MtrrGetAddressType(&Set, Address), Type) << std::hex << Address;
  // With enable bit 11 clear the type 06 in the low byte no longer counts, and the address reads
  // as uncacheable.
  Set.DefaultType = 0x006;
  EXPECT_EQ(MtrrGetAddressType(&Set, 0x40000000), UC) << "MTRRs off";
}
}  // namespace
