// Display lines: the statements of a form turned into a flat list of lines, the column layout of the statement
// area, and the cutting of texts into rows of a column width.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "painter.h"

namespace {

// Build-time settings, both off in this build.
constexpr BOOLEAN GRAY_OUT_TEXT_STATEMENTS = FALSE;
constexpr BOOLEAN GRAY_OUT_READ_ONLY_STATEMENTS = FALSE;

// The parameter is signed so that a width computed below zero is recognised and becomes 1 instead
// of wrapping to a huge column count.
UINT16 AtLeastOne(INTN Value) { return Value < 1 ? 1 : UINT16(Value); }

BOOLEAN IsDateOrTime(const PAINTER_STATEMENT* Statement) {
  return OpCodeOf(Statement) == EFI_IFR_DATE_OP || OpCodeOf(Statement) == EFI_IFR_TIME_OP;
}

// TRUE when the text statement has nothing for its second column: identifier 0, no string
// returned, or a string that starts with its terminator. The fetched string is freed here, after
// its first character was looked at.
BOOLEAN SecondTextEmpty(PAINTER_MENU_OPTION* Line) {
  const UINT16 Id = OpU16(Line->Statement->OpCode, 6);
  if (Id == 0) return TRUE;
  CHAR16* Text = PainterGetString(Id, Line->HiiHandle);
  const BOOLEAN Empty = Text == nullptr || Text[0] == 0;
  PoolFree(Text);
  return Empty;
}

}  // namespace

// Offsets count from the start of the opcode, header included. A field beyond the opcode's own
// length reads as 0, so callers can ask for it without a length check.
UINT8 OpU8(const EFI_IFR_OP_HEADER* Op, UINTN Offset) {
  return OpLength(Op) >= Offset + 1 ? reinterpret_cast<const UINT8*>(Op)[Offset] : 0;
}
// Copied bytewise because opcode fields are packed and need not be aligned. The whole field must
// lie within the opcode: at length 7, offset 6 gives 0 and not half a value.
UINT16 OpU16(const EFI_IFR_OP_HEADER* Op, UINTN Offset) {
  UINT16 Value = 0;
  if (OpLength(Op) >= Offset + 2) MemCopy(&Value, reinterpret_cast<const UINT8*>(Op) + Offset, 2);
  return Value;
}
UINT32 OpU32(const EFI_IFR_OP_HEADER* Op, UINTN Offset) {
  UINT32 Value = 0;
  if (OpLength(Op) >= Offset + 4) MemCopy(&Value, reinterpret_cast<const UINT8*>(Op) + Offset, 4);
  return Value;
}
UINT64 OpU64(const EFI_IFR_OP_HEADER* Op, UINTN Offset) {
  UINT64 Value = 0;
  if (OpLength(Op) >= Offset + 8) MemCopy(&Value, reinterpret_cast<const UINT8*>(Op) + Offset, 8);
  return Value;
}

UINTN BrowserListCount(const EFI_LIST_ENTRY* Head) {
  UINTN Count = 0;
  // A head whose forward link is null, as in zeroed memory, counts as an empty list.
  for (auto* Link = Head->ForwardLink; Link != nullptr && Link != Head; Link = Link->ForwardLink) Count++;
  return Count;
}

// Tiny statement areas are accepted by the page set-up; every width stays at least one column.
void PainterComputeWidths() {
  const INTN Width = INTN(gStatementArea.RightColumn) - INTN(gStatementArea.LeftColumn);
  // For an area of 80 columns this gives 80 / 3 + 1 = 27 for the option, 23 for the help and 80 -
  // 2 * 26 - 1 = 27 for the prompt. The option width comes first because the other two derive from
  // it.
  gOptionWidth = AtLeastOne(Width / 3 + 1);
  gHelpWidth = AtLeastOne(INTN(gOptionWidth) - 4);
  gPromptWidth = AtLeastOne(Width - 2 * (INTN(gOptionWidth) - 1) - 1);
}

void PainterFillChar16(CHAR16* Buffer, UINTN Count, CHAR16 Char) {
  for (UINTN I = 0; I < Count; I++) Buffer[I] = Char;
}

void PainterFreeMenuOptions() {
  while (!ListIsEmpty(&gMenuOptions)) {
    LIST_LINK* Link = ListFirst(&gMenuOptions);
    PAINTER_MENU_OPTION* Line = MenuOptionOf(Link);
    // Unlinked before it is freed, so the loop finds the next line at the head and ends when the
    // list is empty.
    ListRemove(Link);
    // The statements may be gone by now (the browser frees them after each form): a line knows by itself
    // whether it owns the prompt text that the three lines of a date or time share.
    if (Line->OwnsDescription) PoolFree(Line->Description);
    PoolFree(Line);
  }
}

void PainterConvertStatements() {
  // A null link marks a head not yet initialised. This must come before the freeing, which walks
  // the list.
  if (gMenuOptions.Next == nullptr) ListInit(&gMenuOptions);
  PainterFreeMenuOptions();
  EFI_LIST_ENTRY* Head = &gPainterForm->StatementListHead;
  for (auto* Link = Head->ForwardLink; Link != nullptr && Link != Head; Link = Link->ForwardLink) {
    PAINTER_STATEMENT* Statement = StatementOf(Link);
    if (OpCodeOf(Statement) == EFI_IFR_GUID_OP) continue;
    PainterAddMenuOption(Statement, FALSE);
    // Nested statements follow their parent directly in the flat list. One level is visited; GUID
    // opcodes get no line at either level.
    EFI_LIST_ENTRY* Nested = &Statement->NestedStatements;
    for (auto* Child = Nested->ForwardLink; Child != nullptr && Child != Nested; Child = Child->ForwardLink) {
      if (OpCodeOf(StatementOf(Child)) == EFI_IFR_GUID_OP) continue;
      PainterAddMenuOption(StatementOf(Child), TRUE);
    }
  }
}

void PainterAddMenuOption(PAINTER_STATEMENT* Statement, BOOLEAN Nested) {
  const EFI_IFR_OP_HEADER* Op = Statement->OpCode;
  const EFI_STRING_ID Prompt = OpLength(Op) >= 4 ? OpU16(Op, 2) : 0;
  CHAR16* Text = PainterGetString(Prompt, gPainterForm->HiiHandle);
  // A date or time becomes three lines with Sequence 0, 1 and 2, one for each part that can be
  // edited, all pointing to the same prompt text.
  const UINTN Count = IsDateOrTime(Statement) ? 3 : 1;
  for (UINTN I = 0; I < Count; I++) {
    auto* Line = static_cast<PAINTER_MENU_OPTION*>(PoolAllocZeroed(sizeof(PAINTER_MENU_OPTION)));
    if (Line == nullptr) {
      if (I == 0) PoolFree(Text);
      return;  // the statement is left out; a date or time keeps the parts it already has
    }
    Line->Signature = PAINTER_MENU_OPTION_SIGNATURE;
    Line->Description = Text;
    Line->HiiHandle = gPainterForm->HiiHandle;
    Line->Statement = Statement;
    Line->NestInStatement = Nested;
    Line->Sequence = I;
    Line->OwnsDescription = I == 0;
    Line->GrayOut = (Statement->Attribute & (PAINTER_STATEMENT_GRAYED_OUT | PAINTER_STATEMENT_LOCKED)) != 0 ||
                    (gPainterForm->Attribute & PAINTER_FORM_LOCKED) != 0;
    if (GRAY_OUT_TEXT_STATEMENTS && OpCodeOf(Statement) == EFI_IFR_TEXT_OP) Line->GrayOut = TRUE;
    Line->ReadOnly = (Statement->Attribute & PAINTER_STATEMENT_READ_ONLY) != 0;
    if (GRAY_OUT_READ_ONLY_STATEMENTS && Line->ReadOnly) Line->GrayOut = TRUE;
    if (Count == 1) {
      // The width depends on the line's statement, string handle and nesting, so those fields are
      // filled in before this call. An empty or missing prompt still takes one row.
      const UINTN Rows = PainterCountRows(Text, PainterGetPromptWidth(Line, nullptr));
      Line->Skip = Rows == 0 ? 1 : Rows;
    } else {
      // The three parts stand side by side, so the row advances after the last one: Skip is 0, 0,
      // 1.
      Line->Skip = I == 2 ? 1 : 0;
    }
    ListInsertTail(&gMenuOptions, &Line->Link);
  }
}

// Gives the columns available to the prompt and, if Kind is not null, which layout applies: 3 in a
// modal form, 2 when the prompt may run on into the option column, 1 when an option stands beside
// it.
UINT16 PainterGetPromptWidth(PAINTER_MENU_OPTION* Line, UINT16* Kind) {
  INTN Width;
  UINT16 Which;
  const UINT8 Op = OpCodeOf(Line->Statement);
  if ((gPainterForm->Attribute & PAINTER_FORM_MODAL) != 0) {
    Which = 3;
    Width = INTN(gStatementArea.RightColumn - gStatementArea.LeftColumn) - 2 * (INTN(gModalMargin) + 3);
  } else {
    const BOOLEAN NoOption = Op == EFI_IFR_SUBTITLE_OP || Op == EFI_IFR_REF_OP || Op == EFI_IFR_PASSWORD_OP ||
                             Op == EFI_IFR_ACTION_OP || Op == EFI_IFR_RESET_BUTTON_OP ||
                             (Op == EFI_IFR_TEXT_OP && SecondTextEmpty(Line));
    Which = NoOption ? 2 : 1;
    // With prompt and option widths of 27 each, a statement without an option gets 52 columns and
    // one with an option 26; nesting takes two more off either.
    Width = NoOption ? INTN(gPromptWidth) + gOptionWidth - 2 : INTN(gPromptWidth) - 1;
    if (Line->NestInStatement) Width -= 2;
  }
  if (Kind != nullptr) *Kind = Which;
  return AtLeastOne(Width);
}

// Cuts one row from String at *Index and returns its length in characters, counting the leading
// width character and the terminator; 0 means end of text, bad arguments or no memory. On success
// the caller owns *Row, and *Index and *GlyphWidth are ready for the next call, so a caller loops
// with the same variables.
UINT16 PainterWrapLineByWidth(const CHAR16* String, UINT16 Width, UINT16* GlyphWidth, UINTN* Index, CHAR16** Row) {
  if (String == nullptr || Index == nullptr || Row == nullptr || Width == 0 || GlyphWidth == nullptr ||
      *GlyphWidth == 0) {
    return 0;
  }
  // Kept because the loop changes *GlyphWidth, while the row must start with the width that was in
  // force at its beginning.
  const UINT16 EntryGlyph = *GlyphWidth;
  if (String[*Index] == NARROW_CHAR && String[*Index + 1] == u'\r') *Index += 2;

  const UINTN Start = *Index;
  UINTN Sum = 0, I = Start, LastBlank = 0, Visible = 0;
  BOOLEAN HaveBlank = FALSE;
  UINT16 BlankGlyph = *GlyphWidth;
  BOOLEAN Overflowed = FALSE;
  for (;; I++) {
    const CHAR16 C = String[I];
    if (C == 0 || C == u'\r' || C == u'\n') break;
    if (C == NARROW_CHAR) {
      *GlyphWidth = 1;
      continue;
    }
    if (C == WIDE_CHAR) {
      *GlyphWidth = 2;
      continue;
    }
    Sum += *GlyphWidth;
    if (Sum <= Width) Visible++;
    // Remembers the last blank that still fits, with the glyph width there. A blank at the very
    // start is no break point, as breaking there would give an empty row.
    if (C == u' ' && Sum <= Width && I != Start) {
      LastBlank = I;
      HaveBlank = TRUE;
      BlankGlyph = *GlyphWidth;
    }
    if (Sum > Width) {
      Overflowed = TRUE;
      break;
    }
  }
  UINTN End = I;  // the row is [Start, End)
  if (Overflowed) {
    if (HaveBlank) {
      End = LastBlank;
      *GlyphWidth = BlankGlyph;
    } else {
      End = I;  // one character before the one that overflowed
      // A glyph wider than the whole row still makes progress: it gets a row of its own.
      if (Visible == 0) End = I + 1;
    }
  }
  const UINTN Count = End - Start;
  // Nothing left before the terminator ends the text. An empty line that ends in a line break
  // still yields a row, holding just the width character.
  if (Count == 0 && String[End] == 0) return 0;

  auto* Text = static_cast<CHAR16*>(PoolAlloc((Count + 2) * sizeof(CHAR16)));
  if (Text == nullptr) return 0;
  Text[0] = EntryGlyph == 1 ? NARROW_CHAR : WIDE_CHAR;
  MemCopy(Text + 1, String + Start, Count * sizeof(CHAR16));
  Text[Count + 1] = 0;
  *Row = Text;

  UINTN Next = End;
  const CHAR16 Separator = String[End];
  // The blank at the break is dropped. "one two three" at width 9 overflows on the h, goes back to
  // the blank at index 7, returns "one two" and continues at index 8.
  if (Overflowed && HaveBlank) {
    Next = End + 1;
  } else if (Separator == u'\n') {
    // A carriage return and a line feed next to each other, in either order, count as one line
    // break.
    Next = End + (String[End + 1] == u'\r' ? 2 : 1);
  } else if (Separator == u'\r') {
    Next = End + (String[End + 1] == u'\n' ? 2 : 1);
  }
  *Index = Next;
  return UINT16(Count + 2);
}

// Width characters take no column themselves but set how many the following characters take, 1 or
// 2; counting starts out narrow.
UINTN PainterDisplayColumns(const CHAR16* String) {
  if (String == nullptr) return 0;
  UINTN Sum = 0, Step = 1;
  for (; *String != 0; String++) {
    if (*String == NARROW_CHAR) {
      Step = 1;
    } else if (*String == WIDE_CHAR) {
      Step = 2;
    } else {
      Sum += Step;
    }
  }
  return Sum;
}

// The size in bytes of a string with one character per display column plus a terminator: 5 columns
// give 12. A null string gives 0.
UINTN PainterStringWidth(const CHAR16* String) {
  return String == nullptr ? 0 : (PainterDisplayColumns(String) + 1) * 2;
}

// Rows of Text cut at Width: 1 plus one for each row after which text remains.
UINTN PainterCountRows(const CHAR16* Text, UINT16 Width) {
  if (Text == nullptr) return 0;
  UINTN Rows = 0, Index = 0;
  UINT16 Glyph = 1;
  CHAR16* Row = nullptr;
  while (PainterWrapLineByWidth(Text, Width, &Glyph, &Index, &Row) != 0) {
    PoolFree(Row);
    Rows++;
    // Ending here keeps a line break at the very end of the text from adding a row.
    if (Text[Index] == 0) break;
  }
  return Rows;
}

void PainterCountOptionRows(const CHAR16* Text, PAINTER_MENU_OPTION* Line) {
  UINTN Rows = PainterCountRows(Text, gOptionWidth);
  if (Rows == 0) Rows = 1;
  // Skip is raised and never lowered, so the tallest of the prompt and option texts decides the
  // height. Date and time parts keep their fixed 0, 0, 1.
  if (Rows > Line->Skip && !IsDateOrTime(Line->Statement)) Line->Skip = Rows;
}

void PainterUpdateSkip(PAINTER_MENU_OPTION* Line) {
  CHAR16* Text = nullptr;
  PainterProcessOption(Line, FALSE, &Text, TRUE);
  if (Text != nullptr) {
    PainterCountOptionRows(Text, Line);
    PoolFree(Text);
  }
  // A text statement's second string is shown in the option column too, so it is measured against
  // the same width.
  if (OpCodeOf(Line->Statement) == EFI_IFR_TEXT_OP && OpU16(Line->Statement->OpCode, 6) != 0) {
    CHAR16* Second = PainterGetString(OpU16(Line->Statement->OpCode, 6), Line->HiiHandle);
    PainterCountOptionRows(Second, Line);
    PoolFree(Second);
  }
}
