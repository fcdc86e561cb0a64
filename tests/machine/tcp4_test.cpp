// TCP4 on QEMU with user networking, on the real images: a connection from the firmware to a server on a host
// loopback port (QEMU forwards 10.0.2.100:5000 to it), a few MiB each way checked at both ends, and the close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

constexpr size_t PROBE_BYTES = 4u << 20;

uint8_t PatternByte(uint32_t Index) { return uint8_t(Index * 131 ^ Index >> 9); }

// The server's side: takes PROBE_BYTES and checks them, sends the same sequence back and waits for the end of
// the stream. Every wait is bounded.
struct SERVER {
  int Listener = -1;
  uint16_t Port = 0;
  size_t Got = 0, Wrong = 0, Sent = 0;
  bool SawEnd = false;
  std::string Failure;

  bool Start() {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof(Address);
    if (Listener < 0 || bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
        listen(Listener, 1) != 0 || getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
      return false;
    Port = ntohs(Address.sin_port);
    return true;
  }

  bool Ready(int Socket, short Events) {
    pollfd Wait = {Socket, Events, 0};
    return poll(&Wait, 1, 120000) == 1;
  }

  void Serve() {
    if (!Ready(Listener, POLLIN)) return void(Failure = "no connection");
    const int Socket = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) return void(Failure = "accept failed");
    std::vector<uint8_t> Buffer(65536);
    while (Got < PROBE_BYTES) {
      if (!Ready(Socket, POLLIN)) return close(Socket), void(Failure = "stalled after " + std::to_string(Got));
      const ssize_t Read = read(Socket, Buffer.data(), std::min(Buffer.size(), PROBE_BYTES - Got));
      if (Read <= 0) return close(Socket), void(Failure = "ended after " + std::to_string(Got));
      for (ssize_t Index = 0; Index < Read; ++Index) Wrong += Buffer[Index] != PatternByte(uint32_t(Got + Index));
      Got += size_t(Read);
    }
    while (Sent < PROBE_BYTES) {
      const size_t Length = std::min(Buffer.size(), PROBE_BYTES - Sent);
      for (size_t Index = 0; Index < Length; ++Index) Buffer[Index] = PatternByte(uint32_t(Sent + Index));
      if (!Ready(Socket, POLLOUT)) return close(Socket), void(Failure = "cannot send");
      const ssize_t Written = write(Socket, Buffer.data(), Length);
      if (Written <= 0) return close(Socket), void(Failure = "send failed");
      Sent += size_t(Written);
    }
    // The firmware closes once it has everything; QEMU's forwarding passes that on as the end of the stream.
    SawEnd = Ready(Socket, POLLIN) && read(Socket, Buffer.data(), Buffer.size()) == 0;
    close(Socket);
  }
};

TEST(Tcp4OnQemu, CarriesMebibytesEachWayToAHostServerAndClosesInOrder) {
  SERVER Server;
  ASSERT_TRUE(Server.Start());
  std::thread Serving([&] { Server.Serve(); });
  {
    QemuMachine Qemu(
        {"-M", "q35", "-m", "256", "-vga", "none", "-drive",
         "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tests/machine/tcp4-probe.rom"), "-netdev",
         "user,id=n0,restrict=on,guestfwd=tcp:10.0.2.100:5000-tcp:127.0.0.1:" + std::to_string(Server.Port), "-device",
         "virtio-net-pci,netdev=n0"});
    EXPECT_TRUE(Qemu.WaitFor("tcp: done", 240s)) << Qemu.Output();
    const std::string& Output = Qemu.Output();
    for (const char* Line :
         {"tcp: configure Success", "tcp: connect Success", "tcp: sent 4194304 bytes: Success",
          "tcp: received 4194304 bytes: Success, 0 wrong", "tcp: close Success", "tcp: destroy Success"})
      EXPECT_NE(Output.find(Line), std::string::npos) << Line << "\n" << Output;
  }
  Serving.join();
  close(Server.Listener);
  EXPECT_EQ(Server.Failure, "");
  EXPECT_EQ(Server.Got, PROBE_BYTES);
  EXPECT_EQ(Server.Wrong, 0u);
  EXPECT_EQ(Server.Sent, PROBE_BYTES);
  EXPECT_TRUE(Server.SawEnd);
}
}  // namespace
