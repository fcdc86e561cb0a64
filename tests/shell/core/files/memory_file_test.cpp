// Memory files, which carry pipes, and ASCII wrappers over files of the volume.
#include <gmock/gmock.h>

#include "foundation/memory/pool.h"
#include "shell/core/files/shell_files.h"
#include "tests/shell/core/files_fixture.h"

namespace {
using MemoryFiles = ShellFilesTest;

// Passes the characters without their terminator. The caller always hands over UCS-2, whatever
// encoding the file stores.
EFI_STATUS Write(EFI_FILE_PROTOCOL* File, const std::u16string& Text) {
  UINTN Size = Text.size() * 2;
  return File->Write(File, &Size, Text.data());
}

// Makes a single read and cuts the buffer to what came back, so an empty result means the end of
// the file.
std::vector<UINT8> ReadAll(EFI_FILE_PROTOCOL* File, UINTN Request = 4096) {
  std::vector<UINT8> Buffer(Request);
  UINTN Size = Request;
  EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
  Buffer.resize(Size);
  return Buffer;
}

TEST_F(MemoryFiles, AReaderGetsExactlyWhatWasWritten) {
  // The same ten characters take 20 bytes in a UCS-2 file and 10 in an ASCII one.
  const struct {
    BOOLEAN Unicode;
    std::vector<UINT8> Stored;
  } Cases[] = {
      {TRUE, Ucs2Bytes(u"one\r\ntwo\r\n")},
      {FALSE, Bytes("one\r\ntwo\r\n")},
  };
  for (const auto& [Unicode, Stored] : Cases) {
    EFI_FILE_PROTOCOL* File = MemFileCreate(Unicode);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(Write(File, u"one\r\n"), EFI_SUCCESS);
    EXPECT_EQ(Write(File, u"two\r\n"), EFI_SUCCESS);
    UINT64 End;
    EXPECT_EQ(File->GetPosition(File, &End), EFI_SUCCESS);
    // The position counts stored bytes, not the bytes the writer passed in.
    EXPECT_EQ(End, Stored.size());
    // The end itself is a valid position, but one byte beyond it is not, so a memory file cannot
    // get a gap.
    EXPECT_EQ(File->SetPosition(File, End + 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(File->SetPosition(File, End), EFI_SUCCESS);
    EXPECT_TRUE(ReadAll(File).empty()) << "nothing after the end";
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    EXPECT_EQ(ReadAll(File), Stored) << "no zero bytes between or after the texts";
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(MemoryFiles, ReadsAreServedInPiecesAndALongPipeKeepsEverything) {
  EFI_FILE_PROTOCOL* File = MemFileCreate(TRUE);
  std::u16string All;
  // A line is 8 characters or 16 bytes, so the file has to grow to 8000 bytes. The changing letter
  // makes a lost or misplaced line visible.
  for (int Line = 0; Line < 500; ++Line) {
    const std::u16string Text = u"line " + std::u16string(1, CHAR16(u'a' + Line % 26)) + u"\r\n";
    All += Text;
    ASSERT_EQ(Write(File, Text), EFI_SUCCESS);
  }
  File->SetPosition(File, 0);
  std::vector<UINT8> Read;
  // Seven is odd on purpose: pieces break in the middle of a character, and reading must go on at
  // the exact byte. The loop stops at the first empty piece.
  for (std::vector<UINT8> Piece; !(Piece = ReadAll(File, 7)).empty();)
    Read.insert(Read.end(), Piece.begin(), Piece.end());
  EXPECT_EQ(Read, Ucs2Bytes(All));
  File->Close(File);
}

TEST_F(MemoryFiles, AsciiWritesConvertOnlyWhatTheSizeCovers) {
  EFI_FILE_PROTOCOL* File = MemFileCreate(FALSE);
  auto* Unterminated = static_cast<CHAR16*>(PoolAlloc(4 * sizeof(CHAR16)));
  for (UINTN Index = 0; Index < 4; ++Index) Unterminated[Index] = u"ABCD"[Index];
  // Six bytes cover A, B and C, which become three stored bytes. The D behind them lies in the
  // block but outside the size.
  UINTN Size = 3 * sizeof(CHAR16);
  EXPECT_EQ(File->Write(File, &Size, Unterminated), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u) << "the size is left as given";
  PoolFree(Unterminated);
  File->SetPosition(File, 0);
  EXPECT_EQ(ReadAll(File), Bytes("ABC"));
  File->Close(File);
}

TEST_F(MemoryFiles, AnAsciiWrapperStoresBytesAndReadsThemBackAsCharacters) {
  EFI_FILE_PROTOCOL* Inner;
  ASSERT_EQ(Root->Open(Root, &Inner, u"ascii.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = WrapFileCreate(Inner, FALSE);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Write(File, u"abc"), EFI_SUCCESS);
  UINT64 Position;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  // Six bytes were written and three stored, so callers must not work out a position from the
  // sizes they pass.
  EXPECT_EQ(Position, 3u) << "positions are the file's own bytes";
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  const auto Read = ReadAll(File, 16);
  EXPECT_EQ(Ucs2Text(Read), u"abc") << "three bytes for a request of eight characters are six bytes of UCS-2";
  EXPECT_TRUE(ReadAll(File, 16).empty());
  EXPECT_EQ(File->Close(File), EFI_SUCCESS) << "closes the file below";
  // Checked after Close, on the volume itself, to see the single bytes without the wrapper's
  // conversion.
  EXPECT_EQ(VolumeFile("ascii.txt"), Bytes("abc"));
}

TEST_F(MemoryFiles, AZeroByteIsNoAsciiText) {
  PutFile(u"zero.bin", {'a', 0, 'b'});
  EFI_FILE_PROTOCOL* Inner;
  ASSERT_EQ(Root->Open(Root, &Inner, u"zero.bin", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = WrapFileCreate(Inner, FALSE);
  std::vector<UINT8> Buffer(16);
  UINTN Size = Buffer.size();
  // The read fails as a whole and does not hand over the 'a' in front of the zero.
  EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_UNSUPPORTED);
  File->Close(File);
}

TEST_F(MemoryFiles, AUnicodeWrapperPassesBytesThrough) {
  EFI_FILE_PROTOCOL* Inner;
  ASSERT_EQ(Root->Open(Root, &Inner, u"wide.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0),
            EFI_SUCCESS);
  EFI_FILE_PROTOCOL* File = WrapFileCreate(Inner, TRUE);
  EXPECT_EQ(Write(File, u"wide"), EFI_SUCCESS);
  // Delete also closes the file, as UEFI file handles do, so no Close may follow.
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS) << "deletes the file below";
  EXPECT_THAT(Mtools("mdir -b -i IMAGE ::"), testing::Not(testing::HasSubstr("WIDE")));
}
}  // namespace
