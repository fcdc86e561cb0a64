// InetFour through its doors: frames from a scripted peer, EFI_IP4_PROTOCOL calls and the configuration
// protocol, with the leak census of every test watching what stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/dxe/dxe_core.h"
#include "network/ipv4/inet_four_fixture.h"
#include "uefi/driver-model/driver_model.h"

namespace {

FRAME Pattern(size_t Size, UINT8 Seed = 0) {
  FRAME Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = UINT8(Seed + Index * 7);
  return Bytes;
}

bool IsEchoReply(const FRAME& Ip) { return Ip[9] == 1 && Ip.size() >= 28 && Ip[20] == 0; }

FRAME EchoRequest(UINT16 Sequence, const FRAME& Data, bool ZeroChecksum = false) {
  FRAME Message = IcmpMessage(8, 0, 0x4242, Sequence, Data);
  if (ZeroChecksum) Message[2] = Message[3] = 0;
  return Ip4Datagram({.Protocol = 1, .Id = Sequence, .Payload = Message});
}

// What a receive token brought: the data of its fragments, its status and header fields.
struct RECEIVED {
  EFI_STATUS Status = EFI_NOT_READY;
  FRAME Data;
  UINT32 HeaderLength = 0;
  UINT32 OptionsLength = 0;
};

class Ip4ChildTest : public InetFourChildTest {
 protected:
  // Posts a receive token and runs until it completes (or the steps run out); the data is recycled.
  RECEIVED ReceiveOne(int Steps = 20) {
    EFI_IP4_COMPLETION_TOKEN Token{};
    Token.Event = NewEvent();
    RECEIVED Got;
    if (Ip4->Receive(Ip4, &Token) != EFI_SUCCESS) return Got;
    if (!WaitSignalled(Token.Event, Steps)) {
      EXPECT_EQ(Ip4->Cancel(Ip4, &Token), EFI_SUCCESS);
      return Got;
    }
    Got.Status = Token.Status;
    if (EFI_IP4_RECEIVE_DATA* Rx = Token.Packet.RxData) {
      for (UINT32 Index = 0; Index < Rx->FragmentCount; ++Index) {
        const auto* Bytes = static_cast<const UINT8*>(Rx->FragmentTable[Index].FragmentBuffer);
        Got.Data.insert(Got.Data.end(), Bytes, Bytes + Rx->FragmentTable[Index].FragmentLength);
      }
      Got.HeaderLength = Rx->HeaderLength;
      Got.OptionsLength = Rx->OptionsLength;
      EXPECT_EQ(Got.Data.size(), Rx->DataLength);
      Bs()->SignalEvent(Rx->RecycleSignal);
    }
    return Got;
  }
};

TEST_F(InetFourTest, AnEchoRequestIsAnsweredWithItsIdentifierSequenceAndData) {
  ConfigureStatic();
  const FRAME Data = Pattern(1000);
  DeliverIp(EchoRequest(7, Data));
  DeliverIp(EchoRequest(8, Data, /*ZeroChecksum=*/true));
  FRAME Spoiled = EchoRequest(9, Data);
  Spoiled[20 + 2] ^= 0x55;  // a wrong ICMP checksum
  DeliverIp(Spoiled);
  Run(20, [&] { return SentDatagrams(IsEchoReply).size() >= 2; });
  Run(5);
  const auto Replies = SentDatagrams(IsEchoReply);
  ASSERT_EQ(Replies.size(), 2u);
  for (size_t Index = 0; Index < Replies.size(); ++Index) {
    const FRAME& Reply = Replies[Index];
    EXPECT_EQ(Reply[8], 64) << "time to live";
    EXPECT_EQ(std::memcmp(&Reply[12], OUR_IP, 4), 0);
    EXPECT_EQ(std::memcmp(&Reply[16], PEER_IP, 4), 0);
    EXPECT_EQ(InternetChecksum(Reply.data(), 20), 0);
    EXPECT_EQ(InternetChecksum(Reply.data() + 20, Reply.size() - 20), 0);
    EXPECT_EQ(Reply[24], 0x42);
    EXPECT_EQ(Reply[27], 7 + Index) << "sequence";
    EXPECT_EQ(FRAME(Reply.begin() + 28, Reply.end()), Data);
  }
}

TEST_F(Ip4ChildTest, ADatagramLargerThanAFrameLeavesAsFragmentsTailFirstAndCompletesItsToken) {
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  const FRAME Data = Pattern(3000);
  TRANSMIT Send{.Data = Data};
  ASSERT_EQ(Transmit(Ip4, Send), EFI_SUCCESS);
  EFI_IP4_COMPLETION_TOKEN& Token = Send.Token;
  ASSERT_TRUE(WaitSignalled(Token.Event));
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  const auto Frames = SentDatagrams([](const FRAME& Ip) { return Ip[9] == 17; });
  ASSERT_EQ(Frames.size(), 3u);
  const UINT16 Fields[3] = {370, 185 | 0x2000, 0x2000};
  FRAME Joined(3000);
  for (size_t Index = 0; Index < 3; ++Index) {
    const FRAME& Ip = Frames[Index];
    EXPECT_EQ(UINT16(Ip[6] << 8 | Ip[7]), Fields[Index]);
    EXPECT_EQ(InternetChecksum(Ip.data(), 20), 0);
    const size_t Offset = (Fields[Index] & 0x1FFF) * 8;
    std::copy(Ip.begin() + 20, Ip.end(), Joined.begin() + Offset);
  }
  EXPECT_EQ(Joined, Data);
  EXPECT_EQ(Ip4->Transmit(Ip4, &Token), EFI_SUCCESS) << "a completed token may go again";
  EXPECT_TRUE(WaitSignalled(Token.Event));
}

TEST_F(Ip4ChildTest, FragmentsDisorderedOverlappingOrRepeatedReassembleIntoOneDatagram) {
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  const FRAME Data = Pattern(64);
  auto Piece = [&](UINT16 Id, size_t Start, size_t End, bool More) {
    FRAME Payload(Data.begin() + Start, Data.begin() + End);
    return Ip4Datagram({.Id = Id, .Fragment = UINT16(Start / 8 | (More ? 0x2000 : 0)), .Payload = Payload});
  };
  const struct {
    const char* Name;
    std::vector<FRAME> Frames;
  } Cases[] = {
      {"last first", {Piece(1, 48, 64, false), Piece(1, 16, 48, true), Piece(1, 0, 16, true)}},
      {"overlapping", {Piece(2, 0, 24, true), Piece(2, 16, 40, true), Piece(2, 32, 64, false)}},
      {"repeated", {Piece(3, 0, 32, true), Piece(3, 0, 32, true), Piece(3, 32, 64, false)}},
      {"covering", {Piece(4, 8, 16, true), Piece(4, 0, 40, true), Piece(4, 40, 64, false)}},
  };
  for (const auto& Case : Cases) {
    for (const FRAME& Frame : Case.Frames) DeliverIp(Frame);
    const RECEIVED Got = ReceiveOne();
    EXPECT_EQ(Got.Status, EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Got.Data, Data) << Case.Name;
    EXPECT_EQ(Got.HeaderLength, 20u) << Case.Name;
  }
  // A missing middle piece never completes, and the entry goes when its life runs out.
  DeliverIp(Piece(5, 0, 16, true));
  DeliverIp(Piece(5, 32, 64, false));
  EXPECT_EQ(ReceiveOne(5).Status, EFI_NOT_READY);
}

// The peer answers every echo request, whole or in fragments, with a reply cut into fragments of its own, the
// way a router with a 1500-byte MTU does.
TEST_F(Ip4ChildTest, AnIcmpChildPingsWithAndWithoutFragments) {
  std::map<size_t, FRAME> Pieces;
  std::vector<FRAME> Later;  // the replies, delivered once the request has left
  size_t Total = 0;
  OnDatagram = [&](const FRAME& Ip) {
    if (Ip[9] != 1) return;
    const UINT16 Field = UINT16(Ip[6] << 8 | Ip[7]);
    const size_t Offset = (Field & 0x1FFF) * 8;
    Pieces[Offset] = FRAME(Ip.begin() + 20, Ip.end());
    if (!(Field & 0x2000)) Total = Offset + Ip.size() - 20;
    if (Total == 0) return;
    FRAME Message;
    for (const auto& [Offset, Bytes] : Pieces) {
      if (Offset != Message.size()) return;
      Message.insert(Message.end(), Bytes.begin(), Bytes.end());
    }
    if (Message.size() != Total) return;
    Pieces.clear();
    Total = 0;
    Message[0] = 0;
    Message[2] = Message[3] = 0;
    const UINT16 Sum = InternetChecksum(Message.data(), Message.size());
    Message[2] = UINT8(Sum >> 8);
    Message[3] = UINT8(Sum);
    for (size_t Offset = 0; Offset < Message.size(); Offset += 1480) {
      const size_t End = std::min(Message.size(), Offset + 1480);
      const bool More = End < Message.size();
      Later.push_back(Ip4Datagram({.Protocol = 1,
                                   .Id = 77,
                                   .Fragment = UINT16(Offset / 8 | (More ? 0x2000 : 0)),
                                   .Payload = FRAME(Message.begin() + Offset, Message.begin() + End)}));
    }
  };
  EFI_IP4_CONFIG_DATA Config = InstanceConfig(1);
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  for (const size_t Size : {56, 1500, 3000, 8000}) {
    SCOPED_TRACE(Size);
    EFI_IP4_COMPLETION_TOKEN Rx{};
    Rx.Event = NewEvent();
    ASSERT_EQ(Ip4->Receive(Ip4, &Rx), EFI_SUCCESS);
    TRANSMIT Send{.Data = IcmpMessage(8, 0, 9, UINT16(Size), Pattern(Size))};
    ASSERT_EQ(Transmit(Ip4, Send), EFI_SUCCESS);
    ASSERT_TRUE(WaitSignalled(Send.Token.Event));
    EXPECT_EQ(Send.Token.Status, EFI_SUCCESS);
    Run(2);
    for (const FRAME& Reply : Later) DeliverIp(Reply);
    Later.clear();
    ASSERT_TRUE(WaitSignalled(Rx.Event));
    ASSERT_EQ(Rx.Status, EFI_SUCCESS);
    EXPECT_EQ(Rx.Packet.RxData->DataLength, Send.Data.size());
    Bs()->SignalEvent(Rx.Packet.RxData->RecycleSignal);
  }
}

}  // namespace

namespace {

// Whether Child opened the managed network of Handle as a child controller.
bool UefiIsChild(EFI_HANDLE Handle, EFI_HANDLE Child) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  EFI_BOOT_SERVICES* Boot = DxeCoreSystemTable()->BootServices;
  if (EFI_ERROR(Boot->OpenProtocolInformation(Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, &Entries, &Count)))
    return false;
  bool Found = false;
  for (UINTN Index = 0; Index < Count; ++Index)
    Found |= Entries[Index].ControllerHandle == Child &&
             (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  Boot->FreePool(Entries);
  return Found;
}

TEST_F(InetFourTest, TheDriverAndItsChildrenAreNamedInBothLanguageForms) {
  EFI_COMPONENT_NAME2_PROTOCOL* Name2 = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL* Name = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(InetFour, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Name2)),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->HandleProtocol(InetFour, &EFI_COMPONENT_NAME_PROTOCOL_GUID, reinterpret_cast<void**>(&Name)),
            EFI_SUCCESS);
  CHAR16* Text = nullptr;
  ASSERT_EQ(Name2->GetDriverName(Name2, "en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IP4 Network Service Driver");
  ASSERT_EQ(Name->GetDriverName(Name, "eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(Name2->GetDriverName(Name2, "fr", &Text), EFI_UNSUPPORTED);

  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = Ip4Child(&Child);
  ASSERT_NE(Ip4, nullptr);
  EFI_HANDLE MnpChild = nullptr;
  for (EFI_HANDLE Handle : HandlesWith(EFI_MANAGED_NETWORK_PROTOCOL_GUID))
    if (UefiIsChild(Handle, Child)) MnpChild = Handle;
  ASSERT_NE(MnpChild, nullptr);
  EXPECT_EQ(Name2->GetControllerName(Name2, MnpChild, nullptr, "en", &Text), EFI_UNSUPPORTED);
  ASSERT_EQ(Name2->GetControllerName(Name2, MnpChild, Child, "en", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IPv4 (Not started)");
  ConfigureStatic();
  EFI_IP4_CONFIG_DATA Config = InstanceConfig();
  ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
  ASSERT_EQ(Name->GetControllerName(Name, MnpChild, Child, "eng", &Text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Text), u"IPv4 (SrcIP=192.168.7.10)");
  EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
  EXPECT_EQ(DestroyIp4Child(Child), EFI_UNSUPPORTED) << "a handle without IPv4";
}

}  // namespace
