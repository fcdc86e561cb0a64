// HandoffLoader with what the build switches off switched on: 1 GiB pages where the processor has them, and the
// standard decompression behind the decompress PPI.
#include <cstring>
#include <vector>

#include "libraries/pei-platform/pei_platform.h"
#include "pei/platform/handoff-loader/handoff_loader.h"
#include "platform_machine.h"

const HANDOFF_SETTINGS HANDOFF_BUILD_SETTINGS = {
    .BuildPageTables = TRUE,
    .Use1GPages = TRUE,
    .StandardDecompression = TRUE,
};

namespace {
using platform_test::PlatformMachine;
using platform_test::Tokens;

constexpr UINT64 ADDRESS_BITS = 0x000FFFFFFFFFF000ULL;
const UINT64* Table(UINT64 Entry) { return reinterpret_cast<const UINT64*>(Entry & ADDRESS_BITS); }

struct HandoffOn : PlatformMachine {
  HandoffOn() {
    InstallTokens();
    PeiHobBuildCpu(36, 16);
  }
  void GivePage1G(bool Has) {
    Machine.Cpuid[{0x80000000, 0}].Eax = 0x80000008;
    Machine.Cpuid[{0x80000001, 0}].Edx = (Has ? 1U << 26 : 0) | 1U << 20;
  }
};

TEST_F(HandoffOn, GigabytePagesMapAllOfTheirTableWhenTheProcessorHasThem) {
  GivePage1G(true);
  const UINT64 Before = Private.PermanentFreeTop;
  const UINT64* Pml4 = reinterpret_cast<const UINT64*>(HandoffCreatePageTables(0x7FF00000, 0x20000));
  ASSERT_NE(Pml4, nullptr);
  EXPECT_EQ(Before - Private.PermanentFreeTop, 2u * 4096) << "Pml4Entries + 1 pages";
  const UINT64* Pdpt = Table(Pml4[0]);
  for (UINTN Index = 0; Index < 512; ++Index) EXPECT_EQ(Pdpt[Index], (UINT64(Index) << 30) | 0x83) << Index;
  for (UINTN Index = 1; Index < 512; ++Index) EXPECT_EQ(Pml4[Index], 0u);
}

TEST_F(HandoffOn, AGigabytePageOverTheStackIsSplitDownToItsPages) {
  GivePage1G(true);
  Tokens[1] = TRUE;
  const UINT64* Pml4 = reinterpret_cast<const UINT64*>(HandoffCreatePageTables(0x7FF00000, 0x20000));
  ASSERT_NE(Pml4, nullptr);
  const UINT64 Split = Table(Pml4[0])[1];
  ASSERT_EQ(Split & 0x80, 0u) << "the stack's gigabyte is no leaf";
  const UINT64* Directory = Table(Split);
  UINTN NoExecute = 0;
  for (UINTN D = 0; D < 512; ++D) {
    const UINT64 Address = 0x40000000 + UINT64(D) * 0x200000;
    if (Directory[D] & 0x80) {
      EXPECT_EQ(Directory[D], Address | 0x83);
      continue;
    }
    const UINT64* Pages = Table(Directory[D]);
    for (UINTN P = 0; P < 512; ++P) NoExecute += Pages[P] >> 63;
  }
  EXPECT_EQ(NoExecute, 32u);
  EXPECT_EQ(Machine.Msrs[0xC0000080] & 0x800, 0x800u);
}

TEST_F(HandoffOn, WithoutTheProcessorsGigabytePagesTheTablesUse2MiB) {
  GivePage1G(false);
  const UINT64* Pml4 = reinterpret_cast<const UINT64*>(HandoffCreatePageTables(0x7FF00000, 0x20000));
  ASSERT_NE(Pml4, nullptr);
  EXPECT_EQ(Table(Table(Pml4[0])[0])[1], 0x200000u | 0x83);
}

std::vector<UINT8> CompressionSection(const std::vector<UINT8>& Stream) {
  std::vector<UINT8> Section(9);
  const UINT32 Size = UINT32(9 + Stream.size());
  Section[0] = UINT8(Size);
  Section[1] = UINT8(Size >> 8);
  Section[3] = 1;
  Section[8] = 1;
  Section.insert(Section.end(), Stream.begin(), Stream.end());
  return Section;
}

TEST_F(HandoffOn, StandardCompressionIsDecodedWhenSwitchedOn) {
  const struct {
    std::vector<UINT8> Stream;
    EFI_STATUS Expected;
  } Cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, EFI_SUCCESS},                 // nothing to decode
      {{100, 0, 0, 0, 16, 0, 0, 0, 1, 2}, EFI_NOT_FOUND},      // announces more than the section holds
      {{0xFF, 0xFF, 0xFF, 0xFF, 16, 0, 0, 0}, EFI_NOT_FOUND},  // compressed size + 8 wraps in 32 bits
      {{1, 2, 3}, EFI_NOT_FOUND},                              // shorter than its sizes
  };
  for (const auto& [Stream, Expected] : Cases) {
    auto Section = CompressionSection(Stream);
    void* Output = nullptr;
    UINTN OutputSize = 77;
    EXPECT_EQ(HandoffDecompress(nullptr, reinterpret_cast<const EFI_COMPRESSION_SECTION*>(Section.data()), &Output,
                                &OutputSize),
              Expected);
    if (Expected == EFI_SUCCESS) EXPECT_EQ(OutputSize, 0u);
  }
}
}  // namespace
