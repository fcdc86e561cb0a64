// Lines from files, growing strings, replacing and quote stripping; opening, testing and finding files.
#include <cstring>

#include "foundation/memory/pool.h"
#include "shell/core/library/shell_lib.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

// A file in memory: the bytes and a position.
struct MEMORY_FILE {
  // Of casts a file handle straight back to MEMORY_FILE, so Protocol has to stay the first member:
  // the address of the one must be the address of the other.
  EFI_FILE_PROTOCOL Protocol{};
  std::vector<UINT8> Bytes;
  UINT64 Position = 0;
};

MEMORY_FILE& Of(SHELL_FILE_HANDLE File) { return *reinterpret_cast<MEMORY_FILE*>(File); }

EFI_STATUS EFIAPI MemoryRead(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  MEMORY_FILE& Memory = Of(File);
  // MemorySeek takes any position, even one past the end, and the unsigned subtraction would then
  // wrap, so the length left is 0 there. At the end of the bytes a read therefore succeeds with
  // *Size set to 0, which is how a UEFI file reports its end.
  const UINTN Left = Memory.Position < Memory.Bytes.size() ? Memory.Bytes.size() - Memory.Position : 0;
  *Size = std::min(*Size, Left);
  std::memcpy(Buffer, Memory.Bytes.data() + Memory.Position, *Size);
  Memory.Position += *Size;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MemoryTell(SHELL_FILE_HANDLE File, UINT64* Position) {
  *Position = Of(File).Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MemorySeek(SHELL_FILE_HANDLE File, UINT64 Position) {
  Of(File).Position = Position;
  return EFI_SUCCESS;
}

// Takes ownership of a pool string: copies it, frees it and returns the copy, so Text must not be
// used afterwards. A null pointer becomes "(null)", which keeps a missing string apart from an
// empty one in the expectations.
std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

class ShellText : public ShellTest {
 protected:
  void SetUp() override {
    Shell.ReadFile = MemoryRead;
    Shell.GetFilePosition = MemoryTell;
    Shell.SetFilePosition = MemorySeek;
    ShellTest::SetUp();
  }
};

// The first case opens with the UCS-2 byte-order tag FF FE, which is not part of the first line;
// the other two have no tag and are read as bytes. Carriage returns are dropped and each line feed
// ends a line, so "ab\r\r\n\nc" gives "ab", "" and "c". The last expected u"" is the read at the
// end of the file, which still gives a string and not null.
TEST_F(ShellText, ReadsLinesOfUcs2AndAsciiFiles) {
  const struct {
    std::vector<UINT8> Bytes;
    std::vector<std::u16string> Lines;
    bool Ascii;
  } Cases[] = {
      {{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0}, {u"a", u"b", u""}, false},
      {{'a', 'b', '\r', '\r', '\n', '\n', 'c'}, {u"ab", u"", u"c", u""}, true},
      {{'\r', '\n'}, {u"", u""}, true},
  };
  for (const auto& Case : Cases) {
    MEMORY_FILE File;
    File.Bytes = Case.Bytes;
    // The flag starts as the opposite of the expected value, so the first read has to set it. It
    // is then handed from read to read, because the later ones no longer start at the tag.
    BOOLEAN Ascii = !Case.Ascii;
    for (const auto& Expected : Case.Lines) {
      EXPECT_EQ(Taken(ShellLibReadLine(&File.Protocol, &Ascii)), Expected);
      EXPECT_EQ(Ascii, Case.Ascii);
    }
  }
}

TEST_F(ShellText, ALineTooLongForTheBufferIsRefusedOrCut) {
  MEMORY_FILE File;
  // The tag takes bytes 0 and 1, "abc" bytes 2 to 7, the line feed 8 and 9, and "d" the last two.
  // Buffer has room for one character and its terminator, 4 bytes.
  File.Bytes = {0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0, '\n', 0, 'd', 0};
  BOOLEAN Ascii = TRUE;
  CHAR16 Buffer[2];
  UINTN Size = sizeof(Buffer);
  // Without truncation the call reports the size the line needs, three characters and a terminator
  // at 2 bytes each, which makes 8. The file goes back to position 2, so the caller can retry with
  // a larger buffer.
  EXPECT_EQ(ShellLibReadLineBuffer(&File.Protocol, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(File.Position, 2u) << "back at the start of the line";
  // The refused call left 8 in Size. It has to be set back to the true 4 bytes, or the next call
  // would be told that Buffer is larger than it is.
  Size = sizeof(Buffer);
  // With truncation the status is still EFI_BUFFER_TOO_SMALL, but the rest of the line is skipped.
  // The read below therefore starts at "d" and not at "b".
  EXPECT_EQ(ShellLibReadLineBuffer(&File.Protocol, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(Buffer), u"a") << "cut, and the file after the line";
  EXPECT_EQ(Taken(ShellLibReadLine(&File.Protocol, &Ascii)), u"d");
}

TEST_F(ShellText, GrowCatGrowsByFourTimesTheCountAndAlwaysGivesAString) {
  // Capacity counts bytes: 10 is exactly "abcd" with its terminator, so any append has to grow the
  // buffer.
  UINTN Capacity = 10;
  auto* Text = static_cast<CHAR16*>(PoolAllocZeroed(Capacity));
  std::memcpy(Text, u"abcd", 8);
  // A count of 0 means the whole source, here 3 characters, so the capacity goes from 10 to 10 + 4
  // * 3 = 22. Growing can move the string; the assertion takes Text by reference and so compares
  // the result with the pointer the call stored there.
  ASSERT_EQ(ShellLibStrGrowCat(&Text, &Capacity, u"efg", 0), Text);
  EXPECT_EQ(Capacity, 22u);
  EXPECT_EQ(std::u16string(Text), u"abcdefg");
  // A count of 2 appends "hi" and leaves out the "j". Nine characters and a terminator take 20
  // bytes, which the 22 already there can hold.
  ASSERT_NE(ShellLibStrGrowCat(&Text, &Capacity, u"hij", 2), nullptr);
  EXPECT_EQ(Taken(Text), u"abcdefghi");

  CHAR16* Empty = nullptr;
  Capacity = 0;
  EXPECT_EQ(Taken(ShellLibStrGrowCat(&Empty, &Capacity, u"", 0)), u"") << "echo \"\" prints an empty line";
  // A null capacity pointer is accepted when there is no string yet. A null source, tried last,
  // gives null back, so nothing is left there to free.
  CHAR16* Fresh = nullptr;
  EXPECT_EQ(Taken(ShellLibStrGrowCat(&Fresh, nullptr, u"xyz", 2)), u"xy");
  CHAR16* Kept = nullptr;
  EXPECT_EQ(ShellLibStrGrowCat(&Kept, &Capacity, nullptr, 0), nullptr);
}

// With SkipEscaped a match behind '^' stays as it is, caret included. With Quote the replacement
// gets quotes if it holds a blank, as "my dir" does, and none otherwise, as with "dir". Replaced
// text is not searched again: "%N" becomes "%%N", which itself contains "%N".
TEST_F(ShellText, ReplacesTextWithQuotesAndEscapes) {
  const struct {
    const CHAR16 *Source, *Search, *Replace;
    bool SkipEscaped, Quote;
    std::u16string Result;
  } Cases[] = {
      {u"a%Nb", u"%N", u"%%N", false, false, u"a%%Nb"}, {u"a^%Nb", u"%N", u"%%N", true, false, u"a^%Nb"},
      {u"%N%N", u"%N", u"x", true, false, u"xx"},       {u"cd x", u"x", u"my dir", false, true, u"cd \"my dir\""},
      {u"cd x", u"x", u"dir", false, true, u"cd dir"},
  };
  for (const auto& Case : Cases) {
    CHAR16 Destination[32];
    ASSERT_EQ(ShellLibReplaceInBuffer(Case.Source, Destination, sizeof(Destination), Case.Search, Case.Replace,
                                      Case.SkipEscaped, Case.Quote),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Destination), Case.Result);
  }
  CHAR16 Small[4];
  // The size is given in bytes, here 8 for four characters. "abcdef" does not fit, and what
  // remains is the part that does, "abc", with its terminator.
  EXPECT_EQ(ShellLibReplaceInBuffer(u"abcdef", Small, sizeof(Small), u"x", u"y", FALSE, FALSE), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(Small), u"abc");
  EXPECT_EQ(ShellLibReplaceInBuffer(u"", Small, sizeof(Small), u"x", u"y", FALSE, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellLibReplaceInBuffer(u"a", Small, sizeof(Small), u"", u"y", FALSE, FALSE), EFI_INVALID_PARAMETER);
}

// A lone quote disappears wherever it stands, even at the very end, while two quotes in a row
// leave one behind.
TEST_F(ShellText, StripsQuotesButKeepsTheSecondOfAPair) {
  const struct {
    const CHAR16* Source;
    std::u16string Result;
  } Cases[] = {{u"a\"b c\"d", u"ab cd"}, {u"\"\"", u"\""}, {u"x\"", u"x"}, {u"\"", u""}};
  for (const auto& Case : Cases) {
    CHAR16* Copy = nullptr;
    ASSERT_EQ(ShellLibCopyStripQuotes(Case.Source, &Copy), EFI_SUCCESS);
    EXPECT_EQ(Taken(Copy), Case.Result);
  }
  CHAR16* Copy;
  EXPECT_EQ(ShellLibCopyStripQuotes(nullptr, &Copy), EFI_INVALID_PARAMETER);
}

using ShellFiles = ShellTest;

TEST_F(ShellFiles, CreatingAFileCreatesOnlyItsDirectParent) {
  SHELL_FILE_HANDLE File;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  // Only the parent directory shows up in Created, with a trailing backslash and the directory
  // attribute; the file itself is not recorded there.
  ASSERT_EQ(ShellLibOpenFileByName(uR"(fs0:\a\b.txt)", &File, Create, 0), EFI_SUCCESS);
  ShellLibCloseFile(&File);
  ASSERT_EQ(Created.size(), 1u);
  EXPECT_EQ(Created[0].first, uR"(fs0:\a\)");
  EXPECT_EQ(Created[0].second, EFI_FILE_DIRECTORY);

  Created.clear();
  EXPECT_EQ(ShellLibOpenFileByName(uR"(fs0:\c\d\e.txt)", &File, Create, 0), EFI_SUCCESS)
      << "the stand-in opens any name; a real volume refuses";
  ShellLibCloseFile(&File);
  ASSERT_EQ(Created.size(), 1u) << "no grandparent is made";
  EXPECT_EQ(Created[0].first, uR"(fs0:\c\d\)");

  Created.clear();
  // Created is checked once for both opens. Its single entry shows that opening NUL asked for no
  // parent directory, and that opening a directory for creation asked for nothing besides the
  // directory itself.
  ASSERT_EQ(ShellLibOpenFileByName(u"NUL", &File, Create, 0), EFI_SUCCESS);
  ShellLibCloseFile(&File);
  ASSERT_EQ(ShellLibOpenFileByName(uR"(fs0:\new)", &File, Create, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ShellLibCloseFile(&File);
  ASSERT_EQ(Created.size(), 1u) << "a directory is created itself";
  EXPECT_EQ(Created[0].first, uR"(fs0:\new)");
  EXPECT_EQ(ShellLibOpenFileByName(nullptr, &File, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
}

TEST_F(ShellFiles, TellsDirectoriesFilesAndMapRoots) {
  ExistingDirectories = {uR"(fs0:\efi)"};
  ExistingFiles = {uR"(fs0:\x.efi)"};
  // Maps decides about the roots: "fs0:" and "fs0:\" count as directories although
  // ExistingDirectories names neither, and "fs1:\" is nothing because it has no mapping.
  Maps = {u"fs0:"};
  const struct {
    const CHAR16* Name;
    EFI_STATUS IsDirectory, IsFile;
  } Cases[] = {
      {uR"(fs0:\efi)", EFI_SUCCESS, EFI_NOT_FOUND}, {uR"(fs0:\x.efi)", EFI_NOT_FOUND, EFI_SUCCESS},
      {u"fs0:", EFI_SUCCESS, EFI_NOT_FOUND},        {uR"(fs0:\)", EFI_SUCCESS, EFI_NOT_FOUND},
      {uR"(fs1:\)", EFI_NOT_FOUND, EFI_NOT_FOUND},  {uR"(fs0:\nosuch)", EFI_NOT_FOUND, EFI_NOT_FOUND},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(ShellLibIsDirectory(Case.Name), Case.IsDirectory);
    EXPECT_EQ(ShellLibIsFile(Case.Name), Case.IsFile);
  }
}

TEST_F(ShellFiles, FindsFilesAsNamedThenInTheCurrentDirectoryThenAlongThePath) {
  // The trailing semicolon makes a third, empty entry. Joined to a name with a backslash it gives
  // "\x.efi", which the fifth case finds. The join adds no second backslash when the name brings
  // its own, as the third case shows.
  Environment[u"path"] = uR"(fs0:\efi;fs1:;)";
  Environment[u"cwd"] = uR"(fs2:\work)";
  const struct {
    std::vector<std::u16string> Files;
    const CHAR16* Name;
    std::u16string Found;
  } Cases[] = {
      {{u"x.efi", uR"(fs0:\efi\x.efi)"}, u"x.efi", u"x.efi"},
      {{uR"(fs2:\work\x.efi)", uR"(fs0:\efi\x.efi)"}, u"x.efi", uR"(fs2:\work\x.efi)"},
      {{uR"(fs0:\efi\x.efi)"}, uR"(\x.efi)", uR"(fs0:\efi\x.efi)"},
      {{uR"(fs1:\x.efi)"}, u"x.efi", uR"(fs1:\x.efi)"},
      {{uR"(\x.efi)"}, u"x.efi", uR"(\x.efi)"},
      {{}, u"x.efi", u"(null)"},
  };
  for (const auto& Case : Cases) {
    ExistingFiles = Case.Files;
    // Cleared for each case, so the count after the loop belongs to the last one, where nothing
    // exists and every place is tried.
    Opened.clear();
    EXPECT_EQ(Taken(ShellLibFindFileInPath(Case.Name)), Case.Found);
  }
  EXPECT_EQ(Opened.size(), 5u) << "the name, the current directory, and each of the path's three entries";

  // Both files lie in the same directory, so the order of the extension list decides: .NSH is
  // taken before .EFI.
  ExistingFiles = {uR"(fs1:\go.NSH)", uR"(fs1:\go.EFI)"};
  EXPECT_EQ(Taken(ShellLibFindFileInPathExt(u"go", u".NSH;.EFI")), uR"(fs1:\go.NSH)");
  ExistingFiles = {uR"(fs1:\go.EFI)"};
  EXPECT_EQ(Taken(ShellLibFindFileInPathExt(u"go", u".NSH;.EFI")), uR"(fs1:\go.EFI)");
  EXPECT_EQ(ShellLibIsFileInPath(u"go.EFI"), EFI_SUCCESS);
  EXPECT_EQ(ShellLibIsFileInPath(u"gone"), EFI_NOT_FOUND);
}

}  // namespace

namespace {

// The stand-in's file lists: one record per existing file whose name equals the pattern.
EFI_STATUS EFIAPI ListFiles(CHAR16* Pattern, UINT64 Mode, EFI_SHELL_FILE_INFO** List) {
  // A protocol function gets no context argument, so the running fixture is fetched through
  // CurrentShellTest.
  ShellTest& Test = *CurrentShellTest();
  Test.Opened.emplace_back(Pattern, Mode);
  UINTN Found = 0;
  for (const auto& Name : Test.ExistingFiles) {
    if (Name != Pattern) continue;
    auto* Record = static_cast<EFI_SHELL_FILE_INFO*>(PoolAllocZeroed(sizeof(EFI_SHELL_FILE_INFO)));
    // Adds the record at the tail of a circular list. The old tail is read from the head's
    // BackLink twice before that link is overwritten last; in another order the old tail would be
    // lost. The caller must pass a head that is already initialized.
    Record->Link.ForwardLink = &(*List)->Link;
    Record->Link.BackLink = (*List)->Link.BackLink;
    (*List)->Link.BackLink->ForwardLink = &Record->Link;
    (*List)->Link.BackLink = &Record->Link;
    ++Found;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoDuplicates(EFI_SHELL_FILE_INFO** List) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FreeList(EFI_SHELL_FILE_INFO** List) {
  for (EFI_LIST_ENTRY* Link = (*List)->Link.ForwardLink; Link != &(*List)->Link;) {
    // The next link is read before the record is freed. Freeing by the link's address works
    // because Link is the first member of EFI_SHELL_FILE_INFO.
    EFI_LIST_ENTRY* Next = Link->ForwardLink;
    PoolFree(Link);
    Link = Next;
  }
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}
UINTN Deleted;
EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE File) {
  ++Deleted;
  // Deleting a UEFI file also closes its handle, so the handle is released here and must not be
  // closed again.
  PoolFree(File);
  return EFI_SUCCESS;
}

class ShellFileLists : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    Shell.OpenFileList = ListFiles;
    Shell.RemoveDupInFileList = NoDuplicates;
    Shell.FreeFileList = FreeList;
    Shell.DeleteFile = DeleteFile;
    Deleted = 0;
  }
};

TEST_F(ShellFileLists, OpensListsWithoutQuotesAndGivesNoHeadForNoMatch) {
  ExistingFiles = {uR"(fs0:\my file)"};
  EFI_SHELL_FILE_INFO* List = nullptr;
  // The quotes in the pattern are removed before the list function sees it, so the exact
  // comparison in ListFiles can match.
  ASSERT_EQ(ShellLibOpenFileList(uR"(fs0:\"my file")", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(Opened.back().first, uR"(fs0:\my file)");
  EXPECT_EQ(ShellLibFreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(ShellLibOpenFileList(u"nosuch", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);

  EXPECT_EQ(ShellLibFileExists(uR"(fs0:\my file)"), EFI_SUCCESS);
  EXPECT_EQ(ShellLibFileExists(u"nosuch"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellLibDeleteFileByName(u"nosuch"), EFI_NOT_FOUND);
  // A missing file has to be noticed before DeleteFile is reached, so the counter stays at 0.
  EXPECT_EQ(Deleted, 0u);
  EXPECT_EQ(ShellLibDeleteFileByName(uR"(fs0:\my file)"), EFI_SUCCESS);
  EXPECT_EQ(Deleted, 1u);
}

}  // namespace
