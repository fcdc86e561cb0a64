// The universal graphics adapter drawing protocol, which graphics output replaced; still found on old adapters.
#pragma once

#include "uefi/base.h"

struct EFI_UGA_DRAW_PROTOCOL;
inline constexpr EFI_GUID EFI_UGA_DRAW_PROTOCOL_GUID = {
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};

struct EFI_UGA_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_UGA_PIXEL) == 4);

union EFI_UGA_PIXEL_UNION {
  EFI_UGA_PIXEL Pixel;
  UINT32 Raw;
};

enum EFI_UGA_BLT_OPERATION : UINT32 {
  EfiUgaVideoFill,
  EfiUgaVideoToBltBuffer,
  EfiUgaBltBufferToVideo,
  EfiUgaVideoToVideo,
  EfiUgaBltMax
};

struct EFI_UGA_DRAW_PROTOCOL {
  EFI_STATUS(EFIAPI* GetMode)(EFI_UGA_DRAW_PROTOCOL* This, UINT32* HorizontalResolution, UINT32* VerticalResolution,
                              UINT32* ColorDepth, UINT32* RefreshRate);
  EFI_STATUS(EFIAPI* SetMode)(EFI_UGA_DRAW_PROTOCOL* This, UINT32 HorizontalResolution, UINT32 VerticalResolution,
                              UINT32 ColorDepth, UINT32 RefreshRate);
  EFI_STATUS(EFIAPI* Blt)(EFI_UGA_DRAW_PROTOCOL* This, EFI_UGA_PIXEL* BltBuffer, EFI_UGA_BLT_OPERATION BltOperation,
                          UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                          UINTN Height, UINTN Delta);
};
