// ASCII string routines.
#include "libraries/base-additions/ascii_strings.h"

#include <algorithm>

UINTN AsciiStrLenBounded(const CHAR8* String, UINTN MaxSize) {
  if (String == nullptr) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) Length++;
  return Length;
}

BOOLEAN AsciiStrNoOverlap(const void* Start1, UINTN Size1, const void* Start2, UINTN Size2) {
  const auto First = reinterpret_cast<UINTN>(Start1);
  const auto Second = reinterpret_cast<UINTN>(Start2);
  if (First >= Second) return First - Second >= Size2;
  return Second - First >= Size1;
}

EFI_STATUS AsciiStrCopySafe(CHAR8* Destination, UINTN DestinationSize, const CHAR8* Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  if (DestinationSize == 0 || DestinationSize > MAX_ASCII_STRING_LENGTH) return EFI_INVALID_PARAMETER;
  const UINTN Length = AsciiStrLenBounded(Source, DestinationSize);
  if (Length >= DestinationSize) return EFI_BUFFER_TOO_SMALL;
  if (!AsciiStrNoOverlap(Destination, DestinationSize, Source, Length + 1)) return EFI_ACCESS_DENIED;
  std::copy(Source, Source + Length, Destination);
  Destination[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS AsciiStrCopyNSafe(CHAR8* Destination, UINTN DestinationSize, const CHAR8* Source, UINTN Count) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  if (DestinationSize == 0 || DestinationSize > MAX_ASCII_STRING_LENGTH || Count > MAX_ASCII_STRING_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Length = AsciiStrLenBounded(Source, DestinationSize);
  if (Count >= DestinationSize && Length >= DestinationSize) return EFI_BUFFER_TOO_SMALL;
  const UINTN Copied = std::min(Length, Count);
  if (!AsciiStrNoOverlap(Destination, DestinationSize, Source, Copied + 1)) return EFI_ACCESS_DENIED;
  std::copy(Source, Source + Copied, Destination);
  Destination[Copied] = 0;
  return EFI_SUCCESS;
}

INTN AsciiStrCompare(const CHAR8* First, const CHAR8* Second) {
  while (*First != 0 && *First == *Second) First++, Second++;
  return INTN(INT8(*First)) - INTN(INT8(*Second));
}

CHAR16* AsciiStrToUcs2(const CHAR8* Source, CHAR16* Destination) {
  CHAR16* Out = Destination;
  do {
    *Out++ = CHAR16(INT16(INT8(*Source)));
  } while (*Source++ != 0);
  return Destination;
}
