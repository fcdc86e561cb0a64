// Hash indexes of the core: a set of live pointers (handles, events, images), which tells a live record from a
// dead one without reading the dead one's memory, and an index from a GUID to the record that carries it.
// Both grow by rehashing into a table twice the size; lookups cost the same with ten entries or ten thousand.
#pragma once

#include "uefi/base.h"

class POINTER_SET {
 public:
  void Reset();
  bool Contains(const void* Pointer) const;
  EFI_STATUS Insert(const void* Pointer);
  void Remove(const void* Pointer);
  UINTN Count() const { return Count_; }

 private:
  EFI_STATUS Grow();
  UINTN* Slots_ = nullptr;  // 0 empty, 1 removed, else the pointer
  UINTN Capacity_ = 0;
  UINTN Count_ = 0;
  UINTN Used_ = 0;
};

// Maps a GUID to a record; the record keeps the GUID, which KeyOf finds from it.
class GUID_INDEX {
 public:
  using KEY_OF = const EFI_GUID* (*)(const void* Record);
  void Reset(KEY_OF KeyOf);
  void* Find(const EFI_GUID& Guid) const;
  EFI_STATUS Insert(void* Record);
  void Remove(void* Record);

 private:
  EFI_STATUS Grow();
  void** Slots_ = nullptr;
  UINTN Capacity_ = 0;
  UINTN Count_ = 0;
  UINTN Used_ = 0;
  KEY_OF KeyOf_ = nullptr;
};

UINT64 GuidHash(const EFI_GUID& Guid);
