// The terminal's bytes as keys: the escape sequences of xterm, tmux and the Linux console, Backspace in both
// spellings, a lone Esc after its wait, UTF-8, and the short keys of VT100+.
#include "firmware-core/console/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using KEYS = std::vector<std::pair<UINT16, CHAR16>>;

// Feeds Bytes and takes every key, letting as many polls pass as the decoder waits for.
KEYS Decoded(const std::string& Bytes, TERMINAL_TYPE Type = TERMINAL_TYPE::PC_ANSI) {
  // The decoder is static, so the reset clears whatever an earlier call left in it, such as bytes
  // still waiting when the poll limit was reached. Type is set after the reset because the reset
  // would wipe it.
  static TERMINAL_KEYS Keys;
  Keys = {};
  Keys.Type = Type;
  // All bytes are queued before the first poll, so a case must fit in the FIFO, and the decoder
  // sees each sequence as a whole.
  for (const char Byte : Bytes) EXPECT_TRUE(TerminalKeysPush(&Keys, UINT8(Byte)));
  KEYS Result;
  // Poll is the decoder's clock. An unfinished sequence stays queued until enough polls have
  // passed, so the outer loop goes on while Count is above 0. The limit of 100 ends the loop if
  // bytes are never released; TERMINAL_SEQUENCE_WAIT must stay below it for the lone Esc to come
  // out.
  for (UINT64 Poll = 0; Poll < 100 && Keys.Count > 0; ++Poll) {
    EFI_INPUT_KEY Key;
    while (TerminalKeysNext(&Keys, Poll, &Key)) Result.push_back({Key.ScanCode, Key.UnicodeChar});
  }
  return Result;
}

TEST(TerminalKeys, TakesTheSequencesOfXtermTmuxAndTheLinuxConsole) {
  const struct {
    const char* What;
    // Built from a literal up to its first zero byte, so a case cannot contain a zero.
    std::string Bytes;
    // The pairs are scan code and character, one of them 0 in each key. Bad UTF-8 gives one U+FFFD
    // per sequence, not per byte: C0 AF ED A0 80 is five bytes but two keys.
    KEYS Expected;
  } Cases[] = {
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {{SCAN_UP, 0}, {SCAN_DOWN, 0}, {SCAN_RIGHT, 0}, {SCAN_LEFT, 0}}},
      {"application arrows",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {{SCAN_UP, 0}, {SCAN_DOWN, 0}, {SCAN_RIGHT, 0}, {SCAN_LEFT, 0}}},
      {"xterm home and end",
       "\x1b[H\x1b[F\x1bOH\x1bOF",
       {{SCAN_HOME, 0}, {SCAN_END, 0}, {SCAN_HOME, 0}, {SCAN_END, 0}}},
      {"tmux and the Linux console's home and end",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {{SCAN_HOME, 0}, {SCAN_END, 0}, {SCAN_HOME, 0}, {SCAN_END, 0}}},
      {"insert, delete, page keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {{SCAN_INSERT, 0}, {SCAN_DELETE, 0}, {SCAN_PAGE_UP, 0}, {SCAN_PAGE_DOWN, 0}}},
      {"F1-F4 of xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {{SCAN_F1, 0}, {SCAN_F2, 0}, {SCAN_F3, 0}, {SCAN_F4, 0}}},
      {"F1-F4 of older terminals",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
       {{SCAN_F1, 0}, {SCAN_F2, 0}, {SCAN_F3, 0}, {SCAN_F4, 0}}},
      {"F1-F5 of the Linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {{SCAN_F1, 0}, {SCAN_F2, 0}, {SCAN_F3, 0}, {SCAN_F4, 0}, {SCAN_F5, 0}}},
      {"F5-F12",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {{SCAN_F5, 0},
        {SCAN_F6, 0},
        {SCAN_F7, 0},
        {SCAN_F8, 0},
        {SCAN_F9, 0},
        {SCAN_F10, 0},
        {SCAN_F11, 0},
        {SCAN_F12, 0}}},
      {"backspace as 8 and as 127, enter, tab",
       "\x08\x7f\r\t",
       {{0, CHAR_BACKSPACE}, {0, CHAR_BACKSPACE}, {0, CHAR_CARRIAGE_RETURN}, {0, CHAR_TAB}}},
      {"control letters stay bytes here", "\x03\x13", {{0, 3}, {0, 0x13}}},
      {"a lone esc", "\x1b", {{SCAN_ESC, 0}}},
      {"esc esc", "\x1b\x1b", {{SCAN_ESC, 0}, {SCAN_ESC, 0}}},
      {"esc before a letter (alt)", "\x1bx", {{SCAN_ESC, 0}, {0, u'x'}}},
      {"an unknown sequence: esc and its bytes", "\x1b[9~", {{SCAN_ESC, 0}, {0, u'['}, {0, u'9'}, {0, u'~'}}},
      {"an unfinished sequence at the end", "\x1b[1", {{SCAN_ESC, 0}, {0, u'['}, {0, u'1'}}},
      {"UTF-8 accents and frames", "\xc3\xa9\xc3\xa0\xe2\x94\x80", {{0, u'\u00e9'}, {0, u'\u00e0'}, {0, u'\u2500'}}},
      {"UTF-8 cut short", "\xe2\x94", {{0, u'\xfffd'}}},
      {"a wrong continuation keeps the next byte", "\xc3x", {{0, u'\xfffd'}, {0, u'x'}}},
      {"beyond the first plane", "\xf0\x9f\x98\x80", {{0, u'\xfffd'}}},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", {{0, u'\xfffd'}, {0, u'\xfffd'}}},
      {"a stray continuation byte", "\x80", {{0, u'\xfffd'}}},
      // The short keys are VT100+'s only: for PC-ANSI these are Esc and a character.
      {"no short keys for PC-ANSI",
       "\x1b"
       "1\x1bh",
       {{SCAN_ESC, 0}, {0, u'1'}, {SCAN_ESC, 0}, {0, u'h'}}},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Decoded(Case.Bytes), Case.Expected) << Case.What;
}

TEST(TerminalKeys, TakesTheShortKeysOfVt100PlusAndVtUtf8) {
  const KEYS Expected = {{SCAN_F1, 0},     {SCAN_F9, 0},      {SCAN_F10, 0},       {SCAN_F11, 0},
                         {SCAN_F12, 0},    {SCAN_HOME, 0},    {SCAN_END, 0},       {SCAN_INSERT, 0},
                         {SCAN_DELETE, 0}, {SCAN_PAGE_UP, 0}, {SCAN_PAGE_DOWN, 0}, {SCAN_UP, 0}};
  // The literal is cut after \x1b wherever a digit follows, because a hex escape swallows every
  // hex digit after it. The final ESC [ A shows that long sequences still work beside the short
  // ones.
  const std::string Bytes =
      "\x1b"
      "1\x1b"
      "9\x1b"
      "0\x1b!\x1b@\x1bh\x1bk\x1b+\x1b-\x1b?\x1b/\x1b[A";
  EXPECT_EQ(Decoded(Bytes, TERMINAL_TYPE::VT100_PLUS), Expected);
  EXPECT_EQ(Decoded(Bytes, TERMINAL_TYPE::VT_UTF8), Expected);
}

TEST(TerminalKeys, WaitsForTheRestOfASequenceOnlyAShortWhile) {
  TERMINAL_KEYS Keys{};
  Keys.Type = TERMINAL_TYPE::PC_ANSI;
  EFI_INPUT_KEY Key;
  // ESC [ arrives at one poll and A at the next: one key.
  TerminalKeysPush(&Keys, 0x1b);
  TerminalKeysPush(&Keys, '[');
  // The refusal must leave both bytes queued, or the A pushed next would come out as a plain
  // letter.
  EXPECT_FALSE(TerminalKeysNext(&Keys, 10, &Key));
  TerminalKeysPush(&Keys, 'A');
  ASSERT_TRUE(TerminalKeysNext(&Keys, 11, &Key));
  EXPECT_EQ(Key.ScanCode, SCAN_UP);
  // A lone ESC waits, then stands alone.
  TerminalKeysPush(&Keys, 0x1b);
  // A push carries no poll number, so the wait counts from this first look at poll 20.
  EXPECT_FALSE(TerminalKeysNext(&Keys, 20, &Key));
  // One poll before the limit the Esc is still held; at exactly the limit it is released.
  EXPECT_FALSE(TerminalKeysNext(&Keys, 20 + TERMINAL_SEQUENCE_WAIT - 1, &Key));
  ASSERT_TRUE(TerminalKeysNext(&Keys, 20 + TERMINAL_SEQUENCE_WAIT, &Key));
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);
  // UTF-8 split across polls.
  TerminalKeysPush(&Keys, 0xc3);
  // C3 announces two bytes, so it waits too. With A9 it makes (3 << 6) + 0x29 = 0xE9.
  EXPECT_FALSE(TerminalKeysNext(&Keys, 30, &Key));
  TerminalKeysPush(&Keys, 0xa9);
  ASSERT_TRUE(TerminalKeysNext(&Keys, 31, &Key));
  EXPECT_EQ(Key.UnicodeChar, u'\u00e9');
  EXPECT_EQ(Keys.Count, 0u);
}

TEST(TerminalKeys, HoldsAWholeFifoAndRefusesMore) {
  TERMINAL_KEYS Keys{};
  for (UINTN Index = 0; Index < TERMINAL_FIFO_SIZE; ++Index)
    ASSERT_TRUE(TerminalKeysPush(&Keys, UINT8('a' + Index % 26)));
  // Every slot is usable; none is kept free to tell full from empty.
  EXPECT_EQ(TerminalKeysRoom(&Keys), 0u);
  EXPECT_FALSE(TerminalKeysPush(&Keys, 'x'));
  EFI_INPUT_KEY Key;
  for (UINTN Index = 0; Index < TERMINAL_FIFO_SIZE; ++Index) {
    // The poll number stays 0 because plain letters need no wait. The repeating alphabet reveals a
    // lost or reordered byte.
    ASSERT_TRUE(TerminalKeysNext(&Keys, 0, &Key));
    ASSERT_EQ(Key.UnicodeChar, CHAR16('a' + Index % 26));
  }
  // The refused x must not have entered the queue.
  EXPECT_FALSE(TerminalKeysNext(&Keys, 0, &Key));
}
}  // namespace
