// ping in the shell of the real ROM under QEMU against a peer that the test runs itself: QEMU's virtio-net is
// joined to a UDP socket on the loopback interface, one Ethernet frame a datagram, and the peer answers ARP and
// ICMP echo. It reassembles each request and sends every reply that does not fit one frame in fragments, so a
// large ping is answered only if the firmware fragments its request and reassembles the reply. (QEMU's user
// networking cannot show this: the one packaged here crashes on a datagram whose last fragment comes first, and
// ours leave tail first.)
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/fixtures/qemu_machine.h"
#include "machine/fixtures/serial_shell.h"

using testing::HasSubstr;

namespace {
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t PEER_MAC[6] = {0x52, 0x54, 0x00, 0x7e, 0x57, 0x01};
constexpr uint8_t PEER_IP[4] = {192, 168, 77, 1};
constexpr size_t ETHERNET_HEADER = 14;
constexpr size_t IP_HEADER = 20;
constexpr size_t FRAME_PAYLOAD = 1500;

uint16_t Get16(const uint8_t* At) { return uint16_t(At[0] << 8 | At[1]); }
void Put16(uint8_t* At, uint16_t Value) {
  At[0] = uint8_t(Value >> 8);
  At[1] = uint8_t(Value);
}

uint16_t Checksum(const uint8_t* Data, size_t Length) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) Sum += Get16(Data + Index);
  if (Length & 1) Sum += uint32_t(Data[Length - 1]) << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return uint16_t(~Sum);
}

// One datagram being put together from its fragments, by offset.
struct PENDING_DATAGRAM {
  std::map<size_t, Bytes> Pieces;
  size_t Total = SIZE_MAX;
  size_t Fragments = 0;
};

// What the peer saw of each echo request and sent back for it.
struct ECHO_SEEN {
  size_t Length;     // ICMP message length of the request
  size_t Fragments;  // frames the request arrived in
  size_t Replies;    // frames the reply left in
};

class EchoPeer {
 public:
  EchoPeer() {
    Socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address = Loopback(0);
    EXPECT_EQ(bind(Socket_, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
    socklen_t Size = sizeof(Address);
    getsockname(Socket_, reinterpret_cast<sockaddr*>(&Address), &Size);
    Port_ = ntohs(Address.sin_port);
    // QEMU binds its own end; an unused port is found by binding one and letting it go.
    const int Probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(Probe, 0) << "no socket to find a port with";
    if (Probe >= 0) {
      sockaddr_in Free = Loopback(0);
      EXPECT_EQ(bind(Probe, reinterpret_cast<sockaddr*>(&Free), sizeof(Free)), 0);
      Size = sizeof(Free);
      getsockname(Probe, reinterpret_cast<sockaddr*>(&Free), &Size);
      QemuPort_ = ntohs(Free.sin_port);
      close(Probe);
    }
    Thread_ = std::thread([this] { Serve(); });
  }
  ~EchoPeer() {
    Stop_ = true;
    Thread_.join();
    close(Socket_);
  }
  // QEMU's netdev: frames to and from this peer over the loopback interface only.
  std::string Netdev() const {
    return "socket,id=n0,udp=127.0.0.1:" + std::to_string(Port_) + ",localaddr=127.0.0.1:" + std::to_string(QemuPort_);
  }
  std::vector<ECHO_SEEN> Seen() {
    std::lock_guard Lock(Mutex_);
    return Seen_;
  }
  bool Ready() const { return Socket_ >= 0 && Port_ != 0 && QemuPort_ != 0; }

 private:
  static sockaddr_in Loopback(uint16_t Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Address;
  }

  void Serve() {
    while (!Stop_) {
      pollfd Poll = {.fd = Socket_, .events = POLLIN, .revents = 0};
      if (poll(&Poll, 1, 100) <= 0) continue;
      uint8_t Frame[65536];
      const ssize_t Length = recv(Socket_, Frame, sizeof(Frame), 0);
      if (Length < ssize_t(ETHERNET_HEADER)) continue;
      const Bytes Received(Frame, Frame + Length);
      const uint16_t Type = Get16(Frame + 12);
      if (Type == 0x0806) AnswerArp(Received);
      if (Type == 0x0800) TakeFragment(Received);
    }
  }

  void Send(const uint8_t* Destination, uint16_t Type, const Bytes& Payload) {
    Bytes Frame(ETHERNET_HEADER);
    std::copy(Destination, Destination + 6, Frame.begin());
    std::copy(PEER_MAC, PEER_MAC + 6, Frame.begin() + 6);
    Put16(&Frame[12], Type);
    Frame.insert(Frame.end(), Payload.begin(), Payload.end());
    const sockaddr_in To = Loopback(QemuPort_);
    sendto(Socket_, Frame.data(), Frame.size(), 0, reinterpret_cast<const sockaddr*>(&To), sizeof(To));
  }

  void AnswerArp(const Bytes& Frame) {
    if (Frame.size() < ETHERNET_HEADER + 28) return;
    const uint8_t* Arp = &Frame[ETHERNET_HEADER];
    if (Get16(Arp) != 1 || Get16(Arp + 2) != 0x0800 || Get16(Arp + 6) != 1) return;
    if (!std::equal(PEER_IP, PEER_IP + 4, Arp + 24)) return;
    Bytes Reply(Arp, Arp + 28);
    Put16(&Reply[6], 2);
    std::copy(PEER_MAC, PEER_MAC + 6, Reply.begin() + 8);
    std::copy(PEER_IP, PEER_IP + 4, Reply.begin() + 14);
    std::copy(Arp + 8, Arp + 18, Reply.begin() + 18);
    Send(Arp + 8, 0x0806, Reply);
  }

  void TakeFragment(const Bytes& Frame) {
    if (Frame.size() < ETHERNET_HEADER + IP_HEADER) return;
    const uint8_t* Ip = &Frame[ETHERNET_HEADER];
    const size_t HeaderLength = size_t(Ip[0] & 0x0F) * 4;
    const size_t TotalLength = Get16(Ip + 2);
    if ((Ip[0] >> 4) != 4 || HeaderLength < IP_HEADER || TotalLength < HeaderLength ||
        ETHERNET_HEADER + TotalLength > Frame.size() || !std::equal(PEER_IP, PEER_IP + 4, Ip + 16) || Ip[9] != 1)
      return;
    const uint16_t Flags = Get16(Ip + 6);
    const size_t Offset = size_t(Flags & 0x1FFF) * 8;
    const bool More = Flags & 0x2000;
    const uint64_t Key = uint64_t(Get16(Ip + 4)) << 32 | uint32_t(Ip[12] << 24 | Ip[13] << 16 | Ip[14] << 8 | Ip[15]);
    PENDING_DATAGRAM& Datagram = Pending_[Key];
    Datagram.Pieces[Offset] = Bytes(Ip + HeaderLength, Ip + TotalLength);
    ++Datagram.Fragments;
    if (!More) Datagram.Total = Offset + TotalLength - HeaderLength;

    Bytes Whole;
    for (const auto& [At, Piece] : Datagram.Pieces) {
      if (At > Whole.size()) return;
      if (At + Piece.size() > Whole.size()) Whole.insert(Whole.end(), Piece.begin() + (Whole.size() - At), Piece.end());
    }
    if (Whole.size() != Datagram.Total) return;
    const size_t Fragments = Datagram.Fragments;
    Pending_.erase(Key);
    AnswerEcho(Frame.data() + 6, Ip + 12, Whole, Fragments);
  }

  // The reply carries the request's identifier, sequence number and data back, in as many frames as it needs.
  void AnswerEcho(const uint8_t* GuestMac, const uint8_t* GuestIp, Bytes Icmp, size_t Fragments) {
    if (Icmp.size() < 8 || Icmp[0] != 8 || Checksum(Icmp.data(), Icmp.size()) != 0) return;
    Icmp[0] = 0;
    Put16(&Icmp[2], 0);
    Put16(&Icmp[2], Checksum(Icmp.data(), Icmp.size()));
    const uint16_t Identifier = NextIdentifier_++;
    constexpr size_t PIECE = (FRAME_PAYLOAD - IP_HEADER) / 8 * 8;
    size_t Sent = 0;
    for (size_t Offset = 0; Offset < Icmp.size(); Offset += PIECE, ++Sent) {
      const size_t Length = std::min(PIECE, Icmp.size() - Offset);
      Bytes Packet(IP_HEADER);
      Packet[0] = 0x45;
      Put16(&Packet[2], uint16_t(IP_HEADER + Length));
      Put16(&Packet[4], Identifier);
      Put16(&Packet[6], uint16_t(Offset / 8 | (Offset + Length < Icmp.size() ? 0x2000 : 0)));
      Packet[8] = 64;
      Packet[9] = 1;
      std::copy(PEER_IP, PEER_IP + 4, Packet.begin() + 12);
      std::copy(GuestIp, GuestIp + 4, Packet.begin() + 16);
      Put16(&Packet[10], Checksum(Packet.data(), IP_HEADER));
      Packet.insert(Packet.end(), Icmp.begin() + Offset, Icmp.begin() + Offset + Length);
      Send(GuestMac, 0x0800, Packet);
    }
    std::lock_guard Lock(Mutex_);
    Seen_.push_back({Icmp.size(), Fragments, Sent});
  }

  int Socket_ = -1;
  uint16_t Port_ = 0, QemuPort_ = 0;
  uint16_t NextIdentifier_ = 0x4000;
  std::atomic<bool> Stop_ = false;
  std::map<uint64_t, PENDING_DATAGRAM> Pending_;
  std::mutex Mutex_;
  std::vector<ECHO_SEEN> Seen_;
  std::thread Thread_;
};

TEST(PingPeerMachine, AnswersPingsThatFitOneFrameAndPingsThatNeedFragments) {
  const std::string Variables = testing::TempDir() + "/ping-peer-" + std::to_string(getpid()) + "-variables.rom";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  EchoPeer Peer;
  ASSERT_TRUE(Peer.Ready());
  QemuMachine Qemu({"-M", "q35", "-m", "512", "-nodefaults", "-drive",
                    "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                    "if=pflash,format=raw,unit=1,file=" + Variables, "-netdev", Peer.Netdev(), "-device",
                    "virtio-net-pci,netdev=n0"});
  ASSERT_TRUE(ShellReachPrompt(Qemu)) << Qemu.Output();
  ShellType(Qemu, "ifconfig -s eth0 static 192.168.77.2 255.255.255.0 192.168.77.1", "Shell> ");

  const std::string Small = ShellType(Qemu, "ping -n 2 -l 1400 192.168.77.1", "Shell> ");
  EXPECT_THAT(Small, HasSubstr("1400 bytes from 192.168.77.1 : icmp_seq=2 ttl=0 time"));
  EXPECT_THAT(Small, HasSubstr("2 packets transmitted, 2 received, 0% packet loss"));
  const std::string Large = ShellType(Qemu, "ping -n 2 -l 3000 192.168.77.1", "Shell> ");
  EXPECT_THAT(Large, HasSubstr("3000 bytes from 192.168.77.1 : icmp_seq=2 ttl=0 time"));
  EXPECT_THAT(Large, HasSubstr("2 packets transmitted, 2 received, 0% packet loss"));

  // Two requests in one frame and replies in one; then two requests in three fragments, answered in three.
  const std::vector<ECHO_SEEN> Seen = Peer.Seen();
  ASSERT_EQ(Seen.size(), 4u) << Qemu.Output();
  for (size_t Index = 0; Index < 2; ++Index) {
    EXPECT_EQ(Seen[Index].Fragments, 1u);
    EXPECT_EQ(Seen[Index].Replies, 1u);
  }
  for (size_t Index = 2; Index < 4; ++Index) {
    EXPECT_GE(Seen[Index].Length, 3000u);
    EXPECT_EQ(Seen[Index].Fragments, 3u);
    EXPECT_EQ(Seen[Index].Replies, 3u);
  }
  unlink(Variables.c_str());
}

}  // namespace
