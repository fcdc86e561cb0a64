// iSCSI on the real ROM under QEMU. tgtd serves the LUNs and judges the logins; the scripted target plays the
// hostile cases; Linux reads the boot firmware table; mtools reads what the shell wrote to the backing file.
// The guest reaches both targets through user networking that forwards two guest addresses to loopback ports
// and is otherwise restricted, so no packet leaves this machine.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"
#include "machine/iscsi-targets/frame_relay.h"
#include "machine/iscsi-targets/iscsi_fixtures.h"
#include "machine/iscsi-targets/scripted_target.h"
#include "machine/iscsi-targets/tgt_target.h"

using testing::HasSubstr;
using testing::Not;

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* INITIATOR_NAME = "iqn.2026-12.org.tolv:initiator";
constexpr const char* TARGET_NAME = "iqn.2026-12.org.tolv:disk";
constexpr const char* NIC_MAC = "52:54:00:12:34:56";
constexpr const char* NIC_VARIABLE = "52-54-00-12-34-56";
constexpr int TID = 1;

// What the iSCSI form would store for the NIC.
struct ISCSI_SETTINGS {
  bool InitiatorDhcp = false, TargetDhcp = false;
  std::string Target = TARGET_NAME;
  std::string TargetAddress = PORTAL_ADDRESS;
  uint8_t ChapType = 0;  // 0 none, 1 one way, 2 mutual
  std::string ChapName, ChapSecret, ReverseName, ReverseSecret;
};

// The options of tests/machine/iscsi-targets/iscsi_settings.py that store Settings as the NIC's records.
std::string SettingsOptions(const ISCSI_SETTINGS& Settings) {
  constexpr const char* CHAP_TYPES[] = {"none", "one-way", "mutual"};
  std::string Options = std::string(" --nic ") + NIC_VARIABLE + " --target-address " + Settings.TargetAddress +
                        " --target-port " + std::to_string(PORTAL_PORT) + " --lun " +
                        std::to_string(TgtTarget::DISK_LUN) + " --chap " + CHAP_TYPES[Settings.ChapType];
  if (Settings.InitiatorDhcp) Options += " --initiator-dhcp";
  if (Settings.TargetDhcp) Options += " --target-dhcp";
  const std::pair<const char*, const std::string&> Texts[] = {{"--target", Settings.Target},
                                                              {"--chap-name", Settings.ChapName},
                                                              {"--chap-secret", Settings.ChapSecret},
                                                              {"--reverse-name", Settings.ReverseName},
                                                              {"--reverse-secret", Settings.ReverseSecret}};
  for (const auto& [Option, Value] : Texts)
    if (!Value.empty()) Options += std::string(" ") + Option + " '" + Value + "'";
  return Options;
}

// The options of a "bcfg boot dump", in the order of BootOrder.
struct DUMPED_OPTION {
  std::string Description, Path;
};
std::vector<DUMPED_OPTION> DumpedOptions(const std::string& Dump) {
  // Each option prints a line "Option: NN. Variable: Boot####", then its "  Desc    - " and "  DevPath - " lines.
  std::vector<DUMPED_OPTION> Options;
  for (size_t At = Dump.find("Option: "); At != std::string::npos;) {
    const size_t Next = Dump.find("Option: ", At + 1);
    const std::string Block = Dump.substr(At, Next == std::string::npos ? std::string::npos : Next - At);
    auto Field = [&](const std::string& Label) {
      const size_t Found = Block.find(Label);
      if (Found == std::string::npos) return std::string();
      const size_t Begin = Found + Label.size();
      return Block.substr(Begin, Block.find('\n', Begin) - Begin);
    };
    Options.push_back({Field("Desc    - "), Field("DevPath - ")});
    At = Next;
  }
  return Options;
}

class IscsiTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder_ = testing::TempDir() + "/iscsi-test-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + Folder_ + " && mkdir -p " + Folder_).c_str()), 0);
  }
  void TearDown() override { system(("rm -rf " + Folder_).c_str()); }

  std::string Path(const std::string& Name) const { return Folder_ + "/" + Name; }

  // A variable store that holds the initiator name unless not Named, the NIC's settings when given, and More
  // (further options of the store tool).
  std::string Variables(const ISCSI_SETTINGS* Settings, bool Named = true, const std::string& More = "") {
    const std::string File = Path("variables-" + std::to_string(Stores_++) + ".rom");
    std::string Command = "cp " + FirmwareBuildFile("variables.rom") + " " + File +
                          " && python3 " TOLV_SOURCE_DIR "/tests/machine/iscsi-targets/iscsi_settings.py " + File;
    if (Named) Command += std::string(" --initiator-name ") + INITIATOR_NAME;
    if (Settings) Command += SettingsOptions(*Settings);
    if (!More.empty()) Command += " && python3 " TOLV_SOURCE_DIR "/tools/variable_store.py " + File + More;
    EXPECT_EQ(system(Command.c_str()), 0) << Command;
    return File;
  }

  // A FAT volume without partitions, for the shell's tests.
  std::string FatVolume(const std::string& Name, int MiB,
                        const std::vector<std::pair<std::string, std::string>>& Files) {
    const std::string File = Path(Name);
    std::string Command =
        "rm -f " + File + " && mkfs.fat -C -n TOLV " + File + " " + std::to_string(MiB * 1024) + " >/dev/null";
    for (const auto& [OnDisk, Here] : Files) Command += " && mcopy -i " + File + " " + Here + " ::" + OnDisk;
    EXPECT_EQ(system(Command.c_str()), 0) << Command;
    return File;
  }

  // q35 with the ROM, the store, and the NIC on Netdev; Disks are virtio disks in boot order.
  std::vector<std::string> Machine(const std::string& Variables, const std::string& Netdev,
                                   const std::vector<std::string>& Disks = {}) {
    std::vector<std::string> Arguments = {
        "-M",      "q35",
        "-m",      "1G",
        "-drive",  "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
        "-drive",  "if=pflash,format=raw,unit=1,file=" + Variables,
        "-netdev", Netdev,
        "-device", std::string("virtio-net-pci,netdev=n0,mac=") + NIC_MAC};
    for (size_t Index = 0; Index < Disks.size(); ++Index) {
      const std::string Drive = "d" + std::to_string(Index);
      Arguments.insert(Arguments.end(), {"-drive", "if=none,id=" + Drive + ",format=raw,file=" + Disks[Index],
                                         "-device", "virtio-blk-pci,drive=" + Drive});
    }
    return Arguments;
  }

  // The shell's name for the file system whose path holds Node ("" when none), from the output of map.
  static std::string MappedVolume(const std::string& Map, const std::string& Node) {
    const size_t At = Map.find(Node);
    if (At == std::string::npos) return "";
    const size_t Name = Map.rfind("FS", At);
    if (Name == std::string::npos) return "";
    return Map.substr(Name, Map.find(':', Name) - Name + 1);
  }

  // The shell's names of every file system in the output of map.
  static std::vector<std::string> MappedVolumes(const std::string& Map) {
    std::vector<std::string> Names;
    for (size_t At = Map.find("FS"); At != std::string::npos; At = Map.find("FS", At + 1)) {
      size_t End = At + 2;
      while (End < Map.size() && isdigit(static_cast<unsigned char>(Map[End]))) End++;
      if (End > At + 2 && End < Map.size() && Map[End] == ':') Names.push_back(Map.substr(At, End - At + 1));
    }
    return Names;
  }

  std::string Folder_;
  int Stores_ = 0;
  const ISCSI_SETTINGS Default_ = {};
};

// tgtd with the one target over Backing, and CHAP accounts as the case asks.
struct TGT_ACCOUNTS {
  std::string User, Secret, OutgoingUser, OutgoingSecret;
};
void ServeDisk(TgtTarget& Tgt, const std::string& Backing, const TGT_ACCOUNTS& Accounts = {}) {
  ASSERT_TRUE(Tgt.Started()) << Tgt.Log();
  ASSERT_TRUE(Tgt.AddTarget(TID, TARGET_NAME, Backing)) << Tgt.Log();
  if (!Accounts.User.empty()) ASSERT_TRUE(Tgt.RequireChap(TID, Accounts.User, Accounts.Secret));
  if (!Accounts.OutgoingUser.empty()) ASSERT_TRUE(Tgt.AnswerChap(TID, Accounts.OutgoingUser, Accounts.OutgoingSecret));
}

TEST_F(IscsiTest, NoAuthenticationChapAndMutualChapLogInToTgtdAndAWrongSecretOnEitherSideGivesNoDisk) {
  const std::string Note = Path("note.txt");
  std::ofstream(Note) << "on the lun";
  const std::string Lun = FatVolume("lun.img", 32, {{"NOTE.TXT", Note}});
  const TGT_ACCOUNTS Accounts = {"tolv-initiator", "initiator-secret", "tolv-target", "target-secret1"};
  const struct {
    const char* Case;
    TGT_ACCOUNTS Tgt;
    ISCSI_SETTINGS Settings;
    bool Disk;
  } Cases[] = {
      {"no authentication", {}, {}, true},
      {"one-way CHAP",
       {Accounts.User, Accounts.Secret},
       {.ChapType = 1, .ChapName = Accounts.User, .ChapSecret = Accounts.Secret},
       true},
      {"mutual CHAP",
       Accounts,
       {.ChapType = 2,
        .ChapName = Accounts.User,
        .ChapSecret = Accounts.Secret,
        .ReverseName = Accounts.OutgoingUser,
        .ReverseSecret = Accounts.OutgoingSecret},
       true},
      {"the initiator's secret is wrong",
       {Accounts.User, Accounts.Secret},
       {.ChapType = 1, .ChapName = Accounts.User, .ChapSecret = "initiator-wrong"},
       false},
      {"the target's secret is wrong",
       Accounts,
       {.ChapType = 2,
        .ChapName = Accounts.User,
        .ChapSecret = Accounts.Secret,
        .ReverseName = Accounts.OutgoingUser,
        .ReverseSecret = "target-wrong12"},
       false},
  };
  for (const auto& [Case, Tgt, Settings, Disk] : Cases) {
    SCOPED_TRACE(Case);
    TgtTarget Target;
    ServeDisk(Target, Lun, Tgt);
    QemuMachine Qemu(Machine(Variables(&Settings), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}})));
    ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
    const std::string Map = ShellType(Qemu, "map", "Shell> ");
    const std::string Volume = MappedVolume(Map, "iSCSI(");
    if (Disk) {
      ASSERT_FALSE(Volume.empty()) << Map << Target.Log();
      EXPECT_THAT(ShellType(Qemu, "type " + Volume + "\\note.txt", "Shell> "), HasSubstr("on the lun"));
    } else {
      EXPECT_EQ(Volume, "") << Map;
      EXPECT_EQ(Target.Connections(TID), 0);
    }
    Qemu.Send("reset -s\r");
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
}

// The shell copies 16 MiB from a local FAT disk to the LUN; the backing file, read by mtools, holds the same
// bytes: over a clean link, with TCP segments lost and reordered on the way, and when tgtd cuts the connection
// half way through, so that the firmware must log in again and carry on.
TEST_F(IscsiTest, AFileOf16MibCopiedToTheLunEqualsItsSourceAlsoWithFramesLostAndAcrossACutConnection) {
  const auto Source = PatternBytes(16 << 20, 9);
  WriteFile(Path("big.bin"), Source);
  const std::string Local = FatVolume("local.img", 40, {{"BIG.BIN", Path("big.bin")}});
  const struct {
    const char* Case;
    bool Lossy, Cut;
  } Cases[] = {
      {"a clean link", false, false}, {"frames lost and reordered", true, false}, {"the connection cut", false, true}};
  for (const auto& [Case, Lossy, Cut] : Cases) {
    SCOPED_TRACE(Case);
    const std::string Lun = FatVolume("lun.img", 64, {});
    TgtTarget Target;
    ServeDisk(Target, Lun);
    auto Arguments = Machine(Variables(&Default_), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}}), {Local});
    std::unique_ptr<FrameRelay> Relay;
    if (Lossy) {
      // Each segment lost on its way to the guest costs user networking's own retransmission time, over a
      // second: a loss in a few hundred segments keeps the losses many and the case short.
      Relay = std::make_unique<FrameRelay>(Folder_, "n0", FRAME_RELAY_POLICY{.DropEvery = 600, .SwapEvery = 120});
      const auto Joined = Relay->Arguments();
      Arguments.insert(Arguments.end(), Joined.begin(), Joined.end());
    }
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
    const std::string Map = ShellType(Qemu, "map", "Shell> ");
    const std::string Remote = MappedVolume(Map, "iSCSI(");
    const auto Volumes = MappedVolumes(Map);
    ASSERT_FALSE(Remote.empty()) << Map;
    ASSERT_EQ(Volumes.size(), 2u) << Map;
    const std::string Near = Volumes[0] == Remote ? Volumes[1] : Volumes[0];

    bool Dropped = false;
    std::thread Cutter;
    if (Cut) {
      Cutter = std::thread([&] {
        // Far enough into the copy that data has been written before and remains to be written after.
        if (TgtTarget::WaitForWrites(Lun, 48, 180s)) Dropped = Target.DropConnections(TID);
      });
    }
    const auto Start = Clock::now();
    const std::string Copied = ShellType(Qemu, "cp " + Near + "\\big.bin " + Remote + "\\big.bin", "Shell> ", 300s);
    const auto Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    if (Cutter.joinable()) Cutter.join();
    printf("%s: 16 MiB copied in %.1f s\n", Case, Seconds);
    EXPECT_THAT(Copied, Not(HasSubstr("rror"))) << Copied;
    Qemu.Send("reset -s\r");
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);

    const std::string Back = Path("back.bin");
    unlink(Back.c_str());
    ASSERT_EQ(system(("mcopy -n -i " + Lun + " ::BIG.BIN " + Back).c_str()), 0);
    EXPECT_TRUE(ReadFile(Back) == Source) << "the backing file holds what the shell copied";
    EXPECT_EQ(system(("fsck.fat -n " + Lun + " >/dev/null").c_str()), 0);
    if (Cut) EXPECT_TRUE(Dropped) << "tgtd cut the connection during the copy\n" << Target.Log();
    if (Relay) {
      EXPECT_GT(Relay->Dropped(), 0u);
      EXPECT_GT(Relay->Swapped(), 0u);
    }
  }
}

// A GPT disk whose ESP holds systemd-boot, which boots Debian's kernel with Initrd and Options.
std::string SystemdBootDisk(const DEBIAN_LINUX& Linux, const std::string& Folder, const std::string& Name,
                            const std::string& Initrd, const std::string& Options) {
  const std::string Loader = Folder + "/" + Name + "-loader.conf", Entry = Folder + "/" + Name + "-entry.conf";
  std::ofstream(Loader) << "default linux.conf\ntimeout 0\n";
  std::ofstream(Entry) << "title Linux\nlinux /vmlinuz\ninitrd /initrd.gz\noptions " << Options << "\n";
  const std::string Disk = Folder + "/" + Name;
  const std::string Command = "python3 " TOLV_SOURCE_DIR "/tests/machine/fixtures/esp_disk.py " + Disk +
                              " --size 96 vmlinuz=" + Linux.Kernel + " initrd.gz=" + Initrd +
                              " EFI/BOOT/BOOTX64.EFI=" + Linux.SystemdBoot + " loader/loader.conf=" + Loader +
                              " loader/entries/linux.conf=" + Entry;
  EXPECT_EQ(system(Command.c_str()), 0) << Command;
  return Disk;
}

// Linux boots from the LUN through systemd-boot and reads the boot firmware table with its own iscsi_ibft:
// the initiator, the NIC and the target with its CHAP names, as the firmware logged in. The time from QEMU's
// start to Linux's init is printed, not judged.
TEST_F(IscsiTest, LinuxBootsFromTheLunAndItsIscsiIbftShowsTheInitiatorTheNicAndTheTarget) {
  const DEBIAN_LINUX Linux = DebianLinux();
  ASSERT_FALSE(Linux.Kernel.empty() || Linux.SystemdBoot.empty()) << "no kernel or systemd-boot from Debian";
  const std::string Initrd = BusyboxInitrd(
      Linux, Folder_, "ibft", {"drivers/scsi/iscsi_boot_sysfs.ko", "drivers/firmware/iscsi_ibft.ko"},
      "[ -f /sys/firmware/acpi/tables/iBFT ] && echo \"ibft: in the ACPI tables\"\n"
      "for f in /sys/firmware/ibft/*/*; do [ -f $f ] && echo \"ibft: ${f#/sys/firmware/ibft/}=$($B cat $f)\"; done\n"
      "echo \"init: reached\"");
  ASSERT_FALSE(Initrd.empty());
  const std::string Lun =
      SystemdBootDisk(Linux, Folder_, "lun.img", Initrd, "console=ttyS0 panic=-1 no_timer_check quiet");
  const TGT_ACCOUNTS Accounts = {"tolv-initiator", "initiator-secret", "tolv-target", "target-secret1"};
  TgtTarget Target;
  ServeDisk(Target, Lun, Accounts);
  const ISCSI_SETTINGS Settings = {.ChapType = 2,
                                   .ChapName = Accounts.User,
                                   .ChapSecret = Accounts.Secret,
                                   .ReverseName = Accounts.OutgoingUser,
                                   .ReverseSecret = Accounts.OutgoingSecret};
  const auto Start = Clock::now();
  QemuMachine Qemu(Machine(Variables(&Settings), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}})));
  ASSERT_TRUE(Qemu.WaitFor("init: reached", 300s)) << Qemu.Output() << Target.Log();
  printf("to Linux's init from a tgtd LUN: %.2f s\n", std::chrono::duration<double>(Clock::now() - Start).count());
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  const std::string Output = Plain(Qemu.Output());
  // What Linux read, for the log; the CHAP secrets stay out of it.
  for (size_t At = Output.find("ibft: "); At != std::string::npos; At = Output.find("ibft: ", At + 1)) {
    const std::string Line = Output.substr(At, Output.find('\n', At) - At);
    if (Line.find("secret") == std::string::npos) printf("%s\n", Line.c_str());
  }
  for (const std::string Line :
       {"ibft: in the ACPI tables", "ibft: initiator/initiator-name=iqn.2026-12.org.tolv:initiator",
        "ibft: ethernet0/mac=52:54:00:12:34:56", "ibft: ethernet0/ip-addr=10.0.2.15",
        "ibft: ethernet0/gateway=10.0.2.2", "ibft: target0/target-name=iqn.2026-12.org.tolv:disk",
        "ibft: target0/ip-addr=10.0.2.100", "ibft: target0/port=3260", "ibft: target0/chap-name=tolv-initiator",
        "ibft: target0/rev-chap-name=tolv-target"})
    EXPECT_THAT(Output, HasSubstr(Line + "\n"));
  EXPECT_THAT(Output, testing::ContainsRegex("ibft: target0/lun=0+10+\n"));
}

// Hostile targets each cost a bounded wait, and the boot goes on with the next option: a local disk whose
// systemd-boot starts Linux. Absent is an address that restricted user networking never answers. A target whose
// login never ends is given up by the initiator, which ends the connection itself; one that lies after the
// login leaves a disk whose reads fail. The time to the next option's Linux is printed, not judged.
TEST_F(IscsiTest, AnAbsentSilentOrLyingTargetCostsABoundedWaitAndTheBootGoesOnWithTheNextOption) {
  const DEBIAN_LINUX Linux = DebianLinux();
  ASSERT_FALSE(Linux.Kernel.empty() || Linux.SystemdBoot.empty()) << "no kernel or systemd-boot from Debian";
  const std::string Next =
      SystemdBootDisk(Linux, Folder_, "next.img", Linux.Initrd, "console=ttyS0 panic=-1 no_timer_check quiet");
  const std::string Served = FatVolume("served.img", 16, {});
  const struct {
    const char* Case;
    TARGET_PLAY Play;
    bool Absent, LoginEndless, Lies;
  } Cases[] = {
      {"absent", TARGET_PLAY::Silent, true, false, false},
      {"silent", TARGET_PLAY::Silent, false, true, false},
      {"a login that continues for ever", TARGET_PLAY::EndlessContinue, false, true, true},
      {"a Data-In offset that wraps", TARGET_PLAY::DataInOffsetWraps, false, false, true},
      {"a sense of one byte", TARGET_PLAY::ShortSense, false, false, true},
      {"a residual above the transfer", TARGET_PLAY::ResidualTooLarge, false, false, true},
  };
  for (const auto& [Case, Play, Absent, LoginEndless, Lies] : Cases) {
    SCOPED_TRACE(Case);
    ScriptedTarget Target(Play, Served);
    ISCSI_SETTINGS Settings;
    if (Absent) Settings.TargetAddress = "192.0.2.1";
    const auto Start = Clock::now();
    QemuMachine Qemu(Machine(Variables(&Settings), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}}), {Next}));
    ASSERT_TRUE(Qemu.WaitFor("init: reached", 240s)) << Qemu.Output() << Target.Journal();
    printf("%s: the next option's Linux after %.1f s\n", Case,
           std::chrono::duration<double>(Clock::now() - Start).count());
    if (Absent) EXPECT_EQ(Target.Connections(), 0) << Target.Journal();
    if (!Absent) EXPECT_GT(Target.Connections(), 0) << Target.Journal();
    if (LoginEndless) EXPECT_EQ(Target.Ended(), Target.Connections()) << "a login left waiting\n" << Target.Journal();
    if (Lies) EXPECT_GT(Target.Lies(), 0) << Target.Journal();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
}

// A target that answers every write with an R2T whose offset and length wrap: the shell's copy fails with an
// error instead of waiting for ever, and the shell goes on.
TEST_F(IscsiTest, AnR2tWhoseOffsetWrapsFailsTheWriteAndTheShellGoesOn) {
  const std::string Note = Path("note.txt");
  std::ofstream(Note) << "served";
  const std::string Served = FatVolume("served.img", 16, {{"NOTE.TXT", Note}});
  ScriptedTarget Target(TARGET_PLAY::R2tOffsetWraps, Served);
  QemuMachine Qemu(Machine(Variables(&Default_), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}})));
  ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
  const std::string Remote = MappedVolume(ShellType(Qemu, "map", "Shell> "), "iSCSI(");
  ASSERT_FALSE(Remote.empty()) << Target.Journal();
  EXPECT_THAT(ShellType(Qemu, "type " + Remote + "\\note.txt", "Shell> "), HasSubstr("served"));
  const std::string Copied = ShellType(Qemu, "cp " + Remote + "\\note.txt " + Remote + "\\copy.txt", "Shell> ", 180s);
  EXPECT_THAT(ShellType(Qemu, "echo %lasterror%", "Shell> "), testing::ContainsRegex("0x[1-9A-Fa-f]"))
      << "the copy did not fail\n"
      << Copied;
  EXPECT_GT(Target.Lies(), 0) << Target.Journal();
  EXPECT_THAT(ShellType(Qemu, "echo still here", "Shell> "), HasSubstr("still here"));
  Qemu.Send("reset -s\r");
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
}

// The target comes from the DHCP lease's root path (which the frame relay adds to user networking's offers),
// and a target that answers the login with a redirection sends the initiator to tgtd's portal.
TEST_F(IscsiTest, TheTargetComesFromTheRootPathOfTheLeaseOrFromARedirection) {
  const std::string Note = Path("note.txt");
  std::ofstream(Note) << "on the lun";
  const std::string Lun = FatVolume("lun.img", 32, {{"NOTE.TXT", Note}});
  {
    SCOPED_TRACE("root path");
    TgtTarget Target;
    ServeDisk(Target, Lun);
    const ISCSI_SETTINGS Settings = {
        .InitiatorDhcp = true, .TargetDhcp = true, .Target = "", .TargetAddress = "0.0.0.0"};
    auto Arguments = Machine(Variables(&Settings), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}}));
    FrameRelay Relay(Folder_, "n0", {.RootPath = std::string("iscsi:") + PORTAL_ADDRESS + "::3260:1:" + TARGET_NAME});
    const auto Joined = Relay.Arguments();
    Arguments.insert(Arguments.end(), Joined.begin(), Joined.end());
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
    const std::string Remote = MappedVolume(ShellType(Qemu, "map", "Shell> "), "iSCSI(" + std::string(TARGET_NAME));
    EXPECT_GT(Relay.RootPaths(), 0u);
    ASSERT_FALSE(Remote.empty()) << Target.Log();
    EXPECT_THAT(ShellType(Qemu, "type " + Remote + "\\note.txt", "Shell> "), HasSubstr("on the lun"));
    Qemu.Send("reset -s\r");
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  {
    SCOPED_TRACE("redirection");
    TgtTarget Target;
    ServeDisk(Target, Lun);
    ScriptedTarget Redirector(TARGET_PLAY::Redirect, "", std::string(SECOND_PORTAL_ADDRESS) + ":3260,1");
    QemuMachine Qemu(Machine(Variables(&Default_), ForwardingNetdev("n0", {{PORTAL_ADDRESS, Redirector.Port()},
                                                                           {SECOND_PORTAL_ADDRESS, Target.Port()}})));
    ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
    const std::string Map = ShellType(Qemu, "map", "Shell> ");
    const std::string Remote = MappedVolume(Map, "iSCSI(");
    EXPECT_EQ(Redirector.LoginRequests(), 1) << Redirector.Journal();
    ASSERT_FALSE(Remote.empty()) << Map << Redirector.Journal() << Target.Log();
    EXPECT_THAT(Map, HasSubstr(SECOND_PORTAL_ADDRESS));
    EXPECT_THAT(ShellType(Qemu, "type " + Remote + "\\note.txt", "Shell> "), HasSubstr("on the lun"));
    Qemu.Send("reset -s\r");
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
}

// The whole road of a user: in the iSCSI form the initiator name and the NIC's settings are typed and saved;
// the shell, once the driver is reconnected, maps the LUN's FAT volume (its ESP); after a reset the firmware
// logs in by itself and the LUN has a boot option, behind the older ones; moved to the front with bcfg, it
// boots Linux from the LUN through systemd-boot, which reads the table.
TEST_F(IscsiTest, ConfiguredThroughTheFormTheLunIsMappedAndAfterAResetBootsLinux) {
  constexpr const char* DOWN = "\x1b[B";
  constexpr const char* ENTER = "\r";
  const DEBIAN_LINUX Linux = DebianLinux();
  ASSERT_FALSE(Linux.Kernel.empty() || Linux.SystemdBoot.empty()) << "no kernel or systemd-boot from Debian";
  const std::string Initrd =
      BusyboxInitrd(Linux, Folder_, "ibft", {"drivers/scsi/iscsi_boot_sysfs.ko", "drivers/firmware/iscsi_ibft.ko"},
                    "echo \"ibft: $($B cat /sys/firmware/ibft/target0/target-name)\"\necho \"init: reached\"");
  const std::string Lun =
      SystemdBootDisk(Linux, Folder_, "lun.img", Initrd, "console=ttyS0 panic=-1 no_timer_check quiet");
  TgtTarget Target;
  ServeDisk(Target, Lun);
  // OsIndications asks for the boot menu, as the launcher's --setup does.
  const std::string Store =
      Variables(nullptr, false, " --put 8be4df61-93ca-11d2-aa0d-00e098032b8c OsIndications 7 0100000000000000");
  auto Arguments = Machine(Store, ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}}));
  Arguments.insert(Arguments.end(), {"-boot", "menu=on"});
  QemuMachine Qemu(Arguments);
  // Sends Keys and waits until the screen, without its control sequences, shows Shows.
  auto Step = [&](const std::string& Keys, const std::string& Shows, const char* What) {
    const size_t From = Qemu.Output().size();
    Qemu.Send(Keys);
    for (auto Waited = 0s; Waited < 60s; ++Waited) {
      if (Plain(Qemu.Output().substr(From)).find(Shows) != std::string::npos) return testing::AssertionSuccess();
      Qemu.WaitFor("\x01 (nothing prints this)", 1s);
    }
    return testing::AssertionFailure() << What << "\n" << Plain(Qemu.Output().substr(From));
  };
  // A string question: Enter opens its dialog with the shown value, which backspaces erase, the text is
  // typed, Enter takes it, and the form shows the value's first characters (the rest wraps in its column).
  auto Type = [&](const std::string& Text, size_t Shown = 0) {
    return Step(std::string(ENTER) + std::string(Shown, '\b') + Text + ENTER, Text.substr(0, 12), Text.c_str());
  };
  ASSERT_TRUE(WaitForAfter(Qemu, "Boot Maintenance Manager", 0, 180s)) << Qemu.Output();
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + DOWN + ENTER, "iSCSI Configuration", "the device manager"));
  ASSERT_TRUE(Step(ENTER, "Port 52-54-00-12-34-56", "the form lists the NIC"));
  ASSERT_TRUE(Type(INITIATOR_NAME));
  ASSERT_TRUE(Step(std::string(DOWN) + ENTER, "Enable iSCSI", "the NIC's page"));
  ASSERT_TRUE(Step(" ", "[X]", "iSCSI enabled"));
  // Enable DHCP stays off; then the initiator's address, mask and gateway.
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN, "Initiator IP Address", "to the address"));
  ASSERT_TRUE(Type("10.0.2.15", 7));
  ASSERT_TRUE(Step(DOWN, "Subnet Mask", "to the mask"));
  ASSERT_TRUE(Type("255.255.255.0", 7));
  ASSERT_TRUE(Step(DOWN, "Gateway", "to the gateway"));
  ASSERT_TRUE(Type("10.0.2.2", 7));
  ASSERT_TRUE(Step(DOWN, "Target Name", "to the target"));
  ASSERT_TRUE(Type(TARGET_NAME));
  ASSERT_TRUE(Step(DOWN, "Target IP Address", "to the target's address"));
  ASSERT_TRUE(Type(PORTAL_ADDRESS, 7));
  // The port stays 0, which is saved as 3260; the LUN is tgtd's disk.
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN, "Boot LUN", "to the LUN"));
  ASSERT_TRUE(Type("1", 1));
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + DOWN, "Save Changes", "past CHAP and the ISID"));
  ASSERT_TRUE(Step(ENTER, "Save Changes", "saved"));
  // Back to the front page, and on with the boot: there is no disk yet, so the shell comes.
  ASSERT_TRUE(Step("\x1b", "iSCSI Initiator Name", "back to the first form"));
  ASSERT_TRUE(Step("\x1b", "Devices List", "back to the device manager"));
  ASSERT_TRUE(Step("\x1b", "Boot Manager", "back to the front page"));
  ASSERT_TRUE(Step("\x1b", "continue to booting", "Continue chosen"));
  Qemu.Send(ENTER);
  ASSERT_TRUE(ShellReachPrompt(Qemu)) << Plain(Qemu.Output().substr(Qemu.Output().size() - 4000));
  ShellType(Qemu, "reconnect -r", "Shell> ", 180s);
  const std::string Map = ShellType(Qemu, "map -r", "Shell> ");
  const std::string Remote = MappedVolume(Map, "iSCSI(" + std::string(TARGET_NAME));
  ASSERT_FALSE(Remote.empty()) << Map << Target.Log();
  EXPECT_THAT(ShellType(Qemu, "ls " + Remote + "\\loader\\entries", "Shell> "), HasSubstr("linux.conf"));
  // QEMU runs with -no-reboot: the reset ends it, and the machine starts again on the same flash.
  Qemu.Send("reset\r");
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  // After the reset the firmware logs in by itself and enumeration gives the LUN's disk an option of its own,
  // placed behind those that the first boot stored (the empty CD-ROM drive, then the shell): the shell boots.
  QemuMachine Again(Machine(Store, ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}})));
  ASSERT_TRUE(ShellReachPrompt(Again)) << Plain(Again.Output());
  const std::string Mapped = MappedVolume(ShellType(Again, "map", "Shell> "), "iSCSI(" + std::string(TARGET_NAME));
  ASSERT_FALSE(Mapped.empty()) << "logged in by itself after the reset";
  const std::string Dump = ShellType(Again, "bcfg boot dump", "Shell> ");
  const auto Options = DumpedOptions(Dump);
  const auto LunOption = std::find_if(Options.begin(), Options.end(), [](const DUMPED_OPTION& Option) {
    return Option.Path.find("iSCSI(" + std::string(TARGET_NAME)) != std::string::npos;
  });
  const auto ShellOption = std::find_if(Options.begin(), Options.end(), [](const DUMPED_OPTION& Option) {
    return Option.Description == "EFI Internal Shell";
  });
  ASSERT_TRUE(LunOption != Options.end() && ShellOption != Options.end()) << Dump;
  EXPECT_EQ(LunOption, Options.end() - 1) << "the new option comes last\n" << Dump;
  EXPECT_LT(ShellOption, LunOption) << Dump;
  // Moved to the front, it boots Linux from the LUN by itself at the next start.
  EXPECT_EQ(ShellType(Again, "bcfg boot mv " + std::to_string(LunOption - Options.begin()) + " 0", "Shell> "), "");
  Again.Send("reset\r");
  EXPECT_EQ(Again.WaitForExit(60s), 0);
  QemuMachine Third(Machine(Store, ForwardingNetdev("n0", {{PORTAL_ADDRESS, Target.Port()}})));
  ASSERT_TRUE(Third.WaitFor("init: reached", 300s)) << Plain(Third.Output()) << Target.Log();
  EXPECT_THAT(Third.Output(), HasSubstr(std::string("ibft: ") + TARGET_NAME));
  EXPECT_THAT(Plain(Third.Output()), Not(HasSubstr("Shell>")));
  EXPECT_EQ(Third.WaitForExit(60s), 0);
}
}  // namespace
