// The interactive commands through the stand-in shell: their output, messages and results, the manual pages of
// both standard profiles as help shows them, and files on a stand-in volume for type and touch.
#include <algorithm>
#include <map>

#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "shell/commands/standard/level1/level1_profile.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "shell/core/help/help_text.h"
#include "tests/shell/commands/standard/level3/fake_volume.h"
#include "tests/shell/commands/standard/script_runner.h"
#include "uefi/console/simple_text.h"

namespace {

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

// The alias store of the stand-in: name -> (command, volatile); built-in names cannot be changed.
struct ALIAS {
  std::u16string Command;
  bool Volatile;
};
// The map keeps names sorted, which fixes the order that GetAlias joins them in and so the
// expected listing.
std::map<std::u16string, ALIAS> AliasStore;
// Backs the pointer that GetAlias returns for the name list, so the text outlives the call; the
// next listing overwrites it.
std::u16string AliasNames;
// Arguments of SetAlias in its own parameter order, with null strings stored as empty ones.
// Refused calls are recorded too.
std::vector<std::tuple<std::u16string, std::u16string, bool, bool>> AliasCalls;
// An error placed here is what SetAlias returns, before it touches the store.
EFI_STATUS AliasAnswer = EFI_SUCCESS;

// A null Alias asks for the names, joined as in "cat;dir;tmp"; otherwise the result is the command
// behind one name. The pointer refers to storage held here, so it is good until that entry or the
// name list changes.
const CHAR16* EFIAPI GetAlias(const CHAR16* Alias, BOOLEAN* Volatile) {
  if (!Alias) {
    AliasNames.clear();
    for (const auto& [Name, Entry] : AliasStore) AliasNames += (AliasNames.empty() ? u"" : u";") + Name;
    return AliasNames.empty() ? nullptr : AliasNames.c_str();
  }
  auto Found = AliasStore.find(Alias);
  if (Found == AliasStore.end()) return nullptr;
  if (Volatile) *Volatile = Found->second.Volatile;
  return Found->second.Command.c_str();
}

// A null Alias means deletion, and Command then carries the alias name instead of a command.
// Replace is recorded but has no other effect: an existing alias is overwritten either way.
EFI_STATUS EFIAPI SetAlias(const CHAR16* Command, const CHAR16* Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  AliasCalls.emplace_back(Command ? Command : u"", Alias ? Alias : u"", Replace, Volatile);
  if (EFI_ERROR(AliasAnswer)) return AliasAnswer;
  if (!Alias) return AliasStore.erase(Command) ? EFI_SUCCESS : EFI_NOT_FOUND;
  AliasStore[Alias] = {Command, bool(Volatile)};
  return EFI_SUCCESS;
}

class Level3 : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // A failed ASSERT in the base set-up leaves only that function, so the failure has to be
    // tested again here before the shell is used.
    if (HasFatalFailure()) return;
    Files.Attach(Shell);
    Shell.GetAlias = GetAlias;
    Shell.SetAlias = SetAlias;
    Shell.GetHelpText = ShellProtoGetHelpText;
    Shell.MajorVersion = 2;
    Shell.MinorVersion = 1;
    AliasStore.clear();
    AliasCalls.clear();
    AliasAnswer = EFI_SUCCESS;
    ASSERT_EQ(Level1ProfileRegister(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(Level3ProfileRegister(Image, St()), EFI_SUCCESS);
    ASSERT_NE(Level3HiiHandle, nullptr);
  }
  void TearDown() override {
    // Undoes the two registrations in reverse order and must run before the base tear-down
    // destroys the registry.
    if (Image) {
      Level3ProfileUnregister(Image, St());
      Level1ProfileUnregister(Image, St());
      // Makes any test fail whose commands left a file open, so a test that opens a file itself
      // must also close it.
      EXPECT_EQ(Files.OpenHandles, 0);
    }
    AliasStore.clear();
    AliasNames.clear();
    ScriptTest::TearDown();
  }

  // Runs a line at the prompt; returns what it printed.
  std::u16string Shown(const std::u16string& Line, SHELL_STATUS Expected) {
    // Without this, the result would also hold the output of earlier lines. The check below is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    Writes.clear();
    EXPECT_EQ(RunLine(Line), Expected) << Narrow(Line) << ": " << Narrow(Written());
    return Written();
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen() { return St()->ConOut; }

  FakeVolume Files;
};

// Names of both profiles in ascending order. The listing test walks them in this order and counts
// on there being 18, so a new command belongs at its sorted place and changes that count.
const std::vector<std::u16string> ALL_COMMANDS = {u"alias", u"cls",   u"echo",   u"else",  u"endfor", u"endif",
                                                  u"exit",  u"for",   u"getmtc", u"goto",  u"help",   u"if",
                                                  u"pause", u"shift", u"stall",  u"touch", u"type",   u"ver"};

TEST_F(Level3, RegistersItsCommandsAndTheAliasCat) {
  for (const CHAR16* Name : {u"type", u"touch", u"ver", u"alias", u"cls", u"echo", u"pause", u"getmtc", u"help"}) {
    EXPECT_TRUE(CmdRegIsStaticCommand(Name)) << Narrow(Name);
    EXPECT_EQ(std::u16string(CmdRegGetManFileName(Name)), u"ShellCommands");
  }
  EXPECT_TRUE(CmdRegIsAlias(u"cat"));
}

TEST_F(Level3, EveryCommandHasAWholeManualPage) {
  for (const auto& Name : ALL_COMMANDS) {
    CHAR16* Page = nullptr;
    // A null section asks for the whole page. The page comes back in pool memory that the caller
    // frees.
    ASSERT_EQ(ShellProtoGetHelpText(Name.c_str(), nullptr, &Page), EFI_SUCCESS) << Narrow(Name);
    const std::u16string Text = Page;
    PoolFree(Page);
    EXPECT_LT(Text.size(), 3000u) << Narrow(Name);  // one print holds 7,999 characters
    for (const CHAR16* Section : {u"NAME", u"SYNOPSIS", u"EXAMPLES"}) {
      CHAR16* Part = nullptr;
      EXPECT_EQ(ShellProtoGetHelpText(Name.c_str(), Section, &Part), EFI_SUCCESS)
          << Narrow(Name) << " " << Narrow(Section);
      if (Part && std::u16string(Section) == u"NAME") {
        const std::u16string Line = Part;
        // The first line break must also be the last two characters: in "ab\r\n" it is found at 2,
        // which is the size 4 minus 2. A second line would put the first break earlier.
        EXPECT_EQ(Line.find(u"\r\n"), Line.size() - 2) << Narrow(Name) << ": NAME is one line";
      }
      PoolFree(Part);
    }
  }
}

TEST_F(Level3, HelpListsEveryCommandInOrderThenItsUsage) {
  const std::u16string Listing = Shown(u"help", SHELL_SUCCESS);
  size_t Last = 0;
  for (const auto& Name : ALL_COMMANDS) {
    std::u16string Column = Name;
    // Pads the name to the 14-character column of the listing: "ver" gets 11 blanks before the "-
    // ".
    Column.resize(14, u' ');
    const size_t At = Listing.find(u"\r\n" + Column + u"- ");
    // The first entry has no line break before it, so the search above misses it. rfind with
    // position 0 tests whether the listing starts with the entry, and then its position counts as
    // 0.
    const size_t First = Listing.rfind(Column + u"- ", 0) == 0 ? 0 : At;
    ASSERT_NE(First, std::u16string::npos) << Narrow(Name) << " in " << Narrow(Listing);
    // Equality has to be allowed because the first entry is at 0, the value Last starts with.
    EXPECT_GE(First, Last) << Narrow(Name);
    Last = First;
  }
  EXPECT_NE(Listing.find(u"ver           - displays UEFI Firmware version information\r\n"), std::u16string::npos);
  EXPECT_NE(Listing.find(u"\r\nHelp usage:help [cmd|pattern|special]"), std::u16string::npos);
  // One line feed for each of the 18 commands and two more for the usage part, so an extra or
  // doubled entry is noticed even though the searches above would pass.
  EXPECT_EQ(std::count(Listing.begin(), Listing.end(), u'\n'), 18 + 2);
}

TEST_F(Level3, HelpShowsTheAskedSectionsOfEachPage) {
  AliasStore[u"cat"] = {u"type", true};
  // "cat" has no page text of its own here: the alias leads to the page of "type". Finding the
  // text at 0 also proves that nothing is printed ahead of it.
  auto Page = Shown(u"help cat", SHELL_SUCCESS);
  EXPECT_EQ(Page.find(u"sends the contents of a file"), 0u) << Narrow(Page);
  EXPECT_NE(Page.find(u"type -a *.txt"), std::u16string::npos);

  Page = Shown(u"help type -usage", SHELL_SUCCESS);
  EXPECT_EQ(Page, u"sends the contents of a file to the standard output device\r\ntype [-a|-u] file [file ...]\r\n");
  Page = Shown(u"help ver -section EXAMPLES", SHELL_SUCCESS);
  EXPECT_EQ(Page, u"  ver\r\n  ver -s\r\n");
  // When both options are given, the named section wins and the output equals that of -section
  // alone.
  Page = Shown(u"help ver -usage -section EXAMPLES", SHELL_SUCCESS);
  EXPECT_EQ(Page, u"  ver\r\n  ver -s\r\n");

  // A pattern prints every page it matches.
  Page = Shown(u"help end*", SHELL_SUCCESS);
  EXPECT_NE(Page.find(u"ends a for loop"), std::u16string::npos);
  EXPECT_NE(Page.find(u"ends an if block"), std::u16string::npos);
  EXPECT_EQ(Page.find(u"exits"), std::u16string::npos);

  // "cmd ... -?" arrives as "help cmd ... -?": the page of cmd, whatever else the line holds.
  for (const auto& Name : ALL_COMMANDS) {
    // Without the "-?", "-r" would be an unknown flag and "x" one argument too many, as the
    // complaints test shows; with it both are ignored.
    Page = Shown(u"help " + Name + u" -r x -?", SHELL_SUCCESS);
    EXPECT_NE(Page.find(u"\r\n"), std::u16string::npos) << Narrow(Name);
    EXPECT_EQ(Page.find(u"Unknown flag"), std::u16string::npos) << Narrow(Name);
  }
  EXPECT_EQ(Shown(u"help -?", SHELL_SUCCESS).find(u"displays the commands and their help"), 0u);

  // "-section" without titles is the whole page; without a pattern the options change nothing.
  Page = Shown(u"help ver -section", SHELL_SUCCESS);
  EXPECT_NE(Page.find(u"-_pa    adds the processor"), std::u16string::npos);
  EXPECT_NE(Page.find(u"  ver -s\r\n"), std::u16string::npos);
  // The two calls may run in either order, since Shown returns its own string and clears the
  // capture first.
  EXPECT_EQ(Shown(u"help -usage -v", SHELL_SUCCESS), Shown(u"help", SHELL_SUCCESS));
  // A bare pattern prints pages, not the one-line listing: the syntax of ver appears but its
  // padded listing entry does not. The usage line is still there.
  Page = Shown(u"help *", SHELL_SUCCESS);
  EXPECT_NE(Page.find(u"ver [-s|-terse|-t] [-_pa]\r\n"), std::u16string::npos);
  EXPECT_EQ(Page.find(u"ver           - "), std::u16string::npos);
  EXPECT_NE(Page.rfind(u"Help usage:"), std::u16string::npos);
}

TEST_F(Level3, HelpComplainsAboutWhatItCannotShow) {
  // -usage together with -section is accepted in the previous test; it is -v as a third option
  // that makes the conflict. The conflict is also reported ahead of the command name, which has no
  // page here.
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"help nosuch", SHELL_NOT_FOUND, u"No help could be found for command 'nosuch'.\r\n"},
      {u"help a b", SHELL_INVALID_PARAMETER, u"help: Too many arguments\r\n"},
      {u"help ls -usage -section X -v", SHELL_INVALID_PARAMETER, u"help: Parameters conflict\r\n"},
      {u"help -r", SHELL_INVALID_PARAMETER, u"help: Unknown flag - '-r'\r\n"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Shown(Case.Line, Case.Status), Case.Shown) << Narrow(Case.Line);

  // The usage line spells this word in lower case, so the capitals check that case does not
  // matter. The table comes without the usage line that ends a listing.
  const auto Table = Shown(u"help SPECIAL", SHELL_SUCCESS);
  EXPECT_EQ(Table.find(u"Character    Description\r\n"), 0u);
  EXPECT_NE(Table.find(u"%            Encloses the name of a variable"), std::u16string::npos);
  EXPECT_EQ(Table.find(u"Help usage"), std::u16string::npos);
}

TEST_F(Level3, NamesSortWithoutCaseAndEqualNamesStayInArrivalOrder) {
  CHAR16* Names = nullptr;
  UINTN Size = 0;
  // "Alias" and "ALIAS" compare equal, so the later one goes behind the earlier. The empty name
  // must leave no entry, because an empty string in this list would read as its end.
  for (const CHAR16* Name : {u"ver", u"Alias", u"cls", u"", u"ALIAS", u"zed"})
    HelpInsertSortedName(&Names, &Size, Name);
  // Size counts bytes, not characters, hence the division.
  std::u16string All(Names, Size / sizeof(CHAR16));
  PoolFree(Names);
  // The length is spelled out because the text holds embedded nulls: 6 + 6 + 4 + 4 + 4 characters
  // for the five names with their terminators, plus the closing null, make 25.
  EXPECT_EQ(All, std::u16string(u"Alias\0ALIAS\0cls\0ver\0zed\0\0", 25));
}

TEST_F(Level3, ClsClearsTheScreenAndSetsContrastingColours) {
  // A bare cls must keep these colours while it clears; the cursor is moved away so that row 0
  // afterwards proves the clearing.
  Screen()->SetAttribute(Screen(), 0x1F);
  Screen()->SetCursorPosition(Screen(), 5, 5);
  EXPECT_EQ(Shown(u"cls", SHELL_SUCCESS), u"");
  EXPECT_EQ(Screen()->Mode->CursorRow, 0);
  EXPECT_EQ(Screen()->Mode->Attribute, 0x1F);
  // The digit becomes the background in the high four bits and the foreground is 15 minus it: 3
  // gives 0x3 and 15 - 3 = 0xC, so 0x3C; 7 gives 0x78.
  const struct {
    std::u16string Colour;
    INT32 Attribute;
  } Colours[] = {{u"0", 0x0F}, {u"3", 0x3C}, {u"7", 0x78}};
  for (const auto& Case : Colours) {
    Screen()->SetCursorPosition(Screen(), 5, 5);
    Shown(u"cls " + Case.Colour, SHELL_SUCCESS);
    EXPECT_EQ(Screen()->Mode->Attribute, Case.Attribute) << Narrow(Case.Colour);
    EXPECT_EQ(Screen()->Mode->CursorRow, 0);
  }
  // Just a single digit from 0 to 7 is accepted, so "07" and "0x3" fail although their values
  // would be in range.
  for (const std::u16string Bad : {u"8", u"07", u"x", u"0x3"}) {
    EXPECT_EQ(Shown(u"cls " + Bad, SHELL_INVALID_PARAMETER), u"cls: Invalid argument - '" + Bad + u"'\r\n");
  }
  EXPECT_EQ(Shown(u"cls 1 2", SHELL_INVALID_PARAMETER), u"cls: Too many arguments\r\n");
  EXPECT_EQ(Shown(u"cls -?", SHELL_SUCCESS), u"");
}

TEST_F(Level3, AliasListsMakesAndDeletes) {
  AliasStore[u"cat"] = {u"type", true};
  AliasStore[u"dir"] = {u"ls", false};
  AliasStore[u"tmp"] = {u"echo", true};
  // The star stands before "tmp" alone. "dir" is not volatile, and "cat" is volatile in the store
  // but is also an alias that the registry itself knows.
  const std::u16string List = u"         cat:type\r\n         dir:ls\r\n*        tmp:echo\r\n";
  EXPECT_EQ(Shown(u"alias", SHELL_SUCCESS), List);
  EXPECT_EQ(Shown(u"alias -v", SHELL_SUCCESS), List);
  EXPECT_EQ(Shown(u"alias -d", SHELL_SUCCESS), List);

  EXPECT_EQ(Shown(u"alias -v dir2 \"ls -r\"", SHELL_SUCCESS), u"");
  ASSERT_EQ(AliasCalls.size(), 1u);
  // The quotes were removed when the line was split, so "ls -r" arrives as one argument. The -v
  // sets the last field, Volatile, while Replace stays false.
  EXPECT_EQ(AliasCalls[0], std::make_tuple(std::u16string(u"ls -r"), std::u16string(u"dir2"), false, true));
  // Sets the arguments directly because RunLine would strip the quotes while splitting, and the
  // command's own handling of them would not be reached.
  SetArguments({u"alias", u"q", u"\"x"});
  EXPECT_EQ(CmdAlias(nullptr, St()), SHELL_SUCCESS);
  EXPECT_EQ(AliasStore.at(u"q").Command, u"\"x");  // only a whole enclosure loses its quotes
  EXPECT_FALSE(AliasStore.at(u"q").Volatile);
  SetArguments({u"alias", u"q2", u"\"y z\""});
  EXPECT_EQ(CmdAlias(nullptr, St()), SHELL_SUCCESS);
  EXPECT_EQ(AliasStore.at(u"q2").Command, u"y z");

  // After -d the first name is deleted and further words are ignored.
  EXPECT_EQ(Shown(u"alias -d tmp extra", SHELL_SUCCESS), u"");
  EXPECT_EQ(AliasStore.count(u"tmp"), 0u);
  // SetAlias answers EFI_NOT_FOUND here, yet the command ends silently with success.
  EXPECT_EQ(Shown(u"alias -d nosuch", SHELL_SUCCESS), u"");

  // A refusal keeps its own status and message; the other errors print their status text and end
  // as SHELL_DEVICE_ERROR, as Out of Resources shows. Rows with EFI_SUCCESS fail on their
  // arguments.
  const struct {
    std::u16string Line;
    EFI_STATUS Answer;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"alias -d cat", EFI_ACCESS_DENIED, SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {u"alias -d dir", EFI_DEVICE_ERROR, SHELL_DEVICE_ERROR, u"alias: Status: Device Error\r\n"},
      {u"alias cat ls", EFI_ACCESS_DENIED, SHELL_ACCESS_DENIED, u"alias: Access denied.\r\n"},
      {u"alias x ls", EFI_OUT_OF_RESOURCES, SHELL_DEVICE_ERROR, u"alias: Status: Out of Resources\r\n"},
      {u"alias x", EFI_SUCCESS, SHELL_INVALID_PARAMETER, u"alias: Too few arguments\r\n"},
      {u"alias a b c", EFI_SUCCESS, SHELL_INVALID_PARAMETER, u"alias: Too many arguments\r\n"},
      {u"alias -x", EFI_SUCCESS, SHELL_INVALID_PARAMETER, u"alias: Unknown flag - '-x'\r\n"},
  };
  for (const auto& Case : Cases) {
    AliasAnswer = Case.Answer;
    EXPECT_EQ(Shown(Case.Line, Case.Status), Case.Shown) << Narrow(Case.Line);
  }
}

TEST_F(Level3, EchoPrintsItsWordsOrItsState) {
  // The rows depend on each other, since the echo state lasts from line to line. A switch
  // suppresses the words after it, "-on" wins over "-off", runs of blanks shrink to one, and "-5"
  // counts as text and not as a flag.
  const struct {
    std::u16string Line;
    std::u16string Shown;
  } Cases[] = {
      {u"echo", u"Echo is on.\r\n"},       {u"echo -off hidden", u""},
      {u"echo", u"Echo is off.\r\n"},      {u"echo -on -off", u""},
      {u"echo", u"Echo is on.\r\n"},       {u"echo a   b  c", u"a b c\r\n"},
      {u"echo -5 items", u"-5 items\r\n"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Shown(Case.Line, SHELL_SUCCESS), Case.Shown) << Narrow(Case.Line);
  EXPECT_EQ(Shown(u"echo -x", SHELL_INVALID_PARAMETER), u"echo: Unknown flag - '-x'\r\n");
}

TEST_F(Level3, PauseWaitsInAScriptAndQEndsIt) {
  EXPECT_EQ(Shown(u"pause", SHELL_UNSUPPORTED), u"The command 'pause' is not allowed outside of a script\r\n");

  // The key must be queued before the script starts, because pause waits for one.
  TypeKeys("x");
  auto Outcome = RunScript({u"pause", u"say after"});
  EXPECT_EQ(Outcome.Status, SHELL_SUCCESS);
  EXPECT_EQ(Outcome.Said, std::vector<std::u16string>{u"after"});
  EXPECT_NE(Outcome.Shown.find(u"Enter 'q' to quit, any other key to continue:"), std::u16string::npos);

  // A capital Q ends the script as well. The -q hides the prompt but still reads the key.
  TypeKeys("Q");
  Outcome = RunScript({u"pause -q", u"say after"});
  EXPECT_EQ(Outcome.Status, SHELL_ABORTED);
  EXPECT_TRUE(CmdRegGetExit());
  EXPECT_TRUE(CmdRegGetScriptOnlyExit());
  EXPECT_EQ(Outcome.Shown.find(u"Enter 'q'"), std::u16string::npos);
  // The exit request stays in the registry after the script, and RunScript stops behind any
  // command while it stands, so it is withdrawn before the next script.
  CmdRegSetExit(FALSE, 0);

  Outcome = RunScript({u"pause now"});
  EXPECT_EQ(Outcome.Shown, u"pause: Too many arguments\r\n");
}

TEST_F(Level3, GetmtcPrintsARisingCount) {
  const auto First = Shown(u"getmtc", SHELL_SUCCESS);
  const auto Second = Shown(u"getmtc", SHELL_SUCCESS);
  // Sixteen digits plus CR and LF. The fixed width is what lets the string comparison below stand
  // for a numeric one.
  ASSERT_EQ(First.size(), 18u);
  EXPECT_EQ(First.substr(16), u"\r\n");
  EXPECT_LT(First, Second);
  EXPECT_EQ(Shown(u"getmtc 1", SHELL_INVALID_PARAMETER), u"getmtc: Too many arguments\r\n");
}

TEST_F(Level3, VerPrintsTheShellAndFirmwareLines) {
  const EFI_SYSTEM_TABLE* System = St();
  CHAR16 Line[200];
  // The expected line is built from the running system table, so the test fits any firmware. The
  // upper 16 bits of the revision are the major number and the lower 16 the minor: 0x00020046
  // gives "2.70". The size is passed in bytes.
  FormatSPrint(Line, sizeof(Line), u"UEFI v%d.%02d (%s, 0x%08x)\r\n", System->Hdr.Revision >> 16,
               System->Hdr.Revision & 0xFFFF, System->FirmwareVendor, System->FirmwareRevision);
  const std::u16string Expected = Line;

  // The 2.1 comes from the versions that the fixture's set-up stores in the shell protocol.
  EXPECT_EQ(Shown(u"ver", SHELL_SUCCESS), u"UEFI Interactive Shell v2.1\r\nTalvik\r\n" + Expected);
  EXPECT_EQ(Shown(u"ver -terse", SHELL_SUCCESS), u"UEFI Interactive Shell v2.1\r\n");
  EXPECT_EQ(Shown(u"ver -t -_pa", SHELL_SUCCESS), u"UEFI Interactive Shell v2.1\r\n64\r\n");
  EXPECT_EQ(Shown(u"ver -s", SHELL_SUCCESS), u"2.1\r\n");
  EXPECT_EQ(Shown(u"ver now", SHELL_INVALID_PARAMETER), u"ver: Too many arguments\r\n");
}

TEST_F(Level3, TypeShowsTextWithControlCharactersAsDots) {
  std::string Long(4095, 'a');
  Long += "\r\nb";  // the CR ends the first block, the LF begins the second
  // In the first row a lone LF becomes CR LF while an existing CR LF is not doubled, tab and the
  // bytes 01, 7F and 80 turn into dots, and "%N" is printed as it stands. The bytes FF FE select
  // 16-bit text unless -a is given, which shows them as two dots; -u reads "ab" as 0x6261. Strings
  // with zero bytes need their explicit length.
  const struct {
    std::string Bytes;
    std::u16string Flags;
    std::u16string Shown;
  } Cases[] = {
      {"a\r\nb\nc\td\x01\x7f\x80%Nz", u"", u"a\r\nb\r\nc.d...%Nz\r\n"},
      {std::string("\xff\xfeh\0i\0\n\0\xe9\0\x01\0", 12), u"", u"hi\r\n\u00e9.\r\n"},
      {"abcd", u"-u", u"\u6261\u6463\r\n"},
      {std::string("\xff\xfeh\0", 4), u"-a", u"..h.\r\n"},
      {"", u"", u"\r\n"},
      {Long, u"", std::u16string(4095, u'a') + u"\r\nb\r\n"},
      {std::string(4096, 'x'), u"", std::u16string(4096, u'x') + u"\r\n"},
  };
  for (const auto& Case : Cases) {
    Files.AddFile(u"fs0:\\t.txt", Case.Bytes);
    // Empty flags leave two blanks in the line, which the splitter treats as one separator.
    EXPECT_EQ(Shown(u"type " + Case.Flags + u" t.txt", SHELL_SUCCESS), Case.Shown) << Case.Bytes.substr(0, 20);
  }
}

TEST_F(Level3, ABreakEndsTypeAndTouchWithAborted) {
  Files.AddFile(u"fs0:\\big", std::string(3 * 4096, 'b'));
  Files.AddFile(u"fs0:\\f", "f");
  // Within a file the break ends the printing after the block it arrived in.
  SetArguments({u"type"});
  // TypeFile is called here without its command, so the arguments and the shell library are
  // prepared by hand.
  ASSERT_EQ(ShellLibInit(), EFI_SUCCESS);
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(Shell.OpenFileByName(u"big", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // Signalled before the first read: one block of 4096 characters still appears, followed by the
  // line end, and the other two blocks do not. TypeFile itself reports success; the command is
  // what turns a break into an aborted status.
  ASSERT_EQ(Bs()->SignalEvent(Shell.ExecutionBreak), EFI_SUCCESS);
  Writes.clear();
  EXPECT_EQ(TypeFile(File, FALSE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Written(), std::u16string(4096, u'b') + u"\r\n");
  Shell.CloseFile(File);

  // The event is still signalled from above, so both commands stop before they print or touch
  // anything.
  EXPECT_EQ(Shown(u"type big", SHELL_ABORTED), u"");
  EXPECT_EQ(Shown(u"touch f", SHELL_ABORTED), u"");
  EXPECT_EQ(Files.Node(u"fs0:\\f").Touches, 0);
  // The break must still be signalled after the commands. This check comes last because a
  // successful CheckEvent clears the signal.
  EXPECT_EQ(Bs()->CheckEvent(Shell.ExecutionBreak), EFI_SUCCESS);
}

TEST_F(Level3, TypeReportsWhatItCannotShow) {
  Files.AddFile(u"fs0:\\a.txt", "A");
  Files.AddFile(u"fs0:\\b.txt", "B");
  Files.AddDirectory(u"fs0:\\d");
  // A name that cannot be opened or is a directory ends the command, so the "A" of a.txt is
  // missing from those rows. An unknown name is shown as typed, an existing directory in capitals.
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"type", SHELL_INVALID_PARAMETER, u"type: Too few arguments\r\n"},
      {u"type -a -u a.txt", SHELL_INVALID_PARAMETER, u"type: Invalid argument - '-a & -u'\r\n"},
      {u"type nosuch a.txt", SHELL_NOT_FOUND, u"type: Cannot open file - 'nosuch'\r\n"},
      {u"type d", SHELL_NOT_FOUND, u"type: 'D' is a directory\r\n"},
      {u"type d a.txt", SHELL_NOT_FOUND, u"type: 'D' is a directory\r\n"},
      {u"type *.txt", SHELL_SUCCESS, u"A\r\nB\r\n"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Shown(Case.Line, Case.Status), Case.Shown) << Narrow(Case.Line);
}

TEST_F(Level3, TouchSetsTheTimesOfFilesAndOfWholeTreesOnTheirOwnVolume) {
  // Both volumes get the same tree, so that work done on the wrong volume shows up in the counts.
  for (const std::u16string Volume : {u"fs0:", u"fs1:"}) {
    Files.AddDirectory(Volume + u"\\d");
    Files.AddFile(Volume + u"\\d\\x", "x");
    Files.AddDirectory(Volume + u"\\d\\e");
    Files.AddFile(Volume + u"\\d\\e\\y", "y");
  }
  Files.AddFile(u"fs0:\\f", "f");

  EXPECT_EQ(Shown(u"touch f", SHELL_SUCCESS), u"");
  EXPECT_EQ(Files.Node(u"fs0:\\f").Touches, 1);
  EXPECT_NE(Files.Node(u"fs0:\\f").Modified.Year, 0);

  // Without -r the directory itself is touched but not its contents.
  EXPECT_EQ(Shown(u"touch fs1:\\d", SHELL_SUCCESS), u"");
  EXPECT_EQ(Files.Node(u"fs1:\\d").Touches, 1);
  EXPECT_EQ(Files.Node(u"fs1:\\d\\x").Touches, 0);

  EXPECT_EQ(Shown(u"touch -r fs1:\\d", SHELL_SUCCESS), u"");
  for (const CHAR16* Name : {u"fs1:\\d", u"fs1:\\d\\x", u"fs1:\\d\\e", u"fs1:\\d\\e\\y"}) {
    // At least 1 and not exactly 1, because the plain touch above has already counted once for the
    // top directory.
    EXPECT_GE(Files.Node(Name).Touches, 1) << Narrow(Name);
  }
  for (const CHAR16* Name : {u"fs0:\\d", u"fs0:\\d\\x", u"fs0:\\d\\e", u"fs0:\\d\\e\\y"}) {
    EXPECT_EQ(Files.Node(Name).Touches, 0) << Narrow(Name);
  }
}

TEST_F(Level3, TouchReportsReadOnlyFilesGoesOnAndFailsWithAccessDenied) {
  Files.AddFile(u"fs0:\\ro", "r", EFI_FILE_READ_ONLY);
  Files.AddFile(u"fs0:\\rw", "w");
  Files.AddDirectory(u"fs0:\\t");
  Files.AddFile(u"fs0:\\t\\locked", "l", EFI_FILE_READ_ONLY);
  const struct {
    std::u16string Line;
    SHELL_STATUS Status;
    std::u16string Shown;
  } Cases[] = {
      {u"touch ro rw", SHELL_ACCESS_DENIED, u"touch: Cannot open file - 'RO'\r\n"},
      {u"touch -r t", SHELL_ACCESS_DENIED, u"touch: Cannot open file - 'FS0:\\T\\LOCKED'\r\n"},
      {u"touch nosuch rw", SHELL_NOT_FOUND, u"touch: Invalid argument - 'nosuch'\r\n"},
      {u"touch", SHELL_INVALID_PARAMETER, u"touch: Too few arguments\r\n"},
  };
  // The rows share the same files, so the touch counts checked below are totals over the whole
  // table.
  for (const auto& Case : Cases) EXPECT_EQ(Shown(Case.Line, Case.Status), Case.Shown) << Narrow(Case.Line);
  EXPECT_EQ(Files.Node(u"fs0:\\ro").Touches, 0);
  // The single touch comes from "touch ro rw", which goes on after the read-only file. "touch
  // nosuch rw" adds none, so an unknown name stops the command before rw.
  EXPECT_EQ(Files.Node(u"fs0:\\rw").Touches, 1);
  // The directory is touched although the locked file inside it makes the command fail.
  EXPECT_EQ(Files.Node(u"fs0:\\t").Touches, 1);
}

}  // namespace
