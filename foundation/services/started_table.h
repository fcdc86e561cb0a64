// A driver's fixed table of the controllers it has started, each a record with a Controller member: found by
// the controller's handle, added while there is room, forgotten at Stop. Zero is an empty table.
#pragma once

#include "uefi/base.h"

template <typename RECORD, UINTN SIZE>
struct STARTED_TABLE {
  RECORD* Slots[SIZE];

  RECORD* Of(EFI_HANDLE Controller) const {
    for (RECORD* Record : Slots)
      if (Record && Record->Controller == Controller) return Record;
    return nullptr;
  }
  bool HasRoom() const {
    for (const RECORD* Record : Slots)
      if (!Record) return true;
    return false;
  }
  EFI_STATUS Add(RECORD* Record) {
    for (RECORD*& Slot : Slots) {
      if (!Slot) {
        Slot = Record;
        return EFI_SUCCESS;
      }
    }
    return EFI_OUT_OF_RESOURCES;
  }
  void Forget(const RECORD* Record) {
    for (RECORD*& Slot : Slots)
      if (Slot == Record) Slot = nullptr;
  }
  void Clear() {
    for (RECORD*& Slot : Slots) Slot = nullptr;
  }
  RECORD* const* begin() const { return Slots; }
  RECORD* const* end() const { return Slots + SIZE; }
};
