// The formatting engine: one pass over the format, one conversion at a time, every character counted whether or
// not it still fits.
#include "foundation/print/print.h"

#include "foundation/memory/memory.h"

namespace {
constexpr CHAR8 DIGITS[] = "0123456789ABCDEF";

// Success and warnings by value, then errors by code.
constexpr const CHAR8* STATUS_NAME_TABLE[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};
static_assert(sizeof(STATUS_NAME_TABLE) / sizeof(STATUS_NAME_TABLE[0]) == 39);
constexpr UINTN LAST_WARNING = 5;
constexpr UINTN LAST_ERROR_CODE = 33;

constexpr FORMAT_FLAGS MODE_FLAGS = FMT_COUNT_ONLY | FMT_FORMAT_UCS2 | FMT_OUT_UCS2;
constexpr UINTN SCRATCH_CHARS = 38;

// Where characters go: counted always, stored while they fit before the terminator's place.
class Output {
 public:
  Output(void* Buffer, UINTN BufferSize, FORMAT_FLAGS Flags)
      : CharSize_(Flags & FMT_OUT_UCS2 ? 2 : 1), Start_(static_cast<UINT8*>(Buffer)), Here_(Start_) {
    if (Start_ && !(Flags & FMT_COUNT_ONLY)) End_ = Start_ + (BufferSize - 1) * CharSize_;
  }

  bool Full() const { return End_ && Here_ >= End_; }

  void Put(CHAR16 Char) {
    ++Counted_;
    if (!End_ || Here_ >= End_) return;
    if (CharSize_ == 2) {
      MemWriteUnaligned16(Here_, Char);
    } else {
      *Here_ = UINT8(Char);
    }
    Here_ += CharSize_;
  }

  // Fill that no longer fits is only counted, so that a huge width costs nothing once the buffer is full.
  void Fill(INTN Count, CHAR16 Char) {
    for (; Count > 0 && End_ && Here_ < End_; --Count) Put(Char);
    if (Count > 0) Counted_ += UINTN(Count);
  }

  UINTN Finish() {
    if (!End_) return Counted_;
    if (CharSize_ == 2) {
      MemWriteUnaligned16(Here_, 0);
    } else {
      *Here_ = 0;
    }
    return UINTN(Here_ - Start_) / CharSize_;
  }

 private:
  UINTN CharSize_;
  UINT8* Start_;
  UINT8* Here_;
  UINT8* End_ = nullptr;
  UINTN Counted_ = 0;
};

class Format {
 public:
  Format(const void* Text, FORMAT_FLAGS Flags)
      : Text_(static_cast<const UINT8*>(Text)), CharSize_(Flags & FMT_FORMAT_UCS2 ? 2 : 1) {}
  CHAR16 Peek() const { return CharSize_ == 2 ? MemReadUnaligned16(Text_) : CHAR16(*Text_); }
  void Advance() { Text_ += CharSize_; }
  CHAR16 Take() {
    const CHAR16 Char = Peek();
    Advance();
    return Char;
  }

 private:
  const UINT8* Text_;
  UINTN CharSize_;
};

class Arguments {
 public:
  Arguments(VA_LIST List, const UINT64* Slots) : Slots_(Slots) { VA_COPY(List_, List); }
  ~Arguments() { VA_END(List_); }
  UINT64 Next() { return Slots_ ? *Slots_++ : VA_ARG(List_, UINT64); }

 private:
  VA_LIST List_;
  const UINT64* Slots_;
};

// One conversion as the flag characters left it.
struct CONVERSION {
  FORMAT_FLAGS Flags;
  INTN Width;
  INTN Precision;
};

// A text argument: ASCII bytes or UCS-2 characters.
struct TEXT {
  const void* Characters;
  bool Wide;
  CHAR16 At(UINTN Index) const {
    return Wide ? MemReadUnaligned16(static_cast<const UINT8*>(Characters) + 2 * Index)
                : CHAR16(UINT8(static_cast<const CHAR8*>(Characters)[Index]));
  }
};

void PutText(Output& Out, CONVERSION& Directive, TEXT Text) {
  INTN Length = 0;
  while (Text.At(UINTN(Length)) && (!(Directive.Flags & FMT_HAS_PRECISION) || Length < Directive.Precision)) ++Length;
  // Without a precision a text is exactly as long as it is; with one above its length it is padded in front.
  INTN Precision = Directive.Flags & FMT_HAS_PRECISION ? Directive.Precision : Length;
  if (Precision < Length) Precision = Length;
  const bool Left = Directive.Flags & FMT_LEFT;
  if (Directive.Flags & FMT_HAS_WIDTH && !Left) Out.Fill(Directive.Width - Precision, u' ');
  Out.Fill(Precision - Length, u' ');
  for (INTN Index = 0; Index < Length; ++Index) Out.Put(Text.At(UINTN(Index)));
  if (Directive.Flags & FMT_HAS_WIDTH && Left) Out.Fill(Directive.Width - Precision, u' ');
}

void PutNumber(Output& Out, CONVERSION& Directive, UINT64 Value, bool Negative) {
  CHAR16 Sign = 0;
  if (Directive.Flags & FMT_SPACE) Sign = u' ';
  if (Directive.Flags & FMT_PLUS) Sign = u'+';
  if (Negative) {
    Sign = u'-';
    Value = 0 - Value;
  }
  const bool Hex = Directive.Flags & FMT_HEX;
  const bool Grouping = !Hex && (Directive.Flags & FMT_THOUSANDS);
  if (Grouping) {
    Directive.Flags &= ~FMT_ZERO_FILL;
    Directive.Precision = 1;
  }

  CHAR8 Scratch[24];
  CHAR8* Digits = FormatValueToDigits(Scratch, Value, Hex ? 16 : 10);
  INTN DigitCount = INTN(Digits - Scratch);
  if (Value == 0 && Directive.Precision == 0) DigitCount = 0;
  INTN Length = DigitCount;
  if (Grouping && DigitCount > 0) Length += (DigitCount - 1) / 3;
  INTN Precision = Directive.Precision;
  if (Sign) {
    ++Length;
    ++Precision;
  }
  if ((Directive.Flags & (FMT_ZERO_FILL | FMT_HAS_WIDTH)) == (FMT_ZERO_FILL | FMT_HAS_WIDTH) &&
      !(Directive.Flags & (FMT_LEFT | FMT_HAS_PRECISION))) {
    Precision = Directive.Width;
  }

  if (Precision < Length) Precision = Length;
  const bool Left = Directive.Flags & FMT_LEFT;
  if (Directive.Flags & FMT_HAS_WIDTH && !Left) Out.Fill(Directive.Width - Precision, u' ');
  if (Sign) Out.Put(Sign);
  Out.Fill(Precision - Length, u'0');
  for (INTN Index = 0; Index < DigitCount; ++Index) {
    Out.Put(CHAR16(Digits[-Index]));
    const INTN Remaining = DigitCount - Index - 1;
    if (Grouping && Remaining > 0 && Remaining % 3 == 0) Out.Put(u',');
  }
  if (Directive.Flags & FMT_HAS_WIDTH && Left) Out.Fill(Directive.Width - Precision, u' ');
}

UINTN EFIAPI FormatSPrintInner(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Text, ...) {
  VA_LIST List;
  VA_START(List, Text);
  const UINTN Written = FormatEngine(Buffer, BufferSize, 0, Text, List);
  VA_END(List);
  return Written;
}

// The generated texts of %g, %t and %r, formed into Scratch; NULL when the value has a fixed name instead.
const CHAR8* GuidText(CHAR8 (&Scratch)[SCRATCH_CHARS], const EFI_GUID* Guid) {
  if (!Guid) return "<null guid>";
  const auto* Bytes = reinterpret_cast<const UINT8*>(Guid);
  FormatSPrintInner(Scratch, SCRATCH_CHARS, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                    MemReadUnaligned32(Bytes), MemReadUnaligned16(Bytes + 4), MemReadUnaligned16(Bytes + 6), Bytes[8],
                    Bytes[9], Bytes[10], Bytes[11], Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
  return Scratch;
}

const CHAR8* TimeText(CHAR8 (&Scratch)[SCRATCH_CHARS], const EFI_TIME* Time) {
  if (!Time) return "<null time>";
  FormatSPrintInner(Scratch, SCRATCH_CHARS, "%02d/%02d/%04d  %02d:%02d", Time->Month, Time->Day, Time->Year, Time->Hour,
                    Time->Minute);
  return Scratch;
}

const CHAR8* StatusText(CHAR8 (&Scratch)[SCRATCH_CHARS], EFI_STATUS Status) {
  if (Status <= LAST_WARNING) return STATUS_NAME_TABLE[Status];
  const UINTN Code = Status & ~EFI_ERROR_BIT;
  if (EFI_ERROR(Status) && Code >= 1 && Code <= LAST_ERROR_CODE) return STATUS_NAME_TABLE[LAST_WARNING + Code];
  FormatSPrintInner(Scratch, SCRATCH_CHARS, "%08X", UINT32(Status));
  return Scratch;
}

// Reads the flag characters after a '%' and returns the conversion character (0 at the end of the format).
CHAR16 ReadDirective(Format& Text, Arguments& Args, CONVERSION& Directive) {
  for (;;) {
    const CHAR16 Char = Text.Take();
    INTN* Number = Directive.Flags & FMT_HAS_PRECISION ? &Directive.Precision : &Directive.Width;
    switch (Char) {
      case u'-': Directive.Flags |= FMT_LEFT; break;
      case u'+': Directive.Flags |= FMT_PLUS; break;
      case u' ': Directive.Flags |= FMT_SPACE; break;
      case u',': Directive.Flags |= FMT_THOUSANDS; break;
      case u'l':
      case u'L': Directive.Flags |= FMT_WIDE_VALUE; break;
      case u'.': Directive.Flags |= FMT_HAS_PRECISION; break;
      case u'*':
        if (!(Directive.Flags & FMT_HAS_PRECISION)) Directive.Flags |= FMT_HAS_WIDTH;
        *Number = INTN(Args.Next());
        break;
      case u'0':
        if (!(Directive.Flags & FMT_HAS_PRECISION)) Directive.Flags |= FMT_ZERO_FILL;
        [[fallthrough]];
      case u'1':
      case u'2':
      case u'3':
      case u'4':
      case u'5':
      case u'6':
      case u'7':
      case u'8':
      case u'9': {
        INTN Value = Char - u'0';
        while (Text.Peek() >= u'0' && Text.Peek() <= u'9') Value = Value * 10 + (Text.Take() - u'0');
        if (!(Directive.Flags & FMT_HAS_PRECISION)) Directive.Flags |= FMT_HAS_WIDTH;
        *Number = Value;
        break;
      }
      default: return Char;
    }
  }
}

void PutLineBreak(Output& Out, Format& Text) {
  Out.Put(u'\r');
  Out.Put(u'\n');
  if (Text.Peek() == u'\r') Text.Advance();
}

void Convert(Output& Out, Format& Text, Arguments& Args, CONVERSION& Directive, CHAR16 Char) {
  CHAR8 Scratch[SCRATCH_CHARS];
  const bool Wide = Directive.Flags & FMT_WIDE_VALUE;
  switch (Char) {
    case u'd': {
      const UINT64 Slot = Args.Next();
      const INT64 Value = Wide ? INT64(Slot) : INT64(INT32(UINT32(Slot)));
      if (Value < 0) Directive.Flags |= FMT_PLUS;
      return PutNumber(Out, Directive, UINT64(Value), Value < 0);
    }
    case u'u': {
      const UINT64 Slot = Args.Next();
      Directive.Flags = (Directive.Flags | FMT_UNSIGNED) & ~FMT_PLUS;
      return PutNumber(Out, Directive, Wide ? Slot : UINT32(Slot), false);
    }
    case u'X': Directive.Flags |= FMT_ZERO_FILL; [[fallthrough]];
    case u'x': {
      Directive.Flags |= FMT_HEX;
      const UINT64 Slot = Args.Next();
      return PutNumber(Out, Directive, Wide ? Slot : UINT32(Slot), false);
    }
    case u'p':
      Directive.Flags = (Directive.Flags | FMT_HEX | FMT_WIDE_VALUE | FMT_ZERO_FILL) & ~(FMT_PLUS | FMT_SPACE);
      return PutNumber(Out, Directive, Args.Next(), false);
    case u'a': {
      const auto* String = reinterpret_cast<const CHAR8*>(Args.Next());
      return PutText(Out, Directive, {String ? static_cast<const void*>(String) : "<null string>", false});
    }
    case u's':
    case u'S': {
      Directive.Flags |= FMT_ARG_UCS2;
      const auto* String = reinterpret_cast<const CHAR16*>(Args.Next());
      if (!String) return PutText(Out, Directive, {"<null string>", false});
      return PutText(Out, Directive, {String, true});
    }
    case u'c': {
      Directive.Flags |= FMT_ARG_UCS2;
      const CHAR16 Character[2] = {CHAR16(Args.Next()), 0};
      return PutText(Out, Directive, {Character, true});
    }
    case u'g':
      return PutText(Out, Directive, {GuidText(Scratch, reinterpret_cast<const EFI_GUID*>(Args.Next())), false});
    case u't':
      return PutText(Out, Directive, {TimeText(Scratch, reinterpret_cast<const EFI_TIME*>(Args.Next())), false});
    case u'r': return PutText(Out, Directive, {StatusText(Scratch, EFI_STATUS(Args.Next())), false});
    case u'\n': return PutLineBreak(Out, Text);
    default: {
      Directive.Flags |= FMT_ARG_UCS2;
      const CHAR16 Character[2] = {Char, 0};
      return PutText(Out, Directive, {Character, true});
    }
  }
}
}  // namespace

UINT8* FormatFillChars(UINT8* Buffer, const UINT8* End, INTN Count, CHAR16 Character, UINTN CharSize) {
  for (; Count > 0 && Buffer < End; --Count) {
    if (CharSize == 2) {
      MemWriteUnaligned16(Buffer, Character);
    } else {
      *Buffer = UINT8(Character);
    }
    Buffer += CharSize;
  }
  return Buffer;
}

CHAR8* FormatValueToDigits(CHAR8* Buffer, UINT64 Value, UINTN Radix) {
  *Buffer = 0;
  do {
    *++Buffer = DIGITS[Value % Radix];
    Value /= Radix;
  } while (Value);
  return Buffer;
}

UINTN FormatEngine(void* Buffer, UINTN BufferSize, FORMAT_FLAGS Flags, const void* FormatText, VA_LIST List,
                   const UINT64* Slots) {
  if (BufferSize == 0) {
    if (!(Flags & FMT_COUNT_ONLY)) return 0;
    Buffer = nullptr;
  }
  Flags &= MODE_FLAGS;
  Output Out(Buffer, BufferSize, Flags);
  Format Text(FormatText, Flags);
  Arguments Args(List, Slots);
  while (!Out.Full()) {
    const CHAR16 Char = Text.Take();
    if (Char == 0) break;
    if (Char == u'%') {
      CONVERSION Directive = {.Flags = Flags, .Width = 0, .Precision = 1};
      const CHAR16 Conversion = ReadDirective(Text, Args, Directive);
      if (Conversion == 0) break;
      Convert(Out, Text, Args, Directive, Conversion);
    } else if (Char == u'\n') {
      PutLineBreak(Out, Text);
    } else if (Char == u'\r' && Text.Peek() == u'\n') {
      Text.Advance();
      Out.Put(u'\r');
      Out.Put(u'\n');
    } else {
      Out.Put(Char);
    }
  }
  return Out.Finish();
}

UINTN FormatVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, VA_LIST Arguments) {
  return FormatEngine(Buffer, BufferSize / sizeof(CHAR16), FMT_FORMAT_UCS2 | FMT_OUT_UCS2, Format, Arguments);
}

UINTN EFIAPI FormatSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Written = FormatVSPrint(Buffer, BufferSize, Format, List);
  VA_END(List);
  return Written;
}

UINTN FormatVSPrintAscii(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, VA_LIST Arguments) {
  return FormatEngine(Buffer, BufferSize, 0, Format, Arguments);
}

UINTN EFIAPI FormatSPrintAscii(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Written = FormatVSPrintAscii(Buffer, BufferSize, Format, List);
  VA_END(List);
  return Written;
}

UINTN FormatVSPrintLength(const CHAR16* Format, VA_LIST Arguments) {
  return FormatEngine(nullptr, 0, FMT_COUNT_ONLY | FMT_FORMAT_UCS2 | FMT_OUT_UCS2, Format, Arguments);
}
