// Disk I/O and disk I/O 2: byte-addressed access to a medium on top of block I/O.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_DISK_IO_PROTOCOL_GUID = {
    0xce345171, 0xba0b, 0x11d2, {0x8e, 0x4f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr UINT64 EFI_DISK_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* ReadDisk)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                               void* Buffer);
  EFI_STATUS(EFIAPI* WriteDisk)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                void* Buffer);
};
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);

inline constexpr EFI_GUID EFI_DISK_IO2_PROTOCOL_GUID = {
    0x151c8eae, 0x7f2c, 0x472c, {0x9e, 0x54, 0x98, 0x28, 0x19, 0x4f, 0x6a, 0x88}};
constexpr UINT64 EFI_DISK_IO2_PROTOCOL_REVISION = 0x00020000;

struct EFI_DISK_IO2_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};

struct EFI_DISK_IO2_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* Cancel)(EFI_DISK_IO2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* ReadDiskEx)(EFI_DISK_IO2_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, EFI_DISK_IO2_TOKEN* Token,
                                 UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* WriteDiskEx)(EFI_DISK_IO2_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, EFI_DISK_IO2_TOKEN* Token,
                                  UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* FlushDiskEx)(EFI_DISK_IO2_PROTOCOL* This, EFI_DISK_IO2_TOKEN* Token);
};
static_assert(sizeof(EFI_DISK_IO2_PROTOCOL) == 40);
