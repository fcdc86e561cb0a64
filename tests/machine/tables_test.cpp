// The users' ROM with the tables probe, in QEMU: the host's ACPI tables reach the system through the table loader
// on both machines, with every checksum right (q35 with MCFG, for the extended configuration space the core
// turns on), and SMBIOS arrives with either kind of entry point.
#include <gtest/gtest.h>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::string Boot(const std::vector<std::string>& Machine) {
  std::vector<std::string> Arguments = Machine;
  Arguments.insert(Arguments.end(), {"-m", "256", "-bios", FirmwareBuildFile("tests/machine/tables.rom")});
  QemuMachine Qemu(Arguments);
  EXPECT_TRUE(Qemu.WaitFor("probe: tables done", 90s)) << Qemu.Output();
  return Qemu.Output();
}

TEST(TablesOnQemu, HostAcpiAndSmbiosTablesReachTheSystemWhole) {
  const struct {
    std::vector<std::string> Machine;
    std::vector<std::string> Expected;
  } Cases[] = {
      {{"-M", "q35"},
       {"probe: rsdp \"RSD PTR \"", "sum 0", "probe: rsdt FACP APIC HPET MCFG WAET",
        "probe: acpi table protocol present", "probe: smbios _SM_ ", "sum 0"}},
      {{"-M", "pc"}, {"probe: rsdp \"RSD PTR \"", "probe: rsdt FACP APIC HPET", "probe: smbios _SM_ "}},
      {{"-M", "q35,smbios-entry-point-type=64"}, {"probe: smbios _SM3_ 3."}},
  };
  for (const auto& [Machine, Expected] : Cases) {
    SCOPED_TRACE(Machine[1]);
    const std::string Output = Boot(Machine);
    for (const auto& Text : Expected) EXPECT_NE(Output.find(Text), std::string::npos) << Text << "\n" << Output;
    EXPECT_EQ(Output.find('!'), std::string::npos) << "a table with a wrong checksum\n" << Output;
  }
}
}  // namespace
