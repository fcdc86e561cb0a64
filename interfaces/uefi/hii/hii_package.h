// HII packages: the package list, and the string, form, font, image, animation, keyboard and device-path packages.
#pragma once

#include "uefi/base.h"

using EFI_HII_HANDLE = void*;
using EFI_STRING = CHAR16*;
using EFI_STRING_ID = UINT16;
using EFI_IMAGE_ID = UINT16;
using EFI_ANIMATION_ID = UINT16;
using EFI_DEFAULT_ID = UINT16;
using EFI_FORM_ID = UINT16;
using EFI_QUESTION_ID = UINT16;
using EFI_VARSTORE_ID = UINT16;
using EFI_HII_FONT_STYLE = UINT32;

// The language of configuration strings, and of the keywords of the keyword handler.
inline constexpr const CHAR8* UEFI_CONFIG_LANG = "x-UEFI";
inline constexpr const CHAR8* UEFI_CONFIG_LANG_2 = "x-i-UEFI";

constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_NORMAL = 0x00000000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_BOLD = 0x00000001;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_ITALIC = 0x00000002;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_EMBOSS = 0x00010000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_OUTLINE = 0x00020000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_SHADOW = 0x00040000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_UNDERLINE = 0x00080000;
constexpr EFI_HII_FONT_STYLE EFI_HII_FONT_STYLE_DBL_UNDER = 0x00100000;

#pragma pack(push, 1)

// A package list: this header, then packages, the last of type EFI_HII_PACKAGE_END.
// PackageLength counts the whole list, this header included.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

// Length counts the whole package, this header included.
struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
  // Data follows.
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// The form package: this header, then IFR opcodes.
struct EFI_HII_FORM_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};

// The device-path package: this header, then a device path.
struct EFI_HII_DEVICE_PATH_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};

// ---- Strings ----------------------------------------------------------------------------------------------------

// HdrSize counts this header with its language; StringInfoOffset is where the string blocks begin.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1];
};
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);

// String blocks follow each other without padding, so their text is unaligned: copy it out, never take a
// CHAR16 pointer or reference into a block.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);

struct EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};

// Extended blocks: Length counts the whole block.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT1_BLOCK) == 3);

struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);

struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);

struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];
};
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11);

struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP1_BLOCK) == 2);

struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);

struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
};

struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
};

struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  UINT8 StringText[1];
};

struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
};

struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
static_assert(offsetof(EFI_HII_SIBT_STRING_UCS2_BLOCK, StringText) == 1);

struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
};

struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_BLOCK, StringText) == 3);

struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
};

// ---- Fonts ------------------------------------------------------------------------------------------------------

constexpr UINT8 EFI_GLYPH_NON_SPACING = 0x01;
constexpr UINT8 EFI_GLYPH_WIDE = 0x02;
constexpr UINT32 EFI_GLYPH_HEIGHT = 19;
constexpr UINT32 EFI_GLYPH_WIDTH = 8;

// Simple fonts: narrow glyphs, then wide glyphs, each sorted by character.
struct EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);

struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);

struct EFI_HII_GLYPH_INFO {
  UINT16 Width;
  UINT16 Height;
  INT16 OffsetX;
  INT16 OffsetY;
  INT16 AdvanceX;
};
static_assert(sizeof(EFI_HII_GLYPH_INFO) == 10);

struct EFI_HII_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 GlyphBlockOffset;
  EFI_HII_GLYPH_INFO Cell;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontFamily[1];
};
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontStyle) == 22);
static_assert(offsetof(EFI_HII_FONT_PACKAGE_HDR, FontFamily) == 26);

constexpr UINT8 EFI_HII_GIBT_END = 0x00;
constexpr UINT8 EFI_HII_GIBT_GLYPH = 0x10;
constexpr UINT8 EFI_HII_GIBT_GLYPHS = 0x11;
constexpr UINT8 EFI_HII_GIBT_GLYPH_DEFAULT = 0x12;
constexpr UINT8 EFI_HII_GIBT_GLYPHS_DEFAULT = 0x13;
constexpr UINT8 EFI_HII_GIBT_GLYPH_VARIABILITY = 0x14;
constexpr UINT8 EFI_HII_GIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_GIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_GIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_GIBT_DEFAULTS = 0x23;
constexpr UINT8 EFI_HII_GIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_GIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_GIBT_EXT4 = 0x32;

struct EFI_HII_GLYPH_BLOCK {
  UINT8 BlockType;
};

struct EFI_HII_GIBT_DEFAULTS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
};
static_assert(sizeof(EFI_HII_GIBT_DEFAULTS_BLOCK) == 11);

struct EFI_HII_GIBT_DUPLICATE_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  CHAR16 CharValue;
};

struct EFI_GLYPH_GIBT_END_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
};

struct EFI_HII_GIBT_EXT1_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};

struct EFI_HII_GIBT_EXT2_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};

struct EFI_HII_GIBT_EXT4_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};

struct EFI_HII_GIBT_GLYPH_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT8 BitmapData[1];
};

struct EFI_HII_GIBT_GLYPHS_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT16 Count;
  UINT8 BitmapData[1];
};

struct EFI_HII_GIBT_GLYPH_DEFAULT_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 BitmapData[1];
};

struct EFI_HII_GIBT_GLYPHS_DEFAULT_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT16 Count;
  UINT8 BitmapData[1];
};

struct EFI_HII_GIBT_VARIABILITY_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  EFI_HII_GLYPH_INFO Cell;
  UINT8 GlyphPackInBits;
  UINT8 BitmapData[1];
};

struct EFI_HII_GIBT_SKIP1_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT8 SkipCount;
};

struct EFI_HII_GIBT_SKIP2_BLOCK {
  EFI_HII_GLYPH_BLOCK Header;
  UINT16 SkipCount;
};

// ---- Images -----------------------------------------------------------------------------------------------------

struct EFI_HII_IMAGE_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 ImageInfoOffset;
  UINT32 PaletteInfoOffset;
};
static_assert(sizeof(EFI_HII_IMAGE_PACKAGE_HDR) == 12);

constexpr UINT8 EFI_HII_IIBT_END = 0x00;
constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT = 0x10;
constexpr UINT8 EFI_HII_IIBT_IMAGE_1BIT_TRANS = 0x11;
constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT = 0x12;
constexpr UINT8 EFI_HII_IIBT_IMAGE_4BIT_TRANS = 0x13;
constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT = 0x14;
constexpr UINT8 EFI_HII_IIBT_IMAGE_8BIT_TRANS = 0x15;
constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT = 0x16;
constexpr UINT8 EFI_HII_IIBT_IMAGE_24BIT_TRANS = 0x17;
constexpr UINT8 EFI_HII_IIBT_IMAGE_JPEG = 0x18;
constexpr UINT8 EFI_HII_IIBT_IMAGE_PNG = 0x19;
constexpr UINT8 EFI_HII_IIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_IIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_IIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_IIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_IIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_IIBT_EXT4 = 0x32;

// The bit of a pixel mask that stands for the leftmost pixel.
constexpr UINT8 EFI_HII_PIXEL_MASK = 0x80;

struct EFI_HII_IMAGE_BLOCK {
  UINT8 BlockType;
};

struct EFI_HII_RGB_PIXEL {
  UINT8 b;
  UINT8 g;
  UINT8 r;
};
static_assert(sizeof(EFI_HII_RGB_PIXEL) == 3);

struct EFI_HII_IIBT_END_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
};

struct EFI_HII_IIBT_EXT1_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};

struct EFI_HII_IIBT_EXT2_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};

struct EFI_HII_IIBT_EXT4_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};

struct EFI_HII_IIBT_IMAGE_1BIT_BASE {
  UINT16 Width;
  UINT16 Height;
  UINT8 Data[1];
};

struct EFI_HII_IIBT_IMAGE_1BIT_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_1BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_1BIT_TRANS_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_1BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_24BIT_BASE {
  UINT16 Width;
  UINT16 Height;
  EFI_HII_RGB_PIXEL Bitmap[1];
};

struct EFI_HII_IIBT_IMAGE_24BIT_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  EFI_HII_IIBT_IMAGE_24BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_24BIT_TRANS_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  EFI_HII_IIBT_IMAGE_24BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_4BIT_BASE {
  UINT16 Width;
  UINT16 Height;
  UINT8 Data[1];
};

struct EFI_HII_IIBT_IMAGE_4BIT_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_4BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_4BIT_TRANS_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_4BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_8BIT_BASE {
  UINT16 Width;
  UINT16 Height;
  UINT8 Data[1];
};

struct EFI_HII_IIBT_IMAGE_8BIT_PALETTE_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_8BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_IMAGE_8BIT_TRANS_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 PaletteIndex;
  EFI_HII_IIBT_IMAGE_8BIT_BASE Bitmap;
};

struct EFI_HII_IIBT_DUPLICATE_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  EFI_IMAGE_ID ImageId;
};

struct EFI_HII_IIBT_JPEG_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT32 Size;
  UINT8 Data[1];
};

struct EFI_HII_IIBT_PNG_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT32 Size;
  UINT8 Data[1];
};

struct EFI_HII_IIBT_SKIP1_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT8 SkipCount;
};

struct EFI_HII_IIBT_SKIP2_BLOCK {
  EFI_HII_IMAGE_BLOCK Header;
  UINT16 SkipCount;
};

struct EFI_HII_IMAGE_PALETTE_INFO_HEADER {
  UINT16 PaletteCount;
};

struct EFI_HII_IMAGE_PALETTE_INFO {
  UINT16 PaletteSize;
  EFI_HII_RGB_PIXEL PaletteValue[1];
};

// ---- Animations -------------------------------------------------------------------------------------------------

struct EFI_HII_ANIMATION_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 AnimationInfoOffset;
};
static_assert(sizeof(EFI_HII_ANIMATION_PACKAGE_HDR) == 8);

constexpr UINT8 EFI_HII_AIBT_END = 0x00;
constexpr UINT8 EFI_HII_AIBT_OVERLAY_IMAGES = 0x10;
constexpr UINT8 EFI_HII_AIBT_CLEAR_IMAGES = 0x11;
constexpr UINT8 EFI_HII_AIBT_RESTORE_SCRN = 0x12;
constexpr UINT8 EFI_HII_AIBT_OVERLAY_IMAGES_LOOP = 0x18;
constexpr UINT8 EFI_HII_AIBT_CLEAR_IMAGES_LOOP = 0x19;
constexpr UINT8 EFI_HII_AIBT_RESTORE_SCRN_LOOP = 0x1A;
constexpr UINT8 EFI_HII_AIBT_DUPLICATE = 0x20;
constexpr UINT8 EFI_HII_AIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_AIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_AIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_AIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_AIBT_EXT4 = 0x32;

struct EFI_HII_ANIMATION_BLOCK {
  UINT8 BlockType;
};

struct EFI_HII_ANIMATION_CELL {
  UINT16 OffsetX;
  UINT16 OffsetY;
  EFI_IMAGE_ID ImageId;
  UINT16 Delay;
};
static_assert(sizeof(EFI_HII_ANIMATION_CELL) == 8);

struct EFI_HII_AIBT_OVERLAY_IMAGES_BLOCK {
  EFI_IMAGE_ID DftImageId;
  UINT16 Width;
  UINT16 Height;
  UINT16 CellCount;
  EFI_HII_ANIMATION_CELL AnimationCell[1];
};

struct EFI_HII_AIBT_CLEAR_IMAGES_BLOCK {
  EFI_IMAGE_ID DftImageId;
  UINT16 Width;
  UINT16 Height;
  UINT16 CellCount;
  EFI_HII_RGB_PIXEL BackgndColor;
  EFI_HII_ANIMATION_CELL AnimationCell[1];
};

struct EFI_HII_AIBT_RESTORE_SCRN_BLOCK {
  EFI_IMAGE_ID DftImageId;
  UINT16 Width;
  UINT16 Height;
  UINT16 CellCount;
  EFI_HII_ANIMATION_CELL AnimationCell[1];
};

using EFI_HII_AIBT_OVERLAY_IMAGES_LOOP_BLOCK = EFI_HII_AIBT_OVERLAY_IMAGES_BLOCK;
using EFI_HII_AIBT_CLEAR_IMAGES_LOOP_BLOCK = EFI_HII_AIBT_CLEAR_IMAGES_BLOCK;
using EFI_HII_AIBT_RESTORE_SCRN_LOOP_BLOCK = EFI_HII_AIBT_RESTORE_SCRN_BLOCK;

struct EFI_HII_AIBT_DUPLICATE_BLOCK {
  EFI_ANIMATION_ID AnimationId;
};

struct EFI_HII_AIBT_EXT1_BLOCK {
  EFI_HII_ANIMATION_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};

struct EFI_HII_AIBT_EXT2_BLOCK {
  EFI_HII_ANIMATION_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};

struct EFI_HII_AIBT_EXT4_BLOCK {
  EFI_HII_ANIMATION_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};

struct EFI_HII_AIBT_SKIP1_BLOCK {
  UINT8 SkipCount;
};

struct EFI_HII_AIBT_SKIP2_BLOCK {
  UINT16 SkipCount;
};

// ---- Keyboard layouts -------------------------------------------------------------------------------------------

// Physical keys, named by their position on a 104-key keyboard.
enum EFI_KEY : UINT32 {
  EfiKeyLCtrl,
  EfiKeyA0,
  EfiKeyLAlt,
  EfiKeySpaceBar,
  EfiKeyA2,
  EfiKeyA3,
  EfiKeyA4,
  EfiKeyRCtrl,
  EfiKeyLeftArrow,
  EfiKeyDownArrow,
  EfiKeyRightArrow,
  EfiKeyZero,
  EfiKeyPeriod,
  EfiKeyEnter,
  EfiKeyLShift,
  EfiKeyB0,
  EfiKeyB1,
  EfiKeyB2,
  EfiKeyB3,
  EfiKeyB4,
  EfiKeyB5,
  EfiKeyB6,
  EfiKeyB7,
  EfiKeyB8,
  EfiKeyB9,
  EfiKeyB10,
  EfiKeyRShift,
  EfiKeyUpArrow,
  EfiKeyOne,
  EfiKeyTwo,
  EfiKeyThree,
  EfiKeyCapsLock,
  EfiKeyC1,
  EfiKeyC2,
  EfiKeyC3,
  EfiKeyC4,
  EfiKeyC5,
  EfiKeyC6,
  EfiKeyC7,
  EfiKeyC8,
  EfiKeyC9,
  EfiKeyC10,
  EfiKeyC11,
  EfiKeyC12,
  EfiKeyFour,
  EfiKeyFive,
  EfiKeySix,
  EfiKeyPlus,
  EfiKeyTab,
  EfiKeyD1,
  EfiKeyD2,
  EfiKeyD3,
  EfiKeyD4,
  EfiKeyD5,
  EfiKeyD6,
  EfiKeyD7,
  EfiKeyD8,
  EfiKeyD9,
  EfiKeyD10,
  EfiKeyD11,
  EfiKeyD12,
  EfiKeyD13,
  EfiKeyDel,
  EfiKeyEnd,
  EfiKeyPgDn,
  EfiKeySeven,
  EfiKeyEight,
  EfiKeyNine,
  EfiKeyE0,
  EfiKeyE1,
  EfiKeyE2,
  EfiKeyE3,
  EfiKeyE4,
  EfiKeyE5,
  EfiKeyE6,
  EfiKeyE7,
  EfiKeyE8,
  EfiKeyE9,
  EfiKeyE10,
  EfiKeyE11,
  EfiKeyE12,
  EfiKeyBackSpace,
  EfiKeyIns,
  EfiKeyHome,
  EfiKeyPgUp,
  EfiKeyNLck,
  EfiKeySlash,
  EfiKeyAsterisk,
  EfiKeyMinus,
  EfiKeyEsc,
  EfiKeyF1,
  EfiKeyF2,
  EfiKeyF3,
  EfiKeyF4,
  EfiKeyF5,
  EfiKeyF6,
  EfiKeyF7,
  EfiKeyF8,
  EfiKeyF9,
  EfiKeyF10,
  EfiKeyF11,
  EfiKeyF12,
  EfiKeyPrint,
  EfiKeySLck,
  EfiKeyPause
};
static_assert(EfiKeyPause == 104);

struct EFI_KEY_DESCRIPTOR {
  EFI_KEY Key;
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
  UINT16 AffectedAttribute;
};
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16);

constexpr UINT16 EFI_AFFECTED_BY_STANDARD_SHIFT = 0x0001;
constexpr UINT16 EFI_AFFECTED_BY_CAPS_LOCK = 0x0002;
constexpr UINT16 EFI_AFFECTED_BY_NUM_LOCK = 0x0004;

constexpr UINT16 EFI_NULL_MODIFIER = 0x0000;
constexpr UINT16 EFI_LEFT_CONTROL_MODIFIER = 0x0001;
constexpr UINT16 EFI_RIGHT_CONTROL_MODIFIER = 0x0002;
constexpr UINT16 EFI_LEFT_ALT_MODIFIER = 0x0003;
constexpr UINT16 EFI_RIGHT_ALT_MODIFIER = 0x0004;
constexpr UINT16 EFI_ALT_GR_MODIFIER = 0x0005;
constexpr UINT16 EFI_INSERT_MODIFIER = 0x0006;
constexpr UINT16 EFI_DELETE_MODIFIER = 0x0007;
constexpr UINT16 EFI_PAGE_DOWN_MODIFIER = 0x0008;
constexpr UINT16 EFI_PAGE_UP_MODIFIER = 0x0009;
constexpr UINT16 EFI_HOME_MODIFIER = 0x000A;
constexpr UINT16 EFI_END_MODIFIER = 0x000B;
constexpr UINT16 EFI_LEFT_SHIFT_MODIFIER = 0x000C;
constexpr UINT16 EFI_RIGHT_SHIFT_MODIFIER = 0x000D;
constexpr UINT16 EFI_CAPS_LOCK_MODIFIER = 0x000E;
constexpr UINT16 EFI_NUM_LOCK_MODIFIER = 0x000F;
constexpr UINT16 EFI_LEFT_ARROW_MODIFIER = 0x0010;
constexpr UINT16 EFI_RIGHT_ARROW_MODIFIER = 0x0011;
constexpr UINT16 EFI_DOWN_ARROW_MODIFIER = 0x0012;
constexpr UINT16 EFI_UP_ARROW_MODIFIER = 0x0013;
constexpr UINT16 EFI_NS_KEY_MODIFIER = 0x0014;
constexpr UINT16 EFI_NS_KEY_DEPENDENCY_MODIFIER = 0x0015;
constexpr UINT16 EFI_FUNCTION_KEY_ONE_MODIFIER = 0x0016;
constexpr UINT16 EFI_FUNCTION_KEY_TWO_MODIFIER = 0x0017;
constexpr UINT16 EFI_FUNCTION_KEY_THREE_MODIFIER = 0x0018;
constexpr UINT16 EFI_FUNCTION_KEY_FOUR_MODIFIER = 0x0019;
constexpr UINT16 EFI_FUNCTION_KEY_FIVE_MODIFIER = 0x001A;
constexpr UINT16 EFI_FUNCTION_KEY_SIX_MODIFIER = 0x001B;
constexpr UINT16 EFI_FUNCTION_KEY_SEVEN_MODIFIER = 0x001C;
constexpr UINT16 EFI_FUNCTION_KEY_EIGHT_MODIFIER = 0x001D;
constexpr UINT16 EFI_FUNCTION_KEY_NINE_MODIFIER = 0x001E;
constexpr UINT16 EFI_FUNCTION_KEY_TEN_MODIFIER = 0x001F;
constexpr UINT16 EFI_FUNCTION_KEY_ELEVEN_MODIFIER = 0x0020;
constexpr UINT16 EFI_FUNCTION_KEY_TWELVE_MODIFIER = 0x0021;
constexpr UINT16 EFI_PRINT_MODIFIER = 0x0022;
constexpr UINT16 EFI_SYS_REQUEST_MODIFIER = 0x0023;
constexpr UINT16 EFI_SCROLL_LOCK_MODIFIER = 0x0024;
constexpr UINT16 EFI_PAUSE_MODIFIER = 0x0025;
constexpr UINT16 EFI_BREAK_MODIFIER = 0x0026;
constexpr UINT16 EFI_LEFT_LOGO_MODIFIER = 0x0027;
constexpr UINT16 EFI_RIGHT_LOGO_MODIFIER = 0x0028;
constexpr UINT16 EFI_MENU_MODIFIER = 0x0029;

// A layout: this header, DescriptorCount descriptors, then at LayoutDescriptorStringOffset a UINT16 count of
// descriptions, each an RFC 4646 language, a space, and a name.
struct EFI_HII_KEYBOARD_LAYOUT {
  UINT16 LayoutLength;
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[] follows.
};
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);

struct EFI_HII_KEYBOARD_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 LayoutCount;
  // EFI_HII_KEYBOARD_LAYOUT Layout[] follows.
};
static_assert(sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR) == 6);

#pragma pack(pop)
