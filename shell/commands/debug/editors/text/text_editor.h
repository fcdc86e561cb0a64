// The text editor of the edit command: the file as a list of lines in one process-wide buffer, the cursor and
// the view over it, reading and saving, the editing operations and the key loop.
#pragma once

#include "foundation/collections/lists.h"
#include "shell/commands/debug/editors/edit_bars.h"
#include "uefi/console/simple_pointer.h"

// TextEdDoReturn stamps this itself, since it builds its line without TextEdCreateLine.
inline constexpr UINT32 TEXTED_LINE_SIGNATURE = 'e' | 'e' << 8 | 'l' << 16 | 'l' << 24;

// The names give the order of the characters in the file. NONE marks a line without an end of its
// own, such as the last one read or one made by Enter.
enum TEXTED_NEWLINE_KIND : UINT32 {
  TEXTED_NEWLINE_NONE = 0,
  TEXTED_NEWLINE_LF = 1,
  TEXTED_NEWLINE_CR = 2,
  TEXTED_NEWLINE_CR_LF = 3,
  TEXTED_NEWLINE_LF_CR = 4,
};

using TEXTED_FILE_TYPE = UINT32;  // ED_TYPE_ASCII or ED_TYPE_UNICODE

// Keeps Size <= TotalSize, an allocation of TotalSize + 1 characters, and a terminator at
// Buffer[Size]. Code that changes the text must maintain all three.
struct TEXTED_LINE {
  UINT32 Signature;
  // Pool memory owned by the line. Growing or joining can replace it, so do not hold pointers into
  // it across edits.
  CHAR16* Buffer;
  UINT64 Size;       // characters, without the terminator and the line end
  UINT64 TotalSize;  // characters the buffer holds besides the terminator
  TEXTED_NEWLINE_KIND Type;
  // The list is circular: the last line's Next is the buffer's LineHead, which must not be passed
  // to TextEdLineOf.
  LIST_LINK Link;
};

// Text rows and columns count from 1, so column c is Buffer[c - 1].
struct TEXTED_POSITION {
  UINT64 Row;
  UINT64 Column;
};

// Lines, LineCount and CursorLine repeat what the list holds, so code that links or unlinks a line
// has to bring them up to date as well.
struct TEXTED_FILE_BUFFER {
  // A pool copy owned by the buffer; null while no name is set.
  CHAR16* FileName;
  // Decides how text and line ends are encoded on saving.
  TEXTED_FILE_TYPE FileType;
  LIST_LINK* LineHead;
  TEXTED_LINE* Lines;
  UINT64 LineCount;
  TEXTED_POSITION ScreenCursor;
  // Column runs from 1 to Size + 1, the last being the place after the final character.
  TEXTED_POSITION TextCursor;
  TEXTED_POSITION PointerCell;
  TEXTED_POSITION ViewOrigin;
  // While this is clear, saving under the file's own name writes nothing.
  BOOLEAN ChangedFlag;
  BOOLEAN InsertFlag;
  BOOLEAN ReadOnly;
  // Must be the line at TextCursor.Row, because edits take the line from here and the column from
  // TextCursor.
  TEXTED_LINE* CursorLine;
};

struct TEXTED_MAIN {
  TEXTED_FILE_BUFFER* FileBuffer;
  UINT32 TextColours;
  UINT64 ScreenRows;
  UINT64 ScreenColumns;
  TEXTED_LINE* ClipLine;
  BOOLEAN PointerPresent;
  EFI_SIMPLE_POINTER_PROTOCOL* PointerProtocol;
  INT32 PointerSumX;
  INT32 PointerSumY;
};

extern TEXTED_FILE_BUFFER TextEdBuffer;
extern TEXTED_FILE_BUFFER TextEdBackup;
extern TEXTED_MAIN TextEdMain;
extern BOOLEAN TextEdNeedRefresh;
// Asks for the cursor line alone to be redrawn; edits that change the list of lines clear it and
// set TextEdNeedRefresh.
extern BOOLEAN TextEdOnlyLineNeedRefresh;
extern BOOLEAN TextEdMouseNeedRefresh;
extern BOOLEAN TextEdEditorFirst;
extern BOOLEAN TextEdEditorExit;
extern BOOLEAN TextEdMouseAction;

TEXTED_LINE* TextEdLineOf(LIST_LINK* Link);

// Lines.
TEXTED_LINE* TextEdCreateLine();
void TextEdFreeLine(TEXTED_LINE* Line);
void TextEdFreeLines();
void TextEdClearLines();
TEXTED_LINE* TextEdDuplicateLine(const TEXTED_LINE* Line);
TEXTED_LINE* TextEdLineForward(UINT64 Count, TEXTED_LINE* Line, LIST_LINK* Head);
TEXTED_LINE* TextEdLineBackward(UINT64 Count, TEXTED_LINE* Line, LIST_LINK* Head);
TEXTED_LINE* TextEdLineAtOffset(INT64 Count);
TEXTED_LINE* TextEdShiftCurrentLine(INT64 Count);

// Buffer.
EFI_STATUS TextEdDocInit();
EFI_STATUS TextEdDocCleanup();
EFI_STATUS TextEdDocBackup();

// Cursor and view.
BOOLEAN TextEdIsAboveScreen(UINT64 Row);
BOOLEAN TextEdIsBelowScreen(UINT64 Row);
BOOLEAN TextEdIsLeftOfScreen(UINT64 Column);
BOOLEAN TextEdIsRightOfScreen(UINT64 Column);
void TextEdMovePosition(UINT64 NewRow, UINT64 NewColumn);
EFI_STATUS TextEdCursorLeft();
EFI_STATUS TextEdCursorRight();
EFI_STATUS TextEdCursorUp();
EFI_STATUS TextEdCursorDown();
EFI_STATUS TextEdPageUp();
EFI_STATUS TextEdPageDown();
EFI_STATUS TextEdCursorEnd();
void TextEdRestorePosition();

// Display.
void TextEdPrintLine(const TEXTED_LINE* Line, UINT64 ScreenRow);
EFI_STATUS TextEdDocRefresh();
EFI_STATUS TextEdRestoreMousePosition();

// Files.
EFI_STATUS TextEdDocRead(const CHAR16* FileName, BOOLEAN Recent);
EFI_STATUS TextEdDocSave(const CHAR16* FileName);
EFI_STATUS TextEdSetFileName(const CHAR16* Name);
// Buffer needs room for 4 bytes, the length of a two-character end in UCS-2.
void TextEdGetNewLineBytes(TEXTED_NEWLINE_KIND Kind, UINT8* Buffer, UINTN* Length);
UINTN TextEdUnicodeToAscii(const CHAR16* Source, UINTN Count, UINT8* Destination);

// Editing.
EFI_STATUS TextEdHandleScanCode(const EFI_INPUT_KEY& Key);
EFI_STATUS TextEdDoCharInput(CHAR16 Char);
EFI_STATUS TextEdAddChar(CHAR16 Char);
EFI_STATUS TextEdDoBackspace();
EFI_STATUS TextEdDoReturn();
EFI_STATUS TextEdDoDelete();
// Position counts from 0 here but from 1 in TextEdLineDeleteChar.
UINTN TextEdLineInsertChar(TEXTED_LINE* Line, CHAR16 Char, UINTN Position, UINTN StringSize);
void TextEdLineDeleteChar(TEXTED_LINE* Line, UINTN Position);
void TextEdLineConcat(TEXTED_LINE* Destination, const TEXTED_LINE* Source);
EFI_STATUS TextEdCutLine(TEXTED_LINE** Cut);
EFI_STATUS TextEdPasteLine();
EFI_STATUS TextEdSearch(const CHAR16* Text, UINTN Offset);
EFI_STATUS TextEdReplace(const CHAR16* Replacement, UINTN SearchLength);
EFI_STATUS TextEdReplaceAll(const CHAR16* Text, const CHAR16* Replacement, UINTN Offset);
void TextEdSetModified();

// The command and its loop.
EFI_STATUS TextEdMainInit();
EFI_STATUS TextEdMainCleanup();
void TextEdMainRefresh();
void TextEdMainBackup();
EFI_STATUS TextEdKeyInput();
EFI_STATUS TextEdHandleMouseInput(const EFI_SIMPLE_POINTER_STATE& State);
INT32 TextEdMouseScaleX(INT32 Motion);
INT32 TextEdMouseScaleY(INT32 Motion);
void TextEdAdjustMousePosition(INT32 Columns, INT32 Rows);
