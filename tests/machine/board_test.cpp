// The QEMU board in QEMU: a stand-in core entered through the board's DXE entry reports on what the board's
// console, interrupts, timer, keys and exception report do, on both machines.
#include <gtest/gtest.h>

#include <regex>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::vector<std::string> ProbeArguments(const char* Machine) {
  return {"-M",      Machine,
          "-m",      "256",
          "-bios",   FirmwareBuildFile("tests/machine/sec-probe.rom"),
          "-fw_cfg", "name=opt/tolv/sec-probe-dxe,string=1"};
}

bool Holds(const std::string& Output, const std::string& Text) { return Output.find(Text) != std::string::npos; }

TEST(QemuBoard, InstallsTheConsoleAndTheCpuProtocolAndServesInterruptsAndTicks) {
  const char* const EXPECTED[] = {
      "board-probe: entered, first hob type 0x1",
      "devices: success",
      "cpu-arch: installed",
      "console-path: installed",
      // Yellow on blue, the box-drawing line as UTF-8, the cursor at column 3, row 4, back to the default.
      "console-begin\r\n\x1b[0;1;33;44mBox \xe2\x94\x80 drawn\r\n\x1b[5;4H\x1b[0;37;40mconsole-end",
      "mode: success 0x50x0x19",
      "cursor-outside: error 0x3",
      "cursor-at: 0x3,0x4",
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
    ASSERT_TRUE(Probe.WaitFor("keys: ready", 30s)) << Probe.Output();
    for (const char* Line : EXPECTED) EXPECT_TRUE(Holds(Probe.Output(), Line)) << Line;

    // Five 10 ms ticks, each reporting its period in 100 ns units; a 50 ms stall lets about five pass.
    std::smatch Timer, Stall;
    const std::string Output = Probe.Output();
    ASSERT_TRUE(std::regex_search(Output, Timer, std::regex("timer: ticks=0x5 elapsed=(0x[0-9a-f]+)")));
    EXPECT_NEAR(double(std::stoull(Timer[1], nullptr, 16)), 5 * 100000.0, 5 * 100.0);
    ASSERT_TRUE(std::regex_search(Output, Stall, std::regex("stall-ticks: (0x[0-9a-f]+)")));
    const auto StallTicks = std::stoull(Stall[1], nullptr, 16);
    EXPECT_GE(StallTicks, 3u);
    EXPECT_LE(StallTicks, 8u);
  }
}

TEST(QemuBoard, TurnsTheTerminalsBytesIntoKeys) {
  QemuMachine Probe(ProbeArguments("q35"));
  ASSERT_TRUE(Probe.WaitFor("keys: ready", 30s)) << Probe.Output();
  // Up, 'a', F1 in its VT100 form, U+00E9 in UTF-8, Delete, and a lone ESC.
  Probe.Send("\x1b[Aa\x1bOP\xc3\xa9\x1b[3~\x1b");
  ASSERT_TRUE(Probe.WaitFor("board-probe: faulting", 30s)) << Probe.Output();
  EXPECT_TRUE(Holds(Probe.Output(),
                    "key: scan=0x1 char=0x0\r\nkey: scan=0x0 char=0x61\r\nkey: scan=0xb char=0x0\r\n"
                    "key: scan=0x0 char=0xe9\r\nkey: scan=0x8 char=0x0\r\nkey: scan=0x17 char=0x0\r\n"))
      << Probe.Output();
  EXPECT_TRUE(Holds(Probe.Output(), "wait-for-key-without-input: quiet"));
}

TEST(QemuBoard, ExceptionInTheDxePhaseIsReportedWithTheImageAndItsRegisters) {
  QemuMachine Probe(ProbeArguments("pc"));
  ASSERT_TRUE(Probe.WaitFor("keys: ready", 30s)) << Probe.Output();
  Probe.Send("xxxxxx");
  ASSERT_TRUE(Probe.WaitFor("Halted.", 30s)) << Probe.Output();
  const std::string& Output = Probe.Output();
  EXPECT_TRUE(Holds(Output, "Processor exception 6 (invalid opcode)")) << Output;
  EXPECT_TRUE(std::regex_search(
      Output, std::regex("in BoardProbeCore at offset 0x[0-9a-f]{8} \\(image base 0x0+9[0-9a-f]{5}\\)")))
      << Output;
  EXPECT_TRUE(Holds(Output, "  rip 0x")) << Output;
}
}  // namespace
