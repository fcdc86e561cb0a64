// pci and smbiosview in the shell of the real ROM under QEMU: the listing agrees with the monitor's own, the
// disk still answers after its BARs were sized, and the SMBIOS values given to QEMU show through either entry
// point.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"

using testing::HasSubstr;

namespace {
using namespace std::chrono_literals;

// Bus, device, function, vendor and device id, as lower-case hexadecimal.
using PCI_FUNCTION = std::tuple<unsigned, unsigned, unsigned, std::string, std::string>;

std::string Lower(std::string Text) {
  for (char& Char : Text) Char = char(tolower(Char));
  return Text;
}

std::set<PCI_FUNCTION> FromListing(const std::string& Listing) {
  std::set<PCI_FUNCTION> Functions;
  const std::regex Line(
      R"(    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})    ([0-9A-F]{2}) ==> [^\n]*\n +Vendor ([0-9A-F]{4}) Device ([0-9A-F]{4}))");
  for (auto It = std::sregex_iterator(Listing.begin(), Listing.end(), Line); It != std::sregex_iterator(); ++It) {
    const auto& Match = *It;
    Functions.insert({std::stoul(Match[2], nullptr, 16), std::stoul(Match[3], nullptr, 16),
                      std::stoul(Match[4], nullptr, 16), Lower(Match[5]), Lower(Match[6])});
  }
  return Functions;
}

std::set<PCI_FUNCTION> FromMonitor(const std::string& InfoPci) {
  std::set<PCI_FUNCTION> Functions;
  const std::regex Line(
      R"(Bus +([0-9]+), device +([0-9]+), function ([0-9]+):\r?\n[^\n]*PCI device ([0-9a-f]{4}):([0-9a-f]{4}))");
  for (auto It = std::sregex_iterator(InfoPci.begin(), InfoPci.end(), Line); It != std::sregex_iterator(); ++It) {
    const auto& Match = *It;
    Functions.insert({unsigned(std::stoul(Match[1])), unsigned(std::stoul(Match[2])), unsigned(std::stoul(Match[3])),
                      Match[4], Match[5]});
  }
  return Functions;
}

class DiagnosticMachine : public testing::Test {
 protected:
  void SetUp() override {
    const std::string Base = testing::TempDir() + "/diagnostic-" + std::to_string(getpid());
    Variables = Base + "-variables.rom", Disk = Base + "-disk.img", Monitor = Base + "-monitor.sock";
    ASSERT_EQ(system(("rm -f " + Disk + " && mkfs.fat -C " + Disk + " 8192 > /dev/null").c_str()), 0) << "mkfs.fat";
    ASSERT_EQ(system(("printf 'still readable\\n' > " + Disk + ".txt && MTOOLS_SKIP_CHECK=1 mcopy -i " + Disk + " " +
                      Disk + ".txt ::note.txt && rm " + Disk + ".txt")
                         .c_str()),
              0)
        << "mtools";
  }
  void TearDown() override {
    if (MonitorSocket >= 0) close(MonitorSocket);
    unlink(Variables.c_str());
    unlink(Disk.c_str());
    unlink(Monitor.c_str());
  }

  // Each machine starts from an empty variable store, as a new guest does.
  std::unique_ptr<QemuMachine> Boot(const std::string& Machine, const std::vector<std::string>& More) {
    EXPECT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    if (MonitorSocket >= 0) close(MonitorSocket), MonitorSocket = -1;
    std::vector<std::string> Arguments = {
        "-M",
        Machine,
        "-m",
        "512",
        "-nodefaults",
        "-drive",
        "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
        "-drive",
        "if=pflash,format=raw,unit=1,file=" + Variables,
        "-drive",
        "if=none,id=d0,format=raw,file=" + Disk,
        "-device",
        "virtio-blk-pci,drive=d0",
        "-monitor",
        "unix:" + Monitor + ",server=on,wait=off"};
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    return std::make_unique<QemuMachine>(Arguments);
  }

  // One command on QEMU's human monitor, and what it answered up to the next prompt.
  std::string AskMonitor(const std::string& Command) {
    if (MonitorSocket < 0) {
      MonitorSocket = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un Address{};
      Address.sun_family = AF_UNIX;
      snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Monitor.c_str());
      EXPECT_EQ(connect(MonitorSocket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0) << Monitor;
      ReadMonitorPrompt();
    }
    const std::string Line = Command + "\n";
    EXPECT_EQ(write(MonitorSocket, Line.data(), Line.size()), ssize_t(Line.size()));
    return ReadMonitorPrompt();
  }

  std::string ReadMonitorPrompt() {
    std::string Answer;
    char Buffer[4096];
    timeval Limit = {.tv_sec = 30, .tv_usec = 0};
    setsockopt(MonitorSocket, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof(Limit));
    while (Answer.find("(qemu) ") == std::string::npos) {
      const ssize_t Count = read(MonitorSocket, Buffer, sizeof(Buffer));
      if (Count <= 0) break;
      Answer.append(Buffer, size_t(Count));
    }
    return Answer;
  }

  std::string Variables, Disk, Monitor;
  int MonitorSocket = -1;
};

TEST_F(DiagnosticMachine, PciAgreesWithTheMonitorAndTheDeviceStillWorksAfterItsExplanation) {
  const struct {
    const char* Machine;
    std::vector<std::string> More;
  } Cases[] = {
      {"pc", {}},
      {"q35",
       {"-device", "pcie-root-port,id=rp1,chassis=1,bus=pcie.0,addr=4", "-netdev", "user,id=n0,restrict=on", "-device",
        "virtio-net-pci,netdev=n0,bus=rp1"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Machine);
    auto Qemu = Boot(Case.Machine, Case.More);
    ASSERT_TRUE(ShellReachPrompt(*Qemu));
    const std::set<PCI_FUNCTION> Listed = FromListing(ShellType(*Qemu, "pci", "Shell> "));
    const std::set<PCI_FUNCTION> Monitored = FromMonitor(AskMonitor("info pci"));
    EXPECT_GE(Listed.size(), 4u);
    EXPECT_EQ(Listed, Monitored);

    // The disk controller's BARs are sized on the device; the disk answers afterwards.
    for (const auto& [Bus, Device, Function, Vendor, Id] : Listed) {
      if (Vendor != "1af4") continue;
      char Line[64];
      snprintf(Line, sizeof(Line), "pci %x %x %x -i", Bus, Device, Function);
      const std::string Explained = ShellType(*Qemu, Line, "Shell> ");
      EXPECT_THAT(Explained, HasSubstr("Base Address Registers(10):")) << Line;
      EXPECT_THAT(Explained, HasSubstr("Mem   64 bits  YES    0000000000004000")) << Explained;
    }
    if (std::string(Case.Machine) == "q35") {
      const std::string RootPort = ShellType(*Qemu, "pci 0 4 -i -_e", "Shell> ");
      EXPECT_THAT(RootPort, HasSubstr("  Device/PortType(7:4):             Root Port of PCI Express Root Complex"));
      EXPECT_THAT(RootPort, HasSubstr("  Slot Implemented(8):              1"));
      EXPECT_THAT(RootPort, HasSubstr("(Bus Numbers)  Primary(18)     Secondary(19)   Subordinate(1A)"));
    }
    if (std::string(Case.Machine) == "q35") {
      // The card behind the root port, explained as well, still takes a lease and reaches the gateway.
      ShellType(*Qemu, "ping -n 1 10.0.2.2", "Shell> ");  // nothing starts DHCP at boot: the first ping does
      bool Leased = false;
      for (int Tries = 0; Tries < 60 && !Leased; ++Tries)
        Leased = ShellType(*Qemu, "ifconfig -l eth0", "Shell> ").find("ipv4 address : 10.0.2.15") != std::string::npos;
      EXPECT_TRUE(Leased) << Qemu->Output();
      EXPECT_THAT(ShellType(*Qemu, "ping -n 2 10.0.2.2", "Shell> "), HasSubstr("2 received, 0% packet loss"));
    }
    ShellType(*Qemu, "fs0:", "FS0:\\> ");
    EXPECT_EQ(ShellType(*Qemu, "type note.txt", "FS0:\\> "), "still readable\n\n");
  }
}

TEST_F(DiagnosticMachine, SmbiosviewShowsTheHostsValuesThroughEitherEntryPoint) {
  const struct {
    const char* Machine;
    const char* EntryPoint;
    const char* Anchor;
  } Cases[] = {
      {"q35,smbios-entry-point-type=32", "SMBIOS Entry Point Structure:", "_SM_"},
      {"q35,smbios-entry-point-type=64", "SMBIOS 3.0 (64-bit) Entry Point Structure:", "_SM3_"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Machine);
    auto Qemu = Boot(Case.Machine, {"-smbios", "type=0,vendor=TolvBios,version=9.9", "-smbios",
                                    "type=1,manufacturer=TolvMaker,product=DiagBox,serial=SN-4242,family=Fam3"});
    ASSERT_TRUE(ShellReachPrompt(*Qemu));
    const std::string System = ShellType(*Qemu, "smbiosview -t 1", "Shell> ");
    EXPECT_THAT(System, HasSubstr(Case.EntryPoint));
    EXPECT_THAT(System, HasSubstr(std::string("Anchor String:        ") + Case.Anchor + "\n"));
    EXPECT_THAT(System, HasSubstr("Manufacturer: TolvMaker\nProductName: DiagBox\n"));
    EXPECT_THAT(System, HasSubstr("SerialNumber: SN-4242\n"));
    EXPECT_THAT(System, HasSubstr("Family: Fam3\n"));
    EXPECT_THAT(ShellType(*Qemu, "smbiosview -t 0", "Shell> "), HasSubstr("Vendor: TolvBios\nBiosVersion: 9.9\n"));
    const std::string Statistics = ShellType(*Qemu, "smbiosview -s", "Shell> ");
    EXPECT_THAT(Statistics, HasSubstr("Index=0001   Type=000   Handle="));
    EXPECT_THAT(Statistics, HasSubstr("Type=127"));
  }
}

}  // namespace
