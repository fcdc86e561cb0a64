// What InetFour speaks besides plain datagrams, against the scripted peer: IGMP versions 1 and 2, ICMP errors
// and redirects, options on both ways, raw-data instances, and an IPsec service that processes or refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "network/ipv4/inet_four_fixture.h"
#include "uefi/network/ipsec.h"

namespace {

constexpr UINT8 GROUP[4] = {239, 1, 1, 1};

class ProtocolsTest : public InetFourChildTest {
 protected:
  std::vector<FRAME> Igmp(UINT8 Type) {
    return SentDatagrams([Type](const FRAME& Ip) {
      // The IGMP type sits behind the options, so its place comes from the header length: a first
      // byte of 0x46 puts it at byte 24, not 20.
      const size_t HeadLen = (Ip[0] & 0xF) * 4;
      return Ip[9] == 2 && Ip.size() >= HeadLen + 8 && Ip[HeadLen] == Type;
    });
  }
  EFI_STATUS Send(const FRAME& Data, const FRAME& Options = {}, const UINT8* To = PEER_IP) {
    // Overwrites the record of the previous transmit, so that one must have completed before the
    // next Send.
    Out = {.Data = Data, .Options = Options};
    return Transmit(Ip4, Out, To);
  }
  // The token is the caller's: the driver writes to it until it completes.
  void Post(EFI_IP4_COMPLETION_TOKEN& Rx) {
    Rx = {};
    Rx.Event = NewEvent();
    EXPECT_EQ(Ip4->Receive(Ip4, &Rx), EFI_SUCCESS);
  }

  TRANSMIT Out;
  // Stays valid across Send, which assigns to Out in place and so leaves its token at the same
  // address.
  EFI_IP4_COMPLETION_TOKEN& Token = Out.Token;
};

TEST_F(ProtocolsTest, GroupsReportInVersion2AndFallBackToVersion1AfterAVersion1Query) {
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Group;
  std::memcpy(Group.Addr, GROUP, 4);
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_ALREADY_STARTED);
  auto Reports = Igmp(0x16);
  // Just one so far: the refused second join sent nothing.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0][8], 1) << "time to live 1";
  EXPECT_EQ(std::memcmp(&Reports[0][16], GROUP, 4), 0);
  EXPECT_EQ(Reports[0][0], 0x46) << "the router alert option";

  // A datagram to the group reaches the member.
  EFI_IP4_COMPLETION_TOKEN Rx;
  Post(Rx);
  DeliverIp(Ip4Datagram({.Destination = GROUP, .Payload = FRAME(20, 9)}), {0x01, 0x00, 0x5E, 0x01, 0x01, 0x01});
  ASSERT_TRUE(WaitSignalled(Rx.Event));
  EXPECT_EQ(Rx.Status, EFI_SUCCESS);
  // Hands the receive data back to the driver; it must not be read after this.
  Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);

  // A version-1 general query: the next report is of version 1 within 10 seconds, and leaving then says nothing.
  static constexpr UINT8 ALL_SYSTEMS[4] = {224, 0, 0, 1};
  // Type 0x11 with a response time of 0 is what makes this version 1. The only non-zero word is
  // 0x1100, so the checksum is 0xEEFF.
  FRAME Query = {0x11, 0, 0, 0, 0, 0, 0, 0};
  const UINT16 Sum = InternetChecksum(Query.data(), Query.size());
  Query[2] = UINT8(Sum >> 8);
  Query[3] = UINT8(Sum);
  DeliverIp(Ip4Datagram({.Protocol = 2, .Destination = ALL_SYSTEMS, .Payload = Query, .Ttl = 1}),
            {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01});
  // 120 steps are 12 seconds, a little over the 10 seconds within which the report is due.
  Run(120, [&] { return !Igmp(0x12).empty(); });
  EXPECT_FALSE(Igmp(0x12).empty());
  ASSERT_EQ(Ip4->Groups(Ip4, FALSE, &Group), EFI_SUCCESS);
  EXPECT_TRUE(Igmp(0x17).empty()) << "no leave message while a version-1 router is about";
  EXPECT_EQ(Ip4->Groups(Ip4, FALSE, &Group), EFI_NOT_FOUND);

  // Without a version-1 router, the last member's leave goes to all routers.
  Run(4010);
  // The 4010 steps above are 401 seconds, just past the 400 for which a version-1 router is
  // remembered. This join and leave therefore use version 2 again.
  ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
  ASSERT_EQ(Ip4->Groups(Ip4, FALSE, &Group), EFI_SUCCESS);
  const auto Leaves = Igmp(0x17);
  ASSERT_EQ(Leaves.size(), 1u);
  EXPECT_EQ(Leaves[0][19], 2) << "to 224.0.0.2";
}

TEST_F(ProtocolsTest, AnIcmpErrorReachesOnlyAnInstanceThatAcceptsErrors) {
  // An ICMP error quotes the datagram that caused it, so this one runs from our address to the
  // peer. Its protocol, 17, is the one the instance is configured for.
  const FRAME Quoted = Ip4Datagram({.Source = OUR_IP, .Destination = PEER_IP, .Payload = FRAME(8, 0)});
  FRAME Error = IcmpMessage(3, 3, 0, 0, FRAME(Quoted.begin(), Quoted.begin() + 28));
  for (const BOOLEAN Accept : {FALSE, TRUE}) {
    EFI_IP4_CONFIG_DATA Config = InstanceConfig(17);
    Config.AcceptIcmpErrors = Accept;
    // A null configuration resets the instance, so each pass starts from a stopped one and the
    // changed AcceptIcmpErrors takes effect.
    ASSERT_EQ(Ip4->Configure(Ip4, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    EFI_IP4_COMPLETION_TOKEN Rx;
    Post(Rx);
    DeliverIp(Ip4Datagram({.Protocol = 1, .Payload = Error}));
    const bool Got = WaitSignalled(Rx.Event, 10);
    EXPECT_EQ(Got, bool(Accept));
    if (!Got) {
      // The token is a local of this pass and still queued, so it has to be cancelled before it
      // goes out of scope.
      EXPECT_EQ(Ip4->Cancel(Ip4, &Rx), EFI_SUCCESS);
      continue;
    }
    EXPECT_EQ(Rx.Status, EFI_ICMP_ERROR);
    Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);
  }
  // 8 bytes of ICMP header and 19 quoted ones: one byte short of a whole quoted IPv4 header. The
  // instance still accepts errors from the last pass, so the setting is not what stops it.
  FRAME Short(Error.begin(), Error.begin() + 27);
  EFI_IP4_COMPLETION_TOKEN Rx;
  Post(Rx);
  DeliverIp(Ip4Datagram({.Protocol = 1, .Payload = Short}));
  EXPECT_FALSE(WaitSignalled(Rx.Event, 10)) << "a 27-byte error is dropped";
  EXPECT_EQ(Ip4->Cancel(Ip4, &Rx), EFI_SUCCESS);
}

TEST_F(ProtocolsTest, ARedirectFromTheCurrentRouterMovesTheFlowToTheNewGateway) {
  const UINT8 Router[4] = {192, 168, 7, 1};
  // The router is the scripted peer itself, so ARP for it is answered and the first transmit can
  // complete.
  ASSERT_EQ(Config2()->SetData(Config2(), Ip4Config2DataTypeGateway, 4, const_cast<UINT8*>(Router)), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  static constexpr UINT8 FAR[4] = {10, 1, 1, 1};
  // Looks for an ARP frame asking for an address that ends in Last. The target address fills bytes
  // 24 to 27 of the body, and 42 is 14 bytes of Ethernet plus 28 of ARP.
  auto ArpFor = [&](UINT8 Last) {
    for (const FRAME& Frame : Sent)
      if (Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06 && Frame[14 + 27] == Last) return true;
    return false;
  };
  ASSERT_EQ(Send(FRAME(10, 1), {}, FAR), EFI_SUCCESS);
  ASSERT_TRUE(WaitSignalled(Token.Event));
  EXPECT_EQ(Token.Status, EFI_SUCCESS) << "through the router";

  const FRAME Quoted = Ip4Datagram({.Source = OUR_IP, .Destination = FAR, .Payload = FRAME(8, 0)});
  auto Redirect = [&](const UINT8(&Gateway)[4], const UINT8* From) {
    // Type 5, code 1 is a redirect for one host. Bytes 4 to 7 hold the new gateway, and the quoted
    // datagram behind them tells which flow is meant.
    FRAME Message = {5, 1, 0, 0, Gateway[0], Gateway[1], Gateway[2], Gateway[3]};
    Message.insert(Message.end(), Quoted.begin(), Quoted.begin() + 28);
    const UINT16 Sum = InternetChecksum(Message.data(), Message.size());
    Message[2] = UINT8(Sum >> 8);
    Message[3] = UINT8(Sum);
    DeliverIp(Ip4Datagram({.Protocol = 1, .Source = From, .Payload = Message}));
    Run(2);
  };
  static constexpr UINT8 OFF_SUBNET[4] = {10, 9, 9, 9}, NEW_GATEWAY[4] = {192, 168, 7, 3};
  static constexpr UINT8 STRANGER[4] = {192, 168, 7, 44};
  Redirect(OFF_SUBNET, Router);
  Redirect(NEW_GATEWAY, STRANGER);  // not the flow's router
  Send(FRAME(10, 2), {}, FAR);
  // Completes through the old router. It also frees Out for the next Send.
  WaitSignalled(Token.Event);
  EXPECT_FALSE(ArpFor(3)) << "ignored redirects change nothing";
  Redirect(NEW_GATEWAY, Router);
  Send(FRAME(10, 3), {}, FAR);
  Run(5, [&] { return ArpFor(3); });
  EXPECT_TRUE(ArpFor(3)) << "the flow now goes to 192.168.7.3";
  // A null token cancels everything outstanding, here the transmit that still points into Out.
  Ip4->Cancel(Ip4, nullptr);
}

TEST_F(ProtocolsTest, OptionsAreCheckedBothWaysAndRawInstancesSeeTheirHeaders) {
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  // Length 7 and pointer 4 leave one empty address slot to record into.
  const FRAME RecordRoute = {7, 7, 4, 0, 0, 0, 0, 1};  // with a no-operation byte to pad it
  // The pointer, 8, lies beyond the length, 7, so no address is left to visit.
  EXPECT_EQ(Send(FRAME(4, 1), {131, 7, 8, 0, 0, 0, 0}), EFI_INVALID_PARAMETER) << "a source route already walked";
  EXPECT_EQ(Send(FRAME(4, 1), {7, 0}), EFI_INVALID_PARAMETER) << "length 0";
  ASSERT_EQ(Send(FRAME(4, 1), RecordRoute), EFI_SUCCESS);
  ASSERT_TRUE(WaitSignalled(Token.Event));
  const auto Frames = SentDatagrams([](const FRAME& Ip) { return Ip[9] == 17; });
  ASSERT_FALSE(Frames.empty());
  // 20 bytes of header and 8 of options make 28, which is 7 words.
  EXPECT_EQ(Frames.back()[0], 0x47);

  EFI_IP4_COMPLETION_TOKEN Rx;
  Post(Rx);
  DeliverIp(Ip4Datagram({.Options = RecordRoute, .Payload = FRAME(12, 5)}));
  ASSERT_TRUE(WaitSignalled(Rx.Event));
  EXPECT_EQ(Rx.Packet.RxData->HeaderLength, 28u);
  EXPECT_EQ(Rx.Packet.RxData->OptionsLength, 8u);
  EXPECT_EQ(Rx.Packet.RxData->DataLength, 12u);
  Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);

  // A raw instance gets header and payload in its own copy; its transmit header is checked whole.
  EFI_HANDLE RawChild = nullptr;
  EFI_IP4_PROTOCOL* Raw = Ip4Child(&RawChild);
  EFI_IP4_CONFIG_DATA RawConfig = InstanceConfig();
  RawConfig.RawData = TRUE;
  ASSERT_EQ(Raw->Configure(Raw, &RawConfig), EFI_SUCCESS);
  EFI_IP4_COMPLETION_TOKEN RawRx{};
  RawRx.Event = NewEvent();
  ASSERT_EQ(Raw->Receive(Raw, &RawRx), EFI_SUCCESS);
  // Both instances have a receive waiting before the delivery, so a single datagram must complete
  // both.
  Post(Rx);
  DeliverIp(Ip4Datagram({.Payload = FRAME(12, 6)}));
  ASSERT_TRUE(WaitSignalled(RawRx.Event));
  ASSERT_TRUE(WaitSignalled(Rx.Event));
  EXPECT_EQ(RawRx.Packet.RxData->DataLength, 32u) << "header and payload";
  EXPECT_EQ(Rx.Packet.RxData->DataLength, 12u) << "payload only";
  Bs()->SignalEvent(RawRx.Packet.RxData->RecycleSignal);
  Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);

  FRAME Header = Ip4Datagram({.Source = OUR_IP, .Destination = PEER_IP, .Fragment = 0x4000, .Payload = FRAME(4, 7)});
  // Spoil damages a copy of the valid header, and FirstLength is where the bytes are split into
  // two fragments. At 20 the first fragment holds exactly the header; at 16 the header runs over
  // into the second, which is refused.
  const struct {
    const char* Name;
    std::function<void(FRAME&)> Spoil;
    UINT32 FirstLength;
    EFI_STATUS Expected;
  } Cases[] = {
      {"whole", nullptr, 20, EFI_SUCCESS},
      {"header beyond the first fragment", nullptr, 16, EFI_INVALID_PARAMETER},
      {"no don't-fragment bit", [](FRAME& Ip) { Ip[6] = 0; }, 20, EFI_INVALID_PARAMETER},
      {"header length below 20", [](FRAME& Ip) { Ip[0] = 0x44; }, 20, EFI_INVALID_PARAMETER},
      {"zero-length option",
       [](FRAME& Ip) {
         // 0x46 announces 24 bytes of header to match the four inserted ones, and FirstLength
         // grows to 24 as well. That leaves the option's zero length as the reason for refusal.
         Ip[0] = 0x46;
         Ip.insert(Ip.begin() + 20, {7, 0, 0, 0});
       },
       24, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    FRAME Bytes = Header;
    if (Case.Spoil) Case.Spoil(Bytes);
    EFI_IP4_TRANSMIT_DATA Tx{};
    Tx.TotalDataLength = UINT32(Bytes.size());
    Tx.FragmentCount = 2;
    Tx.FragmentTable[0] = {Case.FirstLength, Bytes.data()};
    // The transmit data has room for one fragment entry only: a second one lives right behind it.
    struct {
      EFI_IP4_TRANSMIT_DATA Tx;
      EFI_IP4_FRAGMENT_DATA Second;
    } Two = {Tx, {UINT32(Bytes.size() - Case.FirstLength), Bytes.data() + Case.FirstLength}};
    EFI_IP4_COMPLETION_TOKEN RawTx{};
    RawTx.Event = NewEvent();
    RawTx.Packet.TxData = &Two.Tx;
    EXPECT_EQ(Raw->Transmit(Raw, &RawTx), Case.Expected) << Case.Name;
    // The table is the caller's, so Transmit has to leave it as it was, whether it accepts or
    // refuses.
    EXPECT_EQ(Two.Tx.FragmentTable[0].FragmentLength, Case.FirstLength) << Case.Name << ": table as before";
    EXPECT_EQ(Two.Tx.FragmentTable[0].FragmentBuffer, Bytes.data()) << Case.Name;
    // Bytes, Two and RawTx end with this pass, so an accepted transmit must complete before they
    // go.
    if (Case.Expected == EFI_SUCCESS) EXPECT_TRUE(WaitSignalled(RawTx.Event)) << Case.Name;
  }
  EXPECT_EQ(DestroyIp4Child(RawChild), EFI_SUCCESS);
}

// An IPsec service that can be switched off, and that refuses outbound datagrams while it is on.
struct FAKE_IPSEC {
  EFI_IPSEC2_PROTOCOL Protocol;
  int Calls;
};
FAKE_IPSEC IpSec;

EFI_STATUS EFIAPI RefuseOutbound(EFI_IPSEC2_PROTOCOL*, EFI_HANDLE, UINT8 Version, void*, UINT8*, void**, UINT32*,
                                 EFI_IPSEC_FRAGMENT_DATA**, UINT32*, EFI_IPSEC_TRAFFIC_DIR Direction, EFI_EVENT*) {
  // Counts both directions, so the test can tell whether the driver asked at all. Inbound returns
  // success without touching any argument, which leaves the datagram as it came.
  ++IpSec.Calls;
  EXPECT_EQ(Version, 4);
  return Direction == EfiIPsecOutBound ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

TEST_F(ProtocolsTest, AnIpSecServiceLowersThePacketSizeAndItsRefusalReachesTheSender) {
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  const UINT32 Plain = Mode.MaxPacketSize;
  // The Ethernet payload of 1500 bytes less the 20-byte IPv4 header.
  EXPECT_EQ(Plain, 1480u);

  // Starts with the disabled flag set. The service is installed while the instance is already
  // running, so the driver has to find it without being configured again.
  IpSec = {{RefuseOutbound, nullptr, nullptr, TRUE}, 0};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_IPSEC2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &IpSec.Protocol),
            EFI_SUCCESS);
  ASSERT_EQ(Send(FRAME(8, 1)), EFI_SUCCESS) << "switched off: datagrams pass";
  WaitSignalled(Token.Event);
  EXPECT_EQ(IpSec.Calls, 0);

  IpSec.Protocol.DisabledFlag = FALSE;
  // The refusal comes back from Transmit itself, not through the token, so there is nothing to
  // wait for.
  EXPECT_EQ(Send(FRAME(8, 2)), EFI_ACCESS_DENIED);
  EXPECT_EQ(IpSec.Calls, 1);
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  // 1480 - 54 = 1426. The size follows the flag from call to call, and it is back at 1480 once the
  // service is switched off below.
  EXPECT_EQ(Mode.MaxPacketSize, Plain - 54);
  EFI_IP4_COMPLETION_TOKEN Rx;
  Post(Rx);
  DeliverIp(Ip4Datagram({.Payload = FRAME(8, 3)}));
  ASSERT_TRUE(WaitSignalled(Rx.Event)) << "inbound passes unchanged";
  // One call for the refused transmit and one for this datagram.
  EXPECT_EQ(IpSec.Calls, 2);
  Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);

  IpSec.Protocol.DisabledFlag = TRUE;
  ASSERT_EQ(Send(FRAME(8, 4)), EFI_SUCCESS);
  WaitSignalled(Token.Event);
  ASSERT_EQ(Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mode.MaxPacketSize, Plain);
  // Removed before TearDown, so the handle database no longer points to IpSec when the driver is
  // disconnected.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &EFI_IPSEC2_PROTOCOL_GUID, &IpSec.Protocol), EFI_SUCCESS);
}

}  // namespace
