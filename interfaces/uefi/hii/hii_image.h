// The HII image protocol: images of a package list, and drawing them.
#pragma once

#include "uefi/hii/hii_font.h"

struct EFI_HII_IMAGE_PROTOCOL;
inline constexpr EFI_GUID EFI_HII_IMAGE_PROTOCOL_GUID = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

constexpr UINT32 EFI_IMAGE_TRANSPARENT = 0x00000001;

struct EFI_IMAGE_INPUT {
  UINT32 Flags;
  UINT16 Width;
  UINT16 Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Bitmap;
};
static_assert(sizeof(EFI_IMAGE_INPUT) == 16);

using EFI_HII_DRAW_FLAGS = UINT32;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_CLIP = 0x00000001;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_TRANSPARENT = 0x00000030;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_DEFAULT = 0x00000000;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_TRANS = 0x00000010;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DRAW_FLAG_FORCE_OPAQUE = 0x00000020;
constexpr EFI_HII_DRAW_FLAGS EFI_HII_DIRECT_TO_SCREEN_FLAG = 0x00000080;

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID* ImageId,
                               const EFI_IMAGE_INPUT* Image);
  EFI_STATUS(EFIAPI* GetImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                               EFI_IMAGE_INPUT* Image);
  EFI_STATUS(EFIAPI* SetImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                               const EFI_IMAGE_INPUT* Image);
  EFI_STATUS(EFIAPI* DrawImage)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags,
                                const EFI_IMAGE_INPUT* Image, EFI_IMAGE_OUTPUT** Blt, UINTN BltX, UINTN BltY);
  EFI_STATUS(EFIAPI* DrawImageId)(const EFI_HII_IMAGE_PROTOCOL* This, EFI_HII_DRAW_FLAGS Flags,
                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId, EFI_IMAGE_OUTPUT** Blt, UINTN BltX,
                                  UINTN BltY);
};
