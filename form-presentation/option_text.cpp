// Question values and the option text a line shows for them; selected, the same routine runs the input for the
// question and leaves the new value in the user input.
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "painter_strings.h"

namespace {

UINTN ElementWidth(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8: return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16: return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32: return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64: return 8;
    default: return 0;
  }
}

UINT64 Truncated(UINT64 Value, UINTN Width) { return Width >= 8 ? Value : Value & ((UINT64(1) << (Width * 8)) - 1); }

// The option's value bytes, no more than both the opcode and the value field hold.
void OptionAsValue(const EFI_IFR_ONE_OF_OPTION* Option, PAINTER_VALUE* Value) {
  MemZero(Value, sizeof(*Value));
  const auto* Op = reinterpret_cast<const EFI_IFR_OP_HEADER*>(Option);
  Value->Type = OpU8(Op, 5);
  const UINTN Length = OpLength(Op);
  UINTN Count = Length > 6 ? Length - 6 : 0;
  if (Count > sizeof(Value->Value)) Count = sizeof(Value->Value);
  MemCopy(&Value->Value, reinterpret_cast<const UINT8*>(Option) + 6, Count);
}

UINTN TextChars() { return UINTN(gOptionWidth + 1) * 2 * gStatementArea.BottomRow; }

CHAR16* NewText(UINTN Chars) { return static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16))); }

void AppendOption(CHAR16* Text, UINTN Max, PAINTER_OPTION* Option, BOOLEAN WithBreak) {
  CHAR16* Name = PainterGetString(Option->OptionOpCode->Option, gPainterForm->HiiHandle);
  PainterCopyWithNarrowMarker(Text, Max, u"<");
  PainterCopyWithNarrowMarker(Text, Max, Name);
  PainterCopyWithNarrowMarker(Text, Max, u">");
  if (WithBreak) PainterCopyWithNarrowMarker(Text, Max, u"\r");
  PoolFree(Name);
}

void MismatchDialog() {
  const CHAR16* Lines[] = {PainterString(STR_EMPTY), PainterString(STR_OPTION_MISMATCH), PainterString(STR_PRESS_ENTER),
                           PainterString(STR_EMPTY)};
  PainterDialogUntil(u"\r", FALSE, Lines, 4);
}

PAINTER_OPTION* FirstOption(PAINTER_STATEMENT* Statement) {
  EFI_LIST_ENTRY* Head = &Statement->Options;
  return Head->ForwardLink == nullptr || Head->ForwardLink == Head ? nullptr : OptionOf(Head->ForwardLink);
}

EFI_STATUS OneOfText(PAINTER_MENU_OPTION* Line, BOOLEAN Selected, CHAR16** OptionString, BOOLEAN SkipErrorValue) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  PAINTER_OPTION* First = FirstOption(Statement);
  if (First == nullptr) return EFI_SUCCESS;
  if (Selected) return PainterSelectOption(Line);
  const UINTN Max = TextChars();
  CHAR16* Text = NewText(Max);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  PAINTER_OPTION* Option = PainterFindOptionByValue(Statement, &Statement->CurrentValue);
  if (Option == nullptr && SkipErrorValue) Option = First;
  if (Option == nullptr) {
    MismatchDialog();
    gPainterUserInput->SelectedStatement = Statement;
    PAINTER_VALUE Corrected;
    OptionAsValue(First->OptionOpCode, &Corrected);
    gPainterUserInput->InputValue.Type = Corrected.Type;
    PainterCopyValueByType(&gPainterUserInput->InputValue.Value, &Corrected.Value, Corrected.Type);
    gKeepHighlight = TRUE;
    PoolFree(Text);
    return EFI_NOT_FOUND;
  }
  AppendOption(Text, Max, Option, FALSE);
  *OptionString = Text;
  return EFI_SUCCESS;
}

EFI_STATUS OrderedListText(PAINTER_MENU_OPTION* Line, BOOLEAN Selected, CHAR16** OptionString, BOOLEAN SkipErrorValue) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  if (FirstOption(Statement) == nullptr) return EFI_SUCCESS;
  if (Selected) return PainterSelectOption(Line);
  const UINT8 Type = PainterOrderedListType(Statement);
  const UINTN Capacity = PainterOrderedListCapacity(Statement, Type);
  const UINTN MaxContainers = OpU8(Statement->OpCode, 13);
  const UINTN Max = TextChars() * (MaxContainers == 0 ? 1 : MaxContainers);
  CHAR16* Text = NewText(Max);
  if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINT8* Buffer = Statement->CurrentValue.Buffer;
  const UINT16 BufferLen = Statement->CurrentValue.BufferLen;
  EFI_LIST_ENTRY* Head = &Statement->Options;

  UINTN Index = 0;
  for (; Index < Capacity; Index++) {
    const UINT64 Element = PainterOrderedListGet(Buffer, Type, Index);
    if (Element == 0) break;
    PAINTER_VALUE Value{};
    Value.Type = Type;
    Value.Value.u64 = Element;
    PAINTER_OPTION* Option = PainterFindOptionByValue(Statement, &Value);
    if (Option != nullptr) {
      AppendOption(Text, Max, Option, TRUE);
    } else if (!SkipErrorValue) {
      MismatchDialog();
      gPainterUserInput->SelectedStatement = Statement;
      auto* Fixed = static_cast<UINT8*>(PoolAllocZeroed(BufferLen));
      UINTN Slot = 0;
      for (auto* Link = Head->ForwardLink; Link != Head && Slot < Capacity; Link = Link->ForwardLink) {
        PainterOrderedListSet(Fixed, Type, Slot++, PainterOptionValue(OptionOf(Link)->OptionOpCode));
      }
      gPainterUserInput->InputValue.Buffer = Fixed;
      gPainterUserInput->InputValue.BufferLen = BufferLen;
      gPainterUserInput->InputValue.Type = Statement->CurrentValue.Type;
      gKeepHighlight = TRUE;
      PoolFree(Text);
      return EFI_NOT_FOUND;
    }
  }
  BOOLEAN Mismatch = FALSE;
  if (Index < Capacity) {
    UINT8* Copy = nullptr;
    UINTN Next = Index;
    for (auto* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      PAINTER_OPTION* Option = OptionOf(Link);
      if (PainterOrderedListFind(Buffer, Type, PainterOptionValue(Option->OptionOpCode), nullptr, Capacity)) continue;
      if (SkipErrorValue) {
        AppendOption(Text, Max, Option, TRUE);
        continue;
      }
      if (!Mismatch) {
        Mismatch = TRUE;
        MismatchDialog();
        Copy = static_cast<UINT8*>(PoolAllocCopy(BufferLen, Buffer));
        gPainterUserInput->SelectedStatement = Statement;
        gPainterUserInput->InputValue.Buffer = Copy;
        gPainterUserInput->InputValue.BufferLen = BufferLen;
        gPainterUserInput->InputValue.Type = Statement->CurrentValue.Type;
        gKeepHighlight = TRUE;
      }
      if (Copy != nullptr && Next < Capacity) {
        PainterOrderedListSet(Copy, Type, Next++, PainterOptionValue(Option->OptionOpCode));
      }
    }
  }
  if (Mismatch) {
    PoolFree(Text);
    return EFI_NOT_FOUND;
  }
  *OptionString = Text;
  return EFI_SUCCESS;
}

CHAR16* DateTimeText(PAINTER_MENU_OPTION* Line) {
  const PAINTER_VALUE& Value = Line->Statement->CurrentValue;
  CHAR16* Text = NewText(TextChars());
  if (Text == nullptr) return nullptr;
  const UINTN Size = TextChars() * sizeof(CHAR16);
  CHAR16 Part[8];
  auto Two = [&](UINT8 Byte) {
    if (Byte == 0xFF) {
      StrCopySafe(Part, 8, u"??");
    } else {
      FormatSPrint(Part, sizeof(Part), u"%02d", UINTN(Byte));
    }
    return Part;
  };
  if (OpCodeOf(Line->Statement) == EFI_IFR_DATE_OP) {
    switch (Line->Sequence) {
      case 0: FormatSPrint(Text, Size, u"[%s/", Two(Value.Value.date.Month)); break;
      case 1: FormatSPrint(Text, Size, u"    %s/", Two(Value.Value.date.Day)); break;
      default:
        if (Value.Value.date.Year == 0x00FF) {
          FormatSPrint(Text, Size, u"       ????]");
        } else {
          FormatSPrint(Text, Size, u"       %04d]", UINTN(Value.Value.date.Year));
        }
    }
  } else {
    const UINT8 Bytes[3] = {Value.Value.time.Hour, Value.Value.time.Minute, Value.Value.time.Second};
    const CHAR16* Formats[3] = {u"[%s:", u"    %s:", u"       %s]"};
    const UINTN Part3 = Line->Sequence < 3 ? Line->Sequence : 2;
    FormatSPrint(Text, Size, Formats[Part3], Two(Bytes[Part3]));
  }
  return Text;
}

EFI_STATUS StringInput(PAINTER_MENU_OPTION* Line) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  UINTN Minimum, Maximum;
  PainterGetStringLimits(Statement->OpCode, &Minimum, &Maximum);
  const UINT16 Length = Statement->CurrentValue.BufferLen;
  // The work buffer holds both the current value and MaxSize characters, and is always terminated.
  UINTN Chars = (Maximum + 1 > UINTN(Length) / 2 + 1 ? Maximum + 1 : UINTN(Length) / 2 + 1);
  auto* Work = static_cast<CHAR16*>(PoolAllocZeroed(Chars * sizeof(CHAR16)));
  if (Work == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Statement->CurrentValue.Buffer != nullptr) {
    MemCopy(Work, Statement->CurrentValue.Buffer, Length);
    Work[Length / 2] = 0;
  }
  if (StrLength(Work) > Maximum) Work[Maximum] = 0;
  const EFI_STATUS Status = PainterReadString(Line, PainterString(STR_TYPE_DATA), Work);
  if (EFI_ERROR(Status)) {
    PoolFree(Work);
    return Status;
  }
  auto* Copy = static_cast<UINT8*>(PoolAllocZeroed(Length));
  UINTN Bytes = StrByteSize(Work);
  MemCopy(Copy, Work, Bytes < Length ? Bytes : Length);
  gPainterUserInput->InputValue.Buffer = Copy;
  gPainterUserInput->InputValue.BufferLen = Length;
  gPainterUserInput->InputValue.Type = Statement->CurrentValue.Type;
  gPainterUserInput->InputValue.Value.string =
      HiiStringSetAllLangs(gPainterForm->HiiHandle, gPainterUserInput->InputValue.Value.string, Work, nullptr);
  PoolFree(Work);
  return EFI_SUCCESS;
}

}  // namespace

UINT64 PainterValueToU64(const PAINTER_VALUE* Value) {
  UINT64 Raw;
  MemCopy(&Raw, &Value->Value, sizeof(Raw));
  switch (Value->Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN: return Raw & 0xFF;
    case EFI_IFR_TYPE_NUM_SIZE_16: return Raw & 0xFFFF;
    case EFI_IFR_TYPE_NUM_SIZE_32: return Raw & 0xFFFFFFFF;
    case EFI_IFR_TYPE_TIME: return Raw & 0xFFFFFF;
    default: return Raw;
  }
}

BOOLEAN PainterValueIsBuffer(const PAINTER_VALUE* Value) {
  return Value->Type == EFI_IFR_TYPE_TIME || Value->Type == EFI_IFR_TYPE_DATE || Value->Type == EFI_IFR_TYPE_BUFFER ||
         Value->Type == EFI_IFR_TYPE_REF;
}

BOOLEAN PainterValueIsNumeric(const PAINTER_VALUE* Value) { return Value->Type <= EFI_IFR_TYPE_BOOLEAN; }

void PainterValueBytes(PAINTER_VALUE* Value, UINT8** Bytes, UINT16* Length) {
  auto* Field = reinterpret_cast<UINT8*>(&Value->Value);
  switch (Value->Type) {
    case EFI_IFR_TYPE_DATE: *Bytes = Field, *Length = 4; return;
    case EFI_IFR_TYPE_TIME: *Bytes = Field, *Length = 3; return;
    case EFI_IFR_TYPE_REF: *Bytes = Field, *Length = 22; return;
    case EFI_IFR_TYPE_BUFFER: *Bytes = Value->Buffer, *Length = Value->BufferLen; return;
    default: *Bytes = nullptr, *Length = 0;
  }
}

EFI_STATUS PainterCompareValues(PAINTER_VALUE* Value1, PAINTER_VALUE* Value2, INTN* Result, EFI_HII_HANDLE HiiHandle) {
  if (Value1->Type == EFI_IFR_TYPE_STRING && Value2->Type == EFI_IFR_TYPE_STRING) {
    if (Value1->Value.string == 0 || Value2->Value.string == 0) return EFI_INVALID_PARAMETER;
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    CHAR16* A = HiiHandle == nullptr ? nullptr : HiiStringGetBestLang(HiiHandle, Value1->Value.string, nullptr);
    CHAR16* B = HiiHandle == nullptr ? nullptr : HiiStringGetBestLang(HiiHandle, Value2->Value.string, nullptr);
    EFI_STATUS Status = EFI_NOT_FOUND;
    if (A != nullptr && B != nullptr) {
      *Result = StrCompare(A, B);
      Status = EFI_SUCCESS;
    }
    PoolFree(A);
    PoolFree(B);
    return Status;
  }
  if (PainterValueIsBuffer(Value1) && PainterValueIsBuffer(Value2)) {
    UINT8 *A, *B;
    UINT16 LengthA, LengthB;
    PainterValueBytes(Value1, &A, &LengthA);
    PainterValueBytes(Value2, &B, &LengthB);
    const UINT16 Shorter = LengthA < LengthB ? LengthA : LengthB;
    INTN Compared = Shorter == 0 || A == nullptr || B == nullptr ? 0 : MemCompare(A, B, Shorter);
    if (Compared == 0 && LengthA != LengthB) Compared = LengthA > LengthB ? 1 : -1;
    *Result = Compared;
    return EFI_SUCCESS;
  }
  if (PainterValueIsNumeric(Value1) && PainterValueIsNumeric(Value2)) {
    const INT64 Difference = INT64(PainterValueToU64(Value1) - PainterValueToU64(Value2));
    *Result = Difference > 0 ? 1 : Difference < 0 ? -1 : 0;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

PAINTER_OPTION* PainterFindOptionByValue(PAINTER_STATEMENT* Statement, PAINTER_VALUE* Value) {
  EFI_LIST_ENTRY* Head = &Statement->Options;
  for (auto* Link = Head->ForwardLink; Link != nullptr && Link != Head; Link = Link->ForwardLink) {
    PAINTER_OPTION* Option = OptionOf(Link);
    PAINTER_VALUE OptionValue;
    OptionAsValue(Option->OptionOpCode, &OptionValue);
    INTN Result = 1;
    if (!EFI_ERROR(PainterCompareValues(&OptionValue, Value, &Result, nullptr)) && Result == 0) return Option;
  }
  return nullptr;
}

UINT64 PainterOptionValue(const EFI_IFR_ONE_OF_OPTION* Option) {
  PAINTER_VALUE Value;
  OptionAsValue(Option, &Value);
  UINT64 Raw;
  MemCopy(&Raw, &Value.Value, sizeof(Raw));
  return Raw;
}

UINT8 PainterOrderedListType(PAINTER_STATEMENT* Statement) {
  PAINTER_OPTION* First = FirstOption(Statement);
  return First == nullptr ? EFI_IFR_TYPE_NUM_SIZE_8 : OpU8(&First->OptionOpCode->Header, 5);
}

UINTN PainterOrderedListCapacity(PAINTER_STATEMENT* Statement, UINT8 Type) {
  const UINTN Width = ElementWidth(Type);
  if (Width == 0 || Statement->CurrentValue.Buffer == nullptr) return 0;
  const UINTN Fits = Statement->CurrentValue.BufferLen / Width;
  const UINTN MaxContainers = OpU8(Statement->OpCode, 13);
  return Fits < MaxContainers ? Fits : MaxContainers;
}

UINT64 PainterOrderedListGet(const UINT8* Buffer, UINT8 Type, UINTN Index) {
  const UINTN Width = ElementWidth(Type);
  if (Width == 0 || Buffer == nullptr) return 0;
  UINT64 Value = 0;
  MemCopy(&Value, Buffer + Index * Width, Width);
  return Value;
}

void PainterOrderedListSet(UINT8* Buffer, UINT8 Type, UINTN Index, UINT64 Value) {
  const UINTN Width = ElementWidth(Type);
  if (Width == 0 || Buffer == nullptr) return;
  MemCopy(Buffer + Index * Width, &Value, Width);
}

BOOLEAN PainterOrderedListFind(const UINT8* Buffer, UINT8 Type, UINT64 Value, UINTN* Index, UINTN Capacity) {
  const UINTN Width = ElementWidth(Type);
  Value = Truncated(Value, Width);
  if (Width == 0 || Value == 0) return FALSE;
  for (UINTN I = 0; I < Capacity; I++) {
    const UINT64 Element = PainterOrderedListGet(Buffer, Type, I);
    if (Element == 0) return FALSE;
    if (Element == Value) {
      if (Index != nullptr) *Index = I;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS PainterFormatNumeric(PAINTER_STATEMENT* Statement, CHAR16* Buffer, UINTN BufferSize) {
  if (BufferSize <= 41) return EFI_BUFFER_TOO_SMALL;
  UINT64 V;
  MemCopy(&V, &Statement->CurrentValue.Value, sizeof(V));
  const UINT8 Display = OpU8(Statement->OpCode, 13) & 0x30;
  switch (Display) {
    case 0x00: {
      switch (Statement->CurrentValue.Type) {
        case EFI_IFR_TYPE_NUM_SIZE_8: V = UINT64(INT64(INT8(V))); break;
        case EFI_IFR_TYPE_NUM_SIZE_16: V = UINT64(INT64(INT16(V))); break;
        case EFI_IFR_TYPE_NUM_SIZE_32: V = UINT64(INT64(INT32(V))); break;
        default: break;
      }
      // A negative value's magnitude is printed unsigned, so that the most negative one shows too.
      if (INT64(V) < 0) {
        FormatSPrint(Buffer, BufferSize, u"-%lu", UINT64(0) - V);
      } else {
        FormatSPrint(Buffer, BufferSize, u"%lu", V);
      }
      return EFI_SUCCESS;
    }
    case 0x10: FormatSPrint(Buffer, BufferSize, u"%lu", V); return EFI_SUCCESS;
    case 0x20: FormatSPrint(Buffer, BufferSize, u"%lx", V); return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
  }
}

void PainterCopyWithNarrowMarker(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source) {
  const UINTN Used = StrLength(Destination);
  if (Used + 2 > DestinationMax) return;
  Destination[Used] = NARROW_CHAR;
  Destination[Used + 1] = 0;
  // A source longer than the room left is cut, and the text stays terminated.
  StrCopyNSafe(Destination + Used + 1, DestinationMax - Used - 1, Source,
               StrLenBounded(Source, DestinationMax - Used - 2));
}

EFI_STATUS PainterProcessOption(PAINTER_MENU_OPTION* Line, BOOLEAN Selected, CHAR16** OptionString,
                                BOOLEAN SkipErrorValue) {
  *OptionString = nullptr;
  PAINTER_STATEMENT* Statement = Line->Statement;
  switch (OpCodeOf(Statement)) {
    case EFI_IFR_ONE_OF_OP: return OneOfText(Line, Selected, OptionString, SkipErrorValue);
    case EFI_IFR_ORDERED_LIST_OP: return OrderedListText(Line, Selected, OptionString, SkipErrorValue);
    case EFI_IFR_CHECKBOX_OP: {
      const UINT8 Checked = Statement->CurrentValue.Value.u8;
      if (Selected) {
        gPainterUserInput->InputValue.Type = Statement->CurrentValue.Type;
        gPainterUserInput->InputValue.Value.u8 = Checked == 0 ? 1 : 0;
        return EFI_SUCCESS;
      }
      CHAR16* Text = NewText(TextChars() > 4 ? TextChars() : 4);
      if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
      Text[0] = u'[', Text[1] = Checked != 0 ? u'X' : u' ', Text[2] = u']', Text[3] = 0;
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    case EFI_IFR_NUMERIC_OP: {
      if (Selected) return PainterReadNumeric(Line);
      CHAR16 Number[21] = {};
      PainterFormatNumeric(Statement, Number, sizeof(Number));
      CHAR16* Text = NewText(TextChars() > 24 ? TextChars() : 24);
      if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
      FormatSPrint(Text, 24 * sizeof(CHAR16), u"[%s]", Number);
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      if (Selected) return PainterReadNumeric(Line);
      *OptionString = DateTimeText(Line);
      return EFI_SUCCESS;
    case EFI_IFR_STRING_OP: {
      if (Selected) return StringInput(Line);
      const UINTN Max = TextChars();
      CHAR16* Text = NewText(Max);
      if (Text == nullptr) return EFI_OUT_OF_RESOURCES;
      // The value may fill its buffer without a terminator: it is read no further than its length.
      const auto* Value = reinterpret_cast<const CHAR16*>(Statement->CurrentValue.Buffer);
      const UINTN Chars = Value == nullptr ? 0 : StrLenBounded(Value, Statement->CurrentValue.BufferLen / 2);
      if (Chars == 0) {
        Text[0] = u'_';
      } else {
        MemCopy(Text, Value, (Chars < Max - 1 ? Chars : Max - 1) * sizeof(CHAR16));
      }
      *OptionString = Text;
      return EFI_SUCCESS;
    }
    case EFI_IFR_PASSWORD_OP: return Selected ? PainterPasswordProcess(Line) : EFI_SUCCESS;
    default: return EFI_SUCCESS;
  }
}

UINTN PainterWrapHelpText(const CHAR16* Help, CHAR16** Formatted, UINT16* EachLineWidth) {
  const UINT16 Width = gHelpWidth > 1 ? UINT16(gHelpWidth - 1) : 1;
  UINTN Rows = 0, Index = 0;
  UINT16 Longest = 2, Glyph = 1;
  CHAR16* Row = nullptr;
  for (UINT16 Length; (Length = PainterWrapLineByWidth(Help, Width, &Glyph, &Index, &Row)) != 0;) {
    PoolFree(Row);
    Rows++;
    if (Length > Longest) Longest = Length;
  }
  *EachLineWidth = Longest;
  *Formatted = static_cast<CHAR16*>(PoolAllocZeroed((Rows == 0 ? 1 : Rows) * Longest * sizeof(CHAR16)));
  if (*Formatted == nullptr) return 0;
  Index = 0, Glyph = 1;
  for (UINTN R = 0; R < Rows && PainterWrapLineByWidth(Help, Width, &Glyph, &Index, &Row) != 0; R++) {
    StrCopySafe(*Formatted + R * Longest, Longest, Row);
    PoolFree(Row);
  }
  return Rows;
}
