// The hex editor's commands behind its control and function keys, their questions, and the clipboard.
#include "debug1_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/hex/hex_editor.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "shell/core/registry/command_registry.h"

namespace {

struct HEXED_CLIPBOARD {
  UINT8* Buffer;
  UINT64 Size;
};
HEXED_CLIPBOARD Clipboard;

constexpr UINTN NAME_ANSWER = 100;
constexpr UINTN OFFSET_ANSWER = 8;
constexpr UINTN BLOCK_ANSWER = 16;
constexpr UINT64 FOUR_GIB = 0x100000000;

HEXED_BUFFER_IMAGE& B() { return HexEdImage; }
HEXED_MAIN& M() { return HexEdMain; }

void Say(const CHAR16* Message) { EdBarStatusSetString(Message); }
EFI_STATUS Ask(const CHAR16* Prompt, UINTN Size) {
  return EdAsk(Prompt, Size, UINTN(M().ScreenRows), UINTN(M().ScreenColumns));
}
CHAR16 AskKey(const CHAR16* Prompt, const CHAR16* Keys) {
  return EdAskKey(Prompt, Keys, UINTN(M().ScreenRows), UINTN(M().ScreenColumns));
}

BOOLEAN AtAppendPosition() {
  return B().CursorLine && ListIsLast(B().LineHead, &B().CursorLine->Link) &&
         B().ByteCursor.Column > B().CursorLine->Size;
}

// Asked before another source is opened: FALSE when the command must end now with *Result.
BOOLEAN SaveFirst(EFI_STATUS* Result) {
  *Result = EFI_SUCCESS;
  if (!B().Modified) return TRUE;
  const CHAR16 Key = AskKey(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"YNC");
  if (Key == 0 || Key == u'C') return FALSE;
  if (Key == u'N') return TRUE;
  *Result = HexEdSaveToSource();
  if (EFI_ERROR(*Result)) return FALSE;
  HexEdDrawTitle(FALSE);
  return TRUE;
}

// Asks until the answer is a hexadecimal number (and not 0 when NonZero). FALSE on ESC.
BOOLEAN AskNumber(const CHAR16* Prompt, UINTN Size, BOOLEAN NonZero, UINT64* Value) {
  for (;;) {
    if (EFI_ERROR(Ask(Prompt, Size))) return FALSE;
    const CHAR16* Answer = EdBarInputGetString();
    if (Answer[0] == 0) continue;
    if (EFI_ERROR(ShellLibStrToU64(Answer, Value, TRUE, FALSE))) continue;
    if (NonZero && *Value == 0) continue;
    return TRUE;
  }
}

constexpr EFI_STRING_ID HEXEDIT_HELP_STRING_IDS[] = {
    STR_HEXEDIT_HELP_TITLE,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_LIST_TITLE,
    STR_HEXEDIT_HELP_DIV,       STR_HEXEDIT_HELP_GO_TO_OFFSET, STR_HEXEDIT_HELP_SAVE_BUFFER,
    STR_HEXEDIT_HELP_EXIT,      STR_HEXEDIT_HELP_SELECT_START, STR_HEXEDIT_HELP_SELECT_END,
    STR_HEXEDIT_HELP_CUT,       STR_HEXEDIT_HELP_PASTE,        STR_HEXEDIT_HELP_OPEN_FILE,
    STR_HEXEDIT_HELP_OPEN_DISK, STR_HEXEDIT_HELP_OPEN_MEMORY,  STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_EXIT_HELP, STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_BLANK,        STR_HEXEDIT_HELP_BLANK,
    STR_HEXEDIT_HELP_BLANK,     STR_HEXEDIT_HELP_DIV,
};

EFI_STATUS HexEdMenuHelp() {
  EdShowHelp(Debug1HiiHandle, HEXEDIT_HELP_STRING_IDS,
             sizeof(HEXEDIT_HELP_STRING_IDS) / sizeof(HEXEDIT_HELP_STRING_IDS[0]), UINTN(M().ScreenRows));
  HexEdBufferNeedRefresh = TRUE;
  HexEdOnlyLineNeedRefresh = FALSE;
  HexEdBufferImageRefresh();
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuGotoOffset() {
  UINT64 Offset = 0;
  if (!AskNumber(u"Go To Offset: ", OFFSET_ANSWER, FALSE, &Offset)) return EFI_SUCCESS;
  if (Offset >= HexEdGetBufferSize()) {
    Say(u"Invalid Offset");
    return EFI_SUCCESS;
  }
  HexEdMovePosition(Offset / HEXED_LINE_BYTES + 1, Offset % HEXED_LINE_BYTES + 1, TRUE);
  HexEdBufferNeedRefresh = TRUE;
  HexEdOnlyLineNeedRefresh = FALSE;
  HexEdMouseNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS SaveFileBuffer() {
  CHAR16 Prompt[NAME_ANSWER + 64];
  FormatSPrint(Prompt, sizeof(Prompt), u"File to Save: [%s]", HexEdFile.FileName ? HexEdFile.FileName : u"");
  if (StrLength(Prompt) > 49) {
    Prompt[46] = Prompt[47] = Prompt[48] = u'.';
    Prompt[49] = u']';
    Prompt[50] = 0;
  }
  const EFI_STATUS Asked = Ask(Prompt, NAME_ANSWER);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  const CHAR16* Answer = EdBarInputGetString()[0] ? EdBarInputGetString() : HexEdFile.FileName;
  if (!Answer) Answer = u"";
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Answer), Answer)));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EdFileNameOk(Name.Get())) {
    Say(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (HexEdFile.FileName && CmdRegCompareNames(Name.Get(), HexEdFile.FileName) == 0) {
    if (HexEdFile.ReadOnly) {
      Say(u"Access Denied");
      return EFI_SUCCESS;
    }
  } else {
    SHELL_FILE_HANDLE File = nullptr;
    if (!EFI_ERROR(ShellLibOpenFileByName(Name.Get(), &File, EFI_FILE_MODE_READ, 0))) {
      PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
      ShellLibCloseFile(&File);
      // A file whose attributes cannot be read is not overwritten.
      if (!Info || (Info->Attribute & EFI_FILE_READ_ONLY)) {
        Say(u"Access Denied");
        return EFI_SUCCESS;
      }
      if (AskKey(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC") != u'Y') return EFI_SUCCESS;
    }
  }
  const EFI_STATUS Saved = HexEdBufferImageSave(Name.Get(), HexEdDisk.Name, HexEdDisk.Offset, HexEdDisk.Size,
                                                HexEdMem.Offset, HexEdMem.Size, HEXED_FILE);
  if (Saved == EFI_OUT_OF_RESOURCES) return Saved;
  return EFI_ERROR(Saved) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS HexEdMenuSaveBuffer() {
  if (B().SourceKind == HEXED_FILE) return SaveFileBuffer();
  if (!B().Modified) return EFI_SUCCESS;
  if (AskKey(u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"YNC") != u'Y') return EFI_SUCCESS;
  const EFI_STATUS Status = HexEdSaveToSource();
  if (EFI_ERROR(Status)) Say(u"BufferSave: Problems Writing");
  return Status;
}

// Marks are 1-based byte positions; the append position holds no byte.
EFI_STATUS HexEdMenuSelectStart() {
  const UINT64 Position = HexEdCursorOffset() + 1;
  if (AtAppendPosition()) {
    Say(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  if (M().BlockEnd != 0 && M().BlockEnd < Position) {
    Say(u"Invalid Block Start");
    return EFI_SUCCESS;
  }
  M().BlockStart = Position;
  HexEdBufferNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuSelectEnd() {
  const UINT64 Position = HexEdCursorOffset() + 1;
  if (AtAppendPosition()) {
    Say(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (M().BlockStart != 0 && M().BlockStart > Position) {
    Say(u"Invalid Block End");
    return EFI_SUCCESS;
  }
  M().BlockEnd = Position;
  HexEdBufferNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

// Marks do not follow edits: a block that no longer lies inside the buffer is dropped, not cut.
EFI_STATUS HexEdMenuCut() {
  const UINT64 Start = M().BlockStart, End = M().BlockEnd;
  if (Start == 0 || End == 0 || End < Start || End > HexEdGetBufferSize()) {
    M().BlockStart = M().BlockEnd = 0;
    HexEdBufferNeedRefresh = TRUE;
    Say(u"No Block is Selected");
    return EFI_SUCCESS;
  }
  const UINT64 Count = End - Start + 1;
  UINT8* Bytes = static_cast<UINT8*>(PoolAllocZeroed(UINTN(Count)));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = HexEdDeleteRange(Start - 1, Count, Bytes);
  if (EFI_ERROR(Status)) {
    PoolFree(Bytes);
    return Status;
  }
  HexEdClipboardSet(Bytes, Count);
  HexEdBufferNeedRefresh = TRUE;
  HexEdOnlyLineNeedRefresh = FALSE;
  B().Modified = TRUE;
  M().BlockStart = M().BlockEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuPaste() {
  UINT8* Bytes = nullptr;
  const UINT64 Size = HexEdClipboardGet(&Bytes);
  if (Size == 0 || !Bytes) {
    Say(u"Nothing to Paste");
    return EFI_SUCCESS;
  }
  const BOOLEAN OnLast = ListIsLast(B().LineHead, &B().CursorLine->Link);
  const UINT64 LineSize = B().CursorLine->Size;
  TRY(HexEdInsertRange(HexEdCursorOffset(), Size, Bytes));
  const BOOLEAN OnlyLine = OnLast && LineSize + Size <= 15;
  HexEdOnlyLineNeedRefresh = OnlyLine;
  HexEdBufferNeedRefresh = !OnlyLine;
  B().Modified = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuExit() {
  if (!B().Modified) {
    HexEdEditorExit = TRUE;
    return EFI_SUCCESS;
  }
  const CHAR16 Key = AskKey(u"Buffer modified. Save (Yes/No/Cancel) ? ", u"YNC");
  if (Key == 0 || Key == u'C') return EFI_SUCCESS;
  if (Key == u'N') {
    HexEdEditorExit = TRUE;
    return EFI_SUCCESS;
  }
  TRY(HexEdSaveToSource());
  HexEdEditorExit = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuOpenFile() {
  const HEXED_BUFFER_KIND Kind = B().SourceKind;
  EFI_STATUS Result;
  if (!SaveFirst(&Result)) return Result;
  EFI_STATUS Asked;
  for (;;) {
    Asked = Ask(u"File Name to Open: ", NAME_ANSWER);
    if (EFI_ERROR(Asked) || EdBarInputGetString()[0] != 0) break;
  }
  if (EFI_ERROR(Asked)) return HexEdReadCurrentAgain(Kind);
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarInputGetString()), EdBarInputGetString())));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EdFileNameOk(Name.Get())) {
    HexEdReadCurrentAgain(Kind);
    Say(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(HexEdBufferImageRead(Name.Get(), nullptr, 0, 0, 0, 0, HEXED_FILE, FALSE))) {
    // The back end's message stays on the status bar.
    PoolPtr<CHAR16> Message(
        static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarStatusGetString()), EdBarStatusGetString())));
    HexEdReadCurrentAgain(Kind);
    if (Message) Say(Message.Get());
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

// Reading a new range failed: the previous source comes back, the failure's message stays.
EFI_STATUS ReadPreviousAgain(HEXED_BUFFER_KIND Kind) {
  PoolPtr<CHAR16> Message(
      static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarStatusGetString()), EdBarStatusGetString())));
  HexEdReadCurrentAgain(Kind);
  if (Message) Say(Message.Get());
  return EFI_NOT_FOUND;
}

EFI_STATUS HexEdMenuOpenDisk() {
  const HEXED_BUFFER_KIND Kind = B().SourceKind;
  EFI_STATUS Result;
  if (!SaveFirst(&Result)) return Result;
  PoolPtr<CHAR16> Name;
  for (;;) {
    if (EFI_ERROR(Ask(u"Block Device to Open: ", NAME_ANSWER))) return EFI_SUCCESS;
    if (EdBarInputGetString()[0] != 0) break;
  }
  Name.Reset(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarInputGetString()), EdBarInputGetString())));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  UINT64 First = 0, Count = 0;
  if (!AskNumber(u"First Block No.: ", BLOCK_ANSWER, FALSE, &First)) return EFI_SUCCESS;
  if (!AskNumber(u"Number of Blocks: ", OFFSET_ANSWER, TRUE, &Count)) return EFI_SUCCESS;
  if (EFI_ERROR(HexEdBufferImageRead(nullptr, Name.Get(), First, Count, 0, 0, HEXED_DISK, FALSE))) {
    return ReadPreviousAgain(Kind);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMenuOpenMemory() {
  const HEXED_BUFFER_KIND Kind = B().SourceKind;
  EFI_STATUS Result;
  if (!SaveFirst(&Result)) return Result;
  UINT64 Offset = 0, Size = 0;
  if (!AskNumber(u"Starting Offset: ", OFFSET_ANSWER, FALSE, &Offset)) return EFI_SUCCESS;
  if (!AskNumber(u"Buffer Size: ", OFFSET_ANSWER, TRUE, &Size)) return EFI_SUCCESS;
  if (Offset >= FOUR_GIB || Size > FOUR_GIB - Offset) {
    Say(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(HexEdBufferImageRead(nullptr, nullptr, 0, 0, Offset, Size, HEXED_MEMORY, FALSE))) {
    Say(u"Read Device Error!");
    ReadPreviousAgain(Kind);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

constexpr ED_CONTROL_KEY CONTROL_KEY_LIST[] = {
    {4, HexEdMenuSelectEnd},    {5, HexEdMenuHelp},      {7, HexEdMenuGotoOffset}, {9, HexEdMenuOpenDisk},
    {13, HexEdMenuOpenMemory},  {15, HexEdMenuOpenFile}, {17, HexEdMenuExit},      {19, HexEdMenuSaveBuffer},
    {20, HexEdMenuSelectStart}, {22, HexEdMenuPaste},    {24, HexEdMenuCut},
};

}  // namespace

const ED_CONTROL_KEY_TABLE HEXEDIT_CONTROL_KEY_TABLE = EdControlKeyTable(CONTROL_KEY_LIST);

const ED_MENU_ITEM HEXEDIT_MENU_ITEMS[] = {
    {STR_HEXEDIT_LIBMENUBAR_GO_TO_OFFSET, STR_EDIT_LIBMENUBAR_F1, HexEdMenuGotoOffset},
    {STR_HEXEDIT_LIBMENUBAR_SAVE_BUFFER, STR_EDIT_LIBMENUBAR_F2, HexEdMenuSaveBuffer},
    {STR_EDIT_LIBMENUBAR_EXIT, STR_EDIT_LIBMENUBAR_F3, HexEdMenuExit},
    {STR_HEXEDIT_LIBMENUBAR_SELECT_START, STR_EDIT_LIBMENUBAR_F4, HexEdMenuSelectStart},
    {STR_HEXEDIT_LIBMENUBAR_SELECT_END, STR_EDIT_LIBMENUBAR_F5, HexEdMenuSelectEnd},
    {STR_HEXEDIT_LIBMENUBAR_CUT, STR_EDIT_LIBMENUBAR_F6, HexEdMenuCut},
    {STR_HEXEDIT_LIBMENUBAR_PASTE, STR_EDIT_LIBMENUBAR_F7, HexEdMenuPaste},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_FILE, STR_EDIT_LIBMENUBAR_F8, HexEdMenuOpenFile},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_DISK, STR_EDIT_LIBMENUBAR_F9, HexEdMenuOpenDisk},
    {STR_HEXEDIT_LIBMENUBAR_OPEN_MEMORY, STR_EDIT_LIBMENUBAR_F10, HexEdMenuOpenMemory},
    {0, 0, nullptr},
};

EFI_STATUS HexEdClipboardInit() {
  Clipboard = {};
  return EFI_SUCCESS;
}

EFI_STATUS HexEdClipboardCleanup() {
  PoolFree(Clipboard.Buffer);
  Clipboard = {};
  return EFI_SUCCESS;
}

EFI_STATUS HexEdClipboardSet(UINT8* Buffer, UINT64 Size) {
  PoolFree(Clipboard.Buffer);
  Clipboard = {Buffer, Size};
  return EFI_SUCCESS;
}

UINT64 HexEdClipboardGet(UINT8** Buffer) {
  *Buffer = Clipboard.Buffer;
  return Clipboard.Size;
}
