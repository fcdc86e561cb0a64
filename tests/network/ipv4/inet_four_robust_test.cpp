// InetFour against hostile and changing surroundings: floods that must leave memory bounded, tokens in flight
// when the policy switches, the link goes or the driver leaves, and a card nobody configured.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/dxe/dxe_core.h"
#include "network/ipv4/inet_four_fixture.h"

namespace {

bool IsEchoReply(const FRAME& Ip) { return Ip[9] == 1 && Ip.size() >= 28 && Ip[20] == 0; }

FRAME EchoRequest(UINT16 Sequence, const UINT8* Source = PEER_IP) {
  return Ip4Datagram(
      {.Protocol = 1, .Source = Source, .Id = Sequence, .Payload = IcmpMessage(8, 0, 1, Sequence, FRAME(32, 0xAB))});
}

// Delivers frames while the firmware keeps up with the card's queue.
void Flood(InetFourTest* Test, const std::function<FRAME(int)>& Make, int Count,
           const std::function<void(const FRAME&)>& Deliver) {
  for (int Index = 0; Index < Count; ++Index) {
    while (ProcessFramePipeWaiting() >= PROCESS_FRAME_QUEUE / 2) DxeCoreSystemTable()->BootServices->Stall(1000);
    Deliver(Make(Index));
  }
}

class FloodTest : public InetFourTest {
 protected:
  void SetUp() override {
    InetFourTest::SetUp();
    if (HasFatalFailure()) return;
    ConfigureStatic();
  }
  void DeliverEach(const std::function<FRAME(int)>& Make, int Count) {
    Flood(this, Make, Count, [&](const FRAME& Ip) { DeliverIp(Ip); });
    Run(3);
  }
  // After a flood, the pool holds at most a little more than before it, and the next good ping is answered.
  void ExpectBoundedAndAlive(const CORE_CENSUS& Before, const char* Name) {
    const CORE_CENSUS After = CoreCensus();
    EXPECT_LT(After.PoolBytes, Before.PoolBytes + 64 * 1024) << Name;
    const size_t Replies = SentDatagrams(IsEchoReply).size();
    DeliverIp(EchoRequest(0x7777));
    Run(20, [&] { return SentDatagrams(IsEchoReply).size() > Replies; });
    EXPECT_GT(SentDatagrams(IsEchoReply).size(), Replies) << Name;
  }
};

TEST_F(FloodTest, JunkFramesCrashNothingAndLeaveTheNextPingAnswered) {
  const CORE_CENSUS Before = CoreCensus();
  DeliverEach(
      [](int Index) {
        FRAME Ip = EchoRequest(UINT16(Index));
        switch (Index % 8) {
          case 0: Ip.resize(Index % 20); break;  // shorter than a header
          case 1: Ip[0] = 0x4F; break;           // header longer than the datagram
          case 2: Ip[0] = 0x65; break;           // version 6
          case 3: Ip[2] = 0xFF; break;           // total length beyond the frame
          case 4: Ip[10] ^= 0x11; break;         // bad header checksum
          case 5:
            Ip[0] = 0x46;
            Ip.insert(Ip.begin() + 20, {7, 0, 0, 0});
            break;                               // a zero-length option
          case 6: Ip[9] = 2; break;              // IGMP of garbage
          case 7: Ip[20] = UINT8(Index); break;  // ICMP of any type
        }
        return Ip;
      },
      400);
  ExpectBoundedAndAlive(Before, "junk");
}

TEST_F(FloodTest, EndlessFragmentsAndPingsWithoutARouteBackLeaveMemoryBounded) {
  // Each datagram is new and never completes: its first piece only. The pieces held are bounded, so a second
  // flood as long as the first adds nothing.
  auto FirstPiece = [](int Index) {
    return Ip4Datagram({.Id = UINT16(Index), .Fragment = 0x2000, .Payload = FRAME(8, UINT8(Index))});
  };
  Run(2);
  const CORE_CENSUS Start = CoreCensus();
  DeliverEach(FirstPiece, 5000);
  const CORE_CENSUS Before = CoreCensus();
  EXPECT_LT(Before.PoolBytes, Start.PoolBytes + 16 * 1024 * 1024);
  DeliverEach([&](int Index) { return FirstPiece(5000 + Index); }, 5000);
  ExpectBoundedAndAlive(Before, "fragments");
  // Empty pieces that are not the last one are not kept at all.
  DeliverEach([](int Index) { return Ip4Datagram({.Id = 9, .Fragment = UINT16(0x2000 | Index)}); }, 200);

  AnswerArp = false;  // nobody answers for the pinger's address: no reply can leave
  static constexpr UINT8 STRANGER[4] = {192, 168, 7, 99};
  const CORE_CENSUS BeforePings = CoreCensus();
  DeliverEach([](int Index) { return EchoRequest(UINT16(Index), STRANGER); }, 300);
  static constexpr UINT8 ELSEWHERE[4] = {10, 9, 8, 7};
  DeliverEach([](int Index) { return EchoRequest(UINT16(Index), ELSEWHERE); }, 300);
  Run(60);  // ARP gives up on the stranger
  AnswerArp = true;
  ExpectBoundedAndAlive(BeforePings, "pings");
}

// A transmit that waits for ARP and a posted receive, on one child.
struct IN_FLIGHT {
  EFI_IP4_COMPLETION_TOKEN Tx{};
  EFI_IP4_COMPLETION_TOKEN Rx{};
  EFI_IP4_TRANSMIT_DATA TxData{};
  FRAME Data = FRAME(2000, 0x5A);
};

class InFlightTest : public InetFourTest {
 protected:
  void SetUp() override {
    InetFourTest::SetUp();
    if (HasFatalFailure()) return;
    ConfigureStatic();
    AnswerArp = false;
    Ip4 = Ip4Child(&Child);
    ASSERT_NE(Ip4, nullptr);
    EFI_IP4_CONFIG_DATA Config = InstanceConfig();
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    Flight.Tx.Event = NewEvent();
    Flight.Rx.Event = NewEvent();
    std::memcpy(Flight.TxData.DestinationAddress.Addr, PEER_IP, 4);
    Flight.TxData.TotalDataLength = UINT32(Flight.Data.size());
    Flight.TxData.FragmentCount = 1;
    Flight.TxData.FragmentTable[0] = {UINT32(Flight.Data.size()), Flight.Data.data()};
    Flight.Tx.Packet.TxData = &Flight.TxData;
    ASSERT_EQ(Ip4->Transmit(Ip4, &Flight.Tx), EFI_SUCCESS);
    // A delivered datagram that the caller holds, not yet recycled, then a receive still posted.
    EFI_IP4_COMPLETION_TOKEN Held{};
    Held.Event = NewEvent();
    ASSERT_EQ(Ip4->Receive(Ip4, &Held), EFI_SUCCESS);
    DeliverIp(Ip4Datagram({.Payload = FRAME(100, 1)}));
    ASSERT_TRUE(WaitSignalled(Held.Event));
    ASSERT_EQ(Held.Status, EFI_SUCCESS);
    HeldData = Held.Packet.RxData;
    ASSERT_EQ(Ip4->Receive(Ip4, &Flight.Rx), EFI_SUCCESS);
    // A second child with datagrams queued and no token for them.
    EFI_IP4_PROTOCOL* Idle = Ip4Child();
    ASSERT_NE(Idle, nullptr);
    EFI_IP4_CONFIG_DATA IdleConfig = InstanceConfig(6);
    ASSERT_EQ(Idle->Configure(Idle, &IdleConfig), EFI_SUCCESS);
    DeliverIp(Ip4Datagram({.Protocol = 6, .Payload = FRAME(100, 3)}));
    DeliverIp(Ip4Datagram({.Protocol = 6, .Id = 4, .Fragment = 0x2000, .Payload = FRAME(64, 4)}));
    Run(2);
    EXPECT_FALSE(Signalled(Flight.Tx.Event)) << "still waiting for ARP";
  }
  void TearDown() override {
    if (HeldData) Bs()->SignalEvent(HeldData->RecycleSignal);
    InetFourTest::TearDown();
  }

  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  IN_FLIGHT Flight;
  EFI_IP4_RECEIVE_DATA* HeldData = nullptr;
};

TEST_F(InFlightTest, DestroyingTheChildAbortsItsTokensAndKeepsHeldDataValid) {
  ASSERT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Flight.Tx.Event));
  EXPECT_EQ(Flight.Tx.Status, EFI_ABORTED);
  EXPECT_TRUE(Signalled(Flight.Rx.Event));
  EXPECT_EQ(Flight.Rx.Status, EFI_ABORTED);
  ASSERT_EQ(HeldData->DataLength, 100u);
  EXPECT_EQ(static_cast<UINT8*>(HeldData->FragmentTable[0].FragmentBuffer)[99], 1);
}

TEST_F(InFlightTest, SwitchingThePolicyAndPullingTheLinkLeaveNothingBehind) {
  UINT32 Policy = Ip4Config2PolicyDhcp;
  EFI_IP4_CONFIG2_PROTOCOL* Config = Config2();
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  ProcessFramePipeSetLink(false);
  Run(30);
  ProcessFramePipeSetLink(true);
  Run(30);
  EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Flight.Tx.Event));
}

TEST_F(InFlightTest, DisconnectingAndUnloadingWithPacketsInFlightLeaveNoLeak) {
  EXPECT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Flight.Tx.Event));
  EXPECT_TRUE(Signalled(Flight.Rx.Event));
  EXPECT_TRUE(HandlesWith(EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID).empty());
  Bs()->SignalEvent(HeldData->RecycleSignal);
  HeldData = nullptr;
  EXPECT_EQ(Bs()->UnloadImage(InetFour), EFI_SUCCESS);
  InetFour = nullptr;
}

TEST_F(InetFourTest, ACardNobodyConfiguredSendsNothingAndAddsNoWait) {
  EXPECT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  Sent.clear();
  const UINT64 Start = ProcessClockNow();
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_LT(ProcessClockNow() - Start, 1000000u) << "connecting took 100 ms or more of the clock";
  Run(50);
  EXPECT_TRUE(SentDatagrams().empty()) << "no DHCP or anything else without a caller";
}

}  // namespace
