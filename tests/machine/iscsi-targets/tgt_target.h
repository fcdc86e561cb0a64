// An iSCSI target for the QEMU tests that we did not write: Debian's tgtd in the foreground on a free loopback
// port, with a control port of its own so that tests run side by side. It serves targets with one disk LUN over
// a backing file, without authentication, with CHAP (an incoming account) or mutual CHAP (an outgoing one too),
// and can cut a live connection. tgtd stops with the fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class TgtTarget {
 public:
  // The LUN of every target's disk; LUN 0 is tgtd's own controller.
  static constexpr int DISK_LUN = 1;

  // Starts tgtd and waits until it listens and answers its control port; Started() says whether it did.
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
  // Runs tgtadm on this tgtd's control port with Options; its output into Output when given.
  bool Admin(const std::string& Options, std::string* Output = nullptr);
  // Reads tgtd's log until it holds Text; FALSE when tgtd ends or Limit passes first.
  bool WaitForLog(const std::string& Text, std::chrono::milliseconds Limit);
  void Drain();

  pid_t Child_ = -1;
  int Pipe_ = -1;
  uint16_t Port_ = 0, Control_ = 0;
  bool Started_ = false;
  std::mutex Lock_;
  std::string Log_;
  std::thread Reader_;
};
