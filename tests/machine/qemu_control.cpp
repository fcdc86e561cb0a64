// QMP and the gdb remote protocol over Unix sockets, with nothing beyond what the QEMU tests ask of them.
#include "machine/qemu_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// Appends what arrives within Limit; FALSE when the peer has gone.
bool Receive(int Socket, std::string& Into, std::chrono::milliseconds Limit) {
  pollfd Poll = {.fd = Socket, .events = POLLIN, .revents = 0};
  // poll takes a negative time as "wait without end", so a limit already past is raised to 0,
  // which only looks once. A time-out returns true with Into unchanged, so callers must search
  // Into again and keep their own deadline.
  if (poll(&Poll, 1, int(std::max<int64_t>(Limit.count(), 0))) <= 0) return true;
  char Buffer[4096];
  const ssize_t Got = read(Socket, Buffer, sizeof(Buffer));
  // A readable socket that gives 0 bytes means the other side closed it; an error is treated the
  // same way.
  if (Got <= 0) return false;
  Into.append(Buffer, size_t(Got));
  return true;
}

void SendAll(int Socket, const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // A socket may take only part of the bytes, so each round goes on from Done.
    const ssize_t Sent = write(Socket, Bytes.data() + Done, Bytes.size() - Done);
    if (Sent <= 0) return;
    Done += size_t(Sent);
  }
}

std::chrono::milliseconds Left(Clock::time_point End) {
  // The cast cuts to whole milliseconds: less than one left counts as 0, and the result turns
  // negative once End has passed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now());
}
}  // namespace

int UnixSocketConnect(const std::string& Path, std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  sockaddr_un Address = {};
  Address.sun_family = AF_UNIX;
  snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
  while (true) {
    // Each attempt gets a new socket, because the state of one whose connect failed is
    // unspecified; the old one is closed first so that retries don't use up descriptors.
    const int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (Socket < 0) return -1;
    if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0) return Socket;
    close(Socket);
    // Checked after the attempt, so even a Limit of 0 tries once.
    if (Clock::now() > End) return -1;
    // QEMU creates the socket as it starts: poll for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

QmpMonitor::QmpMonitor(const std::string& Path) : Socket_(UnixSocketConnect(Path, std::chrono::seconds(10))) {
  if (Socket_ < 0) return;
  Line(std::chrono::seconds(10));  // the greeting
  // QMP refuses other commands until this one has been accepted, so it must come before any other
  // Execute.
  Execute(R"({"execute": "qmp_capabilities"})");
}

QmpMonitor::~QmpMonitor() {
  if (Socket_ >= 0) close(Socket_);
}

std::string QmpMonitor::Line(std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (true) {
    // Pending_ is searched before the socket is read, since one read may bring several lines. With
    // "a\nb" pending, this call returns "a" and leaves "b" as the start of the next line.
    const size_t NewLine = Pending_.find('\n');
    if (NewLine != std::string::npos) {
      std::string Result = Pending_.substr(0, NewLine);
      Pending_.erase(0, NewLine + 1);
      return Result;
    }
    // An unfinished line stays in Pending_ for the next call to complete.
    if (Left(End).count() <= 0 || !Receive(Socket_, Pending_, Left(End))) return {};
  }
}

std::string QmpMonitor::Execute(const std::string& Json) {
  if (Socket_ < 0) return {};
  SendAll(Socket_, Json + "\n");
  const auto End = Clock::now() + std::chrono::seconds(30);
  while (Left(End).count() > 0) {
    std::string Reply = Line(Left(End));
    // Replies are known by these keys alone. Lines without them, such as events, have already been
    // taken off Pending_ and are passed over.
    if (Reply.find("\"return\"") != std::string::npos || Reply.find("\"error\"") != std::string::npos) return Reply;
  }
  return {};
}

std::string QmpMonitor::Status() {
  const std::string Reply = Execute(R"({"execute": "query-status"})");
  const size_t At = Reply.find("\"status\": \"");
  if (At == std::string::npos) return {};
  // 11 is the length of "status": " with its quotes, colon and one space. With At = 0 and the
  // value running, Start is 11, the closing quote is at 18, and 7 characters are returned.
  const size_t Start = At + 11;
  return Reply.substr(Start, Reply.find('"', Start) - Start);
}

bool QmpMonitor::WaitForStatus(const std::string& Wanted, std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (Status() != Wanted) {
    // Without a connection Status is empty each time, so waiting out Limit would be pointless.
    if (Clock::now() > End || Socket_ < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<uint8_t> QmpMonitor::Memory(uint64_t Address, uint64_t Length) {
  // A writable array, because mkstemp puts the unique name in place of the Xs. Only the name is
  // needed, so the descriptor is closed at once.
  char File[] = "/tmp/tolv-memory-XXXXXX";
  const int Descriptor = mkstemp(File);
  if (Descriptor < 0) return {};
  close(Descriptor);
  // QEMU itself writes the file, so it must see the same /tmp as the test. The numbers go in
  // decimal, as JSON has no hexadecimal. Execute waits for the reply, so reading starts after the
  // dump.
  Execute(R"({"execute": "pmemsave", "arguments": {"val": )" + std::to_string(Address) + R"(, "size": )" +
          std::to_string(Length) + R"(, "filename": ")" + File + R"("}})");
  std::ifstream Input(File, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(Input)), std::istreambuf_iterator<char>());
  unlink(File);
  return Bytes;
}

std::string QmpMonitor::Human(const std::string& Command) {
  // Command is put into the JSON string as it stands, so it must hold no double quote or
  // backslash. The result is the whole JSON reply line.
  return Execute(R"({"execute": "human-monitor-command", "arguments": {"command-line": ")" + Command + R"("}})");
}

GdbStub::GdbStub(const std::string& Path) : Socket_(UnixSocketConnect(Path, std::chrono::seconds(10))) {}

GdbStub::~GdbStub() {
  if (Socket_ < 0) return;
  // Detaches from the stub, and gives it up to two seconds to answer before the socket closes.
  Send("D");
  Packet(std::chrono::seconds(2));
  close(Socket_);
}

void GdbStub::Send(const std::string& Payload) {
  unsigned Sum = 0;
  // The checksum is the sum of the payload's bytes modulo 256, as two hexadecimal digits: "OK" is
  // 0x4f + 0x4b = 0x9a, sent as $OK#9a. The cast keeps characters above 0x7f from counting as
  // negative.
  for (const char Char : Payload) Sum += uint8_t(Char);
  char Trailer[4];
  snprintf(Trailer, sizeof(Trailer), "#%02x", Sum & 0xFF);
  SendAll(Socket_, "$" + Payload + Trailer);
}

// The payload of the next packet, which is acknowledged; acknowledgements in between are skipped.
std::string GdbStub::Packet(std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (true) {
    const size_t Start = Pending_.find('$');
    const size_t Hash = Start == std::string::npos ? Start : Pending_.find('#', Start);
    // A packet is complete only with both checksum digits. For "+$OK#9a" Start is 1, Hash is 4 and
    // the size is 7, just enough; erasing from 0 also drops the leading "+".
    if (Hash != std::string::npos && Pending_.size() >= Hash + 3) {
      std::string Payload = Pending_.substr(Start + 1, Hash - Start - 1);
      Pending_.erase(0, Hash + 3);
      SendAll(Socket_, "+");
      return Payload;
    }
    if (Left(End).count() <= 0 || !Receive(Socket_, Pending_, Left(End))) return {};
  }
}

// Stop replies that QEMU sends on its own (on connection, on a suspend) are not the answer to a request.
std::string GdbStub::Request(const std::string& Payload, std::chrono::milliseconds Limit) {
  if (Socket_ < 0) return {};
  Send(Payload);
  const auto End = Clock::now() + Limit;
  while (Left(End).count() > 0) {
    std::string Reply = Packet(Left(End));
    // Empty means a time-out or an empty packet, the protocol's answer to an unsupported request.
    // Request suits only requests whose own answer doesn't begin with T.
    if (Reply.empty() || Reply[0] != 'T') return Reply;
  }
  return {};
}

bool GdbStub::HardwareBreakpoint(uint64_t Address) {
  char Payload[40];
  snprintf(Payload, sizeof(Payload), "Z1,%llx,1", static_cast<unsigned long long>(Address));
  return Request(Payload) == "OK";
}

void GdbStub::Continue() {
  // The stub answers "c" only when the machine next stops, so nothing is read here; WaitForStop
  // picks that packet up.
  if (Socket_ >= 0) Send("c");
}

std::string GdbStub::WaitForStop(std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (Left(End).count() > 0) {
    std::string Reply = Packet(Left(End));
    // Signal 05 is the trap that a breakpoint raises; stop replies with another signal are
    // skipped.
    if (Reply.empty() || Reply.rfind("T05", 0) == 0) return Reply;
  }
  return {};
}
