// The process board's console: keys decoded from what a terminal sends, and VT100 output.
#include <gmock/gmock.h>

#include <vector>

#include "support/core_test.h"
#include "uefi/console/simple_text.h"

namespace {
// Types bytes at the process board's terminal and checks the keys, key notifications and VT100
// output that its console makes of them. Input is looked at periodically, so time has to pass
// between typing and reading: ReadAll switches between a stall and emptying the key queue, while
// one test lets WaitForEvent do the waiting. Output is compared byte for byte with what the
// terminal was sent.
class ConsoleTest : public CoreTest {
 protected:
  std::vector<EFI_INPUT_KEY> ReadAll() {
    std::vector<EFI_INPUT_KEY> Keys;
    // All ten rounds run even when one brings nothing, because a lone escape becomes a key only
    // after a quiet spell.
    for (UINTN Wait = 0; Wait < 10; ++Wait) {
      Bs()->Stall(30000);  // the console looks at its input every 20 ms
      EFI_INPUT_KEY Key;
      while (St()->ConIn->ReadKeyStroke(St()->ConIn, &Key) == EFI_SUCCESS) Keys.push_back(Key);
    }
    return Keys;
  }
};

MATCHER_P2(IsKey, Scan, Char, "") { return arg.ScanCode == Scan && arg.UnicodeChar == Char; }

TEST_F(ConsoleTest, DecodesTheSequencesOfATerminal) {
  // The keys come in one burst, so the decoder has to find where each sequence ends. C3 A9 is the
  // UTF-8 form of one character and gives one key.
  TypeKeys("a\x1b[A\x1bOP\xc3\xa9\x7f\r\x1b[3~");
  EXPECT_THAT(ReadAll(),
              testing::ElementsAre(IsKey(0, u'a'), IsKey(SCAN_UP, 0), IsKey(SCAN_F1, 0), IsKey(0, u'\u00e9'),
                                   IsKey(0, CHAR_BACKSPACE), IsKey(0, CHAR_CARRIAGE_RETURN), IsKey(SCAN_DELETE, 0)));
  TypeKeys("\x1b");
  EXPECT_THAT(ReadAll(), testing::ElementsAre(IsKey(SCAN_ESC, 0))) << "a lone escape is the escape key";
}

TEST_F(ConsoleTest, ALongPasteLosesNoKey) {
  std::string Paste;
  // The letters run in a cycle, so a lost or swapped key shows in the comparison as well as in the
  // length.
  for (int Index = 0; Index < 5000; ++Index) Paste += char('a' + Index % 26);
  TypeKeys(Paste);
  std::string Read;
  // Stops as soon as everything has come, or after 1000 stalls of 30 ms, so a lost key can't hang
  // the test.
  for (UINTN Wait = 0; Wait < 1000 && Read.size() < Paste.size(); ++Wait) {
    Bs()->Stall(30000);
    EFI_INPUT_KEY Key;
    while (St()->ConIn->ReadKeyStroke(St()->ConIn, &Key) == EFI_SUCCESS) Read += char(Key.UnicodeChar);
  }
  EXPECT_EQ(Read, Paste);
}

TEST_F(ConsoleTest, WaitForKeyReturnsOnceAKeyIsThere) {
  TypeKeys("x");
  // Starts at 1 so that the 0 expected below must have been written by the call.
  UINTN Index = 1;
  ASSERT_EQ(Bs()->WaitForEvent(1, &St()->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'x');
  EXPECT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_NOT_READY);
}

EFI_STATUS EFIAPI CountKey(EFI_KEY_DATA* Key);
// The callback gets the key and no context, so the count has to be a global, and the test clears
// it before registering.
UINTN Notified;
EFI_STATUS EFIAPI CountKey(EFI_KEY_DATA*) {
  ++Notified;
  return EFI_SUCCESS;
}

TEST_F(ConsoleTest, KeyNotificationsHearTheirKeyAsItArrives) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Input = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(St()->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                 reinterpret_cast<void**>(&Input)),
            EFI_SUCCESS);
  EFI_KEY_DATA CtrlC = {{0, 0x03}, {}};
  void* Handle = nullptr;
  Notified = 0;
  ASSERT_EQ(Input->RegisterKeyNotify(Input, &CtrlC, CountKey, &Handle), EFI_SUCCESS);
  TypeKeys("a\x03");
  ReadAll();
  EXPECT_EQ(Notified, 1u);
  EXPECT_EQ(Input->UnregisterKeyNotify(Input, Handle), EFI_SUCCESS);
}

TEST_F(ConsoleTest, WritesTextColoursAndCursorAsVt100) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = St()->ConOut;
  ASSERT_EQ(Out->SetAttribute(Out, EFI_WHITE | EFI_BACKGROUND_BLUE), EFI_SUCCESS);
  ASSERT_EQ(Out->SetCursorPosition(Out, 4, 2), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"h\u00e9 \u2500\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  // Columns and rows count from 0 in the call and from 1 on the terminal: column 4, row 2 becomes
  // 3;5H. The refused move to column 80 sends nothing.
  EXPECT_EQ(ConsoleOutput(), "\x1b[0;97;44m\x1b[3;5Hh\xc3\xa9 \xe2\x94\x80\r\n");
  // The line feed takes row 2 to 3 and the carriage return takes the column to 0.
  EXPECT_EQ(Out->Mode->CursorRow, 3);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
}
}  // namespace
