// Firmware volume block access: the blocks of a volume on flash, for the variable store and the volume driver.
#pragma once

#include "pi/firmware_volume.h"

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID = {
    0x8f644fa9, 0xe850, 0x4db1, {0x9c, 0xe2, 0x0b, 0x44, 0x69, 0x8e, 0x8d, 0xa4}};
inline constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID;

// Ends the (Lba, NumberOfBlocks) pairs that EraseBlocks takes.
constexpr EFI_LBA EFI_LBA_LIST_TERMINATOR = 0xFFFFFFFFFFFFFFFFULL;

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetAttributes)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_FVB_ATTRIBUTES_2* Attributes);
  EFI_STATUS(EFIAPI* SetAttributes)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_FVB_ATTRIBUTES_2* Attributes);
  EFI_STATUS(EFIAPI* GetPhysicalAddress)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                         EFI_PHYSICAL_ADDRESS* Address);
  EFI_STATUS(EFIAPI* GetBlockSize)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN* BlockSize,
                                   UINTN* NumberOfBlocks);
  EFI_STATUS(EFIAPI* Read)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN Offset, UINTN* NumBytes,
                           UINT8* Buffer);
  EFI_STATUS(EFIAPI* Write)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_LBA Lba, UINTN Offset, UINTN* NumBytes,
                            UINT8* Buffer);
  EFI_STATUS(EFIAPI* EraseBlocks)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, ...);
  EFI_HANDLE ParentHandle;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 64);
using EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL = EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;
