// Cutting texts into display rows, and dialogs and titles wider than the screen.
#include <string>
#include <vector>

#include "form-presentation/painter.h"
#include "foundation/memory/pool.h"
#include "painter_test.h"

class DisplayLines : public PainterTest {
 protected:
  // The rows of Text cut at Width, markers dropped.
  static std::vector<std::u16string> Rows(const std::u16string& Text, UINT16 Width) {
    std::vector<std::u16string> Out;
    UINTN Index = 0;
    UINT16 Glyph = 1;
    CHAR16* Row = nullptr;
    while (PainterWrapLineByWidth(Text.c_str(), Width, &Glyph, &Index, &Row) != 0 && Out.size() < 100) {
      std::u16string Piece;
      for (const CHAR16* C = Row; *C != 0; C++) {
        if (*C != 0xFFF0 && *C != 0xFFF1) Piece += *C;
      }
      Out.push_back(Piece);
      PoolFree(Row);
    }
    return Out;
  }
};

TEST_F(DisplayLines, TextIsCutAtBlanksLineBreaksOrTheWidth) {
  const struct {
    std::u16string Text;
    UINT16 Width;
    std::vector<std::u16string> Expected;
  } Cases[] = {
      {std::u16string(30, u'x'), 10, {std::u16string(10, u'x'), std::u16string(10, u'x'), std::u16string(10, u'x')}},
      {u"ab cd ef", 4, {u"ab", u"cd", u"ef"}},
      {u"one\r\ntwo", 20, {u"one", u"two"}},
      {u"one\n\rtwo", 20, {u"one", u"two"}},
      {u"exactly10!", 10, {u"exactly10!"}},
      // A glyph wider than the row still gets a row of its own instead of stalling.
      {u"\xFFF1"
       u"ab",
       1,
       {u"a", u"b"}},
      {u"\xFFF1"
       u"ab",
       2,
       {u"a", u"b"}},
      {u"", 5, {}},
  };
  for (const auto& [Text, Width, Expected] : Cases) {
    EXPECT_EQ(Rows(Text, Width), Expected) << Width;
  }
}

TEST_F(DisplayLines, ADialogWiderThanTheScreenIsCutToItsBox) {
  NewForm();
  Form.BrowserStatus = PAINTER_STATUS_FORM_SUPPRESSED;
  std::u16string Wide(200, u'w');
  Form.ErrorString = Wide.data();
  SnapshotAtNextKey();
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  for (UINTN Row = 0; Row < Snapshot.Rows; Row++) {
    const auto Text = Snapshot.Row(Row);
    if (Text.find("www") == std::string::npos) continue;
    // Both sides of the box are on the screen, and nothing ran on into the next row.
    EXPECT_LE(Text.find("│"), 1u) << Text;
    EXPECT_EQ(Text.rfind("│"), Text.size() - std::string("│").size()) << Text;
    EXPECT_EQ(Snapshot.Row(Row + 1).find("ww"), std::string::npos);
  }
  EXPECT_TRUE(Snapshot.Shows("Press ENTER to continue"));
}

TEST_F(DisplayLines, ATitleWiderThanTheScreenStaysInsideItsBox) {
  NewForm();
  Form.FormTitle = Text(std::u16string(120, u't'));
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Screen.Row(1), "│" + std::string(78, 't') + "│");
}
