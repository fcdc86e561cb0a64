// UDP over a fake IPv4 service: the datagrams an endpoint sends, which arriving ones it takes, ports, ICMP
// errors, cancelling, and a service that goes while endpoints hold tokens.
#include "uefi/network/udp4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/network/udp_stack_fixture.h"
#include "libraries/net/packet_buffer.h"
#include "uefi/network/mtftp4.h"

namespace {

// Exercises the UDP4 driver between its protocol interface and a fake IPv4 service that records
// what is sent and injects what arrives. Endpoint creates and configures a child, Send transmits
// one fragment to the peer, and Arrive hands a packet to the fake, which the driver takes in when
// it is polled. Tokens and the records they point to live in the test's own stack frame. Received
// data belongs to the driver and goes back to it when the test signals RecycleSignal.
constexpr UINT16 OUR_PORT = 4000, PEER_PORT = 69;

class Udp4Test : public UdpStackTest {
 protected:
  // Checks Configure's result against Expected and returns the child even when it was refused, so
  // that a test can configure it again or use it unconfigured.
  EFI_UDP4_PROTOCOL* Endpoint(UINT16 Port = OUR_PORT, EFI_HANDLE* Handle = nullptr, EFI_STATUS Expected = EFI_SUCCESS) {
    auto* Udp = Child<EFI_UDP4_PROTOCOL>(EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_UDP4_PROTOCOL_GUID, Handle);
    EXPECT_NE(Udp, nullptr);
    if (!Udp) return nullptr;
    EFI_UDP4_CONFIG_DATA Config = Default();
    Config.StationPort = Port;
    EXPECT_EQ(Udp->Configure(Udp, &Config), Expected);
    return Udp;
  }
  static EFI_UDP4_CONFIG_DATA Default() {
    EFI_UDP4_CONFIG_DATA Config{};
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    return Config;
  }
  // Token, Tx and Session belong to the caller because the token points to them after this
  // returns. The fragment points straight into Data, which must stay alive as well.
  EFI_STATUS Send(EFI_UDP4_PROTOCOL* Udp, const BYTES& Data, EFI_UDP4_COMPLETION_TOKEN& Token,
                  EFI_UDP4_TRANSMIT_DATA& Tx, EFI_UDP4_SESSION_DATA& Session) {
    Session = {};
    Session.DestinationAddress = FakeIp4::PEER;
    Session.DestinationPort = PEER_PORT;
    Tx = {};
    Tx.UdpSessionData = &Session;
    Tx.DataLength = UINT32(Data.size());
    Tx.FragmentCount = 1;
    Tx.FragmentTable[0] = {UINT32(Data.size()), const_cast<UINT8*>(Data.data())};
    Token = {};
    Token.Event = NewEvent();
    Token.Packet.TxData = &Tx;
    return Udp->Transmit(Udp, &Token);
  }
  // Udp is the whole IPv4 payload. Protocol 17 is UDP; the ICMP test passes 1 and a payload of its
  // own.
  void Arrive(const BYTES& Udp, UINT8 Protocol = 17) { Ip.Inject({FakeIp4::PEER, FakeIp4::STATION, Protocol, Udp}); }
  static BYTES Text(const char* Words) { return BYTES(Words, Words + std::strlen(Words)); }
};

TEST_F(Udp4Test, SendsADatagramWithPortsLengthAndAChecksumOverThePseudoHeader) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  EFI_UDP4_COMPLETION_TOKEN Token;
  EFI_UDP4_TRANSMIT_DATA Tx;
  EFI_UDP4_SESSION_DATA Session;
  const BYTES Data = Text("hello, odd");  // an odd length checks the sum's last byte
  ASSERT_EQ(Send(Udp, Data, Token, Tx, Session), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Token.Event));
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  ASSERT_EQ(Ip.Sent.size(), 1u);
  const IP4_DATAGRAM& Out = Ip.Sent[0];
  EXPECT_EQ(Out.Protocol, 17);
  EXPECT_EQ(std::memcmp(Out.Source.Addr, FakeIp4::STATION.Addr, 4), 0);
  EXPECT_EQ(std::memcmp(Out.Destination.Addr, FakeIp4::PEER.Addr, 4), 0);
  // Comparing the whole payload checks ports, length, checksum and data at once.
  EXPECT_EQ(Out.Payload, FakeIp4::Udp(OUR_PORT, PEER_PORT, Data, -1, FakeIp4::STATION, FakeIp4::PEER));
}

TEST_F(Udp4Test, DeliversOnlyDatagramsForItsPortWithAGoodChecksum) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  const BYTES Good = FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("good"));
  BYTES Spoilt = FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("spoilt"));
  // Byte 9 is the second data byte after the 8-byte header, so the ports and length stay right and
  // only the checksum fails.
  Spoilt[9] ^= 1;
  const struct {
    BYTES Packet;
    bool Taken;
  } Cases[] = {
      {Good, true},
      {Spoilt, false},
      {FakeIp4::Udp(PEER_PORT, OUR_PORT + 1, Text("other port")), false},
      {FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("no sum"), 0), true},
      {BYTES(Good.begin(), Good.begin() + 7), false},  // shorter than a header
      {[&] {
         BYTES Long = Good;
         // The low byte of the UDP length field: the packet claims 200 bytes but has 8 + 4 = 12.
         Long[5] = 200;  // claims more than arrived
         return Long;
       }(),
       false},
  };
  for (const auto& Case : Cases) {
    EFI_UDP4_COMPLETION_TOKEN Token{};
    Token.Event = NewEvent();
    // Posted before the packet arrives, so an unsignalled event means the packet was dropped and
    // not merely queued.
    ASSERT_EQ(Udp->Receive(Udp, &Token), EFI_SUCCESS);
    Arrive(Case.Packet);
    Udp->Poll(Udp);
    EXPECT_EQ(Signalled(Token.Event), Case.Taken);
    if (Case.Taken) {
      ASSERT_EQ(Token.Status, EFI_SUCCESS);
      EFI_UDP4_RECEIVE_DATA* Rx = Token.Packet.RxData;
      EXPECT_EQ(Rx->UdpSession.SourcePort, PEER_PORT);
      EXPECT_EQ(Rx->UdpSession.DestinationPort, OUR_PORT);
      EXPECT_EQ(std::memcmp(Rx->UdpSession.SourceAddress.Addr, FakeIp4::PEER.Addr, 4), 0);
      // The payload starts after the 8-byte UDP header, and here it sits in a single fragment.
      EXPECT_EQ(BYTES(static_cast<UINT8*>(Rx->FragmentTable[0].FragmentBuffer),
                      static_cast<UINT8*>(Rx->FragmentTable[0].FragmentBuffer) + Rx->DataLength),
                BYTES(Case.Packet.begin() + 8, Case.Packet.end()));
      Bs()->SignalEvent(Rx->RecycleSignal);
    } else {
      // A token left pending would be filled by the next case's packet, after its own stack
      // storage is gone.
      EXPECT_EQ(Udp->Cancel(Udp, &Token), EFI_SUCCESS);
      EXPECT_EQ(Token.Status, EFI_ABORTED);
    }
  }
}

TEST_F(Udp4Test, HoldsDatagramsUntilAReceiveIsPostedAndAnswersInOrder) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  Arrive(FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("first")));
  Arrive(FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("second")));
  // No token is posted yet, so this poll makes the driver queue both datagrams.
  Udp->Poll(Udp);
  for (const char* Expected : {"first", "second"}) {
    EFI_UDP4_COMPLETION_TOKEN Token{};
    Token.Event = NewEvent();
    ASSERT_EQ(Udp->Receive(Udp, &Token), EFI_SUCCESS);
    // There is no poll in between: Receive itself must complete the token from the queue.
    ASSERT_TRUE(Signalled(Token.Event));
    EFI_UDP4_RECEIVE_DATA* Rx = Token.Packet.RxData;
    EXPECT_EQ(std::string(static_cast<char*>(Rx->FragmentTable[0].FragmentBuffer), Rx->DataLength), Expected);
    Bs()->SignalEvent(Rx->RecycleSignal);
  }
}

TEST_F(Udp4Test, ChoosesAFreePortAndRefusesATakenOneUnlessDuplicatesAreAllowed) {
  EFI_UDP4_PROTOCOL* First = Endpoint();
  // The refused child still exists and is configured again below.
  EFI_UDP4_PROTOCOL* Second = Endpoint(OUR_PORT, nullptr, EFI_ACCESS_DENIED);
  EFI_UDP4_CONFIG_DATA Config = Default();
  Config.StationPort = OUR_PORT;
  // Only the newcomer sets the flag; First was configured without it and the port is still shared.
  Config.AllowDuplicatePort = TRUE;
  EXPECT_EQ(Second->Configure(Second, &Config), EFI_SUCCESS);
  // Port 0 asks the driver to choose, and 49152 is where the dynamic port range begins.
  EFI_UDP4_PROTOCOL* Third = Endpoint(0);
  EFI_UDP4_CONFIG_DATA Chosen{};
  ASSERT_EQ(Third->GetModeData(Third, &Chosen, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_GE(Chosen.StationPort, 49152);
  // A configured endpoint keeps its address and port; only what the IPv4 child can take again changes.
  Config = Default();
  Config.StationPort = OUR_PORT + 7;
  EXPECT_EQ(First->Configure(First, &Config), EFI_ALREADY_STARTED);
  Config.StationPort = OUR_PORT;
  Config.TimeToLive = 9;
  EXPECT_EQ(First->Configure(First, &Config), EFI_SUCCESS);
}

TEST_F(Udp4Test, RefusesBadTransmitTokens) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  UINT8 Byte = 1;
  EFI_UDP4_SESSION_DATA Session{FakeIp4::STATION, 0, FakeIp4::PEER, PEER_PORT};
  EFI_UDP4_TRANSMIT_DATA Tx{&Session, nullptr, 1, 1, {{1, &Byte}}};
  EFI_UDP4_COMPLETION_TOKEN Token{NewEvent(), EFI_SUCCESS, {}};
  Token.Packet.TxData = &Tx;
  // The single fragment holds one byte, so a length of two contradicts the fragment table.
  Tx.DataLength = 2;
  EXPECT_EQ(Udp->Transmit(Udp, &Token), EFI_INVALID_PARAMETER);  // fragments do not add up
  Tx.DataLength = 1;
  // Endpoint configured no remote address, so without session data there is nothing to fall back
  // on.
  Tx.UdpSessionData = nullptr;
  EXPECT_EQ(Udp->Transmit(Udp, &Token), EFI_INVALID_PARAMETER);  // no remote end at all
  Tx.UdpSessionData = &Session;
  Session.DestinationPort = 0;
  EXPECT_EQ(Udp->Transmit(Udp, &Token), EFI_INVALID_PARAMETER);
  Session.DestinationPort = PEER_PORT;
  EXPECT_EQ(Udp->Transmit(Udp, &Token), EFI_SUCCESS);
  // Configuring with null resets the endpoint, so the token that was just accepted is now refused
  // as not started.
  EXPECT_EQ(Udp->Configure(Udp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Udp->Transmit(Udp, &Token), EFI_NOT_STARTED);
}

TEST_F(Udp4Test, WithoutAnAddressYetConfiguresAndSendsNothing) {
  // Set before Endpoint, because it is Configure that first meets the missing address.
  Ip.NoMapping = true;
  EFI_UDP4_PROTOCOL* Udp = Endpoint(OUR_PORT, nullptr, EFI_NO_MAPPING);
  EFI_UDP4_COMPLETION_TOKEN Token;
  EFI_UDP4_TRANSMIT_DATA Tx;
  EFI_UDP4_SESSION_DATA Session;
  EXPECT_EQ(Send(Udp, Text("x"), Token, Tx, Session), EFI_NO_MAPPING);
  EXPECT_TRUE(Ip.Sent.empty());
}

TEST_F(Udp4Test, ReportsPortUnreachableForItsOwnDatagram) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  EFI_UDP4_COMPLETION_TOKEN Token{};
  Token.Event = NewEvent();
  ASSERT_EQ(Udp->Receive(Udp, &Token), EFI_SUCCESS);
  // ICMP type 3, code 3 and the rest of its 8-byte header, then the IPv4 header of the datagram
  // complained about: 0x45 for 20 bytes, total length 28 for that plus a UDP header, protocol 17.
  BYTES Icmp = {3, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0};
  // The quoted datagram is one the station sent, so the station is its source and the peer its
  // destination.
  Icmp.insert(Icmp.end(), FakeIp4::STATION.Addr, FakeIp4::STATION.Addr + 4);
  Icmp.insert(Icmp.end(), FakeIp4::PEER.Addr, FakeIp4::PEER.Addr + 4);
  BYTES Other = Icmp;
  Other.insert(Other.end(), {0x12, 0x34, 0, PEER_PORT, 0, 8, 0, 0});  // someone else's port
  // The source port in the quoted UDP header selects the endpoint: 4000 is 0x0FA0, sent as 0x0F,
  // 0xA0. The other packet quotes 0x1234 and must leave the token pending.
  Icmp.insert(Icmp.end(), {UINT8(OUR_PORT >> 8), UINT8(OUR_PORT), 0, PEER_PORT, 0, 8, 0, 0});
  Arrive(Other, 1);
  Udp->Poll(Udp);
  EXPECT_FALSE(Signalled(Token.Event));
  Arrive(Icmp, 1);
  Udp->Poll(Udp);
  ASSERT_TRUE(Signalled(Token.Event));
  EXPECT_EQ(Token.Status, EFI_PORT_UNREACHABLE);
  // The error completes the receive token without any data to recycle.
  EXPECT_EQ(Token.Packet.RxData, nullptr);
}

TEST_F(Udp4Test, DestroyingAnEndpointAbortsItsTokensAndLeavesDeliveredDataSafeToRecycle) {
  EFI_HANDLE Handle = nullptr;
  EFI_UDP4_PROTOCOL* Udp = Endpoint(OUR_PORT, &Handle);
  EFI_UDP4_COMPLETION_TOKEN Held{}, Waiting{};
  Held.Event = NewEvent();
  Waiting.Event = NewEvent();
  ASSERT_EQ(Udp->Receive(Udp, &Held), EFI_SUCCESS);
  Arrive(FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("kept")));
  Udp->Poll(Udp);
  ASSERT_TRUE(Signalled(Held.Event));
  ASSERT_EQ(Udp->Receive(Udp, &Waiting), EFI_SUCCESS);
  // Not polled for, so Waiting is still pending when the child is destroyed.
  Arrive(FakeIp4::Udp(PEER_PORT, OUR_PORT, Text("never delivered")));
  EXPECT_EQ(DestroyChild(EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, Handle), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Waiting.Event));
  EXPECT_EQ(Waiting.Status, EFI_ABORTED);
  // The endpoint is gone by now, so the delivered buffer and its event must outlive it.
  Bs()->SignalEvent(Held.Packet.RxData->RecycleSignal);
  EXPECT_EQ(Ip.ChildCount(), 3u);  // the UDP, TFTP and TCP services' own children are all that is left
}

TEST_F(Udp4Test, TheIpv4ServiceGoingTakesTheEndpointsAndTheTftpServiceWithIt) {
  EFI_UDP4_PROTOCOL* Udp = Endpoint();
  EFI_UDP4_COMPLETION_TOKEN Token{};
  Token.Event = NewEvent();
  ASSERT_EQ(Udp->Receive(Udp, &Token), EFI_SUCCESS);
  // Gives the TFTP service a child too, so that its removal is tested with a child in place.
  ASSERT_NE(Child<EFI_UDP4_PROTOCOL>(EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_MTFTP4_PROTOCOL_GUID), nullptr);
  // One uninstall has to end the pending token and take down both services with their children.
  ASSERT_EQ(Ip.Uninstall(), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Token.Event));
  EXPECT_TRUE(HandlesWith(EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_UDP4_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_MTFTP4_PROTOCOL_GUID).empty());
  ASSERT_EQ(Ip.Install(Bs(), Card), EFI_SUCCESS);  // for TearDown
}

}  // namespace
