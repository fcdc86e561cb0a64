// The frame relay: QEMU's filter-redirector writes each frame as a 32-bit big-endian length and the frame, and
// reads frames back in the same form.
#include "machine/iscsi-targets/frame_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "machine/iscsi-targets/iscsi_fixtures.h"

namespace {
// Two addresses of 6 bytes and a 2-byte type, which is why the type is read at offset 12. A VLAN
// tag is not expected.
constexpr size_t ETHERNET = 14;
constexpr int FLUSH_MS = 20;  // a held segment goes out alone when nothing follows it this soon

// Network byte order: the bytes 08 00 give 0x0800.
uint16_t Get16(const uint8_t* At) { return uint16_t(At[0] << 8 | At[1]); }
void Put16(uint8_t* At, uint16_t Value) {
  At[0] = uint8_t(Value >> 8);
  At[1] = uint8_t(Value);
}
// Adds up 16-bit words for the Internet checksum without folding the carries, so a sum can be
// passed on through Sum. An odd last byte counts as the high half of a word padded with zero.
uint32_t Sum16(const uint8_t* Data, size_t Length, uint32_t Sum = 0) {
  for (size_t Index = 0; Index + 1 < Length; Index += 2) Sum += Get16(Data + Index);
  if (Length & 1) Sum += uint32_t(Data[Length - 1]) << 8;
  return Sum;
}
// Adds the carries back until 16 bits remain, then inverts: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF,
// and the result is 0.
uint16_t Fold(uint32_t Sum) {
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return uint16_t(~Sum);
}

// True for IPv4 frames with protocol 6. ARP, UDP and IPv6 give false, so Pass neither drops nor
// holds them.
bool IsTcp(const std::vector<uint8_t>& Frame) {
  return Frame.size() >= ETHERNET + 20 && Get16(&Frame[12]) == 0x0800 && Frame[ETHERNET + 9] == 6;
}

// Returns a listening socket or -1. A socket file left by an earlier run is unlinked first, since
// bind fails on a path that exists.
int Listen(const std::string& Path) {
  const int Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  Path.copy(Address.sun_path, sizeof(Address.sun_path) - 1);
  unlink(Path.c_str());
  if (bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Socket, 1) != 0) {
    close(Socket);
    return -1;
  }
  return Socket;
}

}  // namespace

// The sockets listen before the constructor returns, so QEMU can connect as soon as it is started
// with Arguments().
FrameRelay::FrameRelay(const std::string& Folder, const std::string& NetdevId, const FRAME_RELAY_POLICY& Policy)
    : Folder_(Folder), Netdev_(NetdevId), Policy_(Policy) {
  // Way 0 carries frames from the guest and way 1 frames to it; only the latter can hold the DHCP
  // replies to extend.
  Ways_[1].ToGuest = true;
  for (int Way = 0; Way < 2; ++Way)
    for (int End = 0; End < 2; ++End)
      Ways_[Way].Listeners[End] = Listen(Folder_ + "/relay-" + std::to_string(Way) + (End == 0 ? "-out" : "-in"));
  if (pipe2(Stop_, O_CLOEXEC) == 0) Thread_ = std::thread([this] { Run(); });
}

// The byte in the pipe wakes Run from poll. The thread is joined before any descriptor is closed,
// because it uses them until it returns.
FrameRelay::~FrameRelay() {
  if (Stop_[1] >= 0 && write(Stop_[1], "x", 1) == 1 && Thread_.joinable()) Thread_.join();
  for (auto& Way : Ways_)
    for (const int Descriptor : {Way.Listeners[0], Way.Listeners[1], Way.Out, Way.In})
      if (Descriptor >= 0) close(Descriptor);
  for (const int Descriptor : Stop_)
    if (Descriptor >= 0) close(Descriptor);
}

std::vector<std::string> FrameRelay::Arguments() const {
  std::vector<std::string> Result;
  // rx: what the guest sends to the netdev; tx: what the netdev sends to the guest.
  const char* QUEUES[2] = {"rx", "tx"};
  for (int Way = 0; Way < 2; ++Way) {
    // For netdev n0, way 0 gets the filter n0-relay0 with the sockets n0-relay0o and n0-relay0i,
    // on the paths relay-0-out and relay-0-in. These must match the names the constructor listens
    // on.
    const std::string Name = Netdev_ + "-relay" + std::to_string(Way);
    const std::string Path = Folder_ + "/relay-" + std::to_string(Way);
    Result.insert(Result.end(), {"-chardev", "socket,id=" + Name + "o,path=" + Path + "-out", "-chardev",
                                 "socket,id=" + Name + "i,path=" + Path + "-in", "-object",
                                 "filter-redirector,id=" + Name + ",netdev=" + Netdev_ + ",queue=" + QUEUES[Way] +
                                     ",outdev=" + Name + "o,indev=" + Name + "i"});
  }
  return Result;
}

// True about once in Every calls, not at each Every-th one. It uses the upper half of the seed
// because the low bits of such a generator repeat after short periods. With 0 the seed does not
// advance.
bool FrameRelay::Draw(unsigned Every) {
  if (Every == 0) return false;
  Seed_ = Seed_ * 1103515245 + 12345;
  return (Seed_ >> 16) % Every == 0;
}

void FrameRelay::Send(DIRECTION& Way, const std::vector<uint8_t>& Frame) {
  // A frame that comes before QEMU has connected the reading end is discarded and not counted.
  if (Way.In < 0) return;
  // The length goes first, high byte first: 1514 bytes are announced as 00 00 05 EA.
  const uint8_t Length[4] = {uint8_t(Frame.size() >> 24), uint8_t(Frame.size() >> 16), uint8_t(Frame.size() >> 8),
                             uint8_t(Frame.size())};
  if (SendAll(Way.In, Length, 4) && SendAll(Way.In, Frame.data(), Frame.size())) Passed_++;
}

void FrameRelay::Pass(DIRECTION& Way, std::vector<uint8_t> Frame) {
  if (Way.ToGuest && !Policy_.RootPath.empty() && AddRootPath(Frame, Policy_.RootPath)) RootPaths_++;
  if (IsTcp(Frame)) {
    if (Draw(Policy_.DropEvery)) {
      Dropped_++;
      return;
    }
    // Only one segment waits per direction. With A held, B is sent and then A; if B is dropped
    // instead, A goes on waiting for the next frame or the timeout.
    if (Way.Held.empty() && Draw(Policy_.SwapEvery)) {
      Way.Held = std::move(Frame);
      Swapped_++;
      return;
    }
  }
  // Any frame sent releases the held segment, even one that is not TCP.
  Send(Way, Frame);
  if (!Way.Held.empty()) {
    Send(Way, Way.Held);
    Way.Held.clear();
  }
}

void FrameRelay::Run() {
  for (;;) {
    // The stop pipe is always entry 0, which the check after poll relies on. The rest of the list
    // changes as sockets are accepted and closed, so it is built anew each round.
    std::vector<pollfd> Waits = {{Stop_[0], POLLIN, 0}};
    bool Holding = false;
    for (auto& Way : Ways_) {
      for (const int Listener : Way.Listeners)
        if (Listener >= 0) Waits.push_back({Listener, POLLIN, 0});
      if (Way.Out >= 0) Waits.push_back({Way.Out, POLLIN, 0});
      Holding = Holding || !Way.Held.empty();
    }
    // Without a held segment there is nothing to flush, so poll waits without a limit.
    const int Ready = poll(Waits.data(), Waits.size(), Holding ? FLUSH_MS : -1);
    if (Ready < 0 || Waits[0].revents) return;
    if (Ready == 0) {
      for (auto& Way : Ways_) {
        if (Way.Held.empty()) continue;
        Send(Way, Way.Held);
        Way.Held.clear();
      }
      continue;
    }
    // A closed listener's number may come back from accept: this round's poll results say nothing of it, so
    // reading waits for the next round.
    bool Accepted = false;
    for (auto& Way : Ways_) {
      for (int End = 0; End < 2; ++End) {
        int& Listener = Way.Listeners[End];
        const auto Wait = std::find_if(Waits.begin(), Waits.end(), [&](const pollfd& P) { return P.fd == Listener; });
        if (Listener < 0 || Wait == Waits.end() || !Wait->revents) continue;
        (End == 0 ? Way.Out : Way.In) = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Each socket serves one connection, so its listener is closed and set to -1, which keeps
        // it out of later rounds.
        close(Listener);
        Listener = -1;
        Accepted = true;
      }
    }
    if (Accepted) continue;
    for (auto& Way : Ways_) {
      const auto Wait = std::find_if(Waits.begin(), Waits.end(), [&](const pollfd& P) { return P.fd == Way.Out; });
      if (Way.Out < 0 || Wait == Waits.end() || !Wait->revents) continue;
      uint8_t Buffer[65536];
      const ssize_t Count = read(Way.Out, Buffer, sizeof(Buffer));
      // End of stream or an error closes this end only; the other direction keeps running.
      if (Count <= 0) {
        close(Way.Out);
        Way.Out = -1;
        continue;
      }
      Way.Pending.insert(Way.Pending.end(), Buffer, Buffer + Count);
      // A read may end inside a frame or bring several. With a length of 60 the frame is taken
      // once 64 bytes are there; until then its prefix stays in Pending and is read again.
      while (Way.Pending.size() >= 4) {
        const size_t Length =
            size_t(Way.Pending[0]) << 24 | size_t(Way.Pending[1]) << 16 | size_t(Way.Pending[2]) << 8 | Way.Pending[3];
        if (Way.Pending.size() < 4 + Length) break;
        std::vector<uint8_t> Frame(Way.Pending.begin() + 4, Way.Pending.begin() + long(4 + Length));
        Way.Pending.erase(Way.Pending.begin(), Way.Pending.begin() + long(4 + Length));
        Pass(Way, std::move(Frame));
      }
    }
  }
}

bool FrameRelay::AddRootPath(std::vector<uint8_t>& Frame, const std::string& RootPath) {
  if (RootPath.size() > 255 || Frame.size() < ETHERNET + 20 || Get16(&Frame[12]) != 0x0800) return false;
  uint8_t* Ip = &Frame[ETHERNET];
  // The low four bits count 32-bit words: 0x45 gives 20 bytes, so UDP starts at 34, BOOTP at 42
  // and the options at 282.
  const size_t IpLength = size_t(Ip[0] & 0x0F) * 4;
  const size_t Udp = ETHERNET + IpLength;
  const size_t Bootp = Udp + 8;
  const size_t Options = Bootp + 240;  // the fixed fields and the magic cookie
  // Accepts only UDP from port 67 to 68 with the BOOTP reply code 2, and only if the UDP length
  // fits in the frame.
  if (Ip[9] != 17 || Frame.size() < Options || Get16(&Frame[Udp]) != 67 || Get16(&Frame[Udp + 2]) != 68 ||
      Frame[Bootp] != 2 || Get16(&Frame[Udp + 4]) + Udp > Frame.size())
    return false;
  // The walk ends with the datagram and not with the frame, which may carry Ethernet padding.
  const size_t UdpEnd = Udp + Get16(&Frame[Udp + 4]);
  size_t At = Options;
  bool Reply = false;
  while (At < UdpEnd && Frame[At] != 255) {
    // Padding is a single byte with no length after it.
    if (Frame[At] == 0) {
      At++;
      continue;
    }
    if (At + 2 > UdpEnd || At + 2 + Frame[At + 1] > UdpEnd) return false;
    // Option 53 is the message type: 2 is an offer and 5 an acknowledgement.
    if (Frame[At] == 53 && Frame[At + 1] == 1) Reply = Frame[At + 2] == 2 || Frame[At + 2] == 5;
    if (Frame[At] == 17) return false;  // one is there already
    At += 2 + Frame[At + 1];
  }
  // At must have stopped on the end marker 255, since the new option goes in just before it.
  if (!Reply || At >= UdpEnd) return false;
  std::vector<uint8_t> Option = {17, uint8_t(RootPath.size())};
  Option.insert(Option.end(), RootPath.begin(), RootPath.end());
  Frame.insert(Frame.begin() + long(At), Option.begin(), Option.end());
  // The insertion may have moved the vector's storage, so the pointer is taken again.
  Ip = &Frame[ETHERNET];
  Put16(&Ip[2], uint16_t(Get16(&Ip[2]) + Option.size()));
  // The checksum field counts as zero while its own sum is formed; the UDP one below is treated
  // alike.
  Put16(&Ip[10], 0);
  Put16(&Ip[10], Fold(Sum16(Ip, IpLength)));
  const uint16_t UdpLength = uint16_t(Get16(&Frame[Udp + 4]) + Option.size());
  Put16(&Frame[Udp + 4], UdpLength);
  Put16(&Frame[Udp + 6], 0);
  // The pseudo-header: addresses, protocol and length.
  uint32_t Sum = Sum16(&Ip[12], 8) + 17 + UdpLength;
  uint16_t Checksum = Fold(Sum16(&Frame[Udp], UdpLength, Sum));
  // In UDP over IPv4 a checksum of 0 means that none was computed, so a computed 0 is sent as
  // 0xFFFF.
  Put16(&Frame[Udp + 6], Checksum == 0 ? 0xFFFF : Checksum);
  return true;
}
