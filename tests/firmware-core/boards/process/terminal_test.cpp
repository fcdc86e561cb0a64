// tolv-process on a terminal: the shell's prompt comes over a folder given as a disk, a typed line runs, and
// the terminal is the user's again however the process ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {
using namespace std::chrono;

// Runs the real program in a child process on a pseudo-terminal and plays the user at the other
// end. Start makes a folder with one file and launches the program on it, WaitFor gathers output
// until a text appears, Type sends keys, and Restored compares the terminal's flags with those
// taken in Start. The test goes through this once per signal, and TearDown clears up whatever a
// failed round leaves.
class TerminalTest : public ::testing::Test {
 protected:
  void Start() {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    Folder = testing::TempDir() + "/terminal-test-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + Folder + " && mkdir -p " + Folder + " && echo text > " + Folder + "/a.txt").c_str()),
              0);
    Child_ = forkpty(&Terminal_, nullptr, nullptr, nullptr);
    ASSERT_GE(Child_, 0);
    if (Child_ == 0) {
      execl(TOLV_PROCESS, TOLV_PROCESS, "--disk", Folder.c_str(), nullptr);
      // Reached only if the exec failed; a plain return would leave a second copy of the test
      // program running.
      _exit(127);
    }
    ASSERT_EQ(tcgetattr(Terminal_, &Cooked_), 0);
  }
  void TearDown() override {
    // A result of 0 means the child still runs. One that has ended is reaped by this very call and
    // must not be killed.
    if (Child_ > 0 && waitpid(Child_, nullptr, WNOHANG) == 0) {
      kill(Child_, SIGKILL);
      waitpid(Child_, nullptr, 0);
    }
    if (Terminal_ >= 0) close(Terminal_);
    if (!Folder.empty()) system(("rm -rf " + Folder).c_str());
  }
  // Reads until Text comes after From, or Limit passes.
  bool WaitFor(const std::string& Text, size_t From, seconds Limit) {
    const auto End = steady_clock::now() + Limit;
    while (Output_.find(Text, From) == std::string::npos && steady_clock::now() < End) {
      pollfd Ready = {Terminal_, POLLIN, 0};
      // Waits at most 200 ms at a time, so the time limit is noticed even when the program prints
      // nothing.
      if (poll(&Ready, 1, 200) <= 0) continue;
      char Buffer[4096];
      const ssize_t Got = read(Terminal_, Buffer, sizeof(Buffer));
      // Reading fails once the child's side of the terminal is closed, so a program that died ends
      // the wait early.
      if (Got <= 0) break;
      Output_.append(Buffer, size_t(Got));
    }
    return Output_.find(Text, From) != std::string::npos;
  }
  void Type(const std::string& Keys) { ASSERT_EQ(write(Terminal_, Keys.data(), Keys.size()), ssize_t(Keys.size())); }
  // Whether the terminal has the settings it had before the process changed them.
  bool Restored() {
    termios Now;
    return tcgetattr(Terminal_, &Now) == 0 && Now.c_lflag == Cooked_.c_lflag && Now.c_iflag == Cooked_.c_iflag &&
           Now.c_oflag == Cooked_.c_oflag;
  }

  std::string Folder;
  pid_t Child_ = -1;
  int Terminal_ = -1;
  termios Cooked_{};
  std::string Output_;
};

TEST_F(TerminalTest, TheShellsPromptRunsATypedLineAndASignalGivesTheTerminalBack) {
  for (const int Signal : {SIGTERM, SIGSEGV, SIGHUP}) {
    SCOPED_TRACE(Signal);
    Output_.clear();
    Start();
    ASSERT_TRUE(WaitFor("startup.nsh", 0, 120s)) << Output_;
    // The shell counts down before it runs startup.nsh; a key other than Esc ends the countdown.
    Type(" ");
    ASSERT_TRUE(WaitFor("Shell> ", 0, 60s)) << Output_;
    termios Raw;
    ASSERT_EQ(tcgetattr(Terminal_, &Raw), 0);
    EXPECT_NE(Raw.c_lflag, Cooked_.c_lflag) << "the process reads the terminal raw";
    // The search for the new prompt starts here, so earlier output can't satisfy it.
    const size_t Typed = Output_.size();
    Type("fs0:\r");
    EXPECT_TRUE(WaitFor("FS0:\\> ", Typed, 30s)) << Output_.substr(Typed);
    kill(Child_, Signal);
    int Status = 0;
    ASSERT_EQ(waitpid(Child_, &Status, 0), Child_);
    // The process must end by the signal itself; restoring the terminal and then exiting normally
    // would not pass.
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal);
    EXPECT_TRUE(Restored());
    close(Terminal_);
    // Cleared so that TearDown does not close the descriptor or wait for the child a second time.
    Terminal_ = -1;
    Child_ = -1;
  }
}
}  // namespace
