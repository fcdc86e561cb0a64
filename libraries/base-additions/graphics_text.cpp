// Text drawn at a pixel position of the graphics console through the HII font protocol.
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "libraries/base-additions/boot_additions.h"
#include "uefi/console/simple_text.h"
#include "uefi/console/uga_draw.h"
#include "uefi/hii/hii_font.h"

extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL TEXT_ATTRIBUTE_COLOURS[16] = {
    {0x00, 0x00, 0x00, 0}, {0x98, 0x00, 0x00, 0}, {0x00, 0x98, 0x00, 0}, {0x98, 0x98, 0x00, 0},
    {0x00, 0x00, 0x98, 0}, {0x98, 0x00, 0x98, 0}, {0x00, 0x98, 0x98, 0}, {0x98, 0x98, 0x98, 0},
    {0x10, 0x10, 0x10, 0}, {0xFF, 0x10, 0x10, 0}, {0x10, 0xFF, 0x10, 0}, {0xFF, 0xFF, 0x10, 0},
    {0x10, 0x10, 0xFF, 0}, {0xF0, 0x10, 0xFF, 0}, {0x10, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
};

namespace {

constexpr EFI_HII_OUT_FLAGS DRAW_FLAGS = EFI_HII_IGNORE_LINE_BREAK | EFI_HII_IGNORE_IF_NO_GLYPH |
                                         EFI_HII_OUT_FLAG_CLIP_CLEAN_X | EFI_HII_OUT_FLAG_CLIP_CLEAN_Y |
                                         EFI_HII_OUT_FLAG_CLIP;

template <typename T>
T* ConsoleProtocol(const EFI_GUID& Guid) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(LibSystemTable->ConsoleOutHandle, &Guid, &Interface))) return nullptr;
  return static_cast<T*>(Interface);
}

UINTN GlyphsOf(EFI_HII_ROW_INFO* Rows, UINTN RowCount) {
  if (Rows == nullptr) return 0;
  const UINTN Glyphs = RowCount != 0 ? Rows[0].EndIndex - Rows[0].StartIndex + 1 : 0;
  PoolFree(Rows);
  return Glyphs;
}

UINTN Draw(UINTN X, UINTN Y, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
           const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background, const CHAR16* Text) {
  auto* Gop = ConsoleProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  auto* Uga = Gop == nullptr ? ConsoleProtocol<EFI_UGA_DRAW_PROTOCOL>(EFI_UGA_DRAW_PROTOCOL_GUID) : nullptr;
  auto* TextOut = ConsoleProtocol<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  if ((Gop == nullptr && Uga == nullptr) || TextOut == nullptr) return 0;

  UINT32 Width = 0, Height = 0;
  if (Gop != nullptr) {
    Width = Gop->Mode->Info->HorizontalResolution;
    Height = Gop->Mode->Info->VerticalResolution;
  } else {
    UINT32 Depth, Refresh;
    if (EFI_ERROR(Uga->GetMode(Uga, &Width, &Height, &Depth, &Refresh))) return 0;
  }

  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(&EFI_HII_FONT_PROTOCOL_GUID, nullptr, &Interface))) return 0;
  const auto* Font = static_cast<EFI_HII_FONT_PROTOCOL*>(Interface);

  const UINTN Attribute = UINTN(TextOut->Mode->Attribute);
  EFI_FONT_DISPLAY_INFO Display{};
  Display.ForegroundColor = Foreground != nullptr ? *Foreground : TEXT_ATTRIBUTE_COLOURS[Attribute & 0x0F];
  Display.BackgroundColor = Background != nullptr ? *Background : TEXT_ATTRIBUTE_COLOURS[(Attribute >> 4) & 0x0F];
  Display.FontInfoMask = EFI_FONT_INFO_SYS_FONT | EFI_FONT_INFO_SYS_SIZE | EFI_FONT_INFO_SYS_STYLE;

  EFI_IMAGE_OUTPUT Image = {.Width = UINT16(Width), .Height = UINT16(Height), .Image = {}};
  EFI_IMAGE_OUTPUT* Output = &Image;
  EFI_HII_ROW_INFO* Rows = nullptr;
  UINTN RowCount = 0;
  if (Gop != nullptr) {
    Image.Image.Screen = Gop;
    Font->StringToImage(Font, DRAW_FLAGS | EFI_HII_DIRECT_TO_SCREEN, Text, &Display, &Output, X, Y, &Rows, &RowCount,
                        nullptr);
    return GlyphsOf(Rows, RowCount);
  }
  // The UGA console takes a bitmap of the whole screen.
  PoolPtr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Bitmap(
      static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(PoolAlloc(UINTN(Width) * Height * sizeof(EFI_UGA_PIXEL))));
  if (!Bitmap) return 0;
  Image.Image.Bitmap = Bitmap.Get();
  const EFI_STATUS Status =
      Font->StringToImage(Font, DRAW_FLAGS, Text, &Display, &Output, X, Y, &Rows, &RowCount, nullptr);
  if (!EFI_ERROR(Status)) {
    Uga->Blt(Uga, reinterpret_cast<EFI_UGA_PIXEL*>(Bitmap.Get()), EfiUgaBltBufferToVideo, 0, 0, 0, 0, Width, Height, 0);
  }
  return GlyphsOf(Rows, RowCount);
}

}  // namespace

UINTN BdsPrintAt(UINTN X, UINTN Y, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
                 const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background, const CHAR16* Text, UINTN* GlyphCount) {
  const UINTN Glyphs = Draw(X, Y, Foreground, Background, Text);
  if (GlyphCount != nullptr) *GlyphCount = Glyphs;
  return Glyphs;
}

UINTN EFIAPI BdsPrintAtFormatted(UINTN X, UINTN Y, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
                                 const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background, const CHAR16* Format, ...) {
  const UINTN Size = (UINTN(CONSOLE_PRINT_MAX_CHARS) + 1) * sizeof(CHAR16);
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAlloc(Size)));
  if (!Text) return 0;
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  FormatVSPrint(Text.Get(), Size, Format, Arguments);
  VA_END(Arguments);
  return BdsPrintAt(X, Y, Foreground, Background, Text.Get(), nullptr);
}
