// The QEMU board in QEMU: a stand-in core entered through the board's DXE entry reports on what the board
// installs and what its interrupts, timer and exception report do, on both machines.
#include <gtest/gtest.h>

#include <regex>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::vector<std::string> ProbeArguments(const char* Machine) {
  return {"-M",      Machine,
          "-m",      "256",
          "-bios",   FirmwareBuildFile("tests/machine/sec-probe.rom"),
          "-fw_cfg", "name=opt/tolv/sec-probe-dxe,string=1"};
}

bool Holds(const std::string& Output, const std::string& Text) { return Output.find(Text) != std::string::npos; }

TEST(QemuBoard, InstallsTheSerialDriverAndTheCpuProtocolAndServesInterruptsAndTicks) {
  const char* const EXPECTED[] = {
      "board-probe: entered, first hob type 0x1",
      "devices: success",
      "cpu-arch: installed",
      // The consoles come from the driver model once the boot manager connects them.
      "serial-driver: installed, consoles now: no",
      "register: success",
      "register-again: error 0x14",
      "register-timer-vector: error 0x3",
      "software-interrupt: calls=0x1 vector=0x40 rax=0x1234",
      "unregister: success",
      "pic-masks: 0xff 0xff",
  };
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    QemuMachine Probe(ProbeArguments(Machine));
    ASSERT_TRUE(Probe.WaitFor("probe: ready", 30s)) << Probe.Output();
    for (const char* Line : EXPECTED) EXPECT_TRUE(Holds(Probe.Output(), Line)) << Line;

    // Five 10 ms ticks, each reporting its period in 100 ns units. The tick goes on during a 100 ms stall: its
    // interrupts are served, though how many of the ten depends on how the host schedules QEMU, and a stall that
    // ends on time lets no more than ten pass.
    std::smatch Timer, Stall;
    const std::string Output = Probe.Output();
    ASSERT_TRUE(std::regex_search(Output, Timer, std::regex("timer: ticks=0x5 elapsed=(0x[0-9a-f]+)")));
    EXPECT_NEAR(double(std::stoull(Timer[1], nullptr, 16)), 5 * 100000.0, 5 * 100.0);
    ASSERT_TRUE(std::regex_search(Output, Stall, std::regex("stall-ticks: (0x[0-9a-f]+)")));
    const auto StallTicks = std::stoull(Stall[1], nullptr, 16);
    EXPECT_GE(StallTicks, 1u);
    EXPECT_LE(StallTicks, 12u);
  }
}

TEST(QemuBoard, ExceptionInTheDxePhaseIsReportedWithTheImageAndItsRegisters) {
  QemuMachine Probe(ProbeArguments("pc"));
  ASSERT_TRUE(Probe.WaitFor("probe: ready", 30s)) << Probe.Output();
  ASSERT_TRUE(Probe.WaitFor("Halted.", 30s)) << Probe.Output();
  const std::string& Output = Probe.Output();
  EXPECT_TRUE(Holds(Output, "Processor exception 6 (invalid opcode)")) << Output;
  EXPECT_TRUE(std::regex_search(
      Output, std::regex("in BoardProbeCore at offset 0x[0-9a-f]{8} \\(image base 0x0+9[0-9a-f]{5}\\)")))
      << Output;
  EXPECT_TRUE(Holds(Output, "  rip 0x")) << Output;
}
}  // namespace
