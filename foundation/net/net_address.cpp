// IPv4 and IPv6 address text, the IPv6 address tests and the checksum addition.
#include "foundation/net/net_address.h"

#include "foundation/memory/memory.h"
#include "foundation/strings/strings.h"

namespace {
bool IsBlank(CHAR8 Char) { return Char == ' ' || Char == '\t'; }

// One field or group: blanks, digits, blanks. Digits counts the digits read (zeros included); the value stops
// growing once it passes Limit, which is enough to refuse it.
struct NUMBER {
  UINT64 Value;
  UINTN Digits;
  CHAR8 First;
};

const CHAR8* ReadNumber(const CHAR8* Text, UINTN Radix, UINT64 Limit, NUMBER& Number) {
  Number = {};
  while (IsBlank(*Text)) ++Text;
  Number.First = *Text;
  for (;; ++Text, ++Number.Digits) {
    const CHAR8 Char = *Text;
    const bool Digit = Radix == 16 ? AsciiCharIsHex(Char) : AsciiCharIsDecimal(Char);
    if (!Digit) break;
    if (Number.Value <= Limit) Number.Value = Number.Value * Radix + AsciiCharHexValue(Char);
  }
  while (IsBlank(*Text)) ++Text;
  return Text;
}

enum class GROUP_STYLE { Undecided, Short, Padded };

// The leading-zero and style rules of one group.
bool GroupIsWellFormed(const NUMBER& Group, GROUP_STYLE& Style) {
  if (Group.Value != 0 && Group.First == '0' && Group.Digits != 4) return false;
  if (Group.Value == 0 && (Group.Digits == 2 || Group.Digits == 3)) return false;
  GROUP_STYLE Mine = GROUP_STYLE::Undecided;
  if (Group.Digits >= 1 && Group.Digits <= 3) Mine = GROUP_STYLE::Short;
  if (Group.Digits == 4 && Group.First == '0') Mine = GROUP_STYLE::Padded;
  if (Mine == GROUP_STYLE::Undecided) return true;
  if (Style == GROUP_STYLE::Undecided) Style = Mine;
  return Style == Mine;
}

constexpr UINTN IP6_GROUPS = 8;
constexpr INTN NO_COMPRESSION = -1;
}  // namespace

EFI_STATUS NetAddrParseIp4Ascii(const CHAR8* String, EFI_IPv4_ADDRESS* Address) {
  if (!String || !Address) return EFI_INVALID_PARAMETER;
  const CHAR8* Text = String;
  for (UINTN Field = 0; Field < 4; ++Field) {
    NUMBER Number;
    Text = ReadNumber(Text, 10, 255, Number);
    if (Number.Digits == 0 || Number.Value > 255) return EFI_INVALID_PARAMETER;
    Address->Addr[Field] = UINT8(Number.Value);
    const CHAR8 Expected = Field < 3 ? '.' : 0;
    if (*Text != Expected) return EFI_INVALID_PARAMETER;
    if (Expected) ++Text;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetAddrParseIp6Ascii(const CHAR8* String, EFI_IPv6_ADDRESS* Address) {
  if (!String || !Address) return EFI_INVALID_PARAMETER;
  MemZero(Address, sizeof(*Address));
  const CHAR8* Text = String;
  UINT16 Groups[IP6_GROUPS];
  UINTN Count = 0;
  INTN CompressedAt = NO_COMPRESSION;  // groups before the "::"
  if (Text[0] == ':') {
    if (Text[1] != ':') return EFI_INVALID_PARAMETER;
    CompressedAt = 0;
    Text += 2;
  }
  GROUP_STYLE Style = GROUP_STYLE::Undecided;
  while (*Text) {
    NUMBER Group;
    Text = ReadNumber(Text, 16, 0xFFFF, Group);
    if (Group.Digits == 0 || Group.Value > 0xFFFF) return EFI_INVALID_PARAMETER;
    if (*Text != ':' && *Text != 0) return EFI_INVALID_PARAMETER;
    if (!GroupIsWellFormed(Group, Style)) return EFI_INVALID_PARAMETER;
    // A zero right after the "::" belongs inside it.
    if (CompressedAt == INTN(Count) && Group.Value == 0) return EFI_INVALID_PARAMETER;
    if (Count == IP6_GROUPS) return EFI_INVALID_PARAMETER;
    Groups[Count++] = UINT16(Group.Value);
    if (*Text == 0) break;
    ++Text;
    if (*Text == ':') {
      if (CompressedAt != NO_COMPRESSION) return EFI_INVALID_PARAMETER;
      CompressedAt = INTN(Count);
      ++Text;
    } else if (*Text == 0) {
      return EFI_INVALID_PARAMETER;  // a single ':' ends the text
    }
  }
  if (CompressedAt == NO_COMPRESSION ? Count != IP6_GROUPS : Count > IP6_GROUPS - 1) return EFI_INVALID_PARAMETER;

  const UINTN Before = CompressedAt == NO_COMPRESSION ? Count : UINTN(CompressedAt);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN Slot = Index < Before ? Index : IP6_GROUPS - (Count - Index);
    Address->Addr[2 * Slot] = UINT8(Groups[Index] >> 8);
    Address->Addr[2 * Slot + 1] = UINT8(Groups[Index]);
  }
  return EFI_SUCCESS;
}

BOOLEAN NetAddrIp6IsUnspecified(const EFI_IPv6_ADDRESS* Address) {
  for (const UINT8 Byte : Address->Addr) {
    if (Byte) return FALSE;
  }
  return TRUE;
}

BOOLEAN NetAddrIp6IsLinkLocal(const EFI_IPv6_ADDRESS* Address) {
  if (Address->Addr[0] != 0xFE || Address->Addr[1] != 0x80) return FALSE;
  for (UINTN Index = 2; Index < 8; ++Index) {
    if (Address->Addr[Index]) return FALSE;
  }
  return TRUE;
}

UINT16 NetChecksumAdd(UINT16 First, UINT16 Second) {
  const UINT32 Sum = UINT32(First) + Second;
  return Sum > 0xFFFF ? UINT16(Sum + 1) : UINT16(Sum);
}
