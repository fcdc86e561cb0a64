// The key tables every console shares, and the rules of key notification.
#include "firmware-core/console/console_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {
UINTN Calls;
EFI_KEY_DATA Seen;
EFI_STATUS EFIAPI Count(EFI_KEY_DATA* Key) {
  ++Calls;
  Seen = *Key;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Other(EFI_KEY_DATA*) { return EFI_SUCCESS; }

EFI_KEY_DATA KeyWith(CHAR16 Char, UINT32 Shift, UINT16 Scan = SCAN_NULL) {
  EFI_KEY_DATA Key{};
  Key.Key = {Scan, Char};
  Key.KeyState.KeyShiftState = Shift;
  return Key;
}

constexpr UINT32 CTRL = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
}  // namespace

TEST(TerminalSequence, MapsEveryTerminalsKeysToScanCodes) {
  const struct {
    std::string Sequence;
    UINT16 Scan;
  } Cases[] = {
      {"[A", SCAN_UP},      {"[B", SCAN_DOWN},     {"[C", SCAN_RIGHT},      {"[D", SCAN_LEFT}, {"[H", SCAN_HOME},
      {"OH", SCAN_HOME},    {"[1~", SCAN_HOME},    {"[F", SCAN_END},        {"[4~", SCAN_END}, {"[2~", SCAN_INSERT},
      {"[3~", SCAN_DELETE}, {"[5~", SCAN_PAGE_UP}, {"[6~", SCAN_PAGE_DOWN}, {"OP", SCAN_F1},   {"[11~", SCAN_F1},
      {"[[A", SCAN_F1},     {"OS", SCAN_F4},       {"[15~", SCAN_F5},       {"[[E", SCAN_F5},  {"[18~", SCAN_F7},
      {"[21~", SCAN_F10},   {"[23~", SCAN_F11},    {"[24~", SCAN_F12},
  };
  for (const auto& [Sequence, Scan] : Cases) {
    UINT16 Got = 0xFFFF;
    const auto* Bytes = reinterpret_cast<const UINT8*>(Sequence.data());
    EXPECT_EQ(TerminalSequenceMatch(Bytes, Sequence.size(), &Got), TERMINAL_MATCH::KEY) << Sequence;
    EXPECT_EQ(Got, Scan) << Sequence;
    // Every shorter part of it waits for more.
    for (size_t Length = 1; Length < Sequence.size(); ++Length)
      EXPECT_EQ(TerminalSequenceMatch(Bytes, Length, &Got), TERMINAL_MATCH::PREFIX) << Sequence << " " << Length;
  }
}

TEST(TerminalSequence, UnknownBytesEndTheSequence) {
  UINT16 Scan;
  for (const std::string Sequence : {"x", "[Z", "[9~", "O1", "[1x"}) {
    EXPECT_EQ(TerminalSequenceMatch(reinterpret_cast<const UINT8*>(Sequence.data()), Sequence.size(), &Scan),
              TERMINAL_MATCH::NONE)
        << Sequence;
  }
}

TEST(ConsoleKey, ControlLettersBecomeCtrlAndTheLetterAndBack) {
  const struct {
    EFI_INPUT_KEY Simple;
    CHAR16 ExChar;
    UINT32 ExShift;
  } Cases[] = {
      {{0, 3}, u'c', CTRL},
      {{0, 0x13}, u's', CTRL},
      {{0, 1}, u'a', CTRL},
      {{0, 26}, u'z', CTRL},
      {{0, 0x11}, u'q', CTRL},
      {{0, CHAR_BACKSPACE}, CHAR_BACKSPACE, EFI_SHIFT_STATE_VALID},
      {{0, CHAR_TAB}, CHAR_TAB, EFI_SHIFT_STATE_VALID},
      {{0, CHAR_CARRIAGE_RETURN}, CHAR_CARRIAGE_RETURN, EFI_SHIFT_STATE_VALID},
      {{0, u'c'}, u'c', EFI_SHIFT_STATE_VALID},
      {{SCAN_ESC, 0}, 0, EFI_SHIFT_STATE_VALID},
  };
  for (const auto& [Simple, ExChar, ExShift] : Cases) {
    const EFI_KEY_DATA Ex = ConsoleKeyExtend(Simple);
    EXPECT_EQ(Ex.Key.ScanCode, Simple.ScanCode);
    EXPECT_EQ(Ex.Key.UnicodeChar, ExChar) << int(Simple.UnicodeChar);
    EXPECT_EQ(Ex.KeyState.KeyShiftState, ExShift) << int(Simple.UnicodeChar);
    const EFI_INPUT_KEY Back = ConsoleKeySimple(Ex);
    EXPECT_EQ(Back.UnicodeChar, Simple.UnicodeChar);
    EXPECT_EQ(Back.ScanCode, Simple.ScanCode);
  }
  // A keyboard's Ctrl with a capital letter is the same control character.
  EXPECT_EQ(ConsoleKeySimple(KeyWith(u'C', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED)).UnicodeChar, 3);
}

TEST(KeyNotify, MatchesByKeyAndRegisteredShiftState) {
  const struct {
    EFI_KEY_DATA Registered, Key;
    bool Matches;
  } Cases[] = {
      {KeyWith(u'c', CTRL), KeyWith(u'c', CTRL), true},
      {KeyWith(u'c', CTRL), KeyWith(3, EFI_SHIFT_STATE_VALID), true},  // a terminal's byte 3
      {KeyWith(0x13, CTRL), KeyWith(u's', CTRL), true},                // registered as the control character
      {KeyWith(u's', CTRL), KeyWith(u's', EFI_SHIFT_STATE_VALID), false},
      {KeyWith(u'c', CTRL), KeyWith(u'c', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED), false},
      {KeyWith(u'c', 0), KeyWith(u'c', CTRL), true},  // no shift state asked for
      {KeyWith(u'c', CTRL), KeyWith(u'd', CTRL), false},
      {KeyWith(0, 0, SCAN_F7), KeyWith(0, EFI_SHIFT_STATE_VALID, SCAN_F7), true},
      {KeyWith(0, 0, SCAN_F7), KeyWith(0, EFI_SHIFT_STATE_VALID, SCAN_F8), false},
  };
  for (const auto& [Registered, Key, Matches] : Cases) {
    EXPECT_EQ(KeyNotifyMatches(Registered, Key), Matches)
        << int(Registered.Key.UnicodeChar) << " " << int(Key.Key.UnicodeChar);
  }
}

TEST(KeyNotify, SameKeyAndFunctionTwiceIsOneCallUntilBothAreUnregistered) {
  KEY_NOTIFY_LIST List{};
  EFI_KEY_DATA Key = KeyWith(u'c', CTRL);
  void* First = nullptr;
  void* Second = nullptr;
  void* Third = nullptr;
  ASSERT_EQ(KeyNotifyRegister(&List, &Key, Count, &First), EFI_SUCCESS);
  ASSERT_EQ(KeyNotifyRegister(&List, &Key, Count, &Second), EFI_SUCCESS);
  ASSERT_EQ(KeyNotifyRegister(&List, &Key, Other, &Third), EFI_SUCCESS);
  EXPECT_EQ(First, Second);
  EXPECT_NE(First, Third);

  Calls = 0;
  KeyNotifyDispatch(&List, KeyWith(3, EFI_SHIFT_STATE_VALID));
  EXPECT_EQ(Calls, 1u);
  EXPECT_EQ(Seen.Key.UnicodeChar, 3);  // the function sees the key as it came

  ASSERT_EQ(KeyNotifyUnregister(&List, First), EFI_SUCCESS);
  KeyNotifyDispatch(&List, Key);
  EXPECT_EQ(Calls, 2u);
  ASSERT_EQ(KeyNotifyUnregister(&List, Second), EFI_SUCCESS);
  KeyNotifyDispatch(&List, Key);
  EXPECT_EQ(Calls, 2u);
  EXPECT_EQ(KeyNotifyUnregister(&List, First), EFI_INVALID_PARAMETER);
}

TEST(KeyNotify, RefusesBadArgumentsAndAFullList) {
  KEY_NOTIFY_LIST List{};
  EFI_KEY_DATA Key = KeyWith(u'a', 0);
  void* Handle;
  EXPECT_EQ(KeyNotifyRegister(&List, nullptr, Count, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KeyNotifyRegister(&List, &Key, nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KeyNotifyRegister(&List, &Key, Count, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KeyNotifyUnregister(&List, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KeyNotifyUnregister(&List, &Key), EFI_INVALID_PARAMETER);
  for (UINTN Index = 0; Index < KEY_NOTIFY_MAX; ++Index) {
    Key.Key.UnicodeChar = CHAR16(u'a' + Index);
    ASSERT_EQ(KeyNotifyRegister(&List, &Key, Count, &Handle), EFI_SUCCESS);
  }
  Key.Key.UnicodeChar = u'#';
  EXPECT_EQ(KeyNotifyRegister(&List, &Key, Count, &Handle), EFI_OUT_OF_RESOURCES);
}
