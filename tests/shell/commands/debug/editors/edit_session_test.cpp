// The text editor in the real shell, by keys: what it saves (read back by mtools, checked by fsck.fat), what
// its screen shows (read through a terminal emulator), and what it says when a save fails.
#include <gmock/gmock.h>
#include <vterm.h>

#include "support/shell_session.h"

using testing::HasSubstr;

namespace {

constexpr const char* CTRL_F = "\x06";
constexpr const char* CTRL_K = "\x0b";
constexpr const char* CTRL_Q = "\x11";
constexpr const char* CTRL_R = "\x12";
constexpr const char* CTRL_S = "\x13";
constexpr const char* CTRL_T = "\x14";
constexpr const char* CTRL_U = "\x15";
constexpr const char* DOWN = "\x1b[B";
constexpr const char* END = "\x1b[F";
constexpr const char* F3 = "\x1bOR";

class EditSession : public ShellSession {
 public:
  std::string Output() const { return ConsoleOutput(); }

 protected:
  // The screen after Output, as a terminal of the console's size shows it.
  static std::vector<std::string> Screen(const std::string& Output, int Rows = 25, int Columns = 80) {
    VTerm* Terminal = vterm_new(Rows, Columns);
    vterm_set_utf8(Terminal, 1);
    VTermScreen* Cells = vterm_obtain_screen(Terminal);
    vterm_screen_reset(Cells, 1);
    vterm_input_write(Terminal, Output.data(), Output.size());
    std::vector<std::string> Lines;
    for (int Row = 0; Row < Rows; ++Row) {
      std::string Line;
      for (int Column = 0; Column < Columns; ++Column) {
        VTermScreenCell Cell;
        vterm_screen_get_cell(Cells, {Row, Column}, &Cell);
        Line += Cell.chars[0] ? char(Cell.chars[0]) : ' ';
      }
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      Lines.push_back(Line);
    }
    vterm_free(Terminal);
    return Lines;
  }
};

std::string Ucs2(const std::string& Text) {
  std::string Bytes = "\xff\xfe";
  for (char Char : Text) Bytes += std::string{Char, '\0'};
  return Bytes;
}

// Each typed line ends in Enter, which the editor takes as a key like any other.
TEST_F(EditSession, TypedKeysEditAndSaveTheExactBytes) {
  const struct {
    std::string Name, Before;
    std::vector<std::string> Keys;
    std::string After;
  } Cases[] = {
      // Enter splits a line; the new line takes the end of the line above it.
      {"crlf.txt", "a\r\nb\r\n", {std::string("Z"), std::string(CTRL_S), std::string(CTRL_Q)}, "Z\r\na\r\nb\r\n"},
      // Each line keeps its own end, LF CR included; the last line gets none.
      {"mixed.txt", "a\nb\rc\n\rd", {std::string(CTRL_S), std::string(CTRL_Q)}, "a\nb\rc\n\rd"},
      // UCS-2 stays UCS-2.
      {"wide.txt", Ucs2("x\r\ny"), {std::string("W"), std::string(CTRL_S), std::string(CTRL_Q)}, Ucs2("W\r\nx\r\ny")},
      // Switching the type writes ASCII; a new file is written as UCS-2.
      {"switch.txt", Ucs2("ab"), {std::string(CTRL_T) + CTRL_S, std::string(CTRL_Q)}, "ab"},
      {"new.txt", "", {std::string("hi"), std::string(CTRL_S), std::string(CTRL_Q)}, Ucs2("hi\r\n")},
      // Cut the first line and paste it after the second.
      {"cut.txt", "1\r\n2\r\n3", {std::string(CTRL_K) + DOWN + CTRL_U + CTRL_S, std::string(CTRL_Q)}, "2\r\n1\r\n3"},
  };
  FILES Files;
  std::vector<std::string> Lines = {"fs0:"};
  for (const auto& Case : Cases) {
    if (Case.Name != "new.txt") Files.push_back({Case.Name, Case.Before});
    Lines.push_back("edit " + Case.Name);
    Lines.insert(Lines.end(), Case.Keys.begin(), Case.Keys.end());
  }
  AddFatDisk(Files);
  RunShell(Lines);
  for (const auto& Case : Cases) {
    EXPECT_EQ(DiskFile(0, Case.Name), Case.After) << Case.Name;
    EXPECT_EQ(DiskFile(0, Case.Name + ".~sv"), "") << Case.Name;
  }
}

}  // namespace
