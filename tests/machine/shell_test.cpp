// The ROM without a kernel from the host: the boot manager starts the shell from the firmware volume, whose
// prompt comes on the serial console and runs what is typed there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"

namespace {
using namespace std::chrono_literals;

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
  ASSERT_TRUE(Qemu.WaitFor("is not recognized as an internal or external command", 60s, Typed)) << Qemu.Output();
  const size_t Message = Qemu.Output().find("is not recognized", Typed);
  EXPECT_NE(Qemu.Output().rfind("nothing-by-that-name", Message), std::string::npos);
  EXPECT_TRUE(Qemu.WaitFor("Shell> ", 30s, Message)) << "a new prompt follows the line";
  unlink(Variables.c_str());
}

TEST(Shell, StartupNshOnADiskRunsAndAScriptThatCallsItselfStopsAtTheNestingLimit) {
  const std::string Base = testing::TempDir() + "/shell-test-" + std::to_string(getpid());
  const std::string Variables = Base + "-variables.rom", Disk = Base + "-disk.img", Text = Base + "-text";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  ASSERT_EQ(system(("rm -f " + Disk + " && mkfs.fat -C " + Disk + " 4096 > /dev/null").c_str()), 0) << "mkfs.fat";
  // The script calls itself until the nesting limit refuses the next level, on the firmware's own stack.
  const struct {
    const char* Name;
    const char* Lines;
  } Files[] = {{"startup.nsh", "fs0:\\\\self.nsh\\necho startup-finished\\n"}, {"self.nsh", "fs0:\\\\self.nsh\\n"}};
  for (const auto& [Name, Lines] : Files)
    ASSERT_EQ(system(("printf '" + std::string(Lines) + "' > " + Text + " && MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Disk +
                      " " + Text + " ::" + Name)
                         .c_str()),
              0)
        << "mtools";
  ASSERT_EQ(system(("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + Disk + " " + FirmwareBuildFile("test-images/ArgsProbe.efi") +
                    " ::probe.efi")
                       .c_str()),
            0);
  QemuMachine Qemu({"-M", "q35", "-m", "512", "-nodefaults", "-drive",
                    "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                    "if=pflash,format=raw,unit=1,file=" + Variables, "-drive",
                    "if=none,id=disk0,format=raw,file=" + Disk, "-device", "virtio-blk-pci,drive=disk0"});
  ASSERT_TRUE(Qemu.WaitFor("startup.nsh", 120s)) << Qemu.Output();
  Qemu.Send(" ");
  ASSERT_TRUE(Qemu.WaitFor("startup-finished\r\n", 120s)) << Qemu.Output();
  EXPECT_NE(Qemu.Output().find("Out of Resources"), std::string::npos) << Qemu.Output();
  const size_t Typed = Qemu.Output().size();
  // The typed line comes back as typed; its output shows the variable's value.
  Qemu.Send("echo %uefishellsupport%-level\r");
  EXPECT_TRUE(Qemu.WaitFor("3-level\r\n", 60s, Typed)) << Qemu.Output().substr(Typed);
  // A PE32+ application gets its arguments through the parameters protocol.
  const size_t Started = Qemu.Output().size();
  Qemu.Send("fs0:\\probe.efi one \"two three\"\r");
  EXPECT_TRUE(Qemu.WaitFor("[two three]\r\n", 60s, Started)) << Qemu.Output().substr(Started);
  EXPECT_NE(Qemu.Output().find("[one]\r\n", Started), std::string::npos);
  unlink(Variables.c_str());
  unlink(Disk.c_str());
  unlink(Text.c_str());
}
}  // namespace
