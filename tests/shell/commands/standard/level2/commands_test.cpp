// The smaller level-2 commands typed with their arguments: the clock, variables, directories, attributes,
// volumes, standard-format parsing, mappings, loading and resets, with the exact messages and results.
#include "foundation/services/services.h"
#include "shell/commands/standard/level2/level2.h"
#include "tests/shell/commands/standard/level2/level2_fixture.h"

namespace {

// Narrows each UTF-16 unit to a char, good enough for the ASCII text in failure messages.
std::string Narrow(const std::u16string& Text) { return {Text.begin(), Text.end()}; }

// One command line and what it must do. Words begins with the command's own name, and Shown is the
// complete output, compared to the last line break.
struct TYPED {
  std::vector<std::u16string> Words;
  SHELL_STATUS Result;
  std::u16string Shown;
};

// Calls the command handlers directly, without a shell around them, and checks the result, the
// text and then the state left behind in the clock, the volumes or the fixture's records.
class Level2Commands : public Level2Test {
 protected:
  // One command line for each volume. The first puts out.txt, a.txt and the directory d on fs0:.
  // out.txt holds the output of three ls runs: two files in the first, a name with an escaped
  // quote in the second, and a row with no third column in the last. The process number in the
  // temporary names keeps test programs that run side by side apart.
  std::vector<std::string> Fills() override {
    return {
        "printf 'ShellCommand,\"ls\"\\r\\nVolumeInfo,\"VOL\",\"9\"\\r\\nFileInfo,\"FS0:\\\\a.txt\",\"1\"\\r\\n"
        "FileInfo,\"FS0:\\\\b.txt\",\"2\"\\r\\nShellCommand,\"ls\"\\r\\nFileInfo,\"FS0:\\\\c^\"d\",\"3\"\\r\\n"
        "ShellCommand,\"ls\"\\r\\nFileInfo,\"FS0:\\\\e.txt\"\\r\\n' > /tmp/$$.sfo && "
        "mcopy -i IMAGE /tmp/$$.sfo ::out.txt && echo kept > /tmp/$$.txt && mcopy -i IMAGE /tmp/$$.txt ::a.txt && "
        "mmd -i IMAGE ::d && rm /tmp/$$.sfo /tmp/$$.txt",
        ""};
  }
  // Runs the cases in order on the same state, so a case can show what an earlier one set. Moving
  // or removing a row can change what later rows must print.
  void Expect(SHELL_COMMAND_HANDLER Handler, const std::vector<TYPED>& Cases) {
    for (const auto& Case : Cases) {
      std::string Line;
      for (const auto& Word : Case.Words) Line += Narrow(Word) + " ";
      EXPECT_EQ(Run(Handler, Case.Words), Case.Result) << Line;
      EXPECT_EQ(Shown, Case.Shown) << Line;
    }
  }
  EFI_TIME Now() {
    EFI_TIME Time{};
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the call
    // fails, the caller may still get the zeroed time.
    EXPECT_EQ(LibRuntimeServices->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
};

TEST_F(Level2Commands, DateShowsAndSetsAndRefusesWhatDoesNotFit) {
  // Two-digit years land in either century: 24 becomes 2024 and 98 becomes 1998. 257 must be
  // refused as it stands, since cut down to eight bits it would pass as month 1. The -sfo row puts
  // the day before the month.
  Expect(CmdDate, {
                      {{u"date", u"12/25/24"}, SHELL_SUCCESS, u""},
                      {{u"date"}, SHELL_SUCCESS, u"12/25/2024\r\n"},
                      {{u"date", u"-sfo"}, SHELL_SUCCESS, u"ShellCommand,\"date\"\r\nDate,\"25\",\"12\",\"2024\"\r\n"},
                      {{u"date", u"257/1/2024"}, SHELL_INVALID_PARAMETER, u"date: Invalid argument - '257/1/2024'\r\n"},
                      {{u"date", u"12-25-2024"}, SHELL_INVALID_PARAMETER, u"date: Invalid argument - '12-25-2024'\r\n"},
                      {{u"date", u"1/2/98"}, SHELL_SUCCESS, u""},
                      {{u"date", u"a", u"b"}, SHELL_INVALID_PARAMETER, u"date: Too many arguments.\r\n"},
                  });
  // Read from the clock itself: 1/2/98 was the last date accepted, and the refused line after it
  // must not have changed it.
  const EFI_TIME Time = Now();
  EXPECT_EQ(Time.Year, 1998);
  EXPECT_EQ(Time.Month, 1);
  EXPECT_EQ(Time.Day, 2);
}

TEST_F(Level2Commands, TimeSetsFieldsZoneAndDaylight) {
  // The offset is in minutes, so -60 shows as UTC-01:00, and 1441 is one more than the minutes of
  // a day. A refused line must leave the zone and daylight setting for the last two cases to
  // change.
  Expect(CmdTime,
         {
             {{u"time", u"13:05:07", u"-tz", u"-60"}, SHELL_SUCCESS, u""},
             {{u"time"}, SHELL_SUCCESS, u"13:05:07 (UTC-01:00)\r\n"},
             {{u"time", u"1:2:3:4"}, SHELL_INVALID_PARAMETER, u"time: Invalid argument - '1:2:3:4'\r\n"},
             {{u"time", u"300:00"}, SHELL_INVALID_PARAMETER, u"time: Invalid argument - '300:00'\r\n"},
             {{u"time", u"-d", u"2"}, SHELL_INVALID_PARAMETER, u"time: Bad value - '2' for flag - '-d'\r\n"},
             {{u"time", u"-tz", u"1441"}, SHELL_INVALID_PARAMETER, u"time: Bad value - '1441' for flag - '-tz'\r\n"},
             {{u"time", u"-d", u"1"}, SHELL_SUCCESS, u""},
             {{u"time", u"-tz", u"_loc"}, SHELL_SUCCESS, u""},
         });
  const EFI_TIME Time = Now();
  // "_loc" stores 2047, the UEFI value for a time without a stated zone, which the command shows
  // as LOCAL.
  EXPECT_EQ(Time.TimeZone, 2047);
  EXPECT_EQ(Time.Daylight, 1);
  EXPECT_EQ(Run(CmdTime, {u"time", u"-d"}), SHELL_SUCCESS);
  // The hour digits in front depend on the running clock, so only the end of the line is looked
  // for.
  EXPECT_NE(Shown.find(u" (LOCAL) DST: Affected\r\n"), std::u16string::npos) << Narrow(Shown);
}

TEST_F(Level2Commands, TimezoneSetsOnlyListedZones) {
  // 05:45 is in the list and 05:40 is not. A zone ahead of UTC is written without a sign, so
  // "+05:30" is refused.
  Expect(CmdTimezone,
         {
             {{u"timezone", u"-s", u"05:45"}, SHELL_SUCCESS, u""},
             {{u"timezone"}, SHELL_SUCCESS, u"UTC+05:45\r\n"},
             {{u"timezone", u"-f"}, SHELL_SUCCESS, u"UTC+05:45, Kathmandu\r\n"},
             {{u"timezone", u"-s", u"05:40"}, SHELL_INVALID_PARAMETER, u"timezone: Invalid argument - '05:40'\r\n"},
             {{u"timezone", u"-s", u"+05:30"}, SHELL_INVALID_PARAMETER, u"timezone: Invalid argument - '+05:30'\r\n"},
             {{u"timezone", u"-s", u"-08:00", u"-l"},
              SHELL_INVALID_PARAMETER,
              u"timezone: Invalid argument - '-l or -f'\r\n"},
         });
  // The stored value is what must be added to local time to get UTC, so its sign is the reverse of
  // the one shown: 05:45 becomes -(5 * 60 + 45) = -345, and -08:00 becomes 480.
  EXPECT_EQ(Now().TimeZone, -345);
  ASSERT_EQ(Run(CmdTimezone, {u"timezone", u"-s", u"-08:00"}), SHELL_SUCCESS);
  EXPECT_EQ(Now().TimeZone, 480);
  // timezone itself would refuse an offset of seven minutes, so time sets it. The -f form then has
  // no cities to name and says so.
  ASSERT_EQ(Run(CmdTime, {u"time", u"-tz", u"7"}), SHELL_SUCCESS);
  Expect(CmdTimezone, {{{u"timezone", u"-f"}, SHELL_SUCCESS, u"UTC+00:07\r\nNo additional information known."}});
  EXPECT_EQ(Run(CmdTimezone, {u"timezone", u"-l"}), SHELL_SUCCESS);
  // The list is checked by its number of line ends, so a change to the zones listed can change
  // this count.
  EXPECT_EQ(std::count(Shown.begin(), Shown.end(), u'\n'), 36);
}

TEST_F(Level2Commands, SetShowsSetsAndDeletesVariables) {
  // Names are set to the right in a column of eight. Asking for an unknown name prints a message
  // but still counts as success, while -d without a name is an error.
  Expect(CmdSet, {
                     {{u"set", u"-v", u"x", u"1"}, SHELL_SUCCESS, u""},
                     {{u"set", u"x"}, SHELL_SUCCESS, u"       x = 1\r\n"},
                     {{u"set"}, SHELL_SUCCESS, u"       x = 1\r\n"},
                     {{u"set", u"nosuch"}, SHELL_SUCCESS, u"set: Environment Variable 'nosuch' not defined.\r\n"},
                     {{u"set", u"-d"}, SHELL_INVALID_PARAMETER, u"set: Missing argument for flag - '-d'\r\n"},
                     {{u"set", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, u"set: Too many arguments.\r\n"},
                     {{u"set", u"-d", u"x"}, SHELL_SUCCESS, u""},
                 });
  // The final -d removed x, and the refused lines must not have left a variable of their own.
  EXPECT_TRUE(Environment.empty());
}

TEST_F(Level2Commands, MkdirCreatesEachNameOnce) {
  // The same name is given twice in one command: the first makes the directory, the second finds
  // it there and decides the result. The directory from the first stays.
  Expect(
      CmdMkdir,
      {
          {{u"mkdir", u"fs1:\\n1", u"fs1:\\n1"}, SHELL_INVALID_PARAMETER, u"Directory 'fs1:\\n1' already exists.\r\n"},
          {{u"mkdir", u"fs1:\\no\\such"}, SHELL_ACCESS_DENIED, u"Directory 'fs1:\\no\\such' unable to create.\r\n"},
          {{u"mkdir"}, SHELL_INVALID_PARAMETER, u"mkdir: Too few arguments.\r\n"},
      });
  // mtools and fsck read the disk image from outside, so the directory is confirmed without the
  // code that wrote it.
  EXPECT_TRUE(MtoolsSees(1, "n1"));
  EXPECT_TRUE(FsckClean(1));
}

TEST_F(Level2Commands, AttribShowsAndChanges) {
  // Each change is read back by the next case. Letters keep their own columns, with blanks where
  // an attribute is off. Setting and clearing the same attribute in one command is a conflict, and
  // a change without a file name has nothing to act on.
  Expect(CmdAttrib,
         {
             {{u"attrib", u"+r", u"fs0:\\a.txt"}, SHELL_SUCCESS, u""},
             {{u"attrib", u"fs0:\\a.txt"}, SHELL_SUCCESS, u"Attrib:  A  R a.txt\r\n"},
             {{u"attrib", u"-r", u"+h", u"fs0:\\a.txt"}, SHELL_SUCCESS, u""},
             {{u"attrib", u"fs0:\\a.txt", u"fs0:\\d"}, SHELL_SUCCESS, u"Attrib:  A H  a.txt\r\nAttrib: D     d\r\n"},
             {{u"attrib", u"+r", u"-r", u"fs0:\\a.txt"}, SHELL_INVALID_PARAMETER, u"attrib: Parameters conflict.\r\n"},
             {{u"attrib", u"+a"}, SHELL_INVALID_PARAMETER, u"attrib: Too few arguments.\r\n"},
             {{u"attrib", u"fs0:\\nosuch"}, SHELL_NOT_FOUND, u"attrib: Cannot open file - 'fs0:\\nosuch'\r\n"},
         });
  EXPECT_TRUE(FsckClean(0));
}

TEST_F(Level2Commands, VolShowsAndRelabels) {
  // A path is enough to choose the volume: fs1:\efi relabels fs1:. The output already shows the
  // new label.
  EXPECT_EQ(Run(CmdVol, {u"vol", u"fs1:\\efi", u"-n", u"DATA"}), SHELL_SUCCESS) << Narrow(Shown);
  // rfind with position 0 tests the start of the text, since the sizes that follow depend on the
  // volume.
  EXPECT_EQ(Shown.rfind(u"Volume DATA (rw)\r\n", 0), 0u) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"bytes in each allocation unit\r\n"), std::u16string::npos);
  EXPECT_TRUE(FsckClean(1));
  // mlabel reads the label from the image itself; the variable turns off the checks mtools makes
  // on a disk's layout.
  EXPECT_NE(ToolOutput("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + Volumes[1].Image + " ::").find("DATA"), std::string::npos);
  // A FAT label holds 11 characters, so 13 are too many. Giving a label and removing it in the
  // same command is a conflict.
  Expect(CmdVol,
         {
             {{u"vol", u"-n", u"THIRTEENCHARS"},
              SHELL_INVALID_PARAMETER,
              u"vol: Bad value - 'THIRTEENCHARS' for flag - '-n'\r\n"},
             {{u"vol", u"-n", u"a b"}, SHELL_INVALID_PARAMETER, u"vol: Invalid argument - 'a b'\r\n"},
             {{u"vol", u"-d", u"-n", u"x"}, SHELL_INVALID_PARAMETER, u"vol: Flags conflict with - '-d' and '-n'\r\n"},
             {{u"vol", u"a", u"b"}, SHELL_INVALID_PARAMETER, u"vol: Too many arguments.\r\n"},
         });
  EXPECT_EQ(Run(CmdVol, {u"vol", u"fs1:", u"-d"}), SHELL_SUCCESS);
  // An empty label leaves two blanks between "Volume" and "(rw)".
  EXPECT_EQ(Shown.rfind(u"Volume  (rw)\r\n", 0), 0u) << Narrow(Shown);
}

TEST_F(Level2Commands, ParsePrintsOneColumnOfTheChosenOutput) {
  // Column 1 is the table's name, so column 2 of FileInfo is the path. Without -s the first ls
  // output is read, and -i 2 picks its second row. With -s 2 the second output is read, where ^"
  // comes back as a plain quote. Column 4 is missing in both rows of the first output, so the
  // message appears twice.
  Expect(CmdParse,
         {
             {{u"parse", u"fs0:\\out.txt", u"FileInfo", u"2"}, SHELL_SUCCESS, u"FS0:\\a.txt\r\nFS0:\\b.txt\r\n"},
             {{u"parse", u"fs0:\\out.txt", u"FileInfo", u"2", u"-i", u"2"}, SHELL_SUCCESS, u"FS0:\\b.txt\r\n"},
             {{u"parse", u"fs0:\\out.txt", u"FileInfo", u"2", u"-s", u"2"}, SHELL_SUCCESS, u"FS0:\\c\"d\r\n"},
             {{u"parse", u"fs0:\\out.txt", u"VolumeInfo", u"2"}, SHELL_SUCCESS, u"VOL\r\n"},
             {{u"parse", u"fs0:\\out.txt", u"FileInfo", u"4"},
              SHELL_INVALID_PARAMETER,
              u"parse: Missing argument for flag - 'Column Index'\r\n"
              u"parse: Missing argument for flag - 'Column Index'\r\n"},
             {{u"parse", u"fs0:\\nosuch.txt", u"T", u"2"},
              SHELL_NOT_FOUND,
              u"parse: Cannot open file - 'fs0:\\nosuch.txt'\r\n"},
             {{u"parse", u"fs0:\\d", u"T", u"2"}, SHELL_INVALID_PARAMETER, u"parse: 'fs0:\\d' is not a file.\r\n"},
             {{u"parse", u"x", u"T"}, SHELL_INVALID_PARAMETER, u"parse: Too few arguments.\r\n"},
         });
}

TEST_F(Level2Commands, MapShowsNamesAndDefinesAndDeletesThem) {
  EXPECT_EQ(Run(CmdMap, {u"map"}), SHELL_SUCCESS);
  // Compares just the start, up to the first volume's names.
  EXPECT_EQ(Shown.rfind(u"Mapping table\r\n      FS0: Alias(s):HD0A1:\r\n", 0), 0u) << Narrow(Shown);
  EXPECT_NE(Shown.find(u"      FS1: Alias(s):\r\n"), std::u16string::npos) << Narrow(Shown);
  EXPECT_EQ(Run(CmdMap, {u"map", u"-sfo", u"fs1"}), SHELL_SUCCESS);
  EXPECT_EQ(Shown.rfind(u"ShellCommand,\"map\"\r\nMappings,\"FS1:\",\"", 0), 0u) << Narrow(Shown);
  // A new name may be given without its colon: "data" is stored as "data:" and joins the aliases
  // of FS0:. Deleting finds a name in either case, so hd0a1: removes HD0A1:.
  Expect(CmdMap,
         {
             {{u"map", u"data", u"fs0:"},
              SHELL_SUCCESS,
              u"Mapping table\r\n"
              u"      FS0: Alias(s):HD0A1:;data:\r\n"
              u"          VenHw(43424140-4544-4746-4849-4A4B4C4D4E4F,"
              u"00000000)\r\n"},
             {{u"map", u"us-b", u"fs0:"}, SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'us-b'\r\n"},
             {{u"map", u"-d", u"fs9:"}, SHELL_INVALID_PARAMETER, u"map: Cannot find mapped device - 'fs9:'\r\n"},
             {{u"map", u"-d", u"fs0:", u"-v"}, SHELL_INVALID_PARAMETER, u"map: Parameters conflict.\r\n"},
             {{u"map", u"-t", u"fs"}, SHELL_INVALID_PARAMETER, u"map: Invalid argument - 'fs'\r\n"},
             {{u"map", u"-d", u"hd0a1:"}, SHELL_SUCCESS, u""},
         });
  // The second value is true for a name defined and false for one deleted. Two entries show that
  // the refused lines changed no mapping.
  ASSERT_EQ(MapChanges.size(), 2u);
  EXPECT_EQ(MapChanges[0], std::make_pair(std::u16string(u"data:"), true));
  EXPECT_EQ(MapChanges[1], std::make_pair(std::u16string(u"HD0A1:"), false));
}

TEST_F(Level2Commands, LoadRefusesWhatIsNotADriverImage) {
  // A name that is not there and a file that is there but holds plain text give different
  // statuses. The second message shows the full path with the mapping name in upper case.
  Expect(CmdLoad,
         {
             {{u"load", u"fs0:\\nosuch.efi"}, SHELL_NOT_FOUND, u"load: File not found - 'fs0:\\nosuch.efi'\r\n"},
             {{u"load", u"fs0:\\a.txt"}, SHELL_DEVICE_ERROR, u"Image 'FS0:\\a.txt' is not an image.\r\n"},
             {{u"load"}, SHELL_INVALID_PARAMETER, u"load: Too few arguments.\r\n"},
         });
}

TEST_F(Level2Commands, ResetAsksForTheKindOfResetGiven) {
  // "bye" counts as 8 bytes: three characters and the closing null, two bytes each. The fixture
  // records the reset and the command returns, so one test can ask for several.
  Expect(CmdReset, {
                       {{u"reset", u"-w", u"-s"}, SHELL_INVALID_PARAMETER, u"reset: Too many arguments.\r\n"},
                       {{u"reset", u"now"}, SHELL_INVALID_PARAMETER, u"reset: Too many arguments.\r\n"},
                       {{u"reset", u"-w"}, SHELL_SUCCESS, u""},
                       {{u"reset", u"-s", u"bye"}, SHELL_SUCCESS, u"Reset with bye (8 bytes)"},
                       {{u"reset"}, SHELL_SUCCESS, u""},
                   });
  // The refused lines must not appear here. Without a flag the reset is a cold one.
  EXPECT_EQ(Resets, (std::vector<EFI_RESET_TYPE>{EfiResetWarm, EfiResetShutdown, EfiResetCold}));
}

}  // namespace

namespace {
// Takes the place of the AllocatePool boot service and fails without touching the pointer it was
// given.
EFI_STATUS EFIAPI NoPool(EFI_MEMORY_TYPE, UINTN, void**) { return EFI_OUT_OF_RESOURCES; }

TEST_F(Level2Commands, AParseWithoutMemoryIsNoSuccess) {
  const auto Allocate = Bs()->AllocatePool;
  // The arguments are set before the swap, so it is the handler alone that meets the failing
  // allocator.
  SetArguments({u"ls", u"-r"});
  Bs()->AllocatePool = NoPool;
  const SHELL_STATUS Result = CmdLs(nullptr, St());
  // Restored before the check, so that the rest of the test and the fixture's cleanup can allocate
  // again.
  Bs()->AllocatePool = Allocate;
  EXPECT_EQ(Result, SHELL_OUT_OF_RESOURCES);
}
}  // namespace
