// Open-addressing hash tables over the core's own pool.
#include "firmware-core/dxe/support/index.h"

#include "firmware-core/dxe/core_private.h"

namespace {
// Capacities must stay powers of two, because probes wrap with & (Capacity_ - 1); doubling from 64
// keeps that true.
constexpr UINTN INITIAL_CAPACITY = 64;
// Must be 0, since Grow relies on CoreAlloc's zeroed memory being a table of empty slots.
constexpr UINTN EMPTY = 0;
constexpr UINTN REMOVED = 1;

// Slots are picked by the low bits, which are alike in aligned pointers, so the high bits are
// folded down into them.
UINT64 MixPointer(UINTN Value) {
  Value ^= Value >> 33;
  Value *= 0xff51afd7ed558ccdULL;
  Value ^= Value >> 33;
  return Value;
}
}  // namespace

UINT64 GuidHash(const EFI_GUID& Guid) {
  UINT64 Low, High;
  __builtin_memcpy(&Low, &Guid, 8);
  __builtin_memcpy(&High, reinterpret_cast<const UINT8*>(&Guid) + 8, 8);
  return MixPointer(Low * 31 + High);
}

void POINTER_SET::Reset() { *this = POINTER_SET(); }

// Compares addresses only and never reads through Pointer, so a pointer to freed memory may be
// asked about. Null and address 1 are refused because they double as slot markers.
bool POINTER_SET::Contains(const void* Pointer) const {
  const auto Key = reinterpret_cast<UINTN>(Pointer);
  if (Capacity_ == 0 || Key <= REMOVED) return false;
  // The loop has no other bound than an empty slot; Insert guarantees one by keeping at least half
  // of the table empty.
  for (UINTN Slot = MixPointer(Key) & (Capacity_ - 1);; Slot = (Slot + 1) & (Capacity_ - 1)) {
    if (Slots_[Slot] == Key) return true;
    if (Slots_[Slot] == EMPTY) return false;
  }
}

// Called when used slots would pass half of the capacity. At 64 slots with 32 used, 16 live
// entries give 17 * 4 = 68 > 64 and the table doubles to 128; with 15 live, 64 > 64 fails and it
// is rebuilt at 64, which sheds the removed markers.
EFI_STATUS POINTER_SET::Grow() {
  // Removed slots count as used; a table full of them is rehashed at its own size.
  const UINTN NewCapacity = Capacity_ == 0                 ? INITIAL_CAPACITY
                            : (Count_ + 1) * 4 > Capacity_ ? Capacity_ * 2
                                                           : Capacity_;
  auto* NewSlots = static_cast<UINTN*>(CoreAlloc(NewCapacity * sizeof(UINTN)));
  // Nothing has changed yet, so a failed allocation leaves the old table working.
  if (!NewSlots) return EFI_OUT_OF_RESOURCES;
  UINTN* OldSlots = Slots_;
  const UINTN OldCapacity = Capacity_;
  Slots_ = NewSlots;
  Capacity_ = NewCapacity;
  Count_ = Used_ = 0;
  for (UINTN Index = 0; Index < OldCapacity; ++Index) {
    // The new table has room for all live entries, so this Insert does not call Grow again.
    if (OldSlots[Index] > REMOVED) Insert(reinterpret_cast<void*>(OldSlots[Index]));
  }
  if (OldSlots) CoreFree(OldSlots);
  return EFI_SUCCESS;
}

EFI_STATUS POINTER_SET::Insert(const void* Pointer) {
  const auto Key = reinterpret_cast<UINTN>(Pointer);
  if (Key <= REMOVED) return EFI_INVALID_PARAMETER;
  if ((Used_ + 1) * 2 > Capacity_) {
    if (EFI_ERROR(Grow())) return EFI_OUT_OF_RESOURCES;
  }
  UINTN Slot = MixPointer(Key) & (Capacity_ - 1);
  while (Slots_[Slot] > REMOVED) {
    if (Slots_[Slot] == Key) return EFI_SUCCESS;
    Slot = (Slot + 1) & (Capacity_ - 1);
  }
  // A reused removed slot was already counted in Used_, which only a rebuild lowers.
  if (Slots_[Slot] == EMPTY) ++Used_;
  Slots_[Slot] = Key;
  ++Count_;
  return EFI_SUCCESS;
}

void POINTER_SET::Remove(const void* Pointer) {
  const auto Key = reinterpret_cast<UINTN>(Pointer);
  if (Capacity_ == 0 || Key <= REMOVED) return;
  for (UINTN Slot = MixPointer(Key) & (Capacity_ - 1);; Slot = (Slot + 1) & (Capacity_ - 1)) {
    if (Slots_[Slot] == EMPTY) return;
    if (Slots_[Slot] == Key) {
      // Marking the slot empty would cut the probe path of keys that were placed beyond it.
      Slots_[Slot] = REMOVED;
      --Count_;
      return;
    }
  }
}

void GUID_INDEX::Reset(KEY_OF KeyOf) {
  *this = GUID_INDEX();
  // Set after the assignment above, which clears it; Insert needs it to hash a record.
  KeyOf_ = KeyOf;
}

namespace {
void* const REMOVED_RECORD = reinterpret_cast<void*>(REMOVED);
}

void* GUID_INDEX::Find(const EFI_GUID& Guid) const {
  if (Capacity_ == 0) return nullptr;
  for (UINTN Slot = GuidHash(Guid) & (Capacity_ - 1);; Slot = (Slot + 1) & (Capacity_ - 1)) {
    void* Record = Slots_[Slot];
    if (Record == nullptr) return nullptr;
    // The marker is tested first because KeyOf_ would read through it. KeyOf_ reads live records,
    // so a record must stay valid for as long as it is indexed.
    if (Record != REMOVED_RECORD && *KeyOf_(Record) == Guid) return Record;
  }
}

EFI_STATUS GUID_INDEX::Grow() {
  const UINTN NewCapacity = Capacity_ == 0                 ? INITIAL_CAPACITY
                            : (Count_ + 1) * 4 > Capacity_ ? Capacity_ * 2
                                                           : Capacity_;
  auto** NewSlots = static_cast<void**>(CoreAlloc(NewCapacity * sizeof(void*)));
  if (!NewSlots) return EFI_OUT_OF_RESOURCES;
  void** OldSlots = Slots_;
  const UINTN OldCapacity = Capacity_;
  Slots_ = NewSlots;
  Capacity_ = NewCapacity;
  Used_ = Count_ = 0;
  for (UINTN Index = 0; Index < OldCapacity; ++Index) {
    if (OldSlots[Index] && OldSlots[Index] != REMOVED_RECORD) Insert(OldSlots[Index]);
  }
  if (OldSlots) CoreFree(OldSlots);
  return EFI_SUCCESS;
}

// Does not look for an equal GUID: two records may share one, and Find returns whichever comes
// first on the probe path.
EFI_STATUS GUID_INDEX::Insert(void* Record) {
  if ((Used_ + 1) * 2 > Capacity_) {
    if (EFI_ERROR(Grow())) return EFI_OUT_OF_RESOURCES;
  }
  UINTN Slot = GuidHash(*KeyOf_(Record)) & (Capacity_ - 1);
  while (Slots_[Slot] && Slots_[Slot] != REMOVED_RECORD) Slot = (Slot + 1) & (Capacity_ - 1);
  if (Slots_[Slot] == nullptr) ++Used_;
  Slots_[Slot] = Record;
  ++Count_;
  return EFI_SUCCESS;
}

// Hashes the GUID that the record holds now, so remove the record before freeing it or changing
// its GUID. The match is by address, which leaves other records with the same GUID in place.
void GUID_INDEX::Remove(void* Record) {
  if (Capacity_ == 0) return;
  for (UINTN Slot = GuidHash(*KeyOf_(Record)) & (Capacity_ - 1);; Slot = (Slot + 1) & (Capacity_ - 1)) {
    if (Slots_[Slot] == nullptr) return;
    if (Slots_[Slot] == Record) {
      Slots_[Slot] = REMOVED_RECORD;
      --Count_;
      return;
    }
  }
}
