// ping and ifconfig in the real shell over a fake IPv4 service with its configuration protocol and a fake CPU
// timer: replies, losses, send failures, timers without a period, and the settings each command changes.
#include <gmock/gmock.h>

#include <cstring>

#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/network/fake_ip4.h"
#include "pi/arch_protocols.h"
#include "support/shell_session.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// The CPU protocol's timer: the board's clock in 100 ns steps, and a period that a test may spoil.
UINT64 TimerPeriod = 100000000;

// Only timer 0 exists. The period is optional and counted in femtoseconds: 100000000 of them are
// the 100 ns of one clock step.
EFI_STATUS EFIAPI FakeGetTimerValue(EFI_CPU_ARCH_PROTOCOL*, UINT32 Index, UINT64* Value, UINT64* Period) {
  if (Index != 0 || !Value) return EFI_INVALID_PARAMETER;
  *Value = ProcessClockNow();
  if (Period) *Period = TimerPeriod;
  return EFI_SUCCESS;
}

// The IPv4 fake is installed for each test, but the CPU timer is left to InstallCpu, so that a
// test can also run ping without one.
class Network1Session : public ShellSession {
 protected:
  void SetUp() override {
    ShellSession::SetUp();
    // The period is a global that outlives a test, so a value spoilt by an earlier test is put
    // back here.
    TimerPeriod = 100000000;
    Cpu.GetTimerValue = FakeGetTimerValue;
    ASSERT_EQ(Ip.Install(Bs(), nullptr, true), EFI_SUCCESS);
    // The handler captures the fixture, so a change to Answering or Spoil takes effect for the
    // next datagram without setting the peer again.
    Ip.Peer = [this](const IP4_DATAGRAM& Datagram) { Echo(Datagram); };
    AddFatDisk({});
  }
  void TearDown() override {
    // A handle exists just in the tests that called InstallCpu. The protocol lives inside the
    // fixture, so it must be taken down before the fixture goes.
    if (CpuHandle)
      EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(CpuHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &Cpu, nullptr),
                EFI_SUCCESS);
    EXPECT_EQ(Ip.Uninstall(), EFI_SUCCESS);
    ShellSession::TearDown();
  }
  void InstallCpu() {
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&CpuHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &Cpu, nullptr),
              EFI_SUCCESS);
  }
  // The peer answers echo requests to the fake's peer address, spoilt by Spoil when it is set.
  void Echo(const IP4_DATAGRAM& Datagram) {
    // Protocol 1 is ICMP and type 8 an echo request. The payload is tested for being empty before
    // its first byte is read.
    if (!Answering || Datagram.Protocol != 1 || Datagram.Payload.empty() || Datagram.Payload[0] != 8) return;
    // Source and destination change places, and the payload is copied whole, so identifier,
    // sequence number and timestamp come back as sent.
    IP4_DATAGRAM Reply = {Datagram.Destination, Datagram.Source, 1, Datagram.Payload};
    // Type 0 is an echo reply. The checksum bytes stay as they were in the request, so these tests
    // do not depend on ping verifying them.
    Reply.Payload[0] = 0;
    // Runs last, on the finished reply, so a test can change its addresses, its bytes or its
    // length.
    if (Spoil) Spoil(Reply);
    Ip.Inject(Reply);
  }

  FakeIp4 Ip;
  EFI_CPU_ARCH_PROTOCOL Cpu{};
  EFI_HANDLE CpuHandle = nullptr;
  // When false, requests are still recorded as sent but get no answer, which leaves ping to time
  // out.
  bool Answering = true;
  std::function<void(IP4_DATAGRAM&)> Spoil;
};

// The numbers sit at the edges: 0 and 10001 for the count, 15 and 32769 for the size. The other
// lines mix address families, cut an address short or use an unknown flag.
TEST_F(Network1Session, PingRefusesBadArgumentsNamingThem) {
  InstallCpu();
  const struct {
    std::string Line, Shown;
  } Cases[] = {
      {"ping", "ping: Too few arguments.\n"},
      {"ping 192.168.7.1 192.168.7.2", "ping: Too many arguments.\n"},
      {"ping -n 0 192.168.7.1", "ping: Invalid argument - '0'\n"},
      {"ping -n 10001 192.168.7.1", "ping: Invalid argument - '10001'\n"},
      {"ping -l 15 192.168.7.1", "ping: Invalid argument - '15'\n"},
      {"ping -l 32769 192.168.7.1", "ping: Invalid argument - '32769'\n"},
      {"ping -_ip6 192.168.7.1", "ping: Invalid argument - '192.168.7.1'\n"},
      {"ping fe80::1", "ping: Invalid argument - 'fe80::1'\n"},
      {"ping -_s 1.2.3 192.168.7.1", "ping: Invalid argument - '1.2.3'\n"},
      {"ping -x 192.168.7.1", "ping: Invalid argument - '-x'\n"},
  };
  std::vector<std::string> Typed;
  for (const auto& Case : Cases) Typed.push_back(Case.Line);
  // The commands run in one session, and result number Index belongs to command number Index.
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < std::size(Cases); ++Index) {
    EXPECT_EQ(Lines[Index].Shown, Cases[Index].Shown) << Cases[Index].Line;
    EXPECT_EQ(Lines[Index].LastError, "0x2") << Cases[Index].Line;
  }
  // Arguments must be refused before any request leaves, even where the address itself is good.
  EXPECT_TRUE(Ip.Sent.empty());
}

TEST_F(Network1Session, PingPrintsEachReplyAndTheSummary) {
  InstallCpu();
  // An ICMP echo header is 8 bytes long and so cannot fit into one fragment of 5; ping has to
  // gather it from several.
  Ip.FragmentSize = 5;  // the echo header arrives in pieces
  const auto Lines = RunShell({"ping -n 3 -l 40 192.168.7.1"});
  const std::string& Shown = Lines[0].Shown;
  EXPECT_THAT(Shown, testing::StartsWith("Ping 192.168.7.1 40 data bytes.\n"));
  // The match stops at "time" because what follows depends on the clock.
  for (const char* Sequence : {"1", "2", "3"})
    EXPECT_THAT(Shown, HasSubstr(std::string("40 bytes from 192.168.7.1 : icmp_seq=") + Sequence + " ttl=0 time"));
  EXPECT_THAT(Shown, HasSubstr("\n3 packets transmitted, 3 received, 0% packet loss, time "));
  EXPECT_THAT(Shown, HasSubstr("Rtt(round trip time) min="));
  EXPECT_EQ(Lines[0].LastError, "0x0");
  // Must stop the test when it fails, since the loop below would otherwise pass on too few
  // requests.
  ASSERT_EQ(Ip.Sent.size(), 3u);
  for (const IP4_DATAGRAM& Request : Ip.Sent) {
    EXPECT_EQ(Request.Protocol, 1);
    EXPECT_EQ(Request.Payload.size(), 40u);
    EXPECT_EQ(Request.Payload[0], 8);
    // The checksum over the whole message comes out as all ones.
    UINT32 Sum = 0;
    // Adds the payload as 16-bit words, high byte first. Taking two bytes at a time relies on the
    // even size of 40 checked above.
    for (size_t Index = 0; Index < Request.Payload.size(); Index += 2)
      Sum += UINT32(Request.Payload[Index] << 8 | Request.Payload[Index + 1]);
    while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
    // The checksum is the complement of the sum of the other words, so adding both gives all ones.
    // The carries are folded back first: 0x2FFFD becomes 0xFFFD + 2 = 0xFFFF.
    EXPECT_EQ(Sum, 0xFFFFu);
  }
}

TEST_F(Network1Session, PingIgnoresRepliesThatDoNotFitAndTimesOutTheirRequests) {
  InstallCpu();
  // Each entry breaks one property of an otherwise good 16-byte reply, so a timeout shows that
  // ping checks that very property. Byte 8 is the first after the ICMP header, where the timestamp
  // begins.
  const std::function<void(IP4_DATAGRAM&)> Spoilers[] = {
      [](IP4_DATAGRAM& Reply) { Reply.Payload.pop_back(); },   // another length
      [](IP4_DATAGRAM& Reply) { Reply.Source.Addr[3] = 99; },  // from someone else
      [](IP4_DATAGRAM& Reply) { Reply.Payload[8] ^= 1; },      // a timestamp never sent
      [](IP4_DATAGRAM& Reply) { Reply.Payload.resize(8); },    // no room for the echo header
  };
  for (const auto& Spoiler : Spoilers) {
    // Stays set for the whole command, so both requests get a reply spoilt in the same way.
    Spoil = Spoiler;
    Ip.Sent.clear();
    const auto Lines = RunShell({"ping -n 2 192.168.7.1"});
    EXPECT_THAT(Lines[0].Shown, HasSubstr("Echo request sequence 1 timeout.\n"));
    EXPECT_THAT(Lines[0].Shown, HasSubstr("Echo request sequence 2 timeout.\n"));
    EXPECT_THAT(Lines[0].Shown, HasSubstr("\n2 packets transmitted, 0 received, 100% packet loss, time 0ms\n"));
    // With no reply there is no round trip to take a minimum or average of, so the line must be
    // missing altogether.
    EXPECT_THAT(Lines[0].Shown, Not(HasSubstr("Rtt")));
    // Lost packets are a result and not an error of the command.
    EXPECT_EQ(Lines[0].LastError, "0x0");
  }
}

TEST_F(Network1Session, PingEndsWithItsSummaryWhenSendingKeepsFailing) {
  InstallCpu();
  // The first request goes out and is answered; sends 2 to 4 fail. Three of four lost gives the
  // 75% below.
  Ip.SendsBeforeFailure = 1;
  const auto Lines = RunShell({"ping -n 4 192.168.7.1"});
  const std::string& Shown = Lines[0].Shown;
  EXPECT_THAT(Shown, HasSubstr("icmp_seq=1 "));
  // A request that could not be sent gets wording of its own, different from that of a timeout.
  EXPECT_THAT(Shown, HasSubstr("Echo request sequence 2 did not complete successfully.\n"));
  EXPECT_THAT(Shown, HasSubstr("Echo request sequence 4 did not complete successfully.\n"));
  EXPECT_THAT(Shown, HasSubstr("\n4 packets transmitted, 1 received, 75% packet loss"));
  EXPECT_EQ(Lines[0].LastError, "0x0");
}

// Without a period, timer ticks cannot be converted into time, so ping must fall back on its own
// count of seconds, both to expire a request and to time a reply.
TEST_F(Network1Session, PingWithATimerOfNoPeriodAgesRequestsByTheSecond) {
  InstallCpu();
  TimerPeriod = 0;
  Answering = false;
  const auto Lines = RunShell({"ping -n 1 192.168.7.1"});
  EXPECT_THAT(Lines[0].Shown, HasSubstr("Echo request sequence 1 timeout.\n"));
  EXPECT_THAT(Lines[0].Shown, HasSubstr("1 packets transmitted, 0 received, 100% packet loss"));
  // A reply is still matched and timed in whole seconds' worth of milliseconds.
  Answering = true;
  const auto Again = RunShell({"ping -n 1 192.168.7.1"});
  // The reply comes before a second has been counted, so the elapsed time is 0. The 16 bytes are
  // the size ping uses without -l.
  EXPECT_THAT(Again[0].Shown, HasSubstr("16 bytes from 192.168.7.1 : icmp_seq=1 ttl=0 time<0ms\n"));
}

TEST_F(Network1Session, PingSaysWhyItCannotRun) {
  // Runs before InstallCpu on purpose: no CPU protocol is installed yet. The text names the
  // status, while the exit code is a separate value, 0xF.
  const auto NoTimer = RunShell({"ping 192.168.7.1"});
  EXPECT_EQ(NoTimer[0].Shown, "ping: Network function failed with Not Found\n");
  EXPECT_EQ(NoTimer[0].LastError, "0xF");
  InstallCpu();
  Ip.NoMapping = true;
  // Three different reasons on one setup: an interface without an address, a source address that
  // no interface has, and IPv6 without a service.
  const auto Lines = RunShell({"ping 192.168.7.1", "ping -_s 10.9.9.9 192.168.7.1", "ping -_ip6 fe80::1"});
  EXPECT_EQ(Lines[0].Shown, "Config No mapping\n");
  EXPECT_EQ(Lines[0].LastError, "0xF");
  EXPECT_EQ(Lines[1].Shown, "ping: No configured interfaces were found.\n");
  EXPECT_EQ(Lines[1].LastError, "0xF");
  // Without any IPv6 service there is nothing to say, only the status.
  EXPECT_EQ(Lines[2].Shown, "");
  EXPECT_EQ(Lines[2].LastError, "0xF");
  // A command that gives up early must still destroy the IPv4 children it created.
  EXPECT_EQ(Ip.ChildCount(), 0u);
}

TEST_F(Network1Session, IfconfigListsTheInterface) {
  // Each route is subnet, mask and gateway. The first covers the local network and needs no
  // gateway; the second, with subnet and mask all zero, is the default route, from which the
  // "default gateway" line below is expected.
  Ip.Items.Routes = {{{{192, 168, 7, 0}}, {{255, 255, 255, 0}}, {}}, {{}, {}, {{192, 168, 7, 1}}}};
  Ip.Items.Dns = {{{192, 168, 7, 3}}};
  const auto Lines = RunShell({"ifconfig -l", "ifconfig -l eth5"});
  const std::string& Shown = Lines[0].Shown;
  EXPECT_THAT(Shown, HasSubstr("\nname         : eth0\n"));
  EXPECT_THAT(Shown, HasSubstr("Media State  : Media present\n"));
  EXPECT_THAT(Shown, HasSubstr("policy       : dhcp\n"));
  EXPECT_THAT(Shown, HasSubstr("mac addr     : 52:54:00:12:34:56\n"));
  EXPECT_THAT(Shown, HasSubstr("ipv4 address : 192.168.7.10\n"));
  EXPECT_THAT(Shown, HasSubstr("subnet mask  : 255.255.255.0\n"));
  EXPECT_THAT(Shown, HasSubstr("default gateway: 192.168.7.1\n"));
  EXPECT_THAT(Shown, HasSubstr("  Routes (2 entries):\n    Entry[0]\n     Subnet : 192.168.7.0\n     Netmask: "
                               "255.255.255.0\n     Gateway: 0.0.0.0\n    Entry[1]\n"));
  EXPECT_THAT(Shown, HasSubstr("DNS server   : \n     192.168.7.3\n"));
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_THAT(Lines[1].Shown, HasSubstr("Invalid interface name.\n"));
  // Listing an unknown name prints the complaint but counts as success, unlike -r and -s, which
  // give 0x2 for it.
  EXPECT_EQ(Lines[1].LastError, "0x0");
}

// Sets records the writes to the configuration protocol in order, so the test checks their
// sequence as well as their bytes.
TEST_F(Network1Session, IfconfigSetsAStaticAddressGatewayAndDnsServers) {
  const auto Lines = RunShell({"ifconfig -s eth0 static 192.168.7.20 255.255.255.0 192.168.7.1",
                               "ifconfig -s eth0 dns 192.168.7.3 8.8.8.8", "ifconfig -l eth0"});
  EXPECT_EQ(Lines[0].Shown, "");
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_EQ(Lines[1].LastError, "0x0");
  const auto& Sets = Ip.Items.Sets;
  // The entries are indexed below, so a wrong number has to end the test here. The static command
  // makes three writes and the dns command one.
  ASSERT_EQ(Sets.size(), 4u);
  // The policy must be switched to static first, because a manual address is refused while DHCP is
  // in charge.
  EXPECT_EQ(Sets[0].first, Ip4Config2DataTypePolicy);
  // Address and mask travel as one item of 8 bytes.
  EXPECT_EQ(Sets[1].second, (BYTES{192, 168, 7, 20, 255, 255, 255, 0}));
  EXPECT_EQ(Sets[2].second, (BYTES{192, 168, 7, 1}));
  // Both servers go in a single write, 4 bytes each, in the order typed.
  EXPECT_EQ(Sets[3].second, (BYTES{192, 168, 7, 3, 8, 8, 8, 8}));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("policy       : static\n"));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("ipv4 address : 192.168.7.20\n"));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("       8.8.8.8\n"));
  EXPECT_TRUE(Ip.Items.AddressEvents.empty());
}

// The interface is already on DHCP but has no address yet. The command is expected to start the
// default configuration once and to write no policy, and not to treat the missing address as a
// failure.
TEST_F(Network1Session, IfconfigDhcpOnAnInterfaceWaitingForALeaseStartsItAndSucceeds) {
  Ip.NoMapping = true;
  const auto Lines = RunShell({"ifconfig -s eth0 dhcp"});
  EXPECT_EQ(Lines[0].Shown, "");
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_EQ(Ip.DefaultConfigures, 1u);
  EXPECT_TRUE(Ip.Items.Sets.empty());
  EXPECT_EQ(Ip.ChildCount(), 0u);
}

TEST_F(Network1Session, IfconfigRenewsOnlyInterfacesItFinds) {
  // Starting from static makes the renewal visible: the policy can end as DHCP only if the command
  // changed it.
  Ip.Items.Policy = Ip4Config2PolicyStatic;
  // Without a name -r applies to the interfaces it finds; with an unknown name it fails.
  const auto Lines = RunShell({"ifconfig -r eth7", "ifconfig -r"});
  EXPECT_EQ(Lines[0].Shown, "Invalid interface name.\n");
  EXPECT_EQ(Lines[0].LastError, "0x2");
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(Ip.Items.Policy, Ip4Config2PolicyDhcp);
}

// Two kinds of complaint: those that stop the command give 0x2, while words that are merely
// skipped or unsupported after a valid interface name leave the code at 0x0.
TEST_F(Network1Session, IfconfigComplainsAboutItsWords) {
  const struct {
    std::string Line, Shown, LastError;
  } Cases[] = {
      {"ifconfig", "Flags lack.\n", "0x2"},
      {"ifconfig -c eth0", "The option '-c' is unsupported now.\n", "0x2"},
      {"ifconfig -l -r", "ifconfig: Parameters conflict.\n", "0x2"},
      {"ifconfig -s", "Lack interface name.\n", "0x2"},
      {"ifconfig -s eth0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s eth9 dhcp", "Invalid interface name.\n", "0x2"},
      {"ifconfig -s eth0 static 192.168.7.20 255.255.255.0", "Lack interface config option.\n", "0x2"},
      {"ifconfig -s eth0 static 192.168.7.x 255.255.255.0 192.168.7.1", "Invalid ipv4 address: '192.168.7.x'\n", "0x2"},
      {"ifconfig -s eth0 dhcp dhcp", "Duplicate commands. Bad command dhcp is skipped.\n", "0x0"},
      {"ifconfig -s eth0 dhcp static 1.2.3.4",
       "Conflict commands. Bad command static is skipped.\nUnknown commands. Bad command 1.2.3.4 is skipped.\n", "0x0"},
      {"ifconfig -s eth0 Permanent dhcp", "The option 'PERMANENT' is unsupported now.\n", "0x0"},
      {"ifconfig -q", "ifconfig: Invalid argument - '-q'\n", "0x2"},
  };
  std::vector<std::string> Typed;
  for (const auto& Case : Cases) Typed.push_back(Case.Line);
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < std::size(Cases); ++Index) {
    EXPECT_EQ(Lines[Index].Shown, Cases[Index].Shown) << Cases[Index].Line;
    EXPECT_EQ(Lines[Index].LastError, Cases[Index].LastError) << Cases[Index].Line;
  }
  // Only the accepted "dhcp" words reached the driver, and "Permanent" stopped the walk before its "dhcp".
  EXPECT_EQ(Ip.DefaultConfigures, 2u);
  EXPECT_TRUE(Ip.Items.Sets.empty());
}

}  // namespace
