// The iSCSI tests' fixtures, judged by programs we did not write: two tgtd run side by side, each with its own
// targets and accounts; and Linux, as the guest, reaches a loopback port through the forwarding user networking
// and the lossy frame relay with its data whole, and reads the root path that the relay adds to its DHCP lease.
#include "machine/iscsi-targets/iscsi_fixtures.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "machine/fixtures/qemu_machine.h"
#include "machine/iscsi-targets/frame_relay.h"
#include "machine/iscsi-targets/tgt_target.h"

using testing::HasSubstr;
using testing::Not;

namespace {
using namespace std::chrono_literals;

// Checks the fixtures that the iSCSI tests rest on, using tgtd and a Linux guest as independent
// judges. The first test gives two daemons the same target number and backing file, then reads
// each one's own listing to see that names and accounts stay apart. The second sends a payload
// from the guest through FrameRelay and the forwarded address into Sink, a loopback listener with
// its own thread. Sink and relay have to exist before QEMU starts, because its arguments carry the
// listener's port and the relay's options.
TEST(IscsiFixtures, TwoTgtdRunSideBySideEachWithItsOwnTargetAndAccounts) {
  const std::string Folder = testing::TempDir();
  const std::string Backing = Folder + "/fixture-lun-" + std::to_string(getpid()) + ".img";
  WriteFile(Backing, std::vector<uint8_t>(8 << 20));
  TgtTarget First, Second;
  ASSERT_TRUE(First.Started()) << First.Log();
  ASSERT_TRUE(Second.Started()) << Second.Log();
  EXPECT_NE(First.Port(), Second.Port());
  ASSERT_TRUE(First.AddTarget(1, "iqn.2026-12.org.tolv:first", Backing));
  ASSERT_TRUE(Second.AddTarget(1, "iqn.2026-12.org.tolv:second", Backing));
  ASSERT_TRUE(First.RequireChap(1, "initiator-user", "initiator-secret"));
  ASSERT_TRUE(First.AnswerChap(1, "target-user", "target-secret1"));

  const std::string Shown = First.Show(1);
  EXPECT_THAT(Shown, HasSubstr("iqn.2026-12.org.tolv:first"));
  EXPECT_THAT(Shown, HasSubstr("Backing store path: " + Backing));
  EXPECT_THAT(Shown, HasSubstr("initiator-user"));
  EXPECT_THAT(Shown, HasSubstr("target-user (outgoing)"));
  EXPECT_THAT(Second.Show(1), HasSubstr("iqn.2026-12.org.tolv:second"));
  // Both targets have number 1, so an account that leaked between the daemons would show up here.
  EXPECT_THAT(Second.Show(1), Not(HasSubstr("initiator-user")));
  EXPECT_EQ(First.Connections(1), 0);
  EXPECT_FALSE(First.DropConnections(1)) << "nothing to drop";
  unlink(Backing.c_str());
}

// Takes one connection on a loopback port and keeps what it receives until Expected bytes have come.
class Sink {
 public:
  explicit Sink(size_t Expected) {
    Listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof(Address);
    // Address leaves the port at 0, so bind picks a free one and getsockname writes it back for
    // Port().
    if (bind(Listener_, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener_, 1) != 0 ||
        getsockname(Listener_, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      ADD_FAILURE() << "no loopback listener";
    Port_ = ntohs(Address.sin_port);
    // Started last, because the thread uses Listener_ and captures this.
    Thread_ = std::thread([this, Expected] {
      const int Socket = accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (Socket < 0) return;
      uint8_t Buffer[65536];
      // The size is tested before each read, so a complete payload ends the loop without waiting
      // for the peer to close. The last read may go past Expected; the surplus is kept and makes
      // the comparison fail.
      for (ssize_t Count; Received_.size() < Expected && (Count = read(Socket, Buffer, sizeof(Buffer))) > 0;)
        Received_.insert(Received_.end(), Buffer, Buffer + Count);
      close(Socket);
    });
  }
  ~Sink() {
    // On Linux this wakes an accept4 that is still waiting, which close alone would not do;
    // without it the join would hang when no guest ever connected. A connection already accepted
    // is not affected.
    shutdown(Listener_, SHUT_RDWR);
    if (Thread_.joinable()) Thread_.join();
    close(Listener_);
  }
  uint16_t Port() const { return Port_; }
  // What came, once the connection has ended; nothing when none came.
  const std::vector<uint8_t>& Received() {
    // The join comes before Received_ is handed out, so the thread no longer writes to it. A
    // second call finds nothing to join and returns the same bytes.
    shutdown(Listener_, SHUT_RDWR);
    if (Thread_.joinable()) Thread_.join();
    return Received_;
  }

 private:
  int Listener_;
  uint16_t Port_;
  std::vector<uint8_t> Received_;
  std::thread Thread_;
};

TEST(IscsiFixtures, LinuxSendsWholeThroughTheLossyRelayAndReadsTheRootPathOfItsLease) {
  const DEBIAN_LINUX Linux = DebianLinux();
  ASSERT_FALSE(Linux.Kernel.empty()) << "no kernel from Debian";
  const std::string Folder = testing::TempDir() + "/iscsi-fixtures-" + std::to_string(getpid());
  ASSERT_EQ(system(("rm -rf " + Folder + " && mkdir -p " + Folder).c_str()), 0);

  const auto Payload = PatternBytes(4 << 20, 17);
  // Server, an empty protocol (hence the double colon), port 3260, LUN 1 and target name. Nothing
  // logs in with it here; it is only compared as text.
  const std::string RootPath = "iscsi:10.0.2.100::3260:1:iqn.2026-12.org.tolv:relayed";
  // The echo follows nc on its own line, so "init: sent" appears even if nc failed; the bytes in
  // Sink decide.
  const std::string Script =
      "$B ifconfig lo up\n$B ifconfig eth0 up\n"
      "$B udhcpc -q -n -i eth0 -s /lease\n"
      "$B nc 10.0.2.100 3260 < /payload\necho \"init: sent\"";
  // udhcpc also calls this script for other events, such as deconfig before it has a lease, and
  // those must do nothing.
  const std::string Lease =
      "#!/bin/busybox sh\n[ \"$1\" = bound ] || exit 0\n"
      "/bin/busybox ifconfig $interface $ip netmask $subnet\necho \"lease: $ip root-path=$rootpath\"\n";
  const std::string Initrd = BusyboxInitrd(
      Linux, Folder, "relay-client",
      {"drivers/virtio/virtio_ring.ko", "drivers/virtio/virtio.ko", "drivers/virtio/virtio_pci_legacy_dev.ko",
       "drivers/virtio/virtio_pci_modern_dev.ko", "drivers/virtio/virtio_pci.ko", "net/core/failover.ko",
       "drivers/net/net_failover.ko", "drivers/net/virtio_net.ko"},
      Script, {{"payload", std::string(Payload.begin(), Payload.end())}, {"lease", Lease}});
  ASSERT_FALSE(Initrd.empty());
  // udhcpc executes the lease script, so it needs its execute bit, and the initrd is packed again
  // to carry the new mode.
  ASSERT_EQ(system(("chmod +x " + Folder + "/relay-client/lease && " TOLV_SOURCE_DIR "/tools/initrd " + Folder +
                    "/relay-client " + Initrd)
                       .c_str()),
            0);

  Sink Received(Payload.size());
  FrameRelay Relay(Folder, "n0", {.DropEvery = 12, .SwapEvery = 9, .RootPath = RootPath});
  std::vector<std::string> Arguments = {"-M",      "q35",
                                        "-m",      "512M",
                                        "-bios",   FirmwareBuildFile("tolv.rom"),
                                        "-kernel", Linux.Kernel,
                                        "-initrd", Initrd,
                                        "-append", "console=ttyS0 panic=-1 no_timer_check quiet",
                                        "-netdev", ForwardingNetdev("n0", {{PORTAL_ADDRESS, Received.Port()}}),
                                        "-device", "virtio-net-pci,netdev=n0"};
  const auto Joined = Relay.Arguments();
  Arguments.insert(Arguments.end(), Joined.begin(), Joined.end());
  QemuMachine Qemu(Arguments);
  ASSERT_TRUE(Qemu.WaitFor("init: sent", 180s)) << Qemu.Output();
  // The text is built here, so later failures show the count at this moment.
  SCOPED_TRACE("relay passed " + std::to_string(Relay.Passed()) + " frames");
  EXPECT_THAT(Qemu.Output(), HasSubstr("lease: 10.0.2.15 root-path=" + RootPath));
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  // A failure prints only the size: below 4194304 the stream ended early, at exactly that size the
  // content differs.
  EXPECT_TRUE(Received.Received() == Payload) << Received.Received().size() << " bytes came";
  // Without these counts the test would also pass over a relay that disturbed nothing.
  EXPECT_GT(Relay.Dropped(), 0u);
  EXPECT_GT(Relay.Swapped(), 0u);
  EXPECT_GT(Relay.RootPaths(), 0u);
  system(("rm -rf " + Folder).c_str());
}
}  // namespace
