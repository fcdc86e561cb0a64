// Runs QEMU for a test: starts it with a time limit, collects what the guest writes on its serial port, and
// waits for a text to appear or for QEMU to end, never for a fixed time. QEMU gets no network unless the test
// names one, and user networking only with restrict=on; a machine refused for that never starts, and its
// output says why.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A file of the firmware build (build/firmware/...), which the QEMU tests run.
std::string FirmwareBuildFile(const std::string& Relative);

class QemuMachine {
 public:
  // Arguments follow the program name; the serial port is added on standard output unless NoSerial. Program
  // is QEMU itself, or a launcher that passes the serial port to this program's standard output.
  explicit QemuMachine(const std::vector<std::string>& Arguments, bool NoSerial = false,
                       const std::string& Program = "qemu-system-x86_64");
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // TRUE once the output holds Text (at or after From); FALSE when QEMU ends or Limit passes first.
  bool WaitFor(const std::string& Text, std::chrono::milliseconds Limit, size_t From = 0);
  // QEMU's exit status, or -1 when it is still running after Limit (it is then killed).
  int WaitForExit(std::chrono::milliseconds Limit);
  // Types Bytes on the serial port's input.
  void Send(const std::string& Bytes);
  const std::string& Output() const { return Output_; }

 private:
  // Reads what is there, waiting at most Limit; FALSE at the end of the output.
  bool Pump(std::chrono::milliseconds Limit);
  void Reap(bool Wait);

  pid_t Child_ = -1;
  int Pipe_ = -1;
  int Input_ = -1;
  int Status_ = -1;
  std::string Output_;
};

// Gives QEMU's monitor, listening on the socket at Path, one command and waits for its prompt after it, which
// comes once the command is done; FALSE when the command could not be given.
bool QemuMonitor(const std::string& Path, const std::string& Command);

// Bytes as lower-case hexadecimal digits, two a byte, and back.
std::string HexOf(const std::vector<uint8_t>& Data);
std::vector<uint8_t> FromHex(const std::string& Text);
