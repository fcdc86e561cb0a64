// EarlyCore in QEMU: entered by SEC, it dispatches a PEIM from the boot volume, moves to the memory that PEIM
// installs, runs its own copy there, calls the PEIM again from memory and hands the HOB list to the DXE IPL.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

constexpr int DEBUG_EXIT_STATUS = (0x10 << 1) | 1;

uint64_t Field(const std::string& Output, const std::string& Pattern) {
  std::smatch Match;
  if (!std::regex_search(Output, Match, std::regex(Pattern + "=(0x[0-9a-f]+)"))) return 0;
  return std::stoull(Match[1], nullptr, 16);
}

TEST(EarlyCoreMachine, MovesToPermanentMemoryAndHandsOverFromItsCopyThere) {
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    QemuMachine Qemu({"-M", Machine, "-m", "512", "-device", "isa-debug-exit,iobase=0xf4", "-bios",
                      FirmwareBuildFile("tests/pei/machine/early-probe.rom")});
    ASSERT_TRUE(Qemu.WaitFor("early-probe: done", 30s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(10s), DEBUG_EXIT_STATUS);
    const std::string& Output = Qemu.Output();
    const std::string First = Output.substr(0, Output.find(" first"));
    const std::string Again = Output.substr(Output.find(" first"));
    // The probe ran in place in the PEI volume, then from a copy in permanent memory.
    const uint64_t FirstEntry = Field(First, "entry");
    EXPECT_GE(FirstEntry, 0x820000ull);
    EXPECT_LT(FirstEntry, 0x900000ull);
    ASSERT_NE(Again.find(" shadowed"), std::string::npos) << Output;
    const uint64_t AgainEntry = Field(Again, "entry");
    EXPECT_GE(AgainEntry, 0x1000000ull);
    EXPECT_LT(AgainEntry, 0x5000000ull);
    // The HOB list and EarlyCore's own services lie in permanent memory.
    EXPECT_EQ(Field(Output, "memory"), 0x1000000ull);
    EXPECT_GE(Field(Output, "phit"), 0x1000000ull);
    EXPECT_GE(Field(Output, "install-ppi"), 0x1000000ull);
    EXPECT_LT(Field(Output, "install-ppi"), 0x5000000ull);
  }
}
}  // namespace
