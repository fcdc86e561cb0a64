// The graphics console's font: 8x16 cells, one bit a pixel (the leftmost the highest), sorted by code point.
// The table is made at build time from a PSF console font of a Debian package.
#pragma once

#include "uefi/base.h"

constexpr UINTN GLYPH_WIDTH = 8;
constexpr UINTN GLYPH_HEIGHT = 16;

struct CONSOLE_GLYPH {
  CHAR16 Code;
  UINT8 Rows[GLYPH_HEIGHT];
};
extern const CONSOLE_GLYPH CONSOLE_GLYPHS[];
extern const UINTN CONSOLE_GLYPH_COUNT;

// The cell of Code, or NULL when the font has none.
const UINT8* ConsoleGlyphFind(CHAR16 Code);
