// Block I/O and block I/O 2: whole blocks of a medium, synchronously and with completion tokens.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = (2 << 16) | 31;

// Revision 2 adds LowestAlignedLba and LogicalBlocksPerPhysicalBlock, revision 3 the transfer granularity.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_STATUS(EFIAPI* Reset)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* ReadBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                 void* Buffer);
  EFI_STATUS(EFIAPI* WriteBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  void* Buffer);
  EFI_STATUS(EFIAPI* FlushBlocks)(EFI_BLOCK_IO_PROTOCOL* This);
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);

inline constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = {
    0xa77b2472, 0xe282, 0x4e9f, {0xa2, 0x45, 0xc2, 0xc0, 0xe2, 0x7b, 0xbc, 0xc1}};

struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};

struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_STATUS(EFIAPI* Reset)(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI* ReadBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA LBA,
                                   EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* WriteBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA LBA,
                                    EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* FlushBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token);
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
