// Text to device paths. The text is split into nodes at '/' and into instances at ',' outside parentheses
// and quotes; a node is a form name with its arguments, or else a file path. Anything that does not parse
// whole gives NULL.
#include "firmware-core/device-path/device_path_services.h"
#include "firmware-core/device-path/node.h"
#include "firmware-core/device-path/text_forms.h"
#include "foundation/memory/pool.h"

namespace {
constexpr UINTN MAX_ARGUMENTS = 64;
constexpr UINTN MAX_NODE_SIZE = 0xFFFF;

struct TEXT {
  const CHAR16* Start;
  UINTN Length;
  CHAR16 operator[](UINTN Index) const { return Start[Index]; }
  TEXT Sub(UINTN From, UINTN Count) const { return {Start + From, Count}; }
  TEXT From(UINTN From) const { return {Start + From, Length - From}; }
};

bool Equals(TEXT Text, const char* Ascii) {
  UINTN Index = 0;
  for (; Ascii[Index]; Index++) {
    if (Index == Text.Length || Text[Index] != CHAR16(UINT8(Ascii[Index]))) return false;
  }
  return Index == Text.Length;
}

INTN HexValue(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  if (Char >= u'a' && Char <= u'f') return Char - u'a' + 10;
  if (Char >= u'A' && Char <= u'F') return Char - u'A' + 10;
  return -1;
}

TEXT Trimmed(TEXT Text) {
  while (Text.Length && Text[0] == u' ') Text = Text.From(1);
  while (Text.Length && Text[Text.Length - 1] == u' ') Text.Length--;
  return Text;
}

// "0x" and hexadecimal digits, or decimal digits; empty text is 0 (an argument left out). Fails on anything
// else or on a value wider than Width bytes.
bool ParseNumber(TEXT Text, UINTN Width, UINT64* Value) {
  Text = Trimmed(Text);
  *Value = 0;
  if (Text.Length == 0) return true;
  const bool HexForm = Text.Length > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  const UINT64 Base = HexForm ? 16 : 10;
  const UINT64 Limit = Width >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Width)) - 1;
  for (UINTN Index = HexForm ? 2 : 0; Index < Text.Length; Index++) {
    const INTN Digit = HexValue(Text[Index]);
    if (Digit < 0 || UINT64(Digit) >= Base) return false;
    if (*Value > (Limit - UINT64(Digit)) / Base) return false;
    *Value = *Value * Base + UINT64(Digit);
  }
  return true;
}

bool ParseHexPairs(TEXT Text, UINT8* Bytes, UINTN Count) {
  if (Text.Length != 2 * Count) return false;
  for (UINTN Index = 0; Index < Count; Index++) {
    const INTN High = HexValue(Text[2 * Index]), Low = HexValue(Text[2 * Index + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes[Index] = UINT8(High << 4 | Low);
  }
  return true;
}

bool ParseGuid(TEXT Text, UINT8* Bytes) {
  Text = Trimmed(Text);
  if (Text.Length != 36 || Text[8] != u'-' || Text[13] != u'-' || Text[18] != u'-' || Text[23] != u'-') return false;
  UINT64 Parts[3];
  const UINTN Starts[] = {0, 9, 14}, Widths[] = {8, 4, 4};
  for (UINTN Part = 0; Part < 3; Part++) {
    Parts[Part] = 0;
    for (UINTN Index = 0; Index < Widths[Part]; Index++) {
      const INTN Digit = HexValue(Text[Starts[Part] + Index]);
      if (Digit < 0) return false;
      Parts[Part] = Parts[Part] << 4 | UINT64(Digit);
    }
  }
  EFI_GUID Guid = {UINT32(Parts[0]), UINT16(Parts[1]), UINT16(Parts[2]), {}};
  if (!ParseHexPairs(Text.Sub(19, 4), Guid.Data4, 2) || !ParseHexPairs(Text.Sub(24, 12), Guid.Data4 + 2, 6))
    return false;
  __builtin_memcpy(Bytes, &Guid, sizeof(Guid));
  return true;
}

bool ParseIp4(TEXT Text, UINT8* Address, UINT64* Port) {
  Text = Trimmed(Text);
  *Port = 0;
  __builtin_memset(Address, 0, 4);
  if (Text.Length == 0) return true;
  UINTN Part = 0, Start = 0;
  for (UINTN Index = 0; Index <= Text.Length; Index++) {
    const bool End = Index == Text.Length || Text[Index] == u':';
    if (!End && Text[Index] != u'.') continue;
    UINT64 Value;
    if (Index == Start || Part == 4 || !ParseNumber(Text.Sub(Start, Index - Start), 1, &Value)) return false;
    Address[Part++] = UINT8(Value);
    Start = Index + 1;
    if (End) {
      if (Index < Text.Length && (Index + 1 == Text.Length || !ParseNumber(Text.From(Index + 1), 2, Port))) {
        return false;
      }
      break;
    }
  }
  return Part == 4;
}

bool ParseIp6Address(TEXT Text, UINT8* Address) {
  UINT16 Head[8], Tail[8];
  UINTN HeadCount = 0, TailCount = 0;
  bool Compressed = false;
  UINTN Index = 0;
  if (Text.Length >= 2 && Text[0] == u':' && Text[1] == u':') {
    Compressed = true;
    Index = 2;
  }
  while (Index < Text.Length) {
    UINTN End = Index;
    UINT32 Value = 0;
    while (End < Text.Length && HexValue(Text[End]) >= 0 && End - Index < 4)
      Value = Value << 4 | UINT32(HexValue(Text[End++]));
    if (End == Index) return false;
    if (Compressed ? TailCount == 8 : HeadCount == 8) return false;
    (Compressed ? Tail[TailCount++] : Head[HeadCount++]) = UINT16(Value);
    if (End == Text.Length) break;
    if (Text[End] != u':') return false;
    if (End + 1 < Text.Length && Text[End + 1] == u':') {
      if (Compressed) return false;
      Compressed = true;
      Index = End + 2;
    } else {
      Index = End + 1;
      if (Index == Text.Length) return false;
    }
  }
  if (Compressed ? HeadCount + TailCount > 7 : HeadCount != 8) return false;
  UINT16 Groups[8] = {};
  for (UINTN Group = 0; Group < HeadCount; Group++) Groups[Group] = Head[Group];
  for (UINTN Group = 0; Group < TailCount; Group++) Groups[8 - TailCount + Group] = Tail[Group];
  for (UINTN Group = 0; Group < 8; Group++) {
    Address[2 * Group] = UINT8(Groups[Group] >> 8);
    Address[2 * Group + 1] = UINT8(Groups[Group]);
  }
  return true;
}

bool ParseIp6(TEXT Text, UINT8* Address, UINT64* Port) {
  Text = Trimmed(Text);
  *Port = 0;
  __builtin_memset(Address, 0, 16);
  if (Text.Length == 0) return true;
  if (Text[0] != u'[') return ParseIp6Address(Text, Address);
  UINTN Close = 1;
  while (Close < Text.Length && Text[Close] != u']') Close++;
  if (Close == Text.Length || !ParseIp6Address(Text.Sub(1, Close - 1), Address)) return false;
  if (Close + 1 == Text.Length) return true;
  return Text[Close + 1] == u':' && Close + 2 < Text.Length && ParseNumber(Text.From(Close + 2), 2, Port);
}

bool ParseEisa(TEXT Text, UINT64* Value) {
  Text = Trimmed(Text);
  if (Text.Length == 7) {
    UINT32 Id = 0;
    bool Letters = true;
    for (UINTN Index = 0; Index < 3; Index++) {
      const CHAR16 Char = Text[Index];
      if (Char < u'A' || Char > u'Z') Letters = false;
      Id = Id << 5 | UINT32(Char - u'@');
    }
    if (Letters) {
      UINT64 Product = 0;
      for (UINTN Index = 3; Index < 7; Index++) {
        if (HexValue(Text[Index]) < 0) return false;
        Product = Product << 4 | UINT64(HexValue(Text[Index]));
      }
      *Value = UINT64(Product) << 16 | Id;
      return true;
    }
  }
  return ParseNumber(Text, 4, Value);
}

// A string argument, quoted or bare; a quote anywhere else makes it malformed.
bool Unquoted(TEXT Text, TEXT* String) {
  Text = Trimmed(Text);
  if (Text.Length >= 2 && Text[0] == u'"' && Text[Text.Length - 1] == u'"') Text = Text.Sub(1, Text.Length - 2);
  for (UINTN Index = 0; Index < Text.Length; Index++) {
    if (Text[Index] == u'"') return false;
  }
  *String = Text;
  return true;
}

void WriteNumber(UINT8* Node, UINTN Offset, UINTN Width, UINT64 Value) {
  for (UINTN Index = 0; Index < Width; Index++) Node[Offset + Index] = UINT8(Value >> (8 * Index));
}

// A node under construction: the fixed part, then the varying part, in one pool buffer.
struct NODE_BUILD {
  UINT8* Bytes;
  UINTN Capacity;
  UINTN Size;
  TEXT AcpiStrings[3];
  bool HasAcpiStrings;
};

bool TailAppend(NODE_BUILD& Node, const void* Data, UINTN Count) {
  if (Count > Node.Capacity - Node.Size) return false;
  __builtin_memcpy(Node.Bytes + Node.Size, Data, Count);
  Node.Size += Count;
  return true;
}

bool TailAppendByte(NODE_BUILD& Node, UINT8 Byte) { return TailAppend(Node, &Byte, 1); }

bool ParseField(const FIELD& Field, NODE_BUILD& Node, const TEXT* Arguments, UINTN Count, UINTN* Used) {
  UINT8* Bytes = Node.Bytes;
  const TEXT Empty = {u"", 0};
  const TEXT Argument = *Used < Count ? Arguments[*Used] : Empty;
  UINT64 Value = 0;
  switch (Field.Kind) {
    case FIELD_KIND::Constant: WriteNumber(Bytes, Field.Offset, Field.Width, Field.Value); return true;
    case FIELD_KIND::ConstantGuid: __builtin_memcpy(Bytes + Field.Offset, Field.Guid, 16); return true;
    case FIELD_KIND::AcpiExEmpty: return true;
    default: break;
  }
  (*Used)++;
  switch (Field.Kind) {
    case FIELD_KIND::Hex:
    case FIELD_KIND::Decimal:
      if (!ParseNumber(Argument, Field.Width, &Value)) return false;
      WriteNumber(Bytes, Field.Offset, Field.Width, Value);
      return true;
    case FIELD_KIND::Guid: return ParseGuid(Argument, Bytes + Field.Offset);
    case FIELD_KIND::Eisa:
      if (!ParseEisa(Argument, &Value)) return false;
      WriteNumber(Bytes, Field.Offset, 4, Value);
      return true;
    case FIELD_KIND::Enum: {
      const TEXT Name = Trimmed(Argument);
      bool Named = false;
      for (const auto& Entry : Field.Names) {
        if (Equals(Name, Entry.Name)) Value = Entry.Value, Named = true;
      }
      if (!Named && !ParseNumber(Name, 4, &Value)) return false;
      if (Value > Field.Mask) return false;
      UINT64 Current = 0;
      for (UINTN Index = 0; Index < Field.Width; Index++) Current |= UINT64(Bytes[Field.Offset + Index]) << (8 * Index);
      const UINT64 Shifted = Current | Value << Field.Shift;
      if (Field.Width < 8 && (Shifted >> (8 * Field.Width)) != 0) return false;
      WriteNumber(Bytes, Field.Offset, Field.Width, Shifted);
      return true;
    }
    case FIELD_KIND::Bytes: return ParseHexPairs(Trimmed(Argument), Bytes + Field.Offset, Field.Width);
    case FIELD_KIND::BigEndianBytes: {
      TEXT Digits = Trimmed(Argument);
      if (Digits.Length > 2 && Digits[0] == u'0' && (Digits[1] == u'x' || Digits[1] == u'X')) Digits = Digits.From(2);
      if (Digits.Length == 0 || Digits.Length > 2 * Field.Width) return Digits.Length == 0;
      for (UINTN Index = 0; Index < Digits.Length; Index++) {
        const INTN Digit = HexValue(Digits[Digits.Length - 1 - Index]);
        if (Digit < 0) return false;
        Bytes[Field.Offset + Field.Width - 1 - Index / 2] |= UINT8(Digit << (4 * (Index % 2)));
      }
      return true;
    }
    case FIELD_KIND::Eui: {
      const TEXT Text = Trimmed(Argument);
      if (Text.Length != 23) return false;
      for (UINTN Index = 0; Index < 8; Index++) {
        if (Index && Text[3 * Index - 1] != u'-') return false;
        if (!ParseHexPairs(Text.Sub(3 * Index, 2), Bytes + Field.Offset + Index, 1)) return false;
      }
      return true;
    }
    case FIELD_KIND::OptionalBytesRest: {
      const TEXT Text = Trimmed(Argument);
      if (Text.Length % 2) return false;
      for (UINTN Index = 0; Index < Text.Length; Index += 2) {
        UINT8 Byte;
        if (!ParseHexPairs(Text.Sub(Index, 2), &Byte, 1) || !TailAppendByte(Node, Byte)) return false;
      }
      return true;
    }
    case FIELD_KIND::AsciiRest:
    case FIELD_KIND::AsciiZRest: {
      TEXT Text = Argument;
      if (Field.Kind == FIELD_KIND::AsciiZRest && !Unquoted(Argument, &Text)) return false;
      for (UINTN Index = 0; Index < Text.Length; Index++) {
        if (Text[Index] > 0xFF || !TailAppendByte(Node, UINT8(Text[Index]))) return false;
      }
      return Field.Kind == FIELD_KIND::AsciiRest || TailAppendByte(Node, 0);
    }
    case FIELD_KIND::AsciiFixed: {
      const TEXT Text = Argument;
      if (Text.Length > Field.Width) return false;
      for (UINTN Index = 0; Index < Text.Length; Index++) {
        if (Text[Index] > 0xFF) return false;
        Bytes[Field.Offset + Index] = UINT8(Text[Index]);
      }
      return true;
    }
    case FIELD_KIND::Ucs2Rest: {
      TEXT Text;
      if (!Unquoted(Argument, &Text)) return false;
      for (UINTN Index = 0; Index < Text.Length; Index++) {
        if (!TailAppend(Node, &Text.Start[Index], sizeof(CHAR16))) return false;
      }
      return true;
    }
    case FIELD_KIND::Ip4:
    case FIELD_KIND::Ip6: {
      const bool Four = Field.Kind == FIELD_KIND::Ip4;
      if (!(Four ? ParseIp4(Argument, Bytes + Field.Offset, &Value)
                 : ParseIp6(Argument, Bytes + Field.Offset, &Value))) {
        return false;
      }
      if (Value && !Field.Width) return false;
      if (Field.Width) WriteNumber(Bytes, Field.Width, 2, Value);
      return true;
    }
    case FIELD_KIND::Mac: {
      const TEXT Text = Trimmed(Argument);
      if (Text.Length == 0 || Text.Length % 2 || Text.Length > 64) return false;
      return ParseHexPairs(Text, Bytes + Field.Offset, Text.Length / 2);
    }
    case FIELD_KIND::HdType: {
      const TEXT Text = Trimmed(Argument);
      if (Equals(Text, "MBR")) {
        Value = SIGNATURE_TYPE_MBR;
      } else if (Equals(Text, "GPT")) {
        Value = SIGNATURE_TYPE_GUID;
      } else if (!ParseNumber(Text, 1, &Value)) {
        return false;
      }
      Bytes[Field.Offset] = UINT8(Value);
      Bytes[Field.Offset - 1] = UINT8(Value);  // the partition format follows the signature kind
      return true;
    }
    case FIELD_KIND::HdSignature:
      switch (Bytes[41]) {
        case SIGNATURE_TYPE_MBR:
          if (!ParseNumber(Argument, 4, &Value)) return false;
          WriteNumber(Bytes, Field.Offset, 4, Value);
          return true;
        case SIGNATURE_TYPE_GUID: return ParseGuid(Argument, Bytes + Field.Offset);
        default: return ParseNumber(Argument, 1, &Value) && Value == 0;
      }
    case FIELD_KIND::AdrList:
      // The first address is part of the fixed node, the others follow it.
      if (Count < *Used) return false;
      for ((*Used)--; *Used < Count; (*Used)++) {
        if (!ParseNumber(Arguments[*Used], 4, &Value)) return false;
        if (Node.Size == Field.Offset + 4u && *Used == 0) {
          WriteNumber(Bytes, Field.Offset, 4, Value);
          continue;
        }
        UINT8 Adr[4];
        WriteNumber(Adr, 0, 4, Value);
        if (!TailAppend(Node, Adr, 4)) return false;
      }
      return true;
    case FIELD_KIND::DnsList: {
      if (Count < *Used) return false;
      bool Six = false;
      for (UINTN Index = *Used - 1; Index < Count; Index++) {
        for (UINTN Char = 0; Char < Arguments[Index].Length; Char++) Six |= Arguments[Index][Char] == u':';
      }
      Bytes[Field.Offset] = Six;
      for ((*Used)--; *Used < Count; (*Used)++) {
        UINT8 Address[16] = {};
        if (!(Six ? ParseIp6(Arguments[*Used], Address, &Value) : ParseIp4(Arguments[*Used], Address, &Value)) ||
            Value || !TailAppend(Node, Address, 16)) {
          return false;
        }
      }
      return true;
    }
    case FIELD_KIND::AcpiExString:
      Node.AcpiStrings[Field.Shift] = Trimmed(Argument);
      Node.HasAcpiStrings = true;
      return true;
    default: return false;
  }
}

// Splits Arguments at commas outside quotes and parentheses.
UINTN SplitArguments(TEXT Text, TEXT* Arguments) {
  if (Trimmed(Text).Length == 0) return 0;
  UINTN Count = 0, Start = 0, Depth = 0;
  bool Quoted = false;
  for (UINTN Index = 0; Index <= Text.Length; Index++) {
    if (Index < Text.Length) {
      const CHAR16 Char = Text[Index];
      if (Char == u'"') Quoted = !Quoted;
      if (!Quoted && Char == u'(') Depth++;
      if (!Quoted && Char == u')' && Depth) Depth--;
      if (Char != u',' || Quoted || Depth) continue;
    }
    if (Count == MAX_ARGUMENTS) return MAX_ARGUMENTS + 1;
    Arguments[Count++] = Text.Sub(Start, Index - Start);
    Start = Index + 1;
  }
  return Count;
}

bool IsNameChar(CHAR16 Char) {
  return (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z') || (Char >= u'0' && Char <= u'9') ||
         Char == u'-' || Char == u'_';
}

// Returns the new node in pool (with its header), or NULL.
UINT8* BuildForm(const NODE_FORM& Form, TEXT Arguments, UINTN Capacity) {
  TEXT Split[MAX_ARGUMENTS];
  const UINTN Count = SplitArguments(Arguments, Split);
  if (Count > MAX_ARGUMENTS) return nullptr;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Capacity)));
  if (!Bytes) return nullptr;
  NODE_BUILD Node = {Bytes.Get(), Capacity, Form.Size, {}, false};
  UINTN Used = 0;
  for (const FIELD& Field : Form.Fields) {
    if (Field.Offset == 0) break;
    if (!ParseField(Field, Node, Split, Count, &Used)) return nullptr;
  }
  if (Used < Count) return nullptr;
  if (Node.HasAcpiStrings) {
    for (const TEXT& String : Node.AcpiStrings) {
      for (UINTN Index = 0; Index < String.Length; Index++) {
        if (String[Index] > 0x7F || !TailAppendByte(Node, UINT8(String[Index]))) return nullptr;
      }
      if (!TailAppendByte(Node, 0)) return nullptr;
    }
  }
  if (Node.Size > MAX_NODE_SIZE) return nullptr;
  NodeSetHeader(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node.Bytes), Form.Type, Form.SubType, UINT16(Node.Size));
  return Bytes.Release();
}

UINT8* BuildGeneral(TEXT Name, TEXT Arguments, UINTN Capacity) {
  constexpr const char* TYPE_NAMES[] = {"Path", "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  UINTN Type = 6;
  for (UINTN Index = 0; Index < 6; Index++) {
    if (Equals(Name, TYPE_NAMES[Index])) Type = Index;
  }
  if (Type == 6) return nullptr;
  TEXT Split[MAX_ARGUMENTS];
  const UINTN Count = SplitArguments(Arguments, Split);
  const UINTN Expected = Type == 0 ? 3 : 2;
  if (Count != Expected) return nullptr;
  UINT64 TypeValue = Type, SubType;
  if (Type == 0 && !ParseNumber(Split[0], 1, &TypeValue)) return nullptr;
  if (!ParseNumber(Split[Expected - 2], 1, &SubType)) return nullptr;
  const TEXT Data = Trimmed(Split[Expected - 1]);
  if (Data.Length % 2 || 4 + Data.Length / 2 > MAX_NODE_SIZE || 4 + Data.Length / 2 > Capacity) return nullptr;
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(Capacity)));
  if (!Bytes || !ParseHexPairs(Data, Bytes.Get() + 4, Data.Length / 2)) return nullptr;
  NodeSetHeader(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes.Get()), UINT8(TypeValue), UINT8(SubType),
                UINT16(4 + Data.Length / 2));
  return Bytes.Release();
}

UINT8* BuildFilePath(TEXT Text) {
  const UINTN Size = 4 + (Text.Length + 1) * sizeof(CHAR16);
  if (Text.Length == 0 || Size > MAX_NODE_SIZE) return nullptr;
  auto* Bytes = static_cast<UINT8*>(PoolAllocZeroed(Size));
  if (!Bytes) return nullptr;
  __builtin_memcpy(Bytes + 4, Text.Start, Text.Length * sizeof(CHAR16));
  NodeSetHeader(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes), MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT16(Size));
  return Bytes;
}

UINT8* BuildNode(TEXT Text) {
  UINTN Open = 0;
  while (Open < Text.Length && IsNameChar(Text[Open])) Open++;
  if (Open == 0 || Open == Text.Length || Text[Open] != u'(' || Text[Text.Length - 1] != u')') {
    return BuildFilePath(Text);
  }
  const TEXT Name = Text.Sub(0, Open);
  const TEXT Arguments = Text.Sub(Open + 1, Text.Length - Open - 2);
  // Every varying part takes at most this much: 16-byte addresses from two characters each, and so on.
  const UINTN Capacity = 64 + 8 * Text.Length;
  for (const NODE_FORM& Form : NodeForms()) {
    if (Equals(Name, Form.Name)) return BuildForm(Form, Arguments, Capacity + Form.Size);
  }
  return BuildGeneral(Name, Arguments, Capacity);
}

// Calls Segment for each node text, and Separator at each ',' between instances.
template <typename NodeAction, typename InstanceAction>
bool SplitPath(TEXT Text, NodeAction&& Segment, InstanceAction&& Separator) {
  UINTN Start = 0, Depth = 0;
  bool Quoted = false;
  for (UINTN Index = 0; Index <= Text.Length; Index++) {
    CHAR16 Char = Index < Text.Length ? Text[Index] : u'\0';
    if (Index < Text.Length) {
      if (Char == u'"') Quoted = !Quoted;
      if (!Quoted && Char == u'(') Depth++;
      if (!Quoted && Char == u')') {
        if (Depth == 0) return false;
        Depth--;
      }
      if (Quoted || Depth || (Char != u'/' && Char != u',')) continue;
    }
    if (Quoted || Depth) return false;
    const TEXT Piece = Text.Sub(Start, Index - Start);
    // A leading '/' and empty pieces around instance separators are allowed; others are not.
    if (Piece.Length && !Segment(Piece)) return false;
    if (!Piece.Length && Char == u'/' && Index != 0) return false;
    if (Char == u',' && !Separator()) return false;
    Start = Index + 1;
  }
  return true;
}

UINTN TextLength(const CHAR16* Text) {
  UINTN Length = 0;
  while (Length < DEVICE_PATH_MAX_SIZE && Text[Length]) Length++;
  return Length;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI ConvertTextToDeviceNode(const CHAR16* TextDeviceNode) {
  if (!TextDeviceNode) return nullptr;
  const TEXT Text = Trimmed({TextDeviceNode, TextLength(TextDeviceNode)});
  if (Text.Length == 0 || Text.Length == DEVICE_PATH_MAX_SIZE) return nullptr;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(BuildNode(Text));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI ConvertTextToDevicePath(const CHAR16* TextDevicePath) {
  if (!TextDevicePath) return nullptr;
  const TEXT Text = {TextDevicePath, TextLength(TextDevicePath)};
  if (Text.Length == DEVICE_PATH_MAX_SIZE) return nullptr;
  UINTN Capacity = 64, Size = 0;
  PoolPtr<UINT8> Path(static_cast<UINT8*>(PoolAlloc(Capacity)));
  if (!Path) return nullptr;
  auto Append = [&](const void* Bytes, UINTN Count) {
    if (Size + Count + 4 > DEVICE_PATH_MAX_SIZE) return false;
    if (Size + Count > Capacity) {
      const UINTN Grown = (Size + Count) * 2;
      auto* Larger = static_cast<UINT8*>(PoolRealloc(Capacity, Grown, Path.Get()));
      if (!Larger) return false;
      Path.Release();
      Path.Reset(Larger);
      Capacity = Grown;
    }
    __builtin_memcpy(Path.Get() + Size, Bytes, Count);
    Size += Count;
    return true;
  };
  auto End = [&](UINT8 SubType) {
    EFI_DEVICE_PATH_PROTOCOL Node;
    NodeSetHeader(&Node, END_DEVICE_PATH_TYPE, SubType, sizeof(Node));
    return Append(&Node, sizeof(Node));
  };
  const bool Parsed = SplitPath(
      Text,
      [&](TEXT Piece) {
        PoolPtr<UINT8> Node(BuildNode(Trimmed(Piece)));
        return Node && Append(Node.Get(), NodeLength(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node.Get())));
      },
      [&] { return End(END_INSTANCE_DEVICE_PATH_SUBTYPE); });
  if (!Parsed || !End(END_ENTIRE_DEVICE_PATH_SUBTYPE)) return nullptr;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.Release());
}
}  // namespace

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL DevicePathFromText = {ConvertTextToDeviceNode, ConvertTextToDevicePath};
