// tgtd for the QEMU tests: started in the foreground, driven through tgtadm on its own control port.
#include "machine/iscsi-targets/tgt_target.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// A loopback port that nobody uses now, bound once and let go for tgtd to bind; 0 when none could be bound.
uint16_t FreeLoopbackPort() {
  const int Probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  const bool Bound = bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
                     getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Size) == 0;
  close(Probe);
  return Bound ? ntohs(Address.sin_port) : 0;
}

// The numbers after each "Label: " in Text, in order.
std::vector<int> Numbers(const std::string& Text, const std::string& Label) {
  std::vector<int> Found;
  for (size_t At = Text.find(Label); At != std::string::npos; At = Text.find(Label, At + 1))
    Found.push_back(atoi(Text.c_str() + At + Label.size()));
  return Found;
}
}  // namespace

TgtTarget::TgtTarget() {
  Port_ = FreeLoopbackPort();
  int Ends[2];
  if (Port_ == 0 || pipe2(Ends, O_CLOEXEC) != 0) return;
  // The control port only names tgtd's management socket and must lie below 32768; the portal's number is
  // unique while tgtd holds it, and the ports that the system hands out lie in one range of fewer than 32768.
  Control_ = Port_ & 0x7FFF;
  const std::string Control = std::to_string(Control_);
  const std::string Portal = "portal=127.0.0.1:" + std::to_string(Port_);
  Child_ = fork();
  if (Child_ == 0) {
    dup2(Ends[1], STDOUT_FILENO);
    dup2(Ends[1], STDERR_FILENO);
    execlp("tgtd", "tgtd", "-f", "-C", Control.c_str(), "--iscsi", Portal.c_str(), nullptr);
    _exit(127);
  }
  close(Ends[1]);
  Pipe_ = Ends[0];
  // tgtd sets up its back-store notification last, after the portal and the management socket.
  if (!WaitForLog("bs_init(", std::chrono::seconds(20))) return;
  Reader_ = std::thread([this] { Drain(); });
  Started_ = Admin("--mode target --op show");
}

TgtTarget::~TgtTarget() {
  if (Child_ > 0) {
    // tgtd ignores SIGTERM; it ends when asked through its control port, or else by force.
    if (!Started_ || !Admin("--mode system --op delete")) kill(Child_, SIGKILL);
    int Status;
    waitpid(Child_, &Status, 0);
  }
  if (Reader_.joinable()) Reader_.join();
  if (Pipe_ >= 0) close(Pipe_);
}

bool TgtTarget::WaitForLog(const std::string& Text, std::chrono::milliseconds Limit) {
  const auto End = Clock::now() + Limit;
  while (Log_.find(Text) == std::string::npos) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
    if (Left <= 0) return false;
    pollfd Poll = {Pipe_, POLLIN, 0};
    if (poll(&Poll, 1, int(Left)) <= 0) continue;
    char Buffer[4096];
    const ssize_t Count = read(Pipe_, Buffer, sizeof(Buffer));
    if (Count <= 0) return false;
    Log_.append(Buffer, size_t(Count));
  }
  return true;
}

// Keeps reading tgtd's log so that it never blocks on a full pipe; ends with tgtd.
void TgtTarget::Drain() {
  char Buffer[4096];
  for (ssize_t Count; (Count = read(Pipe_, Buffer, sizeof(Buffer))) > 0;) {
    std::lock_guard Guard(Lock_);
    Log_.append(Buffer, size_t(Count));
  }
}

bool TgtTarget::Admin(const std::string& Options, std::string* Output) {
  const std::string Command = "tgtadm -C " + std::to_string(Control_) + " --lld iscsi " + Options + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return false;
  std::string Text;
  char Buffer[4096];
  for (size_t Count; (Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Text.append(Buffer, Count);
  const int Status = pclose(Pipe);
  if (Output) *Output = Text;
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

bool TgtTarget::AddTarget(int Tid, const std::string& Name, const std::string& BackingFile) {
  const std::string Target = " --tid " + std::to_string(Tid);
  return Admin("--mode target --op new" + Target + " --targetname " + Name) &&
         Admin("--mode logicalunit --op new" + Target + " --lun " + std::to_string(DISK_LUN) + " --backing-store " +
               BackingFile) &&
         Admin("--mode target --op bind" + Target + " --initiator-address ALL");
}

bool TgtTarget::RequireChap(int Tid, const std::string& User, const std::string& Secret) {
  return Admin("--mode account --op new --user " + User + " --password " + Secret) &&
         Admin("--mode account --op bind --tid " + std::to_string(Tid) + " --user " + User);
}

bool TgtTarget::AnswerChap(int Tid, const std::string& User, const std::string& Secret) {
  return Admin("--mode account --op new --user " + User + " --password " + Secret) &&
         Admin("--mode account --op bind --tid " + std::to_string(Tid) + " --user " + User + " --outgoing");
}

std::string TgtTarget::Show(int Tid) {
  std::string Text;
  Admin("--mode target --op show", &Text);
  // The listing holds every target; keep the one asked for.
  const std::string Heading = "Target " + std::to_string(Tid) + ":";
  const size_t Begin = Text.find(Heading);
  if (Begin == std::string::npos) return "";
  const size_t End = Text.find("\nTarget ", Begin + 1);
  return Text.substr(Begin, End == std::string::npos ? std::string::npos : End - Begin);
}

int TgtTarget::Connections(int Tid) {
  const std::string Text = Show(Tid);
  if (Text.empty()) return -1;
  return int(Numbers(Text, "Connection: ").size());
}

bool TgtTarget::WaitForWrites(const std::string& BackingFile, int Count, std::chrono::milliseconds Limit) {
  const int Watch = inotify_init1(IN_CLOEXEC);
  if (Watch < 0) return false;
  const bool Watching = inotify_add_watch(Watch, BackingFile.c_str(), IN_MODIFY) >= 0;
  const auto End = Clock::now() + Limit;
  while (Watching && Count > 0) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
    pollfd Poll = {Watch, POLLIN, 0};
    if (Left <= 0 || poll(&Poll, 1, int(Left)) <= 0) break;
    alignas(inotify_event) char Events[4096];
    const ssize_t Length = read(Watch, Events, sizeof(Events));
    for (ssize_t At = 0; At < Length;
         At += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(Events + At)->len))
      Count--;
  }
  close(Watch);
  return Count <= 0;
}

bool TgtTarget::DropConnections(int Tid) {
  const std::string Text = Show(Tid);
  // Each I_T nexus (a session) lists its connections after it.
  std::istringstream Lines(Text);
  bool Dropped = false;
  int Session = -1;
  for (std::string Line; std::getline(Lines, Line);) {
    if (const auto Nexus = Numbers(Line, "I_T nexus: "); !Nexus.empty()) Session = Nexus[0];
    const auto Connection = Numbers(Line, "Connection: ");
    if (Connection.empty() || Session < 0) continue;
    Dropped = Admin("--mode conn --op delete --tid " + std::to_string(Tid) + " --sid " + std::to_string(Session) +
                    " --cid " + std::to_string(Connection[0])) ||
              Dropped;
  }
  return Dropped;
}

std::string TgtTarget::Log() {
  std::lock_guard Guard(Lock_);
  return Log_;
}
