// The line editor, driven by keys as a terminal sends them, judged by the line it returns and the screen.
#include <gmock/gmock.h>

#include "foundation/collections/lists.h"
#include "shell/core/files/shell_files.h"
#include "tests/shell/core/files_fixture.h"

namespace {

// Drives the standard input stream's line editor with queued keystrokes and checks the returned
// line, the screen and the stored history. ReadLine queues the keys before it calls Read, because
// Read comes back only when the line has ended. Insert mode and history live in ShellCore and
// outlast a single read, so within one test an earlier line affects the later ones. The volume
// filled before the tests supplies the names for Tab completion.
class LineEditor : public ShellFilesTest {
 protected:
  // Directories efi, esp and "e dir", the file ex.txt; nothing else begins with 'e'.
  std::string Fill() override {
    // The order of creation is the order in which Tab offers the names. The directories come first
    // and ex.txt last.
    return "mmd -i IMAGE ::efi ::esp '::e dir' ::other && echo x | mcopy -i IMAGE - ::ex.txt";
  }
  // Types Keys, then reads one line into a buffer of Bytes bytes.
  std::u16string ReadLine(const std::string& Keys, UINTN Bytes = 512, EFI_STATUS* Status = nullptr) {
    TypeKeys(Keys);
    // The extra character keeps Buffer[Size / 2] inside the vector even when Size comes back as
    // the full request. The '#' filling makes a terminator that was never written visible.
    std::vector<CHAR16> Buffer(Bytes / 2 + 1, u'#');
    UINTN Size = Bytes;
    const EFI_STATUS Result = ShellConsoleStdIn.Read(&ShellConsoleStdIn, &Size, Buffer.data());
    if (Status) *Status = Result;
    // On return Size counts the bytes of the line without its terminator, so the terminator sits
    // right behind it.
    EXPECT_EQ(Buffer[Size / 2], 0) << "the line is terminated";
    return std::u16string(Buffer.data(), Size / 2);
  }
  std::vector<std::u16string> History() {
    std::vector<std::u16string> Lines;
    // The head is only an anchor and carries no line. Walking from it gives the oldest line first.
    LIST_LINK* Head = &ShellCore.History.Link;
    for (LIST_LINK* Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
      Lines.push_back(static_cast<const CHAR16*>(reinterpret_cast<POOL_BUFFER_NODE*>(Link)->Buffer));
    }
    return Lines;
  }
};

TEST_F(LineEditor, EditingKeysShapeTheLine) {
  // Both "\x7f" and "\b" delete to the left, escape empties the line, and other control characters
  // are dropped. In the INSERT case, XY overwrites "ab" to give "XYc"; the second INSERT returns
  // to inserting, so Z goes in front of "c": "XYZc".
  const struct {
    std::string Keys;
    std::u16string Line;
  } Cases[] = {
      {"echo hi\r", u"echo hi"},
      {std::string("abc") + LEFT + LEFT + "X\r", u"aXbc"},
      {std::string("abc") + HOME + "X\r", u"Xabc"},
      {std::string("abc") + HOME + RIGHT + "X" + END + "Y\r", u"aXbcY"},
      {std::string("abc") + LEFT + "\x7f\r", u"ac"},
      {std::string("abc") + LEFT + "\b\r", u"ac"},
      {std::string("\b\bab\r"), u"ab"},
      {std::string("abc") + HOME + DELETE + "\r", u"bc"},
      {std::string("abc") + DELETE + DELETE + "\r", u"abc"},
      {std::string(DELETE) + "\r", u""},
      {std::string("abc") + INSERT + HOME + "XY" + INSERT + "Z\r", u"XYZc"},
      {std::string("abc") + LEFT + "\x1b" + "d\r", u"d"},
      {std::string("a\x01\x02") + "b\r", u"ab"},
  };
  for (const auto& [Keys, Line] : Cases) {
    EXPECT_EQ(ReadLine(Keys), Line) << Keys;
    EXPECT_TRUE(ShellCore.InsertMode) << "back to insert mode";
  }
  // Repeats are kept: "ac" is entered twice in a row and counts twice. 13 cases with one empty
  // line leave 12 entries.
  EXPECT_EQ(History().size(), std::size(Cases) - 1) << "every line but the empty one";
}

TEST_F(LineEditor, TheScreenShowsTheLineAsEditedWithNothingLeftOver) {
  // Gives the UP key in the first case a line to fetch. It is shorter than the 18 characters it
  // replaces, so 15 old cells have to be blanked.
  ReadLine("one\r");
  const struct {
    std::string Keys;
    std::u16string Shown;
  } Cases[] = {
      {std::string("a much longer line") + UP, u"one"},
      {std::string("abcd") + LEFT + LEFT + "\b", u"acd"},
      {std::string("abcd") + HOME + DELETE + DELETE, u"cd"},
      {std::string("abcd") + "\x1b" + "x", u"x"},
      {std::string("ab") + HOME + "X", u"Xab"},
  };
  UINTN Row = 5;
  for (const auto& [Keys, Shown] : Cases) {
    // A row of its own for every case; they lie two apart because Enter moves the cursor down.
    St()->ConOut->SetCursorPosition(St()->ConOut, 0, Row);
    EXPECT_EQ(ReadLine(Keys + "\r"), Shown);
    EXPECT_EQ(ScreenRows()[Row], Shown) << Keys;
    Row += 2;
  }
}

TEST_F(LineEditor, InsertModeStaysToggledForLaterLines) {
  // With overwriting on, X replaces "a". The second read presses no INSERT and still overwrites,
  // so the mode was carried over.
  EXPECT_EQ(ReadLine(std::string("abc") + INSERT + HOME + "X\r"), u"Xbc");
  EXPECT_FALSE(ShellCore.InsertMode);
  EXPECT_EQ(ReadLine(std::string("abc") + HOME + "X\r"), u"Xbc");
}

TEST_F(LineEditor, AFullLineTakesNoMoreButCanBeOverwritten) {
  // 10 bytes hold five characters: four and the terminator.
  EXPECT_EQ(ReadLine("abcdef\r", 10), u"abcd");
  EXPECT_EQ(ReadLine(std::string("abcd") + HOME + "X\r", 10), u"abcd") << "insert mode";
  // X and Y replace characters that are already there, which needs no room. Z at the end would
  // make the line longer and is dropped.
  EXPECT_EQ(ReadLine(std::string("abcd") + INSERT + HOME + "XY" + END + "Z\r", 10), u"XYcd") << "overwrite mode";
  EXPECT_EQ(ReadLine(std::string("abcd") + DELETE + "\r", 10), u"abcd") << "nothing after the end";
}

TEST_F(LineEditor, InputThatEndsEndsTheLineWithWhatWasTyped) {
  // Keys from a file, as under -noconsolein: after the last one the console has nothing more to give.
  EFI_FILE_PROTOCOL* Keys = MemFileCreate(TRUE);
  // Four bytes are two characters with no carriage return, so nothing but the end of input can
  // finish the line.
  UINTN Size = 4;
  Keys->Write(Keys, &Size, u"ab");
  Keys->SetPosition(Keys, 0);
  EFI_HANDLE Handle;
  CONIN_FILE* Input = ConInFileCreate(Keys, &Handle, FALSE);
  ASSERT_NE(Input, nullptr);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Console = St()->ConIn;
  St()->ConIn = ConInFileProtocol(Input);
  EFI_STATUS Status;
  EXPECT_EQ(ReadLine("", 512, &Status), u"ab");
  // The status tells the caller that input ran out, while the buffer still holds the terminated
  // text typed so far.
  EXPECT_EQ(Status, EFI_NOT_READY);
  // The real console goes back before the adapter is closed; otherwise the system table would
  // point at a closed adapter.
  St()->ConIn = Console;
  ConInFileClose(Input);
  Keys->Close(Keys);
}

TEST_F(LineEditor, TinyBuffersAreRefusedWithTheSizeNeeded) {
  CHAR16 Buffer[1];
  // The smallest useful buffer holds one character and the terminator, which is four bytes; the
  // refused call reports that in Size.
  UINTN Size = 3;
  EXPECT_EQ(ShellConsoleStdIn.Read(&ShellConsoleStdIn, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
}

TEST_F(LineEditor, UpAndDownWalkTheHistory) {
  EXPECT_EQ(ReadLine(std::string(UP) + DOWN + "\r"), u"") << "an empty history";
  ReadLine("one\r");
  ReadLine("two\r");
  ReadLine("three\r");
  // Every result joins the history and shifts the next case. UP starts at the newest line, DOWN on
  // a fresh line at the oldest. By the third case the history is one, two, three, three, one: five
  // UPs reach the oldest and the sixth stays there.
  const struct {
    std::string Keys;
    std::u16string Line;
  } Cases[] = {
      {std::string(UP) + UP + DOWN + "\r", u"three"},
      {std::string(DOWN) + "\r", u"one"},
      {std::string(UP) + UP + UP + UP + UP + UP + "\r", u"one"},
      {std::string("a much longer line") + UP + "\r", u"one"},
      {std::string(UP) + "!\r", u"one!"},
  };
  for (const auto& [Keys, Line] : Cases) EXPECT_EQ(ReadLine(Keys), Line) << Keys;
}

TEST_F(LineEditor, HistoryKeepsTheNewestThirtyTwoLines) {
  // Of 40 lines the oldest 8 are dropped, which leaves 9 to 40.
  for (int Index = 1; Index <= 40; ++Index) ReadLine("line " + std::to_string(Index) + "\r");
  ASSERT_EQ(History().size(), 32u);
  EXPECT_EQ(History().front(), u"line 9");
  EXPECT_EQ(History().back(), u"line 40");
}

TEST_F(LineEditor, F7ListsTheHistoryAndReturnsAnEmptyLine) {
  ReadLine("first\r");
  ReadLine("second\r");
  // No carriage return is sent: F7 ends the read by itself and "typed" is thrown away.
  EXPECT_EQ(ReadLine(std::string("typed") + F7), u"");
  const auto Rows = ScreenRows();
  EXPECT_THAT(Rows, testing::Contains(u" 1. first"));
  EXPECT_THAT(Rows, testing::Contains(u" 2. second"));
}

TEST_F(LineEditor, TabCompletesFileNamesAndCyclesThroughThem) {
  // The volume lists names in the order they were made; a name with a blank comes in quotes.
  const struct {
    std::string Keys;
    std::u16string Line;
  } Cases[] = {
      {"cd e\t\r", u"cd efi"},
      {"cd e\t\t\r", u"cd esp"},
      {"cd e\t\t\t\r", u"cd \"e dir\""},
      {"cd e\t\t\t\t\r", u"cd efi"},
      {"cd E\tx\r", u"cd efix"},
      {"type ex\t\r", u"type ex.txt"},
      {"type fs0:\\ex\t\r", u"type fs0:\\ex.txt"},
      {"type zz\t\r", u"type zz"},
  };
  // After "cd" only directories are offered: the fourth Tab returns to efi and passes over ex.txt,
  // which also begins with 'e'. Matching ignores case and the found name replaces what was typed.
  // A path in front is kept, and without a match the line stays as it was.
  for (const auto& [Keys, Line] : Cases) EXPECT_EQ(ReadLine(Keys), Line) << Keys;
}

TEST_F(LineEditor, ALineLongerThanTheScreenWrapsAndHomeAndEndFindItsRows) {
  // Started near the end of a row, so that few keys make a wrapped line.
  const std::string Long(30, 'a');
  // From column 60, 20 cells remain in the row. The finished line has 32 characters, so 20 stand
  // in row 2 and 12 in row 3, and HOME has to climb a row to place the X.
  St()->ConOut->SetCursorPosition(St()->ConOut, 60, 2);
  EXPECT_EQ(ReadLine(Long + HOME + "X" + END + "Y\r"), u"X" + std::u16string(30, u'a') + u"Y");
  const auto Rows = ScreenRows();
  EXPECT_EQ(Rows[2].substr(60), u"X" + std::u16string(19, u'a'));
  EXPECT_EQ(Rows[3], std::u16string(11, u'a') + u"Y");
  EXPECT_EQ(St()->ConOut->Mode->CursorRow, 4) << "Enter leaves the cursor below the line";
  EXPECT_EQ(St()->ConOut->Mode->CursorColumn, 0);
}
}  // namespace
