// Entering values: numbers typed and stepped, dates and times, one-of and ordered-list popups, check boxes,
// strings and passwords, and values that match none of their options.
#include <cstring>

#include "painter_test.h"

class QuestionInput : public PainterTest {
 protected:
  UINT64 InputNumber() const {
    UINT64 Value = 0;
    std::memcpy(&Value, &Input.InputValue.Value, sizeof(Value));
    return Value;
  }
  PAINTER_STATEMENT* Numeric(UINT8 Flags, UINT64 Min, UINT64 Max, UINT64 Step, UINT64 Value) {
    NewForm();
    auto* Statement = AddStatement(NumericOp(Text(u"Count"), 0, 1, Flags, Min, Max, Step));
    SetNumber(Statement, UINT8(Flags & 3), Value);
    return Statement;
  }
};

TEST_F(QuestionInput, TypedNumbersStayWithinTheRangeAndTheWidth) {
  const struct {
    const char* Case;
    UINT8 Flags;  // size bits and display bits
    UINT64 Min, Max;
    std::u16string Typed;
    UINT64 Expected;
  } Cases[] = {
      // An unsigned maximum of 0 is the largest value of the width: three digits, 999 refused digit by digit.
      {"u8 max 0 takes 255", 0x10, 0, 0, u"255\r", 255},
      {"u8 max 0 refuses the third 9", 0x10, 0, 0, u"999\r", 99},
      {"u8 max 0 ignores a fourth digit", 0x10, 0, 0, u"1234\r", 123},
      {"digits past 64 bits are beyond the limit", 0x13, 0, 0, u"18446744073709551616\r", 1844674407370955161},
      {"u64 largest value", 0x13, 0, 0, u"18446744073709551615\r", ~UINT64(0)},
      {"signed -5..5 takes -3", 0x00, UINT64(-5) & 0xFF, 5, u"-3\r", UINT64(-3)},
      {"signed -5..5 refuses -7", 0x00, UINT64(-5) & 0xFF, 5, u"-7\r", 0},
      {"a signed maximum of 0 stays 0", 0x00, UINT64(-5) & 0xFF, 0, u"0\r", 0},
      {"a minus after digits is ignored", 0x00, UINT64(-50) & 0xFF, 50, u"4-2\r", 42},
      {"backspace takes the last digit back", 0x10, 0, 100, u"4\b7\r", 7},
      {"hexadecimal digits", 0x21, 0, 0xFFFF, u"beeF\r", 0xBEEF},
  };
  for (const auto& [Case, Flags, Min, Max, Typed, Expected] : Cases) {
    Numeric(Flags, Min, Max, 1, 0);
    Type(u"\r" + Typed);
    EXPECT_EQ(Present(), EFI_SUCCESS) << Case;
    EXPECT_EQ(InputNumber() & (Flags == 0x00 ? 0xFF : ~UINT64(0)), Expected & (Flags == 0x00 ? 0xFF : ~UINT64(0)))
        << Case;
    EXPECT_EQ(KeysLeft(), 0u) << Case;
  }
}

TEST_F(QuestionInput, OutOfRangeDigitsShowTheErrorMarkAndEnterWaits) {
  Numeric(0x10, 10, 20, 1, 15);
  Type(u"\r5");
  Type(u"\r");  // 5 is below the minimum: refused at Enter with "!!"
  Type(u"\b12\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(InputNumber(), 12u);
}

TEST_F(QuestionInput, PlusAndMinusStepAndWrapAtTheEnds) {
  const struct {
    UINT64 Value;
    char16_t Key;
    UINT64 Expected;
  } Cases[] = {
      {20, u'+', 10}, {10, u'-', 20}, {12, u'-', 10}, {15, u'+', 20}, {18, u'+', 20},
  };
  for (const auto& [Value, Key, Expected] : Cases) {
    Numeric(0x10, 10, 20, 5, Value);
    Type(std::u16string(1, Key));
    EXPECT_EQ(Present(), EFI_SUCCESS);
    EXPECT_EQ(InputNumber(), Expected) << Value << char(Key);
  }
  // Stepping near the top of 64 bits does not wrap past the maximum.
  Numeric(0x13, 0, ~UINT64(0) - 1, 10, ~UINT64(0) - 5);
  Type(u"+");
  Present();
  EXPECT_EQ(InputNumber(), ~UINT64(0) - 1);
  // '+' on a numeric without a step is an ordinary key.
  Numeric(0x10, 0, 9, 0, 3);
  Type(u"+");
  Press(SCAN_ESC);
  Present();
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);
}

TEST_F(QuestionInput, DatePartsAreTypedAndTheDayKeptInItsMonth) {
  const struct {
    UINT16 Year;
    UINT8 Month, Day;
    int Part;
    std::u16string Typed;
    UINT16 ExpectedYear;
    UINT8 ExpectedMonth, ExpectedDay;
  } Cases[] = {
      {2024, 3, 31, 0, u"4\r", 2024, 4, 30},
      {2024, 2, 29, 2, u"2023\r", 2023, 2, 1},
      {2024, 2, 29, 2, u"2028\r", 2028, 2, 29},
      {2023, 12, 1, 1, u"31\r", 2023, 12, 31},
  };
  for (const auto& C : Cases) {
    NewForm();
    auto* Date = AddStatement(Question(EFI_IFR_DATE_OP, Text(u"Date"), 0, 1, 0, {0}));
    SetNumber(Date, EFI_IFR_TYPE_DATE, C.Year | (UINT64(C.Month) << 16) | (UINT64(C.Day) << 24));
    for (int I = 0; I < C.Part; I++) Press(SCAN_RIGHT);
    Type(u"\r" + C.Typed);
    EXPECT_EQ(Present(), EFI_SUCCESS);
    EXPECT_EQ(Input.InputValue.Value.date.Year, C.ExpectedYear);
    EXPECT_EQ(Input.InputValue.Value.date.Month, C.ExpectedMonth);
    EXPECT_EQ(Input.InputValue.Value.date.Day, C.ExpectedDay);
  }
}

TEST_F(QuestionInput, TimeStepsWithPlusAndShowsUnknownPartsAsQuestionMarks) {
  auto* Time = AddStatement(Question(EFI_IFR_TIME_OP, Text(u"Time"), Text(u"Clock time."), 1, 0, {0}));
  SetNumber(Time, EFI_IFR_TYPE_TIME, 23 | (59 << 8) | (7 << 16));
  Type(u"+");
  Present();
  EXPECT_EQ(Input.InputValue.Value.time.Hour, 0);
  EXPECT_EQ(Input.InputValue.Value.time.Minute, 59);

  NewForm();
  auto* Broken = AddStatement(Question(EFI_IFR_DATE_OP, Text(u"Date"), Text(u"Today."), 2, 0, {0}));
  SetNumber(Broken, EFI_IFR_TYPE_DATE, 0xFF | (UINT64(0xFF) << 16) | (UINT64(0xFF) << 24));
  Press(SCAN_ESC);
  Present();
  EXPECT_TRUE(Screen.Shows("[??/??/????]")) << Screen.All();
  EXPECT_TRUE(Screen.Shows("Today. Get date/time")) << Screen.All();
  EXPECT_TRUE(Screen.Shows("fail, display ??.")) << Screen.All();
}

TEST_F(QuestionInput, OneOfPopupChoosesAnotherOptionAndRefusesTheSameOne) {
  auto* OneOf = AddStatement(Question(EFI_IFR_ONE_OF_OP, Text(u"Speed"), 0, 1, 0, {0, 1, 3, 1}));
  AddOption(OneOf, OptionOp(Text(u"Slow"), 1, 100));
  AddOption(OneOf, OptionOp(Text(u"Medium"), 1, 200));
  AddOption(OneOf, OptionOp(Text(u"Fast"), 1, 300));
  SetNumber(OneOf, 1, 200);
  Type(u"\r");
  Press(SCAN_DOWN);
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.InputValue.Type, 1);
  EXPECT_EQ(InputNumber(), 300u);

  // Enter on the option already set sends nothing; the form stays up until Esc.
  Type(u"\r\r");
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);
  EXPECT_EQ(InputNumber(), 0u);
}

TEST_F(QuestionInput, OneOfPopupOfManyOptionsOpensScrolledToTheCurrentValue) {
  auto* OneOf = AddStatement(Question(EFI_IFR_ONE_OF_OP, Text(u"Entry"), 0, 1, 0, {0, 0, 30, 1}));
  for (int I = 1; I <= 30; I++) {
    AddOption(OneOf, OptionOp(Text(u"Choice " + std::u16string(1, u'A' + (I - 1) % 26) + (I > 26 ? u"2" : u"")), 0,
                              UINT64(I)));
  }
  AddOption(OneOf, OptionOp(Text(u"A text far too long to fit in any popup on this screen at all, surely "
                                 u"not, not even on a wide one, cut with dots at its end"),
                            0, 31));
  SetNumber(OneOf, 0, 25);
  Type(u"\r");
  SnapshotAtNextKey();
  for (int I = 0; I < 6; I++) Press(SCAN_DOWN);
  SnapshotAtNextKey();
  Press(SCAN_ESC);
  Press(SCAN_ESC);
  Present();
  // Six Downs from the current value reach the last option, whose long text ends in dots; the list is scrolled.
  const auto Current = Snapshot.Find("...");
  ASSERT_GE(Current.second, 0) << Snapshot.All();
  EXPECT_EQ(Snapshot.AttributeAt(UINTN(Current.first) - 2, UINTN(Current.second)), 0x3F) << Snapshot.All();
  EXPECT_TRUE(Snapshot.Shows("▲"));
  EXPECT_FALSE(Snapshot.Shows("▼"));
  EXPECT_FALSE(Snapshot.Shows("Choice A "));
}

TEST_F(QuestionInput, OrderedListMovesEntriesWithPlusAndMinus) {
  auto* Order = AddStatement(Question(EFI_IFR_ORDERED_LIST_OP, Text(u"Boot order"), 0, 1, 0, {3, 0}));
  AddOption(Order, OptionOp(Text(u"Disk"), 0, 1));
  AddOption(Order, OptionOp(Text(u"Network"), 0, 2));
  AddOption(Order, OptionOp(Text(u"Shell"), 0, 3));
  SetBuffer(Order, EFI_IFR_TYPE_BUFFER, {1, 2, 3});
  Type(u"\r");
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  Type(u"+\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  ASSERT_NE(Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Input.InputValue.Buffer, Input.InputValue.Buffer + 3), (std::vector<UINT8>{1, 3, 2}));

  // Esc puts the options back in the order of the value.
  Type(u"\r-");
  Press(SCAN_ESC);
  Press(SCAN_ESC);
  Present();
  EXPECT_LT(Screen.Find("<Disk>").second, Screen.Find("<Network>").second);
  EXPECT_LT(Screen.Find("<Network>").second, Screen.Find("<Shell>").second);
}

TEST_F(QuestionInput, ValuesWithoutAnOptionAreReportedAndCorrected) {
  auto* Order = AddStatement(Question(EFI_IFR_ORDERED_LIST_OP, Text(u"Order"), 0, 1, 0, {3, 0}));
  AddOption(Order, OptionOp(Text(u"one"), 0, 1));
  AddOption(Order, OptionOp(Text(u"two"), 0, 2));
  AddOption(Order, OptionOp(Text(u"three"), 0, 3));
  SetBuffer(Order, EFI_IFR_TYPE_BUFFER, {2, 1, 0});
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  ASSERT_NE(Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Input.InputValue.Buffer, Input.InputValue.Buffer + 3), (std::vector<UINT8>{2, 1, 3}));

  // A one-of option whose opcode is longer than any value is read no further than the value field.
  NewForm();
  auto* OneOf = AddStatement(Question(EFI_IFR_ONE_OF_OP, Text(u"Long"), 0, 2, 0, {0, 1, 2, 1}));
  Bytes Wide = OptionOp(Text(u"Wide"), 0, 7);
  Wide.resize(121, 0xAB);
  Wide[1] = 121;
  AddOption(OneOf, Wide);
  AddOption(OneOf, OptionOp(Text(u"Plain"), 0, 9));
  SetNumber(OneOf, 0, 5);
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_TRUE(Screen.Shows("Question value mismatch with Option value!"));
  EXPECT_EQ(InputNumber(), 7u);
}

TEST_F(QuestionInput, SpaceTogglesACheckBox) {
  auto* Box = AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Enabled"), 0, 1, 0, {0}));
  SetNumber(Box, EFI_IFR_TYPE_BOOLEAN, 0);
  Type(u" ");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.InputValue.Value.u8, 1);
  EXPECT_EQ(Input.InputValue.Type, EFI_IFR_TYPE_BOOLEAN);
}

TEST_F(QuestionInput, StringEntryKeepsToItsSizesAndItsField) {
  const struct {
    const char* Case;
    UINT8 Min, Max;
    std::u16string Current, Typed;
    EFI_STATUS Expected;
    std::u16string Result;
  } Cases[] = {
      {"typed and edited", 0, 10, u"", u"abxc\b\bc\r", EFI_SUCCESS, u"abc"},
      {"a MaxSize of 0 takes no character", 0, 0, u"", u"xyz\r", EFI_SUCCESS, u""},
      {"MaxSize holds the first character too", 0, 2, u"", u"abc\r", EFI_SUCCESS, u"ab"},
      {"too short", 3, 8, u"", u"ab\r\r", EFI_SUCCESS, u""},
  };
  for (const auto& [Case, Min, Max, Current, Typed, Expected, Result] : Cases) {
    NewForm();
    auto* Name = AddStatement(Question(EFI_IFR_STRING_OP, Text(u"Name"), 0, 1, 0, {Min, Max, 0}));
    SetString(Name, Current, size_t(Max) + 1);
    Type(u"\r" + Typed.substr(0, Typed.size() - 1));
    SnapshotAtNextKey();
    Type(Typed.substr(Typed.size() - 1));
    if (Min > 0) Press(SCAN_ESC);
    EXPECT_EQ(Present(), Expected) << Case;
    EXPECT_EQ(InputString(), Result) << Case;
    if (Min > 0) EXPECT_TRUE(Snapshot.Shows("Please enter enough characters")) << Case;
  }
}

TEST_F(QuestionInput, AFullStringValueIsShownWithinItsBuffer) {
  auto* Name = AddStatement(Question(EFI_IFR_STRING_OP, Text(u"Name"), 0, 1, 0, {0, 4, 0}));
  SetString(Name, u"WXYZ", 4);  // no terminator in the buffer
  Press(SCAN_ESC);
  Present();
  const auto At = Screen.Find("WXYZ");
  ASSERT_GE(At.first, 0);
  EXPECT_EQ(Screen.Row(UINTN(At.second)).substr(UINTN(At.first)), "WXYZ");
}

TEST_F(QuestionInput, ALongStringKeepsTheCursorInItsField) {
  auto* Name = AddStatement(Question(EFI_IFR_STRING_OP, Text(u"Name"), 0, 1, 0, {0, 200, 0}));
  SetString(Name, u"", 201);
  std::u16string Long(150, u'q');
  Type(u"\r" + Long);
  SnapshotAtNextKey();
  Press(SCAN_LEFT);
  Press(SCAN_ESC);
  Press(SCAN_ESC);
  // The tail is shown and the cursor stands right after it, inside the 77-column field from column 2.
  Present();
  EXPECT_EQ(SnapshotCursorColumn, 78);
  EXPECT_EQ(InputString(), u"");
  Type(u"\r" + Long);
  for (int I = 0; I < 150; I++) Press(SCAN_LEFT);
  SnapshotAtNextKey();
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(SnapshotCursorColumn, 2);
  EXPECT_EQ(InputString(), Long);
}

namespace {
struct PASSWORD_STATE {
  EFI_STATUS Unset = EFI_SUCCESS;  // answer to the empty password
  std::u16string Old;
  std::vector<std::u16string> Calls;
};
PASSWORD_STATE* Passwords;
EFI_STATUS EFIAPI CheckPassword(PAINTER_FORM*, PAINTER_STATEMENT*, CHAR16* Password) {
  Passwords->Calls.push_back(Password == nullptr ? u"(null)" : std::u16string(Password));
  if (Password == nullptr) return EFI_SUCCESS;
  if (Password[0] == 0) return Passwords->Unset;
  return std::u16string(Password) == Passwords->Old ? EFI_SUCCESS : EFI_NOT_READY;
}
}  // namespace

TEST_F(QuestionInput, PasswordFlowAsksOldNewAndConfirmation) {
  PASSWORD_STATE State;
  Passwords = &State;
  const struct {
    const char* Case;
    EFI_STATUS Unset;
    std::u16string Typed;
    std::u16string Result;
    UINT32 Action;
  } Cases[] = {
      {"no password yet", EFI_SUCCESS, u"new1\rnew1\r", u"new1", 0},
      {"old password right", EFI_ALREADY_STARTED, u"old\rnew2\rnew2\r", u"new2", 0},
      {"cannot be changed", EFI_UNSUPPORTED, u"", u"", PAINTER_ACTION_NONE},
      {"cannot be changed now", EFI_STATUS(0xA000000000000002ULL), u"", u"", PAINTER_ACTION_NONE},
  };
  for (const auto& [Case, Unset, Typed, Result, Action] : Cases) {
    NewForm();
    auto* Password = AddStatement(Question(EFI_IFR_PASSWORD_OP, Text(u"Password"), 0, 1, 0, {1, 0, 16, 0}));
    Password->PasswordCheck = CheckPassword;
    SetString(Password, u"", 17);
    State = {Unset, u"old", {}};
    Type(u"\r" + Typed);
    EXPECT_EQ(Present(), EFI_SUCCESS) << Case;
    EXPECT_EQ(InputString(), Result) << Case;
    EXPECT_EQ(Input.Action, Action) << Case;
    EXPECT_FALSE(Screen.Shows("new1")) << Case;  // typed passwords show as stars
  }

  // A wrong old password and a confirmation that differs are refused; the form stays until Esc.
  NewForm();
  auto* Password = AddStatement(Question(EFI_IFR_PASSWORD_OP, Text(u"Password"), 0, 1, 0, {1, 0, 16, 0}));
  Password->PasswordCheck = CheckPassword;
  SetString(Password, u"", 17);
  State = {EFI_ALREADY_STARTED, u"old", {}};
  Type(u"\rbad\r\r");
  Type(u"\rold\rone\rtwo\r\r");
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);
  EXPECT_EQ(State.Calls.back(), u"(null)");
  EXPECT_TRUE(Screen.Shows("Passwords are not the same") || State.Calls.size() >= 4);
  Passwords = nullptr;
}
