// Linux, which was written without this firmware, judges it: Debian's kernel handed over by the host, with an
// initrd of Debian's busybox, boots as an EFI guest on both machines into its init, which powers the machine off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "machine/fixtures/qemu_machine.h"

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
                      "-append", "console=ttyS0 panic=-1 no_timer_check"});
    ASSERT_TRUE(Qemu.WaitFor("init: reached, efi yes", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0) << "init powers the machine off";
    EXPECT_NE(Qemu.Output().find("efi: EFI v2.70 by Talvik"), std::string::npos) << "booted through the EFI stub";
    EXPECT_NE(Qemu.Output().find("ACPI: RSDP"), std::string::npos) << "the host's ACPI tables reached Linux";
  }
  unlink(Variables.c_str());
}
// An initrd whose init either reports what Linux found (tolv.facts on the command line) and reboots
// (tolv.reboot) or powers off, or loads efivarfs and, through it, reports "BootNext" or writes it with the option
// that it names: Boot1234, "Written by Linux", a firmware-volume file that no volume holds. Having written them,
// it reboots with tolv.reboot and powers off without.
std::string TestInitrd(const std::string& Folder) {
  const std::string Root = Folder + "/root";
  const std::string Debian = TOLV_DEBIAN_DIR;
  if (system(("rm -rf " + Root + " && mkdir -p " + Root + "/bin " + Root + "/proc " + Root + "/sys && cp " + Debian +
              "/unpacked/bin/busybox " + Root + "/bin/ && cp $(ls " + Debian +
              "/unpacked/lib/modules/*/kernel/fs/efivarfs/efivarfs.ko | head -1) " + Root + "/")
                 .c_str()) != 0)
    return {};
  auto Write = [&](const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Root + "/" + Name, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  };
  const std::vector<uint8_t> NvBsRt = {7, 0, 0, 0};
  std::vector<uint8_t> Option = NvBsRt;
  const std::vector<uint8_t> Path = {4,    6,    20,   0,    0x5a, 0xe2, 0xa4, 0xc2, 0x5c, 0x6a, 0x4c, 0x3c,
                                     0x9a, 0x3a, 0x8b, 0x6f, 0x0f, 0x7e, 0x51, 0xd2, 0x7f, 0xff, 4,    0};
  Option.insert(Option.end(), {1, 0, 0, 0, uint8_t(Path.size()), 0});
  for (char Letter : std::string("Written by Linux")) Option.insert(Option.end(), {uint8_t(Letter), 0});
  Option.insert(Option.end(), {0, 0});
  Option.insert(Option.end(), Path.begin(), Path.end());
  Write("boot1234", Option);
  std::vector<uint8_t> Next = NvBsRt;
  Next.insert(Next.end(), {0x34, 0x12});
  Write("bootnext", Next);

  // Boot0099, "Hot key option" (the same missing file), and Key0000 binding the key 't' to it by its CRC.
  std::vector<uint8_t> Hot = {1, 0, 0, 0, uint8_t(Path.size()), 0};
  for (char Letter : std::string("Hot key option")) Hot.insert(Hot.end(), {uint8_t(Letter), 0});
  Hot.insert(Hot.end(), {0, 0});
  Hot.insert(Hot.end(), Path.begin(), Path.end());
  uint32_t Crc = ~0u;
  for (uint8_t Byte : Hot) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
  }
  Crc = ~Crc;
  std::vector<uint8_t> HotOption = NvBsRt;
  HotOption.insert(HotOption.end(), Hot.begin(), Hot.end());
  Write("boot0099", HotOption);
  std::vector<uint8_t> Key = NvBsRt;
  Key.insert(Key.end(), {0, 0, 0, 0x40, uint8_t(Crc), uint8_t(Crc >> 8), uint8_t(Crc >> 16), uint8_t(Crc >> 24), 0x99,
                         0x00, 0, 0, 't', 0});
  Write("key0000", Key);
  std::ofstream(Root + "/init") << R"(#!/bin/busybox sh
B=/bin/busybox
$B mount -t proc proc /proc
$B mount -t sysfs sys /sys
if $B grep -q tolv.facts /proc/cmdline; then
  echo "init: $($B nproc) processors, $($B awk '/MemTotal/ { printf "%d", $2 / 1048576 + 0.5 }' /proc/meminfo) GiB"
  [ -d /sys/firmware/efi ] && echo "init: EFI"
  [ -e /sys/firmware/dmi/tables/DMI ] && echo "init: SMBIOS"
  [ -e /sys/firmware/acpi/tables/FACP ] && echo "init: ACPI"
  if $B grep -q tolv.reboot /proc/cmdline; then $B reboot -f; else $B poweroff -f; fi
fi
$B insmod /efivarfs.ko
$B mount -t efivarfs efivarfs /sys/firmware/efi/efivars || echo "init: no efivarfs"
V=/sys/firmware/efi/efivars
G=8be4df61-93ca-11d2-aa0d-00e098032b8c
if $B grep -q tolv.hotkey /proc/cmdline; then
  $B cat /boot0099 > $V/Boot0099-$G && $B cat /key0000 > $V/Key0000-$G && echo "init: hot key written"
  $B poweroff -f
fi
if [ -e $V/BootNext-$G ]; then
  echo "init: BootNext is$($B od -An -tx1 $V/BootNext-$G)."
else
  $B cat /boot1234 > $V/Boot1234-$G && $B cat /bootnext > $V/BootNext-$G && echo "init: BootNext written"
  if $B grep -q tolv.reboot /proc/cmdline; then $B reboot -f; fi
fi
$B poweroff -f
)";
  if (system(
          ("chmod +x " + Root + "/init && " + TOLV_SOURCE_DIR + "/tools/initrd " + Root + " " + Folder + "/efivars.gz")
              .c_str()) != 0)
    return {};
  return Folder + "/efivars.gz";
}

// Linux with the initrd above, in a folder of its own that also holds the variable store.
class EfivarsLinux : public testing::Test {
 protected:
  void SetUp() override {
    Linux = Debian();
    ASSERT_FALSE(Linux.Kernel.empty()) << "no kernel from Debian's packages";
    Folder = testing::TempDir() + "/efivars-linux-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + Folder).c_str()), 0);
    Initrd = TestInitrd(Folder);
    ASSERT_FALSE(Initrd.empty()) << "no initrd with efivarfs";
    Variables = Folder + "/variables.rom";
  }
  void TearDown() override { system(("rm -rf " + Folder).c_str()); }

  LINUX Linux;
  std::string Folder, Initrd, Variables;
};

TEST_F(EfivarsLinux, WritesBootNextThroughEfivarsAndItOutlivesAPowerCycleAndTakesEffect) {
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  const std::vector<std::string> Machine = {
      "-M",     "q35",
      "-m",     "512",
      "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
      "-drive", "if=pflash,format=raw,unit=1,file=" + Variables};
  auto WithKernel = [&] {
    auto Arguments = Machine;
    Arguments.insert(Arguments.end(),
                     {"-kernel", Linux.Kernel, "-initrd", Initrd, "-append", "console=ttyS0 panic=-1 no_timer_check"});
    return Arguments;
  };
  {
    QemuMachine Qemu(WithKernel());
    ASSERT_TRUE(Qemu.WaitFor("init: BootNext written", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
    EXPECT_EQ(Qemu.Output().find("Unable to switch EFI into virtual mode"), std::string::npos) << Qemu.Output();
  }
  {
    // The host's kernel boots before any option, so "BootNext" is still there for Linux to read.
    QemuMachine Qemu(WithKernel());
    ASSERT_TRUE(Qemu.WaitFor("init: BootNext is 07 00 00 00 34 12.", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  {
    // Without a kernel the boot manager takes "BootNext": the option Linux wrote is tried, and fails.
    QemuMachine Qemu(Machine);
    EXPECT_TRUE(Qemu.WaitFor("Boot Failed. Written by Linux", 120s)) << Qemu.Output();
  }
  {
    QemuMachine Qemu(WithKernel());
    EXPECT_TRUE(Qemu.WaitFor("init: BootNext written", 120s)) << "the boot manager deleted it: " << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
}
// A warm reset keeps QEMU and its flash: the next boot of the same run reads what Linux wrote before it, whether
// Linux resets the machine itself or through the runtime services' ResetSystem (reboot=efi).
TEST_F(EfivarsLinux, BootNextWrittenThroughEfivarsIsThereAfterAWarmResetOnBothMachines) {
  struct RESET_CASE {
    const char* Machine;
    const char* Reboot;  // the kernel's reboot= option, or none
  };
  for (const auto& Case : {RESET_CASE{"pc", ""}, RESET_CASE{"q35", ""}, RESET_CASE{"pc", " reboot=efi"},
                           RESET_CASE{"q35", " reboot=efi"}}) {
    SCOPED_TRACE(std::string(Case.Machine) + Case.Reboot);
    ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    // The guest's reset restarts the machine here instead of ending QEMU.
    QemuMachine Qemu({"-M", Case.Machine, "-m", "512", "-action", "reboot=reset", "-drive",
                      "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                      "if=pflash,format=raw,unit=1,file=" + Variables, "-kernel", Linux.Kernel, "-initrd", Initrd,
                      "-append", std::string("console=ttyS0 panic=-1 no_timer_check tolv.reboot") + Case.Reboot});
    ASSERT_TRUE(Qemu.WaitFor("init: BootNext written", 120s)) << Qemu.Output();
    const size_t Written = Qemu.Output().find("init: BootNext written");
    ASSERT_TRUE(Qemu.WaitFor("reboot: Restarting system", 60s, Written)) << Qemu.Output();
    EXPECT_TRUE(Qemu.WaitFor("init: BootNext is 07 00 00 00 34 12.", 120s, Written)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
}

TEST_F(EfivarsLinux, FindsEfiAcpiSmbiosFourProcessorsAndAllMemoryAndRebootsAndPowersOffOnBothMachines) {
  for (const char* Machine : {"q35", "pc"}) {
    for (const char* Action : {"reboot", "poweroff"}) {
      SCOPED_TRACE(std::string(Machine) + " " + Action);
      ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
      // -no-reboot makes QEMU end where the guest resets.
      QemuMachine Qemu({"-M", Machine, "-m", "6G", "-smp", "4", "-no-reboot", "-drive",
                        "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                        "if=pflash,format=raw,unit=1,file=" + Variables, "-kernel", Linux.Kernel, "-initrd", Initrd,
                        "-append", std::string("console=ttyS0 panic=-1 no_timer_check tolv.facts tolv.") + Action});
      ASSERT_TRUE(Qemu.WaitFor("init: 4 processors, 6 GiB", 120s)) << Qemu.Output();
      EXPECT_EQ(Qemu.WaitForExit(60s), 0);
      for (const char* Fact : {"init: EFI", "init: SMBIOS", "init: ACPI"})
        EXPECT_NE(Qemu.Output().find(Fact), std::string::npos) << Fact << "\n" << Qemu.Output();
      // What the firmware could have done better. (Every processor's memory-type ranges cannot be made alike:
      // QEMU's INIT clears them on the application processors, whichever firmware set them.)
      for (const char* Complaint : {"not using MMCONFIG", "[Firmware Bug]", "[Firmware Warn]", "ACPI Error"})
        EXPECT_EQ(Qemu.Output().find(Complaint), std::string::npos) << Complaint << "\n" << Qemu.Output();
      if (std::string(Machine) == "q35")
        EXPECT_NE(Qemu.Output().find("MMCONFIG at [mem 0xb0000000-0xbfffffff] reserved in E820"), std::string::npos)
            << Qemu.Output();
      EXPECT_NE(
          Qemu.Output().find(std::string(Action) == "reboot" ? "reboot: Restarting system" : "reboot: Power down"),
          std::string::npos)
          << Qemu.Output();
    }
  }
}
TEST_F(EfivarsLinux, AHotKeyWrittenThroughEfivarsBootsItsOptionWhenTypedWithTheBootMenuOn) {
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  const std::vector<std::string> Machine = {
      "-M",     "q35",
      "-m",     "512",
      "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
      "-drive", "if=pflash,format=raw,unit=1,file=" + Variables};
  {
    auto Arguments = Machine;
    Arguments.insert(Arguments.end(), {"-kernel", Linux.Kernel, "-initrd", Initrd, "-append",
                                       "console=ttyS0 panic=-1 no_timer_check tolv.hotkey"});
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(Qemu.WaitFor("init: hot key written", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  // -boot menu=on gives a countdown of 3 s; the key is typed on the serial port until its option is tried.
  auto Arguments = Machine;
  Arguments.insert(Arguments.end(), {"-boot", "menu=on"});
  QemuMachine Qemu(Arguments);
  bool Booted = false;
  for (int Try = 0; Try < 200 && !Booted; Try++) {
    Qemu.Send("t");
    Booted = Qemu.WaitFor("Boot Failed. Hot key option", 250ms);
  }
  EXPECT_TRUE(Booted) << Qemu.Output();
}
}  // namespace
