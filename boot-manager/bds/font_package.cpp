// The boot manager's simple-font package: eight narrow glyphs, an empty one for character 0 and the Hebrew
// letters U+05D0 to U+05D6, each 8 pixels wide and 19 rows high, in a package of 3,484 bytes.
#include "boot-manager/bds/bds.h"
#include "foundation/hii/hii.h"
#include "foundation/services/services.h"
#include "tolv/boot_manager.h"

namespace {

constexpr UINTN PACKAGE_BYTES = 3484;
constexpr UINTN GLYPH_ROWS = 19;
constexpr UINT8 SIMPLE_FONTS_PACKAGE_TYPE = 0x07;

struct GLYPH {
  CHAR16 Character;
  UINT8 Rows[GLYPH_ROWS];
};

// Rows top to bottom, the leftmost pixel in the high bit.
constexpr GLYPH GLYPHS[] = {
    {0x0000, {}},
    {0x05D0, {0, 0, 0, 0, 0, 0xC6, 0x66, 0x36, 0x3C, 0x18, 0x3C, 0x6C, 0x66, 0x63, 0xC3, 0, 0, 0, 0}},  // alef
    {0x05D1, {0, 0, 0, 0, 0, 0xFC, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0xFF, 0xFF, 0, 0, 0, 0}},  // bet
    {0x05D2, {0, 0, 0, 0, 0, 0x38, 0x0C, 0x0C, 0x0C, 0x0C, 0x1C, 0x3C, 0x6C, 0xCC, 0x8C, 0, 0, 0, 0}},  // gimel
    {0x05D3, {0, 0, 0, 0, 0, 0xFF, 0xFF, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0, 0, 0, 0}},  // dalet
    {0x05D4, {0, 0, 0, 0, 0, 0xFE, 0xFE, 0x06, 0x06, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},  // he
    {0x05D5, {0, 0, 0, 0, 0, 0x38, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0}},  // vav
    {0x05D6, {0, 0, 0, 0, 0, 0x7E, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0, 0, 0, 0}},  // zayin
};
constexpr UINTN GLYPH_COUNT = sizeof(GLYPHS) / sizeof(GLYPHS[0]);
constexpr UINTN GLYPH_BYTES = 2 + 1 + GLYPH_ROWS;  // UCS-2 weight, attributes, rows
static_assert(8 + GLYPH_COUNT * GLYPH_BYTES <= PACKAGE_BYTES);

// The blob HiiPackageListAdd takes: a u32 length, then the package (header, glyph counts, glyphs, zeros).
struct FONT_BLOB {
  UINT8 Bytes[4 + PACKAGE_BYTES];
};

constexpr FONT_BLOB BuildBlob() {
  FONT_BLOB Blob{};
  auto Put = [&](UINTN At, UINT32 Value, UINTN Width) {
    for (UINTN Byte = 0; Byte < Width; Byte++) Blob.Bytes[At + Byte] = UINT8(Value >> (8 * Byte));
  };
  Put(0, 4 + PACKAGE_BYTES, 4);
  Put(4, PACKAGE_BYTES, 3);
  Blob.Bytes[7] = SIMPLE_FONTS_PACKAGE_TYPE;
  Put(8, GLYPH_COUNT, 2);
  Put(10, 0, 2);
  for (UINTN Index = 0; Index < GLYPH_COUNT; Index++) {
    const UINTN At = 12 + Index * GLYPH_BYTES;
    Put(At, GLYPHS[Index].Character, 2);
    for (UINTN Row = 0; Row < GLYPH_ROWS; Row++) Blob.Bytes[At + 3 + Row] = GLYPHS[Index].Rows[Row];
  }
  return Blob;
}

constexpr FONT_BLOB FONT = BuildBlob();

EFI_HII_HANDLE FontHandle = nullptr;

}  // namespace

// Once per boot: the languages are set up again after a change in the setup pages.
void BdsRegisterFontPackage() {
  if (FontHandle == nullptr)
    FontHandle = HiiPackageListAdd(&BDS_FONT_PACKAGE_LIST_GUID, LibImageHandle, FONT.Bytes, nullptr);
}

void BdsFontPackageForget() { FontHandle = nullptr; }
