// The DHCP policy of the configuration protocol against a scripted server: the first child asking for the
// default address starts the exchange, the lease reaches it, the DNS servers come from the reply, and a failed
// exchange leaves nothing behind and may be tried again.
#include <gtest/gtest.h>

#include <cstring>

#include "network/ipv4/inet_four_fixture.h"
#include "uefi/network/dhcp4.h"

namespace {

constexpr UINT8 SERVER[4] = {192, 168, 7, 1};
constexpr UINT8 LEASE[4] = {192, 168, 7, 50};

// A reply of Type for the client's exchange, with the subnet mask, the router and DnsOption as options.
FRAME DhcpReply(UINT8 Type, const UINT8* Xid, const UINT8* Mac, const FRAME& DnsOption) {
  // The fixed BOOTP fields take 236 bytes and the magic cookie four more, so the options begin at
  // index 240.
  FRAME Bootp(240, 0);
  Bootp[0] = 2;
  Bootp[1] = 1;
  Bootp[2] = 6;
  // The transaction id and hardware address are echoed from the request, since a DHCP client drops
  // replies that do not match its own.
  std::memcpy(&Bootp[4], Xid, 4);
  std::memcpy(&Bootp[16], LEASE, 4);
  std::memcpy(&Bootp[28], Mac, 6);
  const UINT8 Cookie[4] = {99, 130, 83, 99};
  std::memcpy(&Bootp[236], Cookie, 4);
  Bootp.insert(Bootp.end(), {53, 1, Type, 54,  4,   SERVER[0], SERVER[1], SERVER[2], SERVER[3], 1, 4, 255,  255, 255,
                             0,  3, 4,    192, 168, 7,         254,       51,        4,         0, 0, 0x0E, 0x10});
  Bootp.insert(Bootp.end(), DnsOption.begin(), DnsOption.end());
  Bootp.push_back(255);
  const size_t Udp = 8 + Bootp.size();
  // Server port 67 to client port 68; the zero checksum means none was computed, which UDP over
  // IPv4 allows. With the default Dns, Bootp holds 240 + 27 + 6 + 1 = 274 bytes, so the length is
  // 282, sent as 1, 26.
  FRAME Payload = {0, 67, 0, 68, UINT8(Udp >> 8), UINT8(Udp), 0, 0};
  Payload.insert(Payload.end(), Bootp.begin(), Bootp.end());
  static constexpr UINT8 ALL_ONES[4] = {255, 255, 255, 255};
  return EtherFrame(BROADCAST_MAC, 0x0800,
                    Ip4Datagram({.Source = SERVER, .Destination = ALL_ONES, .Payload = Payload}));
}

// Plays the DHCP server from the OnDatagram hook: a discover is answered with an offer and a
// request with an ack, both carrying Dns. Tests change Serve or Dns before they configure a child.
class Config2DhcpTest : public InetFourTest {
 protected:
  void SetUp() override {
    InetFourTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    OnDatagram = [this](const FRAME& Ip) {
      // 28 bytes are an option-less IP header and the UDP header; 243 more reach the message
      // type's value at index 242. Only UDP (17) to port 67 passes.
      if (Ip.size() < 28 + 243 || Ip[9] != 17 || Ip[20 + 3] != 67) return;
      const UINT8* Bootp = Ip.data() + 28;
      if (Bootp[240] != 53) return;
      // Counted before Serve is looked at, so a silent server still records the client's attempts.
      ++Messages;
      if (!Serve) return;
      if (Bootp[242] == DHCP4_MESSAGE_DISCOVER) Deliver(DhcpReply(DHCP4_MESSAGE_OFFER, Bootp + 4, Bootp + 28, Dns));
      if (Bootp[242] == DHCP4_MESSAGE_REQUEST) Deliver(DhcpReply(DHCP4_MESSAGE_ACK, Bootp + 4, Bootp + 28, Dns));
    };
  }
  bool Configured(EFI_IP4_PROTOCOL* Ip4) {
    EFI_IP4_MODE_DATA Mode{};
    Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
    return Mode.IsConfigured;
  }

  bool Serve = true;
  int Messages = 0;
  // A whole raw option: code 6, length 4, address 10.0.0.53.
  FRAME Dns = {6, 4, 10, 0, 0, 53};
};

TEST_F(Config2DhcpTest, TheFirstChildWithTheDefaultAddressGetsTheLeaseAndItsDnsServers) {
  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = Ip4Child(&Child);
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  // No address exists yet: the child is started but stays unconfigured until the lease arrives.
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING);
  EFI_IP4_MODE_DATA Mode{};
  Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  EXPECT_TRUE(Mode.IsStarted);
  EXPECT_FALSE(Mode.IsConfigured);
  Run(100, [&] { return Configured(Ip4); });
  ASSERT_TRUE(Configured(Ip4));
  Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
  EXPECT_EQ(std::memcmp(Mode.ConfigData.StationAddress.Addr, LEASE, 4), 0);
  UINT8 Servers[4] = {};
  UINTN Size = sizeof(Servers);
  ASSERT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeDnsServer, &Size, Servers), EFI_SUCCESS);
  EXPECT_EQ(Servers[3], 53);
  EXPECT_TRUE(HandlesWith(EFI_DHCP4_PROTOCOL_GUID).empty()) << "the DHCP child goes once the lease is taken";
  EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
}

TEST_F(Config2DhcpTest, ADnsOptionOfTheWrongLengthIsIgnored) {
  // Six bytes are not a whole number of IPv4 addresses, yet length and data agree, so the options
  // after it still parse.
  Dns = {6, 6, 10, 0, 0, 53, 0, 0};
  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = Ip4Child(&Child);
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  Ip4->Configure(Ip4, &Config);
  Run(100, [&] { return Configured(Ip4); });
  ASSERT_TRUE(Configured(Ip4));
  UINTN Size = 0;
  EXPECT_EQ(Config2()->GetData(Config2(), Ip4Config2DataTypeDnsServer, &Size, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
}

TEST_F(Config2DhcpTest, AFailedExchangeLeavesNoChildAndTheNextRequestTriesAgain) {
  Serve = false;
  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = Ip4Child(&Child);
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING);
  Run(1200, [&] { return HandlesWith(EFI_DHCP4_PROTOCOL_GUID).empty(); });
  ASSERT_TRUE(HandlesWith(EFI_DHCP4_PROTOCOL_GUID).empty()) << "the exchange gave up and its child went";
  const int Tried = Messages;
  EXPECT_GT(Tried, 0);
  Serve = true;
  // Configuring with null resets the child, so the next call counts as a new request for the
  // default address.
  ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Configure(Ip4, &Config), EFI_NO_MAPPING) << "DHCP starts again";
  Run(100, [&] { return Configured(Ip4); });
  EXPECT_TRUE(Configured(Ip4));
  EXPECT_GT(Messages, Tried);
  EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
}

}  // namespace
