#include "network/ipv4/datagrams/ipsec_hook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fake_boot_services.h"

namespace {

// A fake IPsec service: passes, refuses, or hands back one block of its own (optionally zeroing the header, as a
// tunnel does).
struct FAKE_IPSEC {
  EFI_IPSEC2_PROTOCOL Protocol{};
  enum { PASS, REFUSE, REPLACE, TUNNEL } Mode = PASS;
  std::vector<UINT8> Block = std::vector<UINT8>(24, 0xC5);
  EFI_IPSEC_FRAGMENT_DATA Returned{};
  int Recycle = 0;  // the event is a pointer to this counter
  EFI_IPSEC_TRAFFIC_DIR SeenDirection{};
  UINT8 SeenFirstByte = 0;
};
FAKE_IPSEC* Fake = nullptr;

EFI_STATUS EFIAPI ProcessExt(EFI_IPSEC2_PROTOCOL*, EFI_HANDLE, UINT8 Version, void* Head, UINT8* LastHead, void**,
                             UINT32*, EFI_IPSEC_FRAGMENT_DATA** Table, UINT32* Count, EFI_IPSEC_TRAFFIC_DIR Direction,
                             EFI_EVENT* Recycle) {
  EXPECT_EQ(Version, 4);
  Fake->SeenDirection = Direction;
  Fake->SeenFirstByte = *static_cast<UINT8*>(Head);
  EXPECT_EQ(*LastHead, 17) << "the protocol field";
  EXPECT_EQ(static_cast<UINT8*>(Head)[12], 10) << "the header is in network order";
  switch (Fake->Mode) {
    case FAKE_IPSEC::PASS: return EFI_SUCCESS;
    case FAKE_IPSEC::REFUSE: return EFI_ACCESS_DENIED;
    case FAKE_IPSEC::TUNNEL: std::memset(Head, 0, 20); [[fallthrough]];
    case FAKE_IPSEC::REPLACE:
      Fake->Returned = {UINT32(Fake->Block.size()), Fake->Block.data()};
      *Table = &Fake->Returned;
      *Count = 1;
      *Recycle = &Fake->Recycle;
      return EFI_SUCCESS;
  }
  return EFI_ABORTED;
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  ++*static_cast<int*>(Event);
  return EFI_SUCCESS;
}

struct IpSecHook : ::testing::Test {
  FakeBootServices Services;
  FAKE_IPSEC Ipsec;
  IP4_IPSEC_SITE Site{.Controller = nullptr, .MaxPacketSize = 1480, .MaxPacketSizeWithoutIpSec = 1480};
  int OldFreed = 0;
  std::vector<UINT8> Data = std::vector<UINT8>(40, 0x11);

  void SetUp() override {
    Fake = &Ipsec;
    Ipsec.Protocol.ProcessExt = ProcessExt;
    Services.BootServices.SignalEvent = SignalEvent;
    Services.Protocols[EFI_IPSEC2_PROTOCOL_GUID] = &Ipsec.Protocol;
    Ip4IpSecPresent = TRUE;
    Ip4IpSecProtocol = nullptr;
  }
  void TearDown() override {
    Ip4IpSecPresent = FALSE;
    Ip4IpSecProtocol = nullptr;
    Fake = nullptr;
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
  // A received datagram: host-order header kept in front of the data, as the input checks leave it.
  NET_PACKET_BUFFER* Received(IP4_HEAD** Head) {
    NET_PACKET_BUFFER* Packet = NetBufCreate(20 + UINT32(Data.size()));
    UINT8* Bytes = NetBufExtend(Packet, 20 + UINT32(Data.size()), FALSE);
    const UINT8 Wire[20] = {0x45, 0, 0, 60, 0, 7, 0, 0, 64, 17, 0, 0, 10, 0, 2, 2, 10, 0, 2, 15};
    std::memcpy(Bytes, Wire, 20);
    std::memcpy(Bytes + 20, Data.data(), Data.size());
    Packet->NetworkHeader = Bytes;
    *Head = Ip4HeaderToHost(Ip4HeadOf(Packet));
    NetBufCut(Packet, 20, TRUE);
    Ip4FragmentInfo(Packet)->CastType = IP4_LOCAL_HOST;
    return Packet;
  }
  EFI_STATUS Hook(IP4_HEAD** Head, NET_PACKET_BUFFER** Packet, EFI_IPSEC_TRAFFIC_DIR Direction,
                  IP4_IPSEC_TRANSMIT* Transmit = nullptr) {
    UINT8* Options = nullptr;
    UINT32 OptionsLength = 0;
    return Ip4IpSecHook(&Site, Head, Packet, &Options, &OptionsLength, Direction, Transmit);
  }
};

TEST_F(IpSecHook, TheMaxPacketSizeFollowsWhetherProcessingIsOn) {
  IP4_HEAD* Head;
  NET_PACKET_BUFFER* Packet = Received(&Head);
  NET_PACKET_BUFFER* Before = Packet;
  Ip4IpSecPresent = FALSE;
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_EQ(Site.MaxPacketSize, 1480u) << "nothing announced";
  Ip4IpSecPresent = TRUE;
  Ipsec.Protocol.DisabledFlag = TRUE;
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_EQ(Site.MaxPacketSize, 1480u);
  EXPECT_EQ(Ipsec.SeenFirstByte, 0) << "a disabled service is not called";
  Ipsec.Protocol.DisabledFlag = FALSE;
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_EQ(Site.MaxPacketSize, 1480u - 54);
  EXPECT_EQ(Packet, Before) << "passed unchanged";
  EXPECT_EQ(Head->Src, 0x0A000202u) << "back in host order";
  Ipsec.Protocol.DisabledFlag = TRUE;
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_EQ(Site.MaxPacketSize, 1480u);
  Ipsec.Mode = FAKE_IPSEC::REFUSE;
  Ipsec.Protocol.DisabledFlag = FALSE;
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecOutBound), EFI_ACCESS_DENIED) << "the caller drops the datagram";
  NetBufRelease(Packet);
}

TEST_F(IpSecHook, AReplacedInboundDatagramKeepsItsHeaderAndReturnsTheBlocksOnce) {
  IP4_HEAD* Head;
  NET_PACKET_BUFFER* Packet = Received(&Head);
  NET_PACKET_BUFFER* Old = Packet;
  Ipsec.Mode = FAKE_IPSEC::REPLACE;
  ASSERT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  ASSERT_NE(Packet, Old);
  EXPECT_EQ(Packet->TotalSize, 24u);
  EXPECT_EQ(Ip4HeadOf(Packet), Head);
  EXPECT_EQ(Head->Src, 0x0A000202u);
  EXPECT_EQ(Head->TotalLen, 44) << "the header now describes the new data";
  EXPECT_EQ(Ip4FragmentInfo(Packet)->CastType, IP4_LOCAL_HOST);
  EXPECT_EQ(Ipsec.Recycle, 0);
  NetBufRelease(Packet);
  EXPECT_EQ(Ipsec.Recycle, 1) << "the service takes its blocks back when the new packet goes";
}

TEST_F(IpSecHook, ATunnelLeavesTheHeaderZeroForTheInputToParseAgain) {
  IP4_HEAD* Head;
  NET_PACKET_BUFFER* Packet = Received(&Head);
  Ipsec.Mode = FAKE_IPSEC::TUNNEL;
  ASSERT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_SUCCESS);
  EXPECT_EQ(Packet->TotalSize, 24u) << "no header written in front";
  EXPECT_EQ(Head->Ver, 0);
  NetBufRelease(Packet);
  EXPECT_EQ(Ipsec.Recycle, 1);
}

TEST_F(IpSecHook, AUserTransmitCompletesWhenThePacketOverTheNewBlocksIsReleased) {
  struct TRANSMIT {
    IP4_IPSEC_TRANSMIT Ipsec;
    int Done = 0;
  } User{};
  User.Ipsec.Done = [](void* Argument) { ++reinterpret_cast<TRANSMIT*>(Argument)->Done; };
  NET_PACKET_FRAGMENT Fragment = {UINT32(Data.size()), Data.data()};
  NET_PACKET_BUFFER* Packet =
      NetBufWrapBlocks(&Fragment, 1, IP4_MAX_HEADLEN, 0, [](void* Freed) { ++*static_cast<int*>(Freed); }, &OldFreed);
  User.Ipsec.Packet = Packet;
  IP4_HEAD Template{};
  Template.Protocol = 17, Template.Src = 0x0A000202, Template.Dst = 0x0A00020F;
  IP4_HEAD* Head = &Template;
  Ipsec.Mode = FAKE_IPSEC::REPLACE;
  ASSERT_EQ(Hook(&Head, &Packet, EfiIPsecOutBound, &User.Ipsec), EFI_SUCCESS);
  EXPECT_EQ(Ipsec.SeenDirection, EfiIPsecOutBound);
  EXPECT_EQ(User.Ipsec.Packet, Packet);
  EXPECT_EQ(User.Ipsec.IpSecRecycleSignal, &Ipsec.Recycle);
  EXPECT_EQ(OldFreed, 0) << "the old packet's callback does not run";
  EXPECT_EQ(User.Done, 0);
  EXPECT_NE(NetBufExtend(Packet, IP4_MAX_HEADLEN, TRUE), nullptr) << "head room for the header";
  NetBufRelease(Packet);
  EXPECT_EQ(User.Done, 1);
}

TEST_F(IpSecHook, WithoutMemoryTheDatagramKeepsItsPacketAndTheBlocksGoBack) {
  IP4_HEAD* Head;
  NET_PACKET_BUFFER* Packet = Received(&Head);
  NET_PACKET_BUFFER* Old = Packet;
  Ipsec.Mode = FAKE_IPSEC::REPLACE;
  Services.AllocationsLeft = 1;  // the fragment table, then nothing
  EXPECT_EQ(Hook(&Head, &Packet, EfiIPsecInBound), EFI_OUT_OF_RESOURCES);
  Services.AllocationsLeft = -1;
  EXPECT_EQ(Packet, Old);
  EXPECT_EQ(Ipsec.Recycle, 1);
  NetBufRelease(Packet);
}

}  // namespace
