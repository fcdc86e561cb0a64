// One variable store (the volatile one or the non-volatile one): an image of the active bank in memory, kept
// in step with the medium, and an index that finds a variable by name and walks them in creation order.
#pragma once

#include <span>

#include "firmware-core/variables/storage.h"
#include "tolv/variable_store.h"

struct VARIABLE_KEY {
  const CHAR16* Name;
  UINTN NameSize;  // bytes, with the NUL
  const EFI_GUID* Guid;
};

struct VARIABLE_STORE {
  UINT8* Bank;  // BankSize bytes: the active bank as it is (or would be) on the medium
  UINT32 BankSize;
  UINT32 FreeOffset;          // where the next record goes
  UINT32 LiveBytes;           // bytes of the records that are current
  VARIABLE_STORAGE* Storage;  // NULL: the store lives in memory only
  UINT32 ActiveBank;
  UINT32 Generation;
  BOOLEAN Broken;     // a write to the medium failed: the image and the medium may differ
  UINT64* NextOrder;  // shared by both stores, so that orders never repeat
  // Open addressing over record offsets; 0 is an empty slot, VARIABLE_SLOT_REMOVED a removed one.
  UINT32* Slots;
  UINT32 SlotCount;  // a power of two
  UINT32 RemovedSlots;
  // Offsets of the current records, ordered by their creation order.
  UINT32* Ordered;
  UINT32 OrderedCount;
  UINT32 OrderedCapacity;
  // A replaced copy still in transition whose successor is added and checked, or 0. Retiring it is no longer
  // urgent (an added copy wins over one in transition), so it goes to the medium with the next write.
  UINT32 PendingRetire;
};

constexpr UINT32 VARIABLE_SLOT_REMOVED = 0xFFFFFFFF;
// The largest record (header, name and data) that a store takes.
constexpr UINT32 VARIABLE_MAX_RECORD_SIZE = 0x10000;

// Allocates the image and the index from runtime pool; the store is empty and not yet bound to a medium.
EFI_STATUS VarStoreCreate(VARIABLE_STORE* Store, UINT32 BankSize, UINT64* NextOrder);
void VarStoreDestroy(VARIABLE_STORE* Store);

// Reads the newest whole bank of Storage (which must hold two banks of the store's size) into the image. A
// medium without a whole bank is formatted; damaged records are dropped and the rest is rewritten compacted.
EFI_STATUS VarStoreAttach(VARIABLE_STORE* Store, VARIABLE_STORAGE* Storage);

// Writes the empty bank image (headers only) of the given size into Image.
void VarStoreFormatBank(UINT8* Image, UINT32 BankSize, UINT32 Generation);
// Whether Image holds a whole bank of BankSize bytes.
bool VarStoreBankIsValid(const UINT8* Image, UINT32 BankSize);

const VARIABLE_RECORD_HEADER* VarStoreRecord(const VARIABLE_STORE* Store, UINT32 Offset);
const CHAR16* VarStoreRecordName(const VARIABLE_STORE* Store, UINT32 Offset);
const UINT8* VarStoreRecordData(const VARIABLE_STORE* Store, UINT32 Offset);
UINTN VarStoreRecordSize(UINTN NameSize, UINTN DataSize);

// The current record of a variable, or 0.
UINT32 VarStoreFind(const VARIABLE_STORE* Store, const VARIABLE_KEY& Key);

// The first current record in creation order, the one after Offset, or 0 at the end.
UINT32 VarStoreFirst(const VARIABLE_STORE* Store);
UINT32 VarStoreNext(const VARIABLE_STORE* Store, UINT32 Offset);

struct VARIABLE_CONTENT {
  UINT32 Attributes;
  const EFI_TIME* TimeStamp;  // NULL: zero
  bool Append;                // the data is the existing variable's data followed by Data
  std::span<const UINT8> Data;
};

// Writes a variable: a new record replaces Existing (0 when there is none), keeping its creation order.
// Reclaims space when the free end is too short. EFI_OUT_OF_RESOURCES when the current records leave no room.
EFI_STATUS VarStoreWrite(VARIABLE_STORE* Store, const VARIABLE_KEY& Key, UINT32 Existing,
                         const VARIABLE_CONTENT& Content);
EFI_STATUS VarStoreDelete(VARIABLE_STORE* Store, UINT32 Offset);

// Compacts the current records to the start of a bank (for a medium, the other one) and drops the rest.
EFI_STATUS VarStoreReclaim(VARIABLE_STORE* Store);

// Bytes that variables may still take, counting reclaimable space as free.
UINT64 VarStoreCapacity(const VARIABLE_STORE* Store);
UINT64 VarStoreRemaining(const VARIABLE_STORE* Store);

// For the virtual-address change: every pointer the store keeps.
template <typename Convert>
void VarStoreConvertPointers(VARIABLE_STORE* Store, Convert&& ConvertPointer) {
  ConvertPointer(reinterpret_cast<void**>(&Store->Bank));
  ConvertPointer(reinterpret_cast<void**>(&Store->Slots));
  ConvertPointer(reinterpret_cast<void**>(&Store->Ordered));
  ConvertPointer(reinterpret_cast<void**>(&Store->NextOrder));
}
