// The hex editor's buffer image: the list of 16-byte lines, the cursor on one nibble and its keys, typing,
// inserting and removing byte ranges, and the dispatch of reads and saves to the three sources.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "shell/commands/debug/editors/hex/hex_editor.h"

HEXED_BUFFER_IMAGE HexEdImage;
HEXED_BUFFER_IMAGE HexEdImageCopy;
BOOLEAN HexEdBufferNeedRefresh;
BOOLEAN HexEdOnlyLineNeedRefresh;
BOOLEAN HexEdMouseNeedRefresh;

namespace {

HEXED_BUFFER_IMAGE& B() { return HexEdImage; }

constexpr HEXED_POSITION FIRST_CELL = {2, 10};

HEXED_LINE* LineOf(LIST_LINK* Link) {
  return reinterpret_cast<HEXED_LINE*>(reinterpret_cast<UINT8*>(Link) - offsetof(HEXED_LINE, Link));
}

HEXED_LINE* LastLine() { return B().LineHead && !ListIsEmpty(B().LineHead) ? LineOf(B().LineHead->Prev) : nullptr; }
BOOLEAN IsLastLine(const HEXED_LINE* Line) { return Line && ListIsLast(B().LineHead, &Line->Link); }

UINT64 TextRows() { return HexEdMain.ScreenRows > 2 ? HexEdMain.ScreenRows - 2 : 1; }

void HexEdFreeLine(HEXED_LINE* Line) { PoolFree(Line); }

void HexEdFreeLines(LIST_LINK* Head) {
  if (!Head) return;
  while (!ListIsEmpty(Head)) {
    LIST_LINK* Link = Head->Next;
    ListRemove(Link);
    HexEdFreeLine(LineOf(Link));
  }
}

void HexEdBufferImageFreeLines() {
  HexEdFreeLines(B().LineHead);
  B().Lines = nullptr;
  B().CursorLine = nullptr;
  B().LineCount = 0;
}

BOOLEAN HexEdIsAboveScreen(UINT64 Row) { return Row < B().ViewTopRow; }
BOOLEAN HexEdIsBelowScreen(UINT64 Row) { return Row > B().ViewTopRow + TextRows() - 1; }

// The line Count lines after (or before) the cursor's line; NULL when the list ends first.
HEXED_LINE* HexEdLineForward(UINT64 Count) {
  if (!B().CursorLine) return nullptr;
  LIST_LINK* Link = &B().CursorLine->Link;
  for (UINT64 Step = 0; Step < Count; ++Step) {
    Link = Link->Next;
    if (Link == B().LineHead) return nullptr;
  }
  return LineOf(Link);
}

HEXED_LINE* HexEdLineBackward(UINT64 Count) {
  if (!B().CursorLine) return nullptr;
  LIST_LINK* Link = &B().CursorLine->Link;
  for (UINT64 Step = 0; Step < Count; ++Step) {
    Link = Link->Prev;
    if (Link == B().LineHead) return nullptr;
  }
  return LineOf(Link);
}

// Puts Size bytes into the existing lines from the first one, making lines as they are needed and freeing
// those left over, so that an edit of a large buffer costs one copy and no allocation per line.
EFI_STATUS Refill(const UINT8* Buffer, UINT64 Size) {
  LIST_LINK* Link = B().LineHead->Next;
  UINT64 Done = 0;
  UINT64 Count = 0;
  for (;;) {
    const UINT64 Take = Size - Done < HEXED_LINE_BYTES ? Size - Done : HEXED_LINE_BYTES;
    HEXED_LINE* Line;
    if (Link != B().LineHead) {
      Line = LineOf(Link);
    } else {
      Line = HexEdCreateLine();
      if (!Line) return EFI_OUT_OF_RESOURCES;
      --B().LineCount;  // counted below
    }
    MemZero(Line->Data, sizeof(Line->Data));
    MemCopy(Line->Data, Buffer + Done, UINTN(Take));
    Line->Size = Take;
    Done += Take;
    ++Count;
    Link = Line->Link.Next;
    if (Take < HEXED_LINE_BYTES) break;
  }
  while (Link != B().LineHead) {
    LIST_LINK* Next = Link->Next;
    ListRemove(Link);
    HexEdFreeLine(LineOf(Link));
    Link = Next;
  }
  B().LineCount = Count;
  B().Lines = LineOf(B().LineHead->Next);
  return EFI_SUCCESS;
}

// Moves the cursor's screen cell and view for a move to Row and returns the gap in lines; the line itself is
// left to the caller.
INT64 PlaceCursor(UINT64 Row, UINT64 Column, BOOLEAN HighNibble) {
  const INT64 Gap = INT64(Row) - INT64(B().ByteCursor.Row);
  B().HighNibble = HighNibble;
  if (HexEdIsBelowScreen(Row)) {
    B().ByteCursor.Row = Row;
  } else if (HexEdIsAboveScreen(Row)) {
    if (B().ScreenCursor.Row - 1 > Row) B().ScreenCursor.Row = Row + 1;
    B().ByteCursor.Row = Row;
  } else {
    B().ByteCursor.Row = Row;
    B().ScreenCursor.Row = UINT64(INT64(B().ScreenCursor.Row) + Gap);
  }
  B().ViewTopRow = B().ByteCursor.Row - B().ScreenCursor.Row + 2;
  B().ByteCursor.Column = Column;
  B().ScreenCursor.Column = 3 * Column + 7 + (Column > 8 ? 1 : 0) + (HighNibble ? 0 : 1);
  return Gap;
}

// Puts the cursor on the byte at a 0-based offset of a list just rebuilt, whose lines are counted from the
// first: the line that held the cursor may be gone.
void CursorToOffset(UINT64 Offset) {
  const UINT64 Row = Offset / HEXED_LINE_BYTES + 1;
  PlaceCursor(Row, Offset % HEXED_LINE_BYTES + 1, TRUE);
  LIST_LINK* Link = B().LineHead->Next;
  for (UINT64 Line = 1; Line < Row && Link->Next != B().LineHead; ++Line) Link = Link->Next;
  B().CursorLine = LineOf(Link);
}

BOOLEAN AtAppendPosition() { return B().CursorLine && B().ByteCursor.Column > B().CursorLine->Size; }

void RedrawAfterEdit(BOOLEAN OnlyThisLine) {
  HexEdOnlyLineNeedRefresh = OnlyThisLine;
  HexEdBufferNeedRefresh = !OnlyThisLine;
}

EFI_STATUS HexEdCursorRight() {
  HexEdBufferNeedRefresh = HexEdOnlyLineNeedRefresh = FALSE;
  const HEXED_LINE* Line = B().CursorLine;
  const UINT64 Row = B().ByteCursor.Row, Column = B().ByteCursor.Column;
  if (Column > Line->Size) return EFI_SUCCESS;
  if (Column == HEXED_LINE_BYTES) {
    if (!IsLastLine(Line)) HexEdMovePosition(Row + 1, 1, TRUE);
    return EFI_SUCCESS;
  }
  HexEdMovePosition(Row, Column + 1, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdCursorLeft() {
  HexEdBufferNeedRefresh = HexEdOnlyLineNeedRefresh = FALSE;
  const UINT64 Row = B().ByteCursor.Row, Column = B().ByteCursor.Column;
  if (Column == 1) {
    if (Row == 1) return EFI_SUCCESS;
    const HEXED_LINE* Previous = HexEdLineAtOffset(-1);
    HexEdMovePosition(Row - 1, Previous ? Previous->Size : HEXED_LINE_BYTES, TRUE);
    return EFI_SUCCESS;
  }
  HexEdMovePosition(Row, Column - 1, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdCursorDown() {
  if (IsLastLine(B().CursorLine)) return EFI_SUCCESS;
  const HEXED_LINE* Next = HexEdLineAtOffset(1);
  UINT64 Column = B().ByteCursor.Column;
  BOOLEAN High = B().HighNibble;
  if (Next->Size < Column) {
    Column = Next->Size + 1;
    High = TRUE;
  }
  HexEdMovePosition(B().ByteCursor.Row + 1, Column, High);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdCursorUp() {
  if (B().ByteCursor.Row == 1) return EFI_SUCCESS;
  HexEdMovePosition(B().ByteCursor.Row - 1, B().ByteCursor.Column, B().HighNibble);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdPageDown() {
  const UINT64 Row = B().ByteCursor.Row;
  const UINT64 Gap = B().LineCount >= Row + TextRows() ? TextRows() : B().LineCount - Row;
  const HEXED_LINE* Target = HexEdLineAtOffset(INT64(Gap));
  UINT64 Column = B().ByteCursor.Column;
  BOOLEAN High = B().HighNibble;
  if (Target && Target->Size < Column) {
    Column = Target->Size + 1;
    High = TRUE;
  }
  HexEdMovePosition(Row + Gap, Column, High);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdPageUp() {
  const UINT64 Row = B().ByteCursor.Row;
  const UINT64 Gap = Row > TextRows() ? TextRows() : Row - 1;
  HexEdMovePosition(Row - Gap, B().ByteCursor.Column, B().HighNibble);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdCursorHome() {
  HexEdMovePosition(B().ByteCursor.Row, 1, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdCursorEnd() {
  const HEXED_LINE* Line = B().CursorLine;
  if (Line->Size == HEXED_LINE_BYTES) {
    HexEdMovePosition(B().ByteCursor.Row, HEXED_LINE_BYTES, FALSE);
  } else {
    HexEdMovePosition(B().ByteCursor.Row, Line->Size + 1, TRUE);
  }
  HexEdMouseNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDoHexInput(CHAR16 Char) {
  const INT32 Value = HexEdCharToHex(Char);
  if (Value < 0) return EFI_SUCCESS;
  HexEdOnlyLineNeedRefresh = TRUE;
  HEXED_LINE* Line = B().CursorLine;
  const UINT64 Row = B().ByteCursor.Row, Column = B().ByteCursor.Column;
  if (Line->Size < Column) {
    Line->Data[Line->Size++] = UINT8(Value);
    HexEdMovePosition(Row, Column, FALSE);
  } else {
    UINT8& Byte = Line->Data[Column - 1];
    Byte = UINT8(((Byte & 0x0F) << 4) | Value);
    if (!B().HighNibble && Column == HEXED_LINE_BYTES) {
      HexEdOnlyLineNeedRefresh = FALSE;
      HexEdBufferNeedRefresh = TRUE;
      B().Modified = TRUE;
      if (IsLastLine(Line) && !HexEdCreateLine()) return EFI_OUT_OF_RESOURCES;
      HexEdMovePosition(Row + 1, 1, TRUE);
    } else if (!B().HighNibble) {
      HexEdMovePosition(Row, Column + 1, TRUE);
    } else {
      HexEdMovePosition(Row, Column, FALSE);
    }
  }
  B().Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDoBackspace() {
  if (B().ByteCursor.Row == 1 && B().ByteCursor.Column == 1) return EFI_SUCCESS;
  const BOOLEAN OnLast = IsLastLine(B().CursorLine) && B().ByteCursor.Column > 1;
  TRY(HexEdDeleteRange(HexEdCursorOffset() - 1, 1, nullptr));
  RedrawAfterEdit(OnLast);
  B().Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDoDelete() {
  if (AtAppendPosition()) return EFI_SUCCESS;
  const BOOLEAN OnLast = IsLastLine(B().CursorLine);
  TRY(HexEdDeleteRange(HexEdCursorOffset(), 1, nullptr));
  RedrawAfterEdit(OnLast);
  B().Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdDoCharInput(CHAR16 Char) {
  if (Char == 0 || Char == u'\t' || Char == u'\n' || Char == u'\r') return EFI_SUCCESS;
  if (Char == u'\b') return HexEdDoBackspace();
  if (Char < 0x20 || Char > 0x7F) return EdBarStatusSetString(u"Unknown Command");
  return HexEdDoHexInput(Char);
}

EFI_STATUS UnknownCommand() { return EdBarStatusSetString(u"Unknown Command"); }

}  // namespace

HEXED_LINE* HexEdCreateLine() {
  auto* Line = static_cast<HEXED_LINE*>(PoolAllocZeroed(sizeof(HEXED_LINE)));
  if (!Line) return nullptr;
  Line->Signature = HEXED_LINE_SIGNATURE;
  ListInsertTail(B().LineHead, &Line->Link);
  ++B().LineCount;
  if (!B().Lines) B().Lines = Line;
  return Line;
}

EFI_STATUS HexEdBufferImageInit() {
  B() = {.HighNibble = TRUE};
  B().LineHead = static_cast<LIST_LINK*>(PoolAllocZeroed(sizeof(LIST_LINK)));
  if (!B().LineHead) return EFI_LOAD_ERROR;
  ListInit(B().LineHead);
  B().ScreenCursor = B().PointerCell = FIRST_CELL;
  B().FileSource = &HexEdFile;
  B().DiskSource = &HexEdDisk;
  B().MemorySource = &HexEdMem;
  HexEdImageCopy = {};
  HexEdImageCopy.FileSource = &HexEdFileCopy;
  HexEdImageCopy.DiskSource = &HexEdDiskCopy;
  HexEdImageCopy.MemorySource = &HexEdMemCopy;
  HexEdBufferNeedRefresh = HexEdOnlyLineNeedRefresh = HexEdMouseNeedRefresh = FALSE;
  if (EFI_ERROR(HexEdFileImageInit()) || EFI_ERROR(HexEdDiskImageInit()) || EFI_ERROR(HexEdMemImageInit())) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEdBufferImageCleanup() {
  HexEdBufferImageFreeLines();
  PoolFree(B().LineHead);
  B().LineHead = nullptr;
  HexEdFileImageCleanup();
  HexEdDiskImageCleanup();
  return EFI_SUCCESS;
}

void HexEdBufferImageBackup() {
  HEXED_BUFFER_IMAGE& Copy = HexEdImageCopy;
  Copy.PointerCell = B().PointerCell;
  Copy.ByteCursor = B().ByteCursor;
  Copy.ViewTopRow = B().ViewTopRow;
  Copy.HighNibble = B().HighNibble;
  Copy.Modified = B().Modified;
  Copy.SourceKind = B().SourceKind;
  switch (B().SourceKind) {
    case HEXED_MEMORY: HexEdMemImageBackup(); break;
    case HEXED_FILE: HexEdFileImageBackup(); break;
    case HEXED_DISK: HexEdDiskImageBackup(); break;
    default: break;
  }
}

void HexEdBufferImageClear() { HexEdBufferImageFreeLines(); }

HEXED_LINE* HexEdLineAtOffset(INT64 Offset) {
  return Offset > 0 ? HexEdLineForward(UINT64(Offset)) : HexEdLineBackward(UINT64(-Offset));
}

HEXED_LINE* HexEdShiftCurrentLine(INT64 Offset) {
  HEXED_LINE* Line = HexEdLineAtOffset(Offset);
  if (Line) B().CursorLine = Line;
  return Line;
}

UINT64 HexEdGetBufferSize() {
  if (!B().Lines) return 0;
  return (B().LineCount - 1) * HEXED_LINE_BYTES + LastLine()->Size;
}

EFI_STATUS HexEdBufferToList(const UINT8* Buffer, UINT64 Size) {
  UINT64 Done = 0;
  for (;;) {
    const UINT64 Take = Size - Done < HEXED_LINE_BYTES ? Size - Done : HEXED_LINE_BYTES;
    HEXED_LINE* Line = HexEdCreateLine();
    if (!Line) return EFI_OUT_OF_RESOURCES;
    MemCopy(Line->Data, Buffer + Done, UINTN(Take));
    Line->Size = Take;
    Done += Take;
    if (Take < HEXED_LINE_BYTES) return EFI_SUCCESS;
  }
}

// A line that does not fit whole gives the part that does.
EFI_STATUS HexEdListToBuffer(UINT8* Buffer, UINT64 Size) {
  if (!B().Lines) return EFI_SUCCESS;
  UINT64 Done = 0;
  for (LIST_LINK* Link = B().LineHead->Next; Link != B().LineHead && Done < Size; Link = Link->Next) {
    const HEXED_LINE* Line = LineOf(Link);
    const UINT64 Take = Line->Size < Size - Done ? Line->Size : Size - Done;
    MemCopy(Buffer + Done, Line->Data, UINTN(Take));
    Done += Take;
  }
  return EFI_SUCCESS;
}

UINT64 HexEdCursorOffset() { return (B().ByteCursor.Row - 1) * HEXED_LINE_BYTES + B().ByteCursor.Column - 1; }

EFI_STATUS HexEdDeleteRange(UINT64 Offset, UINT64 Count, UINT8* DeletedBytes) {
  const UINT64 Size = HexEdGetBufferSize();
  if (Offset > Size || Count > Size - Offset) return EFI_LOAD_ERROR;
  if (Size == 0) return EFI_SUCCESS;
  const UINT64 Cursor = HexEdCursorOffset();
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size))));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexEdListToBuffer(Bytes.Get(), Size);
  if (DeletedBytes) MemCopy(DeletedBytes, Bytes.Get() + Offset, UINTN(Count));
  MemCopy(Bytes.Get() + Offset, Bytes.Get() + Offset + Count, UINTN(Size - Offset - Count));
  TRY(Refill(Bytes.Get(), Size - Count));
  const UINT64 NewCursor = Cursor < Offset ? Cursor : Cursor < Offset + Count ? Offset : Cursor - Count;
  CursorToOffset(NewCursor);
  return EFI_SUCCESS;
}

EFI_STATUS HexEdInsertRange(UINT64 Offset, UINT64 Count, const UINT8* Data) {
  const UINT64 Size = HexEdGetBufferSize();
  if (Offset > Size) return EFI_LOAD_ERROR;
  const UINT64 Cursor = HexEdCursorOffset();
  PoolPtr<UINT8> Bytes(static_cast<UINT8*>(PoolAllocZeroed(UINTN(Size + Count))));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexEdListToBuffer(Bytes.Get(), Size);
  MemCopy(Bytes.Get() + Offset + Count, Bytes.Get() + Offset, UINTN(Size - Offset));
  MemCopy(Bytes.Get() + Offset, Data, UINTN(Count));
  if (EFI_ERROR(Refill(Bytes.Get(), Size + Count))) return EFI_OUT_OF_RESOURCES;
  CursorToOffset(Cursor >= Offset ? Cursor + Count : Cursor);
  return EFI_SUCCESS;
}

void HexEdMovePosition(UINT64 Row, UINT64 Column, BOOLEAN HighNibble) {
  HexEdShiftCurrentLine(PlaceCursor(Row, Column, HighNibble));
}

INT32 HexEdCharToHex(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') return Char - u'0';
  if (Char >= u'a' && Char <= u'f') return Char - u'a' + 10;
  if (Char >= u'A' && Char <= u'F') return Char - u'A' + 10;
  return -1;
}

EFI_STATUS HexEdHandleScanCode(const EFI_INPUT_KEY& Key) {
  using ACTION = EFI_STATUS (*)();
  // By scan code: the character keys come first, then the cursor keys; there is no insert mode.
  static constexpr ACTION ACTIONS[] = {nullptr,         HexEdCursorUp,   HexEdCursorDown, HexEdCursorRight,
                                       HexEdCursorLeft, HexEdCursorHome, HexEdCursorEnd,  UnknownCommand,
                                       HexEdDoDelete,   HexEdPageUp,     HexEdPageDown};
  if (Key.ScanCode == SCAN_NULL) return HexEdDoCharInput(Key.UnicodeChar);
  if (Key.ScanCode < sizeof(ACTIONS) / sizeof(ACTIONS[0])) return ACTIONS[Key.ScanCode]();
  return UnknownCommand();
}

EFI_STATUS HexEdFinishRead(HEXED_BUFFER_KIND Kind, BOOLEAN Recover) {
  B().ByteCursor = {1, 1};
  B().HighNibble = TRUE;
  B().ScreenCursor = B().PointerCell = FIRST_CELL;
  B().ViewTopRow = 1;
  B().SourceKind = Kind;
  B().CursorLine = B().Lines;
  if (!B().CursorLine) {
    B().CursorLine = HexEdCreateLine();
    if (!B().CursorLine) return EFI_OUT_OF_RESOURCES;
  }
  B().Modified = FALSE;
  HexEdBufferNeedRefresh = HexEdMouseNeedRefresh = TRUE;
  HexEdOnlyLineNeedRefresh = FALSE;
  if (Recover) return EFI_SUCCESS;
  CHAR16 Message[64];
  FormatSPrint(Message, sizeof(Message), u"%d Lines Read", B().LineCount);
  HexEdMain.BlockStart = HexEdMain.BlockEnd = 0;
  return EdBarStatusSetString(Message);
}

// The kind changes only when the read succeeds: a failed read must not point a later save at another source.
EFI_STATUS HexEdBufferImageRead(const CHAR16* FileName, const CHAR16* DiskName, UINT64 DiskOffset, UINT64 DiskSize,
                                UINT64 MemOffset, UINT64 MemSize, HEXED_BUFFER_KIND Kind, BOOLEAN Recover) {
  const HEXED_BUFFER_KIND Before = B().SourceKind;
  EFI_STATUS Status;
  switch (Kind) {
    case HEXED_FILE: Status = HexEdFileImageRead(FileName, Recover); break;
    case HEXED_DISK: Status = HexEdDiskImageRead(DiskName, DiskOffset, DiskSize, Recover); break;
    case HEXED_MEMORY: Status = HexEdMemImageRead(MemOffset, MemSize, Recover); break;
    default: Status = EFI_NOT_FOUND; break;
  }
  B().SourceKind = EFI_ERROR(Status) ? Before : Kind;
  return Status;
}

EFI_STATUS HexEdBufferImageSave(const CHAR16* FileName, const CHAR16* DiskName, UINT64 DiskOffset, UINT64 DiskSize,
                                UINT64 MemOffset, UINT64 MemSize, HEXED_BUFFER_KIND) {
  switch (B().SourceKind) {
    case HEXED_FILE: return HexEdFileImageSave(FileName);
    case HEXED_DISK: return HexEdDiskImageSave(DiskName, DiskOffset, DiskSize);
    case HEXED_MEMORY: return HexEdMemImageSave(MemOffset, MemSize);
    default: return EFI_NOT_FOUND;
  }
}

EFI_STATUS HexEdReadCurrentAgain(HEXED_BUFFER_KIND Kind) {
  return HexEdBufferImageRead(HexEdFile.FileName, HexEdDisk.Name, HexEdDisk.Offset, HexEdDisk.Size, HexEdMem.Offset,
                              HexEdMem.Size, Kind, TRUE);
}

EFI_STATUS HexEdSaveToSource() {
  return HexEdBufferImageSave(HexEdFile.FileName, HexEdDisk.Name, HexEdDisk.Offset, HexEdDisk.Size, HexEdMem.Offset,
                              HexEdMem.Size, B().SourceKind);
}
