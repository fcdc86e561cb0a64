// Drawing the hex editor's text area: a row per line with its offset, its bytes in hexadecimal and as
// characters, the block as one highlighted band, the pointer cell and the cursor. Only what changed is drawn.
#include "foundation/services/services.h"
#include "shell/commands/debug/editors/hex/hex_editor.h"

namespace {

constexpr UINT64 FIRST_HEX_COLUMN = 10;
constexpr UINT64 LAST_HEX_COLUMN = 58;
constexpr UINT64 FIRST_CHAR_COLUMN = 60;
constexpr UINT64 ROW_COLUMNS = FIRST_CHAR_COLUMN + HEXED_LINE_BYTES - 1;

HEXED_BUFFER_IMAGE& B() { return HexEdImage; }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

// The screen column of a byte's high nibble (bytes from 1).
UINT64 HighColumn(UINT64 Byte) { return 3 * Byte + 7 + (Byte > 8 ? 1 : 0); }

struct BLOCK_BOUNDS {
  UINT64 First;  // bytes of this line inside the block, from 1; First > Last when none
  UINT64 Last;
};

// The block's bytes on line LineNumber: 1..16 on its inner lines.
BLOCK_BOUNDS BlockOnLine(UINT64 LineNumber) {
  const UINT64 Start = HexEdMain.BlockStart, End = HexEdMain.BlockEnd;
  if (Start == 0 || End == 0) return {1, 0};
  const UINT64 FirstLine = (Start - 1) / HEXED_LINE_BYTES + 1, LastLine = (End - 1) / HEXED_LINE_BYTES + 1;
  if (LineNumber < FirstLine || LineNumber > LastLine) return {1, 0};
  const UINT64 First = LineNumber == FirstLine ? (Start - 1) % HEXED_LINE_BYTES + 1 : 1;
  const UINT64 Last = LineNumber == LastLine ? (End - 1) % HEXED_LINE_BYTES + 1 : HEXED_LINE_BYTES;
  return {First, Last};
}

// Prints cells From..To (1-based columns) of a row, changing the attribute only where the band begins or ends.
void PrintRuns(UINT64 Row, UINT64 From, UINT64 To, CHAR16* Cells, const BOOLEAN* Lit, UINTN Normal, UINTN Highlight) {
  UINT64 Column = From;
  while (Column <= To) {
    UINT64 End = Column;
    while (End + 1 <= To && Lit[End] == Lit[Column - 1]) ++End;
    const CHAR16 Saved = Cells[End];
    Cells[End] = 0;
    Out()->SetAttribute(Out(), Lit[Column - 1] ? Highlight : Normal);
    EdPrintAt(Column, Row, &Cells[Column - 1]);
    Cells[End] = Saved;
    Column = End + 1;
  }
}

// The digit shown in a cell of the hex columns, or 0 when the cell shows none.
CHAR16 NibbleAt(HEXED_POSITION Cell) {
  const UINT64 LineNumber = Cell.Row + B().ViewTopRow - 2;
  if (LineNumber > B().LineCount) return 0;
  UINT64 Byte = 0;
  const BOOLEAN High = HexEdColumnToByte(Cell.Column, &Byte);
  if (Byte == 0) return 0;
  const HEXED_LINE* Line = HexEdLineAtOffset(INT64(LineNumber) - INT64(B().ByteCursor.Row));
  if (!Line || Line->Size < Byte) return 0;
  const UINT8 Value = Line->Data[Byte - 1];
  return HEX_DIGITS[High ? Value >> 4 : Value & 0xF];
}

void DrawPointerCell(HEXED_POSITION Cell, BOOLEAN Pointer) {
  if (Cell.Column < FIRST_HEX_COLUMN || Cell.Column > LAST_HEX_COLUMN) return;
  const BOOLEAN InBlock = HexEdIsInSelection(Cell.Row, Cell.Column);
  const BOOLEAN Lit = Pointer ? !InBlock : InBlock;
  Out()->SetAttribute(Out(), Lit ? HexEdHighlightAttribute() : HexEdNormalAttribute());
  const CHAR16 Digit = NibbleAt(Cell);
  const CHAR16 Text[2] = {Digit ? Digit : u' ', 0};
  EdPrintAt(UINTN(Cell.Column), UINTN(Cell.Row), Text);
}

void ShowCursor(BOOLEAN Visible) { Out()->EnableCursor(Out(), Visible); }

}  // namespace

UINTN HexEdNormalAttribute() { return HexEdMain.TextColours & 0x7F; }

UINTN HexEdHighlightAttribute() {
  const UINTN Colours = HexEdMain.TextColours;
  return ((Colours >> 4) & 0x7) | ((Colours & 0x7) << 4);
}

BOOLEAN HexEdColumnToByte(UINT64 Column, UINT64* ByteColumn) {
  INT64 Distance = INT64(Column) - 10;
  if (Distance == 24 || Distance < 0) {
    *ByteColumn = 0;
    return FALSE;
  }
  if (Distance > 24) --Distance;
  *ByteColumn = UINT64(Distance / 3 + 1);
  switch (Distance % 3) {
    case 0: return TRUE;
    case 1: return FALSE;
    default: *ByteColumn = 0; return FALSE;
  }
}

BOOLEAN HexEdIsInSelection(UINT64 Row, UINT64 Column) {
  const BLOCK_BOUNDS Bounds = BlockOnLine(Row + B().ViewTopRow - 2);
  if (Bounds.First > Bounds.Last) return FALSE;
  return Column >= HighColumn(Bounds.First) && Column <= HighColumn(Bounds.Last) + 1;
}

EFI_STATUS HexEdBufferImagePrintLine(const HEXED_LINE* Line, UINT64 Row, UINT64 LineNumber, UINTN Normal,
                                     UINTN Highlight) {
  CHAR16 Cells[ROW_COLUMNS + 1];
  BOOLEAN Lit[ROW_COLUMNS + 1] = {};
  for (CHAR16& Cell : Cells) Cell = u' ';
  Cells[ROW_COLUMNS] = 0;

  UINT64 Offset = (LineNumber - 1) * HEXED_LINE_BYTES;
  for (UINT64 At = 8; At > 0; --At, Offset >>= 4) Cells[At - 1] = HEX_DIGITS[Offset & 0xF];
  for (UINT64 Byte = 1; Byte <= Line->Size; ++Byte) {
    const UINT8 Value = Line->Data[Byte - 1];
    Cells[HighColumn(Byte) - 1] = HEX_DIGITS[Value >> 4];
    Cells[HighColumn(Byte)] = HEX_DIGITS[Value & 0xF];
    Cells[FIRST_CHAR_COLUMN + Byte - 2] = Value < 0x20 ? u'.' : CHAR16(Value);
  }
  // The band runs from the first block byte's high nibble to the last one's low nibble, blanks between.
  BLOCK_BOUNDS Bounds = BlockOnLine(LineNumber);
  if (Bounds.Last > Line->Size) Bounds.Last = Line->Size;
  if (Bounds.First <= Bounds.Last) {
    for (UINT64 Column = HighColumn(Bounds.First); Column <= HighColumn(Bounds.Last) + 1; ++Column) {
      Lit[Column - 1] = TRUE;
    }
  }
  // While the pointer drags, only the hex columns can have changed.
  const UINT64 From = HexEdMouseAction ? FIRST_HEX_COLUMN : 1;
  PrintRuns(Row, From, LAST_HEX_COLUMN, Cells, Lit, Normal, Highlight);
  if (!HexEdMouseAction) PrintRuns(Row, FIRST_CHAR_COLUMN, ROW_COLUMNS, Cells, Lit, Normal, Highlight);
  Out()->SetAttribute(Out(), Normal);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdRestoreMousePosition() {
  if (!HexEdMain.PointerPresent || !HexEdMouseNeedRefresh) return EFI_SUCCESS;
  HexEdMouseNeedRefresh = FALSE;
  const HEXED_POSITION Previous = HexEdImageCopy.PointerCell;
  if (B().PointerCell == Previous && HexEdMouseAction) return EFI_SUCCESS;
  DrawPointerCell(Previous, FALSE);
  DrawPointerCell(B().PointerCell, TRUE);
  Out()->SetAttribute(Out(), HexEdNormalAttribute());
  return EFI_SUCCESS;
}

// The cursor is moved only when it stands elsewhere: an idle editor sends nothing to the terminal.
EFI_STATUS HexEdRestorePosition() {
  const INT32 Column = INT32(B().ScreenCursor.Column - 1), Row = INT32(B().ScreenCursor.Row - 1);
  if (Out()->Mode->CursorColumn == Column && Out()->Mode->CursorRow == Row) return EFI_SUCCESS;
  Out()->SetCursorPosition(Out(), UINTN(Column), UINTN(Row));
  return EFI_SUCCESS;
}

EFI_STATUS HexEdBufferImageRefresh() {
  const UINTN Normal = HexEdNormalAttribute(), Highlight = HexEdHighlightAttribute();
  const UINT64 LastTextRow = HexEdMain.ScreenRows - 1;
  const auto Finish = [] {
    HexEdRestoreMousePosition();
    HexEdRestorePosition();
    HexEdBufferNeedRefresh = HexEdOnlyLineNeedRefresh = FALSE;
  };
  if (!HexEdEditorFirst && !HexEdBufferNeedRefresh && !HexEdOnlyLineNeedRefresh &&
      B().ViewTopRow == HexEdImageCopy.ViewTopRow) {
    Finish();
    return EFI_SUCCESS;
  }
  ShowCursor(FALSE);
  if (HexEdOnlyLineNeedRefresh && B().ViewTopRow == HexEdImageCopy.ViewTopRow && B().CursorLine) {
    HexEdBufferImagePrintLine(B().CursorLine, B().ScreenCursor.Row, B().ByteCursor.Row, Normal, Highlight);
    Finish();
    ShowCursor(TRUE);
    return EFI_SUCCESS;
  }

  // The lines to draw: the band that a drag step can have changed, else the whole text area.
  UINT64 FirstLine = B().ViewTopRow, LastLine = B().ViewTopRow + LastTextRow - 2;
  if (HexEdMouseAction && HexEdMain.BlockStart != 0 && HexEdMain.BlockEnd != 0) {
    UINT64 Low = HexEdMain.BlockStart, High = HexEdMain.BlockEnd;
    if (HexEdMainCopy.BlockStart != 0 && HexEdMainCopy.BlockStart < Low) Low = HexEdMainCopy.BlockStart;
    if (HexEdMainCopy.BlockEnd > High) High = HexEdMainCopy.BlockEnd;
    if (Low > High) {
      const UINT64 Swap = Low;
      Low = High;
      High = Swap;
    }
    const UINT64 BandFirst = (Low - 1) / HEXED_LINE_BYTES + 1, BandLast = (High - 1) / HEXED_LINE_BYTES + 1;
    if (BandFirst > FirstLine) FirstLine = BandFirst;
    if (BandLast < LastLine) LastLine = BandLast;
  }
  if (!B().Lines) {
    Finish();
    ShowCursor(TRUE);
    return EFI_SUCCESS;
  }
  if (FirstLine <= LastLine) {
    const HEXED_LINE* Line = HexEdLineAtOffset(INT64(FirstLine) - INT64(B().ByteCursor.Row));
    if (!Line) {
      ShowCursor(TRUE);
      return EFI_LOAD_ERROR;
    }
    UINT64 Row = FirstLine - B().ViewTopRow + 2;
    UINT64 Number = FirstLine;
    for (; Line && Number <= LastLine; ++Row, ++Number) {
      HexEdBufferImagePrintLine(Line, Row, Number, Normal, Highlight);
      Line = ListIsLast(B().LineHead, &Line->Link)
                 ? nullptr
                 : reinterpret_cast<const HEXED_LINE*>(reinterpret_cast<const UINT8*>(Line->Link.Next) -
                                                       offsetof(HEXED_LINE, Link));
    }
    for (; Number <= LastLine; ++Row, ++Number) {
      EdBlankRow(UINTN(Row), UINTN(HexEdMain.ScreenColumns), UINTN(HexEdMain.ScreenRows));
    }
  }
  Finish();
  ShowCursor(TRUE);
  return EFI_SUCCESS;
}
