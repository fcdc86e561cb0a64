// The core's runtime services on QEMU: variables on flash unit 1 survive a restart, the clock reads the
// host's time, and power-off ends the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// Boots the probe ROM in QEMU on two machine types and judges the services by the lines it prints.
// Flash unit 0 is the read-only ROM and unit 1 a writable file of variables. For each machine that
// file is copied once and then used for two starts, so the start count and the time zone seen by
// the second start must have come through the file.
std::vector<std::string> ProbeArguments(const char* Machine, const std::string& Variables) {
  return {"-M",
          Machine,
          "-m",
          "256",
          "-drive",
          "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tests/firmware-core/services-probe.rom"),
          "-drive",
          "if=pflash,format=raw,unit=1,file=" + Variables,
          "-fw_cfg",
          "name=opt/tolv/sec-probe-dxe,string=1"};
}

bool Holds(const std::string& Output, const std::string& Text) { return Output.find(Text) != std::string::npos; }

TEST(ServicesOnQemu, VariablesPersistOnFlashTheClockRunsAndPowerOffEndsTheMachine) {
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    const std::string Variables = std::filesystem::temp_directory_path() / ("tolv-probe-vars-" + std::string(Machine));
    // Overwriting drops whatever an earlier run left, so the count begins at 1.
    std::filesystem::copy_file(FirmwareBuildFile("variables.rom"), Variables,
                               std::filesystem::copy_options::overwrite_existing);
    for (int Start = 1; Start <= 2; Start++) {
      SCOPED_TRACE(Start);
      QemuMachine Probe(ProbeArguments(Machine, Variables));
      // This line is printed just before the reset call, so the reports checked below are already
      // in the output; the exit is awaited separately.
      ASSERT_TRUE(Probe.WaitFor("services-probe: powering off", 60s)) << Probe.Output();
      EXPECT_EQ(Probe.WaitForExit(30s), 0) << "power-off did not end QEMU";
      const std::string& Output = Probe.Output();
      EXPECT_TRUE(Holds(Output, "flash: success size 524288")) << Output;
      EXPECT_TRUE(Holds(Output, "variables: success")) << Output;
      EXPECT_TRUE(Holds(Output, "starts: " + std::to_string(Start))) << Output;
      EXPECT_TRUE(Holds(Output, "big: success same")) << Output;
      EXPECT_TRUE(Holds(Output, "set-time: success")) << Output;
      EXPECT_TRUE(Holds(Output, "zone-after: 60")) << Output;
      // QEMU's clock starts at the host's time (UTC).
      std::smatch Year;
      ASSERT_TRUE(std::regex_search(Output, Year, std::regex("time: success (\\d{4})-"))) << Output;
      const std::time_t Now = std::time(nullptr);
      EXPECT_EQ(std::stoi(Year[1]), std::gmtime(&Now)->tm_year + 1900);
      // 2047 is the UEFI value for an unspecified time zone, which a new store gives. The probe
      // reads the clock before it sets zone 60, so the second start sees the value kept from the
      // first.
      EXPECT_TRUE(Holds(Output, Start == 1 ? "zone 2047" : "zone 60")) << Output;
    }
    std::filesystem::remove(Variables);
  }
}
}  // namespace
