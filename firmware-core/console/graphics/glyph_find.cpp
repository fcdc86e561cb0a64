// Looking a character up in the generated glyph table.
#include "firmware-core/console/graphics/glyphs.h"

const UINT8* ConsoleGlyphFind(CHAR16 Code) {
  UINTN Low = 0, High = CONSOLE_GLYPH_COUNT;
  while (Low < High) {
    const UINTN Middle = Low + (High - Low) / 2;
    if (CONSOLE_GLYPHS[Middle].Code == Code) return CONSOLE_GLYPHS[Middle].Rows;
    if (CONSOLE_GLYPHS[Middle].Code < Code) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return nullptr;
}
