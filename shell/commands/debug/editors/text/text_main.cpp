// The edit command: the text editor's start and end, the screen refresh, the key loop with its two key
// tables, the menu commands and their questions, the help screen and the pointer.
#include "debug1_strings.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/text/text_editor.h"
#include "shell/commands/debug/profile/debug1_profile.h"

TEXTED_MAIN TextEdMain;
BOOLEAN TextEdEditorFirst;
BOOLEAN TextEdEditorExit;
BOOLEAN TextEdMouseAction;

namespace {

UINTN SavedAttribute;
INT32 SavedMode;

constexpr SHELL_COMMAND_SPEC EDIT = {.Name = u"edit", .Profile = &DEBUG1, .MaxArguments = 1};
constexpr UINTN NAME_ANSWER = 100;
constexpr UINTN SEARCH_ANSWER = 40;
constexpr UINTN LINE_ANSWER = 6;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }
TEXTED_FILE_BUFFER& B() { return TextEdBuffer; }

UINTN Rows() { return UINTN(TextEdMain.ScreenRows); }
UINTN Columns() { return UINTN(TextEdMain.ScreenColumns); }

void Say(const CHAR16* Message) { EdBarStatusSetString(Message); }

EFI_STATUS Ask(const CHAR16* Prompt, UINTN Size) { return EdAsk(Prompt, Size, Rows(), Columns()); }

CHAR16 AskKey(const CHAR16* Prompt, const CHAR16* Keys) { return EdAskKey(Prompt, Keys, Rows(), Columns()); }

void DrawTitle() {
  EdBarTitleRefresh(B().FileName, B().FileType, B().ReadOnly, B().ChangedFlag, Columns(), Rows(), 0, 0);
}

EFI_STATUS MenuOpenFile();
EFI_STATUS MenuSaveFile();
EFI_STATUS MenuExit();
EFI_STATUS MenuSwitchFileType();
EFI_STATUS MenuCutLine();
EFI_STATUS MenuPasteLine();
EFI_STATUS MenuSearch();
EFI_STATUS MenuSearchReplace();
EFI_STATUS MenuGotoLine();
EFI_STATUS MenuHelp();

constexpr ED_CONTROL_KEY CONTROL_KEY_LIST[] = {
    {5, MenuHelp},  {6, MenuSearch},         {7, MenuGotoLine},  {11, MenuCutLine},        {15, MenuOpenFile},
    {17, MenuExit}, {18, MenuSearchReplace}, {19, MenuSaveFile}, {20, MenuSwitchFileType}, {21, MenuPasteLine},
};
constexpr ED_CONTROL_KEY_TABLE CONTROL_KEYS = EdControlKeyTable(CONTROL_KEY_LIST);

// F10 runs the file-type switch as F9 does; its label says F11.
constexpr ED_MENU_ITEM MENU_ITEMS[] = {
    {STR_EDIT_LIBMENUBAR_GO_TO_LINE, STR_EDIT_LIBMENUBAR_F1, MenuGotoLine},
    {STR_EDIT_LIBMENUBAR_SAVE_FILE, STR_EDIT_LIBMENUBAR_F2, MenuSaveFile},
    {STR_EDIT_LIBMENUBAR_EXIT, STR_EDIT_LIBMENUBAR_F3, MenuExit},
    {STR_EDIT_LIBMENUBAR_SEARCH, STR_EDIT_LIBMENUBAR_F4, MenuSearch},
    {STR_EDIT_LIBMENUBAR_SEARCH_REPLACE, STR_EDIT_LIBMENUBAR_F5, MenuSearchReplace},
    {STR_EDIT_LIBMENUBAR_CUT_LINE, STR_EDIT_LIBMENUBAR_F6, MenuCutLine},
    {STR_EDIT_LIBMENUBAR_PASTE_LINE, STR_EDIT_LIBMENUBAR_F7, MenuPasteLine},
    {STR_EDIT_LIBMENUBAR_OPEN_FILE, STR_EDIT_LIBMENUBAR_F8, MenuOpenFile},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, STR_EDIT_LIBMENUBAR_F9, MenuSwitchFileType},
    {STR_EDIT_LIBMENUBAR_FILE_TYPE, STR_EDIT_LIBMENUBAR_F11, MenuSwitchFileType},
    {0, 0, nullptr},
};

constexpr EFI_STRING_ID HELP_LINES[] = {
    STR_EDIT_HELP_TITLE,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_LIST_TITLE, STR_EDIT_HELP_DIV,
    STR_EDIT_HELP_GO_TO_LINE,     STR_EDIT_HELP_SAVE_FILE, STR_EDIT_HELP_EXIT,       STR_EDIT_HELP_SEARCH,
    STR_EDIT_HELP_SEARCH_REPLACE, STR_EDIT_HELP_CUT_LINE,  STR_EDIT_HELP_PASTE_LINE, STR_EDIT_HELP_OPEN_FILE,
    STR_EDIT_HELP_FILE_TYPE,      STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_EXIT_HELP,  STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_BLANK,      STR_EDIT_HELP_BLANK,
    STR_EDIT_HELP_BLANK,          STR_EDIT_HELP_BLANK,     STR_EDIT_HELP_DIV,
};

EFI_STATUS MenuOpenFile() {
  if (B().ChangedFlag) {
    const CHAR16 Key = AskKey(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC");
    if (Key == 0 || Key == u'C') return EFI_SUCCESS;
    if (Key == u'Y') {
      TRY(TextEdDocSave(B().FileName));
      DrawTitle();
      TextEdRestorePosition();
    }
  }
  for (;;) {
    const EFI_STATUS Status = Ask(u"File Name to Open: ", NAME_ANSWER);
    if (Status == EFI_NOT_READY) return EFI_SUCCESS;
    if (EFI_ERROR(Status)) {
      TextEdDocRead(B().FileName, TRUE);
      return Status;
    }
    if (EdBarInputGetString()[0] != 0) break;
  }
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarInputGetString()), EdBarInputGetString())));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EdFileNameOk(Name.Get())) {
    TextEdDocRead(B().FileName, TRUE);
    Say(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(TextEdDocRead(Name.Get(), FALSE))) {
    TextEdDocRead(B().FileName, TRUE);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

// The prompt shows the file name, cut with "...]" when it would pass 50 characters.
EFI_STATUS SavePrompt(CHAR16* Prompt, UINTN Bytes) {
  FormatSPrint(Prompt, Bytes, u"File to Save: [%s]", B().FileName);
  if (StrLength(Prompt) > 49) {
    Prompt[46] = Prompt[47] = Prompt[48] = u'.';
    Prompt[49] = u']';
    Prompt[50] = 0;
  }
  return Ask(Prompt, NAME_ANSWER);
}

EFI_STATUS MenuSaveFile() {
  CHAR16 Prompt[NAME_ANSWER + 64];
  const EFI_STATUS Asked = SavePrompt(Prompt, sizeof(Prompt));
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  const CHAR16* Answer = EdBarInputGetString();
  PoolPtr<CHAR16> Name(static_cast<CHAR16*>(Answer[0] ? PoolAllocCopy(StrByteSize(Answer), Answer)
                                                      : PoolAllocCopy(StrByteSize(B().FileName), B().FileName)));
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EdFileNameOk(Name.Get())) {
    Say(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  const BOOLEAN OwnName = CmdRegCompareNames(Name.Get(), B().FileName) == 0;
  if (!OwnName && ShellLibFileExists(Name.Get()) == EFI_SUCCESS) {
    SHELL_FILE_HANDLE File = nullptr;
    if (EFI_ERROR(ShellLibOpenFileByName(Name.Get(), &File, EFI_FILE_MODE_READ, 0))) {
      Say(u"Open Failed");
      return EFI_SUCCESS;
    }
    PoolPtr<EFI_FILE_INFO> Info(ShellLibGetFileInfo(File));
    ShellLibCloseFile(&File);
    if (!Info) {
      Say(u"Access Denied");
      return EFI_SUCCESS;
    }
    if (Info->Attribute & EFI_FILE_READ_ONLY) {
      Say(u"Access Denied - Read Only");
      return EFI_SUCCESS;
    }
    const CHAR16 Key = AskKey(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"YNC");
    if (Key != u'Y') return EFI_SUCCESS;
  } else if (OwnName && B().ReadOnly) {
    Say(u"Access Denied");
    return EFI_SUCCESS;
  }
  // Always written, also when nothing changed.
  B().ChangedFlag = TRUE;
  return TextEdDocSave(Name.Get());
}

EFI_STATUS MenuExit() {
  if (!B().ChangedFlag) {
    TextEdEditorExit = TRUE;
    return EFI_SUCCESS;
  }
  const CHAR16 Key = AskKey(u"File modified. Save (Yes/No/Cancel) ? ", u"YNC");
  if (Key == u'N') TextEdEditorExit = TRUE;
  if (Key != u'Y') return EFI_SUCCESS;
  TRY(TextEdDocSave(B().FileName));
  // A read-only buffer was not written: the editor stays, with its edits.
  if (B().ChangedFlag) return EFI_ACCESS_DENIED;
  TextEdEditorExit = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS MenuSwitchFileType() {
  if (B().ReadOnly) {
    Say(u"Read Only File Can Not Be Modified");
    return EFI_SUCCESS;
  }
  B().FileType = B().FileType == ED_TYPE_UNICODE ? ED_TYPE_ASCII : ED_TYPE_UNICODE;
  B().ChangedFlag = TRUE;
  return EFI_SUCCESS;
}

// The clipboard changes only when a line was cut; the line it held before is freed.
EFI_STATUS MenuCutLine() {
  TEXTED_LINE* Line = nullptr;
  const EFI_STATUS Status = TextEdCutLine(&Line);
  if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
  TRY(Status);
  if (Line) {
    TextEdFreeLine(TextEdMain.ClipLine);
    TextEdMain.ClipLine = Line;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MenuPasteLine() {
  if (!TextEdMain.ClipLine) {
    Say(u"No Line to Paste");
    return EFI_SUCCESS;
  }
  return TextEdPasteLine();
}

PoolPtr<CHAR16> CopyAnswer() {
  const CHAR16* Answer = EdBarInputGetString();
  return PoolPtr<CHAR16>(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Answer), Answer)));
}

EFI_STATUS MenuSearch() {
  const EFI_STATUS Asked = Ask(u"Enter Search String: ", SEARCH_ANSWER);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  if (EdBarInputGetString()[0] == 0) return EFI_SUCCESS;
  PoolPtr<CHAR16> Text = CopyAnswer();
  if (!Text) return EFI_OUT_OF_RESOURCES;
  UINTN Offset = 0;
  for (;;) {
    TextEdMainBackup();
    if (TextEdSearch(Text.Get(), Offset) == EFI_NOT_FOUND) {
      Say(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    if (AskKey(u"Find Next (Yes/No) ?", u"YN") != u'Y') return EFI_SUCCESS;
    Offset = StrLength(Text.Get());
  }
}

EFI_STATUS MenuSearchReplace() {
  EFI_STATUS Asked = Ask(u"Enter Search String: ", SEARCH_ANSWER);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  if (EdBarInputGetString()[0] == 0) return EFI_SUCCESS;
  PoolPtr<CHAR16> Text = CopyAnswer();
  if (!Text) return EFI_OUT_OF_RESOURCES;
  Asked = Ask(u"Replace With: ", SEARCH_ANSWER);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  PoolPtr<CHAR16> Replacement = CopyAnswer();
  if (!Replacement) return EFI_OUT_OF_RESOURCES;
  const UINTN SearchLength = StrLength(Text.Get());

  // After a replacement the search goes on right after the inserted text (at once for an empty one).
  UINTN Offset = 0;
  for (;;) {
    TextEdMainBackup();
    if (TextEdSearch(Text.Get(), Offset) == EFI_NOT_FOUND) {
      Say(u"Search String Not Found");
      return EFI_SUCCESS;
    }
    const CHAR16 Key = AskKey(u"Replace (Yes/No/All/Cancel) ?", u"YNAC");
    if (Key == 0 || Key == u'C') return EFI_SUCCESS;
    if (Key == u'N') {
      Offset = SearchLength;
    } else {
      if (B().ReadOnly) {
        Say(u"Read Only File Can Not Be Modified");
        return EFI_SUCCESS;
      }
      if (Key == u'A') return TextEdReplaceAll(Text.Get(), Replacement.Get(), 0);
      TRY(TextEdReplace(Replacement.Get(), SearchLength));
      Offset = StrLength(Replacement.Get());
    }
    if (AskKey(u"Find Next (Yes/No) ?", u"YN") != u'Y') return EFI_SUCCESS;
  }
}

EFI_STATUS MenuGotoLine() {
  const EFI_STATUS Asked = Ask(u"Go To Line: ", LINE_ANSWER);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  TRY(Asked);
  const CHAR16* Answer = EdBarInputGetString();
  if (Answer[0] == 0) return EFI_SUCCESS;
  const UINT64 Row = ShellLibStrToUintn(Answer);
  if (Row == 0 || Row == ~UINT64(0) || Row > B().LineCount) {
    Say(u"No Such Line");
    return EFI_SUCCESS;
  }
  TextEdMovePosition(Row, 1);
  return EFI_SUCCESS;
}

EFI_STATUS MenuHelp() {
  EdShowHelp(Debug1HiiHandle, HELP_LINES, sizeof(HELP_LINES) / sizeof(HELP_LINES[0]), Rows());
  TextEdRestorePosition();
  TextEdNeedRefresh = TRUE;
  TextEdOnlyLineNeedRefresh = FALSE;
  return TextEdDocRefresh();
}

// The current directory, when the shell has none, is the first volume on its path.
void SetDirectoryFromPath() {
  if (ShellLibGetCurDir(nullptr)) return;
  const CHAR16* Path = ShellLibGetEnv(u"path");
  if (!Path || StrLength(Path) <= 3) return;
  PoolPtr<CHAR16> Directory(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Path + 3), Path + 3)));
  if (!Directory) return;
  for (CHAR16* At = Directory.Get(); *At; ++At) {
    if (*At == u';') {
      *At = 0;
      break;
    }
    if (*At == u'\\') {
      At[1] = 0;
      break;
    }
  }
  ShellLibShellProtocol->SetCurDir(nullptr, Directory.Get());
}

}  // namespace

EFI_STATUS TextEdMenuOpenFile() { return MenuOpenFile(); }
EFI_STATUS TextEdMenuSaveFile() { return MenuSaveFile(); }
EFI_STATUS TextEdMenuExit() { return MenuExit(); }
EFI_STATUS TextEdMenuSwitchFileType() { return MenuSwitchFileType(); }
EFI_STATUS TextEdMenuCutLine() { return MenuCutLine(); }
EFI_STATUS TextEdMenuPasteLine() { return MenuPasteLine(); }
EFI_STATUS TextEdMenuSearch() { return MenuSearch(); }
EFI_STATUS TextEdMenuSearchReplace() { return MenuSearchReplace(); }
EFI_STATUS TextEdMenuGotoLine() { return MenuGotoLine(); }
EFI_STATUS TextEdMenuHelp() { return MenuHelp(); }

INT32 TextEdMouseScaleX(INT32 Motion) {
  return EdPointerScale(Motion, TextEdMain.PointerSumX, TextEdMain.ScreenColumns,
                        TextEdMain.PointerProtocol->Mode->ResolutionX);
}

INT32 TextEdMouseScaleY(INT32 Motion) {
  return EdPointerScale(Motion, TextEdMain.PointerSumY, TextEdMain.ScreenRows,
                        TextEdMain.PointerProtocol->Mode->ResolutionY);
}

void TextEdAdjustMousePosition(INT32 Columns, INT32 Rows) {
  TEXTED_POSITION& Cell = B().PointerCell;
  const INT64 Column = INT64(Cell.Column) + Columns;
  const INT64 Row = INT64(Cell.Row) + Rows;
  const INT64 LastColumn = INT64(TextEdMain.ScreenColumns);
  const INT64 LastRow = INT64(TextEdMain.ScreenRows) - 1;
  Cell.Column = UINT64(Column < 1 ? 1 : Column > LastColumn ? LastColumn : Column);
  Cell.Row = UINT64(Row < 2 ? 2 : Row > LastRow ? LastRow : Row);
}

EFI_STATUS TextEdHandleMouseInput(const EFI_SIMPLE_POINTER_STATE& State) {
  BOOLEAN Action = FALSE;
  if (State.RelativeMovementX != 0 || State.RelativeMovementY != 0) {
    TextEdAdjustMousePosition(TextEdMouseScaleX(State.RelativeMovementX), TextEdMouseScaleY(State.RelativeMovementY));
    Action = TRUE;
  }
  if (State.LeftButton) {
    UINT64 Row = B().TextCursor.Row + B().PointerCell.Row - B().ScreenCursor.Row;
    if (Row > B().LineCount) Row = B().LineCount;
    const TEXTED_LINE* Line = TextEdLineAtOffset(INT64(Row) - INT64(B().TextCursor.Row));
    UINT64 Column = B().TextCursor.Column + B().PointerCell.Column - B().ScreenCursor.Column;
    if (Line && Column > Line->Size + 1) Column = Line->Size + 1;
    if (Line) {
      TextEdMovePosition(Row, Column);
      B().PointerCell = B().ScreenCursor;
    }
    Action = TRUE;
  }
  return Action ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS TextEdMainInit() {
  TextEdMain = {.FileBuffer = &TextEdBuffer};
  SavedAttribute = UINTN(Out()->Mode->Attribute);
  SavedMode = Out()->Mode->Mode;
  TextEdMain.TextColours = UINT32(SavedAttribute & 0xFF);
  UINTN ScreenColumns = 80, ScreenRows = 25;
  Out()->QueryMode(Out(), UINTN(SavedMode), &ScreenColumns, &ScreenRows);
  TextEdMain.ScreenColumns = ScreenColumns;
  TextEdMain.ScreenRows = ScreenRows;
  TextEdMain.PointerProtocol = EdFindPointer();
  TextEdMain.PointerPresent = TextEdMain.PointerProtocol != nullptr;

  const auto Fail = [](EFI_STRING_ID Message) {
    ShellLibPrintHii(-1, -1, nullptr, Message, Debug1HiiHandle);
    return EFI_LOAD_ERROR;
  };
  if (EFI_ERROR(EdBarTitleInit(u"UEFI EDIT"))) return Fail(STR_EDIT_MAIN_INIT_FAILED);
  EdBarMenuSetControlTable(&CONTROL_KEYS);
  if (EFI_ERROR(EdBarMenuInit(MENU_ITEMS))) return Fail(STR_EDIT_MAIN_MENU_FAILED);
  if (EFI_ERROR(EdBarStatusInit())) return Fail(STR_EDIT_MAIN_STATUS_FAILED);
  EdBarInputInit();
  if (EFI_ERROR(TextEdDocInit())) return Fail(STR_EDIT_MAIN_BUFFER_FAILED);
  Out()->ClearScreen(Out());
  Out()->EnableCursor(Out(), TRUE);
  TextEdEditorFirst = TRUE;
  TextEdEditorExit = FALSE;
  TextEdMouseAction = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS TextEdMainCleanup() {
  EdBarTitleCleanup();
  EdBarStatusCleanup();
  EdBarInputCleanup();
  EdBarMenuCleanup();
  TextEdFreeLine(TextEdMain.ClipLine);
  TextEdMain.ClipLine = nullptr;
  if (EFI_ERROR(TextEdDocCleanup())) ShellLibPrintHii(-1, -1, nullptr, STR_EDIT_BUFFER_CLEANUP_FAILED, Debug1HiiHandle);
  if (Out()->Mode->Mode != SavedMode) Out()->SetMode(Out(), UINTN(SavedMode));
  Out()->SetAttribute(Out(), SavedAttribute);
  Out()->ClearScreen(Out());
  return EFI_SUCCESS;
}

void TextEdMainBackup() { TextEdDocBackup(); }

void TextEdMainRefresh() {
  LibBootServices->Stall(50);
  const TEXTED_FILE_BUFFER& Backup = TextEdBackup;
  const BOOLEAN NameChanged = !Backup.FileName || !B().FileName || StrCompare(Backup.FileName, B().FileName) != 0;
  if (TextEdEditorFirst || NameChanged || B().FileType != Backup.FileType || B().ChangedFlag != Backup.ChangedFlag ||
      B().ReadOnly != Backup.ReadOnly) {
    DrawTitle();
    TextEdRestorePosition();
    TextEdDocRefresh();
  }
  const BOOLEAN CursorMoved =
      B().TextCursor.Row != Backup.TextCursor.Row || B().TextCursor.Column != Backup.TextCursor.Column;
  if (TextEdEditorFirst || CursorMoved || B().InsertFlag != Backup.InsertFlag || EdBarStatusGetRefresh()) {
    EdBarStatusRefresh(TextEdEditorFirst, Rows(), Columns(), UINTN(B().TextCursor.Row), UINTN(B().TextCursor.Column),
                       B().InsertFlag);
    TextEdRestorePosition();
    TextEdDocRefresh();
  }
  if (TextEdEditorFirst) TextEdRestorePosition();
  TextEdEditorFirst = FALSE;
}

EFI_STATUS TextEdKeyInput() {
  EFI_STATUS Status = EFI_SUCCESS;
  do {
    EdWaitForInput(TextEdMain.PointerPresent ? TextEdMain.PointerProtocol : nullptr);
    Status = EFI_SUCCESS;
    TextEdMouseAction = FALSE;
    TextEdMainBackup();
    if (TextEdMain.PointerPresent) {
      EFI_SIMPLE_POINTER_STATE State;
      if (!EFI_ERROR(TextEdMain.PointerProtocol->GetState(TextEdMain.PointerProtocol, &State)) &&
          !EFI_ERROR(TextEdHandleMouseInput(State))) {
        TextEdMouseAction = TRUE;
        TextEdMouseNeedRefresh = TRUE;
      }
    }
    EFI_INPUT_KEY Key;
    // An idle poll is no failure; only a key that was read can fail.
    if (!EFI_ERROR(EdReadKey(&Key))) {
      TextEdMouseNeedRefresh = TRUE;
      EdBarStatusSetRefresh();
      BOOLEAN Known = TRUE;
      Status = EdDispatchKey(Key, TextEdHandleScanCode, &Known);
      if (!Known) TextEdMouseNeedRefresh = FALSE;
    }
    TextEdMainRefresh();
  } while (Status != EFI_OUT_OF_RESOURCES && !TextEdEditorExit);
  return Status;
}

SHELL_STATUS EFIAPI CmdEdit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(EDIT);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const CHAR16* FileName = Command.Argument(1);
  if (FileName && !EdFileNameOk(FileName)) {
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_PARAM_INV, FileName);
  }
  SetDirectoryFromPath();

  EFI_STATUS Status = TextEdMainInit();
  if (EFI_ERROR(Status)) {
    TextEdMainCleanup();
    Out()->EnableCursor(Out(), TRUE);
    Command.Say(STR_EDIT_MAIN_INIT_FAILED_NAME);
    return SHELL_UNSUPPORTED;
  }
  TextEdMainBackup();
  if (FileName) TextEdSetFileName(FileName);
  Status = TextEdDocRead(B().FileName, FALSE);
  if (!EFI_ERROR(Status)) {
    TextEdMainRefresh();
    Status = TextEdKeyInput();
  }
  PoolPtr<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES && EdBarStatusGetString()) {
    Message.Reset(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarStatusGetString()), EdBarStatusGetString())));
  }
  TextEdMainCleanup();
  if (!EFI_ERROR(Status)) return SHELL_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) {
    Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  } else if (!Message || Message.Get()[0] == 0) {
    Command.Say(STR_EDIT_MAIN_UNKNOWN_EDITOR_ERR);
  } else {
    Command.Say(STR_EDIT_MAIN_EDITOR_ERROR, Message.Get());
  }
  return SHELL_UNSUPPORTED;
}
