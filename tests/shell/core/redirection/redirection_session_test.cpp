// Redirection typed at the real shell's prompt over a FAT disk: files, variables, NUL, the refusals, and
// Tab completion of a name through the shell's own file search.
#include <gmock/gmock.h>

#include "support/shell_session.h"

using testing::HasSubstr;

namespace {

std::string Ucs2(const std::string& Text) {
  std::string Bytes = "\xFF\xFE";
  for (char Char : Text) {
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

class RedirectionSession : public ShellSession {};

TEST_F(RedirectionSession, TypedLinesRedirectIntoFilesVariablesAndNul) {
  AddFatDisk({{"dir/", ""}, {"old.txt", "kept\n"}});
  const auto Lines = RunShell({"fs0:", "echo hello > a.txt", "echo more >> a.txt", "echo plain >a b.txt", "type a.txt",
                               "echo caught >v got", "echo %got%", "echo gone > NUL", "echo x > c.txt > d.txt",
                               "echo x > dir", "echo x >> old.txt", "type ol\t"});
  EXPECT_EQ(Lines[1].Shown, "");
  EXPECT_EQ(Lines[4].Shown, "hello\nmore\n\n") << "type ends with a line of its own";
  EXPECT_EQ(Lines[6].Shown, "caught\n");
  EXPECT_EQ(Lines[7].Shown, "");
  EXPECT_THAT(Lines[8].Shown, HasSubstr("Redundant redirection specified."));
  EXPECT_THAT(Lines[9].Shown, HasSubstr("Unable to redirect file."));
  EXPECT_THAT(Lines[10].Shown, HasSubstr("Unable to redirect file.")) << "a UCS-2 append to an ASCII file";
  EXPECT_EQ(Lines[11].Shown, "kept\n\n") << "Tab completed the name";
  EXPECT_EQ(DiskFile(0, "a.txt"), Ucs2("hello\r\nmore\r\n"));
  EXPECT_EQ(DiskFile(0, "b.txt"), "plain\r\n");
  EXPECT_EQ(DiskFile(0, "old.txt"), "kept\n");
  EXPECT_EQ(DiskFile(0, "c.txt"), "");
  EXPECT_EQ(DiskFile(0, "NUL"), "");
}
}  // namespace
