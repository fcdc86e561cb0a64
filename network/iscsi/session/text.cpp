// The initiator's small text routines: iSCSI names, the MAC text of its variables, addresses, LUNs, hexadecimal
// byte strings and the random bytes of its challenges.
#include "foundation/memory/memory.h"
#include "foundation/strings/strings.h"
#include "libraries/base-additions/ascii_strings.h"
#include "libraries/net/ip4_text.h"
#include "libraries/net/nic_identity.h"
#include "network/iscsi/session/iscsi_session.h"

namespace {

// Turns the initiator's values into text and back: names, MAC addresses, IPv4 addresses, LUNs and
// byte strings. The routines share no state beyond the two digit tables and work on buffers their
// callers own. Only IscsiBytesToHexText is told the room for its text, so callers of the other
// formatters must size the buffer for the longest result.
constexpr char UPPER_HEX[] = "0123456789ABCDEF";
constexpr char LOWER_HEX[] = "0123456789abcdef";

BOOLEAN IsNameChar(CHAR8 Char) {
  return (Char >= 'a' && Char <= 'z') || (Char >= '0' && Char <= '9') || Char == '-' || Char == '.' || Char == ':';
}

}  // namespace

// Lower-cases the name in the caller's buffer while checking it, so "IQN.a" passes and comes back
// as "iqn.a". A refused name may already be partly rewritten.
EFI_STATUS IscsiNameCheck(CHAR8* Name, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Name[Index] >= 'A' && Name[Index] <= 'Z') Name[Index] = CHAR8(Name[Index] - 'A' + 'a');
    if (!IsNameChar(Name[Index])) return EFI_PROTOCOL_ERROR;
  }
  if (Length < 4 || AsciiStrCompareN(Name, "iqn.", 4) != 0) return EFI_PROTOCOL_ERROR;
  return EFI_SUCCESS;
}

// Six bytes and VLAN 5 give 17 characters, a backslash, "0005" and the NUL: 23 CHAR16 of room.
// VLAN 0 means no suffix.
void IscsiFormatMacString(const UINT8* Mac, UINTN Size, UINT16 VlanId, CHAR16* Text) {
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Size; ++Index) {
    Text[Length++] = CHAR16(UPPER_HEX[Mac[Index] >> 4]);
    Text[Length++] = CHAR16(UPPER_HEX[Mac[Index] & 0xF]);
    Text[Length++] = u'-';
  }
  if (Length) --Length;  // the last '-' gives way to the suffix or the NUL
  if (VlanId != 0) {
    Text[Length++] = u'\\';
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) Text[Length++] = CHAR16(LOWER_HEX[(VlanId >> Shift) & 0xF]);
  }
  Text[Length] = 0;
}

EFI_STATUS IscsiParseIpv4(const CHAR8* Ascii, EFI_IPv4_ADDRESS* Address) { return Ip4ParseDottedAscii(Ascii, Address); }

UINT8 IscsiMaskPrefixLength(const EFI_IPv4_ADDRESS* Mask) { return UINT8(Ip4Cfg2MaskPrefixLength(Mask)); }

EFI_STATUS IscsiParseLun(const CHAR8* Ascii, UINT8* Lun) {
  // Parsed into a local copy first, so a refused text leaves the caller's LUN untouched. "1-2"
  // gives 00 01 00 02 and four zero bytes; an empty text gives LUN 0.
  UINT8 Bytes[8] = {};
  UINTN Group = 0;
  UINTN Digits = 0;
  UINT32 Value = 0;
  for (const CHAR8* Char = Ascii; *Char; ++Char) {
    if (*Char == '-') {
      if (Digits == 0) return EFI_INVALID_PARAMETER;  // a '-' may not open a group
      Bytes[2 * Group] = UINT8(Value >> 8);
      Bytes[2 * Group + 1] = UINT8(Value);
      ++Group;
      Digits = 0;
      Value = 0;
      continue;
    }
    // Group reaches 4 after a fourth '-', and any digit after that would land past the eight
    // bytes.
    if (!AsciiCharIsHex(*Char) || Group == 4 || Digits == 4) return EFI_INVALID_PARAMETER;
    Value = Value << 4 | UINT32(AsciiCharHexValue(*Char));
    ++Digits;
  }
  if (Digits != 0) {
    Bytes[2 * Group] = UINT8(Value >> 8);
    Bytes[2 * Group + 1] = UINT8(Value);
  }
  MemCopy(Lun, Bytes, sizeof(Bytes));
  return EFI_SUCCESS;
}

// All four groups are written before the zero tail is cut, so Text needs 20 CHAR16 even for a
// short result. The bytes 00 01 00 00 00 02 00 00 print as "1-0-2", and an all-zero LUN prints as
// "0".
void IscsiPrintLun(const UINT8* Lun, CHAR16* Text) {
  UINTN Length = 0;
  UINTN KeepUpTo = 0;  // the text up to the last non-zero group
  for (UINTN Group = 0; Group < 4; ++Group) {
    if (Group) Text[Length++] = u'-';
    const UINT16 Value = UINT16(Lun[2 * Group] << 8 | Lun[2 * Group + 1]);
    BOOLEAN Started = FALSE;
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      const UINTN Digit = (Value >> Shift) & 0xF;
      if (Digit == 0 && !Started && Shift != 0) continue;
      Started = TRUE;
      Text[Length++] = CHAR16(UPPER_HEX[Digit]);
    }
    if (Value != 0 || Group == 0) KeepUpTo = Length;
  }
  Text[KeepUpTo] = 0;
}

void IscsiTrimChar(CHAR16* Text, CHAR16 Char) {
  UINTN Start = 0;
  while (Text[Start] == Char) ++Start;
  UINTN End = StrLength(Text);
  while (End > Start && Text[End - 1] == Char) --End;
  MemCopy(Text, Text + Start, (End - Start) * sizeof(CHAR16));
  Text[End - Start] = 0;
}

void IscsiAsciiToUcs2(const CHAR8* Ascii, CHAR16* Ucs2) {
  UINTN Index = 0;
  do {
    // The cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    Ucs2[Index] = UINT8(Ascii[Index]);
  } while (Ascii[Index++] != 0);
}

void IscsiUcs2ToAscii(const CHAR16* Ucs2, CHAR8* Ascii) { StrNarrowToAscii(Ucs2, Ascii); }

EFI_STATUS IscsiBytesToHexText(const UINT8* Bytes, UINTN Count, CHAR8* Text, UINTN* TextSize) {
  if (!Bytes || !Text || !TextSize || Count == 0) return EFI_INVALID_PARAMETER;
  // Two digits a byte, plus "0x" and the NUL: 2 bytes need 7. The caller learns this size on
  // success and when the buffer is too small.
  const UINTN Needed = 2 * Count + 3;
  if (*TextSize < Needed) {
    *TextSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *TextSize = Needed;
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < Count; ++Index) {
    Text[2 + 2 * Index] = UPPER_HEX[Bytes[Index] >> 4];
    Text[3 + 2 * Index] = UPPER_HEX[Bytes[Index] & 0xF];
  }
  Text[Needed - 1] = 0;
  return EFI_SUCCESS;
}

// Count holds the room on entry and the bytes written on return. Reading stops at the first
// non-hex character or when the room is full; "0x1A2" gives 1A 02, the odd last digit standing
// alone in its byte.
EFI_STATUS IscsiHexTextToBytes(UINT8* Bytes, UINTN* Count, const CHAR8* Text) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text += 2;
  const UINTN Capacity = *Count;
  UINTN Digits = 0;
  for (; AsciiCharIsHex(Text[Digits]); ++Digits) {
    const UINTN Byte = Digits / 2;
    if (Byte >= Capacity) break;  // no byte beyond the caller's room
    const UINT8 Nibble = UINT8(AsciiCharHexValue(Text[Digits]));
    Bytes[Byte] = Digits % 2 == 0 ? Nibble : UINT8(Bytes[Byte] << 4 | Nibble);
  }
  *Count = (Digits + 1) / 2;
  return EFI_SUCCESS;
}

void IscsiRandomBytes(UINT8* Buffer, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT32 Value = NetMakeRandomSeed() * 1103515245u + 12345u;
    Buffer[Index] = UINT8(Value % 4294967295u);
  }
}
