// TCP4 over InetFour and the frame pipe, against a scripted peer at PEER_IP: it answers the handshake, takes
// the firmware's data in order (holding what comes early), sends its own data within the firmware's window and
// sends it again when no acknowledgement comes. Filters on both directions drop, duplicate or reorder segments.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "network/ipv4/inet_four_fixture.h"
#include "uefi/network/tcp4.h"

constexpr UINT16 PEER_PORT = 3260;

struct SEGMENT {
  UINT16 SourcePort = PEER_PORT, DestinationPort = 0;
  UINT32 Seq = 0, Ack = 0;
  UINT8 Flags = 0;
  UINT16 Window = 0xFFFF;
  FRAME Options;
  FRAME Data;
};

// A TCP segment inside an IPv4 datagram from the peer, with correct sums unless Spoil is set.
FRAME TcpDatagram(const SEGMENT& Segment, bool Spoil = false);
// The TCP segment of a datagram the firmware sent; false when it is none.
bool TcpParse(const FRAME& Datagram, SEGMENT* Segment);

struct TCP_PEER {
  bool Answer = true;          // false: a silent peer
  bool RefuseSyn = false;      // answers the SYN with a reset
  UINT32 Iss = 0xFFFFF000;     // near the wrap of the sequence space
  int Shift = 7;               // the window-scale option offered, -1 for none
  UINT32 Window = 256 * 1024;  // 0: data is refused, and acknowledged with a closed window
  UINT16 Mss = 1460;
  // The firmware's side as the peer sees it.
  UINT16 Port = 0;
  UINT32 RcvNxt = 0;
  UINT32 FirmwareIss = 0;
  UINT32 FirmwareWindow = 0;
  int FirmwareShift = -1;
  UINT16 FirmwareMss = 0;
  bool Synchronised = false;
  bool FinReceived = false;
  FRAME Received;  // the firmware's data, in order
  std::map<UINT32, FRAME> Early;
  // The peer's own data.
  FRAME ToSend;
  UINT32 SndUna = 0, SndNxt = 0;
  bool SendFin = false;
  int Stuck = 0;              // pumps without progress
  std::vector<SEGMENT> Seen;  // every segment the firmware sent
};

class Tcp4Test : public InetFourTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new child configured for PEER_IP:PEER_PORT with the given option (the driver's defaults when NULL).
  EFI_TCP4_PROTOCOL* NewChild(EFI_HANDLE* Handle, EFI_TCP4_OPTION* Option = nullptr, UINT16 StationPort = 0,
                              EFI_STATUS Expected = EFI_SUCCESS);
  EFI_STATUS DestroyChild(EFI_HANDLE Handle);
  // Connects Child and drives until the token completes; the token's status.
  EFI_STATUS Connect(EFI_TCP4_PROTOCOL* Child);
  // Polls Child (and lets the peer send) until Done, at most Rounds times.
  bool Drive(EFI_TCP4_PROTOCOL* Child, const std::function<bool()>& Done, int Rounds = 200000);
  // Lets virtual time pass in steps of 100 ms, until Done.
  bool Wait(const std::function<bool()>& Done, int Steps);
  void PeerSend(const SEGMENT& Segment, bool Spoil = false);
  // Whether the peer takes in and answers what the firmware sends (it records it either way).
  void Answer(bool On) { Peer.Answer = On; }
  // A segment from the peer with its current sequence and acknowledgement numbers.
  SEGMENT PeerSegment(UINT8 Flags, const FRAME& Data = {});
  // Sends what the peer's window and the firmware's allow, and again after a stall.
  void Pump();
  UINT64 NowMs();

  EFI_HANDLE TcpHandle = nullptr;
  EFI_TCP4_PROTOCOL* Tcp = nullptr;
  TCP_PEER Peer;
  // Filters of each direction: whether a segment goes on (the peer's data each time it is sent).
  std::function<bool(const SEGMENT&)> ToPeer, ToFirmware;
  // Every Nth segment of the peer's data is held back and sent after the next one.
  int ReorderEvery = 0;
  std::deque<SEGMENT> Held;
  int PeerSentCount = 0;

 private:
  void OnSegment(const SEGMENT& Segment);
};

// Transmit and receive records that live as long as the test.
struct TX {
  FRAME Data;
  EFI_TCP4_TRANSMIT_DATA Tx{};
  EFI_TCP4_IO_TOKEN Token{};
};
struct RX {
  FRAME Buffer;
  EFI_TCP4_RECEIVE_DATA Rx{};
  EFI_TCP4_IO_TOKEN Token{};
};
