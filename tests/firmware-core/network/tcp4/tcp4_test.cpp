
// TCP4 on the wire against a scripted peer: the handshake and its options, transfers through loss, duplication
// and reordering, windows, both ways of closing, resets, a peer that goes silent, hostile segments, and children
// that go while data is in flight.
#include "uefi/network/tcp4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware-core/network/tcp4/tcp_peer_fixture.h"
#include "uefi/device-path/device_path.h"

namespace {

// A comparison such as Flags == SYN also demands that no other bit is set, while Flags & RST
// accepts a reset that carries an ACK.
constexpr UINT8 SYN = 0x02, RST = 0x04, ACK = 0x10, FIN = 0x01, PSH = 0x08;

// The same seed gives the same bytes on every run, so a failure can be repeated and a lost,
// doubled or swapped piece shows up in a plain comparison. Bits 16 to 23 are used because the low
// bits of such a generator repeat quickly. Seed 1 becomes 1103527590, whose first output byte is
// 0xC6.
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
    // A failed ASSERT in the base SetUp returns only from that function, so without this check
    // Connect would run on a child that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
  }
};

// The token points into the TX and its Data, so both must stay alive and unmoved until the token
// completes. Clearing the token leaves Status at zero, which is EFI_SUCCESS, so Status says
// something about the transfer only once Transmit has accepted it.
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

// Size is an upper limit: on completion DataLength and the fragment's length hold what really
// arrived. The buffer is wiped on entry, so bytes from an earlier receive must be copied out
// before the same RX is posted again, and the RX must outlive the request.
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
  // Starts as closed, so a GetModeData that fails without writing the state also reads as closed.
  EFI_TCP4_CONNECTION_STATE State = Tcp4StateClosed;
  Tcp->GetModeData(Tcp, &State, nullptr, nullptr, nullptr, nullptr);
  return State;
}

TEST_F(Tcp4Test, OpensWithASynCarryingMssAndWindowScaleAndCompletesOnTheAnswer) {
  ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
  ASSERT_GE(Peer.Seen.size(), 2u);
  const SEGMENT& Syn = Peer.Seen[0];
  EXPECT_EQ(Syn.Flags, SYN);
  // 49152 is the start of the dynamic port range, from which a port is taken when the caller names
  // none.
  EXPECT_GE(Syn.SourcePort, 49152);
  EXPECT_EQ(Syn.DestinationPort, PEER_PORT);
  // An Ethernet payload of 1500 bytes less 20 for the IPv4 header and 20 for the TCP header.
  EXPECT_EQ(Peer.FirmwareMss, 1460);
  EXPECT_EQ(Peer.FirmwareShift, 1);  // the default 64 KiB buffer needs one step of scale
  EXPECT_EQ(Peer.Seen[1].Flags & (SYN | ACK), ACK);
  // A SYN takes one sequence number, so the peer's first data byte is Iss + 1.
  EXPECT_EQ(Peer.Seen[1].Ack, Peer.Iss + 1);
  EXPECT_EQ(StateOf(Tcp), Tcp4StateEstablished);

  // The child's device path ends in the connection's IPv4 node.
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(TcpHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  IPv4_DEVICE_PATH Node{};
  bool Found = false;
  // Each node starts with its type, its subtype and a little-endian length that counts the header
  // too: length bytes 1B 00 step 27 bytes on. Type 0x7F ends the path.
  for (auto* At = reinterpret_cast<const UINT8*>(Path); At[0] != 0x7F; At += UINT16(At[2] | At[3] << 8)) {
    if (At[0] == MESSAGING_DEVICE_PATH && At[1] == MSG_IPv4_DP && (At[2] | At[3] << 8) == sizeof(Node)) {
      // Copied out because a node can start at any byte offset, and the fields could be misaligned
      // if read in place.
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
  // Loses the 17th, 34th and so on of the segments with data. Bare ACKs pass and are not counted,
  // because the || stops before the increment.
  ToPeer = [&](const SEGMENT& Segment) { return Segment.Data.empty() || ++Count % 17 != 0; };
  int Back = 0;
  ToFirmware = [&](const SEGMENT& Segment) {
    ++Back;
    // The loss is tested before the duplicate, so number 253, a multiple of both 23 and 11, is
    // dropped and not doubled.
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
  // The condition does the reader's work as well: it takes the bytes of a finished receive and
  // posts the next one. Posted keeps a finished token from being counted twice.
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
        // A full transfer takes at least 35 receives of 30000 bytes, and the last returns fewer
        // than it asked for. None is posted once everything has arrived, so no request is left
        // pointing at Rx when the test ends.
        if (!Posted && Got.size() < In.size()) Posted = Receive(Tcp, Rx, 30000, NewEvent()) == EFI_SUCCESS;
        return Got.size() == In.size() && Peer.Received.size() == Out.size();
      },
      2000000);
  Bs()->RestoreTPL(Old);
  ASSERT_TRUE(Done) << Got.size() << " in, " << Peer.Received.size() << " out";
  EXPECT_EQ(Tx.Token.CompletionToken.Status, EFI_SUCCESS);
  EXPECT_TRUE(Got == In);
  EXPECT_TRUE(Peer.Received == Out);
  // 1048576 / 1460 rounds down to 718, and 718 full segments fall short of a mebibyte, so more
  // must have been seen.
  EXPECT_GT(Peer.Seen.size(), (1u << 20) / 1460);
  for (const SEGMENT& Segment : Peer.Seen) EXPECT_LE(Segment.Data.size(), 1460u);
}

TEST_F(Tcp4Connected, KeepsToASmallWindowAndProbesAClosedOneUntilItOpens) {
  Peer.Window = 3000;
  bool Beyond = false;
  size_t Probes = 0;
  ToPeer = [&](const SEGMENT& Segment) {
    if (Segment.Data.empty()) return true;
    if (!Peer.Window) {
      // With the window closed, a single byte counts as a probe and anything longer as an overrun.
      Probes += Segment.Data.size() == 1;
      Beyond |= Segment.Data.size() > 1;
    } else {
      // The signed difference stays right when sequence numbers wrap. With RcvNxt 1000 and a
      // window of 3000, a segment of 1000 bytes at 3000 ends at 4000 and gives 0, which is
      // allowed; one byte more gives 1.
      Beyond |= INT32(Segment.Seq + UINT32(Segment.Data.size()) - (Peer.RcvNxt + Peer.Window)) > 0;
    }
    return true;
  };
  TX Tx;
  Tx.Data = Pattern(40000, 3);
  ASSERT_EQ(Send(Tcp, Tx, NewEvent()), EFI_SUCCESS);
  // 9000 bytes are three full windows, so the window has had to move on before it is closed.
  ASSERT_TRUE(Drive(Tcp, [&] { return Peer.Received.size() >= 9000; }));
  // The window closes: the firmware only probes it, for as long as the peer answers, far past the time a
  // silent peer is given.
  Peer.Window = 0;
  // Changing Peer.Window alters only the peer's own state; this ACK is what tells the firmware.
  PeerSend(PeerSegment(ACK));
  const size_t Before = Peer.Received.size();
  // This wait is meant to run out: the transmit must not fail while its probes are being answered.
  ASSERT_FALSE(Wait([&] { return EFI_ERROR(Tx.Token.CompletionToken.Status); }, 3000));
  EXPECT_EQ(StateOf(Tcp), Tcp4StateEstablished);
  EXPECT_GE(Probes, 3u);
  // The peer takes in none of the probe bytes while its window is closed, so the same data must
  // arrive again later.
  EXPECT_EQ(Peer.Received.size(), Before);
  // It opens again, and everything arrives.
  Peer.Window = 3000;
  PeerSend(PeerSegment(ACK));
  ASSERT_TRUE(Drive(Tcp, [&] { return Peer.Received.size() == Tx.Data.size(); }, 400000));
  EXPECT_TRUE(Peer.Received == Tx.Data);
  EXPECT_FALSE(Beyond) << "a segment reached past the peer's window";
}

TEST_F(Tcp4Connected, AdvertisesItsBufferAndOpensTheWindowAsTheReaderTakesBytes) {
  // Nobody reads: the peer may fill the 64 KiB buffer and no more.
  Peer.ToSend = Pattern(200000, 4);
  ASSERT_TRUE(Drive(Tcp, [&] { return Peer.FirmwareWindow == 0; }));
  // The peer's data starts at Iss + 1, so the difference is the number of bytes the firmware has
  // acknowledged: 65536 of the 200000 on offer.
  EXPECT_EQ(Peer.SndUna - (Peer.Iss + 1), 0x10000u);
  RX Rx;
  FRAME Got;
  ASSERT_TRUE(Drive(
      Tcp,
      [&] {
        // The token's Event doubles as the mark of a posted receive. It is set to null once the
        // bytes are taken, which keeps a finished receive from being added twice and lets the next
        // one be posted.
        if (Rx.Token.CompletionToken.Event && Rx.Token.CompletionToken.Status == EFI_SUCCESS) {
          Got.insert(Got.end(), Rx.Buffer.begin(), Rx.Buffer.begin() + Rx.Rx.DataLength);
          Rx.Token.CompletionToken.Event = nullptr;
        }
        if (!Rx.Token.CompletionToken.Event && Got.size() < Peer.ToSend.size())
          EXPECT_EQ(Receive(Tcp, Rx, 5000, NewEvent()), EFI_SUCCESS);
        return Got.size() == Peer.ToSend.size();
      },
      400000));
  EXPECT_TRUE(Got == Peer.ToSend);
}

TEST_F(Tcp4Connected, HandsOverTheDataBeforeThePeersFinAndThenFailsReceivesWithConnectionFin) {
  Peer.ToSend = {'h', 'e', 'l', 'l', 'o'};
  Peer.SendFin = true;
  RX First, Second;
  // Asks for 100 bytes but must complete with 5: a receive doesn't wait for its buffer to fill.
  ASSERT_EQ(Receive(Tcp, First, 100, NewEvent()), EFI_SUCCESS);
  ASSERT_TRUE(Drive(Tcp, [&] { return StateOf(Tcp) == Tcp4StateCloseWait; }));
  EXPECT_EQ(First.Token.CompletionToken.Status, EFI_SUCCESS);
  EXPECT_EQ(First.Rx.DataLength, 5u);
  EXPECT_EQ(First.Rx.FragmentTable[0].FragmentLength, 5u);
  EXPECT_EQ(std::memcmp(First.Buffer.data(), "hello", 5), 0);
  // With the FIN already in and no data left, the receive is refused by the call itself and not
  // through its token.
  EXPECT_EQ(Receive(Tcp, Second, 100, NewEvent()), EFI_CONNECTION_FIN);
  // One number for the SYN, five for the data and one for the FIN, so the last ACK is Iss + 7.
  EXPECT_EQ(Peer.Seen.back().Ack, Peer.Iss + 1 + 5 + 1);

  // Our side closes too: a FIN, and the close is done once the peer acknowledges it.
  EFI_TCP4_CLOSE_TOKEN Close{};
  Close.CompletionToken.Event = NewEvent();
  ASSERT_EQ(Tcp->Close(Tcp, &Close), EFI_SUCCESS);
  ASSERT_TRUE(Drive(Tcp, [&] { return Close.CompletionToken.Status != EFI_NOT_READY; }));
  EXPECT_EQ(Close.CompletionToken.Status, EFI_SUCCESS);
  // The peer closed first, so this side goes straight to closed and has no TIME-WAIT to sit
  // through.
  EXPECT_EQ(StateOf(Tcp), Tcp4StateClosed);
  EXPECT_TRUE(Peer.FinReceived);
}

TEST_F(Tcp4Connected, ClosesWithAFinAfterTheQueuedDataAndFailsAPendingReceiveAtThePeersFin) {
  TX Tx;
  Tx.Data = Pattern(10000, 5);
  ASSERT_EQ(Send(Tcp, Tx, NewEvent()), EFI_SUCCESS);
  RX Rx;
  ASSERT_EQ(Receive(Tcp, Rx, 100, NewEvent()), EFI_SUCCESS);
  EFI_TCP4_CLOSE_TOKEN Close{};
  Close.CompletionToken.Event = NewEvent();
  // Close is called while the 10000 bytes may still be queued. The checks below want them all
  // delivered ahead of the FIN, and the close token still pending after the peer has acknowledged
  // it.
  ASSERT_EQ(Tcp->Close(Tcp, &Close), EFI_SUCCESS);
  ASSERT_TRUE(Drive(Tcp, [&] { return StateOf(Tcp) == Tcp4StateFinWait2; }));
  EXPECT_TRUE(Peer.FinReceived);
  EXPECT_TRUE(Peer.Received == Tx.Data);
  EXPECT_EQ(Close.CompletionToken.Status, EFI_NOT_READY);  // the peer has not closed yet
  EXPECT_EQ(StateOf(Tcp), Tcp4StateFinWait2);
  TX Late;
  Late.Data = {1};
  EXPECT_EQ(Send(Tcp, Late, NewEvent()), EFI_ACCESS_DENIED);

  // Read before the FIN goes out, since sending it may move SndNxt on.
  const UINT32 PeerFin = Peer.SndNxt;
  PeerSend(PeerSegment(FIN | ACK));
  ASSERT_TRUE(Drive(Tcp, [&] { return Close.CompletionToken.Status != EFI_NOT_READY; }));
  EXPECT_EQ(Close.CompletionToken.Status, EFI_SUCCESS);
  // This receive was posted before the FIN came, so the failure arrives through its token; compare
  // the call that is refused outright in the test above.
  EXPECT_EQ(Rx.Token.CompletionToken.Status, EFI_CONNECTION_FIN);
  // This side closed first, so it ends in TIME-WAIT. The close token completes on getting there
  // and doesn't wait for that state to expire.
  EXPECT_EQ(StateOf(Tcp), Tcp4StateTimeWait);
  EXPECT_EQ(Peer.Seen.back().Flags, ACK);
  EXPECT_EQ(Peer.Seen.back().Ack, PeerFin + 1);
}

TEST_F(Tcp4Connected, TakesAResetOnlyAtTheNextSequenceNumberAndChallengesOtherResetsAndSyns) {
  // The offsets count from the peer's next sequence number. 0x200000 is 2 MiB ahead, far past the
  // 64 KiB window, and is ignored; 100 is inside the window but not the next byte, so it earns a
  // challenge. The row that ends the connection must stay last, because the others need it
  // established.
  const struct {
    const char* Name;
    UINT8 Flags;
    INT32 SeqOffset;
    bool Ends;
    bool Challenged;
  } Cases[] = {
      {"reset outside the window", RST, 0x200000, false, false},
      {"reset inside the window", RST, 100, false, true},
      {"SYN inside the window", SYN, 0, false, true},
      {"SYN before the window", SYN, -5, false, true},
      {"reset at the next byte", RST, 0, true, false},
  };
  RX Rx;
  ASSERT_EQ(Receive(Tcp, Rx, 100, NewEvent()), EFI_SUCCESS);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Seen = Peer.Seen.size();
    SEGMENT Segment = PeerSegment(Case.Flags);
    // A negative offset works through unsigned wrap: adding UINT32(-5) steps back by 5.
    Segment.Seq += UINT32(Case.SeqOffset);
    Answer(false);
    PeerSend(Segment);
    // The condition is never true, so Drive runs its full count and gives the firmware time to
    // react.
    Drive(Tcp, [] { return false; }, 50);
    Answer(true);
    EXPECT_EQ(StateOf(Tcp) == Tcp4StateClosed, Case.Ends);
    bool Challenge = false;
    // Looks only at segments sent since this case began. A challenge is a bare ACK that still
    // names Peer.SndNxt, which shows that the segment didn't move the connection on.
    for (size_t Index = Seen; Index < Peer.Seen.size(); ++Index)
      Challenge |= Peer.Seen[Index].Flags == ACK && Peer.Seen[Index].Ack == Peer.SndNxt;
    EXPECT_EQ(Challenge, Case.Challenged);
  }
  EXPECT_EQ(Rx.Token.CompletionToken.Status, EFI_CONNECTION_RESET);
  TX Tx;
  Tx.Data = {1};
  // The reset is remembered: a later transmit reports it too, and not merely that the connection
  // is closed.
  EXPECT_EQ(Send(Tcp, Tx, NewEvent()), EFI_CONNECTION_RESET);
}

TEST_F(Tcp4Test, ReportsARefusedConnection) {
  Peer.RefuseSyn = true;
  EXPECT_EQ(Connect(Tcp), EFI_CONNECTION_REFUSED);
  EXPECT_EQ(StateOf(Tcp), Tcp4StateClosed);
}

TEST_F(Tcp4Test, GivesUpOnASilentPeerWithinABoundedTime) {
  Peer.Answer = false;
  // The token is used directly, so the test can measure the time and read the final status itself.
  EFI_TCP4_CONNECTION_TOKEN Token{};
  Token.CompletionToken.Event = NewEvent();
  const UINT64 Start = NowMs();
  ASSERT_EQ(Tcp->Connect(Tcp, &Token), EFI_SUCCESS);
  ASSERT_TRUE(Wait([&] { return Token.CompletionToken.Status != EFI_NOT_READY; }, 600));
  EXPECT_EQ(Token.CompletionToken.Status, EFI_TIMEOUT);
  EXPECT_LE(NowMs() - Start, 31000u);
  // The SYN went again, each time after a longer wait.
  std::vector<size_t> Syns;
  for (size_t Index = 0; Index < Peer.Seen.size(); ++Index)
    if (Peer.Seen[Index].Flags == SYN) Syns.push_back(Index);
  // The first SYN and at least three repeats.
  EXPECT_GE(Syns.size(), 4u);
}

TEST_F(Tcp4Test, FailsTransmitAndReceiveWhenAConnectedPeerFallsSilent) {
  EFI_TCP4_OPTION Option{};
  // The 64 KiB sent below is sixteen times this buffer. With nothing acknowledged no room comes
  // free, so the transmit is still waiting when the retries run out.
  Option.SendBufferSize = 4096;
  Option.ReceiveBufferSize = 4096;
  Option.DataRetries = 6;
  EFI_HANDLE Handle = nullptr;
  EFI_TCP4_PROTOCOL* Small = NewChild(&Handle, &Option);
  ASSERT_NE(Small, nullptr);
  ASSERT_EQ(Connect(Small), EFI_SUCCESS);
  Peer.Answer = false;
  TX Tx;
  Tx.Data = Pattern(64 * 1024, 6);
  ASSERT_EQ(Send(Small, Tx, NewEvent()), EFI_SUCCESS);
  RX Rx;
  ASSERT_EQ(Receive(Small, Rx, 100, NewEvent()), EFI_SUCCESS);
  const UINT64 Start = NowMs();
  ASSERT_TRUE(Wait([&] { return Tx.Token.CompletionToken.Status != EFI_NOT_READY; }, 2000));
  EXPECT_LE(NowMs() - Start, 100000u);
  EXPECT_EQ(Tx.Token.CompletionToken.Status, EFI_TIMEOUT);
  // The receive had nothing to send or repeat, yet it must fail with the connection and not hang.
  EXPECT_EQ(Rx.Token.CompletionToken.Status, EFI_TIMEOUT);
  EXPECT_EQ(Peer.Seen.back().Flags & RST, RST);
  EXPECT_EQ(DestroyChild(Handle), EFI_SUCCESS);
}

TEST_F(Tcp4Connected, DropsHostileSegmentsAndKeepsWhatIsSound) {
  const FRAME Data = Pattern(4000, 7);
  // Places bytes by their offset in Data and not by the peer's SndNxt, so the same bytes can be
  // sent in any order and more than once. From 200 gives sequence number Iss + 201.
  const auto Piece = [&](UINT32 From, UINT32 Length) {
    SEGMENT Segment = PeerSegment(ACK, FRAME(Data.begin() + From, Data.begin() + From + Length));
    Segment.Seq = Peer.Iss + 1 + From;
    return Segment;
  };
  Answer(false);
  // A bad sum, options that run past the header or have no length, and data far beyond the window.
  PeerSend(Piece(0, 100), true);
  // {8, 0} has a length of zero, on which a careless parser would never advance; {3, 2} leaves no
  // room for a value; {1, 1, 1, 3} ends before the length byte; {2, 12} claims twelve bytes where
  // there are four. Each segment carries good data for offset 0, so accepting one would complete
  // the Early receive below.
  for (const FRAME& Options : {FRAME{8, 0, 0, 0}, FRAME{3, 2, 0, 0}, FRAME{1, 1, 1, 3}, FRAME{2, 12, 0, 0}}) {
    SEGMENT Segment = Piece(0, 100);
    Segment.Options = Options;
    while (Segment.Options.size() % 4) Segment.Options.push_back(0);
    PeerSend(Segment);
  }
  for (UINT32 Index = 0; Index < 300; ++Index) {
    SEGMENT Far = Piece(0, 100);
    // Starts 16 MiB ahead and goes on in steps of 100, so none of the 300 segments touches the
    // window or repeats another.
    Far.Seq += 0x1000000 + Index * 100;
    PeerSend(Far);
  }
  // Out-of-order pieces, more runs than are held: those kept are joined, the rest come again.
  for (UINT32 From = 200; From + 100 <= 4000; From += 200) PeerSend(Piece(From, 100));
  // An acknowledgement of data never sent.
  SEGMENT Ahead = PeerSegment(ACK);
  Ahead.Ack += 5000;
  PeerSend(Ahead);
  Drive(Tcp, [] { return false; }, 200);
  Answer(true);
  EXPECT_EQ(StateOf(Tcp), Tcp4StateEstablished);
  RX Early;
  ASSERT_EQ(Receive(Tcp, Early, 4000, NewEvent()), EFI_SUCCESS);
  Drive(Tcp, [] { return false; }, 200);
  // Pieces from offset 200 on may be held, but bytes 0 to 199 are missing, and a receive must not
  // be given data from beyond a gap.
  EXPECT_EQ(Early.Token.CompletionToken.Status, EFI_NOT_READY) << "nothing sound has come yet";

  // Sends offsets 0, 200, 400 up to 3800. The gap at 100 remains, so only the first 100 bytes can
  // be handed over yet.
  for (UINT32 From = 0; From < 4000; From += 200) PeerSend(Piece(From, 100));
  FRAME Got;
  // Early is still posted from before, so it takes the first bytes; after that Next is posted
  // again and again.
  RX* Pending = &Early;
  RX Next;
  ASSERT_TRUE(Drive(
      Tcp,
      [&] {
        if (Pending->Token.CompletionToken.Status == EFI_SUCCESS) {
          Got.insert(Got.end(), Pending->Buffer.begin(), Pending->Buffer.begin() + Pending->Rx.DataLength);
          Pending = &Next;
          if (Got.size() < Data.size()) EXPECT_EQ(Receive(Tcp, Next, 4000, NewEvent()), EFI_SUCCESS);
        }
        // Sends every piece but the first again in each round, because the firmware may have
        // dropped runs it had no room to hold. Pieces it already has arrive as duplicates and must
        // not show up twice in Got.
        if (Got.size() < Data.size())
          for (UINT32 From = 100; From < 4000; From += 100) PeerSend(Piece(From, 100));
        return Got.size() == Data.size();
      },
      2000));
  EXPECT_TRUE(Got == Data);
}

TEST_F(Tcp4Connected, AbortsWithAResetAtOnceWithoutTimersAndFailsWhatWaits) {
  ToPeer = [](const SEGMENT& Segment) { return Segment.Data.empty(); };  // nothing is acknowledged
  TX Tx;
  Tx.Data = Pattern(200000, 8);
  ASSERT_EQ(Send(Tcp, Tx, NewEvent()), EFI_SUCCESS);
  RX Rx;
  ASSERT_EQ(Receive(Tcp, Rx, 100, NewEvent()), EFI_SUCCESS);
  // Lets segments go out first, so that the abort meets data in flight and not just a queue.
  Drive(Tcp, [] { return false; }, 100);
  // As while boot services end: no timer runs and the close must not wait.
  const EFI_TPL Old = Bs()->RaiseTPL(TPL_NOTIFY);
  EFI_TCP4_CLOSE_TOKEN Close{};
  Close.CompletionToken.Event = NewEvent();
  Close.AbortOnClose = TRUE;
  EXPECT_EQ(Tcp->Close(Tcp, &Close), EFI_SUCCESS);
  // Read with no Poll or wait in between: an abort must complete its token before Close returns.
  EXPECT_EQ(Close.CompletionToken.Status, EFI_SUCCESS);
  Bs()->RestoreTPL(Old);
  EXPECT_EQ(Peer.Seen.back().Flags & RST, RST);
  EXPECT_EQ(Tx.Token.CompletionToken.Status, EFI_ABORTED);
  EXPECT_EQ(Rx.Token.CompletionToken.Status, EFI_ABORTED);
  EXPECT_EQ(StateOf(Tcp), Tcp4StateClosed);
}

TEST_F(Tcp4Connected, LetsChildrenGoWithDataInFlightThroughDestroyDisconnectAndUnload) {
  // The destroy case runs first, on the connection the fixture made; the next pass finds Tcp null
  // and builds a new one.
  for (const bool Disconnect : {false, true}) {
    SCOPED_TRACE(Disconnect ? "the card is disconnected" : "the child is destroyed");
    if (!Tcp) {
      // Clears the old connection's sequence numbers and recorded segments before the new
      // handshake.
      Peer = {};
      Tcp = NewChild(&TcpHandle);
      ASSERT_NE(Tcp, nullptr);
      ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
    }
    ToPeer = [](const SEGMENT& Segment) { return Segment.Data.empty(); };  // nothing is acknowledged
    TX Tx;
    Tx.Data = Pattern(300000, 9);
    ASSERT_EQ(Send(Tcp, Tx, NewEvent()), EFI_SUCCESS);
    Peer.ToSend = Pattern(30000, 10);  // unread when the child goes
    Drive(Tcp, [] { return false; }, 200);
    const size_t Seen = Peer.Seen.size();
    if (Disconnect) {
      ASSERT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
      EXPECT_TRUE(HandlesWith(EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID).empty());
    } else {
      ASSERT_EQ(DestroyChild(TcpHandle), EFI_SUCCESS);
    }
    Tcp = nullptr;
    EXPECT_TRUE(HandlesWith(EFI_TCP4_PROTOCOL_GUID).empty());
    // The token and its data live on this stack frame, so the request must have been completed by
    // the time the child is gone.
    EXPECT_EQ(Tx.Token.CompletionToken.Status, EFI_ABORTED);
    // A child that is destroyed resets its connection; when the card goes, the IPv4 layer may be gone first.
    if (!Disconnect) {
      // Without a new segment, back() could show one sent before the child was destroyed.
      ASSERT_GT(Peer.Seen.size(), Seen);
      EXPECT_EQ(Peer.Seen.back().Flags & RST, RST);
    }
    ToPeer = nullptr;
  }
  // The image unloads at the end of the test, with nothing left behind.
}

TEST_F(Tcp4Test, ChoosesFreePortsAndRefusesWhatItCannotDo) {
  EFI_HANDLE Second = nullptr, Third = nullptr;
  EFI_TCP4_CONFIG_DATA Mine{};
  EFI_TCP4_OPTION Option{};
  // GetModeData fills in the options through this pointer, so it needs storage to point to.
  Mine.ControlOption = &Option;
  ASSERT_EQ(Tcp->GetModeData(Tcp, nullptr, &Mine, nullptr, nullptr, nullptr), EFI_SUCCESS);
  // The port is already chosen when the child is configured, before it connects.
  EXPECT_GE(Mine.AccessPoint.StationPort, 49152);
  EXPECT_EQ(Option.ReceiveBufferSize, 0x10000u);
  ASSERT_NE(NewChild(&Second), nullptr);
  EFI_TCP4_CONFIG_DATA Theirs{};
  EFI_TCP4_PROTOCOL* SecondTcp = nullptr;
  Bs()->HandleProtocol(Second, &EFI_TCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&SecondTcp));
  SecondTcp->GetModeData(SecondTcp, nullptr, &Theirs, nullptr, nullptr, nullptr);
  EXPECT_NE(Theirs.AccessPoint.StationPort, Mine.AccessPoint.StationPort);
  // The same port twice, a passive open, and a second configuration.
  EXPECT_NE(NewChild(&Third, nullptr, Mine.AccessPoint.StationPort, EFI_ACCESS_DENIED), nullptr);
  // Tcp is already configured, so even its own settings are refused until it is reset.
  EXPECT_EQ(Tcp->Configure(Tcp, &Mine), EFI_ACCESS_DENIED);
  EFI_TCP4_CONFIG_DATA Passive = Theirs;
  Passive.AccessPoint.ActiveFlag = FALSE;
  // Port 0 leaves the choice to the firmware, so the refusal can't come from a port in use. Third
  // was denied its configuration above, so it can't come from an earlier one either: only the
  // passive open is left.
  Passive.AccessPoint.StationPort = 0;
  Passive.ControlOption = nullptr;
  EFI_TCP4_PROTOCOL* ThirdTcp = nullptr;
  Bs()->HandleProtocol(Third, &EFI_TCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&ThirdTcp));
  EXPECT_EQ(ThirdTcp->Configure(ThirdTcp, &Passive), EFI_UNSUPPORTED);
  EFI_TCP4_LISTEN_TOKEN Listen{};
  Listen.CompletionToken.Event = NewEvent();
  EXPECT_EQ(Tcp->Accept(Tcp, &Listen), EFI_UNSUPPORTED);
  TX Tx;
  Tx.Data = {1};
  // Configured but not yet connected, which a transmit reports differently from a closed or reset
  // connection.
  EXPECT_EQ(Send(Tcp, Tx, NewEvent()), EFI_NOT_STARTED);
  ASSERT_EQ(Connect(Tcp), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_TOKEN Again{};
  Again.CompletionToken.Event = NewEvent();
  EXPECT_EQ(Tcp->Connect(Tcp, &Again), EFI_ACCESS_DENIED);
  EXPECT_EQ(DestroyChild(Second), EFI_SUCCESS);
  EXPECT_EQ(DestroyChild(Third), EFI_SUCCESS);
}

}  // namespace
