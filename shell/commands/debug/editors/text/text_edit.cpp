// The operations that change the text editor's buffer: typing, backspace, Enter, Delete, cutting and pasting
// whole lines, searching and replacing.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/text/text_editor.h"

namespace {

// Counted in characters. A full line gains this much spare room, so a run of typed characters does
// not reallocate on each key.
constexpr UINTN GROWTH = 8;
constexpr const CHAR16* READ_ONLY_MESSAGE = u"Read Only File Can Not Be Modified";

TEXTED_FILE_BUFFER& B() { return TextEdBuffer; }

// For edits that add, remove or reorder lines: rows below the cursor move too, so a pending
// one-line refresh must give way to a full one.
void LinesChanged() {
  TextEdNeedRefresh = TRUE;
  TextEdOnlyLineNeedRefresh = FALSE;
}

// Makes room for at least Characters characters besides the terminator.
BOOLEAN Reserve(TEXTED_LINE* Line, UINT64 Characters) {
  if (Line->TotalSize >= Characters) return TRUE;
  auto* Grown = static_cast<CHAR16*>(
      PoolRealloc(UINTN(Line->TotalSize + 1) * sizeof(CHAR16), UINTN(Characters + 1) * sizeof(CHAR16), Line->Buffer));
  if (!Grown) return FALSE;
  Line->Buffer = Grown;
  Line->TotalSize = Characters;
  return TRUE;
}

// Replaces SearchLength characters at Index of Line by Replacement.
EFI_STATUS ReplaceIn(TEXTED_LINE* Line, UINTN Index, UINTN SearchLength, const CHAR16* Replacement) {
  const UINTN Length = StrLength(Replacement);
  if (Length > SearchLength && !Reserve(Line, Line->Size + Length - SearchLength)) return EFI_OUT_OF_RESOURCES;
  CHAR16* At = Line->Buffer + Index;
  // The tail moves before the replacement is written, since a longer replacement would overwrite
  // its start. The ranges can overlap, so MemCopy has to cope with that.
  MemCopy(At + Length, At + SearchLength, UINTN(Line->Size - Index - SearchLength + 1) * sizeof(CHAR16));
  MemCopy(At, Replacement, Length * sizeof(CHAR16));
  Line->Size = Line->Size + Length - SearchLength;
  return EFI_SUCCESS;
}

// The first occurrence of Text in Line from Index on, or -1.
INT64 FindIn(const TEXTED_LINE* Line, UINT64 Index, const CHAR16* Text) {
  if (Index > Line->Size) Index = Line->Size;
  const CHAR16* Hit = StrFind(Line->Buffer + Index, Text);
  return Hit ? INT64(Hit - Line->Buffer) : -1;
}

}  // namespace

void TextEdSetModified() { B().ChangedFlag = TRUE; }

// The read-only test for typing and Delete lives here, because TextEdDoCharInput, TextEdDoDelete
// and the functions they call do not repeat it. Cursor keys and the insert toggle stay usable in a
// read-only file.
EFI_STATUS TextEdHandleScanCode(const EFI_INPUT_KEY& Key) {
  switch (Key.ScanCode) {
    case SCAN_NULL:
      if (B().ReadOnly) return EdBarStatusSetString(READ_ONLY_MESSAGE);
      return TextEdDoCharInput(Key.UnicodeChar);
    case SCAN_UP: return TextEdCursorUp();
    case SCAN_DOWN: return TextEdCursorDown();
    case SCAN_RIGHT: return TextEdCursorRight();
    case SCAN_LEFT: return TextEdCursorLeft();
    case SCAN_HOME: TextEdMovePosition(B().TextCursor.Row, 1); return EFI_SUCCESS;
    case SCAN_END: return TextEdCursorEnd();
    case SCAN_INSERT: B().InsertFlag = !B().InsertFlag; return EFI_SUCCESS;
    case SCAN_DELETE:
      if (B().ReadOnly) return EdBarStatusSetString(READ_ONLY_MESSAGE);
      return TextEdDoDelete();
    case SCAN_PAGE_UP: return TextEdPageUp();
    case SCAN_PAGE_DOWN: return TextEdPageDown();
    default: return EdBarStatusSetString(u"Unknown Command");
  }
}

// Backspace and both Enter codes are taken out before the range test, as they lie below 0x20. NUL
// and tab are dropped silently; other characters outside 0x20 to 0x7F only produce the message.
EFI_STATUS TextEdDoCharInput(CHAR16 Char) {
  if (Char == 0 || Char == u'\t') return EFI_SUCCESS;
  if (Char == u'\b') return TextEdDoBackspace();
  if (Char == u'\n' || Char == u'\r') return TextEdDoReturn();
  if (Char >= 0x20 && Char <= 0x7F) return TextEdAddChar(Char);
  return EdBarStatusSetString(u"Unknown Command");
}

EFI_STATUS TextEdAddChar(CHAR16 Char) {
  TEXTED_LINE* Line = B().CursorLine;
  TextEdOnlyLineNeedRefresh = TRUE;
  const UINT64 Column = B().TextCursor.Column;
  // Overwriting needs a character under the cursor. In "abc" with Column 4, 4 <= 3 fails, so even
  // overwrite mode inserts at position 3 and the line grows instead of losing its terminator.
  if (!B().InsertFlag && Column <= Line->Size) {
    Line->Buffer[Column - 1] = Char;
  } else if (TextEdLineInsertChar(Line, Char, UINTN(Column - 1), UINTN(Line->Size + 1)) == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  TextEdCursorRight();
  B().ChangedFlag = TRUE;
  return EFI_SUCCESS;
}

// Position counts from 0 and StringSize includes the terminator. For "abc", Position 1 and
// StringSize 4, three characters ("bc" and the terminator) move up by one. Returns the new
// StringSize, or 0 when the line could not grow, in which case the text is unchanged.
UINTN TextEdLineInsertChar(TEXTED_LINE* Line, CHAR16 Char, UINTN Position, UINTN StringSize) {
  if (Line->TotalSize <= Line->Size && !Reserve(Line, Line->TotalSize + GROWTH)) return 0;
  CHAR16* At = Line->Buffer + Position;
  MemCopy(At + 1, At, (StringSize - Position) * sizeof(CHAR16));
  *At = Char;
  ++Line->Size;
  return StringSize + 1;
}

// Position counts from 1 here, unlike in TextEdLineInsertChar, and must lie in 1 to Size. For
// "abc" and Position 2, 3 - 2 + 1 = 2 characters move down: "c" and the terminator. The allocation
// keeps its size.
void TextEdLineDeleteChar(TEXTED_LINE* Line, UINTN Position) {
  CHAR16* At = Line->Buffer + Position - 1;
  MemCopy(At, At + 1, UINTN(Line->Size - Position + 1) * sizeof(CHAR16));
  --Line->Size;
}

// Builds the joined text in a fresh block of exact size, so the next insertion has to grow it.
// Source is left alone and Destination keeps its own Type. Failure shows only as a null
// Destination->Buffer, which JoinNext tests.
void TextEdLineConcat(TEXTED_LINE* Destination, const TEXTED_LINE* Source) {
  const UINT64 Total = Destination->Size + Source->Size;
  auto* Joined = static_cast<CHAR16*>(PoolAlloc(UINTN(Total + 1) * sizeof(CHAR16)));
  if (Joined) {
    MemCopy(Joined, Destination->Buffer, UINTN(Destination->Size) * sizeof(CHAR16));
    MemCopy(Joined + Destination->Size, Source->Buffer, UINTN(Source->Size) * sizeof(CHAR16));
    Joined[Total] = 0;
  }
  PoolFree(Destination->Buffer);
  Destination->Buffer = Joined;
  Destination->Size = Destination->TotalSize = Joined ? Total : 0;
}

namespace {

// Joins the line after First onto it and frees that line.
EFI_STATUS JoinNext(TEXTED_LINE* First) {
  TEXTED_LINE* Second = TextEdLineOf(First->Link.Next);
  TextEdLineConcat(First, Second);
  if (!First->Buffer) return EFI_OUT_OF_RESOURCES;
  // Unlink before freeing, because the link is stored inside the line.
  ListRemove(&Second->Link);
  TextEdFreeLine(Second);
  --B().LineCount;
  B().Lines = TextEdLineOf(ListFirst(B().LineHead));
  LinesChanged();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TextEdDoBackspace() {
  const TEXTED_POSITION At = B().TextCursor;
  if (At.Column == 1) {
    if (At.Row == 1) return EFI_SUCCESS;
    TEXTED_LINE* Previous = TextEdLineAtOffset(-1);
    if (!Previous) return EFI_SUCCESS;
    // Comes before JoinNext, which enlarges Previous->Size and frees the line the cursor stood on.
    // The cursor thus lands at the seam: after "ab" it goes to column 3.
    TextEdMovePosition(At.Row - 1, Previous->Size + 1);
    B().ChangedFlag = TRUE;
    return JoinNext(Previous);
  }
  // Removes the character left of the cursor: at column 3 of "abc" that is position 2, the "b".
  TextEdLineDeleteChar(B().CursorLine, UINTN(At.Column - 1));
  TextEdCursorLeft();
  TextEdOnlyLineNeedRefresh = TRUE;
  B().ChangedFlag = TRUE;
  return EFI_SUCCESS;
}

// Splits the line at the cursor. "hello" at column 3 has Rest = 5 - 3 + 1 = 3, leaving "he" and a
// new line "llo"; at column 6 Rest is 0 and the new line is empty. Both allocations precede any
// change to Line, so running out of memory leaves the text as it was.
EFI_STATUS TextEdDoReturn() {
  TEXTED_LINE* Line = B().CursorLine;
  const UINT64 Column = B().TextCursor.Column;
  const UINT64 Rest = Line->Size - Column + 1;
  auto* Next = static_cast<TEXTED_LINE*>(PoolAllocZeroed(sizeof(TEXTED_LINE)));
  if (!Next) return EFI_OUT_OF_RESOURCES;
  Next->Buffer = static_cast<CHAR16*>(PoolAlloc(UINTN(Rest + 1) * sizeof(CHAR16)));
  if (!Next->Buffer) {
    PoolFree(Next);
    return EFI_OUT_OF_RESOURCES;
  }
  Next->Signature = TEXTED_LINE_SIGNATURE;
  MemCopy(Next->Buffer, Line->Buffer + Column - 1, UINTN(Rest) * sizeof(CHAR16));
  Next->Buffer[Rest] = 0;
  Next->Size = Next->TotalSize = Rest;
  // Line keeps its own end; the new one has none, and WriteLines gives it the nearest earlier kind
  // when saving.
  Next->Type = TEXTED_NEWLINE_NONE;
  Line->Size = Column - 1;
  Line->Buffer[Line->Size] = 0;
  ListInsertHead(&Line->Link, &Next->Link);
  ++B().LineCount;
  LinesChanged();
  TextEdMovePosition(B().TextCursor.Row + 1, 1);
  B().ChangedFlag = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS TextEdDoDelete() {
  TEXTED_LINE* Line = B().CursorLine;
  // Past the last character there is nothing to remove, so Delete joins the next line instead. The
  // cursor stays where it is in both cases.
  if (B().TextCursor.Column < Line->Size + 1) {
    TextEdLineDeleteChar(Line, UINTN(B().TextCursor.Column));
    TextEdOnlyLineNeedRefresh = TRUE;
    B().ChangedFlag = TRUE;
    return EFI_SUCCESS;
  }
  if (Line->Link.Next == B().LineHead) return EFI_SUCCESS;
  B().ChangedFlag = TRUE;
  return JoinNext(Line);
}

// On success the unlinked line belongs to the caller. The read-only path returns the status of
// showing the message, so *Cut, not the status alone, tells whether a line was taken.
EFI_STATUS TextEdCutLine(TEXTED_LINE** Cut) {
  *Cut = nullptr;
  if (B().ReadOnly) return EdBarStatusSetString(READ_ONLY_MESSAGE);
  TEXTED_LINE* Line = B().CursorLine;
  const BOOLEAN Last = Line->Link.Next == B().LineHead;
  if (Last && Line->Size == 0) {
    EdBarStatusSetString(u"Nothing to Cut");
    return EFI_NOT_FOUND;
  }
  // Cutting the last line first adds an empty one, so the list does not run empty and the cursor
  // has a line to land on.
  if (Last && !TextEdCreateLine()) return EFI_OUT_OF_RESOURCES;
  // The successor must be read while Line is still linked. The row number stays the same, as the
  // following line moves up into it.
  B().CursorLine = TextEdLineOf(Line->Link.Next);
  ListRemove(&Line->Link);
  --B().LineCount;
  B().Lines = TextEdLineOf(ListFirst(B().LineHead));
  TextEdMovePosition(B().TextCursor.Row, 1);
  B().ChangedFlag = TRUE;
  LinesChanged();
  *Cut = Line;
  return EFI_SUCCESS;
}

// Inserts a duplicate, so the clip line stays available for further pastes. The copy goes in front
// of the cursor line and takes over its row.
EFI_STATUS TextEdPasteLine() {
  if (!TextEdMain.ClipLine) return EFI_SUCCESS;
  if (B().ReadOnly) return EdBarStatusSetString(READ_ONLY_MESSAGE);
  TEXTED_LINE* Copy = TextEdDuplicateLine(TextEdMain.ClipLine);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  ListInsertTail(&B().CursorLine->Link, &Copy->Link);
  ++B().LineCount;
  B().Lines = TextEdLineOf(ListFirst(B().LineHead));
  B().CursorLine = Copy;
  TextEdMovePosition(B().TextCursor.Row, 1);
  B().ChangedFlag = TRUE;
  LinesChanged();
  return EFI_SUCCESS;
}

// Offset 0 includes the cursor position and 1 skips it: column 5 with Offset 1 starts at index 5,
// which is column 6. The search runs to the end of the file without wrapping, and a miss leaves
// the cursor unmoved.
EFI_STATUS TextEdSearch(const CHAR16* Text, UINTN Offset) {
  const UINT64 Start = B().TextCursor.Column + Offset - 1;
  UINT64 Row = B().TextCursor.Row;
  INT64 Hit = FindIn(B().CursorLine, Start, Text);
  if (Hit < 0) {
    for (LIST_LINK* At = B().CursorLine->Link.Next; At != B().LineHead; At = At->Next) {
      ++Row;
      Hit = FindIn(TextEdLineOf(At), 0, Text);
      if (Hit >= 0) break;
    }
  }
  if (Hit < 0) return EFI_NOT_FOUND;
  TextEdMovePosition(Row, UINT64(Hit) + 1);
  return TextEdDocRefresh();
}

// Replaces whatever stands at the cursor without comparing it, so the cursor must already be on
// the match, where TextEdSearch leaves it.
EFI_STATUS TextEdReplace(const CHAR16* Replacement, UINTN SearchLength) {
  TRY(ReplaceIn(B().CursorLine, UINTN(B().TextCursor.Column - 1), SearchLength, Replacement));
  TextEdOnlyLineNeedRefresh = TRUE;
  B().ChangedFlag = TRUE;
  EdBarTitleRefresh(B().FileName, B().FileType, B().ReadOnly, B().ChangedFlag, UINTN(TextEdMain.ScreenColumns),
                    UINTN(TextEdMain.ScreenRows), 0, 0);
  TextEdRestorePosition();
  return TextEdDocRefresh();
}

// Works from the cursor to the end of the file. Replacing "a" by "aa" in "aba" hits 0, goes on
// from 2 in "aaba", hits 3 and ends with "aabaa". If memory runs out the loop stops, and
// replacements already made remain.
EFI_STATUS TextEdReplaceAll(const CHAR16* Text, const CHAR16* Replacement, UINTN Offset) {
  const UINTN SearchLength = StrLength(Text);
  const UINTN ReplacementLength = StrLength(Replacement);
  if (SearchLength == 0) return EFI_SUCCESS;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT64 From = B().TextCursor.Column + Offset - 1;
  for (LIST_LINK* At = &B().CursorLine->Link; At != B().LineHead && !EFI_ERROR(Status); At = At->Next) {
    TEXTED_LINE* Line = TextEdLineOf(At);
    for (INT64 Hit = FindIn(Line, From, Text); Hit >= 0; Hit = FindIn(Line, From, Text)) {
      Status = ReplaceIn(Line, UINTN(Hit), SearchLength, Replacement);
      if (EFI_ERROR(Status)) break;
      // The inserted text is not searched again.
      From = UINT64(Hit) + ReplacementLength;
    }
    // The starting column applies only to the cursor line; later lines are searched from their
    // beginning.
    From = 0;
  }
  B().ChangedFlag = TRUE;
  LinesChanged();
  TextEdDocRefresh();
  return Status;
}
