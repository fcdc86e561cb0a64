// String packages: every string block type read (SCSU decoded to UCS-2, duplicates resolved, skips kept as
// reserved ids), UCS-2 blocks written back.
#include "firmware-core/hii/hii_records.h"
#include "foundation/memory/pool.h"

namespace {

constexpr UINTN STRING_HEADER_FIXED = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
constexpr UINTN MAX_STRING_ID = 0xFFFF;

// The SCSU windows that a decoder starts with.
constexpr UINT32 SCSU_STATIC_WINDOWS[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
constexpr UINT32 SCSU_DYNAMIC_WINDOWS[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// The start of the window that a window-offset byte names; 0 for the reserved values.
UINT32 ScsuWindowOffset(UINT8 Index) {
  if (Index >= 0x01 && Index <= 0x67) return UINT32(Index) * 0x80;
  if (Index >= 0x68 && Index <= 0xA7) return UINT32(Index) * 0x80 + 0xAC00;
  switch (Index) {
    case 0xF9: return 0x00C0;
    case 0xFA: return 0x0250;
    case 0xFB: return 0x0370;
    case 0xFC: return 0x0530;
    case 0xFD: return 0x3040;
    case 0xFE: return 0x30A0;
    case 0xFF: return 0xFF60;
    default: return 0;
  }
}

// Collects decoded characters, or only counts them when there is no buffer.
struct UNIT_SINK {
  CHAR16* Out;
  UINTN Count;

  void Put(UINT32 CodePoint) {
    if (CodePoint >= 0x10000) {
      CodePoint -= 0x10000;
      PutUnit(CHAR16(0xD800 + (CodePoint >> 10)));
      PutUnit(CHAR16(0xDC00 + (CodePoint & 0x3FF)));
    } else {
      PutUnit(CHAR16(CodePoint));
    }
  }
  void PutUnit(CHAR16 Unit) {
    if (Out) Out[Count] = Unit;
    Count++;
  }
};

// Decodes one NUL-terminated SCSU string. Returns false for a truncated string or a reserved tag.
bool ScsuDecode(ByteReader& Text, UNIT_SINK& Sink) {
  UINT32 Dynamic[8];
  __builtin_memcpy(Dynamic, SCSU_DYNAMIC_WINDOWS, sizeof(Dynamic));
  UINT32 Active = 0;
  bool Unicode = false;
  auto DefineWindow = [&](UINTN Window, UINT8 Index) {
    const UINT32 Offset = ScsuWindowOffset(Index);
    if (Offset == 0) return false;
    Dynamic[Window] = Offset;
    return true;
  };
  auto DefineExtended = [&](UINT16 Value) {
    Dynamic[Value >> 13] = 0x10000 + (UINT32(Value & 0x1FFF) << 7);
    return true;
  };
  while (true) {
    const UINT8 Byte = Text.Take<UINT8>();
    if (Text.Overran()) return false;
    if (!Unicode) {
      if (Byte == 0x00) return true;
      if (Byte >= 0x80) {
        Sink.Put(Dynamic[Active] + (Byte - 0x80));
      } else if (Byte == 0x09 || Byte == 0x0A || Byte == 0x0D || Byte >= 0x20) {
        Sink.Put(Byte);
      } else if (Byte >= 0x01 && Byte <= 0x08) {  // SQn: quote one character from window n
        const UINT8 Next = Text.Take<UINT8>();
        Sink.Put(Next < 0x80 ? SCSU_STATIC_WINDOWS[Byte - 1] + Next : Dynamic[Byte - 1] + (Next - 0x80));
      } else if (Byte == 0x0B) {  // SDX
        const UINT8 High = Text.Take<UINT8>();
        const UINT8 Low = Text.Take<UINT8>();
        const UINT16 Value = UINT16(High << 8 | Low);
        DefineExtended(Value);
        Active = Value >> 13;
      } else if (Byte == 0x0E) {  // SQU: quote one UTF-16 unit
        const UINT8 High = Text.Take<UINT8>();
        const UINT8 Low = Text.Take<UINT8>();
        Sink.PutUnit(CHAR16(High << 8 | Low));
      } else if (Byte == 0x0F) {  // SCU
        Unicode = true;
      } else if (Byte >= 0x10 && Byte <= 0x17) {  // SCn
        Active = Byte - 0x10;
      } else if (Byte >= 0x18 && Byte <= 0x1F) {  // SDn
        if (!DefineWindow(Byte - 0x18, Text.Take<UINT8>())) return false;
        Active = Byte - 0x18;
      } else {
        return false;  // 0x0C is reserved
      }
    } else {
      if (Byte >= 0xE0 && Byte <= 0xE7) {  // UCn
        Active = Byte - 0xE0;
        Unicode = false;
      } else if (Byte >= 0xE8 && Byte <= 0xEF) {  // UDn
        if (!DefineWindow(Byte - 0xE8, Text.Take<UINT8>())) return false;
        Active = Byte - 0xE8;
        Unicode = false;
      } else if (Byte == 0xF0) {  // UQU
        const UINT8 High = Text.Take<UINT8>();
        const UINT8 Low = Text.Take<UINT8>();
        Sink.PutUnit(CHAR16(High << 8 | Low));
      } else if (Byte == 0xF1) {  // UDX
        const UINT8 High = Text.Take<UINT8>();
        const UINT8 Low = Text.Take<UINT8>();
        const UINT16 Value = UINT16(High << 8 | Low);
        DefineExtended(Value);
        Active = Value >> 13;
        Unicode = false;
      } else if (Byte == 0xF2) {
        return false;  // reserved
      } else {
        const UINT8 Low = Text.Take<UINT8>();
        if (Byte == 0 && Low == 0) return true;
        Sink.PutUnit(CHAR16(Byte << 8 | Low));
      }
    }
    if (Text.Overran()) return false;
  }
}

// A pool copy of the NUL-terminated UCS-2 text at the reader, which moves past it.
CHAR16* TakeUcs2(ByteReader& Text) {
  ByteReader Probe = Text;
  UINTN Length = 0;
  while (Probe.Take<UINT16>() != 0) Length++;
  if (Probe.Overran()) return nullptr;
  auto* Copy = static_cast<CHAR16*>(PoolAlloc((Length + 1) * sizeof(CHAR16)));
  if (!Copy) return nullptr;
  for (UINTN Index = 0; Index <= Length; Index++) Copy[Index] = Text.Take<UINT16>();
  return Copy;
}

CHAR16* TakeScsu(ByteReader& Text) {
  ByteReader Probe = Text;
  UNIT_SINK Counter = {nullptr, 0};
  if (!ScsuDecode(Probe, Counter)) return nullptr;
  auto* Copy = static_cast<CHAR16*>(PoolAlloc((Counter.Count + 1) * sizeof(CHAR16)));
  if (!Copy) return nullptr;
  UNIT_SINK Writer = {Copy, 0};
  ScsuDecode(Text, Writer);
  Copy[Writer.Count] = 0;
  return Copy;
}

CHAR16* CopyUcs2(const CHAR16* Text) {
  return static_cast<CHAR16*>(PoolAllocCopy((HiiUcs2Length(Text) + 1) * sizeof(CHAR16), Text));
}

EFI_STATUS Reserve(HII_STRING_PACKAGE* Package, UINTN Count) {
  if (Count <= Package->Capacity) return EFI_SUCCESS;
  UINTN Capacity = Package->Capacity ? Package->Capacity : 16;
  while (Capacity < Count) Capacity *= 2;
  auto* Grown = static_cast<HII_STRING*>(
      PoolRealloc(Package->Capacity * sizeof(HII_STRING), Capacity * sizeof(HII_STRING), Package->Strings));
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  Package->Strings = Grown;
  Package->Capacity = Capacity;
  return EFI_SUCCESS;
}

// Takes ownership of Text.
EFI_STATUS Store(HII_STRING_PACKAGE* Package, UINTN Id, CHAR16* Text, UINT16 FontId) {
  if (!Text) return EFI_INVALID_PARAMETER;
  if (Id == 0 || Id > MAX_STRING_ID || EFI_ERROR(Reserve(Package, Id))) {
    PoolFree(Text);
    return Id > MAX_STRING_ID ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = Package->Count; Index < Id; Index++) Package->Strings[Index] = {};
  if (Package->Strings[Id - 1].Text) PoolFree(Package->Strings[Id - 1].Text);
  Package->Strings[Id - 1] = {Text, FontId};
  if (Id > Package->Count) Package->Count = Id;
  return EFI_SUCCESS;
}

EFI_STATUS AddFont(HII_STRING_PACKAGE* Package, UINT8 FontId, UINT16 Size, EFI_HII_FONT_STYLE Style, CHAR16* Name) {
  auto* Grown =
      static_cast<HII_STRING_FONT*>(PoolRealloc(Package->FontCount * sizeof(HII_STRING_FONT),
                                                (Package->FontCount + 1) * sizeof(HII_STRING_FONT), Package->Fonts));
  if (!Grown) {
    PoolFree(Name);
    return EFI_OUT_OF_RESOURCES;
  }
  Package->Fonts = Grown;
  Package->Fonts[Package->FontCount++] = {FontId, Size, Style, Name};
  return EFI_SUCCESS;
}

// Reads the string blocks that follow the header, up to and including the end block.
EFI_STATUS ParseBlocks(ByteReader& Blocks, HII_STRING_PACKAGE* Package) {
  UINTN Id = 1;
  while (true) {
    const UINT8 Type = Blocks.Take<UINT8>();
    if (Blocks.Overran()) return EFI_INVALID_PARAMETER;
    UINT16 FontId = HII_NO_FONT;
    UINTN Strings = 1;
    switch (Type) {
      case EFI_HII_SIBT_END: return EFI_SUCCESS;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: FontId = Blocks.Take<UINT8>(); break;
      default: break;
    }
    switch (Type) {
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT: Strings = Blocks.Take<UINT16>(); break;
      default: break;
    }
    switch (Type) {
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        for (UINTN Index = 0; Index < Strings; Index++) TRY(Store(Package, Id++, TakeScsu(Blocks), FontId));
        break;
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        for (UINTN Index = 0; Index < Strings; Index++) TRY(Store(Package, Id++, TakeUcs2(Blocks), FontId));
        break;
      case EFI_HII_SIBT_DUPLICATE: {
        // Only a string defined earlier can be duplicated.
        const EFI_STRING_ID Original = Blocks.Take<UINT16>();
        if (Original == 0 || Original >= Id || !Package->Strings[Original - 1].Text) return EFI_INVALID_PARAMETER;
        const HII_STRING& Source = Package->Strings[Original - 1];
        TRY(Store(Package, Id++, CopyUcs2(Source.Text), Source.FontId));
        break;
      }
      case EFI_HII_SIBT_SKIP1: Id += Blocks.Take<UINT8>(); break;
      case EFI_HII_SIBT_SKIP2: Id += Blocks.Take<UINT16>(); break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        const UINT8 Type2 = Blocks.Take<UINT8>();
        const UINTN HeaderSize = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
        const UINTN Length = Type == EFI_HII_SIBT_EXT1   ? Blocks.Take<UINT8>()
                             : Type == EFI_HII_SIBT_EXT2 ? Blocks.Take<UINT16>()
                                                         : Blocks.Take<UINT32>();
        if (Length < HeaderSize) return EFI_INVALID_PARAMETER;
        ByteReader Body = Blocks.Sub(Length - HeaderSize);
        if (Blocks.Overran()) return EFI_INVALID_PARAMETER;
        if (Type == EFI_HII_SIBT_EXT2 && Type2 == EFI_HII_SIBT_FONT) {
          const UINT8 Font = Body.Take<UINT8>();
          const UINT16 Size = Body.Take<UINT16>();
          const EFI_HII_FONT_STYLE Style = Body.Take<UINT32>();
          CHAR16* Name = TakeUcs2(Body);
          if (!Name) return EFI_INVALID_PARAMETER;
          TRY(AddFont(Package, Font, Size, Style, Name));
        }
        break;
      }
      default: return EFI_INVALID_PARAMETER;
    }
    if (Blocks.Overran() || Id > MAX_STRING_ID + 1) return EFI_INVALID_PARAMETER;
    // A skip past the last string still reserves its ids.
    if (Id - 1 > Package->Count) {
      TRY(Reserve(Package, Id - 1));
      for (UINTN Index = Package->Count; Index < Id - 1; Index++) Package->Strings[Index] = {};
      Package->Count = Id - 1;
    }
  }
}

void Put8(UINT8*& Out, UINT8 Value) { *Out++ = Value; }
void Put16(UINT8*& Out, UINT16 Value) {
  __builtin_memcpy(Out, &Value, 2);
  Out += 2;
}
void Put32(UINT8*& Out, UINT32 Value) {
  __builtin_memcpy(Out, &Value, 4);
  Out += 4;
}
void PutText(UINT8*& Out, const CHAR16* Text) {
  const UINTN Bytes = (HiiUcs2Length(Text) + 1) * sizeof(CHAR16);
  __builtin_memcpy(Out, Text, Bytes);
  Out += Bytes;
}

UINTN HeaderSize(const HII_STRING_PACKAGE* Package) {
  return STRING_HEADER_FIXED + HiiAsciiLength(Package->Language) + 1;
}

UINTN FontBlockSize(const HII_STRING_FONT& Font) {
  return offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) + (HiiUcs2Length(Font.FontName) + 1) * sizeof(CHAR16);
}

}  // namespace

UINTN HiiAsciiLength(const CHAR8* Text) {
  UINTN Length = 0;
  while (Text[Length]) Length++;
  return Length;
}

UINTN HiiUcs2Length(const CHAR16* Text) {
  UINTN Length = 0;
  while (Text[Length]) Length++;
  return Length;
}

bool HiiLanguageEqual(const CHAR8* Left, UINTN LeftLength, const CHAR8* Right, UINTN RightLength) {
  if (LeftLength != RightLength) return false;
  for (UINTN Index = 0; Index < LeftLength; Index++) {
    const auto Lower = [](CHAR8 C) { return C >= 'A' && C <= 'Z' ? CHAR8(C - 'A' + 'a') : C; };
    if (Lower(Left[Index]) != Lower(Right[Index])) return false;
  }
  return true;
}

UINTN HiiPrimaryLength(const CHAR8* Language) {
  UINTN Length = 0;
  while (Language[Length] && Language[Length] != ';') Length++;
  return Length;
}

EFI_STATUS HiiStringPackageCreate(const CHAR8* Language, HII_STRING_PACKAGE** Out) {
  PoolPtr<HII_STRING_PACKAGE> Package(static_cast<HII_STRING_PACKAGE*>(PoolAllocZeroed(sizeof(HII_STRING_PACKAGE))));
  if (!Package) return EFI_OUT_OF_RESOURCES;
  Package->Language = static_cast<CHAR8*>(PoolAllocCopy(HiiAsciiLength(Language) + 1, Language));
  if (!Package->Language) return EFI_OUT_OF_RESOURCES;
  *Out = Package.Release();
  return EFI_SUCCESS;
}

EFI_STATUS HiiStringPackageParse(ByteReader Package, HII_STRING_PACKAGE** Out) {
  const UINTN Length = Package.Remaining();
  const auto Header = Package.Take<EFI_HII_PACKAGE_HEADER>();
  const UINT32 HdrSize = Package.Take<UINT32>();
  const UINT32 StringInfoOffset = Package.Take<UINT32>();
  CHAR16 Window[16];
  for (auto& Unit : Window) Unit = Package.Take<UINT16>();
  const EFI_STRING_ID LanguageName = Package.Take<UINT16>();
  if (Package.Overran() || Header.Length != Length || HdrSize <= STRING_HEADER_FIXED || HdrSize > Length ||
      StringInfoOffset < HdrSize || StringInfoOffset > Length) {
    return EFI_INVALID_PARAMETER;
  }
  auto LanguageBytes = Package.TakeBytes(HdrSize - STRING_HEADER_FIXED);
  UINTN LanguageLength = 0;
  while (LanguageLength < LanguageBytes.size() && LanguageBytes[LanguageLength]) LanguageLength++;
  if (LanguageLength == 0 || LanguageLength == LanguageBytes.size()) return EFI_INVALID_PARAMETER;

  HII_STRING_PACKAGE* Parsed = nullptr;
  auto* Language = static_cast<CHAR8*>(PoolAllocZeroed(LanguageLength + 1));
  if (!Language) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(Language, LanguageBytes.data(), LanguageLength);
  const EFI_STATUS Created = HiiStringPackageCreate(Language, &Parsed);
  PoolFree(Language);
  TRY(Created);
  __builtin_memcpy(Parsed->LanguageWindow, Window, sizeof(Window));
  Parsed->LanguageName = LanguageName;

  Package.Seek(StringInfoOffset);
  const EFI_STATUS Status = ParseBlocks(Package, Parsed);
  if (EFI_ERROR(Status)) {
    HiiStringPackageFree(Parsed);
    return Status;
  }
  *Out = Parsed;
  return EFI_SUCCESS;
}

void HiiStringPackageFree(HII_STRING_PACKAGE* Package) {
  if (!Package) return;
  for (UINTN Index = 0; Index < Package->Count; Index++) {
    if (Package->Strings[Index].Text) PoolFree(Package->Strings[Index].Text);
  }
  for (UINTN Index = 0; Index < Package->FontCount; Index++) PoolFree(Package->Fonts[Index].FontName);
  if (Package->Strings) PoolFree(Package->Strings);
  if (Package->Fonts) PoolFree(Package->Fonts);
  PoolFree(Package->Language);
  PoolFree(Package);
}

UINTN HiiStringPackageSize(const HII_STRING_PACKAGE* Package) {
  UINTN Size = HeaderSize(Package);
  for (UINTN Index = 0; Index < Package->FontCount; Index++) Size += FontBlockSize(Package->Fonts[Index]);
  UINTN Gap = 0;
  auto CloseGap = [&] {
    Size += (Gap / 0xFFFF) * 3 + (Gap % 0xFFFF == 0 ? 0 : Gap % 0xFFFF < 0x100 ? 2 : 3);
    Gap = 0;
  };
  for (UINTN Index = 0; Index < Package->Count; Index++) {
    const HII_STRING& String = Package->Strings[Index];
    if (!String.Text) {
      Gap++;
      continue;
    }
    CloseGap();
    Size += (String.FontId != HII_NO_FONT ? 2 : 1) + (HiiUcs2Length(String.Text) + 1) * sizeof(CHAR16);
  }
  CloseGap();
  return Size + 1;
}

void HiiStringPackageWrite(const HII_STRING_PACKAGE* Package, UINT8* Out) {
  const UINTN Size = HiiStringPackageSize(Package);
  const UINTN HdrSize = HeaderSize(Package);
  UINT8* Cursor = Out;
  Put32(Cursor, UINT32(Size) | UINT32(EFI_HII_PACKAGE_STRINGS) << 24);
  Put32(Cursor, UINT32(HdrSize));
  Put32(Cursor, UINT32(HdrSize));
  for (const CHAR16 Unit : Package->LanguageWindow) Put16(Cursor, Unit);
  Put16(Cursor, Package->LanguageName);
  const UINTN LanguageBytes = HiiAsciiLength(Package->Language) + 1;
  __builtin_memcpy(Cursor, Package->Language, LanguageBytes);
  Cursor += LanguageBytes;

  for (UINTN Index = 0; Index < Package->FontCount; Index++) {
    const HII_STRING_FONT& Font = Package->Fonts[Index];
    Put8(Cursor, EFI_HII_SIBT_EXT2);
    Put8(Cursor, EFI_HII_SIBT_FONT);
    Put16(Cursor, UINT16(FontBlockSize(Font)));
    Put8(Cursor, Font.FontId);
    Put16(Cursor, Font.FontSize);
    Put32(Cursor, Font.FontStyle);
    PutText(Cursor, Font.FontName);
  }
  UINTN Gap = 0;
  auto CloseGap = [&] {
    for (; Gap >= 0xFFFF; Gap -= 0xFFFF) {
      Put8(Cursor, EFI_HII_SIBT_SKIP2);
      Put16(Cursor, 0xFFFF);
    }
    if (Gap >= 0x100) {
      Put8(Cursor, EFI_HII_SIBT_SKIP2);
      Put16(Cursor, UINT16(Gap));
    } else if (Gap > 0) {
      Put8(Cursor, EFI_HII_SIBT_SKIP1);
      Put8(Cursor, UINT8(Gap));
    }
    Gap = 0;
  };
  for (UINTN Index = 0; Index < Package->Count; Index++) {
    const HII_STRING& String = Package->Strings[Index];
    if (!String.Text) {
      Gap++;
      continue;
    }
    CloseGap();
    if (String.FontId != HII_NO_FONT) {
      Put8(Cursor, EFI_HII_SIBT_STRING_UCS2_FONT);
      Put8(Cursor, UINT8(String.FontId));
    } else {
      Put8(Cursor, EFI_HII_SIBT_STRING_UCS2);
    }
    PutText(Cursor, String.Text);
  }
  CloseGap();
  Put8(Cursor, EFI_HII_SIBT_END);
}

EFI_STATUS HiiStringPackageSet(HII_STRING_PACKAGE* Package, EFI_STRING_ID Id, const CHAR16* Text, UINT16 FontId) {
  if (Id == 0) return EFI_INVALID_PARAMETER;
  if (!Text) {
    TRY(Reserve(Package, Id));
    for (UINTN Index = Package->Count; Index < Id; Index++) Package->Strings[Index] = {};
    if (Id > Package->Count) Package->Count = Id;
    return EFI_SUCCESS;
  }
  // The package must stay within what a package header can describe.
  const UINTN Old = Id <= Package->Count && Package->Strings[Id - 1].Text
                        ? (HiiUcs2Length(Package->Strings[Id - 1].Text) + 1) * sizeof(CHAR16)
                        : 0;
  const UINTN New = (HiiUcs2Length(Text) + 1) * sizeof(CHAR16) + 6;
  if (HiiStringPackageSize(Package) - Old + New > HII_PACKAGE_MAX_LENGTH) return EFI_OUT_OF_RESOURCES;
  CHAR16* Copy = CopyUcs2(Text);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  return Store(Package, Id, Copy, FontId);
}

EFI_STATUS HiiStringPackageFontId(HII_STRING_PACKAGE* Package, const EFI_FONT_INFO* Font, UINT16* FontId) {
  *FontId = HII_NO_FONT;
  if (!Font) return EFI_SUCCESS;
  UINTN Next = 0;
  for (UINTN Index = 0; Index < Package->FontCount; Index++) {
    const HII_STRING_FONT& Known = Package->Fonts[Index];
    if (Known.FontId >= Next) Next = Known.FontId + 1U;
    if (Known.FontSize != Font->FontSize || Known.FontStyle != Font->FontStyle) continue;
    const UINTN Length = HiiUcs2Length(Font->FontName);
    if (HiiUcs2Length(Known.FontName) == Length &&
        __builtin_memcmp(Known.FontName, Font->FontName, Length * sizeof(CHAR16)) == 0) {
      *FontId = Known.FontId;
      return EFI_SUCCESS;
    }
  }
  if (Next > 0xFF) return EFI_OUT_OF_RESOURCES;
  CHAR16* Name = CopyUcs2(Font->FontName);
  if (!Name) return EFI_OUT_OF_RESOURCES;
  TRY(AddFont(Package, UINT8(Next), Font->FontSize, Font->FontStyle, Name));
  *FontId = UINT16(Next);
  return EFI_SUCCESS;
}
