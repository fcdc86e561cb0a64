// The quiet-boot logo: BMP images become GOP blt buffers and are drawn on the console's display, from the logo
// supplier when there is one, else from the logo file of a firmware volume; the boot-logo protocol learns
// where they are.
#include "boot-manager/bds/bds.h"
#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/dxe-services/fv_sections.h"
#include "tolv/boot_manager.h"
#include "uefi/console/graphics_output.h"
#include "uefi/console/simple_text.h"

namespace {
constexpr UINTN BMP_HEADERS_SIZE = 54;
constexpr UINT32 BMP_INFO_HEADER_SIZE = 40;
constexpr UINT32 PLACE_CENTRE = 8;
constexpr UINT32 PLACE_CUSTOMISED = 9;
constexpr BOOLEAN LOGO_ONLY = FALSE;
constexpr UINT8 SECTION_RAW = 0x19;

struct BMP_HEADERS {
  UINT32 FileSize;
  UINT32 PixelOffset;
  UINT32 InfoSize;
  UINT32 Width;
  UINT32 Height;
  UINT16 BitsPerPixel;
  UINT32 Compression;
};

BMP_HEADERS ReadHeaders(const UINT8* Image) {
  ByteReader Reader(Image, BMP_HEADERS_SIZE);
  BMP_HEADERS Headers{};
  Reader.Seek(2);
  Headers.FileSize = Reader.Take<UINT32>();
  Reader.Seek(10);
  Headers.PixelOffset = Reader.Take<UINT32>();
  Headers.InfoSize = Reader.Take<UINT32>();
  Headers.Width = Reader.Take<UINT32>();
  Headers.Height = Reader.Take<UINT32>();
  Reader.Take<UINT16>();  // planes
  Headers.BitsPerPixel = Reader.Take<UINT16>();
  Headers.Compression = Reader.Take<UINT32>();
  return Headers;
}

UINTN ColourTableEntries(UINT16 BitsPerPixel) {
  switch (BitsPerPixel) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL FromTable(const UINT8* Table, UINTN Index) {
  const UINT8* Entry = Table + Index * 4;
  return {Entry[0], Entry[1], Entry[2], 0};
}

// One row of the file into one row of the buffer; Width pixels, never more.
void ConvertRow(const UINT8* Row, const UINT8* Table, UINT16 BitsPerPixel, UINT32 Width,
                EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Out) {
  for (UINT32 X = 0; X < Width; X++) {
    switch (BitsPerPixel) {
      case 1: Out[X] = FromTable(Table, (Row[X / 8] >> (7 - X % 8)) & 1); break;
      case 4: Out[X] = FromTable(Table, (X % 2 == 0) ? Row[X / 2] >> 4 : Row[X / 2] & 0x0F); break;
      case 8: Out[X] = FromTable(Table, Row[X]); break;
      default: Out[X] = {Row[3 * X], Row[3 * X + 1], Row[3 * X + 2], 0}; break;
    }
  }
}

struct RECTANGLE {
  UINTN X, Y, Width, Height;
};

bool Place(UINT32 Attribute, INTN ScreenWidth, INTN ScreenHeight, INTN Width, INTN Height, INTN X, INTN Y, INTN* Left,
           INTN* Top) {
  switch (Attribute) {
    case 0: *Left = X, *Top = Y; break;
    case 1: *Left = (ScreenWidth - Width) / 2, *Top = Y; break;
    case 2: *Left = ScreenWidth - Width - X, *Top = Y; break;
    case 3: *Left = ScreenWidth - Width - X, *Top = (ScreenHeight - Height) / 2; break;
    case 4: *Left = ScreenWidth - Width - X, *Top = ScreenHeight - Height - Y; break;
    case 5: *Left = (ScreenWidth - Width) / 2, *Top = ScreenHeight - Height - Y; break;
    case 6: *Left = X, *Top = ScreenHeight - Height - Y; break;
    case 7: *Left = X, *Top = (ScreenHeight - Height) / 2; break;
    case PLACE_CENTRE: *Left = (ScreenWidth - Width) / 2, *Top = (ScreenHeight - Height) / 2; break;
    case PLACE_CUSTOMISED: *Left = (ScreenWidth - Width) / 2, *Top = ScreenHeight * 382 / 1000 - Height / 2; break;
    default: *Left = X, *Top = Y; break;
  }
  return *Left >= 0 && *Top >= 0;
}

RECTANGLE Union(const RECTANGLE& A, const RECTANGLE& B) {
  const UINTN Left = A.X < B.X ? A.X : B.X;
  const UINTN Top = A.Y < B.Y ? A.Y : B.Y;
  const UINTN Right = A.X + A.Width > B.X + B.Width ? A.X + A.Width : B.X + B.Width;
  const UINTN Bottom = A.Y + A.Height > B.Y + B.Height ? A.Y + A.Height : B.Y + B.Height;
  return {Left, Top, Right - Left, Bottom - Top};
}
}  // namespace

EFI_STATUS LogoBmpToBlt(const void* BmpImage, UINTN BmpImageSize, void** GopBlt, UINTN* GopBltSize, UINTN* PixelHeight,
                        UINTN* PixelWidth) {
  if (!BmpImage || !GopBlt || !GopBltSize || !PixelHeight || !PixelWidth) return EFI_INVALID_PARAMETER;
  const auto* Image = static_cast<const UINT8*>(BmpImage);
  if (BmpImageSize < BMP_HEADERS_SIZE) return EFI_INVALID_PARAMETER;
  const BMP_HEADERS Bmp = ReadHeaders(Image);
  if (Image[0] != 'B' || Image[1] != 'M' || Bmp.Compression != 0 || Bmp.InfoSize != BMP_INFO_HEADER_SIZE)
    return EFI_UNSUPPORTED;
  if (Bmp.Width == 0 || Bmp.Height == 0) return EFI_INVALID_PARAMETER;
  // In 64 bits: a huge width must not wrap into a small row.
  const UINT64 BytesPerRow = ((UINT64(Bmp.Width) * Bmp.BitsPerPixel + 31) / 8) & ~UINT64(3);
  const UINT64 PixelBytes = BytesPerRow * Bmp.Height;
  if (BytesPerRow > 0xFFFFFFFFULL / Bmp.Height || Bmp.FileSize != BmpImageSize || Bmp.PixelOffset > Bmp.FileSize ||
      Bmp.FileSize - Bmp.PixelOffset != PixelBytes)
    return EFI_INVALID_PARAMETER;
  if (Bmp.PixelOffset < BMP_HEADERS_SIZE ||
      Bmp.PixelOffset - BMP_HEADERS_SIZE < ColourTableEntries(Bmp.BitsPerPixel) * 4)
    return EFI_INVALID_PARAMETER;
  // Before the buffer is sized: with no bits a pixel, a few bytes would announce billions of pixels.
  if (Bmp.BitsPerPixel != 1 && Bmp.BitsPerPixel != 4 && Bmp.BitsPerPixel != 8 && Bmp.BitsPerPixel != 24)
    return EFI_UNSUPPORTED;
  const UINT64 Pixels = UINT64(Bmp.Width) * Bmp.Height;
  if (Pixels > ~UINT64(0) / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)) return EFI_UNSUPPORTED;
  const UINTN BltSize = UINTN(Pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));

  if (*GopBlt == nullptr) {
    *GopBlt = PoolAlloc(BltSize);
    if (*GopBlt == nullptr) return EFI_OUT_OF_RESOURCES;
    *GopBltSize = BltSize;
  } else if (*GopBltSize < BltSize) {
    *GopBltSize = BltSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  *PixelWidth = Bmp.Width;
  *PixelHeight = Bmp.Height;
  const UINT8* Table = Image + BMP_HEADERS_SIZE;
  const UINT8* Pixel = Image + Bmp.PixelOffset;
  auto* Blt = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(*GopBlt);
  for (UINT32 Row = 0; Row < Bmp.Height; Row++) {
    ConvertRow(Pixel + UINTN(Row) * BytesPerRow, Table, Bmp.BitsPerPixel, Bmp.Width,
               Blt + UINTN(Bmp.Height - 1 - Row) * Bmp.Width);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LogoShow(const EFI_GUID* LogoFile) {
  EFI_SYSTEM_TABLE* St = LibSystemTable;
  void* Interface = nullptr;
  if (!St->ConsoleOutHandle ||
      EFI_ERROR(LibBootServices->HandleProtocol(St->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Interface)))
    return EFI_UNSUPPORTED;
  auto* Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Interface);
  BOOT_LOGO_PROTOCOL* BootLogo = nullptr;
  if (EFI_ERROR(
          LibBootServices->LocateProtocol(&BOOT_LOGO_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&BootLogo))))
    BootLogo = nullptr;
  if (St->ConOut) St->ConOut->EnableCursor(St->ConOut, FALSE);
  LOGO_BADGING_PROTOCOL* Supplier = nullptr;
  if (EFI_ERROR(
          LibBootServices->LocateProtocol(&LOGO_BADGING_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Supplier))))
    Supplier = nullptr;
  if (!Gop->Mode || !Gop->Mode->Info) return EFI_UNSUPPORTED;
  const INTN ScreenWidth = Gop->Mode->Info->HorizontalResolution;
  const INTN ScreenHeight = Gop->Mode->Info->VerticalResolution;

  EFI_STATUS Status = EFI_SUCCESS;
  PoolPtr<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Blt;
  UINTN Drawn = 0;
  RECTANGLE Box{};
  UINT32 Instance = 0;
  for (;;) {
    UINT8* Data = nullptr;
    UINTN DataSize = 0;
    UINT32 Attribute = LOGO_ONLY ? PLACE_CUSTOMISED : PLACE_CENTRE;
    INTN X = 0, Y = 0;
    if (Supplier) {
      UINT32 Format = 0;
      Status = Supplier->GetImage(Supplier, &Instance, &Format, &Data, &DataSize, &Attribute, &X, &Y);
      if (EFI_ERROR(Status)) break;
      if (Format != LOGO_FORMAT_BMP) {
        PoolFree(Data);
        continue;
      }
    } else {
      void* Section = nullptr;
      if (EFI_ERROR(FvReadSectionAnyFv(LogoFile, SECTION_RAW, 0, &Section, &DataSize))) return EFI_UNSUPPORTED;
      Data = static_cast<UINT8*>(Section);
    }
    PoolPtr<UINT8> Owned(Data);
    Blt.Reset();
    void* Buffer = nullptr;
    UINTN BufferSize = 0, Width = 0, Height = 0;
    Status = LogoBmpToBlt(Data, DataSize, &Buffer, &BufferSize, &Height, &Width);
    Blt.Reset(static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(Buffer));
    if (EFI_ERROR(Status)) {
      if (!Supplier) return Status;
      continue;
    }
    INTN Left = 0, Top = 0;
    if (Place(Attribute, ScreenWidth, ScreenHeight, INTN(Width), INTN(Height), X, Y, &Left, &Top)) {
      Status = Gop->Blt(Gop, Blt.Get(), EfiBltBufferToVideo, 0, 0, UINTN(Left), UINTN(Top), Width, Height,
                        Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
      if (!EFI_ERROR(Status)) {
        const RECTANGLE Here = {UINTN(Left), UINTN(Top), Width, Height};
        Box = Drawn++ ? Union(Box, Here) : Here;
      }
    }
    if (!Supplier) break;
  }
  if (!BootLogo || Drawn == 0) return Status;
  if (Drawn > 1) {
    // Several logos: the box is read back from the screen.
    Blt.Reset();
    if (Box.Height && Box.Width > ~UINTN(0) / Box.Height) return EFI_UNSUPPORTED;
    const UINTN Pixels = Box.Width * Box.Height;
    if (Pixels > ~UINTN(0) / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)) return EFI_UNSUPPORTED;
    Blt.Reset(
        static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(PoolAllocZeroed(Pixels * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))));
    if (!Blt) return EFI_OUT_OF_RESOURCES;
    Status = Gop->Blt(Gop, Blt.Get(), EfiBltVideoToBltBuffer, Box.X, Box.Y, 0, 0, Box.Width, Box.Height,
                      Box.Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL));
    if (EFI_ERROR(Status)) return Status;
  }
  return BootLogo->SetBootLogo(BootLogo, Blt.Get(), Box.X, Box.Y, Box.Width, Box.Height);
}

EFI_STATUS LogoHide() {
  if (LibSystemTable->ConOut) LibSystemTable->ConOut->EnableCursor(LibSystemTable->ConOut, TRUE);
  return EFI_SUCCESS;
}
