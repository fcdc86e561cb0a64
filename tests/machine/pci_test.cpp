// PCI on QEMU: one non-recursive connect of the root bridge makes a PCI I/O handle for every function of the
// machine, bridges and what sits behind them included, with BARs inside the windows the early phase described
// (64-bit ones above 4 GiB), and q35's extended configuration space reachable through PCI I/O.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

struct BAR {
  std::string Kind;
  uint64_t Base, Length;
};

struct LISTING {
  std::map<std::string, std::string> Functions;  // "bb:dd.f" -> "vvvv:dddd class cccccc"
  std::multimap<std::string, BAR> Bars;
  std::set<std::string> Enabled;
  std::map<std::string, std::string> Extended;  // "bb:dd.f" -> "Success 14820001"
};

LISTING Parse(const std::string& Output) {
  LISTING Listing;
  const std::regex Function(R"(pci: ([0-9A-F]{2}:[0-9A-F]{2}\.[0-7]) ([0-9A-F]{4}:[0-9A-F]{4} class [0-9A-F]{6}))");
  const std::regex Bar(R"(pci: ([0-9A-F]{2}:[0-9A-F]{2}\.[0-7]) bar \d (io|mem) ([0-9A-F]+)\+([0-9A-F]+))");
  const std::regex Enable(R"(pci: ([0-9A-F]{2}:[0-9A-F]{2}\.[0-7]) enable Success)");
  for (std::sregex_iterator At(Output.begin(), Output.end(), Function), End; At != End; ++At)
    Listing.Functions[(*At)[1]] = (*At)[2];
  for (std::sregex_iterator At(Output.begin(), Output.end(), Bar), End; At != End; ++At)
    Listing.Bars.insert({(*At)[1], {(*At)[2], std::stoull((*At)[3], nullptr, 16), std::stoull((*At)[4], nullptr, 16)}});
  for (std::sregex_iterator At(Output.begin(), Output.end(), Enable), End; At != End; ++At)
    Listing.Enabled.insert((*At)[1]);
  const std::regex Extended(R"(pci: ([0-9A-F]{2}:[0-9A-F]{2}\.[0-7]) extended (\w+ [0-9A-F]{8}))");
  for (std::sregex_iterator At(Output.begin(), Output.end(), Extended), End; At != End; ++At)
    Listing.Extended[(*At)[1]] = (*At)[2];
  return Listing;
}

TEST(PciOnQemu, OneConnectListsEveryFunctionWithItsClassAndAssignedBars) {
  const struct {
    const char* Machine;
    std::vector<std::string> Devices;
    std::map<std::string, std::string> Expected;
    uint64_t WindowBase;
    std::string Bridge;    // the bridge's location
    std::string Extended;  // what reading its register 0x100 gives
  } Cases[] = {
      {"q35",
       {"-device", "pcie-root-port,id=rp,bus=pcie.0,chassis=1,addr=0x3", "-device", "virtio-rng-pci,bus=rp"},
       {{"00:00.0", "8086:29C0 class 060000"},
        {"00:1F.0", "8086:2918 class 060100"},
        {"00:1F.2", "8086:2922 class 010601"},
        {"00:1F.3", "8086:2930 class 0C0500"},
        {"00:03.0", "1B36:000C class 060400"},
        {"01:00.0", "1AF4:1044 class 00FF00"}},
       0xC0000000,
       "00:03.0",
       "Success 14820001"},
      {"pc",
       {"-device", "pci-bridge,chassis_nr=1,id=br,addr=0x3", "-device", "virtio-rng-pci,bus=br,addr=0x1"},
       {{"00:00.0", "8086:1237 class 060000"},
        {"00:01.0", "8086:7000 class 060100"},
        {"00:01.3", "8086:7113 class 068000"},
        {"00:03.0", "1B36:0001 class 060400"},
        {"01:01.0", "1AF4:1005 class 00FF00"}},
       0x80000000,
       "00:03.0",
       "Unsupported 00000000"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Machine);
    std::vector<std::string> Arguments = {
        "-M", Case.Machine, "-m", "256", "-bios", FirmwareBuildFile("tests/machine/pci-probe.rom"), "-vga", "none"};
    Arguments.insert(Arguments.end(), Case.Devices.begin(), Case.Devices.end());
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(Qemu.WaitFor("pci: done", 60s)) << Qemu.Output();
    const LISTING Listing = Parse(Qemu.Output());
    EXPECT_NE(Qemu.Output().find("pci: connect Success"), std::string::npos) << Qemu.Output();
    for (const auto& [Location, Identity] : Case.Expected) {
      ASSERT_TRUE(Listing.Functions.count(Location)) << Location << "\n" << Qemu.Output();
      EXPECT_EQ(Listing.Functions.at(Location), Identity) << Location;
      EXPECT_TRUE(Listing.Enabled.count(Location)) << Location;
    }
    ASSERT_TRUE(Listing.Extended.count(Case.Bridge)) << Qemu.Output();
    EXPECT_EQ(Listing.Extended.at(Case.Bridge), Case.Extended) << Qemu.Output();
    // The device behind the bridge got its BARs from the windows, aligned to their size: its 64-bit
    // prefetchable BAR from the one above 4 GiB.
    const std::string Behind = std::prev(Case.Expected.end())->first;
    EXPECT_GT(Listing.Bars.count(Behind), 0u) << Qemu.Output();
    bool High = false;
    for (auto [At, End] = Listing.Bars.equal_range(Behind); At != End; ++At) {
      const BAR& Bar = At->second;
      EXPECT_EQ(Bar.Base % Bar.Length, 0u) << Behind;
      if (Bar.Kind == "io") {
        EXPECT_GE(Bar.Base, 0xC000u);
        EXPECT_LE(Bar.Base + Bar.Length, 0x10000u);
      } else if (Bar.Base >= 0x100000000u) {
        High = true;
      } else {
        EXPECT_GE(Bar.Base, Case.WindowBase);
        EXPECT_LE(Bar.Base + Bar.Length, 0xFC000000u);
      }
    }
    EXPECT_TRUE(High) << Qemu.Output();
    // The pc machine's IDE function decodes both legacy channels.
    const std::regex IdeTiming(R"(pci: 00:01\.1 register 40 ([0-9A-F]{8}))");
    std::smatch Timing;
    if (Case.Machine == std::string("pc")) {
      ASSERT_TRUE(std::regex_search(Qemu.Output(), Timing, IdeTiming)) << Qemu.Output();
      EXPECT_EQ(std::stoul(Timing[1], nullptr, 16) & 0x80008000u, 0x80008000u) << Timing[1];
    }
    EXPECT_EQ(Qemu.Output().find("Processor exception"), std::string::npos) << Qemu.Output();
  }
}
}  // namespace
