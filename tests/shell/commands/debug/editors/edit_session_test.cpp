// The text editor in the real shell, by keys: what it saves (read back by mtools, checked by fsck.fat), what
// its screen shows (read through a terminal emulator), and what it says when a save fails.
#include <gmock/gmock.h>

#include <chrono>

#include "editor_screen.h"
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
  static std::vector<std::string> Screen(const std::string& Output) { return EditorScreenRows(Output); }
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

// The editor's last screen: the output up to the clearing at its exit.
std::string EditorOutput(const std::string& Output) { return Output.substr(0, Output.rfind("\x1b[2J")); }

TEST_F(EditSession, SearchAndReplaceShowTheirResultOnTheScreen) {
  AddFatDisk({{"fruit.txt", "banana\r\ncab\r\n"}});
  // Replace every "a" by "o", then search for "b" from the cursor, answer No, save and stay.
  const auto Lines =
      RunShell({"fs0:", "edit fruit.txt", std::string(CTRL_R) + "a\ro\rA" + CTRL_F + "b\rn" + CTRL_S, std::string(F3)});
  EXPECT_EQ(DiskFile(0, "fruit.txt"), "bonono\r\ncob\r\n");
  const auto Rows = Screen(EditorOutput(Output()));
  EXPECT_THAT(Rows[0], HasSubstr("UEFI EDIT fruit.txt"));
  EXPECT_EQ(Rows[1], "bonono");
  EXPECT_EQ(Rows[2], "cob");
  EXPECT_THAT(ShellScreenText(Output()), HasSubstr("3 Lines Wrote"));
  EXPECT_THAT(Rows[24], HasSubstr("|INS|   Help: Ctrl-E"));
}

// The volume has room for the old file but not for a second copy: the save fails, says so, and the old file
// stays whole; the editor keeps the edit until it is told to drop it.
TEST_F(EditSession, ASaveThatRunsOutOfRoomKeepsTheOldFile) {
  std::string Big;
  for (int Line = 0; Big.size() < 150 * 1024; ++Line) Big += "line " + std::to_string(Line) + "\r\n";
  AddFatDisk({{"big.txt", Big}}, 256);
  const auto Lines = RunShell({"fs0:", "edit big.txt", std::string("X") + CTRL_S, std::string(CTRL_Q) + "n"});
  EXPECT_EQ(DiskFile(0, "big.txt"), Big);
  EXPECT_EQ(DiskFile(0, "big.txt.~sv"), "");
  EXPECT_THAT(ShellScreenText(Output()), HasSubstr("Write File Failed"));
  EXPECT_THAT(ShellScreenText(Output()), HasSubstr("File modified. Save (Yes/No/Cancel) ?"));
}

// A file of 1 MiB opens, and forty pages down land on the right rows. The time is printed for whoever
// watches it; the bench, not a test, judges speed.
TEST_F(EditSession, AFileOfOneMegabyteOpensAndScrollsFortyPages) {
  std::string Big;
  for (int Line = 0; Big.size() < 1024 * 1024; ++Line) Big += "row " + std::to_string(Line) + " of a long file\n";
  AddFatDisk({{"huge.txt", Big}}, 4096);
  std::string PageDowns;
  for (int Page = 0; Page < 40; ++Page) PageDowns += "\x1b[6~";
  const auto Start = std::chrono::steady_clock::now();
  RunShell({"fs0:", "edit huge.txt", PageDowns + CTRL_Q});
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  const auto Rows = Screen(EditorOutput(Output()));
  EXPECT_EQ(Rows[1], "row 920 of a long file");
  fprintf(stderr, "open, 40 pages down and exit of a 1 MiB file: %.2f s\n", Seconds);
}

TEST_F(EditSession, BadCommandLinesEndBeforeTheEditorStarts) {
  AddFatDisk({{"a.txt", "a"}});
  const auto Lines = RunShell({"fs0:", "edit a.txt b.txt", "edit bad*name", "edit -x"});
  EXPECT_EQ(Lines[1].Shown, "edit: Too many arguments.\n");
  EXPECT_EQ(Lines[1].LastError, "0x2");
  EXPECT_EQ(Lines[2].Shown, "edit: Invalid argument - 'bad*name'\n");
  EXPECT_EQ(Lines[2].LastError, "0x2");
  EXPECT_EQ(Lines[3].Shown, "edit: Unknown flag - '-x'\n");
  EXPECT_EQ(Lines[3].LastError, "0x2");
}

TEST_F(EditSession, GoToLineMovesTheCursorAndAFolderIsNotEdited) {
  AddFatDisk({{"n.txt", "1\n2\n3\n"}, {"dir/", ""}});
  // F1 asks for the line; the answer 3 puts the cursor at its start, where Q is typed (and Enter after it).
  const auto Lines =
      RunShell({"fs0:", "edit n.txt", "\x1bOP3\rQ", std::string(CTRL_S), std::string(CTRL_Q), "edit dir"});
  EXPECT_EQ(DiskFile(0, "n.txt"), "1\n2\nQ\n3\n");
  EXPECT_EQ(Lines.back().Shown, "edit: Directory Can Not Be Edited\n");
  EXPECT_EQ(Lines.back().LastError, "0x3");
}

}  // namespace
