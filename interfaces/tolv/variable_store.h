// The layout of Tolv's non-volatile variable store, as it lies in flash unit 1 or in a file.
//
// The store is split into two banks of equal size. A bank is a firmware-volume header (with a block map of one
// run of blocks), a store header, and the variable records. One bank is active; the other is erased, or holds the
// compacted copy while space is being reclaimed. A bank becomes valid only when its headers are written, and they
// are written last, so a cut in power leaves either the old bank or the new one whole.
//
//   bank:   VARIABLE_STORE_FV_HEADER | VARIABLE_STORE_HEADER | record | record | ... | 0xFF (erased) ...
//   record: VARIABLE_RECORD_HEADER | name (NameSize bytes, UCS-2 with NUL) | data (DataSize bytes) | pad to 8
//
// Flash can only clear bits, so a record's State moves from erased (0xFF) by clearing one bit per step:
// header written (0x7F), added (0x3F), then, while a replacement is written, in deleted transition (0x1F),
// and finally deleted (bit 4 cleared). A record that never reached "added" is ignored; one in transition
// stands only while no added copy of the same variable exists.
#pragma once

#include "uefi/base.h"

inline constexpr EFI_GUID TOLV_VARIABLE_STORE_GUID = {
    0x6a7d3c34, 0xf958, 0x4794, {0xa4, 0x6b, 0x96, 0x74, 0x92, 0x4e, 0xf1, 0x11}};

constexpr UINT32 VARIABLE_STORE_FV_SIGNATURE = SIGNATURE_32('_', 'F', 'V', 'H');
constexpr UINT8 VARIABLE_STORE_FV_REVISION = 2;
// Read and write enabled with their status, sticky write, memory mapped, erase polarity 1.
constexpr UINT32 VARIABLE_STORE_FV_ATTRIBUTES = 0x00000E36;
constexpr UINT32 VARIABLE_STORE_BLOCK_SIZE = 0x1000;

constexpr UINT8 VARIABLE_STORE_FORMAT = 1;
constexpr UINT8 VARIABLE_BANK_ACTIVE = 0xFE;
constexpr UINT8 VARIABLE_BANK_RETIRED = 0xFC;

constexpr UINT16 VARIABLE_RECORD_START_ID = 0x55AA;
constexpr UINT8 VARIABLE_STATE_ERASED = 0xFF;
constexpr UINT8 VARIABLE_STATE_HEADER_VALID = 0x7F;
constexpr UINT8 VARIABLE_STATE_ADDED = 0x3F;
constexpr UINT8 VARIABLE_STATE_IN_DELETED_TRANSITION = 0x1F;
constexpr UINT8 VARIABLE_STATE_DELETED_BIT = 0x10;
constexpr UINTN VARIABLE_RECORD_ALIGNMENT = 8;

// The sizes of the store written for QEMU's flash unit 1: two banks of 256 KiB.
constexpr UINT32 VARIABLE_BANK_SIZE = 0x40000;
constexpr UINT32 VARIABLE_STORE_SIZE = 2 * VARIABLE_BANK_SIZE;

#pragma pack(push, 1)
struct VARIABLE_STORE_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The standard firmware-volume header, with its one-run block map and the terminating zero entry.
struct VARIABLE_STORE_FV_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;  // TOLV_VARIABLE_STORE_GUID
  UINT64 FvLength;          // the bank's size
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;  // sizeof(VARIABLE_STORE_FV_HEADER)
  UINT16 Checksum;      // the 16-bit words of the header sum to 0
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
  VARIABLE_STORE_BLOCK_MAP_ENTRY BlockMap[2];
};
static_assert(sizeof(VARIABLE_STORE_FV_HEADER) == 0x48);
static_assert(offsetof(VARIABLE_STORE_FV_HEADER, FvLength) == 0x20);
static_assert(offsetof(VARIABLE_STORE_FV_HEADER, Signature) == 0x28);
static_assert(offsetof(VARIABLE_STORE_FV_HEADER, HeaderLength) == 0x30);
static_assert(offsetof(VARIABLE_STORE_FV_HEADER, BlockMap) == 0x38);

struct VARIABLE_STORE_HEADER {
  EFI_GUID Signature;  // TOLV_VARIABLE_STORE_GUID
  UINT32 Size;         // from this header to the bank's end
  UINT32 Generation;   // the bank with the higher generation is the newer one
  UINT8 Format;        // VARIABLE_STORE_FORMAT
  UINT8 State;         // VARIABLE_BANK_ACTIVE, or VARIABLE_BANK_RETIRED once a newer bank is whole
  UINT16 Reserved;
  UINT32 Reserved2;
};
static_assert(sizeof(VARIABLE_STORE_HEADER) == 32);
static_assert(offsetof(VARIABLE_STORE_HEADER, State) == 25);

struct VARIABLE_RECORD_HEADER {
  UINT16 StartId;  // VARIABLE_RECORD_START_ID
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  UINT32 NameSize;
  UINT32 DataSize;
  UINT64 Order;        // creation order; a rewrite keeps it, so enumeration is stable
  EFI_TIME TimeStamp;  // for time-based authenticated variables, zero otherwise
  EFI_GUID VendorGuid;
};
static_assert(sizeof(VARIABLE_RECORD_HEADER) == 56);
static_assert(offsetof(VARIABLE_RECORD_HEADER, Order) == 16);
static_assert(offsetof(VARIABLE_RECORD_HEADER, VendorGuid) == 40);
#pragma pack(pop)

constexpr UINT32 VARIABLE_RECORDS_OFFSET = sizeof(VARIABLE_STORE_FV_HEADER) + sizeof(VARIABLE_STORE_HEADER);
static_assert(VARIABLE_RECORDS_OFFSET % VARIABLE_RECORD_ALIGNMENT == 0);
