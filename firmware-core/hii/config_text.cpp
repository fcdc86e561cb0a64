// Reading and building configuration strings.
#include "firmware-core/hii/config_text.h"

#include "uefi/device-path/device_path.h"

namespace {
constexpr CHAR16 HEX_DIGITS[] = u"0123456789abcdef";
}  // namespace

void CONFIG_TEXT::Append(const CHAR16* Text, UINTN Length) {
  if (Failed_) return;
  if (Length_ + Length + 1 > Capacity_) {
    UINTN Capacity = Capacity_ ? Capacity_ : 64;
    while (Capacity < Length_ + Length + 1) Capacity *= 2;
    auto* Grown = static_cast<CHAR16*>(PoolRealloc(Capacity_ * sizeof(CHAR16), Capacity * sizeof(CHAR16), Data_.Get()));
    if (!Grown) {
      Failed_ = true;
      return;
    }
    Data_.Release();
    Data_.Reset(Grown);
    Capacity_ = Capacity;
  }
  __builtin_memcpy(Data_.Get() + Length_, Text, Length * sizeof(CHAR16));
  Length_ += Length;
  Data_[Length_] = 0;
}

void CONFIG_TEXT::Append(const CHAR16* Text) { Append(Text, ConfigLength(Text)); }

void CONFIG_TEXT::AppendHex(UINT8 Byte) {
  const CHAR16 Digits[2] = {HEX_DIGITS[Byte >> 4], HEX_DIGITS[Byte & 0xF]};
  Append(Digits, 2);
}

void CONFIG_TEXT::AppendHex16(UINT16 Value) {
  AppendHex(UINT8(Value >> 8));
  AppendHex(UINT8(Value));
}

CHAR16* CONFIG_TEXT::Release() {
  if (Failed_) return nullptr;
  if (!Data_) Append(u"", 0);
  if (Failed_) return nullptr;
  Capacity_ = Length_ = 0;
  return Data_.Release();
}

bool ConfigStartsWith(const CHAR16* Text, const CHAR16* Prefix) {
  for (; *Prefix; Text++, Prefix++) {
    if (*Text != *Prefix) return false;
  }
  return true;
}

UINTN ConfigLength(const CHAR16* Text) {
  UINTN Length = 0;
  while (Text[Length]) Length++;
  return Length;
}

const CHAR16* ConfigFind(const CHAR16* Text, const CHAR16* Needle) {
  for (; *Text; Text++) {
    if (ConfigStartsWith(Text, Needle)) return Text;
  }
  return nullptr;
}

const CHAR16* ConfigElement(const CHAR16* Segment, const CHAR16* End, const CHAR16* Key) {
  for (const CHAR16* Cursor = Segment; Cursor < End; Cursor++) {
    if ((Cursor == Segment || Cursor[-1] == u'&') && ConfigStartsWith(Cursor, Key)) {
      return Cursor + ConfigLength(Key);
    }
  }
  return nullptr;
}

const CHAR16* ConfigValueEnd(const CHAR16* Text) {
  while (*Text && *Text != u'&') Text++;
  return Text;
}

const CHAR16* ConfigSegmentEnd(const CHAR16* Segment) {
  const CHAR16* Next = ConfigFind(Segment + 1, u"&GUID=");
  return Next ? Next : Segment + ConfigLength(Segment);
}

INTN ConfigHexDigit(CHAR16 Digit) {
  if (Digit >= u'0' && Digit <= u'9') return Digit - u'0';
  if (Digit >= u'a' && Digit <= u'f') return Digit - u'a' + 10;
  if (Digit >= u'A' && Digit <= u'F') return Digit - u'A' + 10;
  return -1;
}

bool ConfigTakeNumber(const CHAR16*& Text, UINT64* Value) {
  const CHAR16* End = ConfigValueEnd(Text);
  // Leading zeros do not count against the width of the number.
  const CHAR16* Significant = Text;
  while (Significant + 1 < End && *Significant == u'0') Significant++;
  if (End == Text || End - Significant > 16) return false;
  UINT64 Number = 0;
  for (const CHAR16* Digit = Text; Digit < End; Digit++) {
    const INTN Nibble = ConfigHexDigit(*Digit);
    if (Nibble < 0) return false;
    Number = Number << 4 | UINT64(Nibble);
  }
  *Value = Number;
  Text = End;
  return true;
}

UINT8* ConfigDecodePath(const CHAR16* Value, const CHAR16* End, UINTN* Size) {
  const UINTN Digits = UINTN(End - Value);
  if (Digits == 0 || Digits % 2 != 0) return nullptr;
  const UINTN Bytes = Digits / 2;
  PoolPtr<UINT8> Path(static_cast<UINT8*>(PoolAlloc(Bytes)));
  if (!Path) return nullptr;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    const INTN High = ConfigHexDigit(Value[2 * Index]);
    const INTN Low = ConfigHexDigit(Value[2 * Index + 1]);
    if (High < 0 || Low < 0) return nullptr;
    Path[Index] = UINT8(High << 4 | Low);
  }
  // The nodes must tile the bytes exactly, up to an end-of-path node.
  UINTN Offset = 0;
  while (true) {
    if (Bytes - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
    const UINTN Length = UINTN(Path[Offset + 2]) | UINTN(Path[Offset + 3]) << 8;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Bytes - Offset) return nullptr;
    const bool IsEnd = Path[Offset] == END_DEVICE_PATH_TYPE && Path[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Offset += Length;
    if (IsEnd) break;
  }
  *Size = Offset;
  return Path.Release();
}
