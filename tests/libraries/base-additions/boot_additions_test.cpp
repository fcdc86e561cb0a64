#include "libraries/base-additions/boot_additions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/console/simple_text.h"
#include "uefi/console/uga_draw.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/hii/hii_font.h"

namespace {

int ConsoleHandle;

// The graphics console of one test: a GOP or a UGA draw protocol, the text console and the HII font.
struct FakeGraphics {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{.HorizontalResolution = 640, .VerticalResolution = 480};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{.MaxMode = 1, .Info = &Info};
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{.Mode = &Mode};
  EFI_UGA_DRAW_PROTOCOL Uga{};
  SIMPLE_TEXT_OUTPUT_MODE TextMode{.Attribute = 0x1E};  // yellow on blue
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Text{};
  EFI_HII_FONT_PROTOCOL Font{};
  bool HasGop = true, HasUga = false;

  struct CALL {
    EFI_HII_OUT_FLAGS Flags;
    std::u16string Text;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Foreground, Background;
    UINT16 Width, Height;
    bool ToScreen;
    UINTN X, Y;
  };
  std::vector<CALL> Drawn;
  UINTN Blts = 0;
  static FakeGraphics* Current;

  explicit FakeGraphics(FakeBootServices& Services) {
    Current = this;
    Text.Mode = &TextMode;
    Services.SystemTable.ConsoleOutHandle = &ConsoleHandle;
    Services.Protocols[EFI_HII_FONT_PROTOCOL_GUID] = &Font;
    Services.BootServices.HandleProtocol = [](EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) EFIAPI {
      FakeGraphics& Self = *Current;
      if (Handle != &ConsoleHandle) return EFI_UNSUPPORTED;
      if (*Guid == EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID && Self.HasGop)
        *Interface = &Self.Gop;
      else if (*Guid == EFI_UGA_DRAW_PROTOCOL_GUID && Self.HasUga)
        *Interface = &Self.Uga;
      else if (*Guid == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID)
        *Interface = &Self.Text;
      else
        return EFI_UNSUPPORTED;
      return EFI_SUCCESS;
    };
    Uga.GetMode = [](EFI_UGA_DRAW_PROTOCOL*, UINT32* Width, UINT32* Height, UINT32*, UINT32*) EFIAPI {
      *Width = 320;
      *Height = 200;
      return EFI_SUCCESS;
    };
    Uga.Blt = [](EFI_UGA_DRAW_PROTOCOL*, EFI_UGA_PIXEL*, EFI_UGA_BLT_OPERATION Operation, UINTN, UINTN, UINTN, UINTN,
                 UINTN Width, UINTN Height, UINTN) EFIAPI {
      if (Operation == EfiUgaBltBufferToVideo && Width == 320 && Height == 200) Current->Blts++;
      return EFI_SUCCESS;
    };
    Font.StringToImage = [](const EFI_HII_FONT_PROTOCOL*, EFI_HII_OUT_FLAGS Flags, const CHAR16* String,
                            const EFI_FONT_DISPLAY_INFO* Info, EFI_IMAGE_OUTPUT** Blt, UINTN X, UINTN Y,
                            EFI_HII_ROW_INFO** Rows, UINTN* RowCount, UINTN*) EFIAPI {
      const bool ToScreen = (Flags & EFI_HII_DIRECT_TO_SCREEN) != 0;
      Current->Drawn.push_back({Flags, String, Info->ForegroundColor, Info->BackgroundColor, (*Blt)->Width,
                                (*Blt)->Height, ToScreen && (*Blt)->Image.Screen == &Current->Gop, X, Y});
      void* Buffer;
      LibBootServices->AllocatePool(EfiBootServicesData, sizeof(EFI_HII_ROW_INFO), &Buffer);
      *Rows = static_cast<EFI_HII_ROW_INFO*>(Buffer);
      UINTN Length = 0;
      while (String[Length] != 0) Length++;
      **Rows = {.StartIndex = 0, .EndIndex = Length - 1};
      *RowCount = 1;
      return EFI_SUCCESS;
    };
  }
};
FakeGraphics* FakeGraphics::Current = nullptr;

bool SamePixel(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& A, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL& B) {
  return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red && A.Reserved == B.Reserved;
}

}  // namespace

TEST(BdsPrintAt, DrawsStraightToTheGraphicsOutputInTheConsoleColours) {
  FakeBootServices Services;
  FakeGraphics Graphics(Services);
  UINTN Glyphs = 0;
  EXPECT_EQ(BdsPrintAt(16, 32, nullptr, nullptr, u"Hello", &Glyphs), 5u);
  EXPECT_EQ(Glyphs, 5u);
  ASSERT_EQ(Graphics.Drawn.size(), 1u);
  const auto& Call = Graphics.Drawn[0];
  EXPECT_EQ(Call.Flags, 0xEDu);
  EXPECT_TRUE(Call.ToScreen);
  EXPECT_EQ(Call.Width, 640);
  EXPECT_EQ(Call.Height, 480);
  EXPECT_EQ(Call.X, 16u);
  EXPECT_EQ(Call.Y, 32u);
  EXPECT_TRUE(SamePixel(Call.Foreground, {0x10, 0xFF, 0xFF, 0})) << "attribute 0x1E: yellow";
  EXPECT_TRUE(SamePixel(Call.Background, {0x98, 0x00, 0x00, 0})) << "on blue";

  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = {0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(BdsPrintAtFormatted(0, 0, &White, nullptr, u"%d%%", 42), 3u);
  EXPECT_EQ(Graphics.Drawn[1].Text, u"42%");
  EXPECT_TRUE(SamePixel(Graphics.Drawn[1].Foreground, White));
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(BdsPrintAt, FallsBackToUgaThroughABitmapOfTheScreen) {
  FakeBootServices Services;
  FakeGraphics Graphics(Services);
  Graphics.HasGop = false;
  Graphics.HasUga = true;
  EXPECT_EQ(BdsPrintAt(0, 0, nullptr, nullptr, u"Hi", nullptr), 2u);
  ASSERT_EQ(Graphics.Drawn.size(), 1u);
  EXPECT_EQ(Graphics.Drawn[0].Flags, 0x6Du);
  EXPECT_EQ(Graphics.Drawn[0].Width, 320);
  EXPECT_EQ(Graphics.Blts, 1u);
  EXPECT_EQ(Services.LiveBlocks(), 0u) << "bitmap and rows freed";

  Graphics.HasUga = false;
  EXPECT_EQ(BdsPrintAt(0, 0, nullptr, nullptr, u"Hi", nullptr), 0u) << "no graphics console";
  Graphics.HasGop = true;
  Services.Protocols.clear();
  EXPECT_EQ(BdsPrintAt(0, 0, nullptr, nullptr, u"Hi", nullptr), 0u) << "no font protocol";
}

TEST(BootAdditions, RuntimePoolAndInstancesGoThroughTheServices) {
  FakeBootServices Services;
  const char Text[] = "Talvik";
  void* Copy = PoolAllocRuntimeCopy(sizeof(Text), Text);
  ASSERT_NE(Copy, nullptr);
  EXPECT_STREQ(static_cast<char*>(Copy), "Talvik");
  EXPECT_EQ(Services.PoolTypes.back(), EfiRuntimeServicesData);
  PoolFree(Copy);
  void* Plain = PoolAllocRuntime(8);
  EXPECT_EQ(Services.PoolTypes.back(), EfiRuntimeServicesData);
  PoolFree(Plain);

  static int Appended;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities{};
  Utilities.AppendDevicePathInstance = [](const EFI_DEVICE_PATH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*)
                                           EFIAPI { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&Appended); };
  LibDevPathUtilities = nullptr;
  EXPECT_EQ(DevPathAppendInstance(nullptr, nullptr), nullptr);
  LibDevPathUtilities = &Utilities;
  EXPECT_EQ(DevPathAppendInstance(nullptr, nullptr), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&Appended));
  LibDevPathUtilities = nullptr;
}
