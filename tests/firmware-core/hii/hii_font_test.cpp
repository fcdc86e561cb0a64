// Strings drawn with the glyphs of simple-font packages, into a bitmap or onto the screen.
#include "tests/firmware-core/hii/hii_fixture.h"

namespace {

// Draws short strings through the font protocol and compares single pixels, rows and column
// offsets with glyphs small enough to work out by hand. The fixture registers one simple-font
// package holding only 'A' and 'W', so 'x' serves as the character without a glyph. The tests
// cover both ways of output: a bitmap that the service allocates and the test frees, and a
// caller's image that points at a fake screen. White and blue are the text and background colours,
// and since both differ from zero, an untouched screen pixel can be told from a painted one.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL WHITE = {0xFF, 0xFF, 0xFF, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL BLUE = {0x80, 0, 0, 0};

// 'A' is a narrow glyph whose top row is its leftmost pixel; 'W' a wide one whose top row is its rightmost.
Bytes SimpleFont() {
  Bytes Body;
  Append16(Body, 1);
  Append16(Body, 1);
  Append16(Body, u'A');
  Body.push_back(0);
  Body.push_back(0x80);
  // A narrow glyph is 22 bytes: two for the character, one for the attributes and 19 rows of eight
  // pixels. One row is already in, so 18 follow.
  Body.resize(Body.size() + EFI_GLYPH_HEIGHT - 1, 0);
  Append16(Body, u'W');
  Body.push_back(EFI_GLYPH_WIDE);
  Body.resize(Body.size() + EFI_GLYPH_HEIGHT, 0);
  Body.push_back(0x01);
  // The wide glyph stores its left half first, then its right half, where 0x01 in the top row is
  // pixel 15. The remaining 18 rows and 3 padding bytes bring the glyph to 44 bytes; a shorter one
  // would not match the count in the header.
  Body.resize(Body.size() + EFI_GLYPH_HEIGHT - 1 + 3, 0);
  return Body;
}

// The reserved byte is left out, as it carries no colour.
bool Same(EFI_GRAPHICS_OUTPUT_BLT_PIXEL A, EFI_GRAPHICS_OUTPUT_BLT_PIXEL B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red;
}

class HiiFontTest : public HiiTest {
 protected:
  void SetUp() override {
    // The base set-up installs the protocols, so it has to run before a package can be added.
    HiiTest::SetUp();
    Add(PackageListBuilder().Raw(EFI_HII_PACKAGE_SIMPLE_FONTS, SimpleFont()).Build());
    Info.ForegroundColor = WHITE;
    Info.BackgroundColor = BLUE;
  }
  void Free(void* Block) { Fake.SystemTable.BootServices->FreePool(Block); }

  EFI_FONT_DISPLAY_INFO Info = {};
};

TEST_F(HiiFontTest, StringToImageDrawsKnownGlyphsAndReportsTheRow) {
  // A null Image without the direct flag makes the service allocate the result, so the rows, the
  // bitmap and the image structure are three separate blocks to free.
  EFI_IMAGE_OUTPUT* Image = nullptr;
  EFI_HII_ROW_INFO* Rows = nullptr;
  UINTN RowCount = 0;
  UINTN Columns[3];
  ASSERT_EQ(Font->StringToImage(Font, EFI_HII_IGNORE_IF_NO_GLYPH, const_cast<CHAR16*>(u"AxW"), &Info, &Image, 0, 0,
                                &Rows, &RowCount, Columns),
            EFI_SUCCESS);
  ASSERT_NE(Image, nullptr);
  // 8 pixels for 'A' and 16 for 'W'; the skipped 'x' adds no width.
  EXPECT_EQ(Image->Width, 24);
  EXPECT_EQ(Image->Height, EFI_GLYPH_HEIGHT);
  EXPECT_TRUE(Same(Image->Image.Bitmap[0], WHITE)) << "A's top left pixel";
  EXPECT_TRUE(Same(Image->Image.Bitmap[1], BLUE));
  EXPECT_TRUE(Same(Image->Image.Bitmap[23], WHITE)) << "W's top right pixel";
  // The bitmap is stored row by row, 24 pixels each, so index 24 is the first pixel of the second
  // row, where 'A' is blank.
  EXPECT_TRUE(Same(Image->Image.Bitmap[24], BLUE));
  ASSERT_EQ(RowCount, 1u);
  EXPECT_EQ(Rows[0].StartIndex, 0u);
  // EndIndex is inclusive and counts characters of the string, the skipped 'x' among them.
  EXPECT_EQ(Rows[0].EndIndex, 2u);
  EXPECT_EQ(Rows[0].LineWidth, 24u);
  EXPECT_EQ(Columns[0], 0u);
  EXPECT_EQ(Columns[1], ~UINTN(0)) << "no glyph, not drawn";
  EXPECT_EQ(Columns[2], 8u);
  Free(Rows);
  Free(Image->Image.Bitmap);
  Free(Image);
}

TEST_F(HiiFontTest, AMissingGlyphWithoutReplacementIsAWarning) {
  EFI_IMAGE_OUTPUT* Image = nullptr;
  EXPECT_EQ(Font->StringToImage(Font, 0, const_cast<CHAR16*>(u"Ax"), &Info, &Image, 0, 0, nullptr, nullptr, nullptr),
            EFI_WARN_UNKNOWN_GLYPH);
  // The warning still comes with a drawn image, which the caller owns as after a success.
  Free(Image->Image.Bitmap);
  Free(Image);
  Image = nullptr;
  EXPECT_EQ(Font->GetGlyph(Font, u'x', &Info, &Image, nullptr), EFI_NOT_FOUND);
}

// A screen of 16 by 19 pixels that keeps what is drawn on it.
struct FAKE_SCREEN {
  // Has to stay the first member, because Blt casts the protocol pointer back to the whole screen.
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[19][16];

  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
    auto* Screen = reinterpret_cast<FAKE_SCREEN*>(This);
    for (UINTN Row = 0; Row < Height; Row++) {
      for (UINTN Column = 0; Column < Width; Column++) {
        // Delta is the length of a buffer row in bytes, so the row step is taken on bytes and only
        // the column step on pixels.
        auto* Cell =
            reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(reinterpret_cast<UINT8*>(Buffer) + Row * Delta) + Column;
        if (Operation == EfiBltBufferToVideo) {
          Screen->Pixels[DestinationY + Row][DestinationX + Column] = *Cell;
        } else if (Operation == EfiBltVideoToBltBuffer) {
          *Cell = Screen->Pixels[SourceY + Row][SourceX + Column];
        }
      }
    }
    return EFI_SUCCESS;
  }
};

TEST_F(HiiFontTest, DirectToScreenClipsWholeGlyphs) {
  FAKE_SCREEN Screen = {{nullptr, nullptr, FAKE_SCREEN::Blt, nullptr}, {}};
  EFI_IMAGE_OUTPUT Output = {16, 19, {}};
  Output.Image.Screen = &Screen.Gop;
  EFI_IMAGE_OUTPUT* Blt = &Output;
  EFI_HII_ROW_INFO* Rows = nullptr;
  UINTN RowCount = 0;
  // The flags of a boot-manager text: direct, one line, no missing glyphs, clean clipping.
  const EFI_HII_OUT_FLAGS Flags = EFI_HII_DIRECT_TO_SCREEN | EFI_HII_IGNORE_LINE_BREAK | EFI_HII_IGNORE_IF_NO_GLYPH |
                                  EFI_HII_OUT_FLAG_CLIP_CLEAN_X | EFI_HII_OUT_FLAG_CLIP_CLEAN_Y | EFI_HII_OUT_FLAG_CLIP;
  // Drawing starts at x = 4: 'A' covers 4 to 11, and 'W' would need 12 to 27 on a screen 16 wide.
  ASSERT_EQ(Font->StringToImage(Font, Flags, const_cast<CHAR16*>(u"AW"), &Info, &Blt, 4, 0, &Rows, &RowCount, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Same(Screen.Pixels[0][4], WHITE));
  EXPECT_TRUE(Same(Screen.Pixels[0][5], BLUE));
  EXPECT_TRUE(Same(Screen.Pixels[0][12], EFI_GRAPHICS_OUTPUT_BLT_PIXEL{})) << "W does not fit and is left out";
  ASSERT_EQ(RowCount, 1u);
  EXPECT_EQ(Rows[0].EndIndex - Rows[0].StartIndex + 1, 1u) << "one glyph drawn";
  Free(Rows);

  // Direct output needs an image that names the screen, so a null one is refused instead of
  // allocated.
  EFI_IMAGE_OUTPUT* None = nullptr;
  EXPECT_EQ(Font->StringToImage(Font, Flags, const_cast<CHAR16*>(u"A"), &Info, &None, 0, 0, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiFontTest, GetGlyphGivesOneGlyphAndGetFontInfoKnowsNoNamedFont) {
  EFI_IMAGE_OUTPUT* Glyph = nullptr;
  ASSERT_EQ(Font->GetGlyph(Font, u'W', &Info, &Glyph, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Glyph->Width, 16);
  EXPECT_TRUE(Same(Glyph->Image.Bitmap[15], WHITE));
  Free(Glyph->Image.Bitmap);
  Free(Glyph);
  // The only font registered is a simple one, which has no name or font information to report.
  EFI_FONT_DISPLAY_INFO* Out = nullptr;
  EXPECT_EQ(Font->GetFontInfo(Font, nullptr, nullptr, &Out, nullptr), EFI_NOT_FOUND);
}

}  // namespace
