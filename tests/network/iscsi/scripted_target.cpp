// The scripted iSCSI target and the fake TCP4 service in front of it.
#include "network/iscsi/scripted_target.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "uefi/device-path/device_path.h"

namespace {

// Plays an iSCSI target and, for tests without a real stack, the TCP4 service in front of it.
// Transmitted bytes go to ScriptedTarget::Receive, which cuts them into PDUs, records each one and
// answers it at once by appending to Out. The answers wait there until Poll copies them into a
// posted receive. Connect calls Reconnect, so login state starts afresh on each connection, while
// StatSn_ and ExpCmdSn_ run on through login and commands. Settings chooses the answers and the
// deliberate misbehaviour.
constexpr size_t BHS = 48;

uint32_t Be32(const uint8_t* Bytes) {
  // The casts come before the shifts because a byte promoted to int would overflow when shifted by
  // 24.
  return uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | Bytes[3];
}
void Put32(uint8_t* Bytes, uint32_t Value) {
  Bytes[0] = uint8_t(Value >> 24);
  Bytes[1] = uint8_t(Value >> 16);
  Bytes[2] = uint8_t(Value >> 8);
  Bytes[3] = uint8_t(Value);
}
// Writes a data segment length, whose field has three bytes; bits above 0xFFFFFF are dropped.
void Put24(uint8_t* Bytes, uint32_t Value) {
  Bytes[0] = uint8_t(Value >> 16);
  Bytes[1] = uint8_t(Value >> 8);
  Bytes[2] = uint8_t(Value);
}

std::string Hex(const BYTES& Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text = "0x";
  for (uint8_t Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 0xF];
  }
  return Text;
}

// The prefix is optional and a trailing odd digit is ignored, so 0xABC gives the single byte AB.
// Text that does not start with a hexadecimal digit makes std::stoul throw.
BYTES FromHex(std::string Text) {
  if (Text.rfind("0x", 0) == 0 || Text.rfind("0X", 0) == 0) Text = Text.substr(2);
  BYTES Bytes;
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Bytes.push_back(uint8_t(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  }
  return Bytes;
}

// MD5 over identifier, secret and challenge in that order. It serves both directions: to check the
// initiator and to compute the target's own answer.
BYTES ChapResponse(uint8_t Identifier, const std::string& Secret, const BYTES& Challenge) {
  BYTES Message{Identifier};
  Message.insert(Message.end(), Secret.begin(), Secret.end());
  Message.insert(Message.end(), Challenge.begin(), Challenge.end());
  return Md5Of(Message);
}

// Ends every pair, the last included, with its own NUL. A vector and not a map, so the given order
// reaches the wire.
std::string KeyText(const std::vector<std::pair<std::string, std::string>>& Keys) {
  std::string Text;
  for (const auto& [Key, Value] : Keys) {
    Text += Key + "=" + Value;
    Text.push_back('\0');
  }
  return Text;
}

}  // namespace

BYTES Md5Of(const BYTES& Message) {
  BYTES Digest(16);
  unsigned Size = 0;
  EVP_Digest(Message.data(), Message.size(), Digest.data(), &Size, EVP_md5(), nullptr);
  return Digest;
}

// Offset counts from the start of the 48-byte header and needs four bytes there. 16 is the task
// tag and 24 the command number of a request.
uint32_t TARGET_PDU::Field(size_t Offset) const { return Be32(&Header[Offset]); }

// Splits at NULs, though the last pair may lack one. Text without an equals sign is skipped, only
// the first sign separates, so A=b=c gives b=c, and a repeated key keeps its last value.
std::map<std::string, std::string> TARGET_PDU::Keys() const {
  std::map<std::string, std::string> Keys;
  size_t Start = 0;
  while (Start < Data.size()) {
    size_t End = Start;
    while (End < Data.size() && Data[End] != 0) ++End;
    const std::string Pair(Data.begin() + long(Start), Data.begin() + long(End));
    const size_t Equals = Pair.find('=');
    if (Equals != std::string::npos) Keys[Pair.substr(0, Equals)] = Pair.substr(Equals + 1);
    Start = End + 1;
  }
  return Keys;
}

// In the body Settings means the parameter, which has already been moved from, so it must not be
// read there.
ScriptedTarget::ScriptedTarget(TARGET_SETTINGS Settings, size_t DiskBytes) : Settings(std::move(Settings)) {
  Disk.resize(DiskBytes);
  // 7 * 512 is a multiple of 256, so without the block number every block would hold the same
  // bytes and a read from the wrong block would go unnoticed.
  for (size_t Index = 0; Index < Disk.size(); ++Index) Disk[Index] = uint8_t(Index * 7 + Index / 512);
}

// Clears what belongs to one connection. Disk, Received, the sequence numbers and Redirected_
// survive, and the last of these lets a login succeed after a redirection.
void ScriptedTarget::Reconnect() {
  Pending_.clear();
  Out.clear();
  Stage_ = 0;
  PendingText_.clear();
  LoginResponses_ = 0;
  LoggedIn = false;
  Write_ = {};
}

// TCP keeps no message boundaries, so bytes gather in Pending_ until a whole PDU is there. One
// call may complete none, one or several.
void ScriptedTarget::Receive(const uint8_t* Bytes, size_t Size) {
  Pending_.insert(Pending_.end(), Bytes, Bytes + Size);
  for (;;) {
    if (Pending_.size() < BHS) return;
    // Byte 4 counts the additional header in four-byte words.
    const size_t Ahs = size_t(Pending_[4]) * 4;
    const uint32_t Length = uint32_t(Pending_[5]) << 16 | uint32_t(Pending_[6]) << 8 | Pending_[7];
    // Data is padded to four bytes on the wire, but its length field is not: 5 bytes of data
    // without an additional header take 48 + 8 = 56. The padding is consumed here and left out of
    // Pdu.Data.
    const size_t Whole = BHS + Ahs + ((Length + 3) & ~3u);
    if (Pending_.size() < Whole) return;
    TARGET_PDU Pdu;
    Pdu.Header.assign(Pending_.begin(), Pending_.begin() + BHS);
    Pdu.Ahs.assign(Pending_.begin() + BHS, Pending_.begin() + long(BHS + Ahs));
    Pdu.Data.assign(Pending_.begin() + long(BHS + Ahs), Pending_.begin() + long(BHS + Ahs + Length));
    Pending_.erase(Pending_.begin(), Pending_.begin() + long(Whole));
    Received.push_back(Pdu);
    Handle(Pdu);
  }
}

void ScriptedTarget::Handle(const TARGET_PDU& Pdu) {
  switch (Pdu.Opcode()) {
    case 0x03: return HandleLogin(Pdu);
    case 0x01: return HandleCommand(Pdu);
    case 0x05: return HandleDataOut(Pdu);
    // Other opcodes, such as the answer to a NOP, get no reply but have already been recorded in
    // Received.
    default: return;
  }
}

// Fills in the length unless the caller has set one. The length excludes the padding appended
// after the data, for example three zero bytes after five.
void ScriptedTarget::Send(BYTES Header, const BYTES& Data) {
  Header.resize(BHS);
  if (!Data.empty() && Header[5] == 0 && Header[6] == 0 && Header[7] == 0) Put24(&Header[5], uint32_t(Data.size()));
  Out.insert(Out.end(), Header.begin(), Header.end());
  Out.insert(Out.end(), Data.begin(), Data.end());
  for (size_t Pad = Data.size(); Pad % 4; ++Pad) Out.push_back(0);
}

// ---- Login ----------------------------------------------------------------------------------------------------

void ScriptedTarget::SendLoginPiece(const TARGET_PDU& Request, const std::string& Piece, uint8_t Flags) {
  BYTES Header(BHS);
  Header[0] = 0x23;
  Header[1] = Flags;
  memcpy(&Header[8], &Request.Header[8], 6);  // ISID
  // Only the response that moves to the full-feature phase carries the session handle 0x1234; the
  // others leave it zero.
  if (Flags & 0x80 && (Flags & 3) == 3) {
    Header[14] = 0x12;
    Header[15] = 0x34;
  }
  memcpy(&Header[16], &Request.Header[16], 4);  // task tag
  uint32_t StatSn = StatSn_++;
  // If the first response used N, the second would use N + 1. The decrement returns the counter to
  // N + 1 and sends N again.
  if (Settings.Hostile == HOSTILE::DuplicateStatSn && LoginResponses_ == 1) StatSn = --StatSn_ - 1;
  ++LoginResponses_;
  Put32(&Header[24], StatSn);
  Put32(&Header[28], ExpCmdSn_);
  // The window is 16 commands wide, counted from the next expected one.
  Put32(&Header[32], ExpCmdSn_ + 16);
  Send(Header, BYTES(Piece.begin(), Piece.end()));
}

// Sends a response whole or starts sending it in pieces. Stages packs both stage numbers as the
// header wants them: 0 and 1 give 1, 1 and 3 give 7.
void ScriptedTarget::SendLoginText(const TARGET_PDU& Request, std::string Text, bool Transit, uint8_t Csg,
                                   uint8_t Nsg) {
  const uint8_t Stages = uint8_t(Csg << 2 | Nsg);
  if (Settings.Hostile == HOSTILE::EndlessContinue) {
    // The C bit, 0x40, marks the text as unfinished, while PendingText_ and Stage_ stay as they
    // are.
    SendLoginPiece(Request, Text, uint8_t(0x40 | Stages));
    return;
  }
  // A PieceSize of 0 turns splitting off. T may not be combined with C, so the wish to change
  // stage is stored with the remaining text and goes out with the last piece.
  if (Settings.PieceSize && Text.size() > Settings.PieceSize) {
    PendingText_ = Text.substr(Settings.PieceSize);
    PendingTransit_ = Transit;
    PendingCsg_ = Csg;
    PendingNsg_ = Nsg;
    SendLoginPiece(Request, Text.substr(0, Settings.PieceSize), uint8_t(0x40 | Stages));
    return;
  }
  SendLoginPiece(Request, Text, uint8_t((Transit ? 0x80 : 0) | Stages));
  // The stage changes once the complete text is sent; until then requests still belong to the old
  // one.
  if (Transit) Stage_ = Nsg;
}

// The status class tells the initiator why: 1 is a redirection and comes with a TargetAddress, 2
// is an error on its side. Stage_ stays as it is.
void ScriptedTarget::SendLoginReject(const TARGET_PDU& Request, uint8_t StatusClass, const std::string& Text) {
  BYTES Header(BHS);
  Header[0] = 0x23;
  memcpy(&Header[8], &Request.Header[8], 6);
  memcpy(&Header[16], &Request.Header[16], 4);
  Put32(&Header[24], StatSn_++);
  Put32(&Header[28], ExpCmdSn_);
  Put32(&Header[32], ExpCmdSn_ + 16);
  Header[36] = StatusClass;
  Send(Header, BYTES(Text.begin(), Text.end()));
}

void ScriptedTarget::HandleLogin(const TARGET_PDU& Request) {
  if (Settings.Hostile == HOSTILE::Silent) return;
  // Login requests are immediate and use up no command number, so the number they carry is also
  // the one expected of the first command.
  ExpCmdSn_ = Request.Field(24);
  // A request without data counts as a call for more only while text is pending; otherwise it is
  // treated like any other request.
  if (Request.Data.empty() && !PendingText_.empty()) {
    // The initiator asks for the rest of a response.
    const std::string Piece = PendingText_.substr(0, Settings.PieceSize);
    PendingText_.erase(0, Piece.size());
    const uint8_t Stages = uint8_t(PendingCsg_ << 2 | PendingNsg_);
    if (!PendingText_.empty()) return SendLoginPiece(Request, Piece, uint8_t(0x40 | Stages));
    SendLoginPiece(Request, Piece, uint8_t((PendingTransit_ ? 0x80 : 0) | Stages));
    if (PendingTransit_) Stage_ = PendingNsg_;
    return;
  }
  auto Keys = Request.Keys();
  const bool Transit = Request.Header[1] & 0x80;
  if (Stage_ == 0) {
    // There is no step counter: the keys in the request show how far the exchange is. The names
    // come first, then CHAP_A, then CHAP_R.
    if (Keys.count("InitiatorName")) {
      // Redirects once, so the login that follows can go through on the same target.
      if (Settings.Hostile == HOSTILE::Redirect && !Redirected_) {
        Redirected_ = true;
        return SendLoginReject(Request, 1, KeyText({{"TargetAddress", Settings.RedirectTo}}));
      }
      // A missing TargetName reads as empty text and is rejected as well.
      if (Keys["TargetName"] != Settings.Name) return SendLoginReject(Request, 2);
      const std::string Method = Settings.AuthMethod;
      if (Method == "None") {
        return SendLoginText(Request, KeyText({{"TargetPortalGroupTag", "1"}, {"AuthMethod", "None"}}), Transit, 0, 1);
      }
      // T is withheld even if requested, because the CHAP exchange still has to take place in this
      // stage.
      return SendLoginText(Request, KeyText({{"AuthMethod", "CHAP"}, {"TargetPortalGroupTag", "1"}}), false, 0, 1);
    }
    if (Keys.count("CHAP_A")) {
      return SendLoginText(Request,
                           KeyText({{"CHAP_A", "5"},
                                    {"CHAP_I", std::to_string(Settings.ChapIdentifier)},
                                    {"CHAP_C", Hex(Settings.Challenge)}}),
                           false, 0, 1);
    }
    if (Keys.count("CHAP_R")) {
      // Computes the response the initiator should have sent and compares the bytes, so the case
      // of the hexadecimal digits does not matter.
      ChapAccepted = FromHex(Keys["CHAP_R"]) ==
                     ChapResponse(Settings.ChapIdentifier, Settings.InitiatorSecret, Settings.Challenge);
      if (!ChapAccepted) return SendLoginReject(Request, 2);
      // Without a challenge of its own the initiator wants one-way authentication, and the target
      // has nothing to prove.
      if (!Keys.count("CHAP_C")) return SendLoginText(Request, "", Transit, 0, 1);
      SeenChapI = Keys["CHAP_I"];
      SeenChapC = Keys["CHAP_C"];
      // Roles reversed: the initiator's identifier and challenge with the target's secret.
      BYTES Answer = ChapResponse(uint8_t(std::stoul(SeenChapI)), Settings.TargetSecret, FromHex(SeenChapC));
      // Both variants start from the correct answer: one keeps 8 of its 16 bytes, the other flips
      // a single bit and keeps the size.
      if (Settings.Hostile == HOSTILE::ShortChapResponse) Answer.resize(8);
      if (Settings.Hostile == HOSTILE::WrongChapResponse) Answer[0] ^= 1;
      return SendLoginText(Request, KeyText({{"CHAP_N", Settings.Name}, {"CHAP_R", Hex(Answer)}}), Transit, 0, 1);
    }
    return SendLoginReject(Request, 2);
  }
  // The operational stage: every answer the table holds, in a fixed order.
  std::vector<std::pair<std::string, std::string>> Answers;
  for (const auto& [Key, Value] : Settings.Answers) {
    // An empty value means that the key is left out, which is how a test removes an answer.
    if (!Value.empty()) Answers.emplace_back(Key, Value);
  }
  // Follows the request's T bit and is set before the answer goes out, even if that takes several
  // pieces.
  LoggedIn = Transit;
  SendLoginText(Request, KeyText(Answers), Transit, 1, 3);
}

// ---- Full-feature phase ----------------------------------------------------------------------------------------

void ScriptedTarget::SendResponse(uint32_t Tag, uint8_t Status, uint8_t Flags, uint32_t Residual, BYTES Data) {
  BYTES Header(BHS);
  Header[0] = 0x21;
  Header[1] = uint8_t(0x80 | Flags);
  Header[3] = Status;
  Put32(&Header[16], Tag);
  Put32(&Header[24], StatSn_++);
  // The answered command is counted here, so the initiator sees the next number expected and a
  // window that has moved on by one.
  Put32(&Header[28], ++ExpCmdSn_);
  Put32(&Header[32], ExpCmdSn_ + 16);
  Put32(&Header[44], Residual);
  if (Settings.Hostile == HOSTILE::OneByteSense) Data = {0x00};
  if (Settings.Hostile == HOSTILE::OversizedSegment) {
    // Announces 1 MiB but supplies 4096 bytes, so a receiver that trusts the length would wait for
    // or store far too much.
    Put24(&Header[5], 1 << 20);
    Out.insert(Out.end(), Header.begin(), Header.end());
    Out.insert(Out.end(), 4096, 0);
    return;
  }
  Send(Header, Data);
}

// Sends Given, or blocks from Disk if it is null. There is no separate response: the last PDU
// carries the status as well.
void ScriptedTarget::SendDataIn(const TARGET_PDU& Command, uint32_t Length, const BYTES* Given) {
  const uint32_t Tag = Command.Field(16);
  const uint32_t Expected = Command.Field(20);
  const uint64_t Lba = Be32(&Command.Header[32 + 2]);
  const BYTES Data = Given ? *Given : BYTES(Disk.begin() + long(Lba * 512), Disk.begin() + long(Lba * 512 + Length));
  const uint32_t Sent = std::min(Length, Expected);
  uint32_t DataSn = 0;
  // With segments of 8192, 20000 bytes go out as 8192, 8192 and 3616. When there is nothing to
  // send the loop still runs once, because the initiator needs the status.
  for (uint32_t Offset = 0; Offset < Sent || Sent == 0; Offset += Settings.DataInSegment) {
    const uint32_t Piece = std::min(Settings.DataInSegment, Sent - Offset);
    const bool Last = Offset + Piece >= Sent;
    BYTES Header(BHS);
    Header[0] = 0x25;
    Put32(&Header[16], Tag);
    // This reserved tag value says that the target wants no acknowledgement for the data.
    Put32(&Header[20], 0xFFFFFFFF);
    Put32(&Header[36], DataSn++);
    Put32(&Header[40], Offset);
    BYTES Payload(Data.begin() + Offset, Data.begin() + Offset + Piece);
    if (Settings.Hostile == HOSTILE::WrapDataInOffset) {
      // Offset 0xFFFFFF00 plus 512 bytes wraps to 0x100 in 32 bits, so a bounds check on the
      // wrapped sum would let it through.
      Put32(&Header[40], 0xFFFFFF00);
      Payload.resize(512);
    }
    if (Last) {
      // 0x80 marks the final PDU and 0x01 says that it holds the status; StatSN is set just in
      // that one.
      Header[1] = 0x81;
      Put32(&Header[24], StatSn_++);
      if (Settings.Hostile == HOSTILE::UnderflowTooLarge) {
        Header[1] |= 0x02;
        Put32(&Header[44], Expected + 1);
      } else if (Length < Expected) {
        Header[1] |= 0x02;
        Put32(&Header[44], Expected - Length);
      } else if (Length > Expected) {
        Header[1] |= 0x04;
        Put32(&Header[44], Length - Expected);
      }
    }
    // Earlier PDUs already acknowledge the command by naming the next number, but the counter
    // itself moves once, with the last PDU.
    Put32(&Header[28], Last ? ++ExpCmdSn_ : ExpCmdSn_ + 1);
    Put32(&Header[32], ExpCmdSn_ + 16);
    Send(Header, Payload);
    // DataSn has already been advanced, so 1 means right after the first Data-In.
    if (Settings.Hostile == HOSTILE::NopInBetween && DataSn == 1) {
      BYTES Nop(BHS);
      Nop[0] = 0x20;
      Nop[1] = 0x80;
      Put32(&Nop[16], 0xFFFFFFFF);
      // A target tag other than the reserved one asks the initiator for a reply.
      Put32(&Nop[20], 0x77);
      Put32(&Nop[24], StatSn_);  // unsolicited: the next StatSN, not consumed
      Put32(&Nop[28], ExpCmdSn_ + 1);
      Put32(&Nop[32], ExpCmdSn_ + 16);
      Send(Nop);
    }
    // Needed when Sent is 0, where the loop condition would stay true.
    if (Last) break;
  }
}

// Decodes the command block at header byte 32. Reads and writes use the 10-byte form, with the
// block address in bytes 2 to 5 and the count in bytes 7 and 8.
void ScriptedTarget::HandleCommand(const TARGET_PDU& Command) {
  if (Settings.Hostile == HOSTILE::SilentAfterLogin) return;
  const uint8_t* Cdb = &Command.Header[32];
  const uint32_t Tag = Command.Field(16);
  const uint32_t Blocks = uint32_t(Cdb[7]) << 8 | Cdb[8];
  const uint64_t Lba = Be32(&Cdb[2]);
  if (Cdb[0] == 0x28) {
    if (Settings.Hostile == HOSTILE::ResidualOverflow) return SendResponse(Tag, 0, 0x04, 0xFFFFF000);
    return SendDataIn(Command, Blocks * 512);
  }
  if (Cdb[0] == 0x2A) {
    // One write is tracked at a time; a new command replaces whatever the last one left.
    Write_ = {};
    Write_.Active = true;
    Write_.Tag = Tag;
    Write_.Lba = Lba;
    Write_.Length = Blocks * 512;
    Write_.Buffer.assign(Write_.Length, 0);
    Write_.Lun.assign(Command.Header.begin() + 8, Command.Header.begin() + 16);
    // Data that came along with the command becomes the start of the buffer and must not exceed
    // the write's length.
    std::copy(Command.Data.begin(), Command.Data.end(), Write_.Buffer.begin());
    Write_.Received = uint32_t(Command.Data.size());
    // The first 65536 bytes are taken as the initiator's to send unasked, so R2Ts start after
    // them: a 131072-byte write is first asked for at offset 65536.
    Write_.Requested = std::max<uint32_t>(Write_.Received, 65536);
    if (Settings.Hostile == HOSTILE::WrapR2tOffset) {
      BYTES R2t(BHS);
      R2t[0] = 0x31;
      R2t[1] = 0x80;
      Put32(&R2t[16], Tag);
      Put32(&R2t[20], 0x99);
      Put32(&R2t[24], StatSn_);
      Put32(&R2t[28], ExpCmdSn_ + 1);
      Put32(&R2t[32], ExpCmdSn_ + 16);
      // 0xFFFFFE00 plus 0x400 wraps to 0x200, which looks like a small range at the front of the
      // buffer.
      Put32(&R2t[40], 0xFFFFFE00);
      Put32(&R2t[44], 0x400);
      return Send(R2t);
    }
    // The final bit says that no unsolicited data follows, so the target asks for the rest now.
    // Otherwise HandleDataOut does so when that data ends.
    if (Command.Header[1] & 0x80) {
      Write_.UnsolicitedDone = true;
      SendR2t();
    }
    return;
  }
  // What a disk driver asks before it reads: the unit is ready, a disk of Disk's size in 512-byte blocks.
  const uint64_t LastBlock = Disk.size() / 512 - 1;
  if (Cdb[0] == 0x00) return SendResponse(Tag, 0);
  // Only the standard inquiry is answered. A request for a vital product data page falls through
  // to the error at the end.
  if (Cdb[0] == 0x12 && !(Cdb[1] & 0x01)) {
    BYTES Inquiry(36, ' ');
    Inquiry[0] = 0x00;
    Inquiry[1] = 0x00;
    Inquiry[2] = 0x05;
    Inquiry[3] = 0x02;
    // The additional length counts the bytes after this one: 36 - 5.
    Inquiry[4] = 31;
    Inquiry[5] = Inquiry[6] = Inquiry[7] = 0;
    const char Identity[] = "TOLVTESTSCRIPTED DISK   0001";
    std::copy(Identity, Identity + 28, Inquiry.begin() + 8);
    // Cut to the allocation length in the command; SendDataIn then reports the difference to the
    // expected length as residual.
    Inquiry.resize(std::min<size_t>(Inquiry.size(), size_t(Cdb[3]) << 8 | Cdb[4]));
    return SendDataIn(Command, uint32_t(Inquiry.size()), &Inquiry);
  }
  // READ CAPACITY reports the address of the last block, not the count: a 1 MiB disk gives 2047.
  if (Cdb[0] == 0x25) {
    BYTES Capacity(8, 0);
    Put32(&Capacity[0], uint32_t(LastBlock));
    Put32(&Capacity[4], 512);
    return SendDataIn(Command, 8, &Capacity);
  }
  // The 16-byte form has a 64-bit address, of which the upper half stays zero here.
  if (Cdb[0] == 0x9E && (Cdb[1] & 0x1F) == 0x10) {
    BYTES Capacity(32, 0);
    Put32(&Capacity[4], uint32_t(LastBlock));
    Put32(&Capacity[8], 512);
    Capacity.resize(std::min<size_t>(Capacity.size(), Be32(&Cdb[10])));
    return SendDataIn(Command, uint32_t(Capacity.size()), &Capacity);
  }
  // Anything else: CHECK CONDITION with ILLEGAL REQUEST sense.
  BYTES Sense = {0x00, 18, 0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
  // The data starts with a two-byte length, 18, followed by that many bytes of fixed-format sense;
  // 0x02 is the CHECK CONDITION status.
  SendResponse(Tag, 0x02, 0, 0, Sense);
}

// Asks for the next part of the write, at most MaxBurst bytes. With 65536 for that, a 196608-byte
// write is asked for at 65536 and then at 131072.
void ScriptedTarget::SendR2t() {
  if (Write_.Received >= Write_.Length && Write_.Requested >= Write_.Length) return FinishWrite();
  const uint32_t Offset = std::max(Write_.Received, Write_.Requested);
  // All of the write is already requested but not yet received, so the target waits.
  if (Offset >= Write_.Length) return;
  const uint32_t Length = std::min(Settings.MaxBurst, Write_.Length - Offset);
  BYTES R2t(BHS);
  R2t[0] = 0x31;
  R2t[1] = 0x80;
  memcpy(&R2t[8], Write_.Lun.data(), 8);
  Put32(&R2t[16], Write_.Tag);
  // Gives each R2T of a write its own transfer tag: 0x1000, 0x1001 and so on.
  Put32(&R2t[20], 0x1000 + Write_.R2tSn);
  // An R2T shows the next StatSN without using it up, so the final response still carries this
  // number.
  Put32(&R2t[24], StatSn_);
  Put32(&R2t[28], ExpCmdSn_ + 1);
  Put32(&R2t[32], ExpCmdSn_ + 16);
  Put32(&R2t[36], Write_.R2tSn++);
  Put32(&R2t[40], Offset);
  Put32(&R2t[44], Length);
  Write_.Requested = Offset + Length;
  Send(R2t);
}

void ScriptedTarget::HandleDataOut(const TARGET_PDU& Pdu) {
  if (!Write_.Active) return;
  const uint32_t Offset = Pdu.Field(40);
  // Data reaching past the write's end is dropped before it can touch the buffer.
  if (Offset + Pdu.Data.size() > Write_.Length) return;
  std::copy(Pdu.Data.begin(), Pdu.Data.end(), Write_.Buffer.begin() + Offset);
  // Counts bytes, not ranges, so the total is right as long as the initiator sends each byte once.
  Write_.Received += uint32_t(Pdu.Data.size());
  // More PDUs of this sequence follow. Asking again before the final one would overlap with data
  // under way.
  if (!(Pdu.Header[1] & 0x80)) return;
  if (Write_.Received >= Write_.Length) return FinishWrite();
  SendR2t();
}

// The disk changes in one step when all data is in, so an unfinished write leaves it as it was.
// The target range has to lie within Disk.
void ScriptedTarget::FinishWrite() {
  std::copy(Write_.Buffer.begin(), Write_.Buffer.end(), Disk.begin() + long(Write_.Lba * 512));
  Write_.Active = false;
  SendResponse(Write_.Tag, 0);
}

// ---- The fake TCP4 service ------------------------------------------------------------------------------------

struct FakeTcp4Service::CHILD {
  // Has to stay the first member: ChildOf turns the address of the protocol back into the child.
  EFI_TCP4_PROTOCOL Protocol;
  FakeTcp4Service* Service;
  EFI_HANDLE Handle = nullptr;
  bool Connected = false;
  // The single receive that may be outstanding, or null. Poll, Configure, Close and Cancel are the
  // ways it completes.
  EFI_TCP4_IO_TOKEN* Receive = nullptr;
  // Once configured, as the firmware's TCP4 does: the controller's path and an IPv4 node of the connection.
  BYTES Path;
};

namespace {

FakeTcp4Service::CHILD* ChildOf(EFI_TCP4_PROTOCOL* This) { return reinterpret_cast<FakeTcp4Service::CHILD*>(This); }

// The protocol functions are plain function pointers and cannot capture, so they reach the boot
// services through this.
EFI_BOOT_SERVICES* TestBs;

// Builds the controller's path plus an IPv4 node and installs it on the child's handle.
// ControllerPath must not be empty, since its end node is cut off first.
void GivePath(FakeTcp4Service::CHILD* Child, const EFI_TCP4_CONFIG_DATA& Config) {
  IPv4_DEVICE_PATH Node{};
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof(IPv4_DEVICE_PATH), 0}};
  Node.LocalIpAddress = Config.AccessPoint.StationAddress;
  Node.RemoteIpAddress = Config.AccessPoint.RemoteAddress;
  Node.LocalPort = 49152;  // what a connection would have been given
  Node.RemotePort = Config.AccessPoint.RemotePort;
  Node.Protocol = 6;
  Node.StaticIpAddress = TRUE;
  BYTES Path = Child->Service->ControllerPath;
  Path.resize(Path.size() - 4);  // its end node
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  // Moved into the child before installation, because the installed interface points at these
  // bytes and must stay valid as long as the child does.
  Child->Path = std::move(Path);
  TestBs->InstallMultipleProtocolInterfaces(&Child->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->Path.data(),
                                            nullptr);
}

void Complete(EFI_TCP4_COMPLETION_TOKEN* Token, EFI_STATUS Status) {
  // The status comes before the signal, as the event's handler may read it right away.
  Token->Status = Status;
  TestBs->SignalEvent(Token->Event);
}

}  // namespace

FakeTcp4Service::FakeTcp4Service(EFI_BOOT_SERVICES* Bs, ScriptedTarget* Target) : Target(Target), Bs_(Bs) {
  TestBs = Bs;
  // The callbacks find their service through this static, so the service constructed last receives
  // every new child.
  static FakeTcp4Service* Current;
  Current = this;
  Binding_.CreateChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) EFIAPI -> EFI_STATUS {
    auto* Child = new CHILD{};
    Child->Service = Current;
    Child->Protocol.Configure = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* Data) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      if (Data) {
        Child->Service->LastConfig = *Data;
        // Copied separately because LastConfig holds just a pointer to the caller's options.
        if (Data->ControlOption) Child->Service->LastOption = *Data->ControlOption;
        // Done once per child; a second Configure keeps the path already installed.
        if (Child->Path.empty() && !Child->Service->ControllerPath.empty()) GivePath(Child, *Data);
      } else {
        Child->Connected = false;
        // A null configuration resets the connection, and a receive still waiting has to end or
        // its owner would go on waiting.
        if (Child->Receive) Complete(&Child->Receive->CompletionToken, EFI_ABORTED);
        Child->Receive = nullptr;
      }
      return EFI_SUCCESS;
    };
    Child->Protocol.Routes = [](EFI_TCP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*,
                                EFI_IPv4_ADDRESS*) EFIAPI -> EFI_STATUS {
      ++ChildOf(This)->Service->Routes;
      return EFI_SUCCESS;
    };
    Child->Protocol.Connect = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* Token) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      // Accepts the request but leaves the token unsignalled, so the caller's own time limit has
      // to end the attempt.
      if (Child->Service->Unreachable) return EFI_SUCCESS;
      Child->Service->Target->Reconnect();
      Child->Connected = true;
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      return EFI_SUCCESS;
    };
    Child->Protocol.Transmit = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      if (!Child->Connected) return EFI_NOT_STARTED;
      const EFI_TCP4_TRANSMIT_DATA* Tx = Token->Packet.TxData;
      BYTES Bytes;
      for (UINT32 Index = 0; Index < Tx->FragmentCount; ++Index) {
        const auto* Start = static_cast<const uint8_t*>(Tx->FragmentTable[Index].FragmentBuffer);
        Bytes.insert(Bytes.end(), Start, Start + Tx->FragmentTable[Index].FragmentLength);
      }
      if (Bytes.size() != Tx->DataLength) return EFI_INVALID_PARAMETER;
      // The target handles the bytes inside this call, so its answers are already in Out when the
      // transmit completes.
      Child->Service->Target->Receive(Bytes.data(), Bytes.size());
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      return EFI_SUCCESS;
    };
    Child->Protocol.Receive = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      if (!Child->Connected) return EFI_NOT_STARTED;
      if (Child->Receive) return EFI_ACCESS_DENIED;
      // Just stored, even if bytes are waiting in Out; they are delivered by Poll.
      Child->Receive = Token;
      return EFI_SUCCESS;
    };
    Child->Protocol.Close = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* Token) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      Child->Connected = false;
      if (Child->Receive) Complete(&Child->Receive->CompletionToken, EFI_CONNECTION_RESET);
      Child->Receive = nullptr;
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      return EFI_SUCCESS;
    };
    Child->Protocol.Cancel = [](EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      // A receive is the one kind of token that stays pending, and it is recognised by the address
      // of its completion token.
      if (!Child->Receive || &Child->Receive->CompletionToken != Token) return EFI_NOT_FOUND;
      Child->Receive = nullptr;
      Complete(Token, EFI_ABORTED);
      return EFI_SUCCESS;
    };
    // Completes at most one receive per call and does nothing while none is posted, so unread
    // bytes stay in Out.
    Child->Protocol.Poll = [](EFI_TCP4_PROTOCOL* This) EFIAPI -> EFI_STATUS {
      CHILD* Child = ChildOf(This);
      auto& Out = Child->Service->Target->Out;
      if (!Child->Receive) return EFI_SUCCESS;
      EFI_TCP4_RECEIVE_DATA* Rx = Child->Receive->Packet.RxData;
      if (Out.empty()) {
        // The end of the connection is reported after the last byte has been delivered, not
        // before.
        if (Child->Service->CloseAfterOut) {
          EFI_TCP4_IO_TOKEN* Token = std::exchange(Child->Receive, nullptr);
          Complete(&Token->CompletionToken, EFI_CONNECTION_FIN);
        }
        return EFI_SUCCESS;
      }
      size_t Room = Rx->FragmentTable[0].FragmentLength;
      // With Chunk 5, a 48-byte PDU arrives as nine receives of 5 bytes and one of 3.
      if (Child->Service->Chunk) Room = std::min(Room, Child->Service->Chunk);
      const size_t Count = std::min(Room, Out.size());
      std::copy(Out.begin(), Out.begin() + long(Count), static_cast<uint8_t*>(Rx->FragmentTable[0].FragmentBuffer));
      Out.erase(Out.begin(), Out.begin() + long(Count));
      // Both lengths are overwritten with the delivered count, which is how the caller learns it.
      Rx->FragmentTable[0].FragmentLength = UINT32(Count);
      Rx->DataLength = UINT32(Count);
      // Cleared before completion, so that a handler run by the signal can post the next receive
      // without being refused.
      EFI_TCP4_IO_TOKEN* Token = std::exchange(Child->Receive, nullptr);
      Complete(&Token->CompletionToken, EFI_SUCCESS);
      return EFI_SUCCESS;
    };
    EFI_STATUS Status =
        TestBs->InstallMultipleProtocolInterfaces(Handle, &EFI_TCP4_PROTOCOL_GUID, &Child->Protocol, nullptr);
    if (EFI_ERROR(Status)) {
      // With the installation failed no handle refers to the child, so it is freed here and not
      // counted.
      delete Child;
      return Status;
    }
    Child->Handle = *Handle;
    ++Current->Children;
    return EFI_SUCCESS;
  };
  Binding_.DestroyChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) EFIAPI -> EFI_STATUS {
    void* Interface = nullptr;
    TestBs->HandleProtocol(Handle, &EFI_TCP4_PROTOCOL_GUID, &Interface);
    if (!Interface) return EFI_UNSUPPORTED;
    auto* Child = static_cast<CHILD*>(Interface);
    // The path, if one was given, is removed in the same call as the protocol, because its bytes
    // belong to the child about to be deleted.
    const EFI_STATUS Status =
        Child->Path.empty()
            ? TestBs->UninstallMultipleProtocolInterfaces(Handle, &EFI_TCP4_PROTOCOL_GUID, Interface, nullptr)
            : TestBs->UninstallMultipleProtocolInterfaces(Handle, &EFI_TCP4_PROTOCOL_GUID, Interface,
                                                          &EFI_DEVICE_PATH_PROTOCOL_GUID, Child->Path.data(), nullptr);
    // While something still uses the protocol the child stays alive and counted, which lets tests
    // notice it through Children.
    if (EFI_ERROR(Status)) return Status;
    delete Child;
    --Current->Children;
    return EFI_SUCCESS;
  };
  Bs_->InstallMultipleProtocolInterfaces(&Controller, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding_, nullptr);
}

FakeTcp4Service::~FakeTcp4Service() {
  // The installed binding is a member of this object, so it has to come off the handle before the
  // object goes away.
  Bs_->UninstallMultipleProtocolInterfaces(Controller, &EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID, &Binding_, nullptr);
}
