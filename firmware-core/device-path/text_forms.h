// The text forms of device-path nodes, one table for both directions: each form names its node type, its
// fixed size, and its fields in the order the text shows them, with where each lies in the node.
#pragma once

#include <span>

#include "uefi/base.h"

enum class FIELD_KIND : UINT8 {
  Hex,                // Width bytes, "0x" and upper-case digits
  Decimal,            // Width bytes
  Constant,           // Width bytes equal to Value; not shown, set when parsed
  ConstantGuid,       // 16 bytes equal to *Guid
  Guid,               // 16 bytes
  Eisa,               // a compressed EISA id: "PNP0A03", or a number when it is not one
  Enum,               // (Width bytes >> Shift) & Mask, shown by name from Names, else as a number
  Bytes,              // Width bytes as hexadecimal digit pairs
  BigEndianBytes,     // Width bytes as "0x" and digit pairs, first byte first
  Eui,                // 8 bytes as digit pairs joined by '-'
  OptionalBytesRest,  // the rest of the node as digit pairs; left out of the text when empty
  AsciiRest,          // the rest of the node as characters
  AsciiZRest,         // the rest as a NUL-terminated string, quoted
  AsciiFixed,         // Width bytes, NUL-padded
  Ucs2Rest,           // the rest as UCS-2 characters without NUL, quoted
  Ip4,                // 4 bytes; Width is the offset of a port shown after ':' when not zero (0: none)
  Ip6,                // 16 bytes; likewise
  Mac,                // 32 bytes of which the interface type at offset 36 shows 6 or all
  HdType,             // the signature type at Offset, also the MBR type before it
  HdSignature,        // by the signature type: a 32-bit number, a GUID, or nothing
  AdrList,            // the rest as 32-bit numbers, one field each
  DnsList,            // the address-family byte at Offset, then the rest as addresses, one field each
  AcpiExString,       // string number Shift of the three after the fixed part (HID, UID, CID)
  AcpiExEmpty,        // string number Shift must be empty; not shown
};

struct NAME_VALUE {
  const char* Name;
  UINT32 Value;
};

struct FIELD {
  FIELD_KIND Kind;
  UINT8 Offset;
  UINT8 Width;
  UINT8 Shift;
  UINT32 Mask;
  UINT64 Value;
  std::span<const NAME_VALUE> Names;
  const EFI_GUID* Guid;
};

constexpr UINTN FORM_MAX_FIELDS = 8;

struct NODE_FORM {
  const char* Name;
  UINT8 Type;
  UINT8 SubType;
  UINT16 Size;        // of the fixed part, with the header
  bool Tail;          // a part of varying length follows
  UINT8 ShortFields;  // fields shown in the display-only form; 0 for all
  FIELD Fields[FORM_MAX_FIELDS];
};

std::span<const NODE_FORM> NodeForms();
