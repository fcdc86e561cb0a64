// The signature-list walk.
#include "libraries/signature-list/signature_list.h"

bool SignatureListWalker::Next(SIGNATURE_LIST_VIEW* List) {
  if (Malformed_ || Offset_ == Size_) return false;
  const UINTN Left = Size_ - Offset_;
  EFI_SIGNATURE_LIST Header;
  if (Left < sizeof(Header)) {
    Malformed_ = true;
    return false;
  }
  __builtin_memcpy(&Header, Data_ + Offset_, sizeof(Header));
  const UINT64 Fixed = UINT64(sizeof(Header)) + Header.SignatureHeaderSize;
  if (Header.SignatureListSize > Left || Header.SignatureListSize < Fixed || Header.SignatureSize < sizeof(EFI_GUID) ||
      (Header.SignatureListSize - Fixed) % Header.SignatureSize != 0) {
    Malformed_ = true;
    return false;
  }
  List->Type = Header.SignatureType;
  List->Offset = Offset_;
  List->ListSize = Header.SignatureListSize;
  List->HeaderSize = Header.SignatureHeaderSize;
  List->EntrySize = Header.SignatureSize;
  List->EntryCount = (Header.SignatureListSize - Fixed) / Header.SignatureSize;
  List->Entries = Data_ + Offset_ + Fixed;
  Offset_ += Header.SignatureListSize;
  return true;
}

bool SignatureListsValid(const void* Data, UINTN Size) {
  SignatureListWalker Walker(Data, Size);
  SIGNATURE_LIST_VIEW List;
  while (Walker.Next(&List)) {
  }
  return !Walker.Malformed();
}

bool SignatureListsContain(const void* Lists, UINTN Size, const EFI_GUID& Type, std::span<const UINT8> Data) {
  SignatureListWalker Walker(Lists, Size);
  SIGNATURE_LIST_VIEW List;
  while (Walker.Next(&List)) {
    if (!(List.Type == Type) || List.EntrySize != Data.size() + sizeof(EFI_GUID)) continue;
    for (UINTN Index = 0; Index < List.EntryCount; Index++) {
      if (__builtin_memcmp(List.Data(Index).data(), Data.data(), Data.size()) == 0) return true;
    }
  }
  return false;
}
