// What the terminal sends for text, attributes and cursor moves, per terminal type, and how its Mode record
// follows: frames, arrows and accents reach an ordinary UTF-8 terminal clean whatever the type.
#include "firmware-core/console/terminal/terminal_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Drives the screen through its protocol table and collects what it sends in Wire. Screen keeps a
// pointer to Wire, and Out points into Screen, so the three must live and stay in place together.
// Out is null until Open is called.
class TerminalScreen : public testing::Test {
 protected:
  // May be called again within a test to start over with another type. It does not clear Wire.
  void Open(TERMINAL_TYPE Type) {
    // The lambda captures nothing so that it can become a plain function pointer; the string
    // reaches it as Context instead.
    TerminalScreenInit(
        &Screen, Type,
        [](void* Context, const UINT8* Bytes, UINTN Count) {
          static_cast<std::string*>(Context)->append(reinterpret_cast<const char*>(Bytes), Count);
        },
        &Wire);
    Out = &Screen.Protocol;
  }
  std::string Sent(const std::u16string& Text, EFI_STATUS Expected = EFI_SUCCESS) {
    // Clearing first leaves only this call's bytes in the result, without those of Open or of an
    // earlier cursor move.
    Wire.clear();
    EXPECT_EQ(Out->OutputString(Out, reinterpret_cast<const CHAR16*>(Text.c_str())), Expected);
    return Wire;
  }

  TERMINAL_SCREEN Screen{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
  std::string Wire;
};

TEST_F(TerminalScreen, SendsFramesArrowsAndAccentsSoThatEachTypeShowsThem) {
  // Fourteen characters: four frames, four arrows, a space and five accented letters. The 7-bit
  // types turn the double bar into the single one, x, and the accented letters into their base
  // letters.
  const std::u16string Text = u"\u250c\u2500\u2510\u2551\u2190\u2191\u2192\u2193 \u00e9\u00e8\u00e0\u00e7\u00ea";
  const std::string Utf8 =
      "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xe2\x95\x91\xe2\x86\x90\xe2\x86\x91\xe2\x86\x92\xe2\x86\x93 "
      "\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xa7\xc3\xaa";
  // The 7-bit types draw frames in the line-drawing set and return to ASCII before anything else.
  const std::string SevenBit = "\x1b(0lqkx\x1b(B<^>v eeace";
  const struct {
    TERMINAL_TYPE Type;
    std::string Wire;
  } Cases[] = {
      {TERMINAL_TYPE::PC_ANSI, Utf8},
      {TERMINAL_TYPE::VT_UTF8, Utf8},
      {TERMINAL_TYPE::VT100, SevenBit},
      {TERMINAL_TYPE::VT100_PLUS, SevenBit},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(int(Case.Type));
    Open(Case.Type);
    EXPECT_EQ(Sent(Text), Case.Wire);
    // Columns count characters, not bytes: the UTF-8 form is 35 bytes long and the 7-bit form has
    // two escape sequences, yet both end in column 14.
    EXPECT_EQ(Out->Mode->CursorColumn, INT32(Text.size()));
    // The bytes are taken as unsigned, since a signed char would be below 0x80 whatever its value.
    for (const unsigned char Byte : Wire) {
      if (Case.Type == TERMINAL_TYPE::VT100 || Case.Type == TERMINAL_TYPE::VT100_PLUS) EXPECT_LT(Byte, 0x80);
    }
  }
}

TEST_F(TerminalScreen, ReportsWhatNoTypeCanShow) {
  Open(TERMINAL_TYPE::VT100);
  // An unknown glyph is a warning, not a failure: a substitute is still sent.
  EXPECT_EQ(Sent(u"\u4e2d", EFI_WARN_UNKNOWN_GLYPH), "?");
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<const CHAR16*>(u"\u4e2d")), EFI_UNSUPPORTED);
  // An approximation counts as showable, though the accent is lost on the wire.
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<const CHAR16*>(u"\u2500\u00e9")), EFI_SUCCESS);
  Open(TERMINAL_TYPE::PC_ANSI);
  EXPECT_EQ(Sent(std::u16string(1, u'\xd800'), EFI_WARN_UNKNOWN_GLYPH), "\xef\xbf\xbd");
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<const CHAR16*>(u"\u4e2d")), EFI_SUCCESS);
}

TEST_F(TerminalScreen, WrapsAtTheLastColumnAndScrollsOnlyFromTheLastRow) {
  Open(TERMINAL_TYPE::PC_ANSI);
  // Each case starts in column 0 of Row. The 80th character wraps at once, so the 81st lands in
  // column 0 of the next row and leaves the cursor in column 1. From row 24 the row stays 24, and
  // 30 line feeds from row 20 also stop there. A backspace in column 0 sends nothing.
  const struct {
    INT32 Row;
    std::u16string Text;
    std::string Wire;
    INT32 Column, RowAfter;
  } Cases[] = {
      {0, u"ab\r\ncd", "ab\r\ncd", 2, 1},
      {3, std::u16string(80, u'-'), std::string(80, '-') + "\r\n", 0, 4},
      {3, std::u16string(81, u'-'), std::string(80, '-') + "\r\n-", 1, 4},
      {24, std::u16string(80, u'-'), std::string(80, '-') + "\r\n", 0, 24},
      {20, std::u16string(30, u'\n'), std::string(30, '\n'), 0, 24},
      {0, u"x\b\b", "x\b", 0, 0},
      {0, u"\x01\x07z", "z", 1, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Wire);
    // The bytes of this move are dropped when Sent clears Wire.
    ASSERT_EQ(Out->SetCursorPosition(Out, 0, Case.Row), EFI_SUCCESS);
    EXPECT_EQ(Sent(Case.Text), Case.Wire);
    EXPECT_EQ(Out->Mode->CursorColumn, Case.Column);
    EXPECT_EQ(Out->Mode->CursorRow, Case.RowAfter);
  }
}

TEST_F(TerminalScreen, KeepsAnExactModeRecordAndRefusesOffScreenPositionsHarmlessly) {
  Open(TERMINAL_TYPE::PC_ANSI);
  // MaxMode is a count, so the valid modes are 0 to 2.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_TRUE(Out->Mode->CursorVisible);

  Wire.clear();
  EXPECT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  // The codes are reset, bold for the bright half, then foreground and background. ANSI swaps the
  // red and blue bits of the EFI colours, so yellow's base 6 becomes 33 and blue 1 becomes 44.
  EXPECT_EQ(Wire, "\x1b[0;1;33;44m");
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));

  Wire.clear();
  EXPECT_EQ(Out->SetCursorPosition(Out, 79, 24), EFI_SUCCESS);
  // From 0,0 the move is 24 down, a return to column 0, then 79 right.
  EXPECT_EQ(Wire, "\x1b[24B\r\x1b[79C") << "moves are relative: the far end's rows need not be ours";
  Wire.clear();
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 24), EFI_SUCCESS);
  EXPECT_EQ(Wire, "\r") << "the start of the cursor's own row is there on a terminal of any height";
  Wire.clear();
  EXPECT_EQ(Out->SetCursorPosition(Out, 5, 20), EFI_SUCCESS);
  EXPECT_EQ(Wire, "\x1b[4A\r\x1b[5C");
  // Parks the cursor in the far corner, so that the refused moves below can be seen to leave it
  // there.
  ASSERT_EQ(Out->SetCursorPosition(Out, 79, 24), EFI_SUCCESS);
  Wire.clear();
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(Wire, "");
  EXPECT_EQ(Out->Mode->CursorColumn, 79);
  EXPECT_EQ(Out->Mode->CursorRow, 24);

  Wire.clear();
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Wire, "\x1b[?25l");
  EXPECT_FALSE(Out->Mode->CursorVisible);

  const struct {
    UINTN Mode;
    EFI_STATUS Status;
    UINTN Columns, Rows;
  } Modes[] = {{0, EFI_SUCCESS, 80, 25}, {1, EFI_SUCCESS, 80, 50}, {2, EFI_SUCCESS, 100, 31}, {3, EFI_UNSUPPORTED}};
  for (const auto& Mode : Modes) {
    UINTN Columns = 0, Rows = 0;
    EXPECT_EQ(Out->QueryMode(Out, Mode.Mode, &Columns, &Rows), Mode.Status);
    // Folds both sizes into one number, such as 80025 for 80 by 25. A refused mode has no sizes to
    // compare.
    if (Mode.Status == EFI_SUCCESS) EXPECT_EQ(Columns * 1000 + Rows, Mode.Columns * 1000 + Mode.Rows);
  }
  Wire.clear();
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  // The attribute set earlier survives the mode change and is sent before the clear, so terminals
  // that erase with the current background use it.
  EXPECT_EQ(Wire, "\x1b[0;1;33;44m\x1b[2J\x1b[H");
  EXPECT_EQ(Out->Mode->Mode, 1);
  // Row 49 exists only in mode 1, so success shows that the limits follow the mode.
  EXPECT_EQ(Out->SetCursorPosition(Out, 79, 49), EFI_SUCCESS);
  EXPECT_EQ(Out->SetMode(Out, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Mode, 1);

  Wire.clear();
  EXPECT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  // Reset undoes what the test changed above: the hidden cursor, the colours and the mode.
  EXPECT_EQ(Wire, "\x1b[?25h\x1b[0;37;40m\x1b[2J\x1b[H");
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);
  EXPECT_TRUE(Out->Mode->CursorVisible);
}
}  // namespace
