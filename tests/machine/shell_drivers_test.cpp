// The driver-model commands and bcfg in the shell of the real ROM under QEMU: the machine's own controllers and
// drivers with readable names, and an option that bcfg adds booting after a power cycle.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"

using testing::HasSubstr;
using testing::MatchesRegex;

namespace {
using namespace std::chrono_literals;

class ShellMachine : public testing::Test {
 protected:
  void SetUp() override {
    Variables = testing::TempDir() + "/shell-drivers-" + std::to_string(getpid()) + "-variables.rom";
    Disk = testing::TempDir() + "/shell-drivers-" + std::to_string(getpid()) + "-disk.img";
    ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    ASSERT_EQ(system(("rm -f " + Disk + " && mkfs.fat -C " + Disk + " 8192 > /dev/null").c_str()), 0) << "mkfs.fat";
    ASSERT_EQ(
        system(("MTOOLS_SKIP_CHECK=1 mcopy -i " + Disk + " " + FirmwareBuildFile("images/Shell.efi") + " ::app.efi")
                   .c_str()),
        0)
        << "mtools";
    ASSERT_EQ(system(("printf 'still readable\\n' > " + Disk + ".txt && MTOOLS_SKIP_CHECK=1 mcopy -i " + Disk + " " +
                      Disk + ".txt ::note.txt && rm " + Disk + ".txt")
                         .c_str()),
              0);
  }
  void TearDown() override {
    unlink(Variables.c_str());
    unlink(Disk.c_str());
  }

  std::unique_ptr<QemuMachine> Boot() {
    auto Qemu = std::make_unique<QemuMachine>(std::vector<std::string>{
        "-M", "q35", "-m", "512", "-nodefaults", "-drive",
        "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
        "if=pflash,format=raw,unit=1,file=" + Variables, "-drive", "if=none,id=d0,format=raw,file=" + Disk, "-device",
        "virtio-blk-pci,drive=d0", "-netdev", "user,id=n0,restrict=on", "-device", "virtio-net-pci,netdev=n0"});
    return Qemu;
  }

  // Types Line at the prompt and returns what it printed up to the next prompt.
  std::string Type(QemuMachine& Qemu, const std::string& Line) { return ShellType(Qemu, Line, Prompt); }

  std::string Variables, Disk, Prompt = "Shell> ";
};

// Whether some line of Text matches Pattern whole.
bool HasLine(const std::string& Text, const std::string& Pattern) {
  const std::regex Expression(Pattern);
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    if (std::regex_match(Text.substr(At, End - At), Expression)) return true;
    At = End + 1;
  }
  return false;
}

// The devices table with each line's handle number taken out, its lines in order of their names.
std::string WithoutHandles(const std::string& Table) {
  std::vector<std::string> Rows;
  const std::regex Handle("^ *[0-9A-F]+ ");
  size_t At = 0;
  while (At < Table.size()) {
    size_t End = Table.find('\n', At);
    if (End == std::string::npos) End = Table.size();
    Rows.push_back(std::regex_replace(Table.substr(At, End - At), Handle, ""));
    At = End + 1;
  }
  std::sort(Rows.begin(), Rows.end());
  std::string Joined;
  for (const auto& Row : Rows) Joined += Row + "\n";
  return Joined;
}

// Every line after the first matches Record: what parse reads, one quoted field after each comma.
void ExpectStandardFormat(const std::string& Text, const std::string& Command, const std::string& Record) {
  EXPECT_THAT(Text, testing::StartsWith("ShellCommand,\"" + Command + "\"\n")) << Text;
  size_t At = Text.find('\n') + 1, Records = 0;
  const std::regex Expression(Record);
  while (At < Text.size()) {
    const size_t End = Text.find('\n', At);
    const std::string Line = Text.substr(At, End - At);
    EXPECT_TRUE(std::regex_match(Line, Expression)) << Line;
    ++Records;
    At = End == std::string::npos ? Text.size() : End + 1;
  }
  EXPECT_GT(Records, 0u);
}

// Boots to the prompt, ending the start-up countdown with a key.
void ReachPrompt(QemuMachine& Qemu) { ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output(); }

TEST_F(ShellMachine, TheDriverCommandsShowTheMachinesControllersAndDriversByName) {
  auto Qemu = Boot();
  ReachPrompt(*Qemu);
  const std::string Devices = Type(*Qemu, "devices -sfo");
  ExpectStandardFormat(Devices, "devices", "DevicesInfo(,\"[^\"]*\"){8}");
  const std::regex RootRecord("DevicesInfo,\"([0-9A-F]+)\",\"R\",.*,\"PCI Root Bridge\"");
  std::smatch Root;
  ASSERT_TRUE(std::regex_search(Devices, Root, RootRecord)) << Devices;
  const std::string RootIndex = Root[1].str().size() == 1 ? "0" + Root[1].str() : Root[1].str();
  ExpectStandardFormat(Type(*Qemu, "drivers -sfo"), "drivers", "DriversInfo(,\"[^\"]*\"){9}");

  const std::string Tree = Type(*Qemu, "devtree");
  EXPECT_THAT(Tree, HasSubstr(" Ctrl[" + RootIndex + "] PCI Root Bridge\n   Ctrl[")) << Tree;
  EXPECT_TRUE(HasLine(Tree, "     Ctrl\\[[0-9A-F]+\\] PS/2 Keyboard")) << Tree;  // the keyboard's child
  const std::string Table = Type(*Qemu, "devices");
  EXPECT_TRUE(HasLine(Table, " +[0-9A-F]+ R - - +0 +1 +[0-9]+ PCI Root Bridge")) << Table;
  EXPECT_TRUE(HasLine(Table, " +[0-9A-F]+ D - - +1 +0 +0 PCI Function")) << Table;
  const std::string Drivers = Type(*Qemu, "drivers");
  EXPECT_TRUE(HasLine(Drivers, " +[0-9A-F]+ 00000010 B N N +1 +[0-9]+ PCI Bus Driver +")) << Drivers;
  EXPECT_TRUE(HasLine(Drivers, " +[0-9A-F]+ 00000010 . N N +[0-9]+ +[0-9]+ FAT File System Driver +")) << Drivers;

  const std::string Detail = Type(*Qemu, "dh -d " + RootIndex);
  EXPECT_THAT(Detail, HasSubstr("   Controller Name    : PCI Root Bridge\n   Device Path        : PciRoot(0x0)\n"
                                "   Controller Type    : ROOT\n"));
  EXPECT_TRUE(HasLine(Detail, "     Drv\\[[0-9A-F]+\\]          : PCI Bus Driver")) << Detail;
  const std::string Opens = Type(*Qemu, "openinfo " + RootIndex);
  EXPECT_TRUE(HasLine(
      Opens, "  Drv\\[[0-9A-F]+\\] Ctrl\\[" + RootIndex + "\\] Cnt\\(01\\) Driver    Image\\(PCI Bus Driver\\)"))
      << Opens;
  EXPECT_TRUE(
      HasLine(Opens, "  Drv\\[[0-9A-F]+\\] Ctrl\\[[0-9A-F]+\\] Cnt\\(01\\) Child     Image\\(PCI Bus Driver\\)"))
      << Opens;

  // Every driver off and on again: the same controllers come back with the same drivers and children (under new
  // handles), the console answers, and the disk reads under its old name.
  const std::string Before = WithoutHandles(Table);
  const std::string Reconnected = Type(*Qemu, "reconnect -r");
  EXPECT_THAT(Reconnected, HasSubstr("Result Success.")) << Reconnected;
  EXPECT_EQ(WithoutHandles(Type(*Qemu, "devices")), Before);
  // The network too: the card takes a lease again and the gateway answers.
  Type(*Qemu, "ping -n 1 10.0.2.2");  // nothing starts DHCP at boot: the first ping does
  bool Leased = false;
  for (int Tries = 0; Tries < 60 && !Leased; ++Tries)
    Leased = Type(*Qemu, "ifconfig -l eth0").find("ipv4 address : 10.0.2.15") != std::string::npos;
  EXPECT_TRUE(Leased) << Qemu->Output();
  EXPECT_THAT(Type(*Qemu, "ping -n 2 10.0.2.2"), HasSubstr("2 received, 0% packet loss"));
  Prompt = "FS0:\\> ";
  Type(*Qemu, "fs0:");
  EXPECT_EQ(Type(*Qemu, "type note.txt"), "still readable\n\n");

  // parse reads the standard format back, from a file and from a pipe.
  Type(*Qemu, "devices -sfo > devices.sfo");
  const std::string Names = Type(*Qemu, "parse devices.sfo DevicesInfo 9");
  EXPECT_TRUE(HasLine(Names, "PCI Root Bridge")) << Names;
  EXPECT_TRUE(HasLine(Names, "PS/2 Keyboard")) << Names;
  const std::string DriverNames = Type(*Qemu, "drivers -sfo | parse DriversInfo 9");
  EXPECT_TRUE(HasLine(DriverNames, "PCI Bus Driver")) << DriverNames;
}

// An option that bcfg adds for a file, with optional data and a hot key, survives a power cycle and boots with
// its data: the shell on the disk that it starts skips the start-up countdown.
TEST_F(ShellMachine, AnOptionAddedByBcfgWithDataAndAHotKeyBootsAfterAPowerCycle) {
  {
    auto Qemu = Boot();
    ReachPrompt(*Qemu);
    Prompt = "FS0:\\> ";
    Type(*Qemu, "fs0:");
    EXPECT_THAT(Type(*Qemu, "bcfg boot add 0 fs0:\\app.efi Added"),
                MatchesRegex("Target = [0-9A-F]{4}\\.\nbcfg: Add Boot[0-9A-F]{4} as 0\n"));
    // The escaped blank keeps "-nostartup" from being read as one of bcfg's own flags.
    EXPECT_EQ(Type(*Qemu, "bcfg boot -opt 0 ^\"app.efi^ -nostartup^\""), "");
    EXPECT_EQ(Type(*Qemu, "bcfg boot -opt 0 0x40000000 0 0x6B"), "");
    const std::string Dump = Type(*Qemu, "bcfg boot dump -v");
    EXPECT_THAT(Dump, HasSubstr("Option: 00. Variable: Boot"));
    EXPECT_THAT(Dump, HasSubstr("  Desc    - Added\n"));
    EXPECT_THAT(Dump, HasSubstr("/\\app.efi\n  Optional- Y\n61007000700"));
  }
  Prompt = "Shell> ";
  auto Qemu = Boot();
  ASSERT_TRUE(Qemu->WaitFor("Shell> ", 180s)) << Qemu->Output();
  EXPECT_EQ(Qemu->Output().find("startup.nsh"), std::string::npos) << Qemu->Output();
  const std::string Dump = Type(*Qemu, "bcfg boot dump");
  EXPECT_THAT(Dump, HasSubstr("Option: 00. Variable: Boot"));
  EXPECT_THAT(Dump, HasSubstr("  Desc    - Added\n"));
  EXPECT_THAT(Dump, HasSubstr("  Optional- Y\n"));
}

}  // namespace
