// tgtd for the QEMU tests, through its launcher: one request a line, one answer each.
#include "machine/iscsi-targets/tgt_target.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// The numbers after each "Label: " in Text, in order.
std::vector<int> Numbers(const std::string& Text, const std::string& Label) {
  std::vector<int> Found;
  // atoi stops at the first character that is not a digit, so text may follow the number. The
  // search goes on one character past each match.
  for (size_t At = Text.find(Label); At != std::string::npos; At = Text.find(Label, At + 1))
    Found.push_back(atoi(Text.c_str() + At + Label.size()));
  return Found;
}
}  // namespace

TgtTarget::TgtTarget() {
  // A socket rather than pipes: a launcher that died fails a request instead of raising SIGPIPE in the test.
  int Ends[2];
  // Without a socket, Launcher_ stays -1 and Started_ false, and Request refuses everything.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) return;
  Child_ = fork();
  if (Child_ == 0) {
    // The copies made by dup2 stay open across exec, while the two original ends close there. The
    // launcher therefore holds no copy of the test's end and can see it shut down.
    dup2(Ends[1], STDIN_FILENO);
    dup2(Ends[1], STDOUT_FILENO);
    execlp("python3", "python3", TOLV_SOURCE_DIR "/tests/machine/iscsi-targets/tgt_target.py", nullptr);
    // Reached only when exec fails. _exit leaves out the exit handlers and the buffered output
    // that the child copied from the test.
    _exit(127);
  }
  // With this copy left open, a launcher that died would never show as the end of the stream, and
  // ReadLine would wait for ever.
  close(Ends[1]);
  Launcher_ = Ends[0];
  if (Child_ < 0) return;
  // The launcher says "port N" once tgtd answers its control port, or why it did not start.
  std::string Line;
  if (!ReadLine(Line)) return;
  if (Line.rfind("port ", 0) == 0) {
    Port_ = uint16_t(atoi(Line.c_str() + 5));
    // Text that is not a number gives port 0, which counts as not started.
    Started_ = Port_ != 0;
  } else if (Line.rfind("failed ", 0) == 0) {
    // "failed 12" is followed by 12 bytes of reason. If the stream ends early, the text is cut to
    // what arrived.
    StartFailure_.resize(size_t(atoi(Line.c_str() + 7)));
    size_t Got = 0;
    for (ssize_t Count; Got < StartFailure_.size() &&
                        (Count = read(Launcher_, StartFailure_.data() + Got, StartFailure_.size() - Got)) > 0;)
      Got += size_t(Count);
    StartFailure_.resize(Got);
  }
}

TgtTarget::~TgtTarget() {
  // The end of its requests stops tgtd and the launcher.
  if (Launcher_ >= 0) shutdown(Launcher_, SHUT_WR);
  // The wait must follow the shutdown, which is what tells the launcher to finish, and it also
  // keeps the child from staying behind as a zombie.
  if (Child_ > 0) {
    int Status;
    waitpid(Child_, &Status, 0);
  }
  if (Launcher_ >= 0) close(Launcher_);
}

bool TgtTarget::ReadLine(std::string& Line) {
  Line.clear();
  // Reading byte by byte leaves whatever follows the newline in the socket, where Answer picks it
  // up by its length.
  for (char Byte; read(Launcher_, &Byte, 1) == 1;) {
    if (Byte == '\n') return true;
    Line += Byte;
  }
  return false;
}

bool TgtTarget::Answer(std::string* Output) {
  std::string Line;
  if (!ReadLine(Line)) return false;
  const bool Ok = Line.rfind("ok ", 0) == 0;
  const size_t Space = Line.find(' ');
  if (Space == std::string::npos) return false;
  // The text is read after a failure too. Bytes left behind would be taken for the start of the
  // next answer.
  std::string Text(size_t(atoi(Line.c_str() + Space + 1)), '\0');
  for (size_t Got = 0; Got < Text.size();) {
    const ssize_t Count = read(Launcher_, Text.data() + Got, Text.size() - Got);
    if (Count <= 0) return false;
    Got += size_t(Count);
  }
  if (Output) *Output = Text;
  return Ok;
}

bool TgtTarget::Request(const std::string& Line, std::string* Output) {
  if (!Started_) return false;
  const std::string Whole = Line + "\n";
  for (size_t Sent = 0; Sent < Whole.size();) {
    const ssize_t Count = send(Launcher_, Whole.data() + Sent, Whole.size() - Sent, MSG_NOSIGNAL);
    if (Count <= 0) return false;
    Sent += size_t(Count);
  }
  // The answer is awaited before the next request can go out, so the two stay in step without any
  // numbering.
  return Answer(Output);
}

bool TgtTarget::AddTarget(int Tid, const std::string& Name, const std::string& BackingFile) {
  return Request("add-target " + std::to_string(Tid) + " " + Name + " " + BackingFile);
}

bool TgtTarget::RequireChap(int Tid, const std::string& User, const std::string& Secret) {
  return Request("account " + std::to_string(Tid) + " " + User + " " + Secret);
}

bool TgtTarget::AnswerChap(int Tid, const std::string& User, const std::string& Secret) {
  return Request("account " + std::to_string(Tid) + " " + User + " " + Secret + " --outgoing");
}

std::string TgtTarget::Show(int Tid) {
  std::string Text;
  Admin("--mode target --op show", &Text);
  // The listing holds every target; keep the one asked for.
  const std::string Heading = "Target " + std::to_string(Tid) + ":";
  // The colon in the heading keeps target 1 from matching "Target 10:". If tgtadm failed or does
  // not know Tid, the heading is missing and the result is "".
  const size_t Begin = Text.find(Heading);
  if (Begin == std::string::npos) return "";
  const size_t End = Text.find("\nTarget ", Begin + 1);
  return Text.substr(Begin, End == std::string::npos ? std::string::npos : End - Begin);
}

int TgtTarget::Connections(int Tid) {
  const std::string Text = Show(Tid);
  // An empty listing means that the target could not be shown, which differs from a target with 0
  // connections.
  if (Text.empty()) return -1;
  return int(Numbers(Text, "Connection: ").size());
}

bool TgtTarget::WaitForWrites(const std::string& BackingFile, int Count, std::chrono::milliseconds Limit) {
  const int Watch = inotify_init1(IN_CLOEXEC);
  if (Watch < 0) return false;
  const bool Watching = inotify_add_watch(Watch, BackingFile.c_str(), IN_MODIFY) >= 0;
  const auto End = Clock::now() + Limit;
  while (Watching && Count > 0) {
    // The time left is worked out anew in each round, so Limit bounds the whole wait and not the
    // gap between two writes.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
    pollfd Poll = {Watch, POLLIN, 0};
    if (Left <= 0 || poll(&Poll, 1, int(Left)) <= 0) break;
    alignas(inotify_event) char Events[4096];
    const ssize_t Length = read(Watch, Events, sizeof(Events));
    // One read can return several events, each followed by a name of len bytes, so the step
    // depends on the event.
    for (ssize_t At = 0; At < Length;
         At += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(Events + At)->len))
      Count--;
  }
  close(Watch);
  // Count may have fallen below 0 when one read held more events than needed.
  return Count <= 0;
}

bool TgtTarget::DropConnections(int Tid) {
  const std::string Text = Show(Tid);
  // Each I_T nexus (a session) lists its connections after it.
  std::istringstream Lines(Text);
  bool Dropped = false;
  int Session = -1;
  for (std::string Line; std::getline(Lines, Line);) {
    // The session number is kept for the lines after it, as a connection's own line does not
    // repeat it.
    if (const auto Nexus = Numbers(Line, "I_T nexus: "); !Nexus.empty()) Session = Nexus[0];
    const auto Connection = Numbers(Line, "Connection: ");
    if (Connection.empty() || Session < 0) continue;
    // Admin stands before the ||, so it runs for each connection; the other way round, the first
    // success would skip the rest.
    Dropped = Admin("--mode conn --op delete --tid " + std::to_string(Tid) + " --sid " + std::to_string(Session) +
                    " --cid " + std::to_string(Connection[0])) ||
              Dropped;
  }
  return Dropped;
}

std::string TgtTarget::Log() {
  // Request refuses to work before a start, so the reason the launcher gave takes the place of the
  // log.
  if (!Started_) return StartFailure_;
  std::string Text;
  Request("log", &Text);
  return Text;
}
