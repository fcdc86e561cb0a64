// EFI_HII_FONT_PROTOCOL over the simple-font packages of the database: glyphs of 8 by 19 (narrow) or 16 by 19
// (wide) pixels, drawn into a bitmap or straight to the screen. Font packages with named fonts are not drawn from,
// so GetFontInfo knows no font.
#include "firmware-core/hii/hii_records.h"
#include "firmware-core/hii/hii_services.h"
#include "foundation/memory/pool.h"

namespace {

constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL SYSTEM_FOREGROUND = {0xAA, 0xAA, 0xAA, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL SYSTEM_BACKGROUND = {0x00, 0x00, 0x00, 0};
constexpr CHAR16 REPLACEMENT_CHARACTER = 0xFFFD;
// Width markers inside strings; they take no room of their own.
constexpr CHAR16 NARROW_CHAR = 0xFFF0;
constexpr CHAR16 WIDE_CHAR = 0xFFF1;
constexpr CHAR16 NON_BREAKING_CHAR = 0xFFF2;

struct GLYPH {
  UINT8 Columns[2][EFI_GLYPH_HEIGHT];
  UINTN Width;  // 8 or 16 pixels
};

// Looks the character up in every simple-font package, narrow glyphs first.
bool FindGlyph(CHAR16 Character, GLYPH* Glyph) {
  for (HII_PACKAGE_LIST* List = HiiDatabase.Lists; List; List = List->Next) {
    for (HII_PACKAGE* Package = List->First; Package; Package = Package->Next) {
      if (Package->Type != EFI_HII_PACKAGE_SIMPLE_FONTS) continue;
      ByteReader Font(Package->Bytes, HiiPackageSize(Package));
      Font.Skip(sizeof(EFI_HII_PACKAGE_HEADER));
      const UINT16 Narrow = Font.Take<UINT16>();
      const UINT16 Wide = Font.Take<UINT16>();
      for (UINTN Index = 0; Index < Narrow; Index++) {
        const auto Entry = Font.Take<EFI_NARROW_GLYPH>();
        if (Entry.UnicodeWeight != Character || Font.Overran()) continue;
        __builtin_memcpy(Glyph->Columns[0], Entry.GlyphCol1, EFI_GLYPH_HEIGHT);
        Glyph->Width = EFI_GLYPH_WIDTH;
        return true;
      }
      for (UINTN Index = 0; Index < Wide; Index++) {
        const auto Entry = Font.Take<EFI_WIDE_GLYPH>();
        if (Entry.UnicodeWeight != Character || Font.Overran()) continue;
        __builtin_memcpy(Glyph->Columns[0], Entry.GlyphCol1, EFI_GLYPH_HEIGHT);
        __builtin_memcpy(Glyph->Columns[1], Entry.GlyphCol2, EFI_GLYPH_HEIGHT);
        Glyph->Width = 2 * EFI_GLYPH_WIDTH;
        return true;
      }
    }
  }
  return false;
}

bool GlyphBit(const GLYPH& Glyph, UINTN X, UINTN Y) {
  return (Glyph.Columns[X / EFI_GLYPH_WIDTH][Y] & (0x80 >> (X % EFI_GLYPH_WIDTH))) != 0;
}

void Colours(const EFI_FONT_DISPLAY_INFO* Info, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
             EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background) {
  *Foreground = SYSTEM_FOREGROUND;
  *Background = SYSTEM_BACKGROUND;
  if (!Info) return;
  if (!(Info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR)) *Foreground = Info->ForegroundColor;
  if (!(Info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR)) *Background = Info->BackgroundColor;
}

// Draws one glyph with its top left corner at (X, Y) of the output; the caller has clipped it to Width pixels
// and Height rows.
void DrawGlyph(EFI_IMAGE_OUTPUT* Output, bool ToScreen, bool Transparent, const GLYPH& Glyph, UINTN X, UINTN Y,
               UINTN Width, UINTN Height, EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground,
               EFI_GRAPHICS_OUTPUT_BLT_PIXEL Background) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Cell[2 * EFI_GLYPH_WIDTH * EFI_GLYPH_HEIGHT];
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen = Output->Image.Screen;
  if (ToScreen && Transparent) {
    Screen->Blt(Screen, Cell, EfiBltVideoToBltBuffer, X, Y, 0, 0, Width, Height, Width * sizeof(Cell[0]));
  }
  for (UINTN Row = 0; Row < Height; Row++) {
    for (UINTN Column = 0; Column < Width; Column++) {
      const bool Set = GlyphBit(Glyph, Column, Row);
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Pixel =
          ToScreen ? &Cell[Row * Width + Column] : &Output->Image.Bitmap[(Y + Row) * Output->Width + X + Column];
      if (Set) {
        *Pixel = Foreground;
      } else if (!Transparent) {
        *Pixel = Background;
      }
    }
  }
  if (ToScreen) Screen->Blt(Screen, Cell, EfiBltBufferToVideo, 0, 0, X, Y, Width, Height, Width * sizeof(Cell[0]));
}

EFI_STATUS EFIAPI StringToImage(const EFI_HII_FONT_PROTOCOL*, EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
                                const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY,
                                EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize, UINTN* ColumnInfoArray) {
  if (!String || !Blt) return EFI_INVALID_PARAMETER;
  const bool ToScreen = (Flags & EFI_HII_DIRECT_TO_SCREEN) != 0;
  const bool Transparent = (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0;
  const bool BreakLines = !(Flags & EFI_HII_IGNORE_LINE_BREAK);
  if (ToScreen && !*Blt) return EFI_INVALID_PARAMETER;
  if (RowInfoArray) *RowInfoArray = nullptr;
  if (RowInfoArraySize) *RowInfoArraySize = 0;
  const UINTN Length = HiiUcs2Length(String);

  // Without an image, make one that holds the whole string.
  PoolPtr<EFI_IMAGE_OUTPUT> Created;
  if (!*Blt) {
    UINTN Width = 0, Widest = 0, Rows = 1;
    for (UINTN Index = 0; Index < Length; Index++) {
      GLYPH Glyph;
      if (String[Index] == u'\n' && BreakLines) {
        Rows++;
        Width = 0;
      } else if (FindGlyph(String[Index], &Glyph) || FindGlyph(REPLACEMENT_CHARACTER, &Glyph)) {
        Width += Glyph.Width;
      }
      if (Width > Widest) Widest = Width;
    }
    if (Widest == 0) Widest = 1;
    const UINTN ImageWidth = Widest + BltX, ImageHeight = Rows * EFI_GLYPH_HEIGHT + BltY;
    if (ImageWidth > 0xFFFF || ImageHeight > 0xFFFF) return EFI_OUT_OF_RESOURCES;
    Created.Reset(static_cast<EFI_IMAGE_OUTPUT*>(PoolAllocZeroed(sizeof(EFI_IMAGE_OUTPUT))));
    if (!Created) return EFI_OUT_OF_RESOURCES;
    Created->Width = UINT16(ImageWidth);
    Created->Height = UINT16(ImageHeight);
    Created->Image.Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
        PoolAllocZeroed(ImageWidth * ImageHeight * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
    if (!Created->Image.Bitmap) return EFI_OUT_OF_RESOURCES;
  }
  EFI_IMAGE_OUTPUT* Output = *Blt ? *Blt : Created.Get();
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground, Background;
  Colours(StringInfo, &Foreground, &Background);

  PoolPtr<EFI_HII_ROW_INFO> Rows;
  UINTN RowCount = 0;
  if (RowInfoArray) {
    Rows.Reset(static_cast<EFI_HII_ROW_INFO*>(PoolAllocZeroed((Length + 1) * sizeof(EFI_HII_ROW_INFO))));
    if (!Rows) return EFI_OUT_OF_RESOURCES;
  }
  bool Unknown = false;
  UINTN X = BltX, Y = BltY;
  bool RowOpen = false;
  for (UINTN Index = 0; Index < Length; Index++) {
    const CHAR16 Character = String[Index];
    if (ColumnInfoArray) ColumnInfoArray[Index] = ~UINTN(0);
    if (Character == NARROW_CHAR || Character == WIDE_CHAR || Character == NON_BREAKING_CHAR) continue;
    if ((Character == u'\n' || Character == u'\r') && BreakLines) {
      if (Character == u'\n') {
        if (RowOpen) RowCount++;
        RowOpen = false;
        X = BltX;
        Y += EFI_GLYPH_HEIGHT;
      }
      continue;
    }
    GLYPH Glyph;
    if (!FindGlyph(Character, &Glyph)) {
      Unknown = true;
      if ((Flags & EFI_HII_IGNORE_IF_NO_GLYPH) || !FindGlyph(REPLACEMENT_CHARACTER, &Glyph)) continue;
    }
    if (X >= Output->Width || Y >= Output->Height) continue;
    UINTN Width = Glyph.Width, Height = EFI_GLYPH_HEIGHT;
    if (X + Width > Output->Width) {
      if (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X) continue;
      Width = Output->Width - X;
    }
    if (Y + Height > Output->Height) {
      if (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y) continue;
      Height = Output->Height - Y;
    }
    DrawGlyph(Output, ToScreen, Transparent, Glyph, X, Y, Width, Height, Foreground, Background);
    if (ColumnInfoArray) ColumnInfoArray[Index] = X;
    if (Rows) {
      EFI_HII_ROW_INFO& Row = Rows[RowCount];
      if (!RowOpen) Row.StartIndex = Index;
      Row.EndIndex = Index;
      Row.LineHeight = EFI_GLYPH_HEIGHT;
      Row.LineWidth = X + Width - BltX;
    }
    RowOpen = true;
    X += Glyph.Width;
  }
  if (RowOpen) RowCount++;
  if (RowInfoArray && RowCount > 0) *RowInfoArray = Rows.Release();
  if (RowInfoArraySize) *RowInfoArraySize = RowCount;
  if (Created) *Blt = Created.Release();
  return Unknown && !(Flags & EFI_HII_IGNORE_IF_NO_GLYPH) ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI StringIdToImage(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8* Language,
                                  const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                  UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                  UINTN* ColumnInfoArray) {
  if (!Blt) return EFI_INVALID_PARAMETER;
  // Without a language, the first one of the package list.
  PoolPtr<CHAR8> Languages;
  if (!Language) {
    UINTN Size = 0;
    if (HiiStringProtocol.GetLanguages(&HiiStringProtocol, PackageList, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
      return EFI_NOT_FOUND;
    }
    Languages.Reset(static_cast<CHAR8*>(PoolAlloc(Size)));
    if (!Languages) return EFI_OUT_OF_RESOURCES;
    TRY(HiiStringProtocol.GetLanguages(&HiiStringProtocol, PackageList, Languages.Get(), &Size));
    Languages[HiiPrimaryLength(Languages.Get())] = 0;
    Language = Languages.Get();
  }
  UINTN Size = 0;
  EFI_STATUS Status =
      HiiStringProtocol.GetString(&HiiStringProtocol, Language, PackageList, StringId, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAlloc(Size)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  TRY(HiiStringProtocol.GetString(&HiiStringProtocol, Language, PackageList, StringId, Text.Get(), &Size, nullptr));
  return StringToImage(This, Flags, Text.Get(), StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize,
                       ColumnInfoArray);
}

EFI_STATUS EFIAPI GetGlyph(const EFI_HII_FONT_PROTOCOL*, CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo,
                           EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline) {
  if (!Blt || *Blt) return EFI_INVALID_PARAMETER;
  GLYPH Glyph;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!FindGlyph(Char, &Glyph)) {
    if (!FindGlyph(REPLACEMENT_CHARACTER, &Glyph)) return EFI_NOT_FOUND;
    Status = EFI_WARN_UNKNOWN_GLYPH;
  }
  PoolPtr<EFI_IMAGE_OUTPUT> Output(static_cast<EFI_IMAGE_OUTPUT*>(PoolAllocZeroed(sizeof(EFI_IMAGE_OUTPUT))));
  if (!Output) return EFI_OUT_OF_RESOURCES;
  Output->Width = UINT16(Glyph.Width);
  Output->Height = EFI_GLYPH_HEIGHT;
  Output->Image.Bitmap = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(
      PoolAllocZeroed(Glyph.Width * EFI_GLYPH_HEIGHT * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)));
  if (!Output->Image.Bitmap) return EFI_OUT_OF_RESOURCES;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground, Background;
  Colours(StringInfo, &Foreground, &Background);
  DrawGlyph(Output.Get(), false, false, Glyph, 0, 0, Glyph.Width, EFI_GLYPH_HEIGHT, Foreground, Background);
  if (Baseline) *Baseline = 0;
  *Blt = Output.Release();
  return Status;
}

// Only simple fonts are drawn from, and they carry no font information to match a request against.
EFI_STATUS EFIAPI GetFontInfo(const EFI_HII_FONT_PROTOCOL*, EFI_FONT_HANDLE* FontHandle,
                              const EFI_FONT_DISPLAY_INFO* StringInfoIn, EFI_FONT_DISPLAY_INFO** StringInfoOut,
                              const CHAR16* String) {
  if (StringInfoOut) *StringInfoOut = nullptr;
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_HII_FONT_PROTOCOL HiiFontProtocol = {StringToImage, StringIdToImage, GetGlyph, GetFontInfo};
