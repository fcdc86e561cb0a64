// The controls of a running QEMU that a test needs beside its serial port: the QMP monitor (status, wake-up,
// physical memory dumps, monitor commands) and the gdb stub (breakpoints that stop the machine). Both connect
// to Unix sockets that the test names on QEMU's command line; every wait has a limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Connects to Path, waiting at most Limit for QEMU to create it; -1 when it never does.
int UnixSocketConnect(const std::string& Path, std::chrono::milliseconds Limit);

class QmpMonitor {
 public:
  // -qmp unix:Path,server=on,wait=off
  explicit QmpMonitor(const std::string& Path);
  ~QmpMonitor();
  bool Connected() const { return Socket_ >= 0; }
  // The reply line ({"return": ...} or {"error": ...}) of one command; events in between are kept.
  std::string Execute(const std::string& Json);
  // The run state that query-status reports ("running", "suspended", "debug" ...).
  std::string Status();
  // TRUE once the status is Wanted; FALSE when Limit passes first.
  bool WaitForStatus(const std::string& Wanted, std::chrono::milliseconds Limit);
  // Length bytes of guest physical memory from Address.
  std::vector<uint8_t> Memory(uint64_t Address, uint64_t Length);
  // The text of a human monitor command.
  std::string Human(const std::string& Command);

 private:
  std::string Line(std::chrono::milliseconds Limit);
  int Socket_ = -1;
  std::string Pending_;
};

class GdbStub {
 public:
  // -gdb unix:Path,server=on,wait=off; connecting stops the machine.
  explicit GdbStub(const std::string& Path);
  ~GdbStub();
  bool Connected() const { return Socket_ >= 0; }
  // One request and its reply packet's payload ("OK", "T05..."); empty on a time-out.
  std::string Request(const std::string& Payload, std::chrono::milliseconds Limit = std::chrono::seconds(10));
  bool HardwareBreakpoint(uint64_t Address);
  // Lets the machine run; WaitForStop returns the stop reply of a breakpoint once one is hit, empty after Limit.
  void Continue();
  std::string WaitForStop(std::chrono::milliseconds Limit);

 private:
  void Send(const std::string& Payload);
  std::string Packet(std::chrono::milliseconds Limit);
  int Socket_ = -1;
  std::string Pending_;
};
