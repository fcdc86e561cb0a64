// Simple text output over the serial line: the cursor and attribute of the Mode record, kept in step with what
// the terminal does with the bytes sent to it.
#include "firmware-core/console/terminal/terminal_screen.h"

namespace {
constexpr INT32 DEFAULT_ATTRIBUTE = INT32(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
// The terminal's colour numbers for the firmware's eight base colours.
constexpr UINT8 ANSI_COLOURS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Frames in the DEC line-drawing set: double lines become single ones, shades the checkerboard.
struct LINE_CHAR {
  CHAR16 Char;
  UINT8 Dec;
};
constexpr LINE_CHAR LINE_CHARS[] = {
    {0x2500, 'q'}, {0x2501, 'q'}, {0x2502, 'x'}, {0x2503, 'x'}, {0x250C, 'l'}, {0x250F, 'l'}, {0x2510, 'k'},
    {0x2513, 'k'}, {0x2514, 'm'}, {0x2517, 'm'}, {0x2518, 'j'}, {0x251B, 'j'}, {0x251C, 't'}, {0x2523, 't'},
    {0x2524, 'u'}, {0x252B, 'u'}, {0x252C, 'w'}, {0x2533, 'w'}, {0x2534, 'v'}, {0x253B, 'v'}, {0x253C, 'n'},
    {0x254B, 'n'}, {0x2550, 'q'}, {0x2551, 'x'}, {0x2552, 'l'}, {0x2553, 'l'}, {0x2554, 'l'}, {0x2555, 'k'},
    {0x2556, 'k'}, {0x2557, 'k'}, {0x2558, 'm'}, {0x2559, 'm'}, {0x255A, 'm'}, {0x255B, 'j'}, {0x255C, 'j'},
    {0x255D, 'j'}, {0x255E, 't'}, {0x255F, 't'}, {0x2560, 't'}, {0x2561, 'u'}, {0x2562, 'u'}, {0x2563, 'u'},
    {0x2564, 'w'}, {0x2565, 'w'}, {0x2566, 'w'}, {0x2567, 'v'}, {0x2568, 'v'}, {0x2569, 'v'}, {0x256A, 'n'},
    {0x256B, 'n'}, {0x256C, 'n'}, {0x2588, 'a'}, {0x2591, 'a'}, {0x2592, 'a'}, {0x2593, 'a'}, {0x00B0, 'f'},
    {0x00B1, 'g'}, {0x00B7, '~'},
};

// Arrows and the rest that 7-bit ASCII can only suggest.
constexpr LINE_CHAR ASCII_CHARS[] = {
    {0x2190, '<'}, {0x2191, '^'}, {0x2192, '>'}, {0x2193, 'v'}, {0x25B2, '^'}, {0x25BA, '>'},
    {0x25BC, 'v'}, {0x25C4, '<'}, {0x0152, 'O'}, {0x0153, 'o'}, {0x0178, 'Y'}, {0x00A0, ' '},
};
// Latin-1 letters U+00C0..U+00FF without their accents.
constexpr char LATIN1_BASE[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";

TERMINAL_SCREEN* ScreenOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return BASE_CR(This, TERMINAL_SCREEN, Protocol); }

TERMINAL_SIZE SizeOf(const TERMINAL_SCREEN* Screen) { return TERMINAL_MODES[Screen->Mode.Mode]; }

// Bytes for the line, gathered so that one call to the serial line carries many.
class WIRE {
 public:
  explicit WIRE(TERMINAL_SCREEN* Screen) : Screen_(Screen) {}
  ~WIRE() { Flush(); }
  WIRE& Byte(UINT8 Value) {
    if (Length_ == sizeof(Buffer_)) Flush();
    Buffer_[Length_++] = Value;
    return *this;
  }
  WIRE& Text(const char* Value) {
    while (*Value) Byte(UINT8(*Value++));
    return *this;
  }
  WIRE& Number(UINTN Value) {
    char Digits[21] = {};
    UINTN At = sizeof(Digits) - 1;
    do {
      Digits[--At] = char('0' + Value % 10);
      Value /= 10;
    } while (Value);
    return Text(Digits + At);
  }
  // The 7-bit types switch between the ASCII and the line-drawing set.
  WIRE& Set(bool LineDrawing) {
    if (Screen_->LineDrawing != LineDrawing) Text(LineDrawing ? "\x1b(0" : "\x1b(B");
    Screen_->LineDrawing = LineDrawing;
    return *this;
  }
  void Flush() {
    if (Length_) Screen_->Send(Screen_->Context, Buffer_, Length_);
    Length_ = 0;
  }

 private:
  TERMINAL_SCREEN* Screen_;
  UINT8 Buffer_[128];
  UINTN Length_ = 0;
};

void SendAttribute(WIRE& Wire, UINTN Attribute) {
  Wire.Text("\x1b[0;");
  if (Attribute & EFI_BRIGHT) Wire.Text("1;");
  Wire.Number(30 + ANSI_COLOURS[Attribute & 7]).Text(";").Number(40 + ANSI_COLOURS[(Attribute >> 4) & 7]).Text("m");
}

// The cursor moves relative to where it is: the far end may have more or fewer rows than the mode, and after
// output has scrolled there its rows are not ours. The rows around the cursor are the same on both sides.
void SendCursor(WIRE& Wire, const SIMPLE_TEXT_OUTPUT_MODE& From, UINTN Column, UINTN Row) {
  if (Row < UINTN(From.CursorRow)) Wire.Text("\x1b[").Number(UINTN(From.CursorRow) - Row).Text("A");
  if (Row > UINTN(From.CursorRow)) Wire.Text("\x1b[").Number(Row - UINTN(From.CursorRow)).Text("B");
  Wire.Byte('\r');
  if (Column > 0) Wire.Text("\x1b[").Number(Column).Text("C");
}

// The cursor moves on after a character; past the last column the line ends as CR LF would end it, which
// scrolls only on the last row. The terminal gets the CR LF too, so its cursor stays where ours is.
void Advance(TERMINAL_SCREEN* Screen, WIRE& Wire) {
  const TERMINAL_SIZE Size = SizeOf(Screen);
  if (++Screen->Mode.CursorColumn < INT32(Size.Columns)) return;
  Wire.Set(false).Text("\r\n");
  Screen->Mode.CursorColumn = 0;
  if (Screen->Mode.CursorRow < INT32(Size.Rows) - 1) ++Screen->Mode.CursorRow;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!This || !String) return EFI_INVALID_PARAMETER;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  const TERMINAL_SIZE Size = SizeOf(Screen);
  auto& Mode = Screen->Mode;
  WIRE Wire(Screen);
  bool Unknown = false;
  for (; *String; ++String) {
    const CHAR16 Char = *String;
    switch (Char) {
      case CHAR_CARRIAGE_RETURN:
        Wire.Byte('\r');
        Mode.CursorColumn = 0;
        break;
      case CHAR_LINEFEED:
        Wire.Byte('\n');
        if (Mode.CursorRow < INT32(Size.Rows) - 1) ++Mode.CursorRow;
        break;
      case CHAR_BACKSPACE:
        if (Mode.CursorColumn > 0) {
          Wire.Byte('\b');
          --Mode.CursorColumn;
        }
        break;
      default: {
        // Other control characters move nothing on the screen, so they are not sent.
        if (Char < 0x20 || Char == 0x7F) break;
        UINT8 Bytes[3];
        UINTN Count;
        bool LineDrawing;
        Unknown |= !TerminalCharBytes(Screen->Type, Char, Bytes, &Count, &LineDrawing);
        Wire.Set(LineDrawing);
        for (UINTN Index = 0; Index < Count; ++Index) Wire.Byte(Bytes[Index]);
        Advance(Screen, Wire);
        break;
      }
    }
  }
  Wire.Set(false);
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!This || !String) return EFI_INVALID_PARAMETER;
  for (; *String; ++String) {
    UINT8 Bytes[3];
    UINTN Count;
    bool LineDrawing;
    if (*String >= 0x20 && !TerminalCharBytes(ScreenOf(This)->Type, *String, Bytes, &Count, &LineDrawing))
      return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (!This || !Columns || !Rows) return EFI_INVALID_PARAMETER;
  if (ModeNumber >= TERMINAL_MODE_COUNT) return EFI_UNSUPPORTED;
  *Columns = TERMINAL_MODES[ModeNumber].Columns;
  *Rows = TERMINAL_MODES[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  WIRE Wire(Screen);
  SendAttribute(Wire, UINTN(Screen->Mode.Attribute));
  Wire.Text("\x1b[2J\x1b[H");
  Screen->Mode.CursorColumn = Screen->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  if (!This) return EFI_INVALID_PARAMETER;
  if (ModeNumber >= TERMINAL_MODE_COUNT) return EFI_UNSUPPORTED;
  ScreenOf(This)->Mode.Mode = INT32(ModeNumber);
  return ClearScreen(This);
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  if (!This) return EFI_INVALID_PARAMETER;
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  Screen->Mode.Attribute = INT32(Attribute);
  WIRE Wire(Screen);
  SendAttribute(Wire, Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  if (!This) return EFI_INVALID_PARAMETER;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  const TERMINAL_SIZE Size = SizeOf(Screen);
  if (Column >= Size.Columns || Row >= Size.Rows) return EFI_UNSUPPORTED;
  WIRE Wire(Screen);
  SendCursor(Wire, Screen->Mode, Column, Row);
  Screen->Mode.CursorColumn = INT32(Column);
  Screen->Mode.CursorRow = INT32(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  if (!This) return EFI_INVALID_PARAMETER;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  WIRE Wire(Screen);
  Wire.Text(Visible ? "\x1b[?25h" : "\x1b[?25l");
  Screen->Mode.CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  if (!This) return EFI_INVALID_PARAMETER;
  TERMINAL_SCREEN* Screen = ScreenOf(This);
  Screen->Mode.Attribute = DEFAULT_ATTRIBUTE;
  EnableCursor(This, TRUE);
  return SetMode(This, 0);
}
}  // namespace

bool TerminalCharBytes(TERMINAL_TYPE Type, CHAR16 Char, UINT8 Bytes[3], UINTN* Count, bool* LineDrawing) {
  *LineDrawing = false;
  *Count = 1;
  if (Char < 0x80) {
    Bytes[0] = UINT8(Char);
    return true;
  }
  if (Type == TERMINAL_TYPE::PC_ANSI || Type == TERMINAL_TYPE::VT_UTF8) {
    // A lone surrogate cannot be shown; it becomes the replacement character.
    const bool Surrogate = Char >= 0xD800 && Char <= 0xDFFF;
    const UINT32 Code = Surrogate ? 0xFFFD : Char;
    if (Code < 0x800) {
      Bytes[0] = UINT8(0xC0 | Code >> 6), Bytes[1] = UINT8(0x80 | (Code & 0x3F)), *Count = 2;
    } else {
      Bytes[0] = UINT8(0xE0 | Code >> 12), Bytes[1] = UINT8(0x80 | ((Code >> 6) & 0x3F));
      Bytes[2] = UINT8(0x80 | (Code & 0x3F)), *Count = 3;
    }
    return !Surrogate;
  }
  for (const auto& Line : LINE_CHARS) {
    if (Line.Char == Char) {
      Bytes[0] = Line.Dec;
      *LineDrawing = true;
      return true;
    }
  }
  for (const auto& Ascii : ASCII_CHARS) {
    if (Ascii.Char == Char) {
      Bytes[0] = Ascii.Dec;
      return true;
    }
  }
  if (Char >= 0xC0 && Char <= 0xFF) {
    Bytes[0] = UINT8(LATIN1_BASE[Char - 0xC0]);
    return true;
  }
  Bytes[0] = '?';
  return false;
}

void TerminalScreenInit(TERMINAL_SCREEN* Screen, TERMINAL_TYPE Type, TERMINAL_SEND Send, void* Context) {
  Screen->Protocol = {.Reset = Reset,
                      .OutputString = OutputString,
                      .TestString = TestString,
                      .QueryMode = QueryMode,
                      .SetMode = SetMode,
                      .SetAttribute = SetAttribute,
                      .ClearScreen = ClearScreen,
                      .SetCursorPosition = SetCursorPosition,
                      .EnableCursor = EnableCursor,
                      .Mode = &Screen->Mode};
  Screen->Mode = {.MaxMode = INT32(TERMINAL_MODE_COUNT),
                  .Mode = 0,
                  .Attribute = DEFAULT_ATTRIBUTE,
                  .CursorColumn = 0,
                  .CursorRow = 0,
                  .CursorVisible = TRUE};
  Screen->Type = Type;
  Screen->Send = Send;
  Screen->Context = Context;
  Screen->LineDrawing = false;
}
