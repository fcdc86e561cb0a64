// Graphics output on the standard VGA in a fresh core, over a fake PCI function whose frame buffer is RAM: the
// modes it offers for the video memory it has, the registers a mode sets, every Blt, and the graphics console
// that the core binds to it, whose cells must show the font's glyphs.
#include "firmware-core/boards/qemu/std_vga.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "firmware-core/console/graphics/glyphs.h"
#include "qemu_driver_support.h"
#include "support/core_test.h"
#include "uefi/buses/pci_io.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"
#include "uefi/device-path/device_path.h"

namespace {
// Lets the VGA driver program a fake PCI function and then looks at the outcome in plain memory.
// The driver's register accesses go through the PCI I/O callbacks to the FAKE_VGA that Vga points
// at, while its pixels land in pages the fixture allocated and put into the function's BAR 0.
// StdVga installs driver and controller but leaves connecting to the test, so a test can first
// change the memory size or the ids. GraphicsConsole connects recursively, which also binds the
// text console to the display's child, and compares screen cells with the font.
constexpr UINTN FRAME_PAGES = 2048;  // 8 MiB

// Registers is a map, so a register that was not written reads as 0. Enabled gathers the PCI
// attributes the driver has switched on and not yet off.
struct FAKE_VGA {
  EFI_PCI_IO_PROTOCOL PciIo;
  UINT32 Header[16];
  std::map<UINT16, UINT16> Registers;  // the display interface's, by index
  UINT16 MemoryIn64K;
  UINT8 AttributeIndex;
  UINT64 Enabled;
};
// The callbacks ignore their protocol argument and reach the device through this pointer, so SetUp
// must set it before a connect.
FAKE_VGA* Vga;

// Serves aligned 32-bit reads inside the 64-byte header. A read at 0x10 with Count 1 returns
// Header[4]; one at 0x3C with Count 2 would pass the end and is refused.
EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             void* Buffer) {
  if (Width != EfiPciIoWidthUint32 || Offset % 4 || Offset / 4 + Count > 16) return EFI_UNSUPPORTED;
  memcpy(Buffer, &Vga->Header[Offset / 4], Count * 4);
  return EFI_SUCCESS;
}

// BAR 2 holds the registers. The display interface's are 16 bits wide from 0x500 on, so offset
// 0x508 is index 4. Any other read stores a single 0 byte, whatever its width.
EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN,
                          void* Buffer) {
  if (Bar != 2) return EFI_UNSUPPORTED;
  if (Width == EfiPciIoWidthUint16 && Offset >= 0x500) {
    const UINT16 Index = UINT16((Offset - 0x500) / 2);
    UINT16 Value = Vga->Registers[Index];
    // Indexes 0 and 10 answer with values of the device, whatever was written to them.
    if (Index == 0) Value = 0xB0C5;
    if (Index == 10) Value = Vga->MemoryIn64K;
    *static_cast<UINT16*>(Buffer) = Value;
    return EFI_SUCCESS;
  }
  *static_cast<UINT8*>(Buffer) = 0;
  return EFI_SUCCESS;
}

// Keeps the display interface's registers and the last byte written at 0x400. Other writes to BAR
// 2 succeed and are dropped, so the driver may program more than the tests look at.
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN,
                           void* Buffer) {
  if (Bar != 2) return EFI_UNSUPPORTED;
  if (Width == EfiPciIoWidthUint16 && Offset >= 0x500) {
    Vga->Registers[UINT16((Offset - 0x500) / 2)] = *static_cast<UINT16*>(Buffer);
  } else if (Offset == 0x400) {
    Vga->AttributeIndex = *static_cast<UINT8*>(Buffer);
  }
  return EFI_SUCCESS;
}

// Tracks enable and disable. Other operations, such as reading the attributes, report success
// without storing a result.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Bits,
                             UINT64*) {
  if (Operation == EfiPciIoAttributeOperationEnable) Vga->Enabled |= Bits;
  if (Operation == EfiPciIoAttributeOperationDisable) Vga->Enabled &= ~Bits;
  return EFI_SUCCESS;
}

#pragma pack(push, 1)
// Packed so that the nodes of 12, 6 and 4 bytes adjoin, as a device path requires.
struct DISPLAY_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// The PCI node gives the function first and then the device: function 0 of device 1 below PCI root
// 0.
const DISPLAY_PATH PATH = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP_ID(0x0A03), 0},
                           {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 1},
                           {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

// Colours as Pixel returns them, with red in the high byte of the three. These two are the
// console's colours before a test sets others.
constexpr UINT32 BLACK = 0x000000, GREY = 0xAAAAAA;

// Holds the fake device, its frame buffer and the controller handle. Gop and GopHandle look the
// child up anew at each call, so they follow the display as it starts and stops.
class StdVga : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Fake = {};
    Vga = &Fake;
    ASSERT_EQ(Bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, FRAME_PAGES, &Frame), EFI_SUCCESS);
    // The vendor id is in the low half, 0x1234, and the device id in the high half, 0x1111.
    Fake.Header[0] = 0x11111234;
    // Class 03 in the top byte marks a display controller; the low byte is the revision.
    Fake.Header[2] = 0x03000002;
    // Header[4] is at offset 0x10, BAR 0, and Header[6] at 0x18 is BAR 2. The frame buffer's
    // address has to be real, as pixels are written to it; the registers' address is not used by
    // the fake, which goes by the BAR number.
    Fake.Header[4] = UINT32(Frame) | 0x8;  // 32-bit prefetchable memory
    Fake.Header[6] = 0xFE000000;           // the registers
    // 128 times 64 KiB is the 8 MiB allocated above. A larger figure would let the driver offer
    // modes that run past the end of Frame.
    Fake.MemoryIn64K = 128;
    Fake.PciIo.Pci.Read = ConfigRead;
    Fake.PciIo.Mem.Read = MemRead;
    Fake.PciIo.Mem.Write = MemWrite;
    Fake.PciIo.Attributes = Attributes;
    ASSERT_EQ(StdVgaDriverInstall(CoreImage(), Bs()), EFI_SUCCESS);
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      const_cast<DISPLAY_PATH*>(&PATH), &EFI_PCI_IO_PROTOCOL_GUID,
                                                      &Fake.PciIo, nullptr),
              EFI_SUCCESS);
  }
  // The console sits on the display's child, so it is disconnected before the controller whose
  // stop removes that child. The frame buffer is freed after the driver has stopped, since until
  // then it may still be drawn on. Gop is null where the test has already stopped the display.
  void TearDown() override {
    if (Gop()) Bs()->DisconnectController(GopHandle(), nullptr, nullptr);
    Bs()->DisconnectController(Controller, nullptr, nullptr);
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                        const_cast<DISPLAY_PATH*>(&PATH), &EFI_PCI_IO_PROTOCOL_GUID,
                                                        &Fake.PciIo, nullptr),
              EFI_SUCCESS);
    DriverRemove(Bs(), u"Standard VGA Graphics Driver");
    Bs()->FreePages(Frame, FRAME_PAGES);
    CoreTest::TearDown();
  }

  // The display's child (the splitter's console-out handle may carry its graphics output too).
  EFI_HANDLE GopHandle() {
    EFI_HANDLE Handles[4];
    UINTN Size = sizeof(Handles);
    // More than four such handles would make this fail with a small buffer, and the display would
    // seem absent.
    if (Bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &Size, Handles) != EFI_SUCCESS)
      return nullptr;
    for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
      void* Path = nullptr;
      // The handle with a device path is the display's child; this is what tells it from the
      // console-out handle.
      if (Bs()->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path) == EFI_SUCCESS)
        return Handles[Index];
    }
    return nullptr;
  }
  // Returns null while no display is started.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() {
    EFI_HANDLE Handle = GopHandle();
    void* Interface = nullptr;
    if (Handle) Bs()->HandleProtocol(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface);
    return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface);
  }
  // Reads the frame buffer directly, not through Blt, so it checks what is really on the screen.
  // Pixels are stored blue, green, red, reserved, which a little-endian load turns into 0xRRGGBB
  // once the reserved byte is masked off. Needs a started display, as it takes the line length
  // from the current mode.
  UINT32 Pixel(UINTN X, UINTN Y) {
    const auto* Pixels = reinterpret_cast<const UINT32*>(Frame);
    return Pixels[Y * Gop()->Mode->Info->PixelsPerScanLine + X] & 0xFFFFFF;
  }

  FAKE_VGA Fake;
  EFI_PHYSICAL_ADDRESS Frame = 0;
  EFI_HANDLE Controller = nullptr;
};

TEST_F(StdVga, OffersTheModesItsMemoryHoldsAndSetsThemThroughTheDisplayInterface) {
  // Set before the connect, so that the driver sees it when it starts. 800x600 at 4 bytes a pixel
  // takes 1,920,000 of the 2,097,152 bytes, whereas 1024x768 would need 3,145,728.
  Fake.MemoryIn64K = 32;  // 2 MiB: up to 800x600
  ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Output = Gop();
  ASSERT_NE(Output, nullptr);
  EXPECT_EQ(Output->Mode->MaxMode, 2u);
  EXPECT_EQ(Output->Mode->Mode, 1u);
  EXPECT_EQ(Output->Mode->FrameBufferBase, Frame);
  EXPECT_EQ(Output->Mode->FrameBufferSize, 800u * 600 * 4);
  EXPECT_EQ(Output->Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  // Indexes 1 to 3 are width, height and bits per pixel.
  EXPECT_EQ(Fake.Registers[1], 800);
  EXPECT_EQ(Fake.Registers[2], 600);
  EXPECT_EQ(Fake.Registers[3], 32);
  EXPECT_EQ(Fake.Registers[4], 0x41);
  EXPECT_EQ(Fake.AttributeIndex, 0x20);
  EXPECT_EQ(Fake.Enabled & EFI_PCI_IO_ATTRIBUTE_MEMORY, EFI_PCI_IO_ATTRIBUTE_MEMORY);

  const UINT32 Sizes[][2] = {{640, 480}, {800, 600}};
  for (UINT32 Mode = 0; Mode < 2; ++Mode) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    ASSERT_EQ(Output->QueryMode(Output, Mode, &Size, &Info), EFI_SUCCESS);
    EXPECT_EQ(Size, sizeof(*Info));
    EXPECT_EQ(Info->HorizontalResolution, Sizes[Mode][0]);
    EXPECT_EQ(Info->VerticalResolution, Sizes[Mode][1]);
    // QueryMode allocates the information for its caller, who has to free it.
    Bs()->FreePool(Info);
  }
  UINTN Size;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  // The same bad mode number gets a different status from each call, as UEFI specifies.
  EXPECT_EQ(Output->QueryMode(Output, 2, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Output->SetMode(Output, 2), EFI_UNSUPPORTED);

  // Dirties as many bytes as mode 0 shows, so a black last pixel at (639,479) proves that setting
  // a mode clears the screen.
  memset(reinterpret_cast<void*>(Frame), 0x55, 640 * 480 * 4);
  ASSERT_EQ(Output->SetMode(Output, 0), EFI_SUCCESS);
  EXPECT_EQ(Fake.Registers[1], 640);
  EXPECT_EQ(Output->Mode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(Pixel(639, 479), BLACK);
}

TEST_F(StdVga, BltFillsCopiesBothWaysAndMovesOverlappingRectanglesWithinTheScreen) {
  ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Output = Gop();
  ASSERT_NE(Output, nullptr);
  EXPECT_EQ(Output->Mode->MaxMode, 4u);
  // The members run blue, green, red, reserved, so this is 0xFF0000 on the screen.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red = {0, 0, 0xFF, 0};
  // Covers columns 10 to 14 and rows 20 to 22; the checks take the first and last pixel inside and
  // the nearest ones outside.
  ASSERT_EQ(Output->Blt(Output, &Red, EfiBltVideoFill, 0, 0, 10, 20, 5, 3, 0), EFI_SUCCESS);
  EXPECT_EQ(Pixel(10, 20), 0xFF0000u);
  EXPECT_EQ(Pixel(14, 22), 0xFF0000u);
  EXPECT_EQ(Pixel(15, 22), BLACK);
  EXPECT_EQ(Pixel(14, 23), BLACK);

  // A 4x2 picture into a buffer 6 pixels wide, placed at (1,0) of it.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer(6 * 2);
  // Reads columns 12 to 15, of which 15 lies outside the red. They go to buffer columns 1 to 4,
  // and the last argument is the buffer's line length in bytes, so row 1 starts at pixel 6.
  ASSERT_EQ(Output->Blt(Output, Buffer.data(), EfiBltVideoToBltBuffer, 12, 21, 1, 0, 4, 2, 6 * 4), EFI_SUCCESS);
  EXPECT_EQ(Buffer[1].Red, 0xFF);
  EXPECT_EQ(Buffer[3].Red, 0xFF);
  EXPECT_EQ(Buffer[4].Red, 0);  // (15,21) was black
  EXPECT_EQ(Buffer[6 + 1].Red, 0xFF);
  EXPECT_EQ(Buffer[0].Red, 0);  // not written
  ASSERT_EQ(Output->Blt(Output, Buffer.data(), EfiBltBufferToVideo, 1, 0, 100, 100, 4, 2, 6 * 4), EFI_SUCCESS);
  EXPECT_EQ(Pixel(100, 100), 0xFF0000u);
  // Comes from buffer column 4, which took the black pixel right of the red rectangle.
  EXPECT_EQ(Pixel(103, 101), BLACK);

  // Down by one row over itself: the rectangle arrives whole.
  ASSERT_EQ(Output->Blt(Output, nullptr, EfiBltVideoToVideo, 10, 20, 10, 21, 5, 3, 0), EFI_SUCCESS);
  // Rows 20 to 22 land on rows 21 to 23, so row 23 turns red, and rows 21 and 22 are source and
  // destination at once.
  EXPECT_EQ(Pixel(10, 23), 0xFF0000u);
  EXPECT_EQ(Pixel(10, 21), 0xFF0000u);
  // And up.
  ASSERT_EQ(Output->Blt(Output, nullptr, EfiBltVideoToVideo, 10, 21, 10, 19, 5, 3, 0), EFI_SUCCESS);
  // Rows 21 to 23 land on rows 19 to 21, this time towards the top.
  EXPECT_EQ(Pixel(10, 19), 0xFF0000u);
  EXPECT_EQ(Pixel(10, 21), 0xFF0000u);

  // Each row breaks one rule on the 800x600 screen, mostly by a single pixel: 799 + 2 and 700 +
  // 101 are both 801. UINTN(-1) + 2 wraps round to 1, so a check that merely compares the sum with
  // the width would let it through.
  const struct {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
  } Refused[] = {
      {EfiBltVideoFill, 0, 0, 799, 0, 2, 1},
      {EfiBltVideoFill, 0, 0, 0, 600, 1, 1},
      {EfiBltVideoFill, 0, 0, 0, 0, 0, 1},
      {EfiBltVideoToBltBuffer, 0, 599, 0, 0, 1, 2},
      {EfiBltBufferToVideo, 0, 0, UINTN(-1), 0, 2, 1},
      {EfiBltVideoToVideo, 700, 0, 0, 0, 101, 1},
      {EfiGraphicsOutputBltOperationMax, 0, 0, 0, 0, 1, 1},
  };
  // A real buffer is passed in each case, so a null one cannot be the reason for the refusal; the
  // call after the loop tests that on its own.
  for (const auto& Case : Refused) {
    EXPECT_EQ(Output->Blt(Output, Buffer.data(), Case.Operation, Case.SourceX, Case.SourceY, Case.DestinationX,
                          Case.DestinationY, Case.Width, Case.Height, 0),
              EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Output->Blt(Output, nullptr, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0), EFI_INVALID_PARAMETER);
}

TEST_F(StdVga, RefusesOtherDisplaysAndStopsWhenAsked) {
  // The class code stays that of a display, so the ids alone must make the driver refuse it.
  Fake.Header[0] = 0x00011AF4;
  Bs()->ConnectController(Controller, nullptr, nullptr, FALSE);
  EXPECT_EQ(Gop(), nullptr);
  // The refused device must not have been switched on.
  EXPECT_EQ(Fake.Registers[4], 0);
  // The connect that follows also shows that the refusal did not leave the controller held by the
  // driver.
  Fake.Header[0] = 0x11111234;
  ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(Gop(), nullptr);
  EXPECT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Gop(), nullptr);
  // Stopping puts back what starting changed: the display interface is off and the PCI attributes
  // are disabled again.
  EXPECT_EQ(Fake.Registers[4], 0);
  EXPECT_EQ(Fake.Enabled, 0u);
}

// ---- The graphics console on it ---------------------------------------------------------------------------------

class GraphicsConsole : public StdVga {
 protected:
  // TRUE makes the connect go on from the controller to the child it creates, and so start the
  // console there. Out is taken from the display's own handle, so tests talk to this console
  // directly and not through the splitter.
  void SetUp() override {
    StdVga::SetUp();
    ASSERT_EQ(Bs()->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    void* Interface = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(GopHandle(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Interface), EFI_SUCCESS);
    Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Interface);
  }
  // Whether the cell shows Char's glyph in the two colours, as the font has it (with the cursor's underline
  // where the cursor is).
  ::testing::AssertionResult Shows(UINTN Column, UINTN Row, CHAR16 Char, UINT32 Fore = GREY, UINT32 Back = BLACK,
                                   UINTN OriginX = 80, UINTN OriginY = 100) {
    const UINT8* Glyph = ConsoleGlyphFind(Char);
    if (!Glyph) return ::testing::AssertionFailure() << "no glyph";
    // The cursor is drawn into its cell, so a cell under it has its last two pixel rows in the
    // foreground colour.
    const bool Cursor =
        UINTN(Out->Mode->CursorColumn) == Column && UINTN(Out->Mode->CursorRow) == Row && Out->Mode->CursorVisible;
    for (UINTN Y = 0; Y < GLYPH_HEIGHT; ++Y) {
      for (UINTN X = 0; X < GLYPH_WIDTH; ++X) {
        // The highest bit of a glyph byte is the leftmost pixel.
        const bool On = (Glyph[Y] & (0x80 >> X)) || (Cursor && Y >= GLYPH_HEIGHT - 2);
        // The default origin centres 80x25 cells of 8x16 pixels on 800x600: (800 - 640) / 2 is 80
        // and (600 - 400) / 2 is 100. Cell (2,1) then starts at pixel (96,116).
        const UINT32 Have = Pixel(OriginX + Column * 8 + X, OriginY + Row * 16 + Y);
        if (Have != (On ? Fore : Back))
          return ::testing::AssertionFailure() << "pixel " << X << "," << Y << " is " << std::hex << Have;
      }
    }
    return ::testing::AssertionSuccess();
  }
  void Write(const std::u16string& Text, EFI_STATUS Expected = EFI_SUCCESS) {
    EXPECT_EQ(Out->OutputString(Out, reinterpret_cast<const CHAR16*>(Text.c_str())), Expected);
  }

  // Belongs to the console driver and is valid until the console is disconnected.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = nullptr;
};

TEST_F(GraphicsConsole, DrawsTheFontsGlyphsInTheMiddleOfTheScreen) {
  EXPECT_EQ(Out->Mode->Mode, 0);
  // MaxMode counts the mode numbers, 0 to 3, though not all of them need to be supported on this
  // screen.
  EXPECT_EQ(Out->Mode->MaxMode, 4);
  Write(u"A\u2500\u00e9\u2192");
  EXPECT_TRUE(Shows(0, 0, u'A'));
  EXPECT_TRUE(Shows(1, 0, u'\u2500'));
  EXPECT_TRUE(Shows(2, 0, u'\u00e9'));
  EXPECT_TRUE(Shows(3, 0, u'\u2192'));
  EXPECT_TRUE(Shows(4, 0, u' '));  // the cursor
  // The pixel just left of the text area must stay black.
  EXPECT_EQ(Pixel(79, 100), BLACK);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  Write(u"Z");
  // The new attribute applies from here on; Z replaces the cell that the cursor marked before.
  EXPECT_TRUE(Shows(4, 0, u'Z', 0xFFFF55, 0x0000AA));
  // A character without a glyph gives a warning from OutputString, while TestString reports it as
  // unsupported.
  Write(u"\x4e2d", EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<const CHAR16*>(u"\x4e2d")), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->TestString(Out, reinterpret_cast<const CHAR16*>(u"\u2554\u00e0")), EFI_SUCCESS);
}

TEST_F(GraphicsConsole, JoinsTheSplitterWithItsGraphicsOutputUntilItStops) {
  // No console variable exists: the console is console output, and the system table's console reaches it.
  void* Graphics = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(St()->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Graphics), EFI_SUCCESS);
  // The console-out handle carries the display's own interface, not a copy, so both names lead to
  // the same mode.
  EXPECT_EQ(Graphics, Gop());
  St()->ConOut->OutputString(St()->ConOut, const_cast<CHAR16*>(u"S"));
  // Writing moved the cursor on by one, so the letter is in the column before it.
  EXPECT_TRUE(Shows(UINTN(Out->Mode->CursorColumn) - 1, UINTN(Out->Mode->CursorRow), u'S'));
  // A connect of every handle reaches the console-out handle too, whose graphics output is the display's: no
  // console starts there, and the screen keeps what it shows.
  EXPECT_NE(Bs()->ConnectController(St()->ConsoleOutHandle, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Shows(UINTN(Out->Mode->CursorColumn) - 1, UINTN(Out->Mode->CursorRow), u'S'));
  // Disconnects the child and not the controller: the console stops but the display goes on, so
  // GopHandle still finds a handle for the last check.
  ASSERT_EQ(Bs()->DisconnectController(GopHandle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(Bs()->HandleProtocol(St()->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Graphics), EFI_SUCCESS);
  void* Text = nullptr;
  EXPECT_NE(Bs()->HandleProtocol(GopHandle(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Text), EFI_SUCCESS);
}

TEST_F(GraphicsConsole, WrapsScrollsAndRefusesOffScreenPositions) {
  for (int Line = 0; Line < 25; ++Line) Write(std::u16string(1, CHAR16(u'a' + Line)) + u"\r\n");
  // 25 lines and a line feed on the last row: "a" has scrolled away.
  EXPECT_TRUE(Shows(0, 0, u'b'));
  // The 25th letter was written on row 24 and moved up by its own line feed.
  EXPECT_TRUE(Shows(0, 23, u'y'));
  EXPECT_EQ(Out->Mode->CursorRow, 24);
  ASSERT_EQ(Out->SetCursorPosition(Out, 78, 3), EFI_SUCCESS);
  // The third letter does not fit in row 3, so it wraps to the start of row 4 and leaves the
  // cursor at column 1.
  Write(u"xyz");
  EXPECT_TRUE(Shows(78, 3, u'x'));
  EXPECT_TRUE(Shows(79, 3, u'y'));
  EXPECT_TRUE(Shows(0, 4, u'z'));
  EXPECT_EQ(Out->Mode->CursorColumn, 1);
  EXPECT_EQ(Out->Mode->CursorRow, 4);
  EXPECT_EQ(Out->SetCursorPosition(Out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 25), EFI_UNSUPPORTED);
  // The two refused moves must leave the cursor where it was.
  EXPECT_EQ(Out->Mode->CursorColumn, 1);
  // The first backspace goes from column 1 to 0 and the second stays there instead of going back
  // to row 3, so Q replaces z.
  Write(u"\b\bQ");
  EXPECT_TRUE(Shows(0, 4, u'Q'));
}

// A progress bar drawn below the text area, as the boot manager's countdown draws one, goes with a clear screen.
TEST_F(GraphicsConsole, ClearingTheScreenAlsoBlanksTheBorder) {
  // Points on all four sides of the text area, which spans columns 80 to 719 and rows 100 to 499.
  const struct {
    UINTN X, Y;
  } Border[] = {{0, 0}, {799, 0}, {400, 540}, {0, 599}, {799, 599}, {10, 300}, {790, 300}};
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL White = {0xFF, 0xFF, 0xFF, 0};
  // Painted through the graphics output, behind the console's back, so the console must clear the
  // border without knowing that anything was drawn there.
  ASSERT_EQ(Gop()->Blt(Gop(), &White, EfiBltVideoFill, 0, 0, 0, 0, 800, 600, 0), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  for (const auto& [X, Y] : Border) EXPECT_EQ(Pixel(X, Y), BLACK) << X << "," << Y;
  EXPECT_EQ(Pixel(80, 100), 0x0000AAu) << "the text area takes the background colour";
  EXPECT_EQ(Pixel(719, 499), 0x0000AAu);
}

TEST_F(GraphicsConsole, OffersTheTextModesThatFitTheScreen) {
  // A mode fits if its cells do: 800 / 8 gives 100 columns and 600 / 16 gives 37 whole rows, which
  // is mode 3. The 50 rows of mode 1 would need 800 lines. Mode 4 is past the last number.
  const struct {
    UINTN Mode;
    EFI_STATUS Status;
    UINTN Columns, Rows;
  } Modes[] = {{0, EFI_SUCCESS, 80, 25},
               {1, EFI_UNSUPPORTED},
               {2, EFI_SUCCESS, 100, 31},
               {3, EFI_SUCCESS, 100, 37},
               {4, EFI_UNSUPPORTED}};
  for (const auto& Mode : Modes) {
    UINTN Columns = 0, Rows = 0;
    EXPECT_EQ(Out->QueryMode(Out, Mode.Mode, &Columns, &Rows), Mode.Status) << Mode.Mode;
    // Folds both sizes into one number, 100037 for 100 by 37, so one comparison covers them.
    if (Mode.Status == EFI_SUCCESS) EXPECT_EQ(Columns * 1000 + Rows, Mode.Columns * 1000 + Mode.Rows);
  }
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
  ASSERT_EQ(Out->SetMode(Out, 3), EFI_SUCCESS);
  Write(u"W");
  EXPECT_TRUE(Shows(0, 0, u'W', GREY, BLACK, 0, 4));
  ASSERT_EQ(Out->SetCursorPosition(Out, 99, 36), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Out->Mode->CursorVisible);

  // A loader sets a larger screen: the text modes follow it.
  ASSERT_EQ(Gop()->SetMode(Gop(), 2), EFI_SUCCESS);
  UINTN Columns = 0, Rows = 0;
  ASSERT_EQ(Out->QueryMode(Out, 3, &Columns, &Rows), EFI_SUCCESS);
  // 1024 / 8 is 128 columns and 768 / 16 is 48 rows with nothing left over, so the text now starts
  // at pixel (0,0).
  EXPECT_EQ(Columns, 128u);
  EXPECT_EQ(Rows, 48u);
  // The text mode is set anew after the screen has changed size, before anything is written in the
  // new layout.
  ASSERT_EQ(Out->SetMode(Out, 3), EFI_SUCCESS);
  ASSERT_EQ(Out->SetCursorPosition(Out, 127, 47), EFI_SUCCESS);
  Write(u"E");
  // The last cell of the last row: the screen scrolled up a row after it.
  EXPECT_TRUE(Shows(127, 46, u'E', GREY, BLACK, 0, 0));
}
}  // namespace
