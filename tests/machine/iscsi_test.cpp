// iSCSI on the real ROM under QEMU. tgtd serves the LUNs and judges the logins; the scripted target plays the
// hostile cases; Linux reads the boot firmware table; mtools reads what the shell wrote to the backing file.
// The guest reaches both targets through user networking that forwards two guest addresses to loopback ports
// and is otherwise restricted, so no packet leaves this machine.
#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "machine/frame_relay.h"
#include "machine/iscsi_fixtures.h"
#include "machine/qemu_machine.h"
#include "machine/scripted_target.h"
#include "machine/serial_shell.h"
#include "machine/tgt_target.h"

using testing::HasSubstr;
using testing::Not;

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* INITIATOR_NAME = "iqn.2026-12.org.tolv:initiator";
constexpr const char* TARGET_NAME = "iqn.2026-12.org.tolv:disk";
constexpr const char* NIC_MAC = "52:54:00:12:34:56";
constexpr const char* NIC_VARIABLE = "52-54-00-12-34-56";
constexpr const char* NAME_GUID = "59324945-ec44-4c0d-b1cd-9db139df070c";
constexpr const char* CHAP_GUID = "786ec0ac-65ae-4d1b-b137-0d110a483797";
constexpr int TID = 1;

// What the iSCSI form would store for the NIC.
struct ISCSI_SETTINGS {
  bool InitiatorDhcp = false, TargetDhcp = false;
  std::string Target = TARGET_NAME;
  std::string TargetAddress = PORTAL_ADDRESS;
  uint8_t ChapType = 0;  // 0 none, 1 one way, 2 mutual
  std::string ChapName, ChapSecret, ReverseName, ReverseSecret;
};

std::vector<uint8_t> Address(const std::string& Dotted) {
  unsigned A, B, C, D;
  sscanf(Dotted.c_str(), "%u.%u.%u.%u", &A, &B, &C, &D);
  return {uint8_t(A), uint8_t(B), uint8_t(C), uint8_t(D)};
}

// The session record of the NIC: 259 bytes, in the stored layout.
std::vector<uint8_t> SessionRecord(const ISCSI_SETTINGS& Settings) {
  std::vector<uint8_t> Record = {1, uint8_t(Settings.InitiatorDhcp)};
  for (const char* Part : {"10.0.2.15", "255.255.255.0", "10.0.2.2"}) {
    const auto Bytes = Address(Settings.InitiatorDhcp ? "0.0.0.0" : Part);
    Record.insert(Record.end(), Bytes.begin(), Bytes.end());
  }
  Record.push_back(uint8_t(Settings.TargetDhcp));
  std::vector<uint8_t> Name(224);
  std::copy(Settings.Target.begin(), Settings.Target.end(), Name.begin());
  Record.insert(Record.end(), Name.begin(), Name.end());
  const auto Target = Address(Settings.TargetDhcp ? "0.0.0.0" : Settings.TargetAddress);
  Record.insert(Record.end(), Target.begin(), Target.end());
  Record.insert(Record.end(), {uint8_t(PORTAL_PORT & 0xFF), uint8_t(PORTAL_PORT >> 8)});
  Record.insert(Record.end(), {0, uint8_t(TgtTarget::DISK_LUN), 0, 0, 0, 0, 0, 0});
  Record.insert(Record.end(), {0x12, 0x54, 0x00, 0x12, 0x34, 0x56});  // ISID
  return Record;
}

// The CHAP record: 289 bytes.
std::vector<uint8_t> ChapRecord(const ISCSI_SETTINGS& Settings) {
  std::vector<uint8_t> Record(289);
  Record[0] = Settings.ChapType;
  std::copy(Settings.ChapName.begin(), Settings.ChapName.end(), Record.begin() + 1);
  std::copy(Settings.ChapSecret.begin(), Settings.ChapSecret.end(), Record.begin() + 128);
  std::copy(Settings.ReverseName.begin(), Settings.ReverseName.end(), Record.begin() + 145);
  std::copy(Settings.ReverseSecret.begin(), Settings.ReverseSecret.end(), Record.begin() + 272);
  return Record;
}

class IscsiTest : public testing::Test {
 protected:
  void SetUp() override {
    Folder_ = testing::TempDir() + "/iscsi-test-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + Folder_ + " && mkdir -p " + Folder_).c_str()), 0);
  }
  void TearDown() override { system(("rm -rf " + Folder_).c_str()); }

  std::string Path(const std::string& Name) const { return Folder_ + "/" + Name; }

  // A variable store that holds the initiator name and, when given, the NIC's settings.
  std::string Variables(const ISCSI_SETTINGS* Settings) {
    const std::string File = Path("variables-" + std::to_string(Stores_++) + ".rom");
    std::string Command = "cp " + FirmwareBuildFile("variables.rom") + " " + File +
                          " && python3 " TOLV_SOURCE_DIR "/tools/variable_store.py " + File;
    const std::string Name = INITIATOR_NAME;
    Command +=
        std::string(" --put ") + NAME_GUID + " I_NAME 3 " + HexOf(std::vector<uint8_t>(Name.begin(), Name.end() + 1));
    if (Settings) {
      Command += std::string(" --put ") + NAME_GUID + " " + NIC_VARIABLE + " 3 " + HexOf(SessionRecord(*Settings));
      Command += std::string(" --put ") + CHAP_GUID + " " + NIC_VARIABLE + " 3 " + HexOf(ChapRecord(*Settings));
    }
    EXPECT_EQ(system(Command.c_str()), 0) << Command;
    return File;
  }

  // A FAT volume without partitions, for the shell's tests.
  std::string FatVolume(const std::string& Name, int MiB,
                        const std::vector<std::pair<std::string, std::string>>& Files) {
    const std::string File = Path(Name);
    std::string Command = "mkfs.fat -C -n TOLV " + File + " " + std::to_string(MiB * 1024) + " >/dev/null";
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

  std::string Folder_;
  int Stores_ = 0;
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
}  // namespace
