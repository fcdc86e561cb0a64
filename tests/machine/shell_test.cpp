// The ROM without a kernel from the host: the boot manager starts the shell from the firmware volume, whose
// prompt comes on the serial console and runs what is typed there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// Waits until Text appears in the output after From; FALSE when Limit passes first.
bool WaitForAfter(QemuMachine& Qemu, const std::string& Text, size_t From, std::chrono::seconds Limit) {
  for (auto Waited = 0s; Waited < Limit; ++Waited) {
    if (Qemu.Output().find(Text, From) != std::string::npos) return true;
    Qemu.WaitFor("\x01 (nothing prints this)", 1s);
  }
  return Qemu.Output().find(Text, From) != std::string::npos;
}

TEST(Shell, TheRomReachesTheShellsPromptOnTheSerialConsoleAndRunsATypedLine) {
  const std::string Variables = testing::TempDir() + "/shell-test-" + std::to_string(getpid()) + "-variables.rom";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  QemuMachine Qemu({"-M", "q35", "-m", "512", "-nodefaults", "-drive",
                    "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                    "if=pflash,format=raw,unit=1,file=" + Variables});
  ASSERT_TRUE(Qemu.WaitFor("UEFI Interactive Shell v2.1", 120s)) << Qemu.Output();
  // Any key but ESC ends the start-up countdown at once.
  ASSERT_TRUE(Qemu.WaitFor("startup.nsh", 30s)) << Qemu.Output();
  Qemu.Send(" ");
  ASSERT_TRUE(Qemu.WaitFor("Shell> ", 60s)) << Qemu.Output();
  const size_t Typed = Qemu.Output().size();
  Qemu.Send("nothing-by-that-name\r");
  ASSERT_TRUE(WaitForAfter(Qemu, "is not recognized as an internal or external command", Typed, 60s)) << Qemu.Output();
  const size_t Message = Qemu.Output().find("is not recognized", Typed);
  EXPECT_NE(Qemu.Output().rfind("nothing-by-that-name", Message), std::string::npos);
  EXPECT_TRUE(WaitForAfter(Qemu, "Shell> ", Message, 30s)) << "a new prompt follows the line";
  unlink(Variables.c_str());
}
}  // namespace
