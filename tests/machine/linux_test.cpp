// Linux, which was written without this firmware, judges it: Debian's kernel handed over by the host boots as an
// EFI guest on both machines and runs until it looks for its root file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::string Kernel() {
  const std::string Command = std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + TOLV_DEBIAN_DIR;
  FILE* Pipe = popen(Command.c_str(), "r");
  char Path[512] = {};
  if (!Pipe || !fgets(Path, sizeof(Path), Pipe)) return {};
  pclose(Pipe);
  std::string Result(Path);
  while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
  return Result;
}

TEST(Linux, BootsFromTheHostsKernelAsAnEfiGuestOnBothMachines) {
  const std::string Vmlinuz = Kernel();
  ASSERT_FALSE(Vmlinuz.empty()) << "no kernel from Debian's packages";
  const std::string Variables = testing::TempDir() + "/linux-test-" + std::to_string(getpid()) + "-variables.rom";
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    QemuMachine Qemu({"-M", Machine, "-m", "512", "-drive",
                      "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                      "if=pflash,format=raw,unit=1,file=" + Variables, "-kernel", Vmlinuz, "-append",
                      "console=ttyS0 panic=-1"});
    ASSERT_TRUE(Qemu.WaitFor("Unable to mount root fs", 120s)) << Qemu.Output();
    EXPECT_NE(Qemu.Output().find("efi: EFI v2.70 by Talvik"), std::string::npos) << "booted through the EFI stub";
    EXPECT_NE(Qemu.Output().find("ACPI: RSDP"), std::string::npos) << "the host's ACPI tables reached Linux";
  }
  unlink(Variables.c_str());
}
}  // namespace
