// What both editors share: the title, status and input bars, the dispatch of function and control keys to the
// running editor's tables, and the file helpers. Only one editor runs at a time, so each bar is one
// process-wide instance. Rows and columns are counted from 1 here; the console gets them minus 1.
#pragma once

#include "shell/core/library/shell_lib.h"
#include "uefi/console/simple_pointer.h"
#include "uefi/console/simple_text.h"

using ED_COMMAND = EFI_STATUS (*)();

struct ED_MENU_ITEM {
  EFI_STRING_ID NameStringId;
  EFI_STRING_ID KeyLabelStringId;
  ED_COMMAND Function;  // NULL ends a table
};

// Indexed by the control character: Ctrl-A is 1 ... Ctrl-Z is 26.
inline constexpr UINTN ED_CONTROL_KEYS = 27;
struct ED_CONTROL_KEY_TABLE {
  ED_COMMAND Slots[ED_CONTROL_KEYS];
};
struct ED_CONTROL_KEY {
  CHAR16 Code;
  ED_COMMAND Command;
};
// The table with the listed keys in their slots.
template <UINTN N>
constexpr ED_CONTROL_KEY_TABLE EdControlKeyTable(const ED_CONTROL_KEY (&Keys)[N]) {
  ED_CONTROL_KEY_TABLE Table{};
  for (const ED_CONTROL_KEY& Key : Keys) Table.Slots[Key.Code] = Key.Command;
  return Table;
}

// Title bar types beyond the text editor's ASCII (1) and UCS-2 (2): a disk (3) or memory (4) range.
inline constexpr UINT32 ED_TYPE_ASCII = 1;
inline constexpr UINT32 ED_TYPE_UNICODE = 2;
inline constexpr UINT32 ED_TYPE_DISK = 3;
inline constexpr UINT32 ED_TYPE_MEMORY = 4;

void EdBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow);
// The console's current attribute turned around, as the bars draw.
UINTN EdInverseAttribute();

BOOLEAN EdFileNameCharOk(CHAR16 Char);
BOOLEAN EdFileNameOk(const CHAR16* Name);
// A pool string: the first "NewFile%d.%s" that no file has yet; NULL when none can be made.
CHAR16* EdMakeNewFileName(const CHAR16* Extension);
EFI_STATUS EdLoadWholeFile(const CHAR16* FileName, void** Buffer, UINTN* Size, BOOLEAN* ReadOnly);

// A save that never loses the old file: the new bytes go to a scratch file beside it, which replaces the old one
// only when every byte is written and flushed. Until then a failure leaves the old file as it was.
struct ED_SAVE {
  SHELL_FILE_HANDLE File = nullptr;
  CHAR16* ScratchName = nullptr;
  const CHAR16* FileName = nullptr;
  UINT64 Attributes = 0;
  UINTN Written = 0;
};
// EFI_ACCESS_DENIED when the old file is read-only, EFI_INVALID_PARAMETER when it is a directory; else the
// scratch file's create status.
EFI_STATUS EdSaveBegin(ED_SAVE& Save, const CHAR16* FileName);
// EdSaveBegin with the editors' message for its failure on the status bar; EFI_LOAD_ERROR then.
EFI_STATUS EdSaveBeginReported(ED_SAVE& Save, const CHAR16* FileName);
// A short write is EFI_VOLUME_FULL.
EFI_STATUS EdSaveWrite(ED_SAVE& Save, const void* Bytes, UINTN Size);
// Puts the scratch file in the old one's place; on failure the scratch file is removed and the old one kept.
EFI_STATUS EdSaveCommit(ED_SAVE& Save);
void EdSaveAbandon(ED_SAVE& Save);

EFI_STATUS EdBarTitleInit(const CHAR16* Text);
void EdBarTitleCleanup();
EFI_STATUS EdBarTitleRefresh(const CHAR16* FileName, UINT32 FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                             UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size);

void EdBarInputInit();
void EdBarInputCleanup();
EFI_STATUS EdBarInputSetPrompt(const CHAR16* Text);
EFI_STATUS EdBarInputSetStringSize(UINTN Size);
EFI_STATUS EdBarInputRefresh(UINTN LastRow, UINTN LastColumn);
void EdBarInputDrawAnswer(UINTN LastColumn, UINTN LastRow);
CHAR16* EdBarInputGetString();

EFI_STATUS EdBarStatusInit();
void EdBarStatusCleanup();
EFI_STATUS EdBarStatusSetString(const CHAR16* Text);
const CHAR16* EdBarStatusGetString();
void EdBarStatusSetRefresh();
BOOLEAN EdBarStatusGetRefresh();
EFI_STATUS EdBarStatusRefresh(BOOLEAN EditorFirst, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn,
                              BOOLEAN InsertMode);

EFI_STATUS EdBarMenuInit(const ED_MENU_ITEM* Items);
void EdBarMenuCleanup();
EFI_STATUS EdBarMenuSetControlTable(const ED_CONTROL_KEY_TABLE* Table);
EFI_STATUS EdBarMenuDispatchFunctionKey(const EFI_INPUT_KEY& Key);
EFI_STATUS EdBarMenuDispatchControlKey(const EFI_INPUT_KEY& Key);

// Asks a question on the input bar: the prompt, room for Size characters, then the answer. The status bar is
// drawn again afterwards. EFI_NOT_READY when ESC was pressed.
EFI_STATUS EdAsk(const CHAR16* Prompt, UINTN Size, UINTN LastRow, UINTN LastColumn);
// The answer's first character in upper case, for the single-key questions.
CHAR16 EdAnswerKey();
// Asks a single-key question until the answer is one of Keys (upper case); 0 for ESC or a failed question.
CHAR16 EdAskKey(const CHAR16* Prompt, const CHAR16* Keys, UINTN LastRow, UINTN LastColumn);

// One key of the key loop: a control key goes to its command, a character or cursor key to Edit, a function
// key to the menu; any other key is "Unknown Command" (Known FALSE). A failure that left no message says
// "Disk Error. Try Again".
EFI_STATUS EdDispatchKey(const EFI_INPUT_KEY& Key, EFI_STATUS (*Edit)(const EFI_INPUT_KEY& Key), BOOLEAN* Known);

// The pointer of the console's input handle, else the first that answers; NULL when there is none.
EFI_SIMPLE_POINTER_PROTOCOL* EdFindPointer();
// Pointer motion in whole cells: Resolution x 50 counts cross Cells; the rest is carried in Sum. An axis whose
// resolution is 0 moves nothing.
INT32 EdPointerScale(INT32 Motion, INT32& Sum, UINT64 Cells, UINT64 Resolution);
// Reads one key without waiting. Ctrl-S is a command in the editors, not the shell's output halt: the halt
// that its notify set is cleared, or the next output would wait for (and eat) a key.
EFI_STATUS EdReadKey(EFI_INPUT_KEY* Key);
// Sleeps until a key or the pointer (when given) has something: an idle editor halts rather than spins.
void EdWaitForInput(EFI_SIMPLE_POINTER_PROTOCOL* Pointer);
// The help screen: each line of the package from screen row 2 as it stands, until Ctrl-W is typed.
void EdShowHelp(EFI_HII_HANDLE Hii, const EFI_STRING_ID* Lines, UINTN Count, UINTN LastRow);
// Puts Text at a 1-based cell exactly as it stands.
void EdPrintAt(UINTN Column, UINTN Row, const CHAR16* Text);
