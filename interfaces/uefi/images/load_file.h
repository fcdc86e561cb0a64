// Load file and load file 2: a device that hands over a file by device path (a boot image, or any other file).
#pragma once

#include "uefi/device-path/device_path.h"

struct EFI_LOAD_FILE_PROTOCOL;
inline constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56ec3091, 0x954c, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

// A NULL Buffer, or one smaller than the file, gets EFI_BUFFER_TOO_SMALL and the size in *BufferSize.
// Load file 2 takes BootPolicy FALSE only.
struct EFI_LOAD_FILE_PROTOCOL {
  EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                               UINTN* BufferSize, void* Buffer);
};
using EFI_LOAD_FILE2_PROTOCOL = EFI_LOAD_FILE_PROTOCOL;
