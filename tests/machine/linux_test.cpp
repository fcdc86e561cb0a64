// Linux, which was written without this firmware, judges it: Debian's kernel handed over by the host, with an
// initrd of Debian's busybox, boots as an EFI guest on both machines into its init, which powers the machine off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

struct LINUX {
  std::string Kernel, Initrd;
};

// The kernel and initrd that tools/debian-kernel makes, one path a line.
LINUX Debian() {
  const std::string Command = std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + TOLV_DEBIAN_DIR;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return {};
  auto Line = [&] {
    char Path[512] = {};
    if (!fgets(Path, sizeof(Path), Pipe)) return std::string();
    std::string Result(Path);
    while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
    return Result;
  };
  LINUX Result{Line(), Line()};
  pclose(Pipe);
  return Result;
}

TEST(Linux, BootsFromTheHostsKernelAsAnEfiGuestIntoItsInitOnBothMachines) {
  const LINUX Linux = Debian();
  ASSERT_FALSE(Linux.Kernel.empty() || Linux.Initrd.empty()) << "no kernel or initrd from Debian's packages";
  const std::string Variables = testing::TempDir() + "/linux-test-" + std::to_string(getpid()) + "-variables.rom";
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    QemuMachine Qemu({"-M", Machine, "-m", "512", "-drive",
                      "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                      "if=pflash,format=raw,unit=1,file=" + Variables, "-kernel", Linux.Kernel, "-initrd", Linux.Initrd,
                      "-append", "console=ttyS0 panic=-1"});
    ASSERT_TRUE(Qemu.WaitFor("init: reached, efi yes", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0) << "init powers the machine off";
    EXPECT_NE(Qemu.Output().find("efi: EFI v2.70 by Talvik"), std::string::npos) << "booted through the EFI stub";
    EXPECT_NE(Qemu.Output().find("ACPI: RSDP"), std::string::npos) << "the host's ACPI tables reached Linux";
  }
  unlink(Variables.c_str());
}
}  // namespace
