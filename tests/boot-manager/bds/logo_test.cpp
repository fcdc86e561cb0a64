// The quiet-boot logo: BMP conversion at every bit depth and every check that refuses an image, and the drawing
// of supplied logos on a display, with the box that the boot-logo protocol is told.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "foundation/memory/pool.h"
#include "tolv/boot_manager.h"
#include "uefi/console/graphics_output.h"

namespace {

// The copy works at any alignment, which the odd BMP offsets need, and Out must already reach At +
// 4 bytes.
void Put32(Bytes& Out, size_t At, UINT32 Value) { std::memcpy(Out.data() + At, &Value, 4); }
void Put16(Bytes& Out, size_t At, UINT16 Value) { std::memcpy(Out.data() + At, &Value, 2); }

// A BMP of the given rows (bottom row first, each already padded) and colour table.
Bytes Bmp(UINT32 Width, UINT32 Height, UINT16 Bits, const Bytes& Table, const Bytes& Rows) {
  // The 54 bytes are the 14-byte file header and the 40-byte info header. Fields not set below
  // stay 0, among them the compression field at offset 30, where 0 means uncompressed.
  Bytes Out(54, 0);
  Out[0] = 'B';
  Out[1] = 'M';
  Out.insert(Out.end(), Table.begin(), Table.end());
  // The pixel offset is taken after the colour table and before the rows: a two-entry table gives
  // 54 + 8 = 62. The file size further down has to wait until the rows are in.
  Put32(Out, 10, UINT32(Out.size()));
  Out.insert(Out.end(), Rows.begin(), Rows.end());
  Put32(Out, 2, UINT32(Out.size()));
  Put32(Out, 14, 40);
  Put32(Out, 18, Width);
  Put32(Out, 22, Height);
  Put16(Out, 26, 1);
  Put16(Out, 28, Bits);
  return Out;
}

// Colour table entry N is blue N, green 2N, red 3N.
Bytes Table(int Entries) {
  Bytes Out;
  for (int Index = 0; Index < Entries; Index++)
    Out.insert(Out.end(), {UINT8(Index), UINT8(2 * Index), UINT8(3 * Index), 0});
  return Out;
}

struct CONVERTED {
  EFI_STATUS Status;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels;
  UINTN Width, Height;
  bool BufferLeftNull;
};

CONVERTED Convert(const Bytes& Image) {
  CONVERTED Out{};
  void* Blt = nullptr;
  UINTN Size = 0;
  // A null buffer and a size of 0 ask the converter to allocate. The height comes before the width
  // in its argument list.
  Out.Status = LogoBmpToBlt(Image.data(), Image.size(), &Blt, &Size, &Out.Height, &Out.Width);
  Out.BufferLeftNull = Blt == nullptr;
  if (!EFI_ERROR(Out.Status)) {
    auto* Pixels = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Blt);
    Out.Pixels.assign(Pixels, Pixels + Out.Width * Out.Height);
  }
  // The pixels were copied into Out above, so the result stays usable after the buffer is freed.
  PoolFree(Blt);
  return Out;
}

UINT32 Raw(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& Pixel) {
  // Blue goes in the lowest byte and red in the third, so the expected values read as 0xRRGGBB.
  // The reserved byte is left out of comparisons.
  return UINT32(Pixel.Blue) | UINT32(Pixel.Green) << 8 | UINT32(Pixel.Red) << 16;
}
std::vector<UINT32> Raws(const CONVERTED& Image) {
  std::vector<UINT32> Out;
  for (const auto& Pixel : Image.Pixels) Out.push_back(Raw(Pixel));
  return Out;
}
UINT32 Entry(int Index) {
  // This is the packed form of a Table entry, with the same wrap to 8 bits: entry 200 has blue
  // 200, green 400 - 256 = 144 and red 600 - 512 = 88, or 0x5890C8.
  return UINT32(UINT8(Index)) | UINT32(UINT8(2 * Index)) << 8 | UINT32(UINT8(3 * Index)) << 16;
}

class LogoTest : public BootTest {};

TEST_F(LogoTest, EveryBitDepthConvertsTopRowFirstAndStopsAtTheWidth) {
  // 24 bits, 3 wide: 9 bytes of pixels and 3 of padding per row; the file's bottom row comes last in the buffer.
  const Bytes Rows24 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                        10, 11, 12, 13, 14, 15, 16, 17, 18, 0xEE, 0xEE, 0xEE};
  const CONVERTED True = Convert(Bmp(3, 2, 24, {}, Rows24));
  ASSERT_EQ(True.Status, EFI_SUCCESS);
  EXPECT_EQ(True.Width, 3u);
  EXPECT_EQ(True.Height, 2u);
  // The second row of the file comes out first. Its bytes 10, 11, 12 are blue, green and red,
  // giving 0x0C0B0A; the 0xEE padding must not appear anywhere.
  EXPECT_THAT(Raws(True), testing::ElementsAre(0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807));

  // 1 bit, 10 wide, most significant bit first; the bits after the tenth are set and must not be read.
  const CONVERTED Mono = Convert(Bmp(10, 1, 1, Table(2), {0b10110000, 0b01111111, 0xFF, 0xFF}));
  ASSERT_EQ(Mono.Status, EFI_SUCCESS);
  EXPECT_THAT(Raws(Mono), testing::ElementsAre(Entry(1), Entry(0), Entry(1), Entry(1), Entry(0), Entry(0), Entry(0),
                                               Entry(0), Entry(0), Entry(1)));

  // The high nibble is the left pixel: 0x5A gives entries 5 and 10, and 0x3F gives 3. Its low
  // nibble lies beyond the width of 3 and is ignored.
  const CONVERTED Nibbles = Convert(Bmp(3, 1, 4, Table(16), {0x5A, 0x3F, 0, 0}));
  ASSERT_EQ(Nibbles.Status, EFI_SUCCESS);
  EXPECT_THAT(Raws(Nibbles), testing::ElementsAre(Entry(5), Entry(10), Entry(3)));

  const CONVERTED Indexed = Convert(Bmp(2, 1, 8, Table(256), {200, 7, 0, 0}));
  ASSERT_EQ(Indexed.Status, EFI_SUCCESS);
  EXPECT_THAT(Raws(Indexed), testing::ElementsAre(Entry(200), Entry(7)));
}

TEST_F(LogoTest, ImagesThatAreNotSoundUncompressedBitmapsAreRefused) {
  // One pixel of 24 bits takes 3 bytes, padded to 4, so two rows make 8 bytes and the file 62.
  // Most cases below damage a single field of this image.
  const Bytes Good = Bmp(1, 2, 24, {}, Bytes(8, 0x11));
  // Works on a copy, so Good stays intact for the other cases and for the buffer check at the end.
  auto With = [&](size_t At, UINT32 Value) {
    Bytes Out = Good;
    Put32(Out, At, Value);
    return Out;
  };
  Bytes ShortRow = Bmp(1, 2, 24, {}, Bytes(4, 0x11));  // a row short, yet its size field agrees
  Put32(ShortRow, 22, 2);
  Bytes NoSignature = Good;
  NoSignature[0] = 'X';
  Bytes Huge = Good;  // 0x40000001 pixels of 32 bits: 2^32 + 4 bytes a row, which u32 arithmetic wraps to 4
  Put32(Huge, 18, 0x40000001);
  Put16(Huge, 28, 32);
  Bytes NoBits = Bmp(0x100, 0x0C000000, 0, {}, {});  // no pixel bytes, yet 3 * 2^30 pixels to convert
  const struct {
    const char* Name;
    Bytes Image;
    // The status separates two kinds of refusal: EFI_UNSUPPORTED for a signature, header,
    // compression or depth that is not handled, and EFI_INVALID_PARAMETER for sizes and offsets
    // that contradict each other or the data.
    EFI_STATUS Status;
  } Cases[] = {
      {"shorter than its headers", Bytes(Good.begin(), Good.begin() + 53), EFI_INVALID_PARAMETER},
      {"no BM", NoSignature, EFI_UNSUPPORTED},
      {"compressed", With(30, 1), EFI_UNSUPPORTED},
      {"another info header", With(14, 108), EFI_UNSUPPORTED},
      {"size field disagrees", With(2, UINT32(Good.size() + 1)), EFI_INVALID_PARAMETER},
      {"pixel data a row short", ShortRow, EFI_INVALID_PARAMETER},
      {"pixels before the headers end", With(10, 40), EFI_INVALID_PARAMETER},
      {"no room for the colour table", Bmp(4, 1, 8, {}, Bytes(4, 0)), EFI_INVALID_PARAMETER},
      {"zero width", With(18, 0), EFI_INVALID_PARAMETER},
      {"zero height", With(22, 0), EFI_INVALID_PARAMETER},
      {"a row too wide for 32 bits", Huge, EFI_INVALID_PARAMETER},
      {"32 bits a pixel", Bmp(1, 1, 32, {}, Bytes(4, 0)), EFI_UNSUPPORTED},
      {"no bits a pixel", NoBits, EFI_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    const CONVERTED Result = Convert(Case.Image);
    EXPECT_EQ(Result.Status, Case.Status) << Case.Name;
    // A refused image must not hand back a buffer, since the caller would have no reason to free
    // it.
    EXPECT_TRUE(Result.BufferLeftNull) << Case.Name;
  }

  // Here the caller brings its own buffer, with room for one pixel where the image has two. The
  // converter must refuse it and report the 8 bytes it needs.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Small(1);
  void* Blt = Small.data();
  UINTN Size = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), Width = 0, Height = 0;
  EXPECT_EQ(LogoBmpToBlt(Good.data(), Good.size(), &Blt, &Size, &Height, &Width), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
}

TEST_F(LogoTest, TheFirmwaresOwnLogoConverts) {
  // The process number keeps test runs that share a temporary directory from overwriting each
  // other's file.
  const std::string File = testing::TempDir() + "/logo-test-" + std::to_string(getpid()) + ".bmp";
  ASSERT_EQ(system((std::string(PYTHON3) + " " + TOLV_SOURCE_DIR + "/tools/logo-bmp " + File).c_str()), 0);
  std::ifstream Input(File, std::ios::binary);
  const Bytes Image((std::istreambuf_iterator<char>(Input)), std::istreambuf_iterator<char>());
  // The bytes are already in Image, so the file can go before the checks, and a failed check does
  // not leave it behind.
  unlink(File.c_str());
  const CONVERTED Logo = Convert(Image);
  ASSERT_EQ(Logo.Status, EFI_SUCCESS);
  EXPECT_EQ(Logo.Width, 360u);
  EXPECT_EQ(Logo.Height, 132u);
  EXPECT_EQ(Raw(Logo.Pixels[0]), 0u) << "the corner is paper";
  // The index is row 24, column 24 of an image 360 pixels wide.
  EXPECT_NE(Raw(Logo.Pixels[24 * 360 + 24]), 0u) << "the T's bar is ink";
}

// A 640 x 480 display that keeps what is drawn.
struct FAKE_DISPLAY {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  // The screen starts as all zero pixels, so a non-zero pixel can only come from a draw.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Screen = std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(640 * 480);
  int Draws = 0;
};
FAKE_DISPLAY* Display;

EFI_STATUS EFIAPI FakeBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                          UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  if (Operation == EfiBltBufferToVideo) {
    // A draw that would cross the right or bottom edge is refused before it is counted, so Draws
    // holds only those that reached the screen.
    if (DestinationX + Width > 640 || DestinationY + Height > 480) return EFI_INVALID_PARAMETER;
    Display->Draws++;
    // Delta is the length of a buffer row in bytes and a pixel has 4, so Delta / 4 is the step
    // between rows in pixels. Callers must pass the real row length, 16 for a logo 4 pixels wide.
    for (UINTN Y = 0; Y < Height; Y++)
      for (UINTN X = 0; X < Width; X++)
        Display->Screen[(DestinationY + Y) * 640 + DestinationX + X] = Buffer[Y * (Delta / 4) + X];
    return EFI_SUCCESS;
  }
  if (Operation == EfiBltVideoToBltBuffer) {
    for (UINTN Y = 0; Y < Height; Y++)
      for (UINTN X = 0; X < Width; X++)
        Buffer[Y * (Delta / 4) + X] = Display->Screen[(SourceY + Y) * 640 + SourceX + X];
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

struct SUPPLIED {
  Bytes Image;
  UINT32 Attribute;
  INTN X, Y;
};
std::vector<SUPPLIED>* Supplied;
EFI_STATUS EFIAPI SupplyImage(LOGO_BADGING_PROTOCOL*, UINT32* Instance, UINT32* Format, UINT8** Data, UINTN* Size,
                              UINT32* Attribute, INTN* X, INTN* Y) {
  // Instance is the caller's position in the list. Each answer moves it on by one, and
  // EFI_NOT_FOUND past the last image ends the enumeration.
  if (*Instance >= Supplied->size()) return EFI_NOT_FOUND;
  // The image is handed out as a pool copy, so a caller that frees it leaves the test's own bytes
  // alone.
  const SUPPLIED& Next = (*Supplied)[(*Instance)++];
  *Format = LOGO_FORMAT_BMP;
  *Data = static_cast<UINT8*>(PoolAllocCopy(Next.Image.size(), Next.Image.data()));
  *Size = Next.Image.size();
  *Attribute = Next.Attribute;
  *X = Next.X;
  *Y = Next.Y;
  return EFI_SUCCESS;
}

struct REPORTED {
  int Calls = 0;
  UINTN X = 0, Y = 0, Width = 0, Height = 0;
  UINT32 FirstPixel = 0;
};
REPORTED* Reported;
EFI_STATUS EFIAPI SetBootLogo(BOOT_LOGO_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Blt, UINTN X, UINTN Y, UINTN Width,
                              UINTN Height) {
  // The count is raised first because the next statement replaces the whole record and carries the
  // new count over.
  Reported->Calls++;
  *Reported = {Reported->Calls, X, Y, Width, Height, Blt ? Raw(Blt[0]) : 0};
  return EFI_SUCCESS;
}

class LogoShowTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    // The callbacks are plain functions without access to the fixture, so they reach its members
    // through these globals. They must be set before anything is installed.
    Display = &Display_;
    Supplied = &Supplied_;
    Reported = &Reported_;
    Display_.Info.HorizontalResolution = 640;
    Display_.Info.VerticalResolution = 480;
    Display_.Mode.Info = &Display_.Info;
    Display_.Gop.Mode = &Display_.Mode;
    Display_.Gop.Blt = FakeBlt;
    Supplier_.GetImage = SupplyImage;
    BootLogo_.SetBootLogo = SetBootLogo;
  }
  void Install(void* Gop, bool WithSupplier) {
    // The display goes on the console output handle, while the boot-logo and supplier protocols
    // share a handle of their own, which the first installation creates from null.
    EFI_HANDLE Console = St()->ConsoleOutHandle;
    if (Gop)
      ASSERT_EQ(Bs()->InstallProtocolInterface(&Console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Gop),
                EFI_SUCCESS);
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Protocols_, &BOOT_LOGO_PROTOCOL_GUID, &BootLogo_, nullptr),
              EFI_SUCCESS);
    if (WithSupplier)
      ASSERT_EQ(
          Bs()->InstallProtocolInterface(&Protocols_, &LOGO_BADGING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Supplier_),
          EFI_SUCCESS);
    // These two record what was installed, so that TearDown removes just that.
    Gop_ = Gop;
    WithSupplier_ = WithSupplier;
  }
  void TearDown() override {
    // The interfaces are members of this fixture, so they are withdrawn before the base class
    // finishes and before the members are destroyed.
    if (Gop_) Bs()->UninstallProtocolInterface(St()->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, Gop_);
    if (WithSupplier_) Bs()->UninstallProtocolInterface(Protocols_, &LOGO_BADGING_PROTOCOL_GUID, &Supplier_);
    if (Protocols_) Bs()->UninstallProtocolInterface(Protocols_, &BOOT_LOGO_PROTOCOL_GUID, &BootLogo_);
    BootTest::TearDown();
  }

  FAKE_DISPLAY Display_;
  std::vector<SUPPLIED> Supplied_;
  REPORTED Reported_;
  LOGO_BADGING_PROTOCOL Supplier_{};
  BOOT_LOGO_PROTOCOL BootLogo_{};
  EFI_HANDLE Protocols_ = nullptr;
  void* Gop_ = nullptr;
  bool WithSupplier_ = false;
};

TEST_F(LogoShowTest, TwoLogosInOppositeCornersAreReportedAsOneBox) {
  // A row of 4 pixels is 12 bytes, already a multiple of 4, so no padding is needed. Each pixel
  // has blue 0x40 and nothing else.
  Bytes Rows;
  for (int Pixel = 0; Pixel < 8; Pixel++) Rows.insert(Rows.end(), {0x40, 0, 0});
  const Bytes Logo = Bmp(4, 2, 24, {}, Rows);
  // Attribute 0 places the first logo at its own coordinates, 10 and 20. Attribute 4 puts the
  // second in the right bottom corner, whatever its coordinates say.
  Supplied_ = {{Logo, 0, 10, 20}, {Logo, 4, 0, 0}};
  Install(&Display_.Gop, true);
  EXPECT_EQ(LogoShow(&LOGO_FILE_GUID), EFI_SUCCESS) << "the boot-logo protocol's answer";
  EXPECT_EQ(Display_.Draws, 2);
  EXPECT_EQ(Reported_.Calls, 1);
  EXPECT_EQ(Reported_.X, 10u);
  EXPECT_EQ(Reported_.Y, 20u);
  // The box runs from the first logo's corner at 10, 20 to the screen's far corner at 640, 480:
  // 630 wide and 460 high.
  EXPECT_EQ(Reported_.Width, 630u);
  EXPECT_EQ(Reported_.Height, 460u);
  EXPECT_EQ(Reported_.FirstPixel, 0x40u) << "the box is read back from the screen";
  // A 4 x 2 logo in that corner starts at column 640 - 4 = 636 and row 480 - 2 = 478.
  EXPECT_EQ(Raw(Display_.Screen[478 * 640 + 636]), 0x40u) << "the second logo sits in the right bottom corner";
}

TEST_F(LogoShowTest, ALogoWiderThanTheScreenIsNotDrawnNorReported) {
  // The logo is one pixel wider than the screen. Its row has 641 * 3 = 1923 bytes, padded to 1924.
  Supplied_ = {{Bmp(641, 1, 24, {}, Bytes(1924, 0x33)), 8, 0, 0}};
  Install(&Display_.Gop, true);
  LogoShow(&LOGO_FILE_GUID);
  EXPECT_EQ(Display_.Draws, 0);
  EXPECT_EQ(Reported_.Calls, 0);
}

TEST_F(LogoShowTest, WithoutADisplayOrALogoFileNothingIsShown) {
  Install(nullptr, false);
  EXPECT_EQ(LogoShow(&LOGO_FILE_GUID), EFI_UNSUPPORTED) << "no graphics on the console";
  EFI_HANDLE Console = St()->ConsoleOutHandle;
  // The display is added directly because a second Install would also put the boot-logo protocol
  // on its handle again. Setting Gop_ afterwards lets TearDown remove the display.
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Console, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Display_.Gop),
      EFI_SUCCESS);
  Gop_ = &Display_.Gop;
  EXPECT_EQ(LogoShow(&LOGO_FILE_GUID), EFI_UNSUPPORTED) << "no supplier and no volume holds the logo file";
  EXPECT_EQ(Reported_.Calls, 0);
  // Hiding succeeds even though no logo was ever drawn.
  EXPECT_EQ(LogoHide(), EFI_SUCCESS);
}

}  // namespace
