// SEC in QEMU: the probe that stands in EarlyCore's place reports what SEC handed it, on both machines, from
// pflash and from -bios, with small and large memory; damaged volumes end in SEC's report and a halt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// The device turns a written value V into the exit status 2V + 1, here 33. That can't be mistaken
// for QEMU's ordinary 0 or 1, so it proves the probe reached its end.
constexpr int DEBUG_EXIT_STATUS = (0x10 << 1) | 1;
const char* const VARIABLE_STORE_BYTES = "524288";

std::string ProbeRom() { return FirmwareBuildFile("tests/machine/sec-probe.rom"); }

std::string ErasedVariableStore() {
  // The process number keeps test processes that run side by side apart. Within one process the
  // path is the same, and each call fills the file with 0xff again, so every pflash boot starts
  // from an erased store.
  const std::string Path = testing::TempDir() + "/sec-test-" + std::to_string(getpid()) + "-variables.rom";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // QEMU opens it.
  std::ofstream(Path, std::ios::binary) << std::string(std::stoul(VARIABLE_STORE_BYTES), '\xff');
  return Path;
}

struct BOOT {
  const char* Machine;
  bool Pflash;
  const char* Memory;
  bool NoDefaults;
};

std::vector<std::string> BootArguments(const BOOT& Boot, const std::string& Rom) {
  // The port must equal the probe's DEBUG_EXIT_PORT; otherwise QEMU would run on and WaitForExit
  // would return -1.
  std::vector<std::string> Arguments = {"-M", Boot.Machine, "-m", Boot.Memory, "-device", "isa-debug-exit,iobase=0xf4"};
  if (Boot.NoDefaults) Arguments.push_back("-nodefaults");
  if (Boot.Pflash) {
    // Unit 0 is the ROM, read-only because tests share the built file; unit 1 is the writable
    // variable store. With -bios there is no such store.
    Arguments.insert(Arguments.end(), {"-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + Rom, "-drive",
                                       "if=pflash,format=raw,unit=1,file=" + ErasedVariableStore()});
  } else {
    Arguments.insert(Arguments.end(), {"-bios", Rom});
  }
  return Arguments;
}

std::string Describe(const BOOT& Boot) {
  return std::string(Boot.Machine) + (Boot.Pflash ? " pflash " : " -bios ") + Boot.Memory + " MiB" +
         (Boot.NoDefaults ? " -nodefaults" : "");
}

// Both machines run with both ways of loading at 512 MiB; the other rows try 128 MiB and 6144 MiB,
// the latter more memory than fits below 4 GiB.
const BOOT BOOTS[] = {
    {"q35", true, "512", false},   {"q35", false, "512", false}, {"pc", true, "512", false},
    {"pc", false, "512", false},   {"q35", true, "128", true},   {"pc", false, "128", true},
    {"q35", false, "6144", false}, {"pc", true, "6144", true},
};

TEST(Sec, HandsEarlyCoreTheTemporaryRamTheBootVolumeAndAnIdtOnEveryMachine) {
  // The numbers fit together: temporary RAM of 0x8000 bytes at 0x810000 is split into the stack,
  // up to 0x814000, and PEI RAM of 0x4000 bytes from there. The IDT limit 0x1ff is 512 bytes less
  // one, which is 32 gates of 16 bytes.
  const char* const EXPECTED[] = {
      // One line, written in two pieces.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "hand-off: size=0x48 boot-volume=0x820000+0xe0000 temporary-ram=0x810000+0x8000 pei-ram=0x814000+0x4000 "
      "stack=0x810000+0x4000",
      "hand-off-on-stack: yes",
      "ppi-list: null",
      "idt: base=0x807100 limit=0x1ff",
      "services-slot: before=0x0 writable=yes",
      "running-in-pei-window: yes",
      "stack-in-sec-stack: yes",
      "interrupts: off",
      "long-mode: yes cr3=0x800000",
      "sse: yes",
      "dxe-volume-signature: yes",
      "pei-window-tail-erased: yes",
      "dxe-window-tail-erased: yes",
  };
  for (const auto& Boot : BOOTS) {
    SCOPED_TRACE(Describe(Boot));
    QemuMachine Machine(BootArguments(Boot, ProbeRom()));
    // An ASSERT, since without the last line the checks below would only repeat one failure. They
    // are EXPECTs, so that each missing line is named.
    ASSERT_TRUE(Machine.WaitFor("sec-probe: done", 20s)) << Machine.Output();
    for (const char* Line : EXPECTED) EXPECT_NE(Machine.Output().find(Line), std::string::npos) << Line;
    EXPECT_EQ(Machine.WaitForExit(10s), DEBUG_EXIT_STATUS);
  }
}

TEST(Sec, RunsToEarlyCoreWithNoSerialPortAtAll) {
  QemuMachine Machine(
      {"-M", "q35", "-m", "128", "-nodefaults", "-bios", ProbeRom(), "-device", "isa-debug-exit,iobase=0xf4"},
      /*NoSerial=*/true);
  // With no serial output the exit status is the only evidence, so the longer limit covers the
  // whole boot.
  EXPECT_EQ(Machine.WaitForExit(20s), DEBUG_EXIT_STATUS) << Machine.Output();
}

TEST(Sec, ExceptionReportNamesTheKindTheImageTheOffsetAndTheRegisters) {
  for (const bool Pflash : {false, true}) {
    std::vector<std::string> Arguments = BootArguments({"q35", Pflash, "256", false}, ProbeRom());
    // The file's presence alone makes the probe fault; it doesn't read the content.
    Arguments.insert(Arguments.end(), {"-fw_cfg", "name=opt/tolv/sec-probe-fault,string=1"});
    QemuMachine Machine(Arguments);
    // After this text the guest halts and QEMU goes on running, so no exit is awaited and the
    // destructor kills it.
    ASSERT_TRUE(Machine.WaitFor("Halted.", 20s)) << Machine.Output();
    const std::string& Output = Machine.Output();
    // The matches hold iterators into Output, so nothing may read more of the machine's output
    // until they have been used.
    std::smatch Fault, Place;
    ASSERT_TRUE(std::regex_search(Output, Fault, std::regex("faulting at (0x[0-9a-f]+)")));
    ASSERT_TRUE(std::regex_search(Output, Place,
                                  std::regex("in SecProbe at offset (0x[0-9a-f]+) \\(image base (0x[0-9a-f]+)\\)")))
        << Output;
    // The reported base plus offset must give the address the probe printed: a base of 0x821000
    // and an offset of 0x2a0, for instance, would have to match 0x8212a0.
    EXPECT_EQ(std::stoull(Fault[1], nullptr, 16),
              std::stoull(Place[2], nullptr, 16) + std::stoull(Place[1], nullptr, 16));
    EXPECT_NE(Output.find("Processor exception 6 (invalid opcode)"), std::string::npos) << Output;
    // Registers are looked for by name, as their values may vary. Only cr3 is fixed: the 0x800000
    // of the hand-off test, here padded to 16 digits.
    for (const char* Register : {"rip 0x", "rsp 0x", "rax 0x", "r15 0x", "cr2 0x", "cr3 0x0000000000800000"}) {
      EXPECT_NE(Output.find(Register), std::string::npos) << Register;
    }
  }
}

// Offsets in the probe ROM: the boot volume is stored at the start of the ROM; its header with the block map
// takes 0x48 bytes, a pad file holding the extended header follows, and the file walk starts at 0x78. The
// probe's image lies on the window's second page, 0x1000, with its PE headers at 0x1080.
std::string DamagedRom(const std::string& Name, size_t Offset, char Value) {
  std::ifstream Source(ProbeRom(), std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(Source)), std::istreambuf_iterator<char>());
  // at() throws if the ROM is shorter than Offset, where [] would write outside the string. The
  // damage goes into a copy, and Name gives each case its own file.
  Bytes.at(Offset) = Value;
  const std::string Path = testing::TempDir() + "/sec-test-" + std::to_string(getpid()) + "-" + Name + ".rom";
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path;
}

TEST(Sec, DamagedBootVolumeEndsInAReportedHalt) {
  // Each case changes one byte. 39 is the top byte of the volume's length and 50 the start of its
  // header checksum; in the first file's header, 16 is the checksum and 20 the size. In the PE
  // headers 4 is the machine field, and 24 + 24 + 1 is the second byte of the image base: 0x20
  // there would turn 0x821000 into 0x822000.
  const struct {
    const char* Name;
    size_t Offset;
    char Value;
    const char* Report;
  } CASES[] = {
      {"signature", 40, 'X', "SEC: the boot volume's header is damaged; halted."},
      {"header-sum", 50, 0x55, "SEC: the boot volume's header is damaged; halted."},
      {"volume-length", 39, 0x7F, "SEC: the boot volume's header is damaged; halted."},
      {"first-file-size", 0x78 + 20, 0x10, "SEC: the boot volume holds no EarlyCore; halted."},
      {"first-file-sum", 0x78 + 16, 0x00, "SEC: the boot volume holds no EarlyCore; halted."},
      {"image-signature", 0x1000, 'X', "SEC: EarlyCore is not a PE image; halted."},
      {"image-machine", 0x1080 + 4, 0x4C, "SEC: EarlyCore is not an x64 PE32+ image; halted."},
      {"image-base", 0x1080 + 24 + 24 + 1, 0x20, "SEC: EarlyCore is not laid out to run where it lies; halted."},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Name);
    // Each damaged guest stays halted, and its machine is killed as it goes out of scope at the
    // end of the round.
    QemuMachine Machine(BootArguments({"pc", false, "128", false}, DamagedRom(Case.Name, Case.Offset, Case.Value)));
    EXPECT_TRUE(Machine.WaitFor(Case.Report, 20s)) << Machine.Output();
  }
}
}  // namespace

TEST(Launcher, BootsTheGivenRomWithItsSerialPortOnTheTerminal) {
  const std::string Disk = testing::TempDir() + "/sec-test-" + std::to_string(getpid()) + "-disk.img";
  std::ofstream(Disk, std::ios::binary) << std::string(1 << 20, '\0');
  // NoSerial is set because the launcher connects the serial port itself, and a second -serial
  // would be passed to it as an argument.
  QemuMachine Machine({"--rom", ProbeRom(), "--machine", "pc", "--vars", ErasedVariableStore(), "--disk", Disk,
                       "--no-network", "--", "-device", "isa-debug-exit,iobase=0xf4"},
                      /*NoSerial=*/true, std::string(TOLV_SOURCE_DIR) + "/tools/run-qemu");
  EXPECT_TRUE(Machine.WaitFor("sec-probe: done", 20s)) << Machine.Output();
  // Holds only if the launcher hands on QEMU's own exit status.
  EXPECT_EQ(Machine.WaitForExit(10s), DEBUG_EXIT_STATUS);
}

TEST(Harness, RefusesUserNetworkingThatIsNotRestricted) {
  QemuMachine Open({"-M", "pc", "-bios", ProbeRom(), "-netdev", "user,id=n0", "-device", "e1000,netdev=n0"});
  // The refused machine was never started, so this returns at once, not after five seconds.
  EXPECT_FALSE(Open.WaitFor("sec-probe: entered", 5s));
  EXPECT_NE(Open.Output().find("refused: user networking without restrict=on"), std::string::npos);

  // The counterpart: the same network with restrict=on must pass the check and boot to the end.
  QemuMachine Restricted({"-M", "pc", "-bios", ProbeRom(), "-netdev", "user,id=n0,restrict=on", "-device",
                          "e1000,netdev=n0,romfile=", "-device", "isa-debug-exit,iobase=0xf4"});
  EXPECT_TRUE(Restricted.WaitFor("sec-probe: done", 20s)) << Restricted.Output();
}
