// ping, ifconfig and tftp in the shell of the real ROM under QEMU with user networking: a lease, echo replies
// from the gateway, a 16 MiB download from QEMU's TFTP server that equals its source, and a static address
// set by ifconfig that is there after a reset.
#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"

using testing::HasSubstr;

namespace {
using namespace std::chrono_literals;

std::string ReadAll(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

class NetstackMachine : public testing::Test {
 protected:
  void SetUp() override {
    const std::string Stem = testing::TempDir() + "/netstack-" + std::to_string(getpid());
    Variables = Stem + "-variables.rom";
    Disk = Stem + "-disk.img";
    Served = Stem + "-tftp";
    ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    ASSERT_EQ(system(("rm -f " + Disk + " && mkfs.fat -C " + Disk + " 65536 > /dev/null").c_str()), 0) << "mkfs.fat";
    ASSERT_EQ(system(("rm -rf " + Served + " && mkdir " + Served + " && head -c 16777216 /dev/urandom > " + Served +
                      "/big.bin")
                         .c_str()),
              0);
  }
  void TearDown() override {
    unlink(Variables.c_str());
    unlink(Disk.c_str());
    system(("rm -rf " + Served).c_str());
  }
  std::unique_ptr<QemuMachine> Boot() {
    return std::make_unique<QemuMachine>(std::vector<std::string>{
        "-M", "q35", "-m", "512", "-nodefaults", "-drive",
        "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
        "if=pflash,format=raw,unit=1,file=" + Variables, "-drive", "if=none,id=d0,format=raw,file=" + Disk, "-device",
        "virtio-blk-pci,drive=d0", "-netdev", "user,id=n0,restrict=on,tftp=" + Served, "-device",
        "virtio-net-pci,netdev=n0"});
  }
  // Nothing starts DHCP at boot: the first ping does, and the lease comes some moments later.
  void WaitForLease(QemuMachine& Qemu) {
    ShellType(Qemu, "ping -n 1 10.0.2.2", "Shell> ");
    for (int Tries = 0; Tries < 60; ++Tries) {
      if (ShellType(Qemu, "ifconfig -l eth0", "Shell> ").find("ipv4 address : 10.0.2.15") != std::string::npos) return;
    }
    ADD_FAILURE() << "no lease: " << Qemu.Output();
  }

  std::string Variables, Disk, Served;
};

TEST_F(NetstackMachine, TakesALeasePingsDownloadsSixteenMebibytesAndKeepsAStaticAddress) {
  {
    auto Qemu = Boot();
    ASSERT_TRUE(ShellReachPrompt(*Qemu)) << Qemu->Output();
    WaitForLease(*Qemu);
    const std::string Ping = ShellType(*Qemu, "ping -n 3 10.0.2.2", "Shell> ");
    EXPECT_THAT(Ping, HasSubstr("16 bytes from 10.0.2.2 : icmp_seq=3 ttl=0 time"));
    EXPECT_THAT(Ping, HasSubstr("3 packets transmitted, 3 received, 0% packet loss"));
    ShellType(*Qemu, "fs0:", "FS0:\\> ");
    const std::string Fetch = ShellType(*Qemu, "tftp 10.0.2.2 big.bin", "FS0:\\> ", 300s);
    EXPECT_THAT(Fetch, HasSubstr("Downloading the file 'big.bin'"));
    EXPECT_THAT(Fetch, HasSubstr(">]   16384 Kb\n"));
    ShellType(*Qemu, "ifconfig -s eth0 static 10.0.2.77 255.255.255.0 10.0.2.2", "FS0:\\> ");
    // The machine runs without reboot: the reset ends QEMU, and the next boot starts from the same store.
    Qemu->Send("reset\r");
    EXPECT_EQ(Qemu->WaitForExit(60s), 0) << Qemu->Output();
  }
  {
    auto Qemu = Boot();
    ASSERT_TRUE(ShellReachPrompt(*Qemu)) << Qemu->Output();
    const std::string Listed = ShellType(*Qemu, "ifconfig -l eth0", "Shell> ");
    EXPECT_THAT(Listed, HasSubstr("policy       : static\n"));
    EXPECT_THAT(Listed, HasSubstr("ipv4 address : 10.0.2.77\n"));
    EXPECT_THAT(Listed, HasSubstr("default gateway: 10.0.2.2\n"));
    EXPECT_THAT(ShellType(*Qemu, "ping -n 1 10.0.2.2", "Shell> "), HasSubstr("1 received, 0% packet loss"));
  }
  const std::string Copy = Disk + ".big";
  ASSERT_EQ(system(("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Disk + " ::big.bin " + Copy).c_str()), 0) << "mtools";
  const std::string Got = ReadAll(Copy), Source = ReadAll(Served + "/big.bin");
  unlink(Copy.c_str());
  EXPECT_EQ(Got.size(), 16777216u);
  EXPECT_TRUE(Got == Source) << "the download differs from its source";
  EXPECT_EQ(system(("fsck.fat -n " + Disk + " > /dev/null").c_str()), 0);
}

}  // namespace
