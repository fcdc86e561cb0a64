// A small iSCSI target for the initiator's tests, behind a fake TCP4 service: it logs in with or without CHAP
// (one way or mutual), answers every operational key the initiator must hear and adds none, serves READ(10) and
// WRITE(10) from a RAM disk with Data-In, R2T and Data-Out, and plays the hostile cases that a test asks for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uefi/network/tcp4.h"
#include "uefi/system_table.h"

using BYTES = std::vector<uint8_t>;

BYTES Md5Of(const BYTES& Message);

// What the initiator sent, PDU by PDU.
struct TARGET_PDU {
  BYTES Header;  // 48 bytes
  BYTES Ahs;
  BYTES Data;  // without padding
  uint8_t Opcode() const { return Header[0] & 0x3F; }
  uint32_t Field(size_t Offset) const;
  std::map<std::string, std::string> Keys() const;
};

enum class HOSTILE {
  None,
  Silent,             // never answers a login request
  SilentAfterLogin,   // logs in, then answers no command
  EndlessContinue,    // every login response sets C
  WrapDataInOffset,   // Data-In offset near 2^32 with a segment that wraps past it
  WrapR2tOffset,      // R2T whose offset plus length wraps past 2^32
  ResidualOverflow,   // SCSI Response with O and a huge residual
  UnderflowTooLarge,  // Data-In status with U and a residual above the transfer length
  OneByteSense,       // SCSI Response with a one-byte data segment
  OversizedSegment,   // a SCSI Response that declares a 1 MiB data segment
  ShortChapResponse,  // mutual CHAP answered with a CHAP_R of 8 bytes
  WrongChapResponse,  // mutual CHAP answered with a wrong CHAP_R
  Redirect,           // the first login is redirected to RedirectTo
  DuplicateStatSn,    // the second login response repeats the first StatSN
  NopInBetween,       // an unsolicited NOP-In between Data-In PDUs of a read
};

struct TARGET_SETTINGS {
  std::string Name = "iqn.2026-01.test:disk";
  std::string AuthMethod = "None";  // "None" or "CHAP"
  std::string InitiatorSecret;      // what the initiator's CHAP_R must answer to
  std::string TargetSecret;         // what the target answers a mutual challenge with
  uint8_t ChapIdentifier = 0x2A;
  BYTES Challenge = BYTES(16, 0x5C);
  // The operational answers; a test changes or removes (empty value) keys or adds foreign ones.
  std::map<std::string, std::string> Answers = {
      {"HeaderDigest", "None"},     {"DataDigest", "None"},        {"ErrorRecoveryLevel", "0"},
      {"InitialR2T", "No"},         {"ImmediateData", "Yes"},      {"MaxRecvDataSegmentLength", "8192"},
      {"MaxBurstLength", "262144"}, {"FirstBurstLength", "65536"}, {"MaxConnections", "1"},
      {"DefaultTime2Wait", "2"},    {"DefaultTime2Retain", "20"},  {"MaxOutstandingR2T", "1"},
  };
  // Login responses are cut into pieces of this many text bytes, sent with C (0: whole).
  size_t PieceSize = 0;
  uint32_t DataInSegment = 8192;
  uint32_t MaxBurst = 262144;
  std::string RedirectTo = "10.0.0.5:3261";
  HOSTILE Hostile = HOSTILE::None;
};

class ScriptedTarget {
 public:
  explicit ScriptedTarget(TARGET_SETTINGS Settings, size_t DiskBytes = 1 << 20);

  // The initiator's bytes; answers go to Out.
  void Receive(const uint8_t* Bytes, size_t Size);
  // A new connection: a new login starts, the disk and the settings stay.
  void Reconnect();
  std::deque<uint8_t> Out;

  TARGET_SETTINGS Settings;
  BYTES Disk;
  std::vector<TARGET_PDU> Received;
  // What the initiator's mutual challenge was, and whether its CHAP_R was right.
  std::string SeenChapI, SeenChapC;
  bool ChapAccepted = false;
  bool LoggedIn = false;

 private:
  void Handle(const TARGET_PDU& Pdu);
  void HandleLogin(const TARGET_PDU& Request);
  void HandleCommand(const TARGET_PDU& Command);
  void HandleDataOut(const TARGET_PDU& Pdu);
  void SendLoginText(const TARGET_PDU& Request, std::string Text, bool Transit, uint8_t Csg, uint8_t Nsg);
  void SendLoginPiece(const TARGET_PDU& Request, const std::string& Piece, uint8_t Flags);
  void SendLoginReject(const TARGET_PDU& Request, uint8_t StatusClass, const std::string& Text = {});
  void Send(BYTES Header, const BYTES& Data = {});
  // Length bytes of the disk at the command's LBA, or the bytes Given.
  void SendDataIn(const TARGET_PDU& Command, uint32_t Length, const BYTES* Given = nullptr);
  void SendResponse(uint32_t Tag, uint8_t Status, uint8_t Flags = 0, uint32_t Residual = 0, BYTES Data = {});
  void SendR2t();
  void FinishWrite();

  BYTES Pending_;
  uint32_t StatSn_ = 0x100;
  uint32_t ExpCmdSn_ = 0;
  uint8_t Stage_ = 0;
  std::string PendingText_;  // the rest of a login response in pieces
  bool PendingTransit_ = false;
  uint8_t PendingCsg_ = 0, PendingNsg_ = 0;
  int LoginResponses_ = 0;
  bool Redirected_ = false;
  // The write in progress.
  struct WRITE {
    uint32_t Tag = 0;
    uint64_t Lba = 0;
    uint32_t Length = 0;
    uint32_t Received = 0;
    uint32_t R2tSn = 0;
    uint32_t Requested = 0;  // bytes asked for by R2Ts so far, beyond the first burst
    BYTES Lun;
    bool Active = false;
    bool UnsolicitedDone = false;
    BYTES Buffer;
  } Write_;
};

// A TCP4 service binding whose children talk to one ScriptedTarget.
class FakeTcp4Service {
 public:
  FakeTcp4Service(EFI_BOOT_SERVICES* Bs, ScriptedTarget* Target);
  ~FakeTcp4Service();
  EFI_HANDLE Controller = nullptr;
  ScriptedTarget* Target;
  // Bytes a receive may deliver at once (0: as many as fit).
  size_t Chunk = 0;
  // Connect never completes.
  bool Unreachable = false;
  // The peer closes once its bytes are out.
  bool CloseAfterOut = false;
  int Children = 0;
  int Routes = 0;
  EFI_TCP4_CONFIG_DATA LastConfig{};
  EFI_TCP4_OPTION LastOption{};
  // When set (a whole path with its end node), configured children carry it with an IPv4 node added.
  BYTES ControllerPath;

  struct CHILD;

 private:
  EFI_BOOT_SERVICES* Bs_;
  EFI_SERVICE_BINDING_PROTOCOL Binding_{};
};
