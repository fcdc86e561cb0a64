// The level-2 commands typed at the prompt of the real shell on two FAT disks: what each line shows and
// leaves in "lasterror", and that the disks hold what the commands promised (mtools reads them back, and
// fsck.fat -n finds them clean when the session ends).
#include <fstream>
#include <iterator>

#include "support/shell_session.h"

namespace {

// Types command lines into a shell session over FAT disks and compares what came back. A test
// first adds its disks, numbered from 0 in the order of the calls, then passes its whole dialogue
// to one RunShell call, and reads files back with DiskFile afterwards. Results are found by the
// position of the typed line, so a line put in the middle shifts the indexes after it. Answers to
// prompts ("y", "n") are typed lines too and take an index of their own.
class Level2Session : public ShellSession {
 protected:
  struct EXPECTED {
    std::string Shown;
    std::string LastError;
  };
  // The size check returns before the loop can index past the shorter list. It leaves this helper
  // alone, so the calling test still runs the checks after it.
  void Expect(const std::vector<SHELL_LINE>& Lines, const std::vector<EXPECTED>& Expected) {
    ASSERT_EQ(Lines.size(), Expected.size());
    for (size_t Index = 0; Index < Lines.size(); ++Index) {
      EXPECT_EQ(Lines[Index].Shown, Expected[Index].Shown) << Lines[Index].Typed;
      EXPECT_EQ(Lines[Index].LastError, Expected[Index].LastError) << Lines[Index].Typed;
    }
  }
};

TEST_F(Level2Session, EverydayFileWorkOnTwoVolumes) {
  AddFatDisk({{"a.txt", "hello\n"}, {"dir/", ""}, {"dir/x.txt", "x\n"}, {"dir/sub/", ""}, {"dir/sub/y.txt", "y\n"}});
  AddFatDisk({{"b.txt", "other\n"}});
  // The order matters: "cd \" returns to the root so that "new\a.txt" and "dir" resolve there, and
  // the tree is copied to fs1: before rm deletes the original. The second "mkdir new" fails
  // because the directory outlives the file moved out of it.
  const auto Lines = RunShell({"fs0:", "mkdir new", "cp -q a.txt new", "cd new", "cd", "cd ..\\dir\\sub", "cd \\",
                               "mv new\\a.txt fs1:\\", "cp -r -q dir fs1:\\", "rm -q dir", "rm fs1:\\nosuch",
                               "mkdir new", "cd nosuch"});
  Expect(Lines, {
                    {"", "0x0"},
                    {"", "0x0"},
                    {"- [ok]\n", "0x0"},
                    {"", "0x0"},
                    {"FS0:\\new\n", "0x0"},
                    {"", "0x0"},
                    {"", "0x0"},
                    {"Moving FS0:\\new\\a.txt -> fs1:\\a.txt\n- [ok]\n", "0x0"},
                    {"- [ok]\n", "0x0"},
                    {"", "0x0"},
                    {"rm: File not found - 'fs1:\\nosuch'\n", "0xE"},
                    {"Directory 'new' already exists.\n", "0x2"},
                    {"cd: Directory not found - 'FS0:\\nosuch'\n", "0xE"},
                });
  EXPECT_EQ(DiskFile(0, "a.txt"), "hello\n");
  // The file had contents before the move, so an empty result means they are no longer here.
  EXPECT_EQ(DiskFile(0, "new/a.txt"), "");
  EXPECT_EQ(DiskFile(1, "a.txt"), "hello\n");
  EXPECT_EQ(DiskFile(1, "dir/sub/y.txt"), "y\n");
  EXPECT_EQ(DiskFile(0, "dir/x.txt"), "");
}

TEST_F(Level2Session, NothingIsLostThatWasNotAskedFor) {
  AddFatDisk({{"a.txt", "hello\n"}, {"big.bin", std::string(300000, 'b')}, {"dir/", ""}, {"dir/x.txt", "x\n"}});
  // 1440 KiB are 1,474,560 bytes. With fill.bin's 1,300,000 in place at most 174,560 are left, so
  // the 300,000 bytes of big.bin cannot fit.
  AddFatDisk({{"b.txt", "other\n"}, {"fill.bin", std::string(1300000, 'f')}}, 1440);
  // "two" becomes a second map name of the volume behind fs0:, so the two lines after it name one
  // file by different maps, and mv's also by different case. Comparing the paths as text would
  // miss that. The "y" answers mv's question about the existing b.txt, which cp skips with -q.
  const auto Lines = RunShell({"fs0:", "map two fs0:", "cp -q fs0:\\a.txt two:\\a.txt", "mv fs0:\\a.txt two:\\A.TXT",
                               "cp -q big.bin fs1:\\b.txt", "mv big.bin fs1:\\b.txt", "y", "attrib +r a.txt",
                               "rm a.txt", "mv a.txt fs1:\\", "rm dir", "n", "rm -q fs1:\\b.txt fs0:\\a.txt"});
  EXPECT_EQ(Lines[2].Shown, "cp: The source and destination are the same.\n");
  EXPECT_EQ(Lines[2].LastError, "0x2");
  EXPECT_EQ(Lines[3].Shown, "Cannot move a directory into itself or its subdirectory.\n");
  EXPECT_EQ(Lines[3].LastError, "0x2");
  EXPECT_EQ(Lines[4].Shown, "cp: Copy failure: insufficient capacity on destination media.\n");
  EXPECT_EQ(Lines[4].LastError, "0xB");
  // Searched for inside the output, because this mv also asked its question there before it
  // failed.
  EXPECT_NE(Lines[5].Shown.find("mv: Copy failure: insufficient capacity on destination media.\n"), std::string::npos)
      << Lines[5].Shown;
  EXPECT_EQ(Lines[8].Shown, "rm: 'FS0:\\a.txt' is read-only\n");
  EXPECT_EQ(Lines[8].LastError, "0xF");
  EXPECT_EQ(Lines[9].Shown, "Cannot move to or from a read-only file or directory 'FS0:\\a.txt'\n");
  EXPECT_EQ(Lines[10].Shown.rfind("Remove Subtree 'FS0:\\dir' [y/n]?n\n", 0), 0u) << Lines[10].Shown;
  EXPECT_EQ(Lines[10].LastError, "0x15");
  // The read-only file is refused, the other one goes, and the first failure is the result.
  EXPECT_EQ(Lines[12].LastError, "0xF");
  EXPECT_EQ(DiskFile(0, "a.txt"), "hello\n");
  EXPECT_EQ(DiskFile(0, "big.bin").size(), 300000u);
  EXPECT_EQ(DiskFile(0, "dir/x.txt"), "x\n");
  EXPECT_EQ(DiskFile(1, "b.txt"), "");
}

TEST_F(Level2Session, VariablesClockVolumesAndHelp) {
  AddFatDisk({{"out.txt", "ShellCommand,\"ls\"\r\nFileInfo,\"FS0:\\a\",\"1\"\r\nFileInfo,\"FS0:\\b\",\"2\"\r\n"}});
  // Later lines read what earlier ones set: date shows the date just set, and -60 minutes comes
  // back from timezone as UTC-01:00. 257 is a telling month, since cut to one byte it would be 1
  // and pass.
  const auto Lines =
      RunShell({"set -v colour blue", "set colour", "set nosuch", "date 12/25/2024", "date", "date 257/1/2024",
                "time 13:05 -tz -60", "timezone", "vol fs0: -n DATA", "parse fs0:\\out.txt FileInfo 2 -i 2",
                "parse fs0:\\nosuch T 2", "ls -sfo fs0:\\ | parse FileInfo 2", "cp -?"});
  Expect({Lines.begin(), Lines.begin() + 8}, {
                                                 {"", "0x0"},
                                                 {"  colour = blue\n", "0x0"},
                                                 {"set: Environment Variable 'nosuch' not defined.\n", "0x0"},
                                                 {"", "0x0"},
                                                 {"12/25/2024\n", "0x0"},
                                                 {"date: Invalid argument - '257/1/2024'\n", "0x2"},
                                                 {"", "0x0"},
                                                 {"UTC-01:00\n", "0x0"},
                                             });
  EXPECT_EQ(Lines[8].Shown.rfind("Volume DATA (rw)\n", 0), 0u) << Lines[8].Shown;
  // Column 1 is the row's own name, so column 2 is the path, and "-i 2" picks the second FileInfo
  // row, the one for FS0:\b.
  EXPECT_EQ(Lines[9].Shown, "FS0:\\b\n");
  EXPECT_EQ(Lines[10].Shown, "parse: Cannot open file - 'fs0:\\nosuch'\n");
  EXPECT_EQ(Lines[10].LastError, "0xE");
  EXPECT_EQ(Lines[11].Shown, "FS0:\\out.txt\n") << Lines[11].Shown;
  EXPECT_NE(Lines[12].Shown.find("cp [-r] [-q] source [source...] [destination]"), std::string::npos)
      << Lines[12].Shown;
}

}  // namespace

namespace {
TEST_F(Level2Session, EveryCommandShowsItsManualPageAndHelpListsIt) {
  AddFatDisk({});
  const std::vector<std::string> Commands = {"attrib", "cd",  "cp", "load", "map", "mkdir", "mv",   "parse",
                                             "reset",  "set", "ls", "rm",   "vol", "date",  "time", "timezone"};
  std::vector<std::string> Typed;
  for (const auto& Command : Commands) Typed.push_back(Command + " -?");
  Typed.push_back("help");
  // "help" was typed last, so Lines.back() is its list, and the indexes before it match those of
  // Commands.
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < Commands.size(); ++Index) {
    // The page's synopsis begins with the command's name, after the one line of its NAME section.
    const std::string& Page = Lines[Index].Shown;
    EXPECT_EQ(Page.find("\n" + Commands[Index] + " "), Page.find('\n')) << Page;
    // Names are padded to 14 columns: "cp" gets 12 spaces, "timezone" 6. A name longer than 14
    // would make the unsigned subtraction wrap.
    EXPECT_NE(Lines.back().Shown.find("\n" + Commands[Index] + std::string(14 - Commands[Index].size(), ' ') + "- "),
              std::string::npos)
        << Commands[Index];
  }
  EXPECT_NE(Lines.back().Shown.find("\ncp            - copies files and directories\n"), std::string::npos)
      << Lines.back().Shown;
}
}  // namespace

namespace {
TEST_F(Level2Session, TheProfilesAliasesRunTheirCommands) {
  AddFatDisk({{"a.txt", "hello\n"}, {"dir/", ""}, {"dir/sub/", ""}});
  const auto Lines = RunShell({"fs0:", "cd dir\\sub", "cd..", "cd", "cd\\", "cd", "md new", "copy -q a.txt new",
                               "ren new\\a.txt new\\b.txt", "move new\\b.txt c.txt", "del c.txt", "dir new", "mount"});
  EXPECT_EQ(Lines[3].Shown, "FS0:\\dir\n");
  EXPECT_EQ(Lines[5].Shown, "FS0:\n");  // the shell names a volume's root by its map name alone
  EXPECT_EQ(Lines[7].Shown, "- [ok]\n");
  EXPECT_EQ(Lines[8].Shown, "Moving FS0:\\new\\a.txt -> FS0:\\new\\b.txt\n- [ok]\n");
  EXPECT_EQ(Lines[9].Shown, "Moving FS0:\\new\\b.txt -> FS0:\\c.txt\n- [ok]\n");
  EXPECT_EQ(Lines[10].Shown, "Deleting 'FS0:\\c.txt'\nDelete successful.\n");
  EXPECT_NE(Lines[11].Shown.find("Directory of: FS0:\\new\\"), std::string::npos) << Lines[11].Shown;
  EXPECT_EQ(Lines[12].Shown.rfind("Mapping table\n", 0), 0u) << Lines[12].Shown;
  EXPECT_EQ(DiskFile(0, "a.txt"), "hello\n");
  EXPECT_EQ(DiskFile(0, "c.txt"), "");
}
TEST_F(Level2Session, LoadStartsADriverFromTheVolumeAndRefusesWhatIsNone) {
  std::ifstream File(TOLV_SAMPLE_DRIVER, std::ios::binary);
  ASSERT_TRUE(File) << TOLV_SAMPLE_DRIVER;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string Image((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  AddFatDisk({{"driver.efi", Image}, {"a.txt", "text\n"}});
  const auto Lines = RunShell({"fs0:", "load driver.efi", "load a.txt", "load nosuch.efi"});
  ASSERT_EQ(Lines.size(), 4u);
  // The driver greets from its entry; then load says where the image went.
  EXPECT_NE(Lines[1].Shown.find("Image 'FS0:\\driver.efi' loaded at "), std::string::npos) << Lines[1].Shown;
  // The load address between the two texts is not fixed, so the message is checked in two pieces.
  EXPECT_NE(Lines[1].Shown.find(" - Success\n"), std::string::npos) << Lines[1].Shown;
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(Lines[2].Shown, "Image 'FS0:\\a.txt' is not an image.\n");
  EXPECT_NE(Lines[2].LastError, "0x0");
  EXPECT_EQ(Lines[3].Shown, "load: File not found - 'nosuch.efi'\n");
  EXPECT_EQ(Lines[3].LastError, "0xE");
  ForgetLeaks();  // the driver stays loaded, as a loaded driver does
}

}  // namespace
