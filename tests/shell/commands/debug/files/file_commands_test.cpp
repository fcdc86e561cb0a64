// setsize and comp in the real shell: the sizes that files are left with (read back by mtools) and what comp
// reports about equal and different files.
#include <gmock/gmock.h>

#include "support/shell_session.h"

using testing::HasSubstr;

namespace {

class FileCommands : public ShellSession {};

TEST_F(FileCommands, SetsizeGivesEachFileTheSize) {
  AddFatDisk({{"a.txt", "hello world"}, {"b.txt", "xy"}, {"dir/", ""}});
  const auto Lines = RunShell(
      {"fs0:", "setsize 0x4 a.txt b.txt new.txt", "setsize 1A a.txt", "setsize 0 none:\\x b.txt", "setsize 3"});
  EXPECT_EQ(Lines[1].Shown, "Size changed on 'a.txt'.\nSize changed on 'b.txt'.\nSize changed on 'new.txt'.\n");
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(DiskFile(0, "a.txt"), "hell");
  EXPECT_EQ(DiskFile(0, "b.txt"), std::string("xy\0\0", 4));
  EXPECT_EQ(DiskFile(0, "new.txt"), std::string(4, '\0'));
  // A size must be decimal or have 0x.
  EXPECT_EQ(Lines[2].Shown, "setsize: A valid size must be specified\n");
  EXPECT_EQ(Lines[2].LastError, "0x2");
  // A first file that cannot be made ends the command before the others are touched.
  EXPECT_EQ(Lines[3].Shown, "setsize: File not specified\n");
  EXPECT_EQ(DiskFile(0, "b.txt"), std::string("xy\0\0", 4));
  EXPECT_EQ(Lines[4].Shown, "setsize: Too few arguments.\n");
}

TEST_F(FileCommands, CompReportsWhereFilesDiffer) {
  std::string Other(64, 'a');
  for (size_t At = 0; At < Other.size(); ++At) Other[At] = char('A' + At % 26);
  std::string Inverted = Other;
  for (char& Byte : Inverted) Byte = char(~Byte);
  AddFatDisk({{"a.bin", "abcdefgh"},
              {"same.bin", "abcdefgh"},
              {"one.bin", "abXdefgh"},
              {"two.bin", "abXdeYgh"},
              {"short.bin", "abc"},
              {"all.bin", Other},
              {"inv.bin", Inverted}});
  const auto Lines = RunShell({"fs0:", "comp a.bin same.bin", "comp a.bin short.bin", "comp a.bin one.bin",
                               "comp a.bin two.bin", "comp all.bin inv.bin", "comp a.bin none.bin", "comp a.bin"});
  EXPECT_EQ(Lines[1].Shown, "Compare a.bin to same.bin.\n[no differences encountered]\n");
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_EQ(Lines[2].Shown, "Compare a.bin to short.bin.\nDifference # 1: File size mismatch.\n");
  EXPECT_EQ(Lines[2].LastError, "0x1B");
  EXPECT_EQ(Lines[3].Shown, "Compare a.bin to one.bin.\nDifference # 1:\nFile1: a.bin\n  00000002: 63" +
                                std::string(31, ' ') + "*c*\nFile2: one.bin\n  00000002: 58" + std::string(31, ' ') +
                                "*X*\n[difference(s) encountered] \n");
  // The difference runs to the last differing byte of the four read.
  EXPECT_THAT(Lines[4].Shown, HasSubstr("  00000002: 63 64 65 66" + std::string(22, ' ') + "*cdef*\n"));
  EXPECT_THAT(Lines[4].Shown, HasSubstr("  00000002: 58 64 65 59" + std::string(22, ' ') + "*XdeY*\n"));
  // Every byte differs: eleven differences of four bytes each.
  EXPECT_THAT(Lines[5].Shown, HasSubstr("Difference # 11:"));
  EXPECT_THAT(Lines[5].Shown, HasSubstr("  00000028: 4F 50 51 52"));
  EXPECT_THAT(Lines[5].Shown, testing::Not(HasSubstr("Difference # 12:")));
  EXPECT_EQ(Lines[6].Shown, "comp: File not found - 'none.bin'\n");
  EXPECT_EQ(Lines[6].LastError, "0xE");
  EXPECT_EQ(Lines[7].Shown, "comp: Too few arguments.\n");
}

}  // namespace
