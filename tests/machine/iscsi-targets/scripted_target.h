// An iSCSI target that the test scripts, on a free loopback port, for what tgtd never does: it falls silent,
// continues its login for ever, lies about lengths and offsets, or redirects the initiator to another portal.
// Where the play allows it, the target logs in without authentication and serves a disk image for reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class TARGET_PLAY {
  Silent,             // accepts the connection and never answers
  EndlessContinue,    // answers every login request with one more piece of a response (C bit) that never ends
  Redirect,           // answers the first login request with "TargetAddress=" RedirectTo
  DataInOffsetWraps,  // Data-In whose BufferOffset plus DataSegmentLength wraps at 32 bits
  ShortSense,         // a CHECK CONDITION whose data segment holds one byte, too short for the sense length
  ResidualTooLarge,   // an underflow residual above the expected transfer length
  R2tOffsetWraps,     // reads are served; every write is answered with an R2T whose offset plus length wraps
};

class ScriptedTarget {
 public:
  // Disk is the image served for reads (may be empty where the play never reaches a command).
  ScriptedTarget(TARGET_PLAY Play, const std::string& Disk = "", const std::string& RedirectTo = "");
  ~ScriptedTarget();
  ScriptedTarget(const ScriptedTarget&) = delete;
  ScriptedTarget& operator=(const ScriptedTarget&) = delete;

  uint16_t Port() const { return Port_; }
  // Connections accepted, those the initiator ended (closed or reset), login requests read, and the lies told,
  // so far.
  int Connections() const { return Connections_; }
  int Ended() const { return Ended_; }
  int LoginRequests() const { return LoginRequests_; }
  int Lies() const { return Lies_; }
  // A line for each thing the target did, for a failing test to show.
  std::string Journal();

 private:
  struct PDU {
    std::vector<uint8_t> Header, Data;
  };
  void Serve();
  void Converse(int Socket);
  bool Login(int Socket, PDU& Request);
  bool Command(int Socket, const PDU& Request);
  bool SendPdu(int Socket, std::vector<uint8_t> Header, const std::vector<uint8_t>& Data);
  bool SendResponse(int Socket, const PDU& Request, uint8_t Status, const std::vector<uint8_t>& Data, uint8_t Flags = 0,
                    uint32_t Residual = 0);
  bool SendDataIn(int Socket, const PDU& Request, const std::vector<uint8_t>& Data);
  void Note(const std::string& Line);

  TARGET_PLAY Play_;
  std::vector<uint8_t> Disk_;
  std::string RedirectTo_;
  int Listener_ = -1;
  int Stop_[2] = {-1, -1};
  uint16_t Port_ = 0;
  uint32_t StatSn_ = 0x100;
  uint32_t ExpCmdSn_ = 0;
  std::atomic<int> Connections_ = 0, Ended_ = 0, LoginRequests_ = 0, Lies_ = 0;
  std::mutex Lock_;
  std::string Journal_;
  std::thread Server_;
};
