// The interactive commands in the real shell, typed at the prompt over FAT disks: what they print and leave in
// "lasterror", the help of every command, and "-?" after each.
#include <gmock/gmock.h>

#include "support/shell_session.h"

using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Every command of the standard profiles built here.
const char* const COMMANDS[] = {"alias", "cls",  "echo", "else",  "endfor", "endif", "exit",  "for",  "getmtc",
                                "goto",  "help", "if",   "pause", "shift",  "stall", "touch", "type", "ver"};

class Level3Session : public ShellSession {};

TEST_F(Level3Session, TypedCommandsPrintTheirTextAndLastError) {
  AddFatDisk({{"a.txt", "first line\nsecond\tline\r\n"}, {"dir/", ""}, {"dir/b.txt", "B"}});
  const auto Lines = RunShell({"fs0:", "echo hello   world", "type a.txt", "cat dir\\b.txt", "type nosuch.txt",
                               "type dir", "type -a -u a.txt", "ver -s", "ver -terse", "touch a.txt",
                               "touch nosuch.txt", "getmtc", "getmtc 1", "cls 9", "pause", "echo"});
  // One row for each typed line, in order. An empty LastError means that it is not checked, and
  // row 11 has no text because getmtc's number is matched by its form. In a.txt's row the tab is
  // shown as a dot, and type ends the output with a newline of its own. The last row expects 0x3,
  // which is what pause left behind.
  const struct {
    std::string Shown;
    std::string LastError;
  } Expected[] = {
      {"", ""},
      {"hello world\n", ""},
      {"first line\nsecond.line\n\n", "0x0"},
      {"B\n", "0x0"},
      {"type: Cannot open file - 'nosuch.txt'\n", "0xE"},
      {"type: 'dir' is a directory\n", "0xE"},
      {"type: Invalid argument - '-a & -u'\n", "0x2"},
      {"2.1\n", "0x0"},
      {"UEFI Interactive Shell v2.1\n", "0x0"},
      {"", "0x0"},
      {"touch: Invalid argument - 'nosuch.txt'\n", "0xE"},
      {"", "0x0"},
      {"getmtc: Too many arguments\n", "0x2"},
      {"cls: Invalid argument - '9'\n", "0x2"},
      {"The command 'pause' is not allowed outside of a script\n", "0x3"},
      {"Echo is on.\n", "0x3"},
  };
  for (size_t Index = 0; Index < std::size(Expected); ++Index) {
    if (Index == 11) {
      EXPECT_THAT(Lines[Index].Shown, MatchesRegex("[0-9A-F]{16}\n"));
    } else {
      EXPECT_EQ(Lines[Index].Shown, Expected[Index].Shown) << Lines[Index].Typed;
    }
    // echo leaves "lasterror" as it was.
    if (!Expected[Index].LastError.empty()) {
      EXPECT_EQ(Lines[Index].LastError, Expected[Index].LastError) << Lines[Index].Typed;
    }
  }
  // touch changes the file's time; the contents, with their tab and CR LF, must come through
  // unchanged.
  EXPECT_EQ(DiskFile(0, "a.txt"), "first line\nsecond\tline\r\n");
}

TEST_F(Level3Session, TypeReadsWhatTheShellWroteAndVerNamesTheFirmware) {
  AddFatDisk({{"m.txt", "100%N done\n"}});
  const auto Lines =
      RunShell({"fs0:", "echo caf\u00e9 > u.txt", "type u.txt", "type -a u.txt", "type m.txt", "ver", "help cat"});
  EXPECT_EQ(Lines[2].Shown, "caf\u00e9\n\n");  // UCS-2 behind its byte-order mark
  // With -a the raw bytes show, unprintable ones as dots: two for the byte-order mark, then each
  // letter followed by its zero byte. The three dots at the end are the zero after 'f' and the two
  // bytes of U+00E9.
  EXPECT_THAT(Lines[3].Shown, testing::StartsWith("..c.a.f..."));
  EXPECT_EQ(Lines[4].Shown, "100%N done\n\n");  // a '%' of the file is no colour marker
  EXPECT_THAT(Lines[5].Shown,
              MatchesRegex("UEFI Interactive Shell v2\\.1\nTalvik\nUEFI v2\\.[0-9]+ \\(.+, 0x[0-9A-F]{8}\\)\n"));
  // "cat" is an alias of type, so help follows it to that command's page.
  EXPECT_THAT(Lines[6].Shown, testing::StartsWith("sends the contents of a file to the standard output device\n"));
}

TEST_F(Level3Session, AliasesAreMadeUsedListedAndDeleted) {
  AddFatDisk({});
  const auto Lines = RunShell({"alias -v greet \"echo hi there\"", "greet", "alias", "alias -d greet", "greet",
                               "alias -d cat", "alias greet", "alias a b c", "alias -d nosuch"});
  EXPECT_EQ(Lines[0].Shown, "");
  EXPECT_EQ(Lines[1].Shown, "hi there\n");
  // The '*' marks an alias made with -v, which is volatile; the built-in "cat" has none. Names are
  // right-aligned, so both patterns are 12 columns wide before the colon.
  EXPECT_THAT(Lines[2].Shown, HasSubstr("*      greet:echo hi there\n"));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("         cat:type\n"));
  EXPECT_EQ(Lines[3].Shown, "");
  // Once deleted, the alias is an unknown command, and typing it leaves "not found".
  EXPECT_EQ(Lines[4].LastError, "0xE");
  // The profile's own aliases cannot be deleted, while deleting a name that does not exist, as the
  // last line does, is a quiet success.
  EXPECT_EQ(Lines[5].Shown, "alias: Access denied.\n");
  EXPECT_EQ(Lines[5].LastError, "0xF");
  EXPECT_EQ(Lines[6].Shown, "alias: Too few arguments\n");
  EXPECT_EQ(Lines[7].Shown, "alias: Too many arguments\n");
  EXPECT_EQ(Lines[7].LastError, "0x2");
  EXPECT_EQ(Lines[8].Shown, "");
  EXPECT_EQ(Lines[8].LastError, "0x0");
}

TEST_F(Level3Session, PauseInAScriptGoesOnOrEndsTheScript) {
  AddFatDisk({{"p.nsh", "@echo -off\necho one\npause\necho two\n"}});
  // "x" and "q" are the keys that pause waits for. They count as lines, so the second run of the
  // script is at index 3, and the text printed after the key still belongs to the script's line.
  const auto Lines = RunShell({"fs0:", "p.nsh", "x", "p.nsh", "q"});
  // The script's "@echo -off" matters here: with echo on, the pause line itself would appear
  // between "one" and the prompt.
  EXPECT_THAT(Lines[1].Shown, HasSubstr("one\nEnter 'q' to quit, any other key to continue:\nx\ntwo\n"));
  EXPECT_THAT(Lines[3].Shown, HasSubstr("one\nEnter 'q' to quit"));
  EXPECT_THAT(Lines[3].Shown, testing::Not(HasSubstr("two")));
}

TEST_F(Level3Session, HelpListsEveryCommandAndEachTakesTheHelpSwitch) {
  AddFatDisk({});
  std::vector<std::string> Typed = {"help"};
  for (const char* Command : COMMANDS) Typed.push_back(std::string(Command) + " -?");
  Typed.push_back("help nosuch");
  Typed.push_back("help special");
  // Index 0 is the full help list, the commands follow at 1 and up, and the two extra help lines
  // come after the last command.
  const auto Lines = RunShell(Typed);

  for (const char* Command : COMMANDS) {
    std::string Column = Command;
    // Pads the name to the 14 columns of the help list: "if" gets 12 spaces. A longer name would
    // be cut.
    Column.resize(14, ' ');
    // The newline put in front lets the first line of the list match like the others, with the
    // name at the start of a line.
    EXPECT_THAT("\n" + Lines[0].Shown, HasSubstr("\n" + Column + "- ")) << Command;
  }
  EXPECT_THAT(Lines[0].Shown, HasSubstr("Help usage:help [cmd|pattern|special]"));
  for (size_t Index = 1; Index <= std::size(COMMANDS); ++Index) {
    const std::string Command = COMMANDS[Index - 1];
    EXPECT_THAT(Lines[Index].Shown, HasSubstr(Command)) << Lines[Index].Typed;
    // An error text can contain the command's name as well, so finding the name above is not
    // enough to prove that a page was shown.
    EXPECT_THAT(Lines[Index].Shown, testing::Not(HasSubstr("No help"))) << Lines[Index].Typed;
    EXPECT_THAT(Lines[Index].Shown, testing::Not(HasSubstr("Unknown flag"))) << Lines[Index].Typed;
  }
  EXPECT_EQ(Lines.at(std::size(COMMANDS) + 1).Shown, "No help could be found for command 'nosuch'.\n");
  EXPECT_EQ(Lines.at(std::size(COMMANDS) + 1).LastError, "0xE");
  EXPECT_THAT(Lines.at(std::size(COMMANDS) + 2).Shown, HasSubstr("Character    Description\n"));
}

}  // namespace
