// Where SEC finds the firmware volumes in flash. The flash layout tool fills this record in the SEC blob,
// SEC_ROM_LAYOUT_OFFSET_FROM_END bytes before the end of the ROM; SEC copies each volume's stored bytes to its
// RAM window and fills the rest of the window with the erase value. Volume 0 is the boot volume.
#pragma once

#include "uefi/base.h"

struct SEC_VOLUME_COPY {
  UINT32 FlashAddress;
  UINT32 StoredSize;
  UINT32 RamBase;
  UINT32 WindowSize;
};
static_assert(sizeof(SEC_VOLUME_COPY) == 16);

constexpr UINTN SEC_ROM_VOLUMES = 4;

struct SEC_ROM_LAYOUT {
  UINT64 Signature;
  UINT32 VolumeCount;
  UINT8 ErasedByte;
  UINT8 Reserved[3];
  SEC_VOLUME_COPY Volumes[SEC_ROM_VOLUMES];
};
static_assert(sizeof(SEC_ROM_LAYOUT) == 80);
static_assert(offsetof(SEC_ROM_LAYOUT, Volumes) == 16);

constexpr UINT64 SEC_ROM_LAYOUT_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'R', 'o', 'm', '1');
constexpr UINTN SEC_ROM_LAYOUT_OFFSET_FROM_END = 0x60;
