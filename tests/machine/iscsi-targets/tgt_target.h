// An iSCSI target for the QEMU tests that we did not write: Debian's tgtd, started, driven and stopped by
// tgt_target.py beside this file (the bench's launcher too), on a free loopback port of its own so that tests
// run side by side. It serves targets with one disk LUN over a backing file, without authentication, with CHAP
// (an incoming account) or mutual CHAP (an outgoing one too), and can cut a live connection. tgtd stops with
// the fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

class TgtTarget {
 public:
  // The LUN of every target's disk; LUN 0 is tgtd's own controller.
  static constexpr int DISK_LUN = 1;

  // Starts tgtd and waits until it listens and answers its control port; Started() says whether it did, and
  // Log() why not.
  TgtTarget();
  ~TgtTarget();
  TgtTarget(const TgtTarget&) = delete;
  TgtTarget& operator=(const TgtTarget&) = delete;

  bool Started() const { return Started_; }
  uint16_t Port() const { return Port_; }

  // Target Tid named Name with its disk over BackingFile, open to every initiator address.
  bool AddTarget(int Tid, const std::string& Name, const std::string& BackingFile);
  // Initiators must log in to Tid with CHAP as User and Secret.
  bool RequireChap(int Tid, const std::string& User, const std::string& Secret);
  // Tid proves itself to initiators that ask (mutual CHAP) as User and Secret.
  bool AnswerChap(int Tid, const std::string& User, const std::string& Secret);
  // The number of connections logged in to Tid, or -1 when tgtadm cannot say.
  int Connections(int Tid);
  // Waits until tgtd has written to BackingFile Count times since the call; FALSE when Limit passes first.
  static bool WaitForWrites(const std::string& BackingFile, int Count, std::chrono::milliseconds Limit);
  // Cuts every connection of Tid, as an administrator would half way through a transfer.
  bool DropConnections(int Tid);
  // tgtadm's account of Tid, and what tgtd has logged.
  std::string Show(int Tid);
  std::string Log();

 private:
  // Sends one request line to the launcher; its answer's text into Output when given.
  bool Request(const std::string& Line, std::string* Output = nullptr);
  // Runs tgtadm on this tgtd's control port with Options.
  bool Admin(const std::string& Options, std::string* Output = nullptr) { return Request("admin " + Options, Output); }
  // One answer of the launcher: "ok N" or "failed N", then N bytes.
  bool Answer(std::string* Output);
  bool ReadLine(std::string& Line);

  pid_t Child_ = -1;
  int Launcher_ = -1;  // a socket to the launcher's standard input and output
  uint16_t Port_ = 0;
  bool Started_ = false;
  std::string StartFailure_;
};
