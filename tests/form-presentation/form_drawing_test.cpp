// Drawing a form: the frame, title and footer, every kind of statement's line, help text, scrolling, and screens
// of different sizes.
#include "painter_test.h"

class FormDrawing : public PainterTest {};

TEST_F(FormDrawing, FramesTitleFooterAndHotKeysOnAnEightyByTwentyFiveConsole) {
  AddHotKey(SCAN_F9, PAINTER_ACTION_DEFAULT, u"F9=Reset to Defaults");
  AddHotKey(SCAN_F10, PAINTER_ACTION_SUBMIT, u"F10=Save");
  AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Enable feature"), Text(u"Turns the feature on."), 1, 0, {0}));
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);

  EXPECT_EQ(
      Screen.Row(0), "┌" + [] {
        std::string S;
        for (int I = 0; I < 78; I++) S += "─";
        return S;
      }() + "┐");
  const auto Title = Screen.Find("Test Settings");
  EXPECT_EQ(Title.second, 1);
  EXPECT_EQ(Title.first, (80 - 14) / 2);
  // Footer box on rows 20 to 23; the hot keys on row 21, right cell then middle cell.
  EXPECT_EQ(Screen.Row(20).substr(0, 3), "┌");
  EXPECT_EQ(Screen.Row(23).substr(0, 3), "└");
  EXPECT_EQ(Screen.Find("F9=Reset to Defaults"), std::make_pair(2 * 26, 21));
  EXPECT_EQ(Screen.Find("F10=Save"), std::make_pair(26, 21));
  EXPECT_EQ(Screen.Find("<Spacebar>Toggle Checkbox").second, 22);
  EXPECT_EQ(Screen.Find("Esc=Exit").second, 22);
  // The statement starts on the first statement row, its help at the right.
  EXPECT_EQ(Screen.Find("Enable feature"), std::make_pair(3, 4));
  EXPECT_EQ(Screen.Find("Turns the").second, 4);
  EXPECT_TRUE(Screen.Shows("[ ]"));
}

TEST_F(FormDrawing, EveryKindOfStatementShowsItsValue) {
  AddStatement(Header(EFI_IFR_SUBTITLE_OP, {UINT8(Text(u"Section")), 0, 0, 0, 0}));
  AddStatement(Header(EFI_IFR_TEXT_OP, {UINT8(Text(u"Firmware")), 0, 0, 0, UINT8(Text(u"1.2.3")), 0}));
  auto* OneOf = AddStatement(Question(EFI_IFR_ONE_OF_OP, Text(u"Mode"), 0, 1, 0, {0, 1, 3, 1}));
  AddOption(OneOf, OptionOp(Text(u"Fast"), 0, 1));
  AddOption(OneOf, OptionOp(Text(u"Quiet"), 0, 2));
  SetNumber(OneOf, 0, 2);
  auto* Box = AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Logging"), 0, 2, 0, {0}));
  SetNumber(Box, EFI_IFR_TYPE_BOOLEAN, 1);
  auto* Signed = AddStatement(NumericOp(Text(u"Offset"), 0, 3, 0x00, 0x80, 0x7F, 1));
  SetNumber(Signed, 0, 0xFF);
  auto* Hex = AddStatement(NumericOp(Text(u"Mask"), 0, 4, 0x20, 0, 0xFF, 1));
  SetNumber(Hex, 0, 0xFF);
  auto* Big = AddStatement(NumericOp(Text(u"Size"), 0, 5, 0x13, 0, 0, 1));
  SetNumber(Big, 3, UINT64(1) << 63);
  auto* Date = AddStatement(Question(EFI_IFR_DATE_OP, Text(u"Date"), 0, 6, 0, {0}));
  SetNumber(Date, EFI_IFR_TYPE_DATE, 2024 | (3 << 16) | (UINT64(31) << 24));
  auto* Time = AddStatement(Question(EFI_IFR_TIME_OP, Text(u"Time"), 0, 7, 0, {0}));
  SetNumber(Time, EFI_IFR_TYPE_TIME, 9 | (5 << 8) | (7 << 16));
  auto* Name = AddStatement(Question(EFI_IFR_STRING_OP, Text(u"Name"), 0, 8, 0, {0, 8, 0}));
  SetString(Name, u"", 8);
  auto* Order = AddStatement(Question(EFI_IFR_ORDERED_LIST_OP, Text(u"Order"), 0, 9, 0, {3, 0}));
  AddOption(Order, OptionOp(Text(u"one"), 0, 1));
  AddOption(Order, OptionOp(Text(u"two"), 0, 2));
  AddOption(Order, OptionOp(Text(u"three"), 0, 3));
  SetBuffer(Order, EFI_IFR_TYPE_BUFFER, {2, 1, 3});
  AddStatement(Header(EFI_IFR_REF_OP, {UINT8(Text(u"More settings")), 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);

  const std::string All = Screen.All();
  for (const char* Shown : {"Section", "Firmware", "1.2.3", "<Quiet>", "[X]", "[-1]", "[FF]", "[9223372036854775808]",
                            "[03/31/2024]", "[09:05:07]", "_", "<two>", "<one>", "<three>", "► More settings"}) {
    EXPECT_NE(All.find(Shown), std::string::npos) << Shown << "\n" << All;
  }
  // The ordered list shows its elements in their order, one per row.
  EXPECT_EQ(Screen.Find("<one>").second, Screen.Find("<two>").second + 1);
  EXPECT_EQ(Screen.Find("<three>").second, Screen.Find("<one>").second + 1);
  // The highlight sits on the first selectable line's value, the subtitle and text being passed over.
  // The highlight sits on the first selectable line: a text has no option column, so its prompt is lit.
  const auto Firmware = Screen.Find("Firmware");
  EXPECT_EQ(Screen.AttributeAt(UINTN(Firmware.first), UINTN(Firmware.second)), 0x07);
  const auto Quiet = Screen.Find("<Quiet>");
  EXPECT_EQ(Screen.AttributeAt(UINTN(Quiet.first), UINTN(Quiet.second)), 0x70);
  const auto Section = Screen.Find("Section");
  EXPECT_EQ(Screen.AttributeAt(UINTN(Section.first), UINTN(Section.second)), 0x71);
}

TEST_F(FormDrawing, LongListsScrollWithArrowsAndDownWrapsToTheTop) {
  for (int I = 0; I < 30; I++) {
    AddStatement(Question(EFI_IFR_CHECKBOX_OP,
                          Text(u"Item " + std::u16string(1, u'A' + I % 26) + (I >= 26 ? u"2" : u"")), 0, UINT16(I + 1),
                          0, {0}));
  }
  // 15 statement rows (4 to 18) at 80x25: the 15th Down scrolls by one line, the 16th by another.
  for (int I = 0; I < 16; I++) Press(SCAN_DOWN);
  Press(SCAN_ESC);
  Present();
  EXPECT_FALSE(Screen.Shows("Item B"));
  EXPECT_EQ(Screen.Find("Item C").second, 4);
  EXPECT_EQ(Screen.Find("Item Q").second, 18);
  EXPECT_EQ(Screen.Find("↑").second, 3);
  EXPECT_EQ(Screen.Find("↓").second, 19);

  // Shown again naming Q, the form comes back as it was; Down from the last line (13 more) wraps to the top.
  Form.HighLightedStatement = Input.SelectedStatement;
  for (int I = 0; I < 14; I++) Press(SCAN_DOWN);
  Press(SCAN_ESC);
  Present();
  EXPECT_EQ(Screen.Find("Item A").second, 4);
  EXPECT_NE(Screen.Find("↑").second, 3) << Screen.All();
  EXPECT_EQ(reinterpret_cast<UINT8*>(Input.SelectedStatement) + offsetof(PAINTER_STATEMENT, Link),
            reinterpret_cast<UINT8*>(Form.StatementListHead.ForwardLink));
}

TEST_F(FormDrawing, WideAndNarrowScreensAndTinyAreasKeepTheLayoutInside) {
  const struct {
    UINTN Columns, Rows;
  } Cases[] = {{80, 25}, {100, 31}, {128, 40}, {20, 15}};
  for (const auto& [Columns, Rows] : Cases) {
    UseScreen(Columns, Rows);
    NewForm(UINT16(Columns));
    AddStatement(Question(
        EFI_IFR_STRING_OP, Text(u"A rather long prompt that will not fit on one row of the prompt column at all"),
        Text(u"Help that is long enough to wrap over several rows of the narrow help column too"), 1, 0, {0, 20, 0}));
    Press(SCAN_ESC);
    EXPECT_EQ(Present(), EFI_SUCCESS) << Columns;
    EXPECT_EQ(Screen.Find("A ").first, 3) << Columns << "\n" << Screen.All();
    EXPECT_TRUE(Screen.Shows("Test Settings")) << Columns;
    Painter->EndPresentation();
  }
}

TEST_F(FormDrawing, AreasThatDoNotFitAreRefusedBeforeDrawing) {
  AddHotKey(SCAN_F10, PAINTER_ACTION_SUBMIT, u"F10=Save");
  const struct {
    EFI_SCREEN_DESCRIPTOR Given;
    EFI_STATUS Expected;
  } Cases[] = {
      {{0, 2, 0, 25}, EFI_INVALID_PARAMETER},  {{0, 3, 0, 15}, EFI_SUCCESS},
      {{0, 80, 0, 14}, EFI_INVALID_PARAMETER}, {{0, 80, 0, 15}, EFI_SUCCESS},
      {{0, 81, 0, 25}, EFI_INVALID_PARAMETER}, {{0, 80, 0, 26}, EFI_INVALID_PARAMETER},
  };
  for (const auto& [Given, Expected] : Cases) {
    Area = Given;
    Form.ScreenDimensions = &Area;
    if (Expected == EFI_SUCCESS) Press(SCAN_ESC);
    EXPECT_EQ(Present(), Expected) << Given.RightColumn << "x" << Given.BottomRow;
  }
  EXPECT_EQ(KeysLeft(), 0u);
}

TEST_F(FormDrawing, HelpLongerThanTheAreaPagesWithDAndU) {
  std::u16string Long;
  for (int I = 0; I < 60; I++) Long += u"word" + std::u16string(1, u'a' + I % 26) + u" ";
  AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Paged"), Text(Long), 1, 0, {0}));
  Type(u"d");
  Press(SCAN_ESC);
  Present();
  EXPECT_TRUE(Screen.Shows("More (U/u)")) << Screen.All();
  // 'U' twice on the first page stays there.
  Type(u"uu");
  Press(SCAN_ESC);
  Present();
  EXPECT_TRUE(Screen.Shows("More (D/d)"));
  EXPECT_FALSE(Screen.Shows("More (U/u)"));
}

TEST_F(FormDrawing, NestedLinesIndentAndModalFormsKeepTheirMargin) {
  auto* Parent = AddStatement(Header(EFI_IFR_SUBTITLE_OP, {UINT8(Text(u"Group")), 0, 0, 0, 0}));
  AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Member"), 0, 1, 0, {0}), Parent);
  // A GUIDed opcode and what it nests are not shown.
  auto* Label = AddStatement(Header(EFI_IFR_GUID_OP, Bytes(17, 0)));
  AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(u"Hidden"), 0, 2, 0, {0}), Label);
  Press(SCAN_ESC);
  Present();
  EXPECT_EQ(Screen.Find("Group").first, 3);
  EXPECT_EQ(Screen.Find("Member").first, 5);
  EXPECT_FALSE(Screen.Shows("Hidden"));

  NewForm(2);
  Form.Attribute = PAINTER_FORM_MODAL;
  AddStatement(Question(EFI_IFR_ACTION_OP, Text(u"Confirm"), 0, 3, 0, {0, 0}));
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Screen.Find("Confirm").first, 80 / 6 + 3);
  EXPECT_FALSE(Screen.Shows("Test Settings"));  // a modal form has no frame
}
