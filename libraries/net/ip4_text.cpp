// Dotted-decimal IPv4 text for the setup forms.
#include "libraries/net/ip4_text.h"

#include <bit>

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"

namespace {

template <typename Char>
BOOLEAN IsDigit(Char Value) {
  return Value >= '0' && Value <= '9';
}

// Characters of one address text starting at Text, up to a blank or the end.
UINTN WordLength(const CHAR16* Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u' ') ++Length;
  return Length;
}

// The dotted parse over Length characters.
template <typename Char>
EFI_STATUS ParseSpan(const Char* Text, UINTN Length, EFI_IPv4_ADDRESS* Address) {
  UINT8 Parts[4] = {};
  UINTN Count = 0;
  UINTN Index = 0;
  for (;;) {
    UINT32 Value = 0;
    while (Index < Length && IsDigit(Text[Index])) {
      Value = Value * 10 + UINT32(Text[Index++] - '0');
      if (Value > 255) return EFI_INVALID_PARAMETER;
    }
    if (Count == 4) return EFI_INVALID_PARAMETER;
    Parts[Count++] = UINT8(Value);
    if (Index == Length) break;
    if (Text[Index] != '.') return EFI_INVALID_PARAMETER;
    ++Index;
    if (Index == Length) break;  // one dot may end the text; it starts no part
  }
  if (Count != 4) return EFI_INVALID_PARAMETER;
  MemCopy(Address->Addr, Parts, 4);
  return EFI_SUCCESS;
}

UINTN PrintByte(UINT8 Value, CHAR16* Text) {
  CHAR16 Digits[3];
  UINTN Count = 0;
  do {
    Digits[Count++] = CHAR16(u'0' + Value % 10);
    Value = UINT8(Value / 10);
  } while (Value != 0);
  for (UINTN Index = 0; Index < Count; ++Index) Text[Index] = Digits[Count - 1 - Index];
  return Count;
}

// Writes the dotted text without a NUL; returns its length (at most 15).
UINTN PrintAddress(const EFI_IPv4_ADDRESS* Address, CHAR16* Text) {
  UINTN Length = 0;
  for (UINTN Part = 0; Part < 4; ++Part) {
    if (Part) Text[Length++] = u'.';
    Length += PrintByte(Address->Addr[Part], Text + Length);
  }
  return Length;
}

}  // namespace

EFI_STATUS Ip4Cfg2ParseDotted(const CHAR16* Text, EFI_IPv4_ADDRESS* Address) {
  UINTN Length = 0;
  while (Text[Length] != 0) ++Length;
  return ParseSpan(Text, Length, Address);
}

EFI_STATUS Ip4ParseDottedAscii(const CHAR8* Text, EFI_IPv4_ADDRESS* Address) {
  UINTN Length = 0;
  while (Text[Length] != 0) ++Length;
  return ParseSpan(Text, Length, Address);
}

EFI_STATUS Ip4Cfg2ParseDottedList(const CHAR16* Text, EFI_IPv4_ADDRESS** Addresses, UINTN* Count) {
  *Addresses = nullptr;
  *Count = 0;
  if (!Text) return EFI_SUCCESS;
  UINTN Words = 0;
  for (const CHAR16* Char = Text; *Char;) {
    if (*Char == u' ') {
      ++Char;
      continue;
    }
    ++Words;
    Char += WordLength(Char);
  }
  if (Words == 0) return EFI_SUCCESS;
  PoolPtr<EFI_IPv4_ADDRESS> List(static_cast<EFI_IPv4_ADDRESS*>(PoolAllocZeroed(Words * sizeof(EFI_IPv4_ADDRESS))));
  if (!List) return EFI_OUT_OF_RESOURCES;
  UINTN Parsed = 0;
  for (const CHAR16* Char = Text; *Char;) {
    if (*Char == u' ') {
      ++Char;
      continue;
    }
    const UINTN Length = WordLength(Char);
    if (EFI_ERROR(ParseSpan(Char, Length, &List[Parsed++]))) return EFI_INVALID_PARAMETER;
    Char += Length;
  }
  *Addresses = List.Release();
  *Count = Parsed;
  return EFI_SUCCESS;
}

void Ip4Cfg2PrintDotted(const EFI_IPv4_ADDRESS* Address, CHAR16* Text) { Text[PrintAddress(Address, Text)] = 0; }

void Ip4Cfg2PrintDottedList(const EFI_IPv4_ADDRESS* Addresses, UINTN Count, CHAR16* Text, UINTN Capacity) {
  if (Count == 0 || Capacity == 0) return;
  UINTN Used = 0;
  CHAR16 Word[16];
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN Length = PrintAddress(&Addresses[Index], Word);
    const UINTN Needed = (Used ? 1 : 0) + Length;
    if (Used + Needed + 1 > Capacity) break;
    if (Used) Text[Used++] = u' ';
    MemCopy(Text + Used, Word, Length * sizeof(CHAR16));
    Used += Length;
  }
  Text[Used] = 0;
}

UINTN Ip4Cfg2MaskPrefixLength(const EFI_IPv4_ADDRESS* Mask) {
  const UINT32 Host =
      UINT32(Mask->Addr[0]) << 24 | UINT32(Mask->Addr[1]) << 16 | UINT32(Mask->Addr[2]) << 8 | Mask->Addr[3];
  const UINT32 Inverse = ~Host;
  if (((Inverse + 1) & Inverse) != 0) return 0;
  return UINTN(std::popcount(Host));
}
