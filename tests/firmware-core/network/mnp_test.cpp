// The managed network over the frame pipe: what reaches an instance and in what form, what leaves the card,
// hostile frames and floods, VLANs, and a Stop with frames in flight.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/network/network_fixture.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/arp.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/vlan_config.h"

namespace {

// Drives the managed network protocol from both ends: a test creates and configures an instance,
// puts raw Ethernet frames into the frame pipe with Deliver, and reads what left the card from
// Sent. A frame reaches a receiver only when a token is posted and the card is polled, so Drain
// repeats post, poll, copy and recycle until a poll completes no token. Send does the same for one
// outgoing payload and gives back the final status. Received data stays with the driver's buffer
// until its RecycleEvent is signalled, so tests look at it before signalling.
class MnpTest : public NetworkTest {
 protected:
  // A receive token of its own, posted.
  struct RECEIVE {
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  };
  // Clears the whole token first, so a status or packet pointer from an earlier use cannot be
  // mistaken for a new result. The token must outlive the post, because the driver keeps its
  // address until it completes or is cancelled.
  EFI_STATUS Post(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, RECEIVE& Receive) {
    Receive.Token = {};
    Receive.Token.Event = NewEvent();
    return Mnp->Receive(Mnp, &Receive.Token);
  }
  // Posts a token for each frame that arrives, and returns the payloads in order; recycles each.
  std::vector<FRAME> Drain(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, size_t Most = 1000) {
    std::vector<FRAME> Got;
    // Most bounds the loop, so a driver that kept completing tokens could not hold a test here for
    // ever.
    for (size_t Index = 0; Index < Most; ++Index) {
      RECEIVE Receive;
      if (Post(Mnp, Receive) != EFI_SUCCESS) break;
      Mnp->Poll(Mnp);
      if (!Signalled(Receive.Token.Event)) {
        // The token lives in this pass of the loop. Leaving it posted would let the driver write
        // to a dead stack object when a later frame arrives.
        Mnp->Cancel(Mnp, &Receive.Token);
        break;
      }
      EXPECT_EQ(Receive.Token.Status, EFI_SUCCESS);
      const auto* Rx = Receive.Token.Packet.RxData;
      const auto* Data = static_cast<const UINT8*>(Rx->PacketData);
      // The payload is copied before the recycle event is signalled, since the buffer goes back to
      // the driver at that point.
      Got.emplace_back(Data, Data + Rx->DataLength);
      Bs()->SignalEvent(Rx->RecycleEvent);
    }
    return Got;
  }
  // Sends Payload to the peer as a single fragment and leaves the media header to the driver. A
  // refusal by Transmit is returned at once; otherwise the token must already be signalled when
  // Transmit returns, and its status is the result. Tx, Token and Destination are locals, so they
  // rely on that immediate completion.
  EFI_STATUS Send(EFI_MANAGED_NETWORK_PROTOCOL* Mnp, const FRAME& Payload, UINT16 Type = 0x0800) {
    EFI_MAC_ADDRESS Destination{};
    std::memcpy(Destination.Addr, PEER_MAC, 6);
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
    Tx.DestinationAddress = &Destination;
    Tx.ProtocolType = Type;
    Tx.DataLength = UINT32(Payload.size());
    Tx.FragmentCount = 1;
    Tx.FragmentTable[0] = {UINT32(Payload.size()), const_cast<UINT8*>(Payload.data())};
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
    Token.Event = NewEvent();
    Token.Packet.TxData = &Tx;
    const EFI_STATUS Status = Mnp->Transmit(Mnp, &Token);
    if (EFI_ERROR(Status)) return Status;
    EXPECT_TRUE(Signalled(Token.Event));
    return Token.Status;
  }
};

// Only the unicast filter is enabled, yet the multicast list is still checked: one entry over the
// limit is refused, and so is a count of 2 with no list. A list of exactly the maximum length is
// accepted.
TEST_F(MnpTest, TheCardRefusesAMulticastListItCannotHoldWhicheverFiltersAreEnabled) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = ProcessFramePipeSnp();
  ASSERT_NE(Snp, nullptr);
  ASSERT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);  // the managed network runs it
  EFI_MAC_ADDRESS Groups[MAX_MCAST_FILTER_CNT + 1] = {};
  // The lowest bit of the first byte marks a group address, so each entry is a valid multicast
  // address. All entries are equal, and the count checked below shows that duplicates are not
  // merged.
  for (auto& Group : Groups) Group.Addr[0] = 0x01;
  const UINT32 UNICAST = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
  EXPECT_EQ(Snp->ReceiveFilters(Snp, UNICAST, 0, FALSE, MAX_MCAST_FILTER_CNT + 1, Groups), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->ReceiveFilters(Snp, UNICAST, 0, FALSE, 2, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->ReceiveFilters(Snp, UNICAST, 0, FALSE, MAX_MCAST_FILTER_CNT, Groups), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->MCastFilterCount, MAX_MCAST_FILTER_CNT);
}

TEST_F(MnpTest, AnInstanceReceivesItsTypeToItsAddressOrBroadcastInArrivalOrder) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  ASSERT_NE(Mnp, nullptr);
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  const UINT8 Stranger[6] = {0x52, 0x54, 0x00, 0x01, 0x02, 0x03};
  // Each payload is a single byte that names its frame, so the expected result {1}, {4} shows both
  // which frames passed and their order.
  Deliver(EtherFrame(OUR_MAC, 0x0800, {1}));
  Deliver(EtherFrame(OUR_MAC, 0x0806, {2}));   // another type
  Deliver(EtherFrame(Stranger, 0x0800, {3}));  // another station
  Deliver(EtherFrame(BROADCAST_MAC, 0x0800, {4}));
  // This poll runs with no token posted, so the two accepted frames have to be queued in the
  // instance until Drain asks for them.
  Mnp->Poll(Mnp);
  // Frames wait for tokens: the receiver posts one at a time.
  EXPECT_EQ(Drain(Mnp), (std::vector<FRAME>{{1}, {4}}));
}

TEST_F(MnpTest, ReceiveDataIsTheFrameWithItsCastFlagsAndIsWritable) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  Deliver(EtherFrame(BROADCAST_MAC, 0x0800, {9, 8, 7}));
  RECEIVE Receive;
  ASSERT_EQ(Post(Mnp, Receive), EFI_SUCCESS);
  Mnp->Poll(Mnp);
  ASSERT_TRUE(Signalled(Receive.Token.Event));
  auto* Rx = Receive.Token.Packet.RxData;
  // The 14-byte Ethernet header and 3 payload bytes make 17. The short frame is reported at its
  // real length, without padding.
  EXPECT_EQ(Rx->PacketLength, 17u);
  EXPECT_EQ(Rx->HeaderLength, 14u);
  EXPECT_EQ(Rx->DataLength, 3u);
  EXPECT_EQ(Rx->AddressLength, 6u);
  EXPECT_TRUE(Rx->BroadcastFlag);
  EXPECT_FALSE(Rx->MulticastFlag);
  EXPECT_FALSE(Rx->PromiscuousFlag);
  EXPECT_EQ(Rx->ProtocolType, 0x0800);
  EXPECT_EQ(std::memcmp(Rx->SourceAddress, PEER_MAC, 6), 0);
  // The payload pointer must lie in the same buffer as the header, 14 bytes after its start.
  EXPECT_EQ(static_cast<UINT8*>(Rx->MediaHeader) + 14, Rx->PacketData);
  static_cast<UINT8*>(Rx->PacketData)[0] = 0x55;  // headers are swapped in place by receivers
  EXPECT_EQ(Bs()->SignalEvent(Rx->RecycleEvent), EFI_SUCCESS);
}

// The good frame goes in last, behind all the bad ones, so its arrival alone shows both that each
// bad frame was dropped and that none of them stalled the receive path.
TEST_F(MnpTest, HostileFramesAreDroppedAndTheNextGoodFrameArrives) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  // The empty payload leaves a bare 14-byte header. Writing 0x8100 into the type field then
  // announces a VLAN tag whose remaining bytes would start exactly where the frame ends.
  FRAME TruncatedTag = EtherFrame(OUR_MAC, 0x0800, {});
  TruncatedTag[12] = 0x81;
  TruncatedTag[13] = 0x00;
  const FRAME Hostile[] = {
      {},                                              // empty
      FRAME(OUR_MAC, OUR_MAC + 6),                     // destination only
      FRAME(13, 0x52),                                 // one byte short of a header
      TruncatedTag,                                    // a tag with nothing after it
      EtherFrame(OUR_MAC, 0x0800, FRAME(1501, 0xEE)),  // longer than the card takes
      EtherFrame(OUR_MAC, 0x0800, {0xBB}, 7),          // tagged for a VLAN that is not there
      EtherFrame(OUR_MAC, 0x86DD, {0xCC}),             // a type nobody configured
  };
  for (const FRAME& Frame : Hostile) Deliver(Frame);
  Deliver(EtherFrame(OUR_MAC, 0x0800, {0x60, 0x0D}));
  EXPECT_EQ(Drain(Mnp), (std::vector<FRAME>{{0x60, 0x0D}}));
}

// Sends 2000 numbered frames to an instance with no token posted, which has to drop the oldest
// ones to stay within its limit of 128.
TEST_F(MnpTest, AFloodKeepsABoundedQueueAndTheNewestFrames) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  for (UINT32 Index = 0; Index < 2000; ++Index) {
    // The payload is the frame's index, high byte first, so frame 1999 carries 0x07, 0xCF.
    Deliver(EtherFrame(OUR_MAC, 0x0800, {UINT8(Index >> 8), UINT8(Index)}));
    // Polling whenever the pipe is full makes room for the next frame, so the loss happens in the
    // instance's queue and not at the card.
    if (ProcessFramePipeWaiting() == PROCESS_FRAME_QUEUE) Mnp->Poll(Mnp);
  }
  Mnp->Poll(Mnp);
  const auto Got = Drain(Mnp);
  // Drain would take up to 1000 frames, so 128 is the instance's own bound. Only the count and the
  // newest frame are checked.
  ASSERT_EQ(Got.size(), 128u);
  EXPECT_EQ(Got.back(), (FRAME{0x07, 0xCF}));  // frame 1999
}

TEST_F(MnpTest, FramesReachEveryInstanceThatWantsThemEachWithItsOwnCopy) {
  EFI_MANAGED_NETWORK_PROTOCOL* First = MnpChild();
  EFI_MANAGED_NETWORK_PROTOCOL* Second = MnpChild();
  // A type filter of 0 accepts every protocol type, which is why the 0x0806 frame below reaches
  // both instances.
  auto Config = IpConfig(0);
  ASSERT_EQ(First->Configure(First, &Config), EFI_SUCCESS);
  ASSERT_EQ(Second->Configure(Second, &Config), EFI_SUCCESS);
  Deliver(EtherFrame(OUR_MAC, 0x0806, {5}));
  RECEIVE A, B;
  ASSERT_EQ(Post(First, A), EFI_SUCCESS);
  ASSERT_EQ(Post(Second, B), EFI_SUCCESS);
  // Both instances sit on one card, so polling the first also completes the second's token.
  First->Poll(First);
  ASSERT_TRUE(Signalled(A.Token.Event) && Signalled(B.Token.Event));
  // Separate buffers are needed because a receiver may write into its data and recycles it in its
  // own time.
  EXPECT_NE(A.Token.Packet.RxData->PacketData, B.Token.Packet.RxData->PacketData);
  Bs()->SignalEvent(A.Token.Packet.RxData->RecycleEvent);
  Bs()->SignalEvent(B.Token.Packet.RxData->RecycleEvent);
}

TEST_F(MnpTest, MulticastArrivesOnlyForJoinedGroups) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  EFI_IP_ADDRESS Group{};
  const UINT8 Ip[4] = {224, 0x80, 0, 251};
  std::memcpy(Group.v4.Addr, Ip, 4);
  EFI_MAC_ADDRESS Mac;
  // The filler shows whether McastIpToMac clears the bytes behind the six that Ethernet uses. They
  // must come back as zero.
  std::memset(&Mac, 0xAB, sizeof(Mac));
  ASSERT_EQ(Mnp->McastIpToMac(Mnp, FALSE, &Group, &Mac), EFI_SUCCESS);
  const UINT8 Expected[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 251};
  EXPECT_EQ(std::memcmp(Mac.Addr, Expected, 6), 0);
  for (size_t Index = 6; Index < sizeof(Mac.Addr); ++Index) EXPECT_EQ(Mac.Addr[Index], 0) << Index;

  // The same group is tried before joining, while joined and after leaving, with payloads 1, 2 and
  // 3; only 2 may arrive. A second join and a second leave are reported as errors and not counted.
  Deliver(EtherFrame(Expected, 0x0800, {1}));
  EXPECT_TRUE(Drain(Mnp).empty());
  ASSERT_EQ(Mnp->Groups(Mnp, TRUE, &Mac), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Mac), EFI_ALREADY_STARTED);
  Deliver(EtherFrame(Expected, 0x0800, {2}));
  EXPECT_EQ(Drain(Mnp), (std::vector<FRAME>{{2}}));
  ASSERT_EQ(Mnp->Groups(Mnp, FALSE, &Mac), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, &Mac), EFI_NOT_FOUND);
  Deliver(EtherFrame(Expected, 0x0800, {3}));
  EXPECT_TRUE(Drain(Mnp).empty());
}

TEST_F(MnpTest, TransmitAddsTheMediaHeaderAndJoinsFragments) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  UINT8 Head[] = {1, 2}, Tail[] = {3, 4, 5};
  EFI_MAC_ADDRESS Destination{};
  std::memcpy(Destination.Addr, PEER_MAC, 6);
  // The transmit structure ends in a table with room for one fragment, so the second entry is
  // placed directly behind it, where FragmentTable[1] would be.
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA More;
  } Two{};
  // DataLength is the sum of the fragments, 2 + 3 = 5. The source address is null, and the
  // expected frame shows that the station's own address is filled in.
  Two.Tx = {&Destination, nullptr, 0x0800, 5, 0, 2, {{2, Head}}};
  Two.More = {3, Tail};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  Token.Event = NewEvent();
  Token.Packet.TxData = &Two.Tx;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Token.Event));
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  ASSERT_EQ(Sent.size(), 1u);
  // The -1 stands for no VLAN tag, so this is a plain frame with the five bytes joined in order.
  FRAME Expected = EtherFrame(PEER_MAC, 0x0800, {1, 2, 3, 4, 5}, -1, OUR_MAC);
  EXPECT_EQ(Sent[0], Expected);
}

TEST_F(MnpTest, TransmitRefusesMalformedRequests) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  // An instance that was never configured must refuse to send, whatever the request holds.
  EXPECT_EQ(Send(Mnp, {1}), EFI_NOT_STARTED);
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  UINT8 Byte = 0;
  EFI_MAC_ADDRESS Destination{};
  const struct {
    const char* Name;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx;
  } Cases[] = {
      {"length disagrees with fragments", {&Destination, nullptr, 0x0800, 2, 0, 1, {{1, &Byte}}}},
      {"no fragments", {&Destination, nullptr, 0x0800, 0, 0, 0, {{0, nullptr}}}},
      {"empty fragment", {&Destination, nullptr, 0x0800, 0, 0, 1, {{0, &Byte}}}},
      {"no destination", {nullptr, nullptr, 0x0800, 1, 0, 1, {{1, &Byte}}}},
      {"header longer than its fragment", {&Destination, nullptr, 0x0800, 0, 14, 1, {{1, &Byte}}}},
  };
  for (const auto& Case : Cases) {
    // The table is const while the token takes a pointer to writable data, so each case works on a
    // copy.
    auto Tx = Case.Tx;
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{NewEvent(), 0, {}};
    Token.Packet.TxData = &Tx;
    EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER) << Case.Name;
  }
  // One byte over the 1500-byte payload limit is refused and the limit itself is accepted. The
  // final count shows that none of the refused requests put a frame on the wire.
  EXPECT_EQ(Send(Mnp, FRAME(1501, 0)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Send(Mnp, FRAME(1500, 0)), EFI_SUCCESS);
  EXPECT_EQ(Sent.size(), 1u);
}

TEST_F(MnpTest, ModeDataFillsTheCardsModeEvenUnconfiguredWithAFreshLink) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  // The status reports the unconfigured instance, but the card's mode is filled in all the same.
  // Callers can read the address and link state before they configure anything.
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.HwAddressSize, 6u);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  EXPECT_EQ(Mode.IfType, 1);
  EXPECT_TRUE(Mode.MediaPresent);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, OUR_MAC, 6), 0);
  ProcessFramePipeSetLink(false);
  // The configuration pointer may be null. The changed link must show at once, with no poll or
  // configuration in between, so the mode cannot be a copy taken at start.
  EXPECT_EQ(Mnp->GetModeData(Mnp, nullptr, &Mode), EFI_NOT_STARTED);
  EXPECT_FALSE(Mode.MediaPresent);
  auto Ip = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Ip), EFI_SUCCESS);
  EXPECT_EQ(Send(Mnp, {1}), EFI_NO_MEDIA);
  ProcessFramePipeSetLink(true);
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Config.ProtocolTypeFilter, 0x0800);
}

TEST_F(MnpTest, CancelAbortsPostedTokensAndUnconfiguringAbortsTheRest) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  RECEIVE A, B;
  ASSERT_EQ(Post(Mnp, A), EFI_SUCCESS);
  ASSERT_EQ(Post(Mnp, B), EFI_SUCCESS);
  // A token that is still posted cannot be posted again. Taking it twice would leave the driver
  // with two references to one token.
  EXPECT_EQ(Mnp->Receive(Mnp, &A.Token), EFI_ACCESS_DENIED);
  ASSERT_EQ(Mnp->Cancel(Mnp, &A.Token), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(A.Token.Event));
  EXPECT_EQ(A.Token.Status, EFI_ABORTED);
  // Cancelling released the first token, so a second cancel finds nothing. The other token must
  // stay pending, which shows that the cancel was limited to the one named.
  EXPECT_EQ(Mnp->Cancel(Mnp, &A.Token), EFI_NOT_FOUND);
  EXPECT_FALSE(Signalled(B.Token.Event));
  // A null configuration resets the instance. It has to complete the tokens still posted, because
  // their owners would otherwise wait for events that never come.
  ASSERT_EQ(Mnp->Configure(Mnp, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(B.Token.Event));
  EXPECT_EQ(B.Token.Status, EFI_ABORTED);
  EXPECT_EQ(Mnp->Receive(Mnp, &B.Token), EFI_NOT_STARTED);
}

TEST_F(MnpTest, BackgroundPollingDeliversWithoutACallToPoll) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  RECEIVE Receive;
  ASSERT_EQ(Post(Mnp, Receive), EFI_SUCCESS);
  Deliver(EtherFrame(OUR_MAC, 0x0800, {1}));
  UINTN Index;
  // Nothing in this test calls Poll, so the wait can end only if the driver's background polling
  // fetches the frame.
  ASSERT_EQ(Bs()->WaitForEvent(1, &Receive.Token.Event, &Index), EFI_SUCCESS);
  EXPECT_EQ(Receive.Token.Status, EFI_SUCCESS);
  Bs()->SignalEvent(Receive.Token.Packet.RxData->RecycleEvent);
}

// One frame is left in the pipe through three stages, each followed by a one-second stall. It
// stays there with no configured instance and with background polling disabled, and is taken once
// polling is enabled.
TEST_F(MnpTest, ACardThatNobodyConfiguredIsNotPolled) {
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild();
  Deliver(EtherFrame(OUR_MAC, 0x0800, {1}));
  Bs()->Stall(1000000);
  EXPECT_EQ(ProcessFramePipeWaiting(), 1u);
  auto Config = IpConfig();
  Config.DisableBackgroundPolling = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  Bs()->Stall(1000000);
  EXPECT_EQ(ProcessFramePipeWaiting(), 1u);
  Config.DisableBackgroundPolling = FALSE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  Bs()->Stall(1000000);
  EXPECT_EQ(ProcessFramePipeWaiting(), 0u);
}

TEST_F(MnpTest, StopWithFramesInFlightAbortsTokensAndLeavesNothingBehind) {
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild(nullptr, &Child);
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  // Between them the two tokens and three frames cover each place a frame can be at a stop: held
  // by a receiver, queued in an instance, or still in the card, with one token posted and waiting.
  RECEIVE Held, Posted;
  ASSERT_EQ(Post(Mnp, Held), EFI_SUCCESS);
  Deliver(EtherFrame(OUR_MAC, 0x0800, {1}));  // held by the receiver, never recycled
  Deliver(EtherFrame(OUR_MAC, 0x0800, {2}));  // waiting for a token
  Mnp->Poll(Mnp);
  ASSERT_TRUE(Signalled(Held.Token.Event));
  // The second instance is configured after the poll, so the queued frame is not delivered to it
  // and its token is still pending at the stop.
  EFI_MANAGED_NETWORK_PROTOCOL* Other = MnpChild();
  ASSERT_EQ(Other->Configure(Other, &Config), EFI_SUCCESS);
  ASSERT_EQ(Post(Other, Posted), EFI_SUCCESS);
  Deliver(EtherFrame(OUR_MAC, 0x0806, {3}));  // still in the card
  // The disconnect must succeed although one buffer was never recycled, and it must abort the
  // pending token before the instances disappear.
  ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Posted.Token.Event));
  EXPECT_EQ(Posted.Token.Status, EFI_ABORTED);
  EXPECT_TRUE(HandlesWith(EFI_MANAGED_NETWORK_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID).empty());
  // The card has to start again after such a stop, so nothing from the first run may block a new
  // binding.
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
}  // the leak census at tear-down counts the frames and events

TEST_F(MnpTest, AVlanGetsAHandleOfItsOwnAndCarriesTaggedFrames) {
  EFI_VLAN_CONFIG_PROTOCOL* Vlan = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_VLAN_CONFIG_PROTOCOL_GUID, reinterpret_cast<void**>(&Vlan)), EFI_SUCCESS);
  // The count starts at 9 to show that a search without a match writes 0.
  UINT16 Count = 9;
  EFI_VLAN_FIND_DATA* Entries = nullptr;
  EXPECT_EQ(Vlan->Find(Vlan, nullptr, &Count, &Entries), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0);
  // VLAN 4095 is reserved, and a priority has three bits, so 8 is the first value out of range.
  EXPECT_EQ(Vlan->Set(Vlan, 4095, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vlan->Set(Vlan, 5, 8), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Vlan->Set(Vlan, 5, 3), EFI_SUCCESS);

  // With a VLAN set, the only service binding left is on the VLAN's new handle; the card's own
  // handle no longer offers one.
  const auto Services = HandlesWith(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID);
  ASSERT_EQ(Services.size(), 1u);
  EXPECT_NE(Services[0], Card);
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Services[0], &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  auto* Node = Path;
  // Walks the device path node by node until the VLAN node or the end. Each node's length is two
  // bytes, low byte first, and includes its own header. The subtype check after the loop tells
  // which of the two stopped it.
  while (!(Node->Type == MESSAGING_DEVICE_PATH && Node->SubType == MSG_VLAN_DP) && Node->Type != END_DEVICE_PATH_TYPE)
    Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(Node) +
                                                       (Node->Length[0] | Node->Length[1] << 8));
  ASSERT_EQ(Node->SubType, MSG_VLAN_DP);
  UINT16 VlanId;
  // Device path nodes are packed and may be unaligned, so the identifier is copied out bytewise.
  std::memcpy(&VlanId, reinterpret_cast<UINT8*>(Node) + offsetof(VLAN_DEVICE_PATH, VlanId), 2);
  EXPECT_EQ(VlanId, 5);

  // The services above the managed network bind to the VLAN's handle as they did to the card.
  ASSERT_EQ(Bs()->ConnectController(Services[0], nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(HandlesWith(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID), std::vector<EFI_HANDLE>{Services[0]});
  EXPECT_EQ(HandlesWith(EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID), std::vector<EFI_HANDLE>{Services[0]});

  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = MnpChild(Services[0]);
  ASSERT_NE(Mnp, nullptr);
  auto Config = IpConfig();
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  ASSERT_EQ(Send(Mnp, {0xAA}), EFI_SUCCESS);
  ASSERT_EQ(Sent.size(), 1u);
  // The tag holds the priority in its top three bits and the VLAN in the low twelve: 3 << 13 | 5
  // is 0x6005.
  EXPECT_EQ(Sent[0], EtherFrame(PEER_MAC, 0x0800, {0xAA}, 3 << 13 | 5, OUR_MAC));
  Deliver(EtherFrame(OUR_MAC, 0x0800, {1}));     // untagged
  Deliver(EtherFrame(OUR_MAC, 0x0800, {2}, 6));  // another VLAN
  // The priority here is 1 and not the configured 3. Only the VLAN number decides whether a frame
  // is received.
  Deliver(EtherFrame(OUR_MAC, 0x0800, {3}, 1 << 13 | 5));
  EXPECT_EQ(Drain(Mnp), (std::vector<FRAME>{{3}}));

  ASSERT_EQ(Vlan->Find(Vlan, nullptr, &Count, &Entries), EFI_SUCCESS);
  ASSERT_EQ(Count, 1);
  EXPECT_EQ(Entries[0].VlanId, 5);
  EXPECT_EQ(Entries[0].Priority, 3);
  // The entries returned by Find are a pool allocation that the caller frees.
  Bs()->FreePool(Entries);

  // The VLAN is kept across a reconnection of the card.
  ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The disconnect removed the earlier protocol interface, so the pointer has to be fetched again
  // before it is used.
  ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_VLAN_CONFIG_PROTOCOL_GUID, reinterpret_cast<void**>(&Vlan)), EFI_SUCCESS);
  EXPECT_EQ(Vlan->Remove(Vlan, 6), EFI_NOT_FOUND);
  ASSERT_EQ(Vlan->Remove(Vlan, 5), EFI_SUCCESS);
  // Removing the last VLAN gives the service binding back to the card. The ARP service that sat on
  // the VLAN's handle goes with it, and Remove does not connect the upper services to the card.
  EXPECT_EQ(HandlesWith(EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID), std::vector<EFI_HANDLE>{Card});
  EXPECT_TRUE(HandlesWith(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID).empty());
}

}  // namespace
