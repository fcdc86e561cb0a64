// The shell's serial console as the QEMU tests read it.
#include "machine/shell_console.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

bool WaitForAfter(QemuMachine& Qemu, const std::string& Text, size_t From, std::chrono::seconds Limit) {
  for (auto Waited = 0s; Waited < Limit; ++Waited) {
    if (Qemu.Output().find(Text, From) != std::string::npos) return true;
    // This text is not expected to appear, so the call serves as a turn of up to one second
    // between searches.
    Qemu.WaitFor("\x01 (nothing prints this)", 1s);
  }
  // A last look catches text that came during the final turn.
  return Qemu.Output().find(Text, From) != std::string::npos;
}

std::string Plain(const std::string& Terminal) {
  std::string Text;
  for (size_t At = 0; At < Terminal.size(); ++At) {
    if (Terminal[At] == '\x1b') {
      if (At + 1 < Terminal.size() && Terminal[At + 1] == '[') {
        // '[' is 0x5B, itself in the final-byte range, so it must be passed before the scan; the
        // for loop then steps over the final byte.
        At += 2;
        while (At < Terminal.size() && !(Terminal[At] >= 0x40 && Terminal[At] <= 0x7E)) ++At;
      } else {
        ++At;
      }
    } else if (Terminal[At] != '\r') {
      Text += Terminal[At];
    }
  }
  return Text;
}

std::string Unwrapped(const std::string& Text) {
  constexpr size_t COLUMNS = 80;
  std::string Joined;
  size_t Column = 0;
  for (const char Char : Text) {
    if (Char == '\n' && Column == COLUMNS) {
      // Counting restarts, so a line of 170 characters, wrapped twice, is joined whole.
      Column = 0;
      continue;
    }
    Joined += Char;
    Column = Char == '\n' ? 0 : Column + 1;
  }
  return Joined;
}

void ReachPrompt(QemuMachine& Qemu) {
  ASSERT_TRUE(Qemu.WaitFor("startup.nsh", 180s)) << Qemu.Output();
  Qemu.Send(" ");
  ASSERT_TRUE(Qemu.WaitFor("Shell> ", 60s)) << Qemu.Output();
}

std::string TypeAtPrompt(QemuMachine& Qemu, const std::string& Line, const std::string& Prompt) {
  const size_t Typed = Qemu.Output().size();
  Qemu.Send(Line + "\r");
  const size_t Echo = Qemu.Output().size();
  EXPECT_TRUE(WaitForAfter(Qemu, Prompt, Typed, 120s)) << Line << "\n" << Qemu.Output().substr(Typed);
  // Escapes and carriage returns go first, as Unwrapped would count them as columns.
  std::string Text = Unwrapped(Plain(Qemu.Output().substr(Echo > Typed ? Typed : Echo)));
  const size_t First = Text.find('\n');
  const size_t At = Text.rfind(Prompt);
  const size_t Last = At == std::string::npos ? Text.size() : At;
  // Drops the echoed line and the closing prompt: "ver\nA\nShell> " has First 3 and Last 6, giving
  // "A\n".
  return First == std::string::npos || Last <= First ? "" : Text.substr(First + 1, Last - First - 1);
}
