// The checked reader of EFI_LOAD_OPTION records.
#include "libraries/load-option/load_option.h"

#include "foundation/memory/memory.h"

UINTN LoadOptionDescriptionSize(const void* String, UINTN Maximum) {
  const auto* Bytes = static_cast<const UINT8*>(String);
  for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= Maximum; Offset += sizeof(CHAR16)) {
    if (MemReadUnaligned16(Bytes + Offset) == 0) return Offset + sizeof(CHAR16);
  }
  return 0;
}

UINTN LoadOptionPathSize(const void* Path, UINTN Maximum) {
  const auto* Bytes = static_cast<const UINT8*>(Path);
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Maximum) {
    const UINT8 Type = Bytes[Offset];
    const UINT8 SubType = Bytes[Offset + 1];
    const UINT16 Length = MemReadUnaligned16(Bytes + Offset + 2);
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    }
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Maximum - Offset) return 0;
    Offset += Length;
  }
  return 0;
}

BOOLEAN LoadOptionSplit(const void* Buffer, UINTN Size, LOAD_OPTION_VIEW* View) {
  if (Buffer == nullptr || Size <= LOAD_OPTION_HEADER_SIZE) return FALSE;
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  const UINT16 ListLength = MemReadUnaligned16(Bytes + 4);
  const UINTN DescriptionSize =
      LoadOptionDescriptionSize(Bytes + LOAD_OPTION_HEADER_SIZE, Size - LOAD_OPTION_HEADER_SIZE);
  if (DescriptionSize == 0) return FALSE;
  const UINTN Behind = Size - LOAD_OPTION_HEADER_SIZE - DescriptionSize;
  if (ListLength > Behind) return FALSE;
  const UINT8* List = Bytes + LOAD_OPTION_HEADER_SIZE + DescriptionSize;
  UINTN PathSize = 0;
  if (ListLength != 0) {
    PathSize = LoadOptionPathSize(List, ListLength);
    if (PathSize == 0) return FALSE;
  }
  View->Attributes = MemReadUnaligned32(Bytes);
  View->Description = reinterpret_cast<const CHAR16*>(Bytes + LOAD_OPTION_HEADER_SIZE);
  View->DescriptionSize = DescriptionSize;
  View->FilePathList = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(List);
  View->FilePathListLength = ListLength;
  View->PathSize = PathSize;
  View->Optional = List + ListLength;
  View->OptionalSize = Behind - ListLength;
  return TRUE;
}
