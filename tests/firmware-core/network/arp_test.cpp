// ARP over the frame pipe: who-has answered for each child's station address, resolution with retries,
// time-outs and cancels, the cache probe, and hostile packets.
#include "uefi/network/arp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/network/network_fixture.h"

namespace {

// The tests talk to ARP from two sides: through a child made by the service binding on Card, and
// through raw Ethernet frames put in with Deliver and read back from Sent. ArpChild gives a
// configured child, ArpPacket builds the body of a question or reply, and ArpSent picks the ARP
// frames out of the sent traffic. Packets that are delivered by hand need a Settle before their
// effect is checked, because the driver handles them in its background poll. PeerAnswers must be
// called before the request that it is to answer.
constexpr UINT8 OUR_IP[4] = {10, 0, 2, 15};
constexpr UINT8 PEER_IP[4] = {10, 0, 2, 2};

// Builds the 28-byte ARP body: hardware type 1, protocol 0x0800, address lengths 6 and 4, then the
// operation in network order (1 asks, 2 replies).
FRAME ArpPacket(UINT16 Operation, const UINT8 (&SenderMac)[6], const UINT8 (&SenderIp)[4], const UINT8 (&TargetIp)[4]) {
  FRAME Packet = {0, 1, 8, 0, 6, 4, UINT8(Operation >> 8), UINT8(Operation)};
  Packet.insert(Packet.end(), SenderMac, SenderMac + 6);
  Packet.insert(Packet.end(), SenderIp, SenderIp + 4);
  // The target hardware address, at offsets 18 to 23, stays zero; a test that expects a filled one
  // patches it in afterwards.
  Packet.insert(Packet.end(), 6, 0);
  Packet.insert(Packet.end(), TargetIp, TargetIp + 4);
  return Packet;
}

class ArpTest : public NetworkTest {
 protected:
  // Returns null if the binding is absent or no child can be made. A failed Configure only marks
  // the test as failed, and the child is still returned.
  EFI_ARP_PROTOCOL* ArpChild(const UINT8 (&Station)[4], UINT32 Retries = 0, UINT32 RetryTime = 0) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(
            Bs()->HandleProtocol(Card, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding))))
      return nullptr;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(Binding->CreateChild(Binding, &Handle))) return nullptr;
    EFI_ARP_PROTOCOL* Arp = nullptr;
    Bs()->HandleProtocol(Handle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Arp));
    EFI_ARP_CONFIG_DATA Config = {0x0800, 4, const_cast<UINT8*>(Station), 0, Retries, RetryTime};
    EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
    return Arp;
  }
  // Lets the background poll run.
  void Settle() { Bs()->Stall(50000); }
  std::vector<FRAME> ArpSent() {
    std::vector<FRAME> Found;
    // An Ethernet header of 14 bytes and an ARP body of 28 make 42, so shorter frames are left out
    // before anyone reads inside them.
    for (const FRAME& Frame : Sent)
      if (Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06) Found.push_back(Frame);
    return Found;
  }
  // A peer that answers every who-has for PEER_IP.
  void PeerAnswers() {
    // The lambda captures nothing so that it converts to a plain function pointer; the test object
    // comes back through Context.
    ProcessFramePipeSetPeer(
        [](void* Context, const UINT8* Frame, UINTN Size) {
          auto* Test = static_cast<ArpTest*>(Context);
          // ArpSent reads Sent, so this peer has to record each frame itself.
          Test->Sent.emplace_back(Frame, Frame + Size);
          // Offset 21 is 14 + 7, the low byte of the operation, and offset 38 is 14 + 24, the
          // target IP address.
          if (Size >= 42 && Frame[12] == 0x08 && Frame[13] == 0x06 && Frame[21] == 1 &&
              std::memcmp(Frame + 38, PEER_IP, 4) == 0)
            Test->Deliver(EtherFrame(OUR_MAC, 0x0806, ArpPacket(2, PEER_MAC, PEER_IP, OUR_IP)));
        },
        this);
  }
};

TEST_F(ArpTest, AChildAnswersWhoHasForItsOwnAddressOnly) {
  ASSERT_NE(ArpChild(OUR_IP), nullptr);
  const UINT8 Other[4] = {10, 0, 2, 99};
  // The question for the other address goes first; an answer to it would make two replies instead
  // of one.
  Deliver(EtherFrame(BROADCAST_MAC, 0x0806, ArpPacket(1, PEER_MAC, PEER_IP, Other)));
  Deliver(EtherFrame(BROADCAST_MAC, 0x0806, ArpPacket(1, PEER_MAC, PEER_IP, OUR_IP)));
  Settle();
  const auto Replies = ArpSent();
  ASSERT_EQ(Replies.size(), 1u);
  FRAME Expected = ArpPacket(2, OUR_MAC, OUR_IP, PEER_IP);
  // ArpPacket leaves the target hardware address zero, but a real reply names the asker there.
  std::memcpy(Expected.data() + 18, PEER_MAC, 6);
  EXPECT_EQ(Replies[0], EtherFrame(PEER_MAC, 0x0806, Expected, -1, OUR_MAC));
}

TEST_F(ArpTest, ARequestResolvesWhenTheReplyArrivesAndTheCacheAnswersNextTime) {
  PeerAnswers();
  EFI_ARP_PROTOCOL* Arp = ArpChild(OUR_IP);
  EFI_EVENT Resolved = NewEvent();
  UINT8 Mac[6] = {};
  // EFI_NOT_READY means that the question is under way; Mac must stay alive until the event is
  // signalled.
  ASSERT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), Resolved, Mac), EFI_NOT_READY);
  UINTN Index;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Resolved, &Index), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Mac, PEER_MAC, 6), 0);
  UINT8 Again[6] = {};
  // With a null event the call only probes the cache, so success here means that the address was
  // already known.
  EXPECT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), nullptr, Again), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Again, PEER_MAC, 6), 0);
  // Still one frame in total: the second request caused no traffic.
  EXPECT_EQ(ArpSent().size(), 1u);

  UINT32 Length = 0, Count = 0;
  EFI_ARP_FIND_DATA* Entries = nullptr;
  ASSERT_EQ(Arp->Find(Arp, TRUE, const_cast<UINT8*>(PEER_IP), &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  // An entry is the EFI_ARP_FIND_DATA header, then the 4-byte IP address, then the hardware
  // address, hence the extra 4.
  EXPECT_EQ(std::memcmp(reinterpret_cast<UINT8*>(Entries) + sizeof(EFI_ARP_FIND_DATA) + 4, PEER_MAC, 6), 0);
  // Find allocates the entries from pool and the caller frees them.
  Bs()->FreePool(Entries);
}

TEST_F(ArpTest, AnUnansweredRequestRetriesThenSignalsWithTheAddressZero) {
  // The retry time counts units of 100 ns, so 2000000 is 200 ms between tries.
  EFI_ARP_PROTOCOL* Arp = ArpChild(OUR_IP, 2, 2000000);
  EFI_EVENT Resolved = NewEvent();
  UINT8 Mac[6];
  // The 0xAA fill proves that the zeros checked later were written by the driver.
  std::memset(Mac, 0xAA, 6);
  ASSERT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), Resolved, Mac), EFI_NOT_READY);
  UINTN Index;
  ASSERT_EQ(Bs()->WaitForEvent(1, &Resolved, &Index), EFI_SUCCESS);
  EXPECT_EQ(FRAME(Mac, Mac + 6), FRAME(6, 0));
  EXPECT_EQ(ArpSent().size(), 3u);  // the request and two retries
}

TEST_F(ArpTest, CancelSignalsTheWaiterAndAProbeKeepsNoBuffer) {
  EFI_ARP_PROTOCOL* Arp = ArpChild(OUR_IP);
  EFI_EVENT Resolved = NewEvent();
  UINT8 Mac[6];
  std::memset(Mac, 0xAA, 6);
  ASSERT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), Resolved, Mac), EFI_NOT_READY);
  // Cancel completes the request itself: the event is signalled and the address zeroed, just as
  // after a time-out.
  ASSERT_EQ(Arp->Cancel(Arp, const_cast<UINT8*>(PEER_IP), Resolved), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Resolved));
  EXPECT_EQ(FRAME(Mac, Mac + 6), FRAME(6, 0));
  // The request is gone after the first cancel, so a second one finds nothing.
  EXPECT_EQ(Arp->Cancel(Arp, const_cast<UINT8*>(PEER_IP), Resolved), EFI_NOT_FOUND);

  UINT8 Probe[6];
  std::memset(Probe, 0xAA, 6);
  // A probe that misses still leads to the cache being filled by the reply below, but its buffer
  // may be gone by then, so it must not be written.
  ASSERT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), nullptr, Probe), EFI_NOT_READY);
  Deliver(EtherFrame(OUR_MAC, 0x0806, ArpPacket(2, PEER_MAC, PEER_IP, OUR_IP)));
  Settle();
  // The late reply was learned without touching the buffer; the next probe then reads it from the
  // cache.
  EXPECT_EQ(FRAME(Probe, Probe + 6), FRAME(6, 0xAA));
  EXPECT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), nullptr, Probe), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Probe, PEER_MAC, 6), 0);
}

TEST_F(ArpTest, HostilePacketsTeachNothingAndGetNoAnswer) {
  EFI_ARP_PROTOCOL* Arp = ArpChild(OUR_IP);
  const UINT8 GroupMac[6] = {0x01, 0x00, 0x5E, 0, 0, 1};
  const UINT8 NoIp[4] = {};
  // Takes the packet by value, so Good stays intact for the next edit and for the last delivery.
  auto Edited = [](FRAME Packet, size_t At, UINT8 Value) {
    Packet[At] = Value;
    return Packet;
  };
  const FRAME Good = ArpPacket(1, PEER_MAC, PEER_IP, OUR_IP);
  // Each entry differs from Good in one respect; the first, for instance, is 27 bytes, one short
  // of a whole body.
  const FRAME Hostile[] = {
      FRAME(Good.begin(), Good.begin() + 27),  // truncated
      Edited(Good, 1, 6),                      // not Ethernet
      Edited(Good, 3, 0xDD),                   // not IPv4
      Edited(Good, 4, 8),                      // wrong address length
      Edited(Good, 7, 3),                      // unknown operation
      ArpPacket(1, GroupMac, PEER_IP, OUR_IP),
      ArpPacket(1, PEER_MAC, NoIp, OUR_IP),
  };
  for (const FRAME& Packet : Hostile) Deliver(EtherFrame(BROADCAST_MAC, 0x0806, Packet));
  Settle();
  EXPECT_TRUE(ArpSent().empty());
  UINT32 Count = 0;
  // A null address asks for any entry, so EFI_NOT_FOUND shows that the cache is empty.
  EXPECT_EQ(Arp->Find(Arp, TRUE, nullptr, nullptr, &Count, nullptr, FALSE), EFI_NOT_FOUND);
  // The unspoilt packet does get its answer, which shows that the silence before came from the
  // spoilt fields.
  Deliver(EtherFrame(BROADCAST_MAC, 0x0806, Good));
  Settle();
  EXPECT_EQ(ArpSent().size(), 1u);
}

TEST_F(ArpTest, ConfigurationRulesAndAStopWithARequestWaiting) {
  EFI_ARP_PROTOCOL* Arp = ArpChild(OUR_IP);
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
            EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Binding->CreateChild(Binding, &Handle), EFI_SUCCESS);
  EFI_ARP_PROTOCOL* Second = nullptr;
  Bs()->HandleProtocol(Handle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Second));
  UINT8 Mac[6];
  // A child that was never configured refuses requests.
  EXPECT_EQ(Second->Request(Second, const_cast<UINT8*>(PEER_IP), nullptr, Mac), EFI_NOT_STARTED);
  EFI_ARP_CONFIG_DATA Same = {0x0800, 4, const_cast<UINT8*>(OUR_IP), 0, 0, 0};
  // Two children may not hold the same station address.
  EXPECT_EQ(Second->Configure(Second, &Same), EFI_ACCESS_DENIED);
  // The address behind this pointer has only 4 bytes, so the refusal has to come before 16 are
  // read.
  EFI_ARP_CONFIG_DATA Ipv6 = {0x86DD, 16, const_cast<UINT8*>(OUR_IP), 0, 0, 0};
  EXPECT_EQ(Second->Configure(Second, &Ipv6), EFI_INVALID_PARAMETER);

  EFI_EVENT Resolved = NewEvent();
  ASSERT_EQ(Arp->Request(Arp, const_cast<UINT8*>(PEER_IP), Resolved, Mac), EFI_NOT_READY);
  // Disconnecting with a request pending must signal its event, or a waiter would hang; the child
  // is gone afterwards and Arp may no longer be used.
  ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Signalled(Resolved));
  EXPECT_TRUE(HandlesWith(EFI_ARP_PROTOCOL_GUID).empty());
  EXPECT_TRUE(HandlesWith(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID).empty());
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // One binding after the reconnect shows that the stop left no state that blocks a new start.
  EXPECT_EQ(HandlesWith(EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID).size(), 1u);
}

}  // namespace
