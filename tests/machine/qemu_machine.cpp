// Runs QEMU for a test and reads its serial port.
#include "machine/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;
}

std::string FirmwareBuildFile(const std::string& Relative) { return std::string(TOLV_FIRMWARE_DIR) + "/" + Relative; }

namespace {
// No test's packet leaves the machine: QEMU's default network is off, and user networking must be restricted.
std::string NetworkRefusal(const std::vector<std::string>& Arguments) {
  // Each neighbouring pair is tried as option and value. Writing Index + 1 < size() keeps an empty
  // list from wrapping around, as size() - 1 would.
  for (size_t Index = 0; Index + 1 < Arguments.size(); ++Index) {
    const std::string& Option = Arguments[Index];
    const std::string& Value = Arguments[Index + 1];
    // "user,id=n0" is refused; "user,id=n0,restrict=on" passes.
    if ((Option == "-netdev" || Option == "-nic") && Value.rfind("user", 0) == 0 &&
        Value.find("restrict=on") == std::string::npos) {
      return "refused: user networking without restrict=on (" + Value + ")\n";
    }
  }
  return "";
}

bool NamesNetwork(const std::vector<std::string>& Arguments) {
  for (const auto& Option : Arguments) {
    if (Option == "-netdev" || Option == "-nic" || Option == "-net" || Option == "--no-network") return true;
  }
  return false;
}
}  // namespace

QemuMachine::QemuMachine(const std::vector<std::string>& Arguments, bool NoSerial, const std::string& Program) {
  Output_ = NetworkRefusal(Arguments);
  // Child_, Pipe_ and Input_ are still -1 here, so WaitFor fails at once, WaitForExit returns -1
  // and Send does nothing.
  if (!Output_.empty()) return;
  std::vector<std::string> Command = {Program};
  // A launcher has its own command line, so it gets none of QEMU's options. With -no-reboot a
  // guest reset ends QEMU, which the waiting methods can notice.
  if (Program == "qemu-system-x86_64")
    Command.insert(Command.end(), {"-display", "none", "-monitor", "none", "-no-reboot"});
  if (!NoSerial) Command.insert(Command.end(), {"-serial", "stdio"});
  Command.insert(Command.end(), Arguments.begin(), Arguments.end());
  if (Program == "qemu-system-x86_64" && !NamesNetwork(Arguments)) Command.insert(Command.end(), {"-nic", "none"});

  int Ends[2], Typed[2];
  // Ends carries the child's output, Typed its input. O_CLOEXEC closes the original descriptors at
  // exec; otherwise another machine started meanwhile could hold a write end open and hide the end
  // of the output. The copies made by dup2 lack the flag and survive.
  if (pipe2(Ends, O_CLOEXEC) != 0 || pipe2(Typed, O_CLOEXEC) != 0) return;
  Child_ = fork();
  if (Child_ == 0) {
    dup2(Typed[0], STDIN_FILENO);
    dup2(Ends[1], STDOUT_FILENO);
    dup2(Ends[1], STDERR_FILENO);
    // execvp wants an array that ends in a null pointer. The pointers lead into Command, which
    // stays alive until exec replaces the process.
    std::vector<char*> Argv;
    for (auto& Word : Command) Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    execvp(Argv[0], Argv.data());
    // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied from
    // the test process; 127 is the shell's status for a command not found.
    _exit(127);
  }
  // The parent must give up its own write end, or read would never report the end of the output.
  close(Ends[1]);
  close(Typed[0]);
  Pipe_ = Ends[0];
  Input_ = Typed[1];
}

void QemuMachine::Send(const std::string& Bytes) {
  // After a failed or short write the input is closed for good, and later calls do nothing.
  if (Input_ >= 0 && write(Input_, Bytes.data(), Bytes.size()) != ssize_t(Bytes.size())) {
    close(Input_);
    Input_ = -1;
  }
}

QemuMachine::~QemuMachine() {
  // A status of 0 or more means the child has been reaped; its process number may since belong to
  // another process, so it must not be killed then.
  if (Child_ > 0 && Status_ < 0) {
    kill(Child_, SIGKILL);
    Reap(true);
  }
  if (Pipe_ >= 0) close(Pipe_);
  if (Input_ >= 0) close(Input_);
}

bool QemuMachine::Pump(std::chrono::milliseconds Limit) {
  if (Pipe_ < 0) return false;
  pollfd Poll = {.fd = Pipe_, .events = POLLIN, .revents = 0};
  if (poll(&Poll, 1, int(Limit.count())) <= 0) return true;
  char Buffer[4096];
  const ssize_t Count = read(Pipe_, Buffer, sizeof(Buffer));
  // The output ends when its last writer has closed it. Pipe_ = -1 records this for WaitForExit
  // and for later calls.
  if (Count <= 0) {
    close(Pipe_);
    Pipe_ = -1;
    return false;
  }
  Output_.append(Buffer, size_t(Count));
  return true;
}

bool QemuMachine::WaitFor(const std::string& Text, std::chrono::milliseconds Limit, size_t From) {
  const auto Deadline = Clock::now() + Limit;
  // The whole output from From on is searched each round, so a text split between two reads is
  // still found.
  while (Output_.find(Text, From) == std::string::npos) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    if (Left.count() <= 0 || !Pump(Left)) return Output_.find(Text, From) != std::string::npos;
  }
  return true;
}

int QemuMachine::WaitForExit(std::chrono::milliseconds Limit) {
  const auto Deadline = Clock::now() + Limit;
  while (Pipe_ >= 0) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    if (Left.count() <= 0) break;
    // Reading goes on during the wait, as a child blocked on a full pipe would never exit.
    Pump(Left);
  }
  if (Pipe_ >= 0) {
    kill(Child_, SIGKILL);
    Reap(true);
    return -1;
  }
  Reap(true);
  return Status_;
}

void QemuMachine::Reap(bool Wait) {
  // Makes repeated calls harmless: a child can be waited for only once.
  if (Child_ <= 0 || Status_ >= 0) return;
  int Raw = 0;
  // 128 stands for an end by signal. With WNOHANG a child still running leaves Status_ at -1.
  if (waitpid(Child_, &Raw, Wait ? 0 : WNOHANG) == Child_) Status_ = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128;
}

// Gives the monitor one command and waits for its prompt after it, which comes once the command is done.
bool QemuMonitor(const std::string& Path, const std::string& Command) {
  const int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
  if (Socket < 0) return false;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
  if (connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0) {
    close(Socket);
    return false;
  }
  const std::string Line = Command + "\n";
  const bool Sent = write(Socket, Line.data(), Line.size()) == ssize_t(Line.size());
  std::string Answer;
  char Buffer[256];
  // The monitor prints a prompt on connection too, so only one after the command's echo counts.
  // For "info status" the word looked for is "info".
  const std::string Word = Command.substr(0, Command.find(' '));
  // The bound counts reads of up to 256 bytes, not time.
  for (int Round = 0; Sent && Round < 200; ++Round) {
    const size_t Echo = Answer.find(Word);
    if (Echo != std::string::npos && Answer.find("(qemu)", Echo) != std::string::npos) break;
    const ssize_t Got = read(Socket, Buffer, sizeof(Buffer));
    if (Got <= 0) break;
    Answer.append(Buffer, size_t(Got));
  }
  close(Socket);
  return Sent;
}

std::string HexOf(const std::vector<uint8_t>& Data) {
  std::string Text;
  char Pair[3];
  for (uint8_t Byte : Data) {
    // Two digits with a leading zero, so 0x0a and 0xff give "0aff".
    snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

std::vector<uint8_t> FromHex(const std::string& Text) {
  std::vector<uint8_t> Data;
  // An odd last digit is ignored: "0af" gives the single byte 0x0a. A pair that doesn't start with
  // a hexadecimal digit makes stoi throw.
  for (size_t At = 0; At + 1 < Text.size(); At += 2)
    Data.push_back(uint8_t(std::stoi(Text.substr(At, 2), nullptr, 16)));
  return Data;
}
