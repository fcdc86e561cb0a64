// The input dialogs: string entry, numeric, date and time entry (also the one-step change of '+' and '-'), and the
// selection popup of one-of and ordered-list questions.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "painter.h"
#include "painter_strings.h"

namespace {

// Runs the key loops in which the user enters a new value for a question, each drawing its own
// field or popup and returning when the entry is accepted or abandoned. A string is edited in the
// caller's buffer, while numbers, date and time parts and selections are left in
// gPainterUserInput. EFI_SUCCESS reports an accepted entry; EFI_DEVICE_ERROR covers Escape, a
// string that is too short and a selection equal to the current value. Numeric entry keeps its
// state in one NUMERIC_ENTRY and either reads typed digits or, when gPendingAdjustKey is set
// before the call, makes a single step. Ordered lists are rearranged in the statement's own option
// list while the popup is open, so Escape has to put the order back.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

UINTN AreaWidth() { return gStatementArea.RightColumn - gStatementArea.LeftColumn; }
UINTN AreaHeight() { return gStatementArea.BottomRow - gStatementArea.TopRow; }

// Widens a value stored in Width bytes to 64 bits with its sign: 0xFF in one byte becomes -1. The
// cast first cuts off the bytes above the width.
INT64 SignExtend(UINT64 Value, UINTN Width) {
  switch (Width) {
    case 1: return INT8(Value);
    case 2: return INT16(Value);
    case 4: return INT32(Value);
    default: return INT64(Value);
  }
}

// The largest unsigned value of Width bytes, 0xFFFF for 2. Eight bytes are handled apart because
// shifting a 64-bit value by 64 is undefined.
UINT64 WidthMaximum(UINTN Width) { return Width >= 8 ? ~UINT64(0) : (UINT64(1) << (Width * 8)) - 1; }

// ---- String entry -----------------------------------------------------------------------------------------------

struct STRING_FIELD {
  UINTN Column, Row, Width;  // the visible input field
  BOOLEAN Password;
};

// The first character shown: the tail of a text longer than the field, else its start.
UINTN FirstShown(UINTN Length, UINTN Cursor, UINTN Width) {
  // One column is kept for the cursor behind the last character. With 12 characters in a field of
  // 10, display starts at index 3: nine characters and the cursor. Moving the cursor to index 1
  // makes the display start there.
  UINTN First = Length + 1 > Width ? Length + 1 - Width : 0;
  // The cursor always stays within the visible part.
  if (Cursor < First) First = Cursor;
  return First;
}

void ShowField(const STRING_FIELD& Field, const CHAR16* Text, UINTN Cursor) {
  const UINTN Length = StrLength(Text);
  PainterPrintAtWithWidth(Field.Column, Field.Row, u"", Field.Width);
  const UINTN First = FirstShown(Length, Cursor, Field.Width);
  UINTN Column = Field.Column;
  for (UINTN I = First; I < Length && Column < Field.Column + Field.Width; I++, Column++) {
    PainterPrintCharAt(Column, Field.Row, Field.Password ? u'*' : Text[I]);
  }
  // The cursor is placed relative to the first character shown, as the text may be scrolled.
  Out()->SetCursorPosition(Out(), Field.Column + (Cursor - First), Field.Row);
}

// ---- Numeric entry ----------------------------------------------------------------------------------------------

struct NUMERIC_ENTRY {
  PAINTER_MENU_OPTION* Line;
  // Manual means that digits are typed; otherwise the entry is a single step. Minus records a
  // typed sign, which can precede any digit.
  BOOLEAN Date, Time, Hex, Signed, Minus, Manual;
  // Signed values are kept here extended to 64 bits, so comparisons must go through INT64 when
  // Signed is set.
  UINT64 Current, Minimum, Maximum, Step;
  UINT16 StorageWidth;
  UINTN FieldLength;
  // The number of characters the field accepts, a minus sign included.
  UINTN Capacity;
  UINTN Digits;
  // Entry n is the value after n typed digits, which lets backspace go back without dividing.
  UINT64 History[24];
  // The screen column where the next typed character appears.
  UINTN Echo;
};

BOOLEAN Below(const NUMERIC_ENTRY& E, UINT64 A, UINT64 B) { return E.Signed ? INT64(A) < INT64(B) : A < B; }

// Draws the blank field for typing and sets Echo to its first free column. The parts of a date
// join up as "[  /", "  /" and "    ]", so the first part has its bracket before the input and
// Echo starts one column further right.
void DrawEmptyField(NUMERIC_ENTRY& E) {
  PAINTER_MENU_OPTION* Line = E.Line;
  const CHAR16 Separator = E.Date ? u'/' : u':';
  CHAR16 Field[32] = {};
  UINTN N = 0;
  if (!E.Date && !E.Time) {
    Field[N++] = u'[';
    // The limit of 30 leaves room in Field for the closing bracket and the terminator.
    for (UINTN I = 0; I < E.Capacity && N < 30; I++) Field[N++] = u' ';
    Field[N++] = u']';
    E.Echo = Line->OptionColumn + 1;
  } else if (Line->Sequence == 0) {
    Field[N++] = u'[';
    for (UINTN I = 0; I < E.Capacity; I++) Field[N++] = u' ';
    Field[N++] = Separator;
    E.Echo = Line->OptionColumn + 1;
  } else {
    for (UINTN I = 0; I < E.Capacity; I++) Field[N++] = u' ';
    Field[N++] = Line->Sequence == 1 ? Separator : u']';
    E.Echo = Line->OptionColumn;
  }
  PainterSetAttribute(PainterColorFieldHighlight());
  PainterPrintAt(Line->OptionColumn, Line->Row, Field);
}

void DrawStepped(NUMERIC_ENTRY& E) {
  PAINTER_MENU_OPTION* Line = E.Line;
  PainterSetAttribute(PainterColorFieldText());
  PainterPrintAtWithWidth(Line->OptionColumn, Line->Row, u"", E.FieldLength);
  CHAR16 Text[48] = {};
  if (E.Date || E.Time) {
    const CHAR16* Tail = Line->Sequence == 2 ? u"]" : (E.Date ? u"/" : u":");
    if (E.Date && Line->Sequence == 2) {
      FormatSPrint(Text, sizeof(Text), u"%04d%s", UINTN(E.Current), Tail);
    } else {
      FormatSPrint(Text, sizeof(Text), u"%s%02d%s", Line->Sequence == 0 ? u"[" : u"", UINTN(E.Current), Tail);
    }
  } else {
    PAINTER_STATEMENT* Statement = Line->Statement;
    // The formatter takes its number from the statement, so the stepped value is stored there
    // first.
    MemCopy(&Statement->CurrentValue.Value, &E.Current, sizeof(E.Current));
    CHAR16 Number[44] = {};
    PainterFormatNumeric(Statement, Number, sizeof(Number));
    FormatSPrint(Text, sizeof(Text), u"[%s]", Number);
  }
  PainterSetAttribute(PainterColorFieldHighlight());
  PainterPrintAt(Line->OptionColumn, Line->Row, Text);
}

void StepDown(NUMERIC_ENTRY& E) {
  // Computed without wrapping: a step larger than the distance to the minimum reaches the minimum.
  const BOOLEAN Room = E.Signed ? (INT64(E.Minimum) <= INT64(E.Current) && UINT64(E.Current - E.Minimum) >= E.Step)
                                : (E.Minimum <= E.Current && E.Current - E.Minimum >= E.Step);
  // With minimum 0 and step 5, a value of 8 goes to 3, then to 0, and from there round to the
  // maximum. The signed distance is taken in unsigned arithmetic, where even the span from the
  // lowest to the highest 64-bit value fits.
  if (Room) {
    E.Current -= E.Step;
  } else if (Below(E, E.Minimum, E.Current)) {
    E.Current = E.Minimum;
  } else {
    E.Current = E.Maximum;
  }
}

// The mirror of StepDown: with maximum 10 and step 5, a value of 8 goes to 10 and the next step
// wraps to the minimum.
void StepUp(NUMERIC_ENTRY& E) {
  const BOOLEAN Room = E.Signed ? (INT64(E.Current) <= INT64(E.Maximum) && UINT64(E.Maximum - E.Current) >= E.Step)
                                : (E.Current <= E.Maximum && E.Maximum - E.Current >= E.Step);
  if (Room) {
    E.Current += E.Step;
  } else if (Below(E, E.Current, E.Maximum)) {
    E.Current = E.Maximum;
  } else {
    E.Current = E.Minimum;
  }
}

void Commit(NUMERIC_ENTRY& E) {
  PAINTER_STATEMENT* Statement = E.Line->Statement;
  PAINTER_VALUE& Value = gPainterUserInput->InputValue;
  // Starting from the whole current value keeps the type and the date or time parts that are not
  // being edited.
  MemCopy(&Value, &Statement->CurrentValue, sizeof(Value));
  if (E.Date) {
    if (E.Line->Sequence == 0) Value.Value.date.Month = UINT8(E.Current);
    if (E.Line->Sequence == 1) Value.Value.date.Day = UINT8(E.Current);
    if (E.Line->Sequence == 2) Value.Value.date.Year = UINT16(E.Current);
    // A new month or year can make the day invalid, so it is adjusted after the new part is in
    // place. An edited day needs no adjustment, its maximum being that of the month.
    if (E.Line->Sequence != 1) PainterClampDayOfMonth(&Value, UINT8(E.Line->Sequence));
  } else if (E.Time) {
    if (E.Line->Sequence == 0) Value.Value.time.Hour = UINT8(E.Current);
    if (E.Line->Sequence == 1) Value.Value.time.Minute = UINT8(E.Current);
    if (E.Line->Sequence == 2) Value.Value.time.Second = UINT8(E.Current);
  } else {
    MemCopy(&Value.Value, &E.Current, sizeof(E.Current));
  }
}

// Checks the bound that typing could not. Digits after a minus move the value down, so AddDigit
// holds it to the minimum and the maximum is left for Enter; without a minus it is the other way
// round.
BOOLEAN OutOfRangeAtEnter(const NUMERIC_ENTRY& E) {
  if (E.Signed && E.Minus) return INT64(E.Current) > INT64(E.Maximum);
  if (E.Signed) return INT64(E.Current) < INT64(E.Minimum);
  return E.Current < E.Minimum;
}

// The value with one more digit, or FALSE when it would leave 64 bits or the range.
BOOLEAN AddDigit(const NUMERIC_ENTRY& E, UINT64 Digit, UINT64* Result) {
  // The first digit replaces the value that was there; later ones extend it.
  const BOOLEAN FirstDigit = E.Digits == 0;
  if (E.Hex) {
    // Another hexadecimal digit shifts left by four bits, so the top four must still be clear.
    if (!FirstDigit && (E.Current >> 60) != 0) return FALSE;
    *Result = FirstDigit ? Digit : (E.Current << 4) | Digit;
    return *Result <= E.Maximum;
  }
  if (E.Signed && E.Minus) {
    // Magnitudes up to 2^63 are representable as negative numbers.
    const UINT64 Magnitude = FirstDigit ? 0 : UINT64(0) - E.Current;
    // The first test keeps the multiplication from wrapping, the second allows exactly 2^63: after
    // 922337203685477580 an 8 is taken and a 9 refused.
    if (Magnitude > (UINT64(1) << 63) / 10 || Magnitude * 10 + Digit > (UINT64(1) << 63)) return FALSE;
    *Result = UINT64(0) - (Magnitude * 10 + Digit);
    // With a minimum of -120, the digits 1, 2 and 5 after a minus give -1, -12 and then a refusal
    // of -125.
    return INT64(*Result) >= INT64(E.Minimum);
  }
  const UINT64 Base = FirstDigit ? 0 : E.Current;
  const UINT64 Limit = E.Signed ? UINT64(INT64_MAX) : ~UINT64(0);
  // Rearranged so that nothing overflows: Base * 10 + Digit stays within Limit exactly when this
  // test fails.
  if (Base > (Limit - Digit) / 10) return FALSE;
  *Result = Base * 10 + Digit;
  // A value still below the minimum is accepted, since 1 may be on its way to 15 in a range that
  // starts at 10.
  return E.Signed ? INT64(*Result) <= INT64(E.Maximum) : *Result <= E.Maximum;
}

}  // namespace

// A string opcode stores its limits as single bytes, a password opcode as 16-bit values. A null
// pointer or another opcode gives 0 for both.
void PainterGetStringLimits(const EFI_IFR_OP_HEADER* Op, UINTN* Minimum, UINTN* Maximum) {
  *Minimum = *Maximum = 0;
  if (Op == nullptr) return;
  if (Op->OpCode == EFI_IFR_STRING_OP) {
    *Minimum = OpU8(Op, 13), *Maximum = OpU8(Op, 14);
  } else if (Op->OpCode == EFI_IFR_PASSWORD_OP) {
    *Minimum = OpU16(Op, 13), *Maximum = OpU16(Op, 15);
  }
}

// Edits String in place. The buffer must have room for the opcode's maximum number of characters
// plus a terminator. Changes made before Escape stay in the buffer, so a caller must go by the
// status.
EFI_STATUS PainterReadString(PAINTER_MENU_OPTION* Line, const CHAR16* Prompt, CHAR16* String) {
  const UINTN SW = AreaWidth(), SH = AreaHeight();
  UINTN MinSize, MaxSize;
  PainterGetStringLimits(Line->Statement->OpCode, &MinSize, &MaxSize);
  const BOOLEAN Password = OpCodeOf(Line->Statement) == EFI_IFR_PASSWORD_OP;
  UINTN D = PainterDisplayColumns(Prompt) + 1;
  // The popup is as wide as the longer of the prompt and the longest permitted input, plus one
  // column, and is then cut to the area less two columns for the frame.
  if (MaxSize + 1 > D) D = MaxSize + 1;
  if (D + 2 > SW) D = SW > 2 ? SW - 2 : 1;
  const CHAR16* Lines[] = {u"", Prompt, u" ", u""};
  PainterDrawPopupList(D, 4, Lines);
  // In an area of 80 columns with D at 20, S is 30 columns from the left edge and the input field
  // begins at 31 with 19 columns.
  const UINTN S = gStatementArea.LeftColumn + (SW - D - 2) / 2 + 1;
  const UINTN T = gStatementArea.TopRow + (SH > 6 ? (SH - 6) / 2 : 0);
  const UINTN TopRow = T > gStatementArea.TopRow ? T - 1 : gStatementArea.TopRow;
  const STRING_FIELD Field{S + 1, TopRow + 3, D > 1 ? D - 1 : 1, Password};

  PainterSetAttribute(0x70);
  const BOOLEAN OldCursor = Out()->Mode->CursorVisible;
  Out()->EnableCursor(Out(), TRUE);
  // A longer initial text is cut, so the length tests in the loop start from a valid state.
  if (StrLength(String) > MaxSize) String[MaxSize] = 0;
  UINTN Cursor = StrLength(String);
  ShowField(Field, String, Cursor);

  // Both ways out of the loop, accepted and abandoned, pass through here to reset the attribute
  // and the cursor visibility found on entry.
  auto Leave = [&](EFI_STATUS Status) {
    PainterSetAttribute(0x07);
    Out()->EnableCursor(Out(), OldCursor);
    return Status;
  };
  for (;;) {
    EFI_INPUT_KEY Key{};
    PainterWaitForKey(&Key);
    PainterSetAttribute(0x70);
    UINTN Length = StrLength(String);
    if (Key.UnicodeChar == 0) {
      if (Key.ScanCode == SCAN_LEFT && Cursor > 0) Cursor--;
      if (Key.ScanCode == SCAN_RIGHT && Cursor < Length) Cursor++;
      if (Key.ScanCode == SCAN_DELETE && Cursor < Length) {
        // The count takes in the terminator, so the shortened text stays terminated.
        MemCopy(String + Cursor, String + Cursor + 1, (Length - Cursor) * sizeof(CHAR16));
      }
      if (Key.ScanCode == SCAN_ESC) return Leave(EFI_DEVICE_ERROR);
    } else if (Key.UnicodeChar == u'\r') {
      if (Length >= MinSize) return Leave(EFI_SUCCESS);
      const CHAR16* Refused[] = {PainterString(STR_EMPTY), PainterString(STR_NOT_ENOUGH_CHARACTERS),
                                 PainterString(STR_PRESS_ENTER), PainterString(STR_EMPTY)};
      // A text that is too short ends the entry after the message; the dialog is not resumed.
      PainterDialogUntil(u"\r", FALSE, Refused, 4);
      return Leave(EFI_DEVICE_ERROR);
    } else if (Key.UnicodeChar == u'\b') {
      if (Length > 0 && Cursor > 0) {
        MemCopy(String + Cursor - 1, String + Cursor, (Length - Cursor + 1) * sizeof(CHAR16));
        Cursor--;
      }
    } else if (Length < MaxSize) {
      // Every character, the first one too, is held to MaxSize.
      for (UINTN I = Length + 1; I > Cursor; I--) String[I] = String[I - 1];
      // The loop above has moved the tail and terminator up by one, starting from the end so that
      // nothing is overwritten. Inserting x at index 1 of "ab" gives "axb".
      String[Cursor++] = Key.UnicodeChar;
    }
    ShowField(Field, String, Cursor);
    PainterSetAttribute(0x07);
  }
}

// Reads the range from the opcode and the current value from Value, all widened to 64 bits. With
// Signed set, the results are sign-extended and must be compared as INT64.
void PainterGetNumericRange(const EFI_IFR_OP_HEADER* Op, BOOLEAN Signed, const PAINTER_VALUE* Value, UINT64* Current,
                            UINT64* Minimum, UINT64* Maximum, UINT64* Step, UINT16* StorageWidth) {
  struct LAYOUT {
    UINT16 Width;
    UINTN Minimum, Maximum, Step;
  };
  // The low two flag bits choose the storage width, and minimum, maximum and step follow one
  // another at that width. Flag value 1 means 2 bytes each, at offsets 14, 16 and 18.
  constexpr LAYOUT LAYOUTS[] = {{1, 14, 15, 16}, {2, 14, 16, 18}, {4, 14, 18, 22}, {8, 14, 22, 30}};
  const LAYOUT& Layout = LAYOUTS[OpU8(Op, 13) & 0x3];
  auto Read = [&](UINTN Offset) -> UINT64 {
    switch (Layout.Width) {
      case 1: return OpU8(Op, Offset);
      case 2: return OpU16(Op, Offset);
      case 4: return OpU32(Op, Offset);
      default: return OpU64(Op, Offset);
    }
  };
  UINT64 Raw;
  MemCopy(&Raw, &Value->Value, sizeof(Raw));
  // Eight bytes were copied whatever the width, so the ones beyond the stored value are masked
  // off.
  Raw &= WidthMaximum(Layout.Width);
  *Minimum = Read(Layout.Minimum);
  *Maximum = Read(Layout.Maximum);
  *Step = Read(Layout.Step);
  *Current = Raw;
  // An unsigned maximum of 0 stands for the largest value of the width; a signed one is a real 0.
  if (*Maximum == 0 && !Signed) *Maximum = WidthMaximum(Layout.Width);
  // One stored byte 0xF6 becomes -10 here. Step is left out, as it is a distance without a sign.
  if (Signed) {
    *Minimum = UINT64(SignExtend(*Minimum, Layout.Width));
    *Maximum = UINT64(SignExtend(*Maximum, Layout.Width));
    *Current = UINT64(SignExtend(*Current, Layout.Width));
  }
  *StorageWidth = Layout.Width;
}

UINT8 PainterDaysInMonth(UINT8 Month, UINT16 Year) {
  constexpr UINT8 DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Also keeps the table index below within bounds.
  if (Month < 1 || Month > 12) return 31;
  if (Month == 2) {
    // By this rule 2000 and 2024 are leap years and 1900 is not.
    const BOOLEAN Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Leap ? 29 : 28;
  }
  return DAYS[Month - 1];
}

// Part tells which field was just changed. January 31 with the month set to February becomes day
// 28 or 29; February 29, 2024 with the year set to 2025 becomes day 1. A day that still exists is
// left alone.
void PainterClampDayOfMonth(PAINTER_VALUE* Date, UINT8 Part) {
  const UINT8 Days = PainterDaysInMonth(Date->Value.date.Month, Date->Value.date.Year);
  if (Date->Value.date.Day <= Days) return;
  if (Part == 0) Date->Value.date.Day = Days;
  if (Part == 2) Date->Value.date.Day = 1;
}

// Reads one number or one part of a date or time at the line's own position on the screen. A
// pending adjust key turns the call into a single step without typing; otherwise it loops until
// the entry is accepted or Escape is pressed.
EFI_STATUS PainterReadNumeric(PAINTER_MENU_OPTION* Line) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  NUMERIC_ENTRY E{};
  E.Line = Line;
  E.Manual = gPendingAdjustKey == 0;
  const UINT8 Op = OpCodeOf(Statement);
  E.Date = Op == EFI_IFR_DATE_OP;
  E.Time = Op == EFI_IFR_TIME_OP;
  const PAINTER_VALUE& Value = Statement->CurrentValue;
  if (E.Date) {
    E.Step = 1, E.Minimum = 1;
    // The widths on screen with bracket or separator, as in "[12/", "31/" and "2024]".
    const UINTN Lengths[3] = {4, 3, 5};
    E.FieldLength = Lengths[Line->Sequence % 3];
    if (Line->Sequence == 0) E.Maximum = 12, E.Current = Value.Value.date.Month;
    if (Line->Sequence == 1) {
      // The day's limit follows the month and year already in the value, so 30 cannot be typed for
      // February.
      E.Maximum = PainterDaysInMonth(Value.Value.date.Month, Value.Value.date.Year), E.Current = Value.Value.date.Day;
    }
    if (Line->Sequence == 2) E.Maximum = 0xFFFF, E.Current = Value.Value.date.Year;
    E.Capacity = Line->Sequence == 2 ? 4 : 2;
  } else if (E.Time) {
    E.Step = 1, E.Minimum = 0;
    const UINT8 Parts[3] = {Value.Value.time.Hour, Value.Value.time.Minute, Value.Value.time.Second};
    E.Maximum = Line->Sequence == 0 ? 23 : 59;
    E.FieldLength = Line->Sequence == 0 ? 4 : 3;
    E.Current = Parts[Line->Sequence % 3];
    E.Capacity = 2;
  } else {
    // These two flag bits choose the display: 0 is signed decimal and 0x20 hexadecimal; other
    // values are treated as unsigned decimal.
    const UINT8 Display = OpU8(Statement->OpCode, 13) & 0x30;
    E.Signed = Display == 0x00;
    E.Hex = Display == 0x20;
    PainterGetNumericRange(Statement->OpCode, E.Signed, &Value, &E.Current, &E.Minimum, &E.Maximum, &E.Step,
                           &E.StorageWidth);
    E.FieldLength = gOptionWidth;
    // Indexed by storage width in bytes: 255 needs 3 digits, 65535 needs 5, and the largest 4 and
    // 8 byte values need 10 and 20. Hexadecimal takes two digits a byte, and signed entry one more
    // place for the minus.
    const UINTN Decimal[9] = {0, 3, 5, 0, 10, 0, 0, 0, 20};
    E.Capacity = (E.Hex ? 2 * E.StorageWidth : Decimal[E.StorageWidth]) + (E.Signed ? 1 : 0);
  }
  if (E.Manual) DrawEmptyField(E);

  UINT16 Pending = gPendingAdjustKey;
  // Taken once and cleared, so the next call is a typed entry unless the key is set again.
  gPendingAdjustKey = 0;
  for (;;) {
    EFI_INPUT_KEY Key{};
    if (Pending != 0) {
      Key.ScanCode = Pending;
      Pending = 0;
    } else {
      PainterWaitForKey(&Key);
    }
    if (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') {
      // In signed typing these keys are signs and not steps; a plus is ignored, as is a minus
      // after a digit or a second minus.
      if (E.Manual && E.Signed && !E.Date && !E.Time) {
        // A minus is taken only before the first digit.
        if (Key.UnicodeChar == u'-' && !E.Minus && E.Digits == 0) {
          E.Minus = TRUE;
          PainterSetAttribute(PainterColorFieldHighlight());
          PainterPrintCharAt(E.Echo++, Line->Row, u'-');
        }
        continue;
      }
      // Elsewhere plus and minus act as the right and left arrow.
      Key.ScanCode = Key.UnicodeChar == u'+' ? SCAN_RIGHT : SCAN_LEFT;
      Key.UnicodeChar = 0;
    }
    if (Key.UnicodeChar == 0) {
      if (Key.ScanCode == SCAN_LEFT || Key.ScanCode == SCAN_RIGHT) {
        // A step is shown and committed at once, without Enter. With a step of 0 the arrow counts
        // as Enter instead.
        if (!E.Manual && E.Step != 0) {
          if (Key.ScanCode == SCAN_LEFT) {
            StepDown(E);
          } else {
            StepUp(E);
          }
          DrawStepped(E);
          Commit(E);
          return EFI_SUCCESS;
        }
        // While typing, the arrow keys accept the entry just as Enter does, range check included.
        Key.UnicodeChar = u'\r';
      } else if (Key.ScanCode == SCAN_UP || Key.ScanCode == SCAN_DOWN) {
        Key.UnicodeChar = u'\r';
      } else if (Key.ScanCode == SCAN_ESC) {
        return EFI_DEVICE_ERROR;
      } else {
        continue;
      }
    }
    if (Key.UnicodeChar == u'\r') {
      // A refused value leaves the entry open with the status set, so the user can go on typing or
      // erase.
      if (OutOfRangeAtEnter(E)) {
        PainterUpdateStatus(1, TRUE);
        continue;
      }
      PainterUpdateStatus(1, FALSE);
      Commit(E);
      return EFI_SUCCESS;
    }
    if (!E.Manual) continue;
    if (Key.UnicodeChar == u'\b') {
      // With no digits left, backspace takes away the minus, which was typed before them.
      if (E.Digits == 0) {
        if (E.Minus) {
          E.Minus = FALSE;
          PainterPrintCharAt(--E.Echo, Line->Row, u' ');
        }
        continue;
      }
      E.Digits--;
      // After 1 and 2 were typed, Digits drops from 2 to 1 and History[1] brings back the value 1.
      E.Current = E.History[E.Digits];
      PainterUpdateStatus(1, FALSE);
      PainterPrintCharAt(--E.Echo, Line->Row, u' ');
      continue;
    }
    const CHAR16 C = Key.UnicodeChar;
    UINT64 Digit;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (E.Hex && C >= u'a' && C <= u'f') {
      Digit = C - u'a' + 10;
    } else if (E.Hex && C >= u'A' && C <= u'F') {
      Digit = C - u'A' + 10;
    } else {
      PainterUpdateStatus(1, TRUE);
      continue;
    }
    // A full field ignores further digits. The second test keeps the index used for the next
    // History entry inside the array.
    if (E.Digits + (E.Minus ? 1 : 0) >= E.Capacity || E.Digits + 1 >= sizeof(E.History) / sizeof(E.History[0])) {
      continue;
    }
    UINT64 Next = 0;
    // A refused digit is not echoed and does not count, so the screen and Digits stay in step.
    if (!AddDigit(E, Digit, &Next)) {
      PainterUpdateStatus(1, TRUE);
      E.Current = E.History[E.Digits];
      continue;
    }
    PainterUpdateStatus(1, FALSE);
    E.Current = Next;
    // Counted before it is stored, so that entry n of History belongs to n digits.
    E.Digits++;
    E.History[E.Digits] = Next;
    PainterSetAttribute(PainterColorFieldHighlight());
    PainterPrintCharAt(E.Echo++, Line->Row, C);
  }
}

// Compares as many bytes as the value type holds; types 0 to 3 are integers of 1, 2, 4 and 8 bytes
// and 4 is a boolean. Types above that are reported as unequal.
BOOLEAN PainterValueEqualByType(const void* A, const void* B, UINT8 Type) {
  const UINTN Widths[5] = {1, 2, 4, 8, 1};
  if (Type > 4) return FALSE;
  return MemCompare(A, B, Widths[Type]) == 0;
}

// Writes just the bytes of the type and leaves the rest of Destination alone; for a type above 4
// nothing is copied.
void PainterCopyValueByType(void* Destination, const void* Source, UINT8 Type) {
  const UINTN Widths[5] = {1, 2, 4, 8, 1};
  if (Type > 4) return;
  MemCopy(Destination, Source, Widths[Type]);
}

namespace {

// Moves the options that the value buffer lists to the head of the option list, in buffer order.
EFI_STATUS OrderOptionsByValue(PAINTER_STATEMENT* Statement, UINTN* Count, BOOLEAN ToTail) {
  const UINT8 Type = PainterOrderedListType(Statement);
  const UINTN Capacity = PainterOrderedListCapacity(Statement, Type);
  const UINT8* Buffer = Statement->CurrentValue.Buffer;
  EFI_LIST_ENTRY* Head = &Statement->Options;
  // The buffer counts as filled up to its first zero value or its capacity.
  UINTN Listed = 0;
  while (Listed < Capacity && PainterOrderedListGet(Buffer, Type, Listed) != 0) Listed++;
  if (Count != nullptr) *Count = Listed;
  // The removed entry's own links are stale until it is inserted again, which happens before the
  // next search.
  auto Unlink = [](EFI_LIST_ENTRY* Link) {
    Link->BackLink->ForwardLink = Link->ForwardLink;
    Link->ForwardLink->BackLink = Link->BackLink;
  };
  auto Find = [&](UINT64 Value) -> EFI_LIST_ENTRY* {
    for (auto* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      if (PainterOptionValue(OptionOf(Link)->OptionOpCode) == Value) return Link;
    }
    return nullptr;
  };
  for (UINTN K = 0; K < Listed; K++) {
    // Inserting at the head reverses the order, so the buffer is then read from its end: for 3, 1,
    // 2 the options go in as 2, 1, 3 and stand as 3, 1, 2. Appending at the tail reads it
    // forwards.
    const UINTN I = ToTail ? K : Listed - 1 - K;
    EFI_LIST_ENTRY* Link = Find(PainterOrderedListGet(Buffer, Type, I));
    // Options moved before the missing value keep their new places, and Count has already been
    // set.
    if (Link == nullptr) return EFI_NOT_FOUND;
    Unlink(Link);
    if (ToTail) {
      Link->BackLink = Head->BackLink, Link->ForwardLink = Head;
      Head->BackLink->ForwardLink = Link, Head->BackLink = Link;
    } else {
      Link->ForwardLink = Head->ForwardLink, Link->BackLink = Head;
      Head->ForwardLink->BackLink = Link, Head->ForwardLink = Link;
    }
  }
  return EFI_SUCCESS;
}

// Counts from 0. An N past the end returns the list head, which is not an option, so callers must
// stay below the number of options.
EFI_LIST_ENTRY* NthOption(PAINTER_STATEMENT* Statement, UINTN N) {
  EFI_LIST_ENTRY* Link = Statement->Options.ForwardLink;
  for (UINTN I = 0; I < N && Link != &Statement->Options; I++) Link = Link->ForwardLink;
  return Link;
}

// First must have an option after it; for the last one, the neighbour would be the list head.
void SwapWithNext(EFI_LIST_ENTRY* First) {
  EFI_LIST_ENTRY* Second = First->ForwardLink;
  EFI_LIST_ENTRY* Before = First->BackLink;
  EFI_LIST_ENTRY* After = Second->ForwardLink;
  Before->ForwardLink = Second, Second->BackLink = Before;
  Second->ForwardLink = First, First->BackLink = Second;
  First->ForwardLink = After, After->BackLink = First;
}

}  // namespace

// Brings the option list into the order of the stored value, so that list positions and buffer
// slots match. Count receives the number of listed values.
EFI_STATUS PainterOrderedListToValues(PAINTER_STATEMENT* Statement, UINTN* Count) {
  return OrderOptionsByValue(Statement, Count, FALSE);
}

// Lets the user pick one option, or rearrange an ordered list with plus and minus, in a popup that
// scrolls when the options do not fit. H is the highlighted option, F the first one shown and V
// the number of visible rows; F <= H < F + V holds at each redraw.
EFI_STATUS PainterSelectOption(PAINTER_MENU_OPTION* Line) {
  PAINTER_STATEMENT* Statement = Line->Statement;
  const BOOLEAN Ordered = OpCodeOf(Statement) == EFI_IFR_ORDERED_LIST_OP;
  UINTN Count = 0;
  if (Ordered) {
    // The order must match the value before the popup counts positions, as the options are
    // addressed by index from here on.
    PainterOrderedListToValues(Statement, &Count);
  } else {
    Count = BrowserListCount(&Statement->Options);
  }
  if (Count == 0) return EFI_DEVICE_ERROR;

  UINTN PW = 0, H = 0;
  for (UINTN I = 0; I < Count; I++) {
    PAINTER_OPTION* Option = OptionOf(NthOption(Statement, I));
    CHAR16* Text = PainterGetString(Option->OptionOpCode->Option, gPainterForm->HiiHandle);
    if (StrLength(Text) + 5 > PW) PW = StrLength(Text) + 5;
    PoolFree(Text);
    if (!Ordered) {
      // The highlight starts on the option equal to the current value, or on the first if none
      // matches.
      PAINTER_VALUE Value{};
      Value.Type = OpU8(&Option->OptionOpCode->Header, 5);
      UINT64 Raw = PainterOptionValue(Option->OptionOpCode);
      MemCopy(&Value.Value, &Raw, sizeof(Raw));
      INTN Result = 1;
      if (!EFI_ERROR(PainterCompareValues(&Value, &Statement->CurrentValue, &Result, gPainterForm->HiiHandle)) &&
          Result == 0) {
        H = I;
      }
    }
  }
  const INT32 OldAttribute = Out()->Mode->Attribute;
  PainterSetAttribute(PainterColorPopupText());
  const UINTN SW = AreaWidth();
  if (PW + 2 > SW) PW = SW > 2 ? SW - 2 : 1;
  const UINTN Start = gStatementArea.LeftColumn + (SW - PW - 2) / 2;
  // End is one past the right border. With 80 columns and PW at 20, Start is 29 and End 51 from
  // the left edge, so the border stands at 50.
  const UINTN End = Start + PW + 2;
  UINTN Top = gStatementArea.TopRow, Bottom = gStatementArea.BottomRow - 1;
  const UINTN V = Bottom > Top + 1 ? Bottom - Top - 1 : 1;
  BOOLEAN UpArrow = FALSE, DownArrow = FALSE;
  // A short list is centred: with Top 4 and Bottom 20 there are 15 rows, and 5 options move the
  // frame to rows 9 and 15.
  if (Count <= V) {
    Top += (V - Count) / 2;
    Bottom = Top + Count + 1;
  } else {
    DownArrow = TRUE;
  }
  // Scrolls just far enough to show the highlight in the last row: option 17 with 15 rows gives F
  // = 3.
  UINTN F = H > V - 1 ? H - V + 1 : 0;
  if (F > 0) UpArrow = TRUE;
  if (F + V >= Count) DownArrow = FALSE;

  for (;;) {
    PainterClearRect(Start, End, Top, Bottom, PainterColorPopupText());
    const UINTN Middle = (Start + End) / 2;
    PainterPrintCharAt(Start, Top, BOXDRAW_DOWN_RIGHT);
    for (UINTN C = Start + 1; C + 1 < End; C++) {
      PainterPrintCharAt(C, Top, UpArrow && C == Middle ? GEOMETRICSHAPE_UP_TRIANGLE : BOXDRAW_HORIZONTAL);
    }
    PainterPrintCharAt(End - 1, Top, BOXDRAW_DOWN_LEFT);
    for (UINTN Row = Top + 1; Row < Bottom; Row++) {
      PainterPrintCharAt(Start, Row, BOXDRAW_VERTICAL);
      PainterPrintCharAt(End - 1, Row, BOXDRAW_VERTICAL);
    }
    for (UINTN I = F, Row = Top + 1; I < Count && Row < Bottom; I++, Row++) {
      PAINTER_OPTION* Option = OptionOf(NthOption(Statement, I));
      CHAR16* Text = PainterGetString(Option->OptionOpCode->Option, gPainterForm->HiiHandle);
      // An overlong text is cut to make room for the dots. At PW 20, more than 19 characters are
      // cut to 15, giving 18 with the dots.
      if (StrLength(Text) > PW - 1 && PW > 5) {
        Text[PW - 5] = 0;
        CHAR16* Longer = FormatAppendPrint(Text, u"...");
        PoolFree(Text);
        Text = Longer;
      }
      PainterSetAttribute(I == H ? PainterColorPickHighlight() : PainterColorPopupText());
      PainterPrintAt(Start + 2, Row, Text != nullptr ? Text : u"");
      PoolFree(Text);
    }
    PainterSetAttribute(PainterColorPopupText());
    PainterPrintCharAt(Start, Bottom, BOXDRAW_UP_RIGHT);
    for (UINTN C = Start + 1; C + 1 < End; C++) {
      PainterPrintCharAt(C, Bottom, DownArrow && C == Middle ? GEOMETRICSHAPE_DOWN_TRIANGLE : BOXDRAW_HORIZONTAL);
    }
    PainterPrintCharAt(End - 1, Bottom, BOXDRAW_UP_LEFT);

    EFI_INPUT_KEY Key{};
    PainterWaitForKey(&Key);
    const BOOLEAN Plus = Ordered && Key.UnicodeChar == u'+';
    const BOOLEAN Minus = Ordered && Key.UnicodeChar == u'-';
    if (Key.ScanCode == SCAN_UP || Plus) {
      // The window scrolls when the highlight is already in its top row; F and H then move
      // together.
      if (F > 0 && F == H) {
        F--;
        DownArrow = TRUE;
      }
      if (F == 0) UpArrow = FALSE;
      if (H > 0) {
        // Swapped before H changes, so the highlight follows the option that was moved.
        if (Plus) SwapWithNext(NthOption(Statement, H - 1));
        H--;
      }
    } else if (Key.ScanCode == SCAN_DOWN || Minus) {
      // Scrolling down needs the highlight in the last visible row and more options below it.
      if (F + V < Count && F + V - 1 == H) {
        F++;
        UpArrow = TRUE;
      }
      if (F + V >= Count) DownArrow = FALSE;
      if (H + 1 < Count) {
        if (Minus) SwapWithNext(NthOption(Statement, H));
        H++;
      }
    } else if (Key.UnicodeChar == u'\r') {
      PAINTER_OPTION* Chosen = OptionOf(NthOption(Statement, H));
      if (Ordered) {
        const UINT16 Length = Statement->CurrentValue.BufferLen;
        const UINT8 Type = PainterOrderedListType(Statement);
        const UINTN Capacity = PainterOrderedListCapacity(Statement, Type);
        // Zeroed at the full length of the stored value, so unused slots are 0 and the comparison
        // below covers the whole buffer.
        auto* Buffer = static_cast<UINT8*>(PoolAllocZeroed(Length));
        if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
        UINTN Slot = 0;
        for (auto* Link = Statement->Options.ForwardLink; Link != &Statement->Options && Slot < Capacity;
             Link = Link->ForwardLink) {
          PainterOrderedListSet(Buffer, Type, Slot++, PainterOptionValue(OptionOf(Link)->OptionOpCode));
        }
        // An order that did not change is reported like Escape, and the new buffer is released
        // since nobody receives it.
        if (Statement->CurrentValue.Buffer != nullptr &&
            MemCompare(Buffer, Statement->CurrentValue.Buffer, Length) == 0) {
          PoolFree(Buffer);
          PainterSetAttribute(UINTN(OldAttribute));
          return EFI_DEVICE_ERROR;
        }
        // The buffer now belongs to the user input and must not be freed here.
        gPainterUserInput->InputValue.Buffer = Buffer;
        gPainterUserInput->InputValue.BufferLen = Length;
      } else {
        const UINT8 Type = OpU8(&Chosen->OptionOpCode->Header, 5);
        const UINT64 Raw = PainterOptionValue(Chosen->OptionOpCode);
        gPainterUserInput->InputValue.Type = Type;
        // Picking the value already set returns the same status as Escape, so no change is
        // reported.
        if (PainterValueEqualByType(&Raw, &Statement->CurrentValue.Value, Type)) {
          PainterSetAttribute(UINTN(OldAttribute));
          return EFI_DEVICE_ERROR;
        }
        PainterCopyValueByType(&gPainterUserInput->InputValue.Value, &Raw, Type);
      }
      PainterSetAttribute(UINTN(OldAttribute));
      return EFI_SUCCESS;
    } else if (Key.ScanCode == SCAN_ESC) {
      PainterSetAttribute(UINTN(OldAttribute));
      // Plus and minus moved the options themselves, while the value buffer still holds the old
      // order; the list is rebuilt from it.
      if (Ordered) OrderOptionsByValue(Statement, nullptr, TRUE);
      return EFI_DEVICE_ERROR;
    }
  }
}
