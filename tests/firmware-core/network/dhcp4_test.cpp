// The DHCPv4 client over the frame pipe against a scripted server: a lease, offers skipped by the callback,
// hostile replies, time-outs, and a child destroyed inside its own completion.
#include "uefi/network/dhcp4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/network/network_fixture.h"

namespace {

// A scripted server sits at the far end of the frame pipe and the tests run the DHCP client
// against it. The peer set in SetUp notes the type of each client message in Seen and passes it to
// Answer, whose frames are delivered back in order. ServerReply builds such a frame from the
// client's own transaction number and hardware address, and can spoil it on request. Start is used
// in both its forms: with a null event it returns when the exchange has ended, and with an event
// it returns at once and signals later.
constexpr UINT8 SERVER_IP[4] = {192, 168, 7, 1};

// Type goes into the message type option and Address into the field for the address offered to the
// client.
struct REPLY {
  UINT8 Type;
  UINT8 Address[4];
};

// A DHCP reply by broadcast from the server; Edit may spoil it after it is built.
FRAME ServerReply(const UINT8* Xid, const UINT8* ClientMac, const REPLY& Reply,
                  const std::function<void(FRAME& Ip)>& Edit = nullptr) {
  // The fixed BOOTP fields take 236 bytes and the cookie 4; the options follow from offset 240.
  FRAME Bootp(240, 0);
  // Operation 2 marks a reply; the next two bytes say Ethernet with 6-byte addresses.
  Bootp[0] = 2;
  Bootp[1] = 1;
  Bootp[2] = 6;
  // The client matches replies by this number and by the hardware address at offset 28, so both
  // are echoed from its message.
  std::memcpy(&Bootp[4], Xid, 4);
  std::memcpy(&Bootp[16], Reply.Address, 4);
  std::memcpy(&Bootp[28], ClientMac, 6);
  const UINT8 Cookie[4] = {99, 130, 83, 99};
  std::memcpy(&Bootp[236], Cookie, 4);
  // Five options and an end mark: message type, server identifier, subnet mask, router and lease
  // time, whose bytes 0x0E10 are 3600 seconds. The test that parses the reply relies on this
  // number and order.
  Bootp.insert(Bootp.end(), {53,
                             1,
                             Reply.Type,
                             54,
                             4,
                             SERVER_IP[0],
                             SERVER_IP[1],
                             SERVER_IP[2],
                             SERVER_IP[3],
                             1,
                             4,
                             255,
                             255,
                             255,
                             0,
                             3,
                             4,
                             192,
                             168,
                             7,
                             254,
                             51,
                             4,
                             0,
                             0,
                             0x0E,
                             0x10,
                             255});
  // The options take 28 bytes, so Bootp has 268, Udp is 276 and Total is 296.
  const size_t Udp = 8 + Bootp.size(), Total = 20 + Udp;
  FRAME Ip = {0x45, 0, UINT8(Total >> 8), UINT8(Total), 0, 0, 0, 0, 64, 17, 0, 0};
  Ip.insert(Ip.end(), SERVER_IP, SERVER_IP + 4);
  // The last two bytes are the UDP checksum; zero means that none was computed, so an edit to the
  // payload need not correct it.
  Ip.insert(Ip.end(), {255, 255, 255, 255, 0, 67, 0, 68, UINT8(Udp >> 8), UINT8(Udp), 0, 0});
  Ip.insert(Ip.end(), Bootp.begin(), Bootp.end());
  // Edit sees the packet from the IPv4 header on, without Ethernet, so the cookie starts at 20 + 8
  // + 236. The lengths were written before, so an edit that resizes the packet leaves them as they
  // were.
  if (Edit) Edit(Ip);
  return EtherFrame(BROADCAST_MAC, 0x0800, Ip);
}

class Dhcp4Test : public NetworkTest {
 protected:
  // Each client message (its type and the frame) goes to Answer, which returns the frames to deliver.
  std::function<std::vector<FRAME>(UINT8 Type, const UINT8* Xid, const UINT8* Mac)> Answer;
  std::vector<UINT8> Seen;  // message types the client sent

  // The base set-up runs first, so that the peer set here is the one that stays in place.
  void SetUp() override {
    NetworkTest::SetUp();
    ProcessFramePipeSetPeer(
        [](void* Context, const UINT8* Frame, UINTN Size) {
          auto* Test = static_cast<Dhcp4Test*>(Context);
          Test->Sent.emplace_back(Frame, Frame + Size);
          // Ethernet 14, IPv4 20, UDP 8, BOOTP 240, then the message type option first.
          if (Size < 14 + 28 + 243 || Frame[12] != 0x08 || Frame[13] != 0 || Frame[14 + 9] != 17) return;
          // The 28 bytes are an IPv4 header without options (20) and the UDP header (8).
          const UINT8* Bootp = Frame + 14 + 28;
          // Option code at 240, its length at 241, its value at 242; a message whose first option
          // is another one is ignored.
          if (Bootp[240] != 53) return;
          // Noted before Answer is looked at, so the tries are counted even when no server
          // answers.
          Test->Seen.push_back(Bootp[242]);
          if (!Test->Answer) return;
          // The replies are delivered from within the client's own send, so they can be waiting
          // before it starts to listen.
          for (const FRAME& Reply : Test->Answer(Bootp[242], Bootp + 4, Bootp + 28)) Test->Deliver(Reply);
        },
        this);
  }

  // Child receives the handle for a test that destroys the child itself; others leave it null.
  EFI_DHCP4_PROTOCOL* DhcpChild(EFI_HANDLE* Child = nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(
            Bs()->HandleProtocol(Card, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding))))
      return nullptr;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(Binding->CreateChild(Binding, &Handle))) return nullptr;
    if (Child) *Child = Handle;
    EFI_DHCP4_PROTOCOL* Dhcp = nullptr;
    Bs()->HandleProtocol(Handle, &EFI_DHCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Dhcp));
    return Dhcp;
  }

  void ServerGives(const UINT8 (&Address)[4]) {
    // Answer outlives this call, so the lambda holds its own copy of the address instead of a
    // reference to the caller's array.
    FRAME Given(Address, Address + 4);
    Answer = [Given](UINT8 Type, const UINT8* Xid, const UINT8* Mac) -> std::vector<FRAME> {
      REPLY Reply{Type == DHCP4_MESSAGE_DISCOVER ? DHCP4_MESSAGE_OFFER : DHCP4_MESSAGE_ACK, {}};
      std::memcpy(Reply.Address, Given.data(), 4);
      // The line above gives Ack to whatever is not a discover, so other types, such as a release,
      // have to be dropped here.
      if (Type != DHCP4_MESSAGE_DISCOVER && Type != DHCP4_MESSAGE_REQUEST) return {};
      return {ServerReply(Xid, Mac, Reply)};
    };
  }
};

TEST_F(Dhcp4Test, AnExchangeWithAnEventEndsBoundWithTheLeaseAndItsOptions) {
  const UINT8 Address[4] = {192, 168, 7, 20};
  ServerGives(Address);
  EFI_DHCP4_PROTOCOL* Dhcp = DhcpChild();
  ASSERT_NE(Dhcp, nullptr);
  EFI_DHCP4_CONFIG_DATA Config{};
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  EFI_EVENT Done = NewEvent();
  // Success only says that the exchange has begun; the result is read from the mode data after the
  // event.
  ASSERT_EQ(Dhcp->Start(Dhcp, Done), EFI_SUCCESS);
  UINTN Index;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Done, &Index), EFI_SUCCESS);
  EFI_DHCP4_MODE_DATA Mode{};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(Mode.ClientAddress.Addr, Address, 4), 0);
  EXPECT_EQ(std::memcmp(Mode.ServerAddress.Addr, SERVER_IP, 4), 0);
  const UINT8 Router[4] = {192, 168, 7, 254}, Mask[4] = {255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(Mode.RouterAddress.Addr, Router, 4), 0);
  EXPECT_EQ(std::memcmp(Mode.SubnetMask.Addr, Mask, 4), 0);
  EXPECT_EQ(Mode.LeaseTime, 3600u);
  EXPECT_EQ(Seen, (std::vector<UINT8>{DHCP4_MESSAGE_DISCOVER, DHCP4_MESSAGE_REQUEST}));
  ASSERT_NE(Mode.ReplyPacket, nullptr);
  UINT32 Count = 0;
  // The first call passes no list and a count of zero, and so learns how many entries to provide.
  EXPECT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  // The end mark is not counted as an option.
  EXPECT_EQ(Count, 5u);
  EFI_DHCP4_PACKET_OPTION* Options[5];
  ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, Options), EFI_SUCCESS);
  // The lease time is the fifth option written by ServerReply, hence index 4.
  EXPECT_EQ(Options[4]->OpCode, DHCP4_OPTION_LEASE_TIME);
  // A bound child has to be stopped before it can start again.
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_ALREADY_STARTED);
}

// EFI_NOT_READY tells the client to go on collecting offers, and EFI_SUCCESS to take this one. The
// counter in Context goes from 0 to 1 on the refused offer and to 2 on the accepted one; other
// events pass without being counted.
EFI_STATUS EFIAPI SkipFirstOffer(EFI_DHCP4_PROTOCOL*, void* Context, EFI_DHCP4_STATE, EFI_DHCP4_EVENT Event,
                                 EFI_DHCP4_PACKET*, EFI_DHCP4_PACKET**) {
  auto* Offers = static_cast<int*>(Context);
  if (Event != Dhcp4RcvdOffer) return EFI_SUCCESS;
  return (*Offers)++ == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

TEST_F(Dhcp4Test, AnOfferTheCallbackRefusesIsSkippedAndHostileRepliesAreIgnored) {
  const UINT8 First[4] = {192, 168, 7, 30}, Second[4] = {192, 168, 7, 31};
  Answer = [&](UINT8 Type, const UINT8* Xid, const UINT8* Mac) -> std::vector<FRAME> {
    const UINT8 Stranger[6] = {0x52, 0x54, 0, 9, 9, 9};
    const UINT8 OtherXid[4] = {1, 2, 3, 4};
    const REPLY Offer1{DHCP4_MESSAGE_OFFER, {First[0], First[1], First[2], First[3]}};
    const REPLY Offer2{DHCP4_MESSAGE_OFFER, {Second[0], Second[1], Second[2], Second[3]}};
    const REPLY Ack{DHCP4_MESSAGE_ACK, {Second[0], Second[1], Second[2], Second[3]}};
    if (Type == DHCP4_MESSAGE_REQUEST) return {ServerReply(Xid, Mac, Ack)};
    // The spoilt frames come before the two good offers, so the client must get past them within
    // the same exchange.
    return {
        ServerReply(OtherXid, Mac, Offer2),                                         // another exchange
        ServerReply(Xid, Stranger, Offer2),                                         // another client
        ServerReply(Xid, Mac, Offer2, [](FRAME& Ip) { Ip[20 + 8 + 236] = 0; }),     // no cookie
        ServerReply(Xid, Mac, Offer2, [](FRAME& Ip) { Ip[6] = 0x20; }),             // a fragment
        ServerReply(Xid, Mac, Offer2, [](FRAME& Ip) { Ip[20 + 5] = 0xFF; }),        // UDP longer than IP
        ServerReply(Xid, Mac, Offer2, [](FRAME& Ip) { Ip.back() = 200; }),          // an option past the end
        ServerReply(Xid, Mac, Offer2, [](FRAME& Ip) { Ip.resize(20 + 8 + 100); }),  // cut short
        ServerReply(Xid, Mac, Offer1),                                              // refused by the callback
        ServerReply(Xid, Mac, Offer2),
    };
  };
  EFI_DHCP4_PROTOCOL* Dhcp = DhcpChild();
  int Offers = 0;
  EFI_DHCP4_CONFIG_DATA Config{};
  Config.Dhcp4Callback = SkipFirstOffer;
  Config.CallbackContext = &Offers;
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  // With a null event the whole exchange runs inside this call, so Offers can be checked right
  // after it.
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  // One refused offer and one accepted; the spoilt ones should not reach the callback.
  EXPECT_EQ(Offers, 2);
  EFI_DHCP4_MODE_DATA Mode{};
  Dhcp->GetModeData(Dhcp, &Mode);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  EXPECT_EQ(std::memcmp(Mode.ClientAddress.Addr, Second, 4), 0);
}

TEST_F(Dhcp4Test, WithoutAServerTheTriesRunOutAndTheEventFiresOnFailureToo) {
  EFI_DHCP4_PROTOCOL* Dhcp = DhcpChild();
  // One time-out in seconds for each try, so the array needs as many entries as DiscoverTryCount.
  UINT32 Timeouts[2] = {1, 2};
  EFI_DHCP4_CONFIG_DATA Config{};
  Config.DiscoverTryCount = 2;
  Config.DiscoverTimeout = Timeouts;
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_TIMEOUT);
  EXPECT_EQ(Seen, (std::vector<UINT8>{DHCP4_MESSAGE_DISCOVER, DHCP4_MESSAGE_DISCOVER}));
  EFI_DHCP4_MODE_DATA Mode{};
  Dhcp->GetModeData(Dhcp, &Mode);
  // A failed exchange returns to the initial state, which is what allows the second Start below.
  EXPECT_EQ(Mode.State, Dhcp4Init);
  EFI_EVENT Done = NewEvent();
  // In this form the failure does not show in the status of Start; the event fires all the same,
  // and the state tells that there is no lease.
  ASSERT_EQ(Dhcp->Start(Dhcp, Done), EFI_SUCCESS);
  UINTN Index;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Done, &Index), EFI_SUCCESS);
  Dhcp->GetModeData(Dhcp, &Mode);
  EXPECT_EQ(Mode.State, Dhcp4Init);
}

// What the notification needs to take the child down; Ran tells the polling test that it has
// finished.
struct DESTROYER {
  EFI_SERVICE_BINDING_PROTOCOL* Binding;
  EFI_HANDLE Child;
  EFI_DHCP4_PROTOCOL* Dhcp;
  bool Ran;
};

void EFIAPI DestroyOnCompletion(EFI_EVENT Event, void* Context) {
  auto* Destroyer = static_cast<DESTROYER*>(Context);
  Destroyer->Dhcp->Stop(Destroyer->Dhcp);
  Destroyer->Binding->DestroyChild(Destroyer->Binding, Destroyer->Child);
  // Set last, so the test goes on only after both calls have returned.
  Destroyer->Ran = true;
}

TEST_F(Dhcp4Test, AChildStoppedAndDestroyedInsideItsCompletionLeavesNothingBehind) {
  const UINT8 Address[4] = {192, 168, 7, 40};
  ServerGives(Address);
  DESTROYER Destroyer{};
  ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID,
                                 reinterpret_cast<void**>(&Destroyer.Binding)),
            EFI_SUCCESS);
  Destroyer.Dhcp = DhcpChild(&Destroyer.Child);
  EFI_DHCP4_CONFIG_DATA Config{};
  ASSERT_EQ(Destroyer.Dhcp->Configure(Destroyer.Dhcp, &Config), EFI_SUCCESS);
  EFI_EVENT Done = nullptr;
  // The notification runs when the client signals completion, so the child is destroyed while the
  // client is still busy with it.
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DestroyOnCompletion, &Destroyer, &Done), EFI_SUCCESS);
  Events.push_back(Done);
  ASSERT_EQ(Destroyer.Dhcp->Start(Destroyer.Dhcp, Done), EFI_SUCCESS);
  // An event of type EVT_NOTIFY_SIGNAL cannot be waited for, so the test polls, for at most 100
  // steps of 100 ms, or 10 seconds.
  for (int Step = 0; Step < 100 && !Destroyer.Ran; ++Step) Bs()->Stall(100000);
  EXPECT_TRUE(Destroyer.Ran);
  EXPECT_TRUE(HandlesWith(EFI_DHCP4_PROTOCOL_GUID).empty());
}

}  // namespace
