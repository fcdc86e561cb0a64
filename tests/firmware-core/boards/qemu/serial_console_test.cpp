// The COM1 console against a fake UART: what UCS-2 text, attributes and cursor moves become on the wire, and
// which keys a terminal's bytes become.
#include "firmware-core/boards/qemu/serial_console.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "firmware-core/boards/board.h"
#include "firmware-core/fake_boot_services.h"
#include "firmware-core/fake_seam.h"

// The console waits for the rest of an escape sequence with the board's stall; the fake UART has all its
// bytes at once, so no time needs to pass.
void BoardStall(UINTN) {}

namespace {
constexpr UINT16 COM1 = 0x3F8;

// Console output and input both run through the two port handlers registered in SetUp. A byte the
// console writes to the data port is appended to Sent, and a read of that port takes the front of
// Typed. The handlers go in before the input side is opened, so any port access made while opening
// already reaches the fake.
class SerialConsole : public testing::Test {
 protected:
  void SetUp() override {
    FakeSeam::Reset();
    FakeSeam::Handle(
        COM1, COM1 + 7,
        [this](UINT16 Port, UINT8) -> UINT32 {
          // Line status: 0x20 says the transmitter can take a byte, so a sender waiting for it
          // goes on at once. Bit 0 says a byte is waiting and follows Typed.
          if (Port == COM1 + 5) return 0x20 | (Typed.empty() ? 0 : 1);
          // Besides answering 0 for the other registers, this keeps front() and pop_front() from
          // running on an empty queue.
          if (Port != COM1 || Typed.empty()) return 0;
          const UINT8 Byte = Typed.front();
          Typed.pop_front();
          return Byte;
        },
        [this](UINT16 Port, UINT32 Value, UINT8) {
          if (Port == COM1) Sent += char(Value);
        });
    Out = SerialConsoleOutput();
    ASSERT_EQ(SerialConsoleInputOpen(Boot.SystemTable()->BootServices, &In), EFI_SUCCESS);
    // SerialConsoleOutput takes nothing from this fixture, so the cursor is put at a known place
    // here. The escape that this sends is then dropped, and a test starts with Sent empty.
    Out->SetCursorPosition(Out, 0, 0);
    Sent.clear();
  }

  // Queues all the bytes before the first read, then reads keys until the console reports none. A
  // sequence cut short at the end of Bytes is therefore one whose rest does not come.
  std::vector<EFI_INPUT_KEY> Keys(const std::string& Bytes) {
    Typed.insert(Typed.end(), Bytes.begin(), Bytes.end());
    std::vector<EFI_INPUT_KEY> Read;
    EFI_INPUT_KEY Key;
    while (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) Read.push_back(Key);
    return Read;
  }

  FakeBootServices Boot;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In = nullptr;
  std::deque<UINT8> Typed;
  std::string Sent;
};

TEST_F(SerialConsole, SendsTextAsUtf8AndFollowsTheCursor) {
  // The wire text can differ from what moves the cursor. 81 dashes wrap to column 1 of row 1 with
  // no added line break, the second backspace at column 0 sends nothing, 30 line feeds stop at row
  // 24, and a lone surrogate goes out as U+FFFD.
  const struct {
    std::u16string Text;
    std::string Wire;
    INT32 Column, Row;
  } CASES[] = {
      {u"abc", "abc", 3, 0},
      {u"ab\r\ncd", "ab\r\ncd", 2, 1},
      {u"\u2500\u00e9", "\xe2\x94\x80\xc3\xa9", 2, 0},
      {u"x\b\b", "x\b", 0, 0},
      {std::u16string(1, u'\xd800'), "\xef\xbf\xbd", 1, 0},
      {std::u16string(81, u'-'), std::string(81, '-'), 1, 1},
      {std::u16string(30, u'\n'), std::string(30, '\n'), 0, 24},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Wire);
    Out->SetCursorPosition(Out, 0, 0);
    Sent.clear();
    ASSERT_EQ(Out->OutputString(Out, reinterpret_cast<const CHAR16*>(Case.Text.c_str())), EFI_SUCCESS);
    EXPECT_EQ(Sent, Case.Wire);
    EXPECT_EQ(Out->Mode->CursorColumn, Case.Column);
    EXPECT_EQ(Out->Mode->CursorRow, Case.Row);
  }
}

TEST_F(SerialConsole, TurnsAttributesAndCursorMovesIntoEscapes) {
  // EFI and ANSI number their colours differently: EFI_BLUE is 1 but becomes 44, and EFI_YELLOW is
  // brown plus the bright bit, so it becomes 1 and 33.
  EXPECT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(Sent, "\x1b[0;1;33;44m");
  Sent.clear();
  EXPECT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_RED, EFI_LIGHTGRAY)), EFI_SUCCESS);
  EXPECT_EQ(Sent, "\x1b[0;31;47m");
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  Sent.clear();
  EXPECT_EQ(Out->SetCursorPosition(Out, 79, 24), EFI_SUCCESS);
  // The escape counts from 1 and names the row first, so column 79, row 24 becomes 25;80.
  EXPECT_EQ(Sent, "\x1b[25;80H");
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  Sent.clear();
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  // The attribute sent again is red on light grey, which shows that the refused 0x80 did not
  // replace it.
  EXPECT_EQ(Sent, "\x1b[0;31;47m\x1b[2J\x1b[H");
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  UINTN Columns, Rows;
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
}

TEST_F(SerialConsole, TurnsTheTerminalsBytesIntoKeys) {
  const struct {
    std::string Bytes;
    std::vector<std::pair<UINT16, CHAR16>> Expected;
  } CASES[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {{SCAN_UP, 0}, {SCAN_DOWN, 0}, {SCAN_RIGHT, 0}, {SCAN_LEFT, 0}}},
      {"\x1bOP\x1b[15~\x1b[24~", {{SCAN_F1, 0}, {SCAN_F5, 0}, {SCAN_F12, 0}}},
      {"\x1b[3~\x1b[5~\x1b[H", {{SCAN_DELETE, 0}, {SCAN_PAGE_UP, 0}, {SCAN_HOME, 0}}},
      {"a\r\x7f", {{0, u'a'}, {0, CHAR_CARRIAGE_RETURN}, {0, CHAR_BACKSPACE}}},
      {"\x1b", {{SCAN_ESC, 0}}},
      // An unknown sequence is ESC, and the bytes after it are keys of their own.
      {"\x1b[9~", {{SCAN_ESC, 0}, {0, u'['}, {0, u'9'}, {0, u'~'}}},
      {"\x1bx", {{SCAN_ESC, 0}, {0, u'x'}}},
      {"\xc3\xa9\xe2\x94\x80", {{0, u'\u00e9'}, {0, u'\u2500'}}},
      {"\xe2\x94", {{0, u'\xfffd'}}},
      {"\xf0\x9f\x98\x80", {{0, u'\xfffd'}}},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Bytes);
    const auto Read = Keys(Case.Bytes);
    // Stops the test on a count mismatch, since the loop indexes Expected by the keys read.
    ASSERT_EQ(Read.size(), Case.Expected.size());
    for (size_t Index = 0; Index < Read.size(); ++Index) {
      EXPECT_EQ(Read[Index].ScanCode, Case.Expected[Index].first) << Index;
      EXPECT_EQ(Read[Index].UnicodeChar, Case.Expected[Index].second) << Index;
    }
  }
}
}  // namespace
