// The HII font protocol: strings and glyphs drawn into bitmaps or onto the screen.
#pragma once

#include "uefi/console/graphics_output.h"
#include "uefi/hii/hii_package.h"

struct EFI_HII_FONT_PROTOCOL;
inline constexpr EFI_GUID EFI_HII_FONT_PROTOCOL_GUID = {
    0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}};

using EFI_FONT_HANDLE = void*;

struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
};
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);

using EFI_FONT_INFO_MASK = UINT32;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FONT = 0x00000001;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_SIZE = 0x00000002;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_STYLE = 0x00000004;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_FORE_COLOR = 0x00000010;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_SYS_BACK_COLOR = 0x00000020;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESIZE = 0x00001000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_RESTYLE = 0x00002000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_FONT = 0x00010000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_SIZE = 0x00020000;
constexpr EFI_FONT_INFO_MASK EFI_FONT_INFO_ANY_STYLE = 0x00040000;

struct EFI_FONT_DISPLAY_INFO {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL ForegroundColor;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL BackgroundColor;
  EFI_FONT_INFO_MASK FontInfoMask;
  EFI_FONT_INFO FontInfo;
};
static_assert(offsetof(EFI_FONT_DISPLAY_INFO, FontInfo) == 12);

// A bitmap, or the screen itself when drawing goes straight to it.
struct EFI_IMAGE_OUTPUT {
  UINT16 Width;
  UINT16 Height;
  union {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* Screen;
  } Image;
};
static_assert(sizeof(EFI_IMAGE_OUTPUT) == 16);

using EFI_HII_OUT_FLAGS = UINT32;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP = 0x00000001;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_WRAP = 0x00000002;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_Y = 0x00000004;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_CLIP_CLEAN_X = 0x00000008;
constexpr EFI_HII_OUT_FLAGS EFI_HII_OUT_FLAG_TRANSPARENT = 0x00000010;
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_IF_NO_GLYPH = 0x00000020;
constexpr EFI_HII_OUT_FLAGS EFI_HII_IGNORE_LINE_BREAK = 0x00000040;
constexpr EFI_HII_OUT_FLAGS EFI_HII_DIRECT_TO_SCREEN = 0x00000080;

struct EFI_HII_ROW_INFO {
  UINTN StartIndex;
  UINTN EndIndex;
  UINTN LineHeight;
  UINTN LineWidth;
  UINTN BaselineOffset;
};
static_assert(sizeof(EFI_HII_ROW_INFO) == 40);

struct EFI_HII_FONT_PROTOCOL {
  EFI_STATUS(EFIAPI* StringToImage)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
                                    const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                    UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                    UINTN* ColumnInfoArray);
  EFI_STATUS(EFIAPI* StringIdToImage)(const EFI_HII_FONT_PROTOCOL* This, EFI_HII_OUT_FLAGS Flags,
                                      EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8* Language,
                                      const EFI_FONT_DISPLAY_INFO* StringInfo, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                      UINTN BltY, EFI_HII_ROW_INFO** RowInfoArray, UINTN* RowInfoArraySize,
                                      UINTN* ColumnInfoArray);
  EFI_STATUS(EFIAPI* GetGlyph)(const EFI_HII_FONT_PROTOCOL* This, CHAR16 Char, const EFI_FONT_DISPLAY_INFO* StringInfo,
                               EFI_IMAGE_OUTPUT** Blt, UINTN* Baseline);
  EFI_STATUS(EFIAPI* GetFontInfo)(const EFI_HII_FONT_PROTOCOL* This, EFI_FONT_HANDLE* FontHandle,
                                  const EFI_FONT_DISPLAY_INFO* StringInfoIn, EFI_FONT_DISPLAY_INFO** StringInfoOut,
                                  const CHAR16* String);
};
