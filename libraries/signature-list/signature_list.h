// One checked walk over the signature lists of a key database (PK, KEK, db, dbx, dbt), for every reader.
#pragma once

#include <span>

#include "uefi/images/image_authentication.h"

struct SIGNATURE_LIST_VIEW {
  EFI_GUID Type;
  UINTN Offset;  // of the list's header within the walked data
  UINT32 ListSize;
  UINT32 HeaderSize;
  UINT32 EntrySize;  // at least 16: an owner GUID, then the signature data
  UINTN EntryCount;
  const UINT8* Entries;  // EntryCount entries of EntrySize bytes

  const UINT8* Entry(UINTN Index) const { return Entries + Index * EntrySize; }
  EFI_GUID Owner(UINTN Index) const {
    EFI_GUID Guid;
    __builtin_memcpy(&Guid, Entry(Index), sizeof(Guid));
    return Guid;
  }
  std::span<const UINT8> Data(UINTN Index) const {
    return {Entry(Index) + sizeof(EFI_GUID), EntrySize - sizeof(EFI_GUID)};
  }
};

// Next() yields the lists one by one; it stops at the end or at the first list that is malformed: a header
// with under 28 bytes left, a size that passes the data or leaves no room for its own header, an entry
// smaller than an owner GUID, or entries that do not fill the list exactly.
class SignatureListWalker {
 public:
  SignatureListWalker(const void* Data, UINTN Size) : Data_(static_cast<const UINT8*>(Data)), Size_(Size) {}
  bool Next(SIGNATURE_LIST_VIEW* List);
  bool Malformed() const { return Malformed_; }

 private:
  const UINT8* Data_;
  UINTN Size_;
  UINTN Offset_ = 0;
  bool Malformed_ = false;
};

// Whether every list of the data is well formed (empty data is).
bool SignatureListsValid(const void* Data, UINTN Size);

// Whether an entry of a list of Type, whose data is exactly Data, is present.
bool SignatureListsContain(const void* Lists, UINTN Size, const EFI_GUID& Type, std::span<const UINT8> Data);
