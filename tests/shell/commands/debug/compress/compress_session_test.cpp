// eficompress and efidecompress typed in the real shell, on a FAT disk: exact files, round trips, the output's
// old tail cut off, and every refusal with its message and status.
#include <gmock/gmock.h>

#include <random>
#include <string>

#include "support/shell_session.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Each test puts files on a FAT disk, has RunShell type a list of commands, and then reads files
// back with DiskFile or looks at what the commands showed. The answer of RunShell is indexed by
// the position of the typed line, with "fs0:" at 0. Later commands in a list may read what earlier
// ones wrote, so the order of the list matters.
class CompressSession : public ShellSession {};

// One round adds 26 bytes of path text, which repeats, and 5 random bytes, which break the repeats
// up. The fixed seed gives the same data on every run. For 150 KiB the loop makes 4955 rounds,
// 153605 bytes, and the resize drops the last 5.
std::string Mixed(size_t Size) {
  std::mt19937 Generator(7);
  std::string Result;
  while (Result.size() < Size) {
    Result += "fs0:\\EFI\\BOOT\\BOOTX64.EFI ";
    for (int Each = 0; Each < 5; ++Each) Result += char(Generator());
  }
  Result.resize(Size);
  return Result;
}

TEST_F(CompressSession, WritesTheExactFormAndExpandsItBack) {
  const std::string Big = Mixed(150 * 1024);
  // old.cmp starts out at 400 KiB, longer than big.bin itself, so a command that only overwrote
  // its front would leave x bytes behind.
  AddFatDisk(
      {{"abc.txt", "abcabcabc"}, {"empty.bin", ""}, {"big.bin", Big}, {"old.cmp", std::string(400 * 1024, 'x')}});
  const auto Lines =
      RunShell({"fs0:", "eficompress abc.txt abc.cmp", "eficompress empty.bin empty.cmp", "eficompress big.bin old.cmp",
                "efidecompress old.cmp big.out", "efidecompress abc.cmp abc.out"});
  for (size_t Line = 1; Line < Lines.size(); ++Line) EXPECT_EQ(Lines[Line].LastError, "0x0") << Lines[Line].Typed;
  // The length is passed because the literal contains zero bytes, and a plain C string would end
  // at the first one. The header's first number is 12, so the file has 8 + 12 = 20 bytes.
  EXPECT_EQ(DiskFile(0, "abc.cmp"),
            std::string("\x0C\0\0\0\x09\0\0\0\x00\x04\x28\x05\x30\x41\x37\x91\x70\x21\xB0\x00", 20));
  EXPECT_EQ(DiskFile(0, "empty.cmp"), std::string("\x08\0\0\0\0\0\0\0", 8) + std::string(8, '\0'));
  const std::string Packed = DiskFile(0, "old.cmp");
  // This one is fatal, since the checks below index the header bytes and call back().
  ASSERT_GT(Packed.size(), 8u);
  EXPECT_LT(Packed.size(), Big.size());
  // Three little-endian bytes are enough for a size below 16 MiB. Without the UINT8 casts a byte
  // from 0x80 up could turn negative and spoil the sum.
  EXPECT_EQ(Packed.size(), 8 + (UINT8(Packed[0]) | UINT8(Packed[1]) << 8 | UINT8(Packed[2]) << 16))
      << "the file is as long as its header says";
  EXPECT_EQ(Packed.back(), '\0') << "the pad byte ends the file: nothing of the older, longer file is left";
  EXPECT_EQ(DiskFile(0, "big.out"), Big);
  EXPECT_EQ(DiskFile(0, "abc.out"), "abcabcabc");
}

TEST_F(CompressSession, RefusesWithTheMessageAndStatusOfEachCase) {
  // The header promises 12 bytes after itself, but only 4 follow.
  std::string Truncated("\x0C\0\0\0\x09\0\0\0\x00\x04\x28\x05", 12);
  AddFatDisk({{"a.txt", "plain text, not compressed"},
              {"empty.cmp", std::string("\x08\0\0\0\0\0\0\0", 8) + std::string(8, '\0')},
              {"cut.cmp", Truncated},
              {"bad.cmp", std::string("\x0B\0\0\0\x03\0\0\0", 8) + std::string(10, '\xFF') + std::string(1, '\0')},
              {"dir/", ""}});
  // bad.cmp is typed after ls on purpose: its header agrees with its length (8 + 11 = 19 bytes),
  // so it is refused only in decoding, and whether out7 exists by then is left open.
  const auto Lines = RunShell({"fs0:", "eficompress a.txt", "eficompress a.txt b c", "eficompress -x a.txt b",
                               "eficompress nosuch.txt out1", "eficompress dir out2", "eficompress a.txt dir",
                               "efidecompress a.txt out3", "efidecompress empty.cmp out4", "efidecompress cut.cmp out5",
                               "efidecompress dir out6", "ls", "efidecompress bad.cmp out7"});
  const struct {
    // Index of the command in the list above; 11 is missing because it is the ls. A command
    // inserted there shifts the numbers after it.
    size_t Line;
    const char* Shown;
    const char* Error;
  } Cases[] = {
      {1, "eficompress: Too few arguments.", "0x2"},
      {2, "eficompress: Too many arguments.", "0x2"},
      {3, "eficompress: Unknown flag - '-x'", "0x2"},
      {4, "eficompress: File not found - 'nosuch.txt'", "0xE"},
      // The search for the input finds files only.
      {5, "eficompress: File not found - 'dir'", "0xE"},
      {6, "eficompress: Directories are not permitted - 'dir'", "0x2"},
      {7, "The file does not appear to be a compressed file.  Cannot continue. \"a.txt\"", "0xE"},
      {8, "The file does not appear to be a compressed file.  Cannot continue.", "0xE"},
      {9, "The file does not appear to be a compressed file.  Cannot continue.", "0xE"},
      {10, "efidecompress: File not found - 'dir'", "0xE"},
      {12, "Unable to decompress: ", "0x7"},
  };
  for (const auto& Case : Cases) {
    EXPECT_THAT(Lines[Case.Line].Shown, HasSubstr(Case.Shown)) << Lines[Case.Line].Typed;
    EXPECT_EQ(Lines[Case.Line].LastError, Case.Error) << Lines[Case.Line].Typed;
  }
  // efidecompress creates no output before the input has proved to be compressed data.
  for (const char* Output : {"out1", "out2", "out3", "out4", "out5", "out6"}) {
    EXPECT_THAT(Lines[11].Shown, Not(HasSubstr(Output))) << Lines[11].Shown;
  }
}

TEST_F(CompressSession, AFullVolumeIsAWriteError) {
  std::mt19937 Generator(3);
  // Uniform random bytes do not shrink, so the output needs about 60 KiB more, which this small
  // disk cannot give beside the input and its own file system tables.
  std::string Noise(60 * 1024, '\0');
  for (char& Byte : Noise) Byte = char(Generator());
  AddFatDisk({{"noise.bin", Noise}}, 128);
  const auto Lines = RunShell({"fs0:", "eficompress noise.bin noise.cmp"});
  EXPECT_THAT(Lines[1].Shown, HasSubstr("eficompress: Write file error - 'noise.cmp'")) << Lines[1].Shown;
  EXPECT_EQ(Lines[1].LastError, "0x7");
}

}  // namespace
