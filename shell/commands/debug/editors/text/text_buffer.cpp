// The text editor's buffer: its lines, the cursor and the view over them, and drawing the text area.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/text/text_editor.h"

TEXTED_FILE_BUFFER TextEdBuffer;
TEXTED_FILE_BUFFER TextEdBackup;
BOOLEAN TextEdNeedRefresh;
BOOLEAN TextEdOnlyLineNeedRefresh;
BOOLEAN TextEdMouseNeedRefresh;

namespace {

constexpr TEXTED_FILE_BUFFER TEMPLATE = {.FileType = ED_TYPE_UNICODE, .InsertFlag = TRUE};

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

TEXTED_FILE_BUFFER& B() { return TextEdBuffer; }

// Moves the console cursor, and sends nothing when it is there already.
void PlaceCursor(UINT64 Column, UINT64 Row) {
  if (UINT64(Out()->Mode->CursorColumn) == Column - 1 && UINT64(Out()->Mode->CursorRow) == Row - 1) return;
  Out()->SetCursorPosition(Out(), UINTN(Column - 1), UINTN(Row - 1));
}

// A line of the file at a screen cell, and its character there (0 when none).
CHAR16 CharAtCell(const TEXTED_POSITION& Cell) {
  const UINT64 Row = Cell.Row + B().ViewOrigin.Row - 2;
  const UINT64 Column = Cell.Column + B().ViewOrigin.Column - 1;
  if (Row < 1 || Row > B().LineCount) return 0;
  const TEXTED_LINE* Line = TextEdLineAtOffset(INT64(Row) - INT64(B().TextCursor.Row));
  if (!Line || Column < 1 || Column > Line->Size) return 0;
  return Line->Buffer[Column - 1];
}

void DrawCell(const TEXTED_POSITION& Cell) {
  CHAR16 Text[2] = {CharAtCell(Cell), 0};
  if (!Text[0]) Text[0] = u' ';
  Out()->SetCursorPosition(Out(), UINTN(Cell.Column - 1), UINTN(Cell.Row - 1));
  Out()->OutputString(Out(), Text);
}

// The new row and column of the cursor keys: the same column, or the end of a shorter line.
UINT64 ColumnOn(const TEXTED_LINE* Line, UINT64 Column) { return Column > Line->Size + 1 ? Line->Size + 1 : Column; }

}  // namespace

TEXTED_LINE* TextEdLineOf(LIST_LINK* Link) {
  return reinterpret_cast<TEXTED_LINE*>(reinterpret_cast<UINT8*>(Link) - offsetof(TEXTED_LINE, Link));
}

TEXTED_LINE* TextEdCreateLine() {
  auto* Line = static_cast<TEXTED_LINE*>(PoolAllocZeroed(sizeof(TEXTED_LINE)));
  if (!Line) return nullptr;
  Line->Signature = TEXTED_LINE_SIGNATURE;
  Line->Buffer = static_cast<CHAR16*>(PoolAllocZeroed(sizeof(CHAR16)));
  if (!Line->Buffer) {
    PoolFree(Line);
    return nullptr;
  }
  ListInsertTail(B().LineHead, &Line->Link);
  ++B().LineCount;
  if (!B().Lines) B().Lines = Line;
  return Line;
}

void TextEdFreeLine(TEXTED_LINE* Line) {
  if (!Line) return;
  PoolFree(Line->Buffer);
  PoolFree(Line);
}

void TextEdFreeLines() {
  if (B().LineHead) {
    while (!ListIsEmpty(B().LineHead)) {
      LIST_LINK* First = ListFirst(B().LineHead);
      ListRemove(First);
      TextEdFreeLine(TextEdLineOf(First));
    }
  }
  B().Lines = nullptr;
  B().CursorLine = nullptr;
  B().LineCount = 0;
}

void TextEdClearLines() {
  TextEdFreeLines();
  B().ChangedFlag = FALSE;
}

TEXTED_LINE* TextEdDuplicateLine(const TEXTED_LINE* Line) {
  auto* Copy = static_cast<TEXTED_LINE*>(PoolAllocZeroed(sizeof(TEXTED_LINE)));
  if (!Copy) return nullptr;
  Copy->Signature = TEXTED_LINE_SIGNATURE;
  Copy->Buffer = static_cast<CHAR16*>(PoolAllocZeroed((Line->Size + 1) * sizeof(CHAR16)));
  if (!Copy->Buffer) {
    PoolFree(Copy);
    return nullptr;
  }
  MemCopy(Copy->Buffer, Line->Buffer, Line->Size * sizeof(CHAR16));
  Copy->Size = Copy->TotalSize = Line->Size;
  Copy->Type = Line->Type;
  return Copy;
}

TEXTED_LINE* TextEdLineForward(UINT64 Count, TEXTED_LINE* Line, LIST_LINK* Head) {
  if (!Line || !Head) return nullptr;
  LIST_LINK* At = &Line->Link;
  for (UINT64 Step = 0; Step < Count; ++Step) {
    At = At->Next;
    if (At == Head) return nullptr;
  }
  return TextEdLineOf(At);
}

TEXTED_LINE* TextEdLineBackward(UINT64 Count, TEXTED_LINE* Line, LIST_LINK* Head) {
  if (!Line || !Head) return nullptr;
  LIST_LINK* At = &Line->Link;
  for (UINT64 Step = 0; Step < Count; ++Step) {
    At = At->Prev;
    if (At == Head) return nullptr;
  }
  return TextEdLineOf(At);
}

TEXTED_LINE* TextEdLineAtOffset(INT64 Count) {
  if (Count >= 0) return TextEdLineForward(UINT64(Count), B().CursorLine, B().LineHead);
  return TextEdLineBackward(UINT64(-Count), B().CursorLine, B().LineHead);
}

TEXTED_LINE* TextEdShiftCurrentLine(INT64 Count) {
  TEXTED_LINE* Line = TextEdLineAtOffset(Count);
  if (Line) B().CursorLine = Line;
  return Line;
}

EFI_STATUS TextEdDocInit() {
  TextEdBuffer = TEMPLATE;
  TextEdBackup = TEMPLATE;
  TextEdNeedRefresh = TextEdOnlyLineNeedRefresh = TextEdMouseNeedRefresh = FALSE;
  B().FileName = EdMakeNewFileName(u"txt");
  if (!B().FileName) return EFI_LOAD_ERROR;
  B().LineHead = static_cast<LIST_LINK*>(PoolAllocZeroed(sizeof(LIST_LINK)));
  if (!B().LineHead) return EFI_OUT_OF_RESOURCES;
  ListInit(B().LineHead);
  B().ScreenCursor = B().ViewOrigin = {2, 1};
  return EFI_SUCCESS;
}

EFI_STATUS TextEdDocCleanup() {
  TextEdFreeLines();
  PoolFree(B().FileName);
  PoolFree(B().LineHead);
  PoolFree(TextEdBackup.FileName);
  TextEdBuffer = TEMPLATE;
  TextEdBackup = TEMPLATE;
  return EFI_SUCCESS;
}

EFI_STATUS TextEdDocBackup() {
  TEXTED_FILE_BUFFER& Backup = TextEdBackup;
  Backup.PointerCell = B().PointerCell;
  PoolFree(Backup.FileName);
  Backup.FileName =
      B().FileName ? static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(B().FileName), B().FileName)) : nullptr;
  Backup.InsertFlag = B().InsertFlag;
  Backup.FileType = B().FileType;
  Backup.TextCursor = B().TextCursor;
  Backup.ViewOrigin = B().ViewOrigin;
  Backup.ChangedFlag = B().ChangedFlag;
  Backup.ReadOnly = B().ReadOnly;
  return EFI_SUCCESS;
}

BOOLEAN TextEdIsAboveScreen(UINT64 Row) { return Row < B().ViewOrigin.Row; }
BOOLEAN TextEdIsBelowScreen(UINT64 Row) { return Row > B().ViewOrigin.Row + TextEdMain.ScreenRows - 3; }
BOOLEAN TextEdIsLeftOfScreen(UINT64 Column) { return Column < B().ViewOrigin.Column; }
BOOLEAN TextEdIsRightOfScreen(UINT64 Column) { return Column > B().ViewOrigin.Column + TextEdMain.ScreenColumns - 1; }

void TextEdMovePosition(UINT64 NewRow, UINT64 NewColumn) {
  const INT64 RowGap = INT64(NewRow) - INT64(B().TextCursor.Row);
  const INT64 ColumnGap = INT64(NewColumn) - INT64(B().TextCursor.Column);
  TEXTED_POSITION& Screen = B().ScreenCursor;

  if (TextEdIsBelowScreen(NewRow)) {
    // The view scrolls so that the new row shows on the same screen row.
  } else if (TextEdIsAboveScreen(NewRow)) {
    if (NewRow < Screen.Row - 1) Screen.Row = NewRow + 1;
  } else {
    Screen.Row = UINT64(INT64(Screen.Row) + RowGap);
  }
  B().TextCursor.Row = NewRow;
  B().ViewOrigin.Row = B().TextCursor.Row - Screen.Row + 2;

  if (TextEdIsRightOfScreen(NewColumn)) {
    Screen.Column = TextEdMain.ScreenColumns;
  } else if (TextEdIsLeftOfScreen(NewColumn)) {
    if (NewColumn < Screen.Column) Screen.Column = NewColumn;
  } else {
    Screen.Column = UINT64(INT64(Screen.Column) + ColumnGap);
  }
  B().TextCursor.Column = NewColumn;
  B().ViewOrigin.Column = B().TextCursor.Column - Screen.Column + 1;

  TextEdShiftCurrentLine(RowGap);
}

EFI_STATUS TextEdCursorLeft() {
  const TEXTED_POSITION& At = B().TextCursor;
  if (At.Column > 1) {
    TextEdMovePosition(At.Row, At.Column - 1);
  } else if (At.Row > 1) {
    const TEXTED_LINE* Previous = TextEdLineAtOffset(-1);
    if (Previous) TextEdMovePosition(At.Row - 1, Previous->Size + 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextEdCursorRight() {
  const TEXTED_LINE* Line = B().CursorLine;
  if (!Line || !Line->Buffer) return EFI_SUCCESS;
  const TEXTED_POSITION& At = B().TextCursor;
  if (At.Column <= Line->Size) {
    TextEdMovePosition(At.Row, At.Column + 1);
  } else if (TextEdLineAtOffset(1)) {
    TextEdMovePosition(At.Row + 1, 1);
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextEdCursorUp() {
  const TEXTED_LINE* Previous = TextEdLineAtOffset(-1);
  if (Previous) TextEdMovePosition(B().TextCursor.Row - 1, ColumnOn(Previous, B().TextCursor.Column));
  return EFI_SUCCESS;
}

EFI_STATUS TextEdCursorDown() {
  if (!B().CursorLine || !B().CursorLine->Buffer) return EFI_SUCCESS;
  const TEXTED_LINE* Next = TextEdLineAtOffset(1);
  if (Next) TextEdMovePosition(B().TextCursor.Row + 1, ColumnOn(Next, B().TextCursor.Column));
  return EFI_SUCCESS;
}

EFI_STATUS TextEdPageDown() {
  const UINT64 Page = TextEdMain.ScreenRows - 2;
  const UINT64 Row = B().TextCursor.Row;
  const UINT64 Gap = B().LineCount < Row + Page ? B().LineCount - Row : Page;
  const TEXTED_LINE* Target = TextEdLineAtOffset(INT64(Gap));
  if (Target) TextEdMovePosition(Row + Gap, ColumnOn(Target, B().TextCursor.Column));
  return EFI_SUCCESS;
}

EFI_STATUS TextEdPageUp() {
  const UINT64 Page = TextEdMain.ScreenRows - 2;
  const UINT64 Row = B().TextCursor.Row;
  const UINT64 Gap = Row <= Page ? Row - 1 : Page;
  const TEXTED_LINE* Target = TextEdLineAtOffset(-INT64(Gap));
  if (Target) TextEdMovePosition(Row - Gap, ColumnOn(Target, B().TextCursor.Column));
  return EFI_SUCCESS;
}

EFI_STATUS TextEdCursorEnd() {
  if (B().CursorLine) TextEdMovePosition(B().TextCursor.Row, B().CursorLine->Size + 1);
  return EFI_SUCCESS;
}

void TextEdRestorePosition() { PlaceCursor(B().ScreenCursor.Column, B().ScreenCursor.Row); }

// The row is written as it stands: the console takes no format, so a '%' needs no escape.
void TextEdPrintLine(const TEXTED_LINE* Line, UINT64 ScreenRow) {
  const UINTN Columns = UINTN(TextEdMain.ScreenColumns);
  // The bottom-right cell is never written, so the screen cannot scroll.
  PoolPtr<CHAR16> Row(static_cast<CHAR16*>(PoolAlloc((Columns + 1) * sizeof(CHAR16))));
  if (!Row) return;
  const UINT64 From = B().ViewOrigin.Column - 1;
  for (UINTN At = 0; At < Columns; ++At) {
    const UINT64 Index = From + At;
    const CHAR16 Char = Line && Index < Line->Size ? Line->Buffer[Index] : u' ';
    Row.Get()[At] = Char < 0x20 ? u' ' : Char;
  }
  Row.Get()[Columns] = 0;
  EdPrintAt(1, UINTN(ScreenRow), Row.Get());
}

EFI_STATUS TextEdDocRefresh() {
  const BOOLEAN SameView =
      B().ViewOrigin.Row == TextEdBackup.ViewOrigin.Row && B().ViewOrigin.Column == TextEdBackup.ViewOrigin.Column;
  if (!TextEdEditorFirst && !TextEdNeedRefresh && !TextEdOnlyLineNeedRefresh && SameView) {
    TextEdRestoreMousePosition();
    TextEdRestorePosition();
    return EFI_SUCCESS;
  }
  Out()->EnableCursor(Out(), FALSE);
  if (!TextEdEditorFirst && TextEdOnlyLineNeedRefresh && !TextEdNeedRefresh && SameView) {
    TextEdPrintLine(B().CursorLine, B().ScreenCursor.Row);
  } else if (B().LineCount == 0) {
    TextEdRestoreMousePosition();
    TextEdRestorePosition();
    Out()->EnableCursor(Out(), TRUE);
    return EFI_SUCCESS;
  } else {
    const TEXTED_LINE* Line = TextEdLineAtOffset(INT64(B().ViewOrigin.Row) - INT64(B().TextCursor.Row));
    if (!Line) {
      Out()->EnableCursor(Out(), TRUE);
      return EFI_LOAD_ERROR;
    }
    const UINT64 LastTextRow = TextEdMain.ScreenRows - 1;
    UINT64 Row = 2;
    for (LIST_LINK* At = const_cast<LIST_LINK*>(&Line->Link); At != B().LineHead && Row <= LastTextRow;
         At = At->Next, ++Row) {
      TextEdPrintLine(TextEdLineOf(At), Row);
    }
    for (; Row <= LastTextRow; ++Row) TextEdPrintLine(nullptr, Row);
  }
  TextEdRestoreMousePosition();
  TextEdNeedRefresh = TextEdOnlyLineNeedRefresh = FALSE;
  Out()->EnableCursor(Out(), TRUE);
  Out()->SetCursorPosition(Out(), UINTN(B().ScreenCursor.Column - 1), UINTN(B().ScreenCursor.Row - 1));
  return EFI_SUCCESS;
}

EFI_STATUS TextEdRestoreMousePosition() {
  if (!TextEdMain.PointerPresent || !TextEdMouseNeedRefresh) return EFI_SUCCESS;
  TextEdMouseNeedRefresh = FALSE;
  const TEXTED_POSITION& Old = TextEdBackup.PointerCell;
  const TEXTED_POSITION& New = B().PointerCell;
  const BOOLEAN Moved = Old.Row != New.Row || Old.Column != New.Column;
  if (!Moved && TextEdMouseAction) return EFI_SUCCESS;
  const UINTN Normal = TextEdMain.TextColours;
  if (Old.Row >= 2 && Old.Column >= 1) {
    Out()->SetAttribute(Out(), Normal);
    DrawCell(Old);
  }
  Out()->SetAttribute(Out(), ((Normal >> 4) & 0x7) | ((Normal & 0x7) << 4));
  DrawCell(New);
  Out()->SetAttribute(Out(), Normal);
  return EFI_SUCCESS;
}
