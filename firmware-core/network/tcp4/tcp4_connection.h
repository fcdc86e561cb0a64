// One TCP connection of the TCP4 driver: its record, and the steps that the protocol members and the driver's
// timers call. Everything here runs at TPL_CALLBACK.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/tcp4.h"

constexpr UINT8 TCP_PROTOCOL = 6;
constexpr UINT32 TCP_HEADER = 20;
constexpr UINTN TCP_TOKENS_LARGEST = 32;  // transmit and receive tokens pending on one connection, each
constexpr UINTN TCP_HELD_LARGEST = 16;    // runs of out-of-order data held at once
constexpr UINTN TCP_OUTGOING_LARGEST = 256;

enum TCP_FLAG : UINT8 { TCP_FIN = 1, TCP_SYN = 2, TCP_RST = 4, TCP_PSH = 8, TCP_ACK = 16 };

struct TCP_SERVICE;

// A segment handed to the IPv4 child, until the child is done with it. Segment points into the record's own
// tail, or at a buffer of the connection for the one record that is kept ready for a reset.
struct TCP_OUTGOING {
  LIST_LINK Link;
  EFI_IP4_COMPLETION_TOKEN Token;
  EFI_IP4_TRANSMIT_DATA Tx;
  UINT8* Segment;
};

// Bytes by sequence number: the byte of sequence Seq lies at (Seq - Origin) & (Size - 1). Size is a power of two.
struct TCP_RING {
  UINT8* Bytes;
  UINT32 Size;
  UINT32 Origin;
};

// Out-of-order data already in the receive ring: [Start, End).
struct TCP_RUN {
  UINT32 Start;
  UINT32 End;
};

struct TCP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  TCP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_TCP4_PROTOCOL Protocol;
  EFI_HANDLE IpChild;
  EFI_IP4_PROTOCOL* Ip;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;  // installed on Handle while configured
  bool Configured;
  bool Destroying;
  bool Running;
  EFI_TCP4_CONFIG_DATA Config;  // ControlOption points at Option; StationPort holds the port in use
  EFI_TCP4_OPTION Option;
  EFI_IPv4_ADDRESS Local;  // the station address in use
  UINT32 ReceiveMss;       // what the interface carries, without headers

  EFI_IP4_COMPLETION_TOKEN IpRx;
  bool RxPosted;
  LIST_LINK Outgoing;  // TCP_OUTGOING
  UINTN OutgoingCount;
  TCP_OUTGOING Reset;  // ready at all times, so that an abort needs no memory
  bool ResetBusy;
  UINT8 ResetSegment[TCP_HEADER];

  // The connection.
  EFI_TCP4_CONNECTION_STATE State;
  EFI_STATUS Error;  // why it ended, for the tokens that come afterwards
  EFI_TCP4_CONNECTION_TOKEN* ConnectToken;
  EFI_TCP4_CLOSE_TOKEN* CloseToken;
  EFI_TCP4_IO_TOKEN* Sends[TCP_TOKENS_LARGEST];
  UINTN SendCount;
  UINT32 SendTaken;  // bytes of the first transmit token already in the ring
  EFI_TCP4_IO_TOKEN* Receives[TCP_TOKENS_LARGEST];
  UINTN ReceiveCount;

  TCP_RING SendRing;  // the bytes from SendBase on, SendLength of them
  UINT32 SendBase;
  UINT32 SendLength;
  UINT32 Iss, SndUna, SndNxt, SndMax, SndWnd, SndWl1, SndWl2, MaxSndWnd;
  UINT32 SendMss;
  UINT8 SendShift, ReceiveShift;
  bool FinQueued;  // the user closed: a FIN follows the data once every transmit token is in the ring
  bool Connected;  // Connect was called since Configure
  UINT32 Cwnd, Ssthresh, DupAcks, Recover;
  bool FastRecovery;

  TCP_RING ReceiveRing;  // unread bytes from ReadSeq to RcvNxt, then held runs
  UINT32 RcvNxt, ReadSeq;
  TCP_RUN Held[TCP_HELD_LARGEST];
  UINTN HeldCount;
  bool PeerFinSeen;  // a FIN arrived at PeerFinSeq, not yet reached by RcvNxt
  UINT32 PeerFinSeq;
  bool PeerClosed;        // the peer's FIN is consumed: after the unread bytes, receives fail
  UINT32 AdvertisedEdge;  // RcvNxt plus the window in the last segment sent
  bool AckNow;

  // Timing, in milliseconds of the service's clock.
  UINT64 RetransmitAt;  // 0: not armed; also the probe of a closed window
  UINT64 RetransmitSince;
  UINT32 Retries;
  UINT32 Rto, Srtt, RttVar;  // Rto as estimated; the timer waits Rto << Backoff
  UINT32 Backoff;
  bool RttKnown;
  bool RttTiming;
  UINT32 RttSeq;
  UINT64 RttStart;
  UINT64 StateTimerAt;  // connect deadline, FIN-WAIT-2 and TIME-WAIT ends
};

struct TCP_SERVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  EFI_HANDLE IpChild;  // opened BY_DRIVER so that the IPv4 driver's Stop reaches this one
  EFI_IP4_PROTOCOL* Ip;
  LIST_LINK Instances;
  UINT16 NextPort;
  volatile UINT64 Now;  // milliseconds, advanced by Tick at TPL_NOTIFY
  EFI_EVENT Tick;
  EFI_EVENT Background;
  EFI_EVENT Pace;
  UINTN ConfiguredCount;  // the timers run while it is not 0
};

// ---- The protocol members' steps (tcp4_connection.cpp) ----------------------------------------------------------

// Buffers, timers and the ready reset segment of a freshly configured instance; StationPort is chosen already.
EFI_STATUS TcpConnectionInit(TCP_INSTANCE* Instance);
// Ends the connection at once (a reset when synchronised), fails every token with Status and frees the
// buffers unless boot services are ending.
void TcpConnectionAbort(TCP_INSTANCE* Instance, EFI_STATUS Status, bool SendReset);
void TcpConnectionRelease(TCP_INSTANCE* Instance);
EFI_STATUS TcpConnectionOpen(TCP_INSTANCE* Instance);
// An orderly close: a FIN after the data queued so far.
void TcpConnectionClose(TCP_INSTANCE* Instance);
// Takes in what the IPv4 child received, runs the timers, fills receive tokens, takes transmit data and sends.
void TcpConnectionRun(TCP_INSTANCE* Instance);
// Frees the segments the IPv4 child is done with.
void TcpOutgoingReap(TCP_INSTANCE* Instance, bool All);
void TcpTokenFinish(EFI_TCP4_COMPLETION_TOKEN* Token, EFI_STATUS Status);
// Set once boot services end: from then on nothing is freed.
extern bool TcpBootServicesEnded;

// Bytes received and not yet read; the peer's FIN takes a sequence number but is no byte.
inline UINT32 TcpUnread(const TCP_INSTANCE* Instance) {
  return Instance->RcvNxt - Instance->ReadSeq - (Instance->PeerClosed ? 1 : 0);
}

// ---- Segments (tcp4_segment.cpp) -----------------------------------------------------------------------------

inline bool SeqLt(UINT32 A, UINT32 B) { return INT32(A - B) < 0; }
inline bool SeqLe(UINT32 A, UINT32 B) { return INT32(A - B) <= 0; }
inline bool SeqGt(UINT32 A, UINT32 B) { return INT32(A - B) > 0; }
inline bool SeqGe(UINT32 A, UINT32 B) { return INT32(A - B) >= 0; }

// An arrived segment, checked: its header fields in host order, its options, and its data in place.
struct TCP_SEGMENT {
  UINT16 SourcePort, DestinationPort;
  UINT32 Seq, Ack;
  UINT8 Flags;
  UINT16 Window;
  UINT16 Mss;   // 0: no option
  INT16 Shift;  // -1: no option
  const UINT8* Data;
  UINT32 Length;     // data bytes
  UINT32 SeqLength;  // data plus SYN and FIN
};

// Parses Bytes (the IPv4 payload); false for a bad checksum, a short header or an option with a bad length.
bool TcpSegmentParse(const EFI_IPv4_ADDRESS& Source, const EFI_IPv4_ADDRESS& Destination, const UINT8* Bytes,
                     UINT32 Length, TCP_SEGMENT* Segment);
// Fills the header of a segment of TotalLength bytes (header, options and data already in place) and its sum.
void TcpHeaderFinish(UINT8* Segment, UINT32 HeaderLength, UINT32 TotalLength, const EFI_IPv4_ADDRESS& Source,
                     const EFI_IPv4_ADDRESS& Destination);
void TcpPut32(UINT8* At, UINT32 Value);

// Copies between a ring and flat memory, across the ring's end.
void TcpRingWrite(TCP_RING* Ring, UINT32 Seq, const UINT8* Bytes, UINT32 Length);
void TcpRingRead(const TCP_RING* Ring, UINT32 Seq, UINT8* Bytes, UINT32 Length);
