// Device paths to text. Every field is read inside its node: a node shorter than its form's fixed part, or
// longer than a form without a varying part, is shown in the general form of its type with its bytes.
#include "firmware-core/device-path/device_path_services.h"
#include "firmware-core/device-path/node.h"
#include "firmware-core/device-path/text_builder.h"
#include "firmware-core/device-path/text_forms.h"

namespace {
UINT64 ReadNumber(const UINT8* Node, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) Value |= UINT64(Node[Offset + Index]) << (8 * Index);
  return Value;
}

EFI_GUID ReadGuid(const UINT8* Node, UINTN Offset) {
  EFI_GUID Guid;
  __builtin_memcpy(&Guid, Node + Offset, sizeof(Guid));
  return Guid;
}

void HexPairs(TEXT_BUILDER& Text, const UINT8* Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) Text.Digits(Bytes[Index], 16, 2);
}

void Eisa(TEXT_BUILDER& Text, UINT32 Id) {
  const UINT32 Letters[] = {(Id >> 10) & 0x1F, (Id >> 5) & 0x1F, Id & 0x1F};
  const bool Compressed = (Id & 0x8000) == 0 && Letters[0] >= 1 && Letters[0] <= 26 && Letters[1] >= 1 &&
                          Letters[1] <= 26 && Letters[2] >= 1 && Letters[2] <= 26;
  if (!Compressed) return Text.Hex(Id);
  for (UINT32 Letter : Letters) Text.Char(CHAR16(u'@' + Letter));
  Text.Digits(Id >> 16, 16, 4);
}

void Ip4(TEXT_BUILDER& Text, const UINT8* Address) {
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Index) Text.Char(u'.');
    Text.Decimal(Address[Index]);
  }
}

// Groups in upper-case hexadecimal, the longest run of two or more zero groups as "::".
void Ip6(TEXT_BUILDER& Text, const UINT8* Address) {
  UINT16 Groups[8];
  for (UINTN Index = 0; Index < 8; Index++) Groups[Index] = UINT16(Address[2 * Index] << 8 | Address[2 * Index + 1]);
  INTN RunStart = -1, RunLength = 0;
  for (INTN Index = 0; Index < 8;) {
    if (Groups[Index] != 0) {
      Index++;
      continue;
    }
    INTN End = Index;
    while (End < 8 && Groups[End] == 0) End++;
    if (End - Index > RunLength && End - Index >= 2) RunStart = Index, RunLength = End - Index;
    Index = End;
  }
  for (INTN Index = 0; Index < 8; Index++) {
    if (Index == RunStart) {
      Text.Ascii("::");
      Index += RunLength - 1;
      continue;
    }
    if (Index && Index != RunStart + RunLength) Text.Char(u':');
    Text.Digits(Groups[Index], 16);
  }
}

// The three strings after an extended ACPI node's fixed part; a missing one reads as empty.
struct ACPI_STRINGS {
  const char* Text[3];
  UINTN Length[3];
};
ACPI_STRINGS AcpiStrings(const UINT8* Node, UINTN Length) {
  ACPI_STRINGS Strings = {};
  UINTN Offset = 16;
  for (UINTN Index = 0; Index < 3; Index++) {
    Strings.Text[Index] = reinterpret_cast<const char*>(Node + Offset);
    while (Offset < Length && Node[Offset]) Offset++, Strings.Length[Index]++;
    if (Offset < Length) Offset++;
  }
  return Strings;
}

void AsciiRun(TEXT_BUILDER& Text, const UINT8* Bytes, UINTN Count, bool StopAtNul) {
  for (UINTN Index = 0; Index < Count && !(StopAtNul && Bytes[Index] == 0); Index++) Text.Char(CHAR16(Bytes[Index]));
}

bool Matches(const NODE_FORM& Form, const UINT8* Node, UINTN Length) {
  const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
  if (Header->Type != Form.Type || Header->SubType != Form.SubType) return false;
  if (Form.Tail ? Length < Form.Size : Length != Form.Size) return false;
  for (const FIELD& Field : Form.Fields) {
    if (Field.Kind == FIELD_KIND::Constant && ReadNumber(Node, Field.Offset, Field.Width) != Field.Value) return false;
    if (Field.Kind == FIELD_KIND::ConstantGuid && !(ReadGuid(Node, Field.Offset) == *Field.Guid)) return false;
    if (Field.Kind == FIELD_KIND::AcpiExEmpty && AcpiStrings(Node, Length).Length[Field.Shift] != 0) return false;
  }
  return true;
}

// Shows one field; returns false when it shows nothing (and needs no separator).
bool PrintField(TEXT_BUILDER& Text, const FIELD& Field, const UINT8* Node, UINTN Length) {
  const UINTN Rest = Length - Field.Offset;
  switch (Field.Kind) {
    case FIELD_KIND::Hex: Text.Hex(ReadNumber(Node, Field.Offset, Field.Width)); return true;
    case FIELD_KIND::Decimal: Text.Decimal(ReadNumber(Node, Field.Offset, Field.Width)); return true;
    case FIELD_KIND::Constant:
    case FIELD_KIND::ConstantGuid:
    case FIELD_KIND::AcpiExEmpty: return false;
    case FIELD_KIND::Guid: Text.Guid(ReadGuid(Node, Field.Offset)); return true;
    case FIELD_KIND::Eisa: Eisa(Text, UINT32(ReadNumber(Node, Field.Offset, 4))); return true;
    case FIELD_KIND::Enum: {
      const UINT32 Value = UINT32(ReadNumber(Node, Field.Offset, Field.Width) >> Field.Shift) & Field.Mask;
      for (const auto& Name : Field.Names) {
        if (Name.Value == Value) {
          Text.Ascii(Name.Name);
          return true;
        }
      }
      Text.Hex(Value);
      return true;
    }
    case FIELD_KIND::Bytes: HexPairs(Text, Node + Field.Offset, Field.Width); return true;
    case FIELD_KIND::BigEndianBytes:
      Text.Ascii("0x");
      HexPairs(Text, Node + Field.Offset, Field.Width);
      return true;
    case FIELD_KIND::Eui:
      for (UINTN Index = 0; Index < 8; Index++) {
        if (Index) Text.Char(u'-');
        Text.Digits(Node[Field.Offset + Index], 16, 2);
      }
      return true;
    case FIELD_KIND::OptionalBytesRest:
      if (Rest == 0) return false;
      HexPairs(Text, Node + Field.Offset, Rest);
      return true;
    case FIELD_KIND::AsciiRest: AsciiRun(Text, Node + Field.Offset, Rest, false); return true;
    case FIELD_KIND::AsciiZRest:
      Text.Char(u'"');
      AsciiRun(Text, Node + Field.Offset, Rest, true);
      Text.Char(u'"');
      return true;
    case FIELD_KIND::AsciiFixed: AsciiRun(Text, Node + Field.Offset, Field.Width, true); return true;
    case FIELD_KIND::Ucs2Rest:
      Text.Char(u'"');
      for (UINTN Index = 0; Index + 1 < Rest; Index += 2) Text.Char(CHAR16(ReadNumber(Node, Field.Offset + Index, 2)));
      Text.Char(u'"');
      return true;
    case FIELD_KIND::Ip4:
    case FIELD_KIND::Ip6: {
      // A port shows after the address; an IPv6 address is then bracketed to keep its colons apart.
      const UINT64 Port = Field.Width ? ReadNumber(Node, Field.Width, 2) : 0;
      if (Field.Kind == FIELD_KIND::Ip4) {
        Ip4(Text, Node + Field.Offset);
      } else {
        if (Port) Text.Char(u'[');
        Ip6(Text, Node + Field.Offset);
        if (Port) Text.Char(u']');
      }
      if (Port) {
        Text.Char(u':');
        Text.Decimal(Port);
      }
      return true;
    }
    case FIELD_KIND::Mac: {
      const UINT8 Type = Node[36];
      HexPairs(Text, Node + Field.Offset, Type == 0 || Type == 1 ? 6 : 32);
      return true;
    }
    case FIELD_KIND::HdType:
      switch (Node[Field.Offset]) {
        case SIGNATURE_TYPE_MBR: Text.Ascii("MBR"); break;
        case SIGNATURE_TYPE_GUID: Text.Ascii("GPT"); break;
        default: Text.Decimal(Node[Field.Offset]); break;
      }
      return true;
    case FIELD_KIND::HdSignature:
      switch (Node[41]) {
        case SIGNATURE_TYPE_MBR: Text.Hex(ReadNumber(Node, Field.Offset, 4)); break;
        case SIGNATURE_TYPE_GUID: Text.Guid(ReadGuid(Node, Field.Offset)); break;
        default: Text.Char(u'0'); break;
      }
      return true;
    case FIELD_KIND::AdrList:
      for (UINTN Offset = Field.Offset; Offset + 4 <= Length; Offset += 4) {
        if (Offset != Field.Offset) Text.Char(u',');
        Text.Hex(ReadNumber(Node, Offset, 4));
      }
      return true;
    case FIELD_KIND::DnsList: {
      const bool Six = Node[Field.Offset] != 0;
      for (UINTN Offset = Field.Offset + 1; Offset + 16 <= Length; Offset += 16) {
        if (Offset != UINTN(Field.Offset) + 1) Text.Char(u',');
        if (Six) {
          Ip6(Text, Node + Offset);
        } else {
          Ip4(Text, Node + Offset);
        }
      }
      return true;
    }
    case FIELD_KIND::AcpiExString: {
      const ACPI_STRINGS Strings = AcpiStrings(Node, Length);
      AsciiRun(Text, reinterpret_cast<const UINT8*>(Strings.Text[Field.Shift]), Strings.Length[Field.Shift], false);
      return true;
    }
  }
  return false;
}

void PrintForm(TEXT_BUILDER& Text, const NODE_FORM& Form, const UINT8* Node, UINTN Length, bool DisplayOnly) {
  Text.Ascii(Form.Name);
  Text.Char(u'(');
  UINTN Shown = 0;
  for (const FIELD& Field : Form.Fields) {
    if (Field.Offset == 0) break;  // the end of the list: no field lies in the header
    if (DisplayOnly && Form.ShortFields && Shown == Form.ShortFields) break;
    const UINTN Mark = Text.Length();
    if (Shown) Text.Char(u',');
    if (PrintField(Text, Field, Node, Length)) {
      Shown++;
    } else {
      Text.Truncate(Mark);
    }
  }
  Text.Char(u')');
}

void PrintGeneral(TEXT_BUILDER& Text, const UINT8* Node, UINTN Length) {
  const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
  constexpr const char* TYPE_NAMES[] = {nullptr, "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  if (Header->Type >= 1 && Header->Type <= 5) {
    Text.Ascii(TYPE_NAMES[Header->Type]);
    Text.Char(u'(');
  } else {
    Text.Ascii("Path(");
    Text.Decimal(Header->Type);
    Text.Char(u',');
  }
  Text.Decimal(Header->SubType);
  Text.Char(u',');
  HexPairs(Text, Node + 4, Length - 4);
  Text.Char(u')');
}

void PrintFilePath(TEXT_BUILDER& Text, const UINT8* Node, UINTN Length) {
  for (UINTN Offset = 4; Offset + 1 < Length; Offset += 2) {
    const CHAR16 Char = CHAR16(ReadNumber(Node, Offset, 2));
    if (Char == 0) break;
    Text.Char(Char);
  }
}

// The node must lie wholly in the path, which the callers have measured.
void PrintNode(TEXT_BUILDER& Text, const EFI_DEVICE_PATH_PROTOCOL* Header, bool DisplayOnly) {
  const auto* Node = reinterpret_cast<const UINT8*>(Header);
  const UINTN Length = NodeLength(Header);
  if (Header->Type == END_DEVICE_PATH_TYPE) {
    if (Header->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE) Text.Char(u',');
    return;
  }
  if (Header->Type == MEDIA_DEVICE_PATH && Header->SubType == MEDIA_FILEPATH_DP)
    return PrintFilePath(Text, Node, Length);
  for (const NODE_FORM& Form : NodeForms()) {
    if (Matches(Form, Node, Length)) return PrintForm(Text, Form, Node, Length, DisplayOnly);
  }
  PrintGeneral(Text, Node, Length);
}

// The PciRoot family are the names of their nodes rather than shortcuts, so AllowShortcuts changes nothing.
CHAR16* EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode, BOOLEAN DisplayOnly, BOOLEAN) {
  if (!DeviceNode || NodeLength(DeviceNode) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  TEXT_BUILDER Text;
  PrintNode(Text, DeviceNode, DisplayOnly);
  return Text.Release();
}

CHAR16* EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, BOOLEAN DisplayOnly, BOOLEAN) {
  if (!DevicePath || DevicePathValidSize(DevicePath) == 0) return nullptr;
  TEXT_BUILDER Text;
  bool AfterSeparator = true;
  for (const auto* Node = DevicePath; !NodeIsEndEntire(Node); Node = NodeNext(Node)) {
    if (!AfterSeparator && !NodeIsEnd(Node)) Text.Char(u'/');
    PrintNode(Text, Node, DisplayOnly);
    AfterSeparator = NodeIsEnd(Node);
  }
  return Text.Release();
}
}  // namespace

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL DevicePathToText = {ConvertDeviceNodeToText, ConvertDevicePathToText};
