// The scripted iSCSI target: one connection at a time, each PDU read whole and answered by the play.
#include "machine/iscsi-targets/scripted_target.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "machine/iscsi-targets/iscsi_fixtures.h"

namespace {
constexpr size_t HEADER = 48;
constexpr uint32_t BLOCK = 512;
constexpr uint32_t SEGMENT = 65536;  // what the initiator declares it accepts

// Opcodes below 0x20 come from the initiator, those from 0x20 on are the target's.
enum : uint8_t {
  NOP_OUT = 0x00,
  SCSI_COMMAND = 0x01,
  LOGIN_REQUEST = 0x03,
  LOGOUT_REQUEST = 0x06,
  DATA_OUT = 0x05,
  NOP_IN = 0x20,
  SCSI_RESPONSE = 0x21,
  LOGIN_RESPONSE = 0x23,
  DATA_IN = 0x25,
  LOGOUT_RESPONSE = 0x26,
  R2T = 0x31,
};
// FINAL and TRANSIT are the same bit of byte 1; a login PDU reads it as the wish to move to the
// next stage. UNDERFLOW says that the residual count holds bytes that were not transferred.
constexpr uint8_t FINAL = 0x80, TRANSIT = 0x80, CONTINUE = 0x40, STATUS_HERE = 0x01, UNDERFLOW = 0x02;
constexpr uint8_t GOOD = 0x00, CHECK_CONDITION = 0x02;

uint32_t Get32(const std::vector<uint8_t>& Bytes, size_t At) {
  // iSCSI and SCSI fields are big-endian. The casts come before the shifts because a byte of 0x80
  // or more, shifted by 24 as an int, would reach the sign bit.
  return uint32_t(Bytes[At]) << 24 | uint32_t(Bytes[At + 1]) << 16 | uint32_t(Bytes[At + 2]) << 8 | Bytes[At + 3];
}
void Put32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
  for (int Index = 0; Index < 4; ++Index) Bytes[At + Index] = uint8_t(Value >> (24 - 8 * Index));
}
uint64_t Get64(const std::vector<uint8_t>& Bytes, size_t At) {
  return uint64_t(Get32(Bytes, At)) << 32 | Get32(Bytes, At + 4);
}
uint32_t SegmentLength(const std::vector<uint8_t>& Header) {
  // The length has 24 bits, as byte 4 belongs to another field. Bytes 00 02 00 give 512, without
  // the padding.
  return uint32_t(Header[5]) << 16 | uint32_t(Header[6]) << 8 | Header[7];
}

bool ReadAll(int Socket, uint8_t* Into, size_t Length) {
  while (Length > 0) {
    // TCP may deliver a PDU in pieces, so the read repeats until Length is reached. An end of the
    // stream and an error both give false.
    const ssize_t Count = read(Socket, Into, Length);
    if (Count <= 0) return false;
    Into += Count;
    Length -= size_t(Count);
  }
  return true;
}

// Key=value texts, each ended by a NUL, as a login carries them.
std::vector<std::pair<std::string, std::string>> Keys(const std::vector<uint8_t>& Data) {
  std::vector<std::pair<std::string, std::string>> Found;
  size_t At = 0;
  while (At < Data.size()) {
    // A last text without its NUL ends at the end of the data; At then lands one past the size and
    // the loop stops.
    const auto End = std::find(Data.begin() + long(At), Data.end(), uint8_t(0));
    const std::string Pair(Data.begin() + long(At), End);
    At = size_t(End - Data.begin()) + 1;
    // The split is at the first "=", so a value may hold further ones. A text without "=" is
    // skipped.
    if (const size_t Equals = Pair.find('='); Equals != std::string::npos)
      Found.emplace_back(Pair.substr(0, Equals), Pair.substr(Equals + 1));
  }
  return Found;
}
std::vector<uint8_t> Text(const std::vector<std::pair<std::string, std::string>>& Pairs) {
  std::vector<uint8_t> Bytes;
  for (const auto& [Key, Value] : Pairs) {
    const std::string Pair = Key + "=" + Value;
    Bytes.insert(Bytes.end(), Pair.begin(), Pair.end());
    Bytes.push_back(0);
  }
  return Bytes;
}

// The target's answer to an operational key the initiator offered: every offered key is answered and no other
// is added. Writes wait for an R2T, so that the play that lies in R2Ts is asked for one.
std::string Answer(const std::string& Key, const std::string& Offered) {
  if (Key == "InitialR2T") return "Yes";
  if (Key == "ImmediateData") return "No";
  if (Key == "HeaderDigest" || Key == "DataDigest") return "None";
  // From a list of choices the first is taken, so "A,B" is answered with "A". A single value or a
  // number has no comma and goes back as offered.
  return Offered.substr(0, Offered.find(','));
}
}  // namespace

ScriptedTarget::ScriptedTarget(TARGET_PLAY Play, const std::string& Disk, const std::string& RedirectTo)
    : Play_(Play), RedirectTo_(RedirectTo) {
  if (!Disk.empty()) {
    std::ifstream In(Disk, std::ios::binary);
    Disk_.assign(std::istreambuf_iterator<char>(In), {});
  }
  Listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  // The port stays 0 in the address, which lets the kernel choose a free one; getsockname below
  // reads it back for Port_.
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  if (bind(Listener_, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener_, 4) != 0 ||
      getsockname(Listener_, reinterpret_cast<sockaddr*>(&Address), &Size) != 0 || pipe2(Stop_, O_CLOEXEC) != 0)
    return;
  Port_ = ntohs(Address.sin_port);
  // The thread starts last, once the listener, the stop pipe and the disk are ready. After a
  // failed setup there is no thread and Port_ stays 0.
  Server_ = std::thread([this] { Serve(); });
}

ScriptedTarget::~ScriptedTarget() {
  // Nobody reads this byte, so the pipe stays readable and wakes the poll in Converse as well as
  // the one in Serve that follows it.
  if (Stop_[1] >= 0 && write(Stop_[1], "x", 1) != 1) Note("cannot stop");
  // The descriptors are closed only after the join, since the server thread polls them until it
  // returns.
  if (Server_.joinable()) Server_.join();
  for (const int Descriptor : {Listener_, Stop_[0], Stop_[1]})
    if (Descriptor >= 0) close(Descriptor);
}

std::string ScriptedTarget::Journal() {
  // The server thread appends to the journal while the test may ask for it, so the copy is made
  // under the lock.
  std::lock_guard Guard(Lock_);
  return Journal_;
}

void ScriptedTarget::Note(const std::string& Line) {
  std::lock_guard Guard(Lock_);
  Journal_ += Line + "\n";
}

void ScriptedTarget::Serve() {
  for (;;) {
    pollfd Waits[2] = {{Listener_, POLLIN, 0}, {Stop_[0], POLLIN, 0}};
    // A request to stop wins over a waiting connection, because the pipe is looked at before
    // accept4.
    if (poll(Waits, 2, -1) < 0 || Waits[1].revents) return;
    const int Socket = accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (Socket < 0) continue;
    Connections_++;
    Note("connection " + std::to_string(Connections_));
    const int One = 1;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
    // Connections are served one after the other: a second one waits in the listen queue until
    // this call returns.
    Converse(Socket);
    close(Socket);
  }
}

// Reads PDUs until the initiator or the play ends the connection, or the test ends.
void ScriptedTarget::Converse(int Socket) {
  for (;;) {
    pollfd Waits[2] = {{Socket, POLLIN, 0}, {Stop_[0], POLLIN, 0}};
    if (poll(Waits, 2, -1) < 0 || Waits[1].revents) return;
    PDU Request;
    Request.Header.resize(HEADER);
    if (!ReadAll(Socket, Request.Header.data(), HEADER)) {
      // Ended_ counts only connections that end before a whole header has arrived. Those that the
      // play, a logout or the end of the test closes are not counted.
      Ended_++;
      Note("the initiator ended connection " + std::to_string(Connections_));
      return;
    }
    const uint32_t Length = SegmentLength(Request.Header);
    // Data is padded to a multiple of four on the wire. For a Length of 5, 8 bytes are read and
    // then cut back to 5; leaving the padding unread would shift the next header.
    Request.Data.resize((Length + 3) & ~3u);
    if (!ReadAll(Socket, Request.Data.data(), Request.Data.size())) return;
    Request.Data.resize(Length);
    // The mask removes the immediate bit 0x40, so a login request that arrives as 0x43 is
    // recognised as 0x03.
    const uint8_t Opcode = Request.Header[0] & 0x3F;
    if (Play_ == TARGET_PLAY::Silent) {
      Note("silent after opcode " + std::to_string(Opcode));
      // The silent play goes on reading, which is how it notices that the initiator has given up
      // and counts it in Ended_.
      continue;
    }
    bool Going = true;
    if (Opcode == LOGIN_REQUEST) {
      Going = Login(Socket, Request);
    } else if (Opcode == SCSI_COMMAND) {
      Going = Command(Socket, Request);
    } else if (Opcode == NOP_OUT && Get32(Request.Header, 16) != 0xFFFFFFFF) {
      // A NOP-Out with the tag 0xFFFFFFFF expects no reply. Any other is a ping, and its data goes
      // back with its own tag.
      std::vector<uint8_t> Header(HEADER);
      Header[0] = NOP_IN;
      Header[1] = FINAL;
      std::copy_n(Request.Header.begin() + 8, 12, Header.begin() + 8);  // LUN and task tag
      // The reserved target tag tells the initiator that this NOP-In needs no answer.
      Put32(Header, 20, 0xFFFFFFFF);
      Going = SendPdu(Socket, Header, Request.Data);
    } else if (Opcode == LOGOUT_REQUEST) {
      std::vector<uint8_t> Header(HEADER);
      Header[0] = LOGOUT_RESPONSE;
      Header[1] = FINAL;
      std::copy_n(Request.Header.begin() + 16, 4, Header.begin() + 16);
      SendPdu(Socket, Header, {});
      // The response is sent before the loop ends, after which Serve closes the socket.
      Going = false;
    } else if (Opcode != DATA_OUT) {
      Note("unexpected opcode " + std::to_string(Opcode));
    }
    if (!Going) return;
  }
}

bool ScriptedTarget::SendPdu(int Socket, std::vector<uint8_t> Header, const std::vector<uint8_t>& Data) {
  // The header states the length without padding, while the bytes sent below are filled up with
  // zeros to a multiple of four. The header's own 48 bytes do not disturb that rounding.
  Header[5] = uint8_t(Data.size() >> 16);
  Header[6] = uint8_t(Data.size() >> 8);
  Header[7] = uint8_t(Data.size());
  const uint8_t Opcode = Header[0] & 0x3F;
  // Data-In and R2T carry StatSN only with status; every PDU carries the command window.
  if (Opcode != R2T && !(Opcode == DATA_IN && !(Header[1] & STATUS_HERE))) Put32(Header, 24, StatSn_++);
  Put32(Header, 28, ExpCmdSn_);
  // MaxCmdSN lies 16 above the next expected number, so the command window never closes on the
  // initiator.
  Put32(Header, 32, ExpCmdSn_ + 16);
  std::vector<uint8_t> Bytes = Header;
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  Bytes.resize((Bytes.size() + 3) & ~size_t(3));
  return SendAll(Socket, Bytes.data(), Bytes.size());
}

bool ScriptedTarget::Login(int Socket, PDU& Request) {
  LoginRequests_++;
  // Byte 1 holds the current stage in bits 2 and 3 and the next one in bits 0 and 1. 0x87 means
  // transit from stage 1, operational, to stage 3, full feature.
  const uint8_t Stage = (Request.Header[1] >> 2) & 3;
  const uint8_t Next = Request.Header[1] & 3;
  const bool Transit = Request.Header[1] & TRANSIT;
  // A login request does not use up its CmdSN: the first command after it carries the same number,
  // so nothing is added here, unlike in Command.
  ExpCmdSn_ = Get32(Request.Header, 24);
  std::vector<uint8_t> Header(HEADER);
  Header[0] = LOGIN_RESPONSE;
  std::copy_n(Request.Header.begin() + 8, 12, Header.begin() + 8);  // ISID, TSIH and task tag
  const auto Offered = Keys(Request.Data);

  if (Play_ == TARGET_PLAY::Redirect) {
    Header[1] = uint8_t(Stage << 2 | Next);
    Header[36] = 1;  // redirection
    Header[37] = 1;  // the target moved for now
    Note("redirect to " + RedirectTo_);
    SendPdu(Socket, Header, Text({{"TargetAddress", RedirectTo_}}));
    // The connection ends after the redirection, as the initiator has to log in again at the
    // address it was given.
    return false;
  }
  if (Play_ == TARGET_PLAY::EndlessContinue) {
    // Each request is answered by one more piece, and the piece that ends the response never comes.
    Header[1] = uint8_t(CONTINUE | Stage << 2 | Next);
    Lies_++;
    // The connection stays open while sending works, so the number of pieces depends on how many
    // requests the initiator is willing to make.
    return SendPdu(Socket, Header, std::vector<uint8_t>(1024, 'a'));
  }

  std::vector<std::pair<std::string, std::string>> Answered;
  if (Stage == 0) {
    // In the security stage the answer is this fixed pair, whatever was offered, so the login goes
    // on without authentication.
    Answered = {{"AuthMethod", "None"}, {"TargetPortalGroupTag", "1"}};
  } else {
    for (const auto& [Key, Value] : Offered) Answered.emplace_back(Key, Answer(Key, Value));
  }
  Header[1] = uint8_t((Transit ? TRANSIT : 0) | Stage << 2 | Next);
  // The session handle is given only with the response that enters the full feature phase, where
  // it must not be zero.
  if (Transit && Next == 3) {
    Header[14] = 0;
    Header[15] = 1;  // TSIH
    Note("logged in");
  }
  return SendPdu(Socket, Header, Text(Answered));
}

bool ScriptedTarget::SendResponse(int Socket, const PDU& Request, uint8_t Status, const std::vector<uint8_t>& Data,
                                  uint8_t Flags, uint32_t Residual) {
  std::vector<uint8_t> Header(HEADER);
  Header[0] = SCSI_RESPONSE;
  Header[1] = uint8_t(FINAL | Flags);
  Header[3] = Status;
  // Only the task tag is copied: it is what lets the initiator match the response to its command.
  std::copy_n(Request.Header.begin() + 16, 4, Header.begin() + 16);
  Put32(Header, 44, Residual);
  return SendPdu(Socket, Header, Data);
}

// Data-In pieces of at most the initiator's segment length; the last one carries the status.
bool ScriptedTarget::SendDataIn(int Socket, const PDU& Request, const std::vector<uint8_t>& Data) {
  const uint32_t Expected = Get32(Request.Header, 20);
  const size_t Length = std::min<size_t>(Data.size(), Expected);
  uint32_t DataSn = 0;
  // The second condition lets empty data through once, so that a PDU with the status still goes
  // out. 100000 bytes make two pieces, 65536 and 34464.
  for (size_t Offset = 0; Offset < Length || Offset == 0; Offset += SEGMENT) {
    const size_t Piece = std::min<size_t>(SEGMENT, Length - Offset);
    const bool Last = Offset + Piece >= Length;
    std::vector<uint8_t> Header(HEADER);
    Header[0] = DATA_IN;
    // Underflow is reported when there is less data than the initiator made room for: 36 INQUIRY
    // bytes for an expected 96 leave a residual of 60.
    Header[1] = uint8_t(Last ? FINAL | STATUS_HERE | (Length < Expected ? UNDERFLOW : 0) : 0);
    Header[3] = GOOD;
    std::copy_n(Request.Header.begin() + 8, 12, Header.begin() + 8);
    Put32(Header, 20, 0xFFFFFFFF);
    Put32(Header, 36, DataSn++);
    Put32(Header, 40, uint32_t(Offset));
    if (Last) Put32(Header, 44, uint32_t(Expected - Length));
    // SendPdu gives a StatSN only to the piece with STATUS_HERE, so the earlier pieces do not
    // advance the count.
    if (!SendPdu(Socket, Header, {Data.begin() + long(Offset), Data.begin() + long(Offset + Piece)})) return false;
    if (Piece == 0) break;
  }
  return true;
}

bool ScriptedTarget::Command(int Socket, const PDU& Request) {
  const auto& Cdb = std::vector<uint8_t>(Request.Header.begin() + 32, Request.Header.end());
  const uint32_t Expected = Get32(Request.Header, 20);
  // This is set before any answer, because SendPdu writes it into the header as the
  // acknowledgement of this command.
  ExpCmdSn_ = Get32(Request.Header, 24) + 1;
  const uint64_t Blocks = Disk_.size() / BLOCK;

  // The three plays up to the switch answer whatever command comes first, so the initiator meets
  // the lie before it has learned the disk's size.
  if (Play_ == TARGET_PLAY::DataInOffsetWraps) {
    std::vector<uint8_t> Header(HEADER);
    Header[0] = DATA_IN;
    Header[1] = FINAL | STATUS_HERE;
    std::copy_n(Request.Header.begin() + 8, 12, Header.begin() + 8);
    Put32(Header, 20, 0xFFFFFFFF);
    Put32(Header, 40, 0xFFFFFF00);  // 0xFFFFFF00 + 0x100 is 0 at 32 bits
    // The lie is counted before it is sent, so a test that sees the initiator react finds it in
    // Lies() already.
    Lies_++;
    Note("Data-In at offset 0xFFFFFF00");
    return SendPdu(Socket, Header, std::vector<uint8_t>(0x100, 0xEE));
  }
  if (Play_ == TARGET_PLAY::ShortSense) {
    Lies_++;
    Note("sense of one byte");
    // The segment should open with a two-byte sense length, and this one ends after the first of
    // them.
    return SendResponse(Socket, Request, CHECK_CONDITION, {0x7F});
  }
  if (Play_ == TARGET_PLAY::ResidualTooLarge) {
    Lies_++;
    Note("residual above " + std::to_string(Expected));
    // For an expected 512 bytes the residual is 66048, more than the whole transfer.
    return SendResponse(Socket, Request, GOOD, {}, UNDERFLOW, Expected + 0x10000);
  }

  std::vector<uint8_t> Data;
  switch (Cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return SendResponse(Socket, Request, GOOD, {});
    case 0x12:  // INQUIRY
      // 31 is the number of bytes after byte 4: the 36 bytes are these 8 and the vendor, product
      // and revision texts of 8, 16 and 4.
      Data = {0x00, 0x00, 0x05, 0x02, 31, 0, 0, 0};
      for (const char Letter : std::string("TOLVTEST") + "SCRIPTED TARGET " + "0001") Data.push_back(uint8_t(Letter));
      return SendDataIn(Socket, Request, Data);
    case 0x25: {  // READ CAPACITY (10)
      Data.resize(8);
      // The answer is the last block's number, not the count: a 1 MiB image has 2048 blocks and
      // gives 2047. 0xFFFFFFFF stands for a disk too large for this command.
      Put32(Data, 0, uint32_t(std::min<uint64_t>(Blocks - 1, 0xFFFFFFFF)));
      Put32(Data, 4, BLOCK);
      return SendDataIn(Socket, Request, Data);
    }
    case 0x9E: {  // READ CAPACITY (16)
      Data.resize(32);
      Put32(Data, 0, uint32_t((Blocks - 1) >> 32));
      Put32(Data, 4, uint32_t(Blocks - 1));
      Put32(Data, 8, BLOCK);
      return SendDataIn(Socket, Request, Data);
    }
    case 0x28:    // READ (10)
    case 0x88: {  // READ (16)
      const uint64_t Lba = Cdb[0] == 0x28 ? Get32(Cdb, 2) : Get64(Cdb, 2);
      const uint32_t Count = Cdb[0] == 0x28 ? uint32_t(Cdb[7] << 8 | Cdb[8]) : Get32(Cdb, 10);
      // A read may end exactly at the end of the disk: block 2040 with a count of 8 passes for
      // 2048 blocks. One that goes past it leaves the switch for the error below.
      if (Lba + Count > Blocks) break;
      Data.assign(Disk_.begin() + long(Lba * BLOCK), Disk_.begin() + long((Lba + Count) * BLOCK));
      return SendDataIn(Socket, Request, Data);
    }
    case 0x2A:    // WRITE (10)
    case 0x8A: {  // WRITE (16)
      // In any other play the disk is read-only, and a write gets the same error as an unknown
      // command.
      if (Play_ != TARGET_PLAY::R2tOffsetWraps) break;
      std::vector<uint8_t> Header(HEADER);
      Header[0] = R2T;
      Header[1] = FINAL;
      std::copy_n(Request.Header.begin() + 8, 12, Header.begin() + 8);
      Put32(Header, 20, 0x1234);       // target transfer tag
      Put32(Header, 40, 0xFFFFFF00);   // offset
      Put32(Header, 44, 0x100 + 512);  // desired length: the sum wraps to 512
      Lies_++;
      Note("R2T at offset 0xFFFFFF00 for a write of " + std::to_string(Expected));
      // No SCSI response follows, so the write stays open; Data-Out that the initiator sends for
      // it is read and dropped by Converse.
      return SendPdu(Socket, Header, {});
    }
    default: break;
  }
  // Fixed-format sense: ILLEGAL REQUEST, invalid command operation code.
  const std::vector<uint8_t> Sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
  // The sense data follows its own two-byte length, here 0 and 18. The 10 inside it counts the
  // bytes after the first eight.
  std::vector<uint8_t> Segment = {0, uint8_t(Sense.size())};
  Segment.insert(Segment.end(), Sense.begin(), Sense.end());
  return SendResponse(Socket, Request, CHECK_CONDITION, Segment);
}
