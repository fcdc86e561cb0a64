// The line editor: the Read member of the console's StdIn file. Keys come from the system table's console
// input; the line is echoed through the shell library's printer, with history recall, file-name completion,
// insert and overwrite, and the console logger's scroll-back.
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/logger/console_logger.h"
#include "shell_strings.h"

namespace {

constexpr UINT16 SCAN_UP = 0x01;
constexpr UINT16 SCAN_DOWN = 0x02;
constexpr UINT16 SCAN_RIGHT = 0x03;
constexpr UINT16 SCAN_LEFT = 0x04;
constexpr UINT16 SCAN_HOME = 0x05;
constexpr UINT16 SCAN_END = 0x06;
constexpr UINT16 SCAN_INSERT = 0x07;
constexpr UINT16 SCAN_DELETE = 0x08;
constexpr UINT16 SCAN_PAGE_UP = 0x09;
constexpr UINT16 SCAN_PAGE_DOWN = 0x0A;
constexpr UINT16 SCAN_F7 = 0x11;
constexpr UINT16 SCAN_ESC = 0x17;
constexpr UINTN NO_UPDATE = ~UINTN(0);

struct LINE_EDITOR {
  CHAR16* Line;  // the caller's buffer, always terminated
  UINTN BufferBytes;
  UINTN StringLen;
  UINTN StringCurPos;
  UINTN MaxStr;  // capacity in characters; a line holds MaxStr - 1
  UINTN StartColumn;
  UINTN Column, Row;
  UINTN TotalColumns, TotalRows;
  UINTN UpdateStart;
  UINTN DeleteCount;
  UINTN Advance;
  BOOLEAN CursorStays;  // after Backspace and Delete the redraw leaves the cursor where it is
  LIST_LINK* HistoryPosition;
  BOOLEAN ScrolledBack;
  BOOLEAN Completing;
  EFI_SHELL_FILE_INFO* Completions;
  EFI_SHELL_FILE_INFO* Completion;
  UINTN NameStart;
  PoolPtr<CHAR16> Scratch;  // the completion pattern
  PoolPtr<CHAR16> Name;     // the completed name as inserted
  BOOLEAN Done;
};

LIST_LINK* HistoryHead() { return &ShellCore.History.Link; }

void EndCompletion(LINE_EDITOR& Editor) {
  if (Editor.Completions && ShellLibShellProtocol) ShellLibShellProtocol->FreeFileList(&Editor.Completions);
  Editor.Completions = nullptr;
  Editor.Completion = nullptr;
  Editor.Completing = FALSE;
}

// Moves the cursor to the end of the line.
void CursorToEnd(LINE_EDITOR& Editor) {
  const UINTN Total = Editor.StringLen - Editor.StringCurPos + Editor.Column;
  Editor.Row += Total / Editor.TotalColumns;
  Editor.Column = Total % Editor.TotalColumns;
}

// Moves the cursor to where the line began.
void CursorToStart(LINE_EDITOR& Editor) {
  const UINTN Rows = (Editor.StringCurPos + Editor.StartColumn) / Editor.TotalColumns;
  Editor.Row = Editor.Row >= Rows ? Editor.Row - Rows : 0;
  Editor.Column = Editor.StartColumn;
}

// Replaces the line from Start on by Text (Length characters), leaving the cursor at Start for the redraw.
void ReplaceTail(LINE_EDITOR& Editor, UINTN Start, const CHAR16* Text, UINTN Length) {
  const UINTN Old = Editor.StringLen;
  MemCopy(Editor.Line + Start, Text, Length * sizeof(CHAR16));
  Editor.Line[Start + Length] = 0;
  Editor.StringCurPos = Start + Length;
  Editor.UpdateStart = Start;
  Editor.DeleteCount = Old > Start + Length ? Old - Start - Length : 0;
  Editor.Advance = Length;
}

void RecallHistory(LINE_EDITOR& Editor, BOOLEAN Older) {
  LIST_LINK* Head = HistoryHead();
  if (!Head->Next) return;  // no history was ever set up
  LIST_LINK* Next = Older ? ListPrev(Head, Editor.HistoryPosition) : ListNext(Head, Editor.HistoryPosition);
  if (Next == Head) return;
  Editor.HistoryPosition = Next;
  const auto* Entry = reinterpret_cast<const CHAR16*>(reinterpret_cast<POOL_BUFFER_NODE*>(Next)->Buffer);
  CursorToStart(Editor);
  ReplaceTail(Editor, 0, Entry, StrLenBounded(Entry, Editor.MaxStr - 1));
}

void InsertCharacter(LINE_EDITOR& Editor, CHAR16 Char) {
  const BOOLEAN Insert = ShellCore.InsertMode;
  if (Editor.StringLen == Editor.MaxStr - 1 && (Insert || Editor.StringCurPos == Editor.StringLen)) return;
  if (Insert) {
    for (UINTN Index = Editor.StringLen; Index > Editor.StringCurPos; --Index) {
      Editor.Line[Index] = Editor.Line[Index - 1];
    }
  }
  Editor.Line[Editor.StringCurPos] = Char;
  Editor.UpdateStart = Editor.StringCurPos++;
  Editor.Advance = 1;
}

// Removes the character at Position; the rest of the line moves left by one.
void RemoveAt(LINE_EDITOR& Editor, UINTN Position) {
  MemCopy(Editor.Line + Position, Editor.Line + Position + 1, (Editor.StringLen - Position) * sizeof(CHAR16));
  Editor.UpdateStart = Position;
  Editor.DeleteCount = 1;
  Editor.CursorStays = TRUE;
}

BOOLEAN IsDotEntry(const CHAR16* Name) { return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0; }

BOOLEAN FirstWordIsCd(const CHAR16* Line) {
  while (*Line == u' ') ++Line;
  return (Line[0] == u'c' || Line[0] == u'C') && (Line[1] == u'd' || Line[1] == u'D');
}

// Keeps the entries that completion may offer; the list's head is freed when none is left.
void FilterCompletions(LINE_EDITOR& Editor) {
  const BOOLEAN DirectoriesOnly = FirstWordIsCd(Editor.Line);
  auto* Head = reinterpret_cast<LIST_LINK*>(Editor.Completions);
  for (LIST_LINK* Link = ListFirst(Head); Link != Head;) {
    auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Link);
    Link = ListNext(Head, Link);
    if (IsDotEntry(Entry->FileName) || (DirectoriesOnly && ShellLibIsDirectory(Entry->FullName) != EFI_SUCCESS)) {
      ListRemove(reinterpret_cast<LIST_LINK*>(Entry));
      if (Entry->Handle) ShellLibShellProtocol->CloseFile(Entry->Handle);
      PoolFree(const_cast<CHAR16*>(Entry->FullName));
      PoolFree(const_cast<CHAR16*>(Entry->FileName));
      PoolFree(Entry->Info);
      PoolFree(Entry);
    }
  }
  if (ListIsEmpty(Head)) EndCompletion(Editor);
}

// Builds the pattern for the word at WordStart: the word itself when it names a map, else below "cwd".
BOOLEAN BuildPattern(LINE_EDITOR& Editor, UINTN WordStart) {
  const UINTN Capacity = Editor.BufferBytes / sizeof(CHAR16);
  CHAR16* Pattern = Editor.Scratch.Get();
  const CHAR16* Word = Editor.Line + WordStart;
  Pattern[0] = 0;
  BOOLEAN HasMap = FALSE;
  for (const CHAR16* At = Word; *At; ++At) HasMap |= *At == u':';
  const CHAR16* Cwd = HasMap ? nullptr : ShellLibShellProtocol->GetCurDir(nullptr);
  if (Cwd) {
    if (EFI_ERROR(StrCopySafe(Pattern, Capacity, Cwd))) return FALSE;
    const UINTN Length = StrLength(Pattern);
    const BOOLEAN EndsInSeparator = Length > 0 && Pattern[Length - 1] == u'\\';
    if (!EndsInSeparator && Word[0] != u'\\' && EFI_ERROR(StrAppendSafe(Pattern, Capacity, u"\\"))) return FALSE;
    if (EndsInSeparator && Word[0] == u'\\') ++Word;
  }
  return !EFI_ERROR(StrAppendSafe(Pattern, Capacity, Word)) && !EFI_ERROR(StrAppendSafe(Pattern, Capacity, u"*"));
}

void StartCompletion(LINE_EDITOR& Editor) {
  UINTN WordStart = 0;
  UINTN NameStart = 0;
  BOOLEAN Quoted = FALSE;
  for (UINTN Index = 0; Index < Editor.StringLen; ++Index) {
    const CHAR16 Char = Editor.Line[Index];
    if (Char == u'"') {
      Quoted = !Quoted;
    } else if (Char == u' ' && !Quoted) {
      WordStart = NameStart = Index + 1;
    } else if (Char == u'\\') {
      NameStart = Index + 1;
    }
  }
  if (!ShellLibShellProtocol || !BuildPattern(Editor, WordStart)) return;
  EFI_SHELL_FILE_INFO* Found = nullptr;
  if (EFI_ERROR(ShellLibShellProtocol->FindFiles(Editor.Scratch.Get(), &Found)) || !Found) return;
  Editor.Completions = Found;
  Editor.Completing = TRUE;
  FilterCompletions(Editor);
  if (!Editor.Completing) return;
  Editor.NameStart = NameStart;
  Editor.Completion = nullptr;
}

// Puts the next completion into the line from the name start on.
void ShowNextCompletion(LINE_EDITOR& Editor) {
  auto* Head = reinterpret_cast<LIST_LINK*>(Editor.Completions);
  LIST_LINK* Next = Editor.Completion ? ListNext(Head, reinterpret_cast<LIST_LINK*>(Editor.Completion)) : Head;
  if (Next == Head) Next = ListFirst(Head);
  Editor.Completion = reinterpret_cast<EFI_SHELL_FILE_INFO*>(Next);

  const CHAR16* FileName = Editor.Completion->FileName;
  BOOLEAN Blank = FALSE;
  for (const CHAR16* At = FileName; *At; ++At) Blank |= *At == u' ';
  CHAR16* Name = Editor.Name.Get();
  const UINTN Room = Editor.MaxStr - 1 - Editor.NameStart;
  UINTN Length = 0;
  if (Blank && Length < Room) Name[Length++] = u'"';
  for (const CHAR16* At = FileName; *At && Length < Room; ++At) Name[Length++] = *At;
  if (Blank && Length < Room) Name[Length++] = u'"';

  const UINTN NameCell = Editor.StartColumn + Editor.NameStart;
  const UINTN CursorCell = Editor.StartColumn + Editor.StringCurPos;
  Editor.Row = Editor.Row + NameCell / Editor.TotalColumns >= CursorCell / Editor.TotalColumns
                   ? Editor.Row + NameCell / Editor.TotalColumns - CursorCell / Editor.TotalColumns
                   : 0;
  Editor.Column = NameCell % Editor.TotalColumns;
  ReplaceTail(Editor, Editor.NameStart, Name, Length);
}

void Complete(LINE_EDITOR& Editor) {
  if (!Editor.Completing) StartCompletion(Editor);
  if (Editor.Completing) ShowNextCompletion(Editor);
}

void ActOnScanCode(LINE_EDITOR& Editor, UINT16 ScanCode) {
  switch (ScanCode) {
    case SCAN_UP:
    case SCAN_DOWN: RecallHistory(Editor, ScanCode == SCAN_UP); break;
    case SCAN_RIGHT:
      if (Editor.StringCurPos < Editor.StringLen) {
        ++Editor.StringCurPos;
        ShellLineCursorForward(Editor.TotalColumns, Editor.TotalRows, &Editor.Column, &Editor.Row);
      }
      break;
    case SCAN_LEFT:
      if (Editor.StringCurPos > 0) {
        --Editor.StringCurPos;
        ShellLineCursorBack(Editor.TotalColumns, &Editor.Column, &Editor.Row);
      }
      break;
    case SCAN_HOME:
      CursorToStart(Editor);
      Editor.StringCurPos = 0;
      break;
    case SCAN_END:
      CursorToEnd(Editor);
      Editor.StringCurPos = Editor.StringLen;
      break;
    case SCAN_INSERT: ShellCore.InsertMode = !ShellCore.InsertMode; break;
    case SCAN_DELETE:
      // At the end of the line there is nothing to delete.
      if (Editor.StringCurPos < Editor.StringLen) RemoveAt(Editor, Editor.StringCurPos);
      break;
    case SCAN_F7:
      ShellHistoryShow(Editor.TotalColumns, Editor.TotalRows, 4);
      Editor.Line[0] = 0;
      Editor.StringLen = Editor.StringCurPos = 0;
      Editor.Done = TRUE;
      break;
    case SCAN_ESC:
      CursorToStart(Editor);
      Editor.UpdateStart = 0;
      Editor.DeleteCount = Editor.StringLen;
      Editor.Advance = 0;
      Editor.Line[0] = 0;
      Editor.StringCurPos = 0;
      break;
    default: break;
  }
}

void ActOnKey(LINE_EDITOR& Editor, const EFI_INPUT_KEY& Key) {
  switch (Key.UnicodeChar) {
    case 0: ActOnScanCode(Editor, Key.ScanCode); return;
    case CHAR_CARRIAGE_RETURN:
      CursorToEnd(Editor);
      // The command's output starts on a fresh row, at its first column.
      ShellLibPrintf(INT32(Editor.Column), INT32(Editor.Row), u"%N\r\n");
      Editor.Done = TRUE;
      return;
    case CHAR_BACKSPACE:
      if (Editor.StringCurPos > 0) {
        RemoveAt(Editor, --Editor.StringCurPos);
        ShellLineCursorBack(Editor.TotalColumns, &Editor.Column, &Editor.Row);
      }
      return;
    case CHAR_TAB: Complete(Editor); return;
    default:
      if (Key.UnicodeChar >= u' ') InsertCharacter(Editor, Key.UnicodeChar);
      return;
  }
}

// Moves the cursor over Advance inserted characters, minding a screen that scrolled under the text.
void AdvanceCursor(LINE_EDITOR& Editor) {
  const UINTN Total = Editor.StringLen - Editor.StringCurPos + Editor.Column + Editor.Advance;
  const UINTN EndRow = Editor.Row + Total / Editor.TotalColumns;
  if (Total % Editor.TotalColumns == 0 && EndRow >= Editor.TotalRows && EndRow != Editor.Row && Editor.Row > 0) {
    --Editor.Row;
  }
  const UINTN Moved = Editor.Column + Editor.Advance;
  if (Moved >= Editor.TotalColumns) {
    Editor.Row += (Moved - Editor.TotalColumns) / Editor.TotalColumns + 1;
    if (Editor.Row > Editor.TotalRows - 1) Editor.Row = Editor.TotalRows - 1;
    Editor.Column = (Moved - Editor.TotalColumns) % Editor.TotalColumns;
  } else {
    Editor.Column = Moved;
  }
}

void Redraw(LINE_EDITOR& Editor) {
  if (Editor.UpdateStart == NO_UPDATE) return;
  // The print engine pads the empty text to the precision: the removed characters become blanks.
  ShellLibPrintf(INT32(Editor.Column), INT32(Editor.Row), u"%s%.*s", Editor.Line + Editor.UpdateStart,
                 UINTN(Editor.DeleteCount), u"");
  Editor.StringLen = StrLength(Editor.Line);
  MemZero(Editor.Line + Editor.StringLen, Editor.DeleteCount * sizeof(CHAR16));
  if (Editor.StringCurPos > Editor.StringLen) Editor.StringCurPos = Editor.StringLen;
  Editor.UpdateStart = NO_UPDATE;
  if (!Editor.CursorStays) AdvanceCursor(Editor);
  Editor.DeleteCount = 0;
}

EFI_STATUS ReadKey(EFI_INPUT_KEY* Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input = LibSystemTable->ConIn;
  if (!Input) return EFI_NOT_READY;
  UINTN Index;
  TRY(LibBootServices->WaitForEvent(1, &Input->WaitForKey, &Index));
  return Input->ReadKeyStroke(Input, Key);
}

void TrackScrollBack(LINE_EDITOR& Editor, const EFI_INPUT_KEY& Key) {
  CONSOLE_LOGGER_PRIVATE* Logger = ShellCore.Logger;
  const BOOLEAN PageKey = Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN);
  if (PageKey) {
    if (Logger) ConLoggerScroll(Key.ScanCode == SCAN_PAGE_DOWN, 0, Logger);
    Editor.ScrolledBack = TRUE;
  } else if (Editor.ScrolledBack) {
    if (Logger) ConLoggerStopScrollBack(Logger);
    Editor.ScrolledBack = FALSE;
  }
}

EFI_STATUS EditLine(LINE_EDITOR& Editor) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = LibSystemTable->ConOut;
  while (!Editor.Done) {
    EFI_INPUT_KEY Key;
    TRY(ReadKey(&Key));
    TrackScrollBack(Editor, Key);
    if (Editor.Completing && Key.UnicodeChar != CHAR_TAB) EndCompletion(Editor);
    Editor.CursorStays = FALSE;
    ActOnKey(Editor, Key);
    Redraw(Editor);
    if (!Editor.Done) Screen->SetCursorPosition(Screen, Editor.Column, Editor.Row);
  }
  return EFI_SUCCESS;
}

}  // namespace

void ShellLineCursorBack(UINTN TotalColumns, UINTN* Column, UINTN* Row) {
  if (*Column > 0) {
    --*Column;
  } else if (*Row > 0) {
    *Column = TotalColumns - 1;
    --*Row;
  }
}

void ShellLineCursorForward(UINTN TotalColumns, UINTN TotalRows, UINTN* Column, UINTN* Row) {
  if (++*Column < TotalColumns) return;
  *Column = 0;
  if (*Row + 1 < TotalRows) ++*Row;
}

void ShellHistoryShow(UINTN TotalColumns, UINTN TotalRows, UINTN PrefixWidth) {
  ShellLibPrintf(-1, -1, u"\r\n");
  LIST_LINK* Head = HistoryHead();
  if (!Head->Next || TotalColumns == 0) return;
  UINTN Rows = 1;
  UINTN Number = 0;
  for (LIST_LINK* Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    const auto* Line = static_cast<const CHAR16*>(reinterpret_cast<POOL_BUFFER_NODE*>(Link)->Buffer);
    const UINTN LineRows = (PrefixWidth + StrLength(Line) + 1) / TotalColumns + 1;
    if (Rows + LineRows >= TotalRows) {
      ShellLibPromptHii(SHELL_PROMPT_ENTER_TO_CONTINUE, STR_SHELL_ENTER_TO_CONTINUE, ShellCore.HiiHandle, nullptr);
      Rows = 0;
    }
    ShellLibPrintf(-1, -1, u"%2d. %s\r\n", INT32(++Number), Line);
    Rows += LineRows;
  }
}

EFI_STATUS EFIAPI ConFileStdInRead(EFI_FILE_PROTOCOL*, UINTN* BufferSize, void* Buffer) {
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!Buffer) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Screen = LibSystemTable->ConOut;
  if (!Screen || !Screen->Mode) return EFI_UNSUPPORTED;

  LINE_EDITOR Editor{};
  Editor.Line = static_cast<CHAR16*>(Buffer);
  Editor.BufferBytes = *BufferSize;
  Editor.Scratch.Reset(static_cast<CHAR16*>(PoolAllocZeroed(*BufferSize)));
  Editor.Name.Reset(static_cast<CHAR16*>(PoolAllocZeroed(*BufferSize)));
  if (!Editor.Scratch || !Editor.Name) return EFI_OUT_OF_RESOURCES;
  Defer FreeCompletions([&] { EndCompletion(Editor); });

  Editor.StartColumn = Editor.Column = UINTN(Screen->Mode->CursorColumn);
  Editor.Row = UINTN(Screen->Mode->CursorRow);
  TRY(Screen->QueryMode(Screen, UINTN(Screen->Mode->Mode), &Editor.TotalColumns, &Editor.TotalRows));
  if (Editor.TotalColumns == 0 || Editor.TotalRows < 2) return EFI_UNSUPPORTED;
  const UINTN ScreenRoom = (Editor.TotalRows - 1) * Editor.TotalColumns;
  Editor.MaxStr = ScreenRoom > Editor.StartColumn ? ScreenRoom - Editor.StartColumn : 1;
  if (Editor.MaxStr > *BufferSize / sizeof(CHAR16)) Editor.MaxStr = *BufferSize / sizeof(CHAR16);
  MemZero(Editor.Line, Editor.MaxStr * sizeof(CHAR16));
  Editor.UpdateStart = NO_UPDATE;
  Editor.HistoryPosition = HistoryHead();

  const EFI_STATUS Status = EditLine(Editor);
  Editor.StringLen = StrLength(Editor.Line);
  if (Editor.StringLen > 0) ShellHistoryAdd(Editor.Line);
  *BufferSize = Editor.StringLen * sizeof(CHAR16);
  return Status;
}
