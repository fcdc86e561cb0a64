// TCP4 on the wire against a scripted peer: the handshake and its options, transfers through loss, duplication
// and reordering, windows, both ways of closing, resets, a peer that goes silent, hostile segments, and children
// that go while data is in flight.
#include "uefi/tcp4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/network/tcp4/tcp_peer_fixture.h"
#include "uefi/device_path.h"

namespace {

constexpr UINT8 SYN = 0x02, RST = 0x04, ACK = 0x10, FIN = 0x01, PSH = 0x08;

FRAME Pattern(size_t Size, UINT32 Seed) {
  FRAME Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) {
    Seed = Seed * 1103515245 + 12345;
    Bytes[Index] = UINT8(Seed >> 16);
  }
  return Bytes;
}

class Tcp4Connected : public Tcp4Test {
 protected:
  void SetUp() override {
    Tcp4Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
  }
};

EFI_STATUS Send(EFI_TCP4_PROTOCOL* Tcp, TX& Send, EFI_EVENT Event) {
  Send.Tx = {};
  Send.Tx.Push = TRUE;
  Send.Tx.DataLength = UINT32(Send.Data.size());
  Send.Tx.FragmentCount = 1;
  Send.Tx.FragmentTable[0] = {UINT32(Send.Data.size()), Send.Data.data()};
  Send.Token = {};
  Send.Token.CompletionToken.Event = Event;
  Send.Token.Packet.TxData = &Send.Tx;
  return Tcp->Transmit(Tcp, &Send.Token);
}

EFI_STATUS Receive(EFI_TCP4_PROTOCOL* Tcp, RX& Receive, size_t Size, EFI_EVENT Event) {
  Receive.Buffer.assign(Size, 0);
  Receive.Rx = {};
  Receive.Rx.DataLength = UINT32(Size);
  Receive.Rx.FragmentCount = 1;
  Receive.Rx.FragmentTable[0] = {UINT32(Size), Receive.Buffer.data()};
  Receive.Token = {};
  Receive.Token.CompletionToken.Event = Event;
  Receive.Token.Packet.RxData = &Receive.Rx;
  return Tcp->Receive(Tcp, &Receive.Token);
}

EFI_TCP4_CONNECTION_STATE StateOf(EFI_TCP4_PROTOCOL* Tcp) {
  EFI_TCP4_CONNECTION_STATE State = Tcp4StateClosed;
  Tcp->GetModeData(Tcp, &State, nullptr, nullptr, nullptr, nullptr);
  return State;
}

TEST_F(Tcp4Test, OpensWithASynCarryingMssAndWindowScaleAndCompletesOnTheAnswer) {
  ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
  ASSERT_GE(Peer.Seen.size(), 2u);
  const SEGMENT& Syn = Peer.Seen[0];
  EXPECT_EQ(Syn.Flags, SYN);
  EXPECT_GE(Syn.SourcePort, 49152);
  EXPECT_EQ(Syn.DestinationPort, PEER_PORT);
  EXPECT_EQ(Peer.FirmwareMss, 1460);
  EXPECT_EQ(Peer.FirmwareShift, 1);  // the default 64 KiB buffer needs one step of scale
  EXPECT_EQ(Peer.Seen[1].Flags & (SYN | ACK), ACK);
  EXPECT_EQ(Peer.Seen[1].Ack, Peer.Iss + 1);
  EXPECT_EQ(StateOf(Tcp), Tcp4StateEstablished);

  // The child's device path ends in the connection's IPv4 node.
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(TcpHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  IPv4_DEVICE_PATH Node{};
  bool Found = false;
  for (auto* At = reinterpret_cast<const UINT8*>(Path); At[0] != 0x7F; At += UINT16(At[2] | At[3] << 8)) {
    if (At[0] == MESSAGING_DEVICE_PATH && At[1] == MSG_IPv4_DP && (At[2] | At[3] << 8) == sizeof(Node)) {
      std::memcpy(&Node, At, sizeof(Node));
      Found = true;
    }
  }
  ASSERT_TRUE(Found) << "a 27-byte IPv4 node";
  EXPECT_EQ(std::memcmp(Node.LocalIpAddress.Addr, OUR_IP, 4), 0);
  EXPECT_EQ(std::memcmp(Node.RemoteIpAddress.Addr, PEER_IP, 4), 0);
  EXPECT_EQ(Node.LocalPort, Syn.SourcePort);
  EXPECT_EQ(Node.RemotePort, PEER_PORT);
  EXPECT_EQ(Node.Protocol, 6);
  EXPECT_TRUE(Node.StaticIpAddress);
  EXPECT_EQ(std::memcmp(Node.SubnetMask.Addr, MASK_24, 4), 0);

  // A reset takes it away again.
  ASSERT_EQ(Tcp->Configure(Tcp, nullptr), EFI_SUCCESS);
  EXPECT_NE(Bs()->HandleProtocol(TcpHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  EXPECT_EQ(Peer.Seen.back().Flags & RST, RST);
}

TEST_F(Tcp4Connected, CarriesAMebibyteEachWayWholeAndInOrderThroughLossDuplicationAndReordering) {
  const FRAME Out = Pattern(1 << 20, 1), In = Pattern(1 << 20, 2);
  Peer.ToSend = In;
  int Count = 0;
  ToPeer = [&](const SEGMENT& Segment) { return Segment.Data.empty() || ++Count % 17 != 0; };
  int Back = 0;
  ToFirmware = [&](const SEGMENT& Segment) {
    ++Back;
    if (Back % 23 == 0) return false;
    if (Back % 11 == 0) PeerSend(Segment);  // a duplicate
    return true;
  };
  ReorderEvery = 7;

  // As a caller at TPL_CALLBACK does: nothing runs but Poll.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_CALLBACK);
  TX Tx;
  Tx.Data = Out;
  ASSERT_EQ(Send(Tcp, Tx, NewEvent()), EFI_SUCCESS);
  FRAME Got;
  RX Rx;
  bool Posted = false;
  const bool Done = Drive(
      Tcp,
      [&] {
        if (Posted && Rx.Token.CompletionToken.Status != EFI_NOT_READY) {
          EXPECT_EQ(Rx.Token.CompletionToken.Status, EFI_SUCCESS);
          EXPECT_GT(Rx.Rx.DataLength, 0u);
          EXPECT_EQ(Rx.Rx.FragmentTable[0].FragmentLength, Rx.Rx.DataLength);
          Got.insert(Got.end(), Rx.Buffer.begin(), Rx.Buffer.begin() + Rx.Rx.DataLength);
          Posted = false;
        }
        if (!Posted && Got.size() < In.size()) Posted = Receive(Tcp, Rx, 30000, NewEvent()) == EFI_SUCCESS;
        return Got.size() == In.size() && Peer.Received.size() == Out.size();
      },
      2000000);
  Bs()->RestoreTPL(Old);
  ASSERT_TRUE(Done) << Got.size() << " in, " << Peer.Received.size() << " out";
  EXPECT_EQ(Tx.Token.CompletionToken.Status, EFI_SUCCESS);
  EXPECT_TRUE(Got == In);
  EXPECT_TRUE(Peer.Received == Out);
  EXPECT_GT(Peer.Seen.size(), (1u << 20) / 1460);
  for (const SEGMENT& Segment : Peer.Seen) EXPECT_LE(Segment.Data.size(), 1460u);
}

}  // namespace
