// The users' ROM, with one probe driver, in QEMU: SEC, every early module and the hand-off run on both machines,
// from pflash and -bios, at three memory sizes; the DXE phase then sees what the early phase left.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// Output is a copy, so it can be read after the machine that produced it is gone.
struct BOOT {
  std::string Output;
  bool Reached = false;
};

// Starts one machine, waits for the probe's last line and returns what was printed. More is
// appended after the common arguments.
BOOT Boot(const std::string& Machine, const std::string& Memory, bool Pflash,
          const std::vector<std::string>& More = {}) {
  const std::string Rom = FirmwareBuildFile("tests/machine/early-phase.rom");
  std::vector<std::string> Arguments = {"-M", Machine, "-m", Memory};
  // The same ROM is mapped either as read-only flash unit 0 or through -bios, so the two ways
  // differ in nothing but how QEMU presents it.
  if (Pflash) {
    Arguments.insert(Arguments.end(), {"-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + Rom});
  } else {
    Arguments.insert(Arguments.end(), {"-bios", Rom});
  }
  Arguments.insert(Arguments.end(), More.begin(), More.end());
  QemuMachine Qemu(Arguments);
  BOOT Result;
  Result.Reached = Qemu.WaitFor("probe: done", 60s);
  // Taken after a timeout as well, so that a failed assertion can print how far the boot came.
  Result.Output = Qemu.Output();
  return Result;
}

// Reads the first "probe: Name value" line of Output. A missing line gives all ones, which no
// EXPECT_EQ here expects. The counts and the "execute" flag are read as decimal and the rest as
// hexadecimal, so "host bridge 29C0" gives 0x29C0. Name goes into the pattern unescaped.
uint64_t Reported(const std::string& Output, const std::string& Name) {
  std::smatch Match;
  if (!std::regex_search(Output, Match, std::regex("probe: " + Name + " ([0-9A-Fa-f]+)"))) return ~uint64_t(0);
  return std::stoull(
      Match[1], nullptr,
      Name == "ram MiB" || Name == "early status codes" || Name.find("execute") != std::string::npos ? 10 : 16);
}

TEST(EarlyPhase, HandsOverTheHostBridgeAndAllOfTheRamOnBothMachines) {
  // HostBridge is the PCI device id that tells the two machines apart. MinimumMiB lies below the
  // memory given, 480 for 512, because not all of it is reported as free RAM. Each size is booted
  // from pflash on one machine and with -bios on the other.
  const struct {
    const char* Machine;
    const char* Memory;
    bool Pflash;
    uint64_t HostBridge;
    uint64_t MinimumMiB;
    bool AboveFourGiB;
  } Cases[] = {
      {"q35", "128", false, 0x29C0, 100, false},  {"q35", "512", true, 0x29C0, 480, false},
      {"q35", "6144", false, 0x29C0, 6000, true}, {"pc", "128", true, 0x1237, 100, false},
      {"pc", "512", false, 0x1237, 480, false},   {"pc", "6144", true, 0x1237, 6000, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Machine) + " " + Case.Memory + (Case.Pflash ? " pflash" : " bios"));
    const BOOT Result = Boot(Case.Machine, Case.Memory, Case.Pflash);
    ASSERT_TRUE(Result.Reached) << Result.Output;
    EXPECT_EQ(Reported(Result.Output, "host bridge"), Case.HostBridge);
    // All ones also exceeds 3, so the missing line has to be ruled out by itself.
    const uint64_t Codes = Reported(Result.Output, "early status codes");
    EXPECT_TRUE(Codes >= 3 && Codes != ~uint64_t(0)) << "the modules after ProgressRelay report their starts to it";
    EXPECT_GE(Reported(Result.Output, "ram MiB"), Case.MinimumMiB);
    // Compared as a truth value, so a small machine that reports RAM above 4 GiB fails just as a
    // 6144 MiB one that does not.
    EXPECT_EQ(Reported(Result.Output, "ram top") > 0x100000000ULL, Case.AboveFourGiB);
  }
}

TEST(EarlyPhase, TheHostSwitchMakesTheDxeStackNonExecutable) {
  const BOOT Plain = Boot("q35", "512", false);
  ASSERT_TRUE(Plain.Reached) << Plain.Output;
  // The boot without the switch shows that the 1 below comes from the switch and not from a
  // default.
  EXPECT_EQ(Reported(Plain.Output, "stack no-execute"), 0u);
  const BOOT Switched = Boot("q35", "512", false, {"-fw_cfg", "name=opt/tolv/PcdSetNxForStack,string=y"});
  ASSERT_TRUE(Switched.Reached) << Switched.Output;
  EXPECT_EQ(Reported(Switched.Output, "stack no-execute"), 1u);
  // The processor honours the no-execute bit of a page entry only while EFER.NXE is set, so the
  // stack's bit alone would not be enough.
  EXPECT_EQ(Reported(Switched.Output, "efer nxe"), 1u);
}
}  // namespace
