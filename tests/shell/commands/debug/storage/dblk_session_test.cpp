// dblk in the real shell, on a FAT disk made by mkfs.fat: the boot sector as a dump, several blocks, and the
// words and blocks it refuses.
#include <gmock/gmock.h>

#include "support/shell_session.h"

using testing::HasSubstr;

namespace {

class DblkSession : public ShellSession {};

TEST_F(DblkSession, DumpsBlocksFromTheMappedDeviceWithOffsetsFromTheFirst) {
  AddFatDisk({{"a.txt", "hello\n"}});
  const auto Lines = RunShell({"map -r > nul", "dblk blk0", "dblk blk0 0 2", "dblk blk0 1 20"});
  const std::string& Boot = Lines[1].Shown;
  EXPECT_THAT(Boot, HasSubstr("LBA 0000000000000000 Size 00000200 bytes BlkIo ")) << Boot;
  // The FAT boot sector ends in 55 AA, in the dump's last row.
  EXPECT_THAT(Boot, HasSubstr("  000001F0: 00 00 00 00 00 00 00 00-00 00 00 00 00 00 55 AA")) << Boot;
  EXPECT_EQ(Lines[1].LastError, "0x0");
  EXPECT_THAT(Lines[2].Shown, HasSubstr("Size 00000400 bytes"));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("  000003F0: ")) << "offsets run on over both blocks";
  EXPECT_THAT(Lines[3].Shown, HasSubstr("LBA 0000000000000001 Size 00002000 bytes")) << "at most 10h blocks";
}

TEST_F(DblkSession, RefusesBadWordsDevicesWithoutBlocksAndBlocksPastTheEnd) {
  AddFatDisk({});
  const auto Lines = RunShell({"map -r > nul", "dblk blk0 0 0", "dblk blk0 zz", "dblk nosuch", "dblk",
                               "dblk blk0 1 2 3", "dblk blk0 FFFFFFFF", "dblk fs0"});
  const struct {
    size_t Line;
    const char* Shown;
    const char* Error;
  } Cases[] = {
      {1, "dblk: Invalid argument - '0'", "0x2"},      {2, "dblk: Invalid argument - 'zz'", "0x2"},
      {3, "dblk: Invalid argument - 'nosuch'", "0x2"}, {4, "dblk: Too few arguments.", "0x2"},
      {5, "dblk: Too many arguments.", "0x2"},         {6, "dblk: Read file error - 'BlockIo'", "0x7"},
  };
  for (const auto& Case : Cases) {
    EXPECT_THAT(Lines[Case.Line].Shown, HasSubstr(Case.Shown)) << Lines[Case.Line].Typed;
    EXPECT_EQ(Lines[Case.Line].LastError, Case.Error) << Lines[Case.Line].Typed;
  }
  // The file system's own device path ends in its partition, which has Block I/O too.
  EXPECT_THAT(Lines[7].Shown, HasSubstr("LBA 0000000000000000")) << Lines[7].Shown;
}

}  // namespace
