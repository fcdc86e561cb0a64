// The TCP state machine of one connection (active open only): the handshake, sequence and window checks of
// arriving segments, the rings of data in and out, retransmission with an RTT estimate, slow start and fast
// retransmit, the zero-window probe, the orderly close and the reset. Runs at TPL_CALLBACK.
#include "firmware-core/network/tcp4/tcp4_connection.h"

#include <string.h>

#include "firmware-core/network/common/net_driver.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"

bool TcpBootServicesEnded = false;

namespace {

constexpr UINT32 RTO_INITIAL = 1000, RTO_SMALLEST = 200, RTO_LARGEST = 60000, CLOCK_GRANULE = 10;
constexpr UINT32 BACKOFF_LARGEST = 16;
constexpr UINT64 CONNECT_DEFAULT = 30000;   // ms until a handshake without answer fails
constexpr UINT64 GIVE_UP_LONGEST = 100000;  // ms of retransmission without progress, whatever the retries
constexpr UINT32 DATA_RETRIES_DEFAULT = 8;
constexpr UINT64 FIN_WAIT_DEFAULT = 10000, TIME_WAIT_DEFAULT = 1000;
constexpr UINT32 BUFFER_DEFAULT = 0x10000, BUFFER_SMALLEST = 0x1000, BUFFER_LARGEST = 0x400000;
constexpr UINT32 MSS_DEFAULT = 536;
constexpr UINTN INPUT_BATCH = 64;  // datagrams taken in one run, so that a flood cannot hold the caller

UINT64 Now(const TCP_INSTANCE* Instance) { return Instance->Service->Now; }
UINT32 Smaller(UINT32 A, UINT32 B) { return A < B ? A : B; }
UINT32 Larger(UINT32 A, UINT32 B) { return A > B ? A : B; }

bool Synchronised(EFI_TCP4_CONNECTION_STATE State) {
  return State != Tcp4StateClosed && State != Tcp4StateListen && State != Tcp4StateSynSent;
}

UINT32 RingSize(UINT32 Asked) {
  if (!Asked) Asked = BUFFER_DEFAULT;
  Asked = Asked < BUFFER_SMALLEST ? BUFFER_SMALLEST : Asked > BUFFER_LARGEST ? BUFFER_LARGEST : Asked;
  UINT32 Size = BUFFER_SMALLEST;
  while (Size * 2 <= Asked) Size *= 2;
  return Size;
}

UINT32 DataEnd(const TCP_INSTANCE* Instance) { return Instance->SendBase + Instance->SendLength; }
// The FIN goes once the user closed and every transmit token is in the ring; its sequence is DataEnd.
bool FinReady(const TCP_INSTANCE* Instance) { return Instance->FinQueued && Instance->SendCount == 0; }
bool FinAcked(const TCP_INSTANCE* Instance) { return FinReady(Instance) && Instance->SndUna == DataEnd(Instance) + 1; }

UINT32 ReceiveFree(const TCP_INSTANCE* Instance) { return Instance->ReceiveRing.Size - TcpUnread(Instance); }

UINT64 RetransmitDelay(const TCP_INSTANCE* Instance) {
  const UINT64 Delay = UINT64(Instance->Rto) << Instance->Backoff;
  return Delay < RTO_LARGEST ? Delay : RTO_LARGEST;
}

// The window to advertise, in bytes. It opens only by a worthwhile step (no silly windows) and never takes back
// what was offered.
UINT32 WindowBytes(TCP_INSTANCE* Instance) {
  const UINT32 Free = ReceiveFree(Instance);
  const UINT32 Offered =
      SeqGt(Instance->AdvertisedEdge, Instance->RcvNxt) ? Instance->AdvertisedEdge - Instance->RcvNxt : 0;
  const UINT32 Step = Smaller(Instance->ReceiveRing.Size / 2, Instance->ReceiveMss);
  UINT32 Window = Free >= Offered + Step ? Free : Smaller(Offered, Free);
  const UINT32 Largest = UINT32(0xFFFF) << Instance->ReceiveShift;
  if (Window > Largest) Window = Largest;
  return Window >> Instance->ReceiveShift << Instance->ReceiveShift;
}

// ---- Sending segments ----------------------------------------------------------------------------------------

void HeaderFill(TCP_INSTANCE* Instance, UINT8* Segment, UINT32 Seq, UINT32 Ack, UINT8 Flags, UINT16 Window) {
  NetPut16(Segment, Instance->Config.AccessPoint.StationPort);
  NetPut16(Segment + 2, Instance->Config.AccessPoint.RemotePort);
  TcpPut32(Segment + 4, Seq);
  TcpPut32(Segment + 8, Ack);
  Segment[13] = Flags;
  NetPut16(Segment + 14, Window);
}

EFI_STATUS Hand(TCP_INSTANCE* Instance, TCP_OUTGOING* Out, UINT32 Length) {
  Out->Tx = {};
  Out->Tx.DestinationAddress = Instance->Config.AccessPoint.RemoteAddress;
  Out->Tx.TotalDataLength = Length;
  Out->Tx.FragmentCount = 1;
  Out->Tx.FragmentTable[0] = {Length, Out->Segment};
  Out->Token.Status = EFI_NOT_READY;
  Out->Token.Packet.TxData = &Out->Tx;
  return Instance->Ip->Transmit(Instance->Ip, &Out->Token);
}

// Sends one segment: DataLength bytes of the send ring from DataSeq, and the SYN's options with SYN.
EFI_STATUS SegmentSend(TCP_INSTANCE* Instance, UINT32 Seq, UINT8 Flags, UINT32 DataSeq, UINT32 DataLength) {
  if (Instance->OutgoingCount >= TCP_OUTGOING_LARGEST) return EFI_OUT_OF_RESOURCES;
  const bool Syn = Flags & TCP_SYN;
  const bool Scaling = Syn && Instance->Option.EnableWindowScaling;
  const UINT32 HeaderLength = TCP_HEADER + (Syn ? 4 : 0) + (Scaling ? 4 : 0);
  const UINT32 Length = HeaderLength + DataLength;
  auto* Out = static_cast<TCP_OUTGOING*>(PoolAllocZeroed(sizeof(TCP_OUTGOING) + Length));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  Out->Segment = reinterpret_cast<UINT8*>(Out + 1);
  if (EFI_ERROR(LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Out->Token.Event))) {
    PoolFree(Out);
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 Window;
  if (Syn) {
    Window = UINT16(Smaller(ReceiveFree(Instance), 0xFFFF));
  } else {
    const UINT32 Bytes = WindowBytes(Instance);
    Window = UINT16(Bytes >> Instance->ReceiveShift);
    if (Flags & TCP_ACK) Instance->AdvertisedEdge = Instance->RcvNxt + Bytes;
  }
  HeaderFill(Instance, Out->Segment, Seq, (Flags & TCP_ACK) ? Instance->RcvNxt : 0, Flags, Window);
  if (Syn) {
    UINT8* Options = Out->Segment + TCP_HEADER;
    Options[0] = 2;
    Options[1] = 4;
    NetPut16(Options + 2, UINT16(Smaller(Instance->ReceiveMss, 0xFFFF)));
    if (Scaling) {
      Options[4] = 1;
      Options[5] = 3;
      Options[6] = 3;
      Options[7] = Instance->ReceiveShift;
    }
  }
  if (DataLength) TcpRingRead(&Instance->SendRing, DataSeq, Out->Segment + HeaderLength, DataLength);
  TcpHeaderFinish(Out->Segment, HeaderLength, Length, Instance->Local, Instance->Config.AccessPoint.RemoteAddress);
  if (EFI_STATUS Status = Hand(Instance, Out, Length); EFI_ERROR(Status)) {
    LibBootServices->CloseEvent(Out->Token.Event);
    PoolFree(Out);
    return Status;
  }
  ListInsertTail(&Instance->Outgoing, &Out->Link);
  ++Instance->OutgoingCount;
  if (Flags & TCP_ACK) Instance->AckNow = false;
  return EFI_SUCCESS;
}

// A reset through the record kept ready for it: it needs no memory, so that an abort works while boot
// services end.
void ResetSend(TCP_INSTANCE* Instance, UINT32 Seq, UINT32 Ack, UINT8 Flags) {
  if (Instance->ResetBusy || !Instance->Reset.Token.Event) return;
  memset(Instance->ResetSegment, 0, sizeof(Instance->ResetSegment));
  HeaderFill(Instance, Instance->ResetSegment, Seq, Ack, UINT8(TCP_RST | Flags), 0);
  TcpHeaderFinish(Instance->ResetSegment, TCP_HEADER, TCP_HEADER, Instance->Local,
                  Instance->Config.AccessPoint.RemoteAddress);
  Instance->ResetBusy = !EFI_ERROR(Hand(Instance, &Instance->Reset, TCP_HEADER));
}

void SynSend(TCP_INSTANCE* Instance) {
  const UINT8 Flags = Instance->State == Tcp4StateSynReceived ? UINT8(TCP_SYN | TCP_ACK) : UINT8(TCP_SYN);
  SegmentSend(Instance, Instance->Iss, Flags, 0, 0);
  Instance->RetransmitAt = Now(Instance) + RetransmitDelay(Instance);
}

// Sends what the windows allow. Force sends one segment even into a closed window: the retransmission after a
// time-out, and the probe of a zero window.
void Output(TCP_INSTANCE* Instance, bool Force = false) {
  const EFI_TCP4_CONNECTION_STATE State = Instance->State;
  if (!Synchronised(State) || State == Tcp4StateSynReceived || State == Tcp4StateTimeWait) {
    if (Instance->AckNow && State == Tcp4StateTimeWait) SegmentSend(Instance, Instance->SndNxt, TCP_ACK, 0, 0);
    return;
  }
  for (UINTN Sent = 0; Sent < TCP_OUTGOING_LARGEST; ++Sent) {
    const UINT32 End = DataEnd(Instance);
    const UINT32 Unsent = SeqLt(Instance->SndNxt, End) ? End - Instance->SndNxt : 0;
    const UINT32 InFlight = Instance->SndNxt - Instance->SndUna;
    const UINT32 Window = Smaller(Instance->SndWnd, Instance->Cwnd);
    UINT32 Usable = Window > InFlight ? Window - InFlight : 0;
    if (Force && !Usable) Usable = Instance->SndWnd ? Instance->SendMss : 1;
    const UINT32 Length = Smaller(Smaller(Unsent, Usable), Instance->SendMss);
    const bool Fin = FinReady(Instance) && Instance->SndNxt + Length == End;
    if (!Length && !Fin) {
      // Data held back by a closed window, with nothing in flight to bring an update: probe it later.
      if (Unsent && !InFlight && !Instance->RetransmitAt)
        Instance->RetransmitAt = Now(Instance) + RetransmitDelay(Instance);
      break;
    }
    if (Instance->Option.EnableNagle && !Force && !Fin && Length < Instance->SendMss && InFlight) break;
    UINT8 Flags = TCP_ACK;
    if (Length && Instance->SndNxt + Length == End) Flags |= TCP_PSH;
    if (Fin) Flags |= TCP_FIN;
    if (EFI_ERROR(SegmentSend(Instance, Instance->SndNxt, Flags, Instance->SndNxt, Length))) break;
    const UINT32 Next = Instance->SndNxt + Length + (Fin ? 1 : 0);
    if (!Instance->RttTiming && SeqGe(Instance->SndNxt, Instance->SndMax)) {
      Instance->RttTiming = true;
      Instance->RttSeq = Next;
      Instance->RttStart = Now(Instance);
    }
    Instance->SndNxt = Next;
    if (SeqGt(Next, Instance->SndMax)) Instance->SndMax = Next;
    if (!Instance->RetransmitAt) Instance->RetransmitAt = Now(Instance) + RetransmitDelay(Instance);
    if (Fin && Instance->State == Tcp4StateEstablished) Instance->State = Tcp4StateFinWait1;
    if (Fin && Instance->State == Tcp4StateCloseWait) Instance->State = Tcp4StateLastAck;
    Force = false;
    if (Fin) break;
  }
  if (Instance->AckNow) SegmentSend(Instance, Instance->SndNxt, TCP_ACK, 0, 0);
}

// The first unacknowledged segment again, for fast retransmit.
void RetransmitFirst(TCP_INSTANCE* Instance) {
  const UINT32 End = DataEnd(Instance);
  const UINT32 Unacked = SeqLt(Instance->SndUna, End) ? End - Instance->SndUna : 0;
  const UINT32 Length = Smaller(Unacked, Instance->SendMss);
  const bool Fin = FinReady(Instance) && Instance->SndUna + Length == End && SeqGt(Instance->SndMax, End);
  if (!Length && !Fin) return;
  SegmentSend(Instance, Instance->SndUna, UINT8(TCP_ACK | (Fin ? TCP_FIN : 0)), Instance->SndUna, Length);
}

// ---- Tokens --------------------------------------------------------------------------------------------------

template <UINTN N>
EFI_TCP4_IO_TOKEN* Pop(EFI_TCP4_IO_TOKEN* (&Tokens)[N], UINTN& Count) {
  EFI_TCP4_IO_TOKEN* First = Tokens[0];
  memmove(Tokens, Tokens + 1, (Count - 1) * sizeof(Tokens[0]));
  Tokens[--Count] = nullptr;
  return First;
}

void CloseFinish(TCP_INSTANCE* Instance, EFI_STATUS Status) {
  if (EFI_TCP4_CLOSE_TOKEN* Token = Instance->CloseToken) {
    Instance->CloseToken = nullptr;
    TcpTokenFinish(&Token->CompletionToken, Status);
  }
}

void ConnectFinish(TCP_INSTANCE* Instance, EFI_STATUS Status) {
  if (EFI_TCP4_CONNECTION_TOKEN* Token = Instance->ConnectToken) {
    Instance->ConnectToken = nullptr;
    TcpTokenFinish(&Token->CompletionToken, Status);
  }
}

void TokensFail(TCP_INSTANCE* Instance, EFI_STATUS Status) {
  ConnectFinish(Instance, Status);
  while (Instance->SendCount) TcpTokenFinish(&Pop(Instance->Sends, Instance->SendCount)->CompletionToken, Status);
  Instance->SendTaken = 0;
  while (Instance->ReceiveCount)
    TcpTokenFinish(&Pop(Instance->Receives, Instance->ReceiveCount)->CompletionToken, Status);
  CloseFinish(Instance, Status);
}

// Moves transmit data into the send ring; a token is done once all its bytes are there.
void SendsTake(TCP_INSTANCE* Instance) {
  while (Instance->SendCount) {
    EFI_TCP4_TRANSMIT_DATA* Tx = Instance->Sends[0]->Packet.TxData;
    UINT32 Skip = Instance->SendTaken;
    for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
      const EFI_TCP4_FRAGMENT_DATA& Fragment = Tx->FragmentTable[Index];
      if (Skip >= Fragment.FragmentLength) {
        Skip -= Fragment.FragmentLength;
        continue;
      }
      const UINT32 Space = Instance->SendRing.Size - Instance->SendLength;
      const UINT32 Remaining = Fragment.FragmentLength - Skip;
      const UINT32 Take = Smaller(Remaining, Space);
      if (!Take) break;
      TcpRingWrite(&Instance->SendRing, DataEnd(Instance), static_cast<UINT8*>(Fragment.FragmentBuffer) + Skip, Take);
      Instance->SendLength += Take;
      Instance->SendTaken += Take;
      Skip = 0;
      if (Take < Remaining) break;
    }
    if (Instance->SendTaken < Tx->DataLength) return;
    Instance->SendTaken = 0;
    TcpTokenFinish(&Pop(Instance->Sends, Instance->SendCount)->CompletionToken, EFI_SUCCESS);
  }
}

// Hands unread bytes to receive tokens, writing back how much each fragment got. Once the peer's FIN is
// consumed and nothing is left, a token fails with EFI_CONNECTION_FIN; it never completes empty.
void ReceivesFill(TCP_INSTANCE* Instance) {
  while (Instance->ReceiveCount) {
    EFI_TCP4_RECEIVE_DATA* Rx = Instance->Receives[0]->Packet.RxData;
    const UINT32 Unread = TcpUnread(Instance);
    if (!Unread) {
      if (Instance->PeerClosed) {
        TcpTokenFinish(&Pop(Instance->Receives, Instance->ReceiveCount)->CompletionToken, EFI_CONNECTION_FIN);
      } else if (Instance->State == Tcp4StateClosed) {
        const EFI_STATUS Status = EFI_ERROR(Instance->Error) ? Instance->Error : EFI_CONNECTION_FIN;
        TcpTokenFinish(&Pop(Instance->Receives, Instance->ReceiveCount)->CompletionToken, Status);
      } else {
        return;
      }
      continue;
    }
    UINT32 Left = Smaller(Unread, Rx->DataLength);
    const UINT32 Given = Left;
    for (UINT32 Index = 0; Index < Rx->FragmentCount; ++Index) {
      EFI_TCP4_FRAGMENT_DATA& Fragment = Rx->FragmentTable[Index];
      const UINT32 Take = Smaller(Left, Fragment.FragmentLength);
      TcpRingRead(&Instance->ReceiveRing, Instance->ReadSeq, static_cast<UINT8*>(Fragment.FragmentBuffer), Take);
      Instance->ReadSeq += Take;
      Fragment.FragmentLength = Take;
      Left -= Take;
    }
    Rx->DataLength = Given;
    Rx->UrgentFlag = FALSE;
    TcpTokenFinish(&Pop(Instance->Receives, Instance->ReceiveCount)->CompletionToken, EFI_SUCCESS);
  }
  // The reader made room: tell the peer when the window has grown by a worthwhile step.
  if (Synchronised(Instance->State) && SeqGt(Instance->RcvNxt + WindowBytes(Instance), Instance->AdvertisedEdge))
    Instance->AckNow = true;
}

// ---- Arriving segments ---------------------------------------------------------------------------------------

void RttSample(TCP_INSTANCE* Instance, UINT32 Sample) {
  if (!Instance->RttKnown) {
    Instance->Srtt = Sample;
    Instance->RttVar = Sample / 2;
    Instance->RttKnown = true;
  } else {
    const UINT32 Delta = Instance->Srtt > Sample ? Instance->Srtt - Sample : Sample - Instance->Srtt;
    Instance->RttVar = (3 * Instance->RttVar + Delta) / 4;
    Instance->Srtt = (7 * Instance->Srtt + Sample) / 8;
  }
  const UINT32 Rto = Instance->Srtt + Larger(CLOCK_GRANULE, 4 * Instance->RttVar);
  Instance->Rto = Rto < RTO_SMALLEST ? RTO_SMALLEST : Rto > RTO_LARGEST ? RTO_LARGEST : Rto;
}

void Established(TCP_INSTANCE* Instance) {
  Instance->State = Tcp4StateEstablished;
  Instance->StateTimerAt = 0;
  Instance->RetransmitAt = 0;
  Instance->Retries = 0;
  Instance->Backoff = 0;
  Instance->Cwnd = Larger(2 * Instance->SendMss, Smaller(4 * Instance->SendMss, 4380));
  Instance->Ssthresh = 0xFFFFFFFF;
  ConnectFinish(Instance, EFI_SUCCESS);
}

void SynArrived(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  Instance->RcvNxt = Segment.Seq + 1;
  Instance->ReadSeq = Instance->RcvNxt;
  Instance->ReceiveRing.Origin = Instance->RcvNxt;
  Instance->AdvertisedEdge = Instance->RcvNxt;
  const UINT32 Mss = Segment.Mss ? Segment.Mss : MSS_DEFAULT;
  Instance->SendMss = Larger(Smaller(Mss, Instance->ReceiveMss), 64);
  if (Segment.Shift >= 0 && Instance->Option.EnableWindowScaling) {
    Instance->SendShift = UINT8(Segment.Shift);
  } else {
    Instance->SendShift = 0;
    Instance->ReceiveShift = 0;
  }
  Instance->SndWnd = Segment.Window;
  Instance->MaxSndWnd = Segment.Window;
  Instance->SndWl1 = Segment.Seq;
  Instance->SndWl2 = Segment.Ack;
}

void SynSentArrive(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  const bool Ack = Segment.Flags & TCP_ACK;
  if (Ack && (SeqLe(Segment.Ack, Instance->Iss) || SeqGt(Segment.Ack, Instance->SndNxt))) {
    if (!(Segment.Flags & TCP_RST)) ResetSend(Instance, Segment.Ack, 0, 0);
    return;
  }
  if (Segment.Flags & TCP_RST) {
    if (Ack) TcpConnectionAbort(Instance, EFI_CONNECTION_REFUSED, false);
    return;
  }
  if (!(Segment.Flags & TCP_SYN)) return;
  SynArrived(Instance, Segment);
  if (!Ack) {
    // Both ends opened at once.
    Instance->State = Tcp4StateSynReceived;
    SynSend(Instance);
    return;
  }
  if (Instance->Retries == 0) RttSample(Instance, UINT32(Now(Instance) - Instance->RttStart));
  Instance->SndUna = Segment.Ack;
  Established(Instance);
  Instance->AckNow = true;
}

bool Acceptable(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  const UINT32 Window = ReceiveFree(Instance);
  const auto InWindow = [&](UINT32 Seq) {
    return SeqGe(Seq, Instance->RcvNxt) && SeqLt(Seq, Instance->RcvNxt + Window);
  };
  if (!Segment.SeqLength) return Window ? InWindow(Segment.Seq) : Segment.Seq == Instance->RcvNxt;
  if (!Window) return false;
  return InWindow(Segment.Seq) || InWindow(Segment.Seq + Segment.SeqLength - 1);
}

void AckArrive(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  const UINT32 Ack = Segment.Ack;
  const UINT32 Window = UINT32(Segment.Window) << Instance->SendShift;
  const UINT32 InFlight = Instance->SndMax - Instance->SndUna;
  if (SeqGt(Ack, Instance->SndUna)) {
    const UINT32 Acked = Ack - Instance->SndUna;
    const UINT32 End = DataEnd(Instance);
    const UINT32 DataAcked = SeqLt(Ack, End) ? Ack : End;
    if (SeqGt(DataAcked, Instance->SendBase)) {
      Instance->SendLength -= DataAcked - Instance->SendBase;
      Instance->SendBase = DataAcked;
    }
    Instance->SndUna = Ack;
    if (SeqLt(Instance->SndNxt, Ack)) Instance->SndNxt = Ack;
    if (Instance->RttTiming && SeqGe(Ack, Instance->RttSeq)) {
      RttSample(Instance, UINT32(Now(Instance) - Instance->RttStart));
      Instance->RttTiming = false;
    }
    Instance->Retries = 0;
    Instance->Backoff = 0;
    Instance->RetransmitSince = 0;
    if (Instance->FastRecovery) {
      if (SeqGe(Ack, Instance->Recover)) {
        Instance->Cwnd = Instance->Ssthresh;
        Instance->FastRecovery = false;
      } else {
        // Part of the window is still missing: send its first hole at once.
        Instance->Cwnd = Instance->Cwnd > Acked ? Instance->Cwnd - Acked + Instance->SendMss : Instance->SendMss;
        RetransmitFirst(Instance);
      }
    } else if (Instance->Cwnd < Instance->Ssthresh) {
      Instance->Cwnd += Smaller(Acked, Instance->SendMss);
    } else {
      Instance->Cwnd += Larger(1, Instance->SendMss * Instance->SendMss / Instance->Cwnd);
    }
    Instance->DupAcks = 0;
    Instance->RetransmitAt = Instance->SndMax != Instance->SndUna ? Now(Instance) + RetransmitDelay(Instance) : 0;
  } else if (Ack == Instance->SndUna && !Segment.Length && !(Segment.Flags & TCP_FIN) && Window == Instance->SndWnd &&
             Window && InFlight) {
    if (++Instance->DupAcks == 3 && !Instance->FastRecovery) {
      Instance->Ssthresh = Larger(InFlight / 2, 2 * Instance->SendMss);
      Instance->Recover = Instance->SndMax;
      Instance->FastRecovery = true;
      Instance->RttTiming = false;
      RetransmitFirst(Instance);
      Instance->Cwnd = Instance->Ssthresh + 3 * Instance->SendMss;
    } else if (Instance->FastRecovery) {
      Instance->Cwnd += Instance->SendMss;
    }
  }
  if (SeqLt(Instance->SndWl1, Segment.Seq) || (Instance->SndWl1 == Segment.Seq && SeqLe(Instance->SndWl2, Ack))) {
    // A closed window opens: the probe byte was refused unless acknowledged, and the waits start afresh.
    if (!Instance->SndWnd && Window) {
      if (Instance->SndNxt - Instance->SndUna <= 1) Instance->SndNxt = Instance->SndUna;
      Instance->Backoff = 0;
      Instance->RetransmitAt = Instance->SndNxt != Instance->SndUna ? Now(Instance) + RetransmitDelay(Instance) : 0;
    }
    Instance->SndWnd = Window;
    Instance->SndWl1 = Segment.Seq;
    Instance->SndWl2 = Ack;
    if (Window > Instance->MaxSndWnd) Instance->MaxSndWnd = Window;
    // A peer that answers the probes of its closed window is alive.
    if (!Window) {
      Instance->Retries = 0;
      Instance->RetransmitSince = 0;
    }
  }
}

// Joins held runs that RcvNxt has reached.
void HeldJoin(TCP_INSTANCE* Instance) {
  for (bool Moved = true; Moved;) {
    Moved = false;
    for (UINTN Index = 0; Index < Instance->HeldCount; ++Index) {
      const TCP_RUN Run = Instance->Held[Index];
      if (SeqGt(Run.Start, Instance->RcvNxt)) continue;
      if (SeqGt(Run.End, Instance->RcvNxt)) Instance->RcvNxt = Run.End;
      Instance->Held[Index] = Instance->Held[--Instance->HeldCount];
      Moved = true;
      break;
    }
  }
}

// Records [Start, End) as held, merging it with the runs it touches; false when no slot is left for it.
bool HeldAdd(TCP_INSTANCE* Instance, UINT32 Start, UINT32 End) {
  for (UINTN Index = 0; Index < Instance->HeldCount;) {
    const TCP_RUN Run = Instance->Held[Index];
    if (SeqGt(Start, Run.End) || SeqGt(Run.Start, End)) {
      ++Index;
      continue;
    }
    if (SeqLt(Run.Start, Start)) Start = Run.Start;
    if (SeqGt(Run.End, End)) End = Run.End;
    Instance->Held[Index] = Instance->Held[--Instance->HeldCount];
  }
  if (Instance->HeldCount == TCP_HELD_LARGEST) return false;
  Instance->Held[Instance->HeldCount++] = {Start, End};
  return true;
}

void DataArrive(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  UINT32 Start = Segment.Seq;
  const UINT8* Data = Segment.Data;
  UINT32 End = Segment.Seq + Segment.Length;
  Instance->AckNow = true;
  if (SeqLt(Start, Instance->RcvNxt)) {
    if (SeqLe(End, Instance->RcvNxt)) return;
    Data += Instance->RcvNxt - Start;
    Start = Instance->RcvNxt;
  }
  const UINT32 Limit = Instance->ReadSeq + Instance->ReceiveRing.Size;
  if (SeqGt(End, Limit)) End = Limit;
  if (!SeqLt(Start, End)) return;
  if (Instance->PeerFinSeen && SeqGt(End, Instance->PeerFinSeq)) return;
  if (Start != Instance->RcvNxt) {
    if (!HeldAdd(Instance, Start, End)) return;
    TcpRingWrite(&Instance->ReceiveRing, Start, Data, End - Start);
    return;
  }
  TcpRingWrite(&Instance->ReceiveRing, Start, Data, End - Start);
  Instance->RcvNxt = End;
  HeldJoin(Instance);
}

void FinConsume(TCP_INSTANCE* Instance) {
  if (!Instance->PeerFinSeen || Instance->RcvNxt != Instance->PeerFinSeq) return;
  Instance->PeerFinSeen = false;
  Instance->PeerClosed = true;
  Instance->RcvNxt += 1;
  Instance->AckNow = true;
  switch (Instance->State) {
    case Tcp4StateEstablished: Instance->State = Tcp4StateCloseWait; break;
    case Tcp4StateFinWait1: Instance->State = FinAcked(Instance) ? Tcp4StateTimeWait : Tcp4StateClosing; break;
    case Tcp4StateFinWait2: Instance->State = Tcp4StateTimeWait; break;
    default: break;
  }
}

void TimeWaitEnter(TCP_INSTANCE* Instance) {
  Instance->State = Tcp4StateTimeWait;
  Instance->RetransmitAt = 0;
  const UINT64 Wait = Instance->Option.TimeWaitTimeout ? Instance->Option.TimeWaitTimeout * 1000ULL : TIME_WAIT_DEFAULT;
  Instance->StateTimerAt = Now(Instance) + Wait;
  CloseFinish(Instance, EFI_SUCCESS);
}

void SegmentArrive(TCP_INSTANCE* Instance, const TCP_SEGMENT& Segment) {
  if (Instance->State == Tcp4StateSynSent) {
    SynSentArrive(Instance, Segment);
    return;
  }
  if (!Synchronised(Instance->State)) return;
  if (!Acceptable(Instance, Segment)) {
    if (!(Segment.Flags & TCP_RST)) Instance->AckNow = true;
    return;
  }
  // A reset counts only at exactly the next sequence number; one elsewhere in the window gets a challenge ACK,
  // and so does a SYN, which a blind attacker could otherwise use to end the connection.
  if (Segment.Flags & TCP_RST) {
    if (Segment.Seq != Instance->RcvNxt) {
      Instance->AckNow = true;
      return;
    }
    const bool Opening = Instance->State == Tcp4StateSynReceived;
    TcpConnectionAbort(Instance, Opening ? EFI_CONNECTION_REFUSED : EFI_CONNECTION_RESET, false);
    return;
  }
  if (Segment.Flags & TCP_SYN) {
    Instance->AckNow = true;
    return;
  }
  if (!(Segment.Flags & TCP_ACK)) return;
  if (Instance->State == Tcp4StateSynReceived) {
    if (SeqLe(Segment.Ack, Instance->SndUna) || SeqGt(Segment.Ack, Instance->SndNxt)) {
      ResetSend(Instance, Segment.Ack, 0, 0);
      return;
    }
    Instance->SndUna = Segment.Ack;
    Established(Instance);
  }
  if (SeqGt(Segment.Ack, Instance->SndMax)) {
    Instance->AckNow = true;
    return;
  }
  if (SeqLt(Segment.Ack, Instance->SndUna - Instance->MaxSndWnd)) {
    Instance->AckNow = true;
    return;
  }
  AckArrive(Instance, Segment);
  if (FinAcked(Instance)) {
    if (Instance->State == Tcp4StateFinWait1) {
      Instance->State = Tcp4StateFinWait2;
      const UINT64 Wait = Instance->Option.FinTimeout ? Instance->Option.FinTimeout * 1000ULL : FIN_WAIT_DEFAULT;
      Instance->StateTimerAt = Now(Instance) + Wait;
    } else if (Instance->State == Tcp4StateClosing) {
      TimeWaitEnter(Instance);
    } else if (Instance->State == Tcp4StateLastAck) {
      Instance->State = Tcp4StateClosed;
      Instance->RetransmitAt = 0;
      CloseFinish(Instance, EFI_SUCCESS);
      return;
    }
  }
  const EFI_TCP4_CONNECTION_STATE State = Instance->State;
  if (State == Tcp4StateTimeWait) {
    if (Segment.Flags & TCP_FIN) TimeWaitEnter(Instance);
    Instance->AckNow = Instance->AckNow || (Segment.Flags & TCP_FIN);
    return;
  }
  const bool Open = State == Tcp4StateEstablished || State == Tcp4StateFinWait1 || State == Tcp4StateFinWait2;
  if (!Open) return;
  if (Segment.Length) DataArrive(Instance, Segment);
  if ((Segment.Flags & TCP_FIN) && !Instance->PeerFinSeen) {
    const UINT32 FinSeq = Segment.Seq + Segment.Length;
    if (SeqGe(FinSeq, Instance->RcvNxt) && SeqLt(FinSeq, Instance->ReadSeq + Instance->ReceiveRing.Size)) {
      Instance->PeerFinSeen = true;
      Instance->PeerFinSeq = FinSeq;
    }
    Instance->AckNow = true;
  }
  FinConsume(Instance);
  if (Instance->State == Tcp4StateTimeWait) TimeWaitEnter(Instance);
}

void DatagramArrive(TCP_INSTANCE* Instance, const EFI_IP4_RECEIVE_DATA* Rx) {
  if (!Rx->Header || Rx->Header->Protocol != TCP_PROTOCOL || !Rx->DataLength || Rx->DataLength > 0xFFFF) return;
  if (memcmp(Rx->Header->SourceAddress.Addr, Instance->Config.AccessPoint.RemoteAddress.Addr, 4) != 0) return;
  if (memcmp(Rx->Header->DestinationAddress.Addr, Instance->Local.Addr, 4) != 0) return;
  const UINT8* Bytes = static_cast<const UINT8*>(Rx->FragmentTable[0].FragmentBuffer);
  UINT8* Joined = nullptr;
  if (Rx->FragmentCount != 1 || Rx->FragmentTable[0].FragmentLength != Rx->DataLength) {
    Joined = static_cast<UINT8*>(PoolAlloc(Rx->DataLength));
    if (!Joined) return;
    UINT32 At = 0;
    for (UINT32 Index = 0; Index < Rx->FragmentCount && At < Rx->DataLength; ++Index) {
      const UINT32 Take = Smaller(Rx->FragmentTable[Index].FragmentLength, Rx->DataLength - At);
      memcpy(Joined + At, Rx->FragmentTable[Index].FragmentBuffer, Take);
      At += Take;
    }
    if (At < Rx->DataLength) {
      PoolFree(Joined);
      return;
    }
    Bytes = Joined;
  }
  TCP_SEGMENT Segment;
  if (TcpSegmentParse(Rx->Header->SourceAddress, Rx->Header->DestinationAddress, Bytes, Rx->DataLength, &Segment) &&
      Segment.DestinationPort == Instance->Config.AccessPoint.StationPort &&
      Segment.SourcePort == Instance->Config.AccessPoint.RemotePort)
    SegmentArrive(Instance, Segment);
  if (Joined) PoolFree(Joined);
}

void ReceivePost(TCP_INSTANCE* Instance) {
  if (Instance->RxPosted || !Instance->Configured || Instance->Destroying) return;
  Instance->IpRx.Status = EFI_NOT_READY;
  Instance->IpRx.Packet.RxData = nullptr;
  Instance->RxPosted = !EFI_ERROR(Instance->Ip->Receive(Instance->Ip, &Instance->IpRx));
}

// The receive token is examined here rather than in its notify, which cannot run while a caller polls at
// TPL_CALLBACK.
void InputRun(TCP_INSTANCE* Instance) {
  for (UINTN Taken = 0; Taken < INPUT_BATCH && Instance->RxPosted && Instance->IpRx.Status != EFI_NOT_READY; ++Taken) {
    Instance->RxPosted = false;
    const EFI_STATUS Status = Instance->IpRx.Status;
    if (EFI_IP4_RECEIVE_DATA* Rx = Instance->IpRx.Packet.RxData; Status == EFI_SUCCESS && Rx) {
      DatagramArrive(Instance, Rx);
      LibBootServices->SignalEvent(Rx->RecycleSignal);
    }
    if (Status == EFI_ABORTED) return;
    ReceivePost(Instance);
  }
  ReceivePost(Instance);
}

void RetransmitExpired(TCP_INSTANCE* Instance) {
  if (Instance->State == Tcp4StateSynSent || Instance->State == Tcp4StateSynReceived) {
    ++Instance->Retries;
    if (Instance->Backoff < BACKOFF_LARGEST) ++Instance->Backoff;
    SynSend(Instance);
    return;
  }
  if (!Synchronised(Instance->State) || Instance->State == Tcp4StateTimeWait) return;
  const UINT32 Allowed = Instance->Option.DataRetries ? Instance->Option.DataRetries : DATA_RETRIES_DEFAULT;
  if (!Instance->RetransmitSince) Instance->RetransmitSince = Now(Instance);
  if (++Instance->Retries > Allowed || Now(Instance) - Instance->RetransmitSince > GIVE_UP_LONGEST) {
    TcpConnectionAbort(Instance, EFI_TIMEOUT, true);
    return;
  }
  const UINT32 InFlight = Instance->SndMax - Instance->SndUna;
  if (InFlight) {
    Instance->Ssthresh = Larger(InFlight / 2, 2 * Instance->SendMss);
    Instance->Cwnd = Instance->SendMss;
  }
  Instance->SndNxt = Instance->SndUna;
  Instance->RttTiming = false;
  Instance->FastRecovery = false;
  Instance->DupAcks = 0;
  if (Instance->Backoff < BACKOFF_LARGEST) ++Instance->Backoff;
  Output(Instance, true);
}

void TimersRun(TCP_INSTANCE* Instance) {
  const UINT64 At = Now(Instance);
  if (Instance->RetransmitAt && At >= Instance->RetransmitAt) {
    Instance->RetransmitAt = 0;
    RetransmitExpired(Instance);
  }
  if (!Instance->StateTimerAt || At < Instance->StateTimerAt) return;
  Instance->StateTimerAt = 0;
  switch (Instance->State) {
    case Tcp4StateSynSent:
    case Tcp4StateSynReceived:
      TcpConnectionAbort(Instance, EFI_TIMEOUT, Instance->State == Tcp4StateSynReceived);
      break;
    case Tcp4StateFinWait2:
      // Our data and FIN are acknowledged; the peer merely never closed its side.
      CloseFinish(Instance, EFI_SUCCESS);
      TcpConnectionAbort(Instance, EFI_SUCCESS, true);
      break;
    case Tcp4StateTimeWait: Instance->State = Tcp4StateClosed; break;
    default: break;
  }
}

}  // namespace

void TcpTokenFinish(EFI_TCP4_COMPLETION_TOKEN* Token, EFI_STATUS Status) {
  Token->Status = Status;
  LibBootServices->SignalEvent(Token->Event);
}

void TcpOutgoingReap(TCP_INSTANCE* Instance, bool All) {
  NetEach<TCP_OUTGOING>(&Instance->Outgoing, [&](TCP_OUTGOING* Out) {
    if (!All && Out->Token.Status == EFI_NOT_READY) return;
    ListRemove(&Out->Link);
    --Instance->OutgoingCount;
    LibBootServices->CloseEvent(Out->Token.Event);
    PoolFree(Out);
  });
  if (All || Instance->Reset.Token.Status != EFI_NOT_READY) Instance->ResetBusy = false;
}

EFI_STATUS TcpConnectionInit(TCP_INSTANCE* Instance) {
  TCP_RING Send = {nullptr, RingSize(Instance->Option.SendBufferSize), 0};
  TCP_RING Receive = {nullptr, RingSize(Instance->Option.ReceiveBufferSize), 0};
  Send.Bytes = static_cast<UINT8*>(PoolAlloc(Send.Size));
  Receive.Bytes = static_cast<UINT8*>(PoolAlloc(Receive.Size));
  EFI_EVENT ResetEvent = nullptr;
  if (!Send.Bytes || !Receive.Bytes ||
      EFI_ERROR(LibBootServices->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &ResetEvent))) {
    if (Send.Bytes) PoolFree(Send.Bytes);
    if (Receive.Bytes) PoolFree(Receive.Bytes);
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->SendRing = Send;
  Instance->ReceiveRing = Receive;
  Instance->Reset = {};
  Instance->Reset.Token.Event = ResetEvent;
  Instance->Reset.Segment = Instance->ResetSegment;
  Instance->ResetBusy = false;
  Instance->State = Tcp4StateClosed;
  Instance->Error = EFI_SUCCESS;
  Instance->Rto = RTO_INITIAL;
  Instance->ReceiveShift = 0;
  if (Instance->Option.EnableWindowScaling)
    while ((Receive.Size >> Instance->ReceiveShift) > 0xFFFF) ++Instance->ReceiveShift;
  return EFI_SUCCESS;
}

void TcpConnectionRelease(TCP_INSTANCE* Instance) {
  if (Instance->SendRing.Bytes) PoolFree(Instance->SendRing.Bytes);
  if (Instance->ReceiveRing.Bytes) PoolFree(Instance->ReceiveRing.Bytes);
  if (Instance->Reset.Token.Event) LibBootServices->CloseEvent(Instance->Reset.Token.Event);
  Instance->Reset = {};
  Instance->ResetBusy = false;
  // The connection's part of the record starts afresh; what the child owns stays.
  const size_t From = offsetof(TCP_INSTANCE, State);
  memset(reinterpret_cast<UINT8*>(Instance) + From, 0, sizeof(TCP_INSTANCE) - From);
}

EFI_STATUS TcpConnectionOpen(TCP_INSTANCE* Instance) {
  // An initial sequence number that a blind attacker cannot guess: the time stamp counter mixed with the ends.
  UINT64 Mix = SeamReadTsc() ^ (UINT64(Instance->Config.AccessPoint.StationPort) << 48) ^
               (UINT64(Instance->Config.AccessPoint.RemotePort) << 32) ^ Now(Instance) * 0x9E3779B97F4A7C15ULL;
  Mix ^= Mix >> 29;
  Mix *= 0xBF58476D1CE4E5B9ULL;
  Mix ^= Mix >> 32;
  Instance->Iss = UINT32(Mix);
  Instance->SndUna = Instance->Iss;
  Instance->SndNxt = Instance->Iss + 1;
  Instance->SndMax = Instance->SndNxt;
  Instance->SendBase = Instance->SndNxt;
  Instance->SendRing.Origin = Instance->SendBase;
  Instance->SendLength = 0;
  Instance->State = Tcp4StateSynSent;
  Instance->Connected = true;
  Instance->Retries = 0;
  Instance->RttStart = Now(Instance);
  const UINT64 Limit =
      Instance->Option.ConnectionTimeout ? Instance->Option.ConnectionTimeout * 1000ULL : CONNECT_DEFAULT;
  Instance->StateTimerAt = Now(Instance) + Limit;
  SynSend(Instance);
  return EFI_SUCCESS;
}

void TcpConnectionClose(TCP_INSTANCE* Instance) {
  Instance->FinQueued = true;
  TcpConnectionRun(Instance);
}

void TcpConnectionAbort(TCP_INSTANCE* Instance, EFI_STATUS Status, bool SendReset) {
  const EFI_TCP4_CONNECTION_STATE State = Instance->State;
  if (SendReset && Synchronised(State) && State != Tcp4StateTimeWait)
    ResetSend(Instance, Instance->SndMax, Instance->RcvNxt, TCP_ACK);
  Instance->State = Tcp4StateClosed;
  if (EFI_ERROR(Status)) {
    // A failed connection's unread bytes go with it.
    Instance->Error = Status;
    Instance->PeerClosed = false;
    Instance->ReadSeq = Instance->RcvNxt;
  }
  Instance->RetransmitAt = 0;
  Instance->StateTimerAt = 0;
  Instance->HeldCount = 0;
  TokensFail(Instance, EFI_ERROR(Status) ? Status : EFI_CONNECTION_FIN);
}

void TcpConnectionRun(TCP_INSTANCE* Instance) {
  if (!Instance->Configured || Instance->Running) return;
  Instance->Running = true;
  if (!TcpBootServicesEnded) TcpOutgoingReap(Instance, false);
  InputRun(Instance);
  TimersRun(Instance);
  if (Instance->State == Tcp4StateEstablished || Instance->State == Tcp4StateCloseWait) SendsTake(Instance);
  ReceivesFill(Instance);
  Output(Instance);
  Instance->Running = false;
}
