// The scripted TCP peer and the TCP4 child it talks to.
#include "firmware-core/network/tcp4/tcp_peer_fixture.h"

#include <cstring>

#include "firmware-core/boards/process/process_board.h"

namespace {

// Plays the remote end of a TCP connection against the TCP4 driver by building and reading raw
// IPv4 datagrams. What the firmware sends reaches OnSegment through the OnDatagram hook that SetUp
// installs; OnSegment updates Peer and replies on the spot, while Pump sends the peer's own bytes
// from Peer.ToSend. Replies and data both leave through PeerSend, which wraps a SEGMENT with
// TcpDatagram. Drive alternates the child's Poll with Pump, and Pump does nothing until OnSegment
// has seen the acknowledgement that ends the handshake.
UINT32 Get32(const UINT8* At) { return UINT32(At[0]) << 24 | UINT32(At[1]) << 16 | UINT32(At[2]) << 8 | At[3]; }
void Put16(FRAME& Bytes, UINT16 Value) {
  Bytes.push_back(UINT8(Value >> 8));
  Bytes.push_back(UINT8(Value));
}
void Put32(FRAME& Bytes, UINT32 Value) {
  Put16(Bytes, UINT16(Value >> 16));
  Put16(Bytes, UINT16(Value));
}
// The signed difference keeps the order across the 32-bit wrap: for 0xFFFFFFF0 and 0x10 it is -32,
// so the first counts as earlier. This holds while the two are less than 2^31 apart.
bool Lt(UINT32 A, UINT32 B) { return INT32(A - B) < 0; }

}  // namespace

FRAME TcpDatagram(const SEGMENT& Segment, bool Spoil) {
  FRAME Tcp;
  Put16(Tcp, Segment.SourcePort);
  Put16(Tcp, Segment.DestinationPort);
  Put32(Tcp, Segment.Seq);
  Put32(Tcp, Segment.Ack);
  // The high nibble counts 32-bit words: with 8 option bytes, 28 / 4 = 7 gives 0x70. The division
  // truncates, so Options must be padded to a multiple of four.
  Tcp.push_back(UINT8((20 + Segment.Options.size()) / 4 << 4));
  Tcp.push_back(Segment.Flags);
  Put16(Tcp, Segment.Window);
  // Covers the checksum and the urgent pointer. The checksum must be zero while the sum is taken;
  // bytes 16 and 17 are filled in afterwards.
  Put32(Tcp, 0);
  Tcp.insert(Tcp.end(), Segment.Options.begin(), Segment.Options.end());
  Tcp.insert(Tcp.end(), Segment.Data.begin(), Segment.Data.end());
  FRAME Pseudo(PEER_IP, PEER_IP + 4);
  Pseudo.insert(Pseudo.end(), OUR_IP, OUR_IP + 4);
  Pseudo.push_back(0);
  Pseudo.push_back(6);
  Put16(Pseudo, UINT16(Tcp.size()));
  Pseudo.insert(Pseudo.end(), Tcp.begin(), Tcp.end());
  UINT16 Sum = InternetChecksum(Pseudo.data(), Pseudo.size());
  if (Spoil) Sum ^= 0x0101;
  Tcp[16] = UINT8(Sum >> 8);
  Tcp[17] = UINT8(Sum);
  DATAGRAM Datagram;
  Datagram.Protocol = 6;
  Datagram.Payload = Tcp;
  static UINT16 Id = 1;
  Datagram.Id = Id++;
  return Ip4Datagram(Datagram);
}

bool TcpParse(const FRAME& Datagram, SEGMENT* Segment) {
  if (Datagram.size() < 20 || Datagram[9] != 6) return false;
  const size_t Head = (Datagram[0] & 0x0F) * 4;
  // The IP header's total length bounds the segment, so bytes after it, such as Ethernet padding,
  // are not taken for data.
  const size_t Total = size_t(Datagram[2]) << 8 | Datagram[3];
  if (Total > Datagram.size() || Total < Head + 20) return false;
  const UINT8* Tcp = Datagram.data() + Head;
  const size_t Length = Total - Head;
  // Bytes 12 to 19 are the source and destination addresses, which is just how the pseudo-header
  // begins.
  FRAME Pseudo(Datagram.begin() + 12, Datagram.begin() + 20);
  Pseudo.push_back(0);
  Pseudo.push_back(6);
  Put16(Pseudo, UINT16(Length));
  Pseudo.insert(Pseudo.end(), Tcp, Tcp + Length);
  // The stored checksum is part of the sum, so an intact segment gives zero.
  if (InternetChecksum(Pseudo.data(), Pseudo.size()) != 0) return false;
  const size_t Offset = size_t(Tcp[12] >> 4) * 4;
  *Segment = {};
  Segment->SourcePort = UINT16(Tcp[0] << 8 | Tcp[1]);
  Segment->DestinationPort = UINT16(Tcp[2] << 8 | Tcp[3]);
  Segment->Seq = Get32(Tcp + 4);
  Segment->Ack = Get32(Tcp + 8);
  Segment->Flags = Tcp[13];
  Segment->Window = UINT16(Tcp[14] << 8 | Tcp[15]);
  Segment->Options.assign(Tcp + 20, Tcp + Offset);
  Segment->Data.assign(Tcp + Offset, Tcp + Length);
  return true;
}

void Tcp4Test::SetUp() {
  InetFourTest::SetUp();
  // A fatal assertion in the base SetUp only returns from that function, so this one has to stop
  // by itself.
  if (HasFatalFailure()) return;
  ConfigureStatic();
  OnDatagram = [this](const FRAME& Datagram) {
    SEGMENT Segment;
    if (TcpParse(Datagram, &Segment)) OnSegment(Segment);
  };
  Tcp = NewChild(&TcpHandle);
  ASSERT_NE(Tcp, nullptr);
}

void Tcp4Test::TearDown() {
  // The child goes while the hook is still set, so what it sends on closing is still recorded. Tcp
  // is null when SetUp stopped early.
  if (Tcp) EXPECT_EQ(DestroyChild(TcpHandle), EFI_SUCCESS);
  OnDatagram = nullptr;
  InetFourTest::TearDown();
}

// Configures the child as the active side and checks the result against Expected. The child is
// returned even when Configure was meant to fail, so its handle still has to be destroyed.
EFI_TCP4_PROTOCOL* Tcp4Test::NewChild(EFI_HANDLE* Handle, EFI_TCP4_OPTION* Option, UINT16 StationPort,
                                      EFI_STATUS Expected) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(
          Bs()->HandleProtocol(Card, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding))))
    return nullptr;
  *Handle = nullptr;
  EXPECT_EQ(Binding->CreateChild(Binding, Handle), EFI_SUCCESS);
  EFI_TCP4_PROTOCOL* Child = nullptr;
  Bs()->HandleProtocol(*Handle, &EFI_TCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Child));
  if (!Child) return nullptr;
  EFI_TCP4_CONFIG_DATA Config{};
  Config.TypeOfService = 8;
  Config.TimeToLive = 255;
  std::memcpy(Config.AccessPoint.StationAddress.Addr, OUR_IP, 4);
  std::memcpy(Config.AccessPoint.SubnetMask.Addr, MASK_24, 4);
  Config.AccessPoint.StationPort = StationPort;
  std::memcpy(Config.AccessPoint.RemoteAddress.Addr, PEER_IP, 4);
  Config.AccessPoint.RemotePort = PEER_PORT;
  Config.AccessPoint.ActiveFlag = TRUE;
  Config.ControlOption = Option;
  EXPECT_EQ(Child->Configure(Child, &Config), Expected);
  return Child;
}

EFI_STATUS Tcp4Test::DestroyChild(EFI_HANDLE Handle) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  Bs()->HandleProtocol(Card, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding));
  return Binding->DestroyChild(Binding, Handle);
}

EFI_STATUS Tcp4Test::Connect(EFI_TCP4_PROTOCOL* Child) {
  EFI_TCP4_CONNECTION_TOKEN Token{};
  Token.CompletionToken.Event = NewEvent();
  EFI_STATUS Status = Child->Connect(Child, &Token);
  if (EFI_ERROR(Status)) return Status;
  // Relies on the driver marking a pending token EFI_NOT_READY: the zeroed token would otherwise
  // read as EFI_SUCCESS.
  if (!Drive(Child, [&] { return Token.CompletionToken.Status != EFI_NOT_READY; })) return EFI_NOT_READY;
  return Token.CompletionToken.Status;
}

bool Tcp4Test::Drive(EFI_TCP4_PROTOCOL* Child, const std::function<bool()>& Done, int Rounds) {
  for (int Round = 0; Round < Rounds; ++Round) {
    if (Done()) return true;
    Child->Poll(Child);
    Pump();
  }
  // Tested once more, so that progress made in the last round counts.
  return Done();
}

bool Tcp4Test::Wait(const std::function<bool()>& Done, int Steps) { return Run(Steps, Done), Done(); }

UINT64 Tcp4Test::NowMs() { return ProcessClockNow() / 10000; }

void Tcp4Test::PeerSend(const SEGMENT& Segment, bool Spoil) { DeliverIp(TcpDatagram(Segment, Spoil)); }

SEGMENT Tcp4Test::PeerSegment(UINT8 Flags, const FRAME& Data) {
  SEGMENT Segment;
  Segment.DestinationPort = Peer.Port;
  Segment.Seq = Peer.SndNxt;
  Segment.Ack = Peer.RcvNxt;
  Segment.Flags = Flags;
  // Scaling applies when both ends offered it. A window of 256 KiB with shift 7 is then sent as
  // 2048; without scaling it is cut to 0xFFFF.
  const UINT32 Shift = Peer.Shift >= 0 && Peer.FirmwareShift >= 0 ? UINT32(Peer.Shift) : 0;
  Segment.Window = UINT16(std::min<UINT32>(Peer.Window >> Shift, 0xFFFF));
  Segment.Data = Data;
  return Segment;
}

void Tcp4Test::OnSegment(const SEGMENT& Segment) {
  // Recorded before the checks below, so Seen also holds segments that a silent peer ignores or
  // ToPeer drops.
  Peer.Seen.push_back(Segment);
  if (!Peer.Answer) return;
  if (ToPeer && !ToPeer(Segment)) return;
  if (Segment.Flags & 0x04) return;
  if (Segment.Flags & 0x02) {
    Peer.Port = Segment.SourcePort;
    Peer.FirmwareIss = Segment.Seq;
    // A SYN takes up one sequence number.
    Peer.RcvNxt = Segment.Seq + 1;
    for (size_t At = 0; At + 1 < Segment.Options.size();) {
      const UINT8 Kind = Segment.Options[At];
      if (Kind == 0) break;
      if (Kind == 1) {
        ++At;
        continue;
      }
      if (Kind == 2) Peer.FirmwareMss = UINT16(Segment.Options[At + 2] << 8 | Segment.Options[At + 3]);
      if (Kind == 3) Peer.FirmwareShift = Segment.Options[At + 2];
      At += Segment.Options[At + 1];
    }
    Peer.FirmwareWindow = Segment.Window;
    if (Peer.RefuseSyn) {
      SEGMENT Reset;
      Reset.DestinationPort = Peer.Port;
      Reset.Ack = Peer.RcvNxt;
      Reset.Flags = 0x14;
      PeerSend(Reset);
      return;
    }
    Peer.SndUna = Peer.Iss;
    Peer.SndNxt = Peer.Iss;
    SEGMENT Reply = PeerSegment(0x12);
    // The window in a SYN segment is not scaled, so the value PeerSegment worked out is replaced
    // by the clamped one.
    Reply.Window = UINT16(std::min<UINT32>(Peer.Window, 0xFFFF));
    Reply.Options = {2, 4, UINT8(Peer.Mss >> 8), UINT8(Peer.Mss)};
    // The leading no-operation byte pads the three-byte window-scale option, giving 8 option bytes
    // in all.
    if (Peer.Shift >= 0) Reply.Options.insert(Reply.Options.end(), {1, 3, 3, UINT8(Peer.Shift)});
    PeerSend(Reply);
    Peer.SndNxt = Peer.Iss + 1;
    return;
  }
  if (!Peer.Synchronised && (Segment.Flags & 0x10) && Segment.Ack == Peer.Iss + 1) {
    Peer.Synchronised = true;
    Peer.SndUna = Peer.Iss + 1;
  }
  if (Segment.Flags & 0x10) {
    if (Lt(Peer.SndUna, Segment.Ack)) {
      Peer.SndUna = Segment.Ack;
      Peer.Stuck = 0;
    }
    // After Pump has gone back to SndUna, an acknowledgement of the earlier copies can overtake
    // SndNxt. Without this step the bytes in flight would come out as a huge unsigned number.
    if (Lt(Peer.SndNxt, Peer.SndUna)) Peer.SndNxt = Peer.SndUna;
    Peer.FirmwareWindow = UINT32(Segment.Window)
                          << (Peer.FirmwareShift >= 0 && Peer.Shift >= 0 ? Peer.FirmwareShift : 0);
  }
  bool Moved = false;
  if (!Segment.Data.empty() && Peer.Window) {
    if (Segment.Seq == Peer.RcvNxt) {
      Peer.Received.insert(Peer.Received.end(), Segment.Data.begin(), Segment.Data.end());
      Peer.RcvNxt += UINT32(Segment.Data.size());
      Moved = true;
      // Data that came early is keyed by its sequence number; filling a gap may release several
      // held pieces in a row.
      for (auto Next = Peer.Early.find(Peer.RcvNxt); Next != Peer.Early.end(); Next = Peer.Early.find(Peer.RcvNxt)) {
        Peer.Received.insert(Peer.Received.end(), Next->second.begin(), Next->second.end());
        Peer.RcvNxt += UINT32(Next->second.size());
        Peer.Early.erase(Next);
      }
    } else if (Lt(Peer.RcvNxt, Segment.Seq)) {
      Peer.Early[Segment.Seq] = Segment.Data;
    }
  }
  if ((Segment.Flags & 0x01) && Segment.Seq + Segment.Data.size() == Peer.RcvNxt) {
    Peer.RcvNxt += 1;
    Peer.FinReceived = true;
    Moved = true;
  }
  // Bare acknowledgements get no reply, or the two ends would answer each other without end. Old
  // or early data is answered with the unchanged RcvNxt.
  if (Moved || !Segment.Data.empty() || (Segment.Flags & 0x01)) PeerSend(PeerSegment(0x10));
}

void Tcp4Test::Pump() {
  if (!Peer.Synchronised || !Peer.Answer) return;
  const UINT32 Start = Peer.Iss + 1;
  const UINT32 End = Start + UINT32(Peer.ToSend.size());
  if (++Peer.Stuck > 3000 && Peer.SndNxt != Peer.SndUna) {
    Peer.SndNxt = Peer.SndUna;  // the peer's retransmission time-out
    Peer.Stuck = 0;
  }
  for (int Sent = 0; Sent < 8 && Lt(Peer.SndNxt, End); ++Sent) {
    const UINT32 InFlight = Peer.SndNxt - Peer.SndUna;
    if (InFlight >= Peer.FirmwareWindow) break;
    // With 5000 bytes left, a window of 4096, 2920 in flight and an MSS of 1460, the segment takes
    // 1176 bytes. 536 stands in when the firmware named no MSS.
    const UINT32 Length = std::min<UINT32>(
        {End - Peer.SndNxt, Peer.FirmwareWindow - InFlight, Peer.FirmwareMss ? Peer.FirmwareMss : 536u});
    const UINT32 Offset = Peer.SndNxt - Start;
    SEGMENT Segment = PeerSegment(0x18, FRAME(Peer.ToSend.begin() + Offset, Peer.ToSend.begin() + Offset + Length));
    // Advanced before the filters, so a dropped segment counts as sent and comes again through the
    // time-out above.
    Peer.SndNxt += Length;
    ++PeerSentCount;
    if (ToFirmware && !ToFirmware(Segment)) continue;
    if (ReorderEvery && PeerSentCount % ReorderEvery == 0) {
      Held.push_back(Segment);
      continue;
    }
    PeerSend(Segment);
    while (!Held.empty()) {
      PeerSend(Held.front());
      Held.pop_front();
    }
  }
  // The FIN waits until the data is acknowledged. SndNxt then passes End, which stops a repeat
  // unless the time-out moves it back.
  if (Peer.SendFin && Peer.SndNxt == End && Peer.SndUna == End) {
    PeerSend(PeerSegment(0x11));
    Peer.SndNxt = End + 1;
  }
}
