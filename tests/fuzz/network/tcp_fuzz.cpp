// TCP segments from a peer into the network core's TCP4, on a connection that the scripted peer has just set up.
// The input is a run of segments: a flags byte, signed sequence and acknowledgement offsets from what the
// connection expects, the window, an options length, the options, a data length and the data. A receive is
// waiting; whatever the segments say, the connection ends when the child goes.
#include <cstring>
#include <vector>

#include "firmware-core/network/tcp4/tcp_peer_fixture.h"
#include "fuzz/persistent_fixture.h"

namespace {
struct Connection : PersistentFixture<Tcp4Test> {
  void Ready() override { Received = NewEvent(); }
  void Segments(const UINT8* Data, size_t Size) {
    if (Tcp) DestroyChild(TcpHandle);
    Tcp = nullptr;
    TcpHandle = nullptr;  // a new handle for the new child
    Peer = TCP_PEER{};
    Sent.clear();
    Tcp = NewChild(&TcpHandle);
    if (!Tcp) return;
    if (Connect(Tcp) != EFI_SUCCESS) {
      DestroyChild(TcpHandle);
      Tcp = nullptr;
      return;
    }
    FRAME Buffer(2048);
    EFI_TCP4_RECEIVE_DATA Rx{};
    Rx.DataLength = UINT32(Buffer.size());
    Rx.FragmentCount = 1;
    Rx.FragmentTable[0] = {UINT32(Buffer.size()), Buffer.data()};
    EFI_TCP4_IO_TOKEN Token{};
    Token.CompletionToken.Event = Received;
    Token.Packet.RxData = &Rx;
    Tcp->Receive(Tcp, &Token);
    for (size_t At = 0; At + 9 <= Size;) {
      SEGMENT Segment = PeerSegment(Data[At]);
      Segment.Seq += UINT32(INT16(Data[At + 1] | Data[At + 2] << 8));
      Segment.Ack += UINT32(INT16(Data[At + 3] | Data[At + 4] << 8));
      Segment.Window = UINT16(Data[At + 5] | Data[At + 6] << 8);
      const size_t Options = std::min<size_t>(Data[At + 7] % 41, Size - At - 8);
      Segment.Options.assign(Data + At + 8, Data + At + 8 + Options);
      At += 8 + Options;
      if (At >= Size) break;
      const size_t Length = std::min<size_t>(Data[At], Size - At - 1);
      Segment.Data.assign(Data + At + 1, Data + At + 1 + Length);
      At += 1 + Length;
      PeerSend(Segment);
      Tcp->Poll(Tcp);
    }
    Drive(Tcp, [] { return false; }, 8);
    // The child goes while its receive token, on this stack, still lives.
    DestroyChild(TcpHandle);
    Tcp = nullptr;
    Bs()->CheckEvent(Received);
  }
  EFI_EVENT Received = nullptr;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<Tcp4Test>::Get<Connection>().Segments(Data, Size);
  return 0;
}
