// The base-library additions that need boot services: runtime pool, freeing pages, device-path instances, and
// text drawn at a pixel position of the graphics console.
#pragma once

#include "uefi/console/graphics_output.h"
#include "uefi/device-path/device_path.h"

EFI_STATUS PoolFreePages(void* Address, UINTN Pages);
// Runtime-services data, NULL on failure.
void* PoolAllocRuntime(UINTN Size);
void* PoolAllocRuntimeCopy(UINTN Size, const void* Source);

// A new pool path: Path with Instance appended as a further instance, through the device-path utilities; NULL
// without them.
EFI_DEVICE_PATH_PROTOCOL* DevPathAppendInstance(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                                const EFI_DEVICE_PATH_PROTOCOL* Instance);

// Text colours of the EFI text attribute (0-15) as pixels.
extern const EFI_GRAPHICS_OUTPUT_BLT_PIXEL TEXT_ATTRIBUTE_COLOURS[16];

// Draws Text at pixel (X, Y) of the console's graphics output (or its UGA draw protocol when it has no graphics
// output) with the HII font; a NULL colour is the text console's current one. Returns the glyphs drawn, also in
// *GlyphCount when given; 0 when there is no graphics console, text console or font protocol.
UINTN BdsPrintAt(UINTN X, UINTN Y, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
                 const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background, const CHAR16* Text, UINTN* GlyphCount);
// The same with a format and its arguments, at most CONSOLE_PRINT_MAX_CHARS characters.
UINTN EFIAPI BdsPrintAtFormatted(UINTN X, UINTN Y, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Foreground,
                                 const EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Background, const CHAR16* Format, ...);
