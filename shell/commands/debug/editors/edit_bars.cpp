// The editors' title, status and input bars and the dispatch of function and control keys.
#include "shell/commands/debug/editors/edit_bars.h"

#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/shell_core.h"

namespace {

struct TITLE_BAR {
  CHAR16* Title;
};
struct INPUT_BAR {
  CHAR16* Prompt;
  CHAR16* Answer;
  UINTN AnswerMax;
};
struct STATUS_BAR {
  CHAR16* Message;
  BOOLEAN NeedRefresh;
  BOOLEAN TextChanged;
};
struct MENU_PART {
  ED_MENU_ITEM* Items;
  UINTN Count;
  const ED_CONTROL_KEY_TABLE* ControlTable;
};

TITLE_BAR Title;
INPUT_BAR Input;
STATUS_BAR Status;
MENU_PART Menu;

constexpr UINTN NAME_COLUMNS = 20;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }

void Print(const CHAR16* Text) { Out()->OutputString(Out(), const_cast<CHAR16*>(Text)); }

void PrintFormatted(const CHAR16* Format, auto... Arguments) {
  CHAR16 Text[400];
  FormatSPrint(Text, sizeof(Text), Format, Arguments...);
  Print(Text);
}

// Sets the attribute for the time a bar is drawn and puts back the one it found.
class INVERSE {
 public:
  INVERSE() : Saved_(UINTN(Out()->Mode->Attribute)) { Out()->SetAttribute(Out(), EdInverseAttribute()); }
  ~INVERSE() { Out()->SetAttribute(Out(), Saved_); }

 private:
  UINTN Saved_;
};

CHAR16* Copy(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

}  // namespace

UINTN EdInverseAttribute() {
  const UINTN Old = UINTN(Out()->Mode->Attribute);
  return ((Old >> 4) & 0x7) | ((Old & 0x7) << 4);
}

void EdPrintAt(UINTN Column, UINTN Row, const CHAR16* Text) {
  Out()->SetCursorPosition(Out(), Column - 1, Row - 1);
  Print(Text);
}

void EdBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow) {
  if (Row == 0) Row = 1;
  // The bottom-right cell is left alone so that the screen does not scroll.
  const UINTN Width = Row == LastRow && LastColumn > 0 ? LastColumn - 1 : LastColumn;
  PoolPtr<CHAR16> Blanks(static_cast<CHAR16*>(PoolAlloc((Width + 1) * sizeof(CHAR16))));
  if (!Blanks) return;
  for (UINTN At = 0; At < Width; ++At) Blanks.Get()[At] = u' ';
  Blanks.Get()[Width] = 0;
  EdPrintAt(1, Row, Blanks.Get());
}

EFI_STATUS EdBarTitleInit(const CHAR16* Text) {
  PoolFree(Title.Title);
  Title.Title = Copy(Text ? Text : u"");
  return Title.Title ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

void EdBarTitleCleanup() {
  PoolFree(Title.Title);
  Title.Title = nullptr;
}

EFI_STATUS EdBarTitleRefresh(const CHAR16* FileName, UINT32 FileType, BOOLEAN ReadOnly, BOOLEAN Modified,
                             UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size) {
  INVERSE Inverse;
  EdBlankRow(1, LastColumn, LastRow);
  Out()->SetCursorPosition(Out(), 0, 0);
  PrintFormatted(u"%s ", Title.Title ? Title.Title : u"");
  if (!FileName) return EFI_SUCCESS;

  const CHAR16* Base = FileName;
  for (const CHAR16* At = FileName; *At; ++At) {
    if (*At == u'\\') Base = At + 1;
  }
  const UINTN Length = StrLength(Base);
  if (Length <= NAME_COLUMNS) {
    PrintFormatted(u"%s   %*s", Base, NAME_COLUMNS - Length, u"");
  } else {
    PrintFormatted(u"%.17s...   ", Base);
  }
  if (FileType == ED_TYPE_ASCII || FileType == ED_TYPE_UNICODE) {
    Print(FileType == ED_TYPE_ASCII ? u"     ASCII     " : u"     UNICODE   ");
    Print(ReadOnly ? u"ReadOnly   " : u"           ");
  } else if (FileType == ED_TYPE_DISK || FileType == ED_TYPE_MEMORY) {
    PrintFormatted(u"Offset %lX | Size %lX", UINT64(Offset), UINT64(Size));
  }
  if (Modified) Print(u"Modified");
  return EFI_SUCCESS;
}

void EdBarInputInit() { Input = {}; }

void EdBarInputCleanup() {
  PoolFree(Input.Prompt);
  PoolFree(Input.Answer);
  Input = {};
}

EFI_STATUS EdBarInputSetPrompt(const CHAR16* Text) {
  PoolFree(Input.Prompt);
  Input.Prompt = FormatAppendPrint(nullptr, u"%s ", Text);
  return Input.Prompt ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EdBarInputSetStringSize(UINTN Size) {
  PoolFree(Input.Answer);
  Input.AnswerMax = Size;
  Input.Answer = static_cast<CHAR16*>(PoolAllocZeroed((Size + 1) * sizeof(CHAR16)));
  return Input.Answer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

CHAR16* EdBarInputGetString() { return Input.Answer; }

void EdBarInputDrawAnswer(UINTN LastColumn, UINTN LastRow) {
  const UINTN PromptLength = StrLength(Input.Prompt);
  const UINTN Room = LastColumn > PromptLength + 1 ? LastColumn - PromptLength - 1 : 0;
  const UINTN Length = StrLength(Input.Answer);
  const CHAR16* Shown = Length > Room ? Input.Answer + Length - Room : Input.Answer;
  Out()->EnableCursor(Out(), FALSE);
  EdPrintAt(PromptLength + 1, LastRow, Shown);
  Print(u" ");
  Out()->EnableCursor(Out(), TRUE);
  Out()->SetCursorPosition(Out(), PromptLength + StrLength(Shown), LastRow - 1);
}

EFI_STATUS EdBarInputRefresh(UINTN LastRow, UINTN LastColumn) {
  if (!Input.Prompt || !Input.Answer) return EFI_OUT_OF_RESOURCES;
  const INT32 SavedColumn = Out()->Mode->CursorColumn;
  const INT32 SavedRow = Out()->Mode->CursorRow;
  const UINTN SavedAttribute = UINTN(Out()->Mode->Attribute);
  Out()->SetAttribute(Out(), EdInverseAttribute());
  EdBlankRow(LastRow, LastColumn, LastRow);
  EdPrintAt(1, LastRow, Input.Prompt);

  const BOOLEAN SingleKey = StrFind(Input.Prompt, u"Yes/No") != nullptr;
  const auto Restore = [&] {
    Out()->SetCursorPosition(Out(), UINTN(SavedColumn), UINTN(SavedRow));
    Out()->SetAttribute(Out(), SavedAttribute);
  };
  if (SingleKey) Restore();

  UINTN Length = 0;
  Input.Answer[0] = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (;;) {
    UINTN Index;
    LibBootServices->WaitForEvent(1, &LibSystemTable->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(EdReadKey(&Key))) continue;
    if (Key.ScanCode == SCAN_ESC) {
      Length = 0;
      Result = EFI_NOT_READY;
      break;
    }
    const CHAR16 Char = Key.UnicodeChar;
    if (Key.ScanCode != SCAN_NULL) continue;
    if (Char == u'\r' || Char == u'\n') break;
    if (Char == u'\b') {
      if (Length > 0) Input.Answer[--Length] = 0;
      if (!SingleKey) EdBarInputDrawAnswer(LastColumn, LastRow);
      continue;
    }
    if (Char < 0x20 || Char > 0x7F) continue;
    if (Length >= Input.AnswerMax) continue;
    Input.Answer[Length++] = Char;
    Input.Answer[Length] = 0;
    if (SingleKey) break;
    EdBarInputDrawAnswer(LastColumn, LastRow);
  }
  Input.Answer[Length] = 0;
  if (!SingleKey) Restore();
  return Result;
}

EFI_STATUS EdBarStatusInit() {
  Status = {.Message = nullptr, .NeedRefresh = TRUE, .TextChanged = FALSE};
  return EdBarStatusSetString(u"");
}

void EdBarStatusCleanup() {
  PoolFree(Status.Message);
  Status.Message = nullptr;
}

EFI_STATUS EdBarStatusSetString(const CHAR16* Text) {
  Status.TextChanged = TRUE;
  PoolFree(Status.Message);
  Status.Message = Copy(Text);
  return Status.Message ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

const CHAR16* EdBarStatusGetString() { return Status.Message; }
void EdBarStatusSetRefresh() { Status.NeedRefresh = TRUE; }
BOOLEAN EdBarStatusGetRefresh() { return Status.NeedRefresh; }

EFI_STATUS EdBarStatusRefresh(BOOLEAN, UINTN LastRow, UINTN LastColumn, UINTN FileRow, UINTN FileColumn,
                              BOOLEAN InsertMode) {
  // A message lives until the first redraw that was asked for without a new one.
  if (!Status.TextChanged && Status.NeedRefresh) EdBarStatusSetString(u"");
  if (!Status.TextChanged && !Status.NeedRefresh) return EFI_SUCCESS;
  Out()->EnableCursor(Out(), FALSE);
  {
    INVERSE Inverse;
    EdBlankRow(LastRow, LastColumn, LastRow);
    const CHAR16* Message = Status.Message ? Status.Message : u"";
    Out()->SetCursorPosition(Out(), 0, LastRow - 1);
    if (FileRow == UINTN(-1) || FileColumn == UINTN(-1)) {
      PrintFormatted(u"  %s", Message);
    } else {
      PrintFormatted(u" %d,%d       %s", FileRow, FileColumn, Message);
    }
    if (LastColumn > 21) {
      Out()->SetCursorPosition(Out(), LastColumn - 21, LastRow - 1);
      PrintFormatted(u"|%s|   Help: Ctrl-E", InsertMode ? u"INS" : u"OVR");
    }
  }
  Out()->EnableCursor(Out(), TRUE);
  Status.NeedRefresh = FALSE;
  Status.TextChanged = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS EdBarMenuInit(const ED_MENU_ITEM* Items) {
  UINTN Count = 0;
  while (Items[Count].Function) ++Count;
  PoolFree(Menu.Items);
  Menu.Items = static_cast<ED_MENU_ITEM*>(PoolAllocCopy((Count + 1) * sizeof(ED_MENU_ITEM), Items));
  Menu.Count = Menu.Items ? Count : 0;
  return Menu.Items ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

void EdBarMenuCleanup() {
  PoolFree(Menu.Items);
  Menu.Items = nullptr;
  Menu.Count = 0;
}

EFI_STATUS EdBarMenuSetControlTable(const ED_CONTROL_KEY_TABLE* Table) {
  Menu.ControlTable = Table;
  return EFI_SUCCESS;
}

EFI_STATUS EdBarMenuDispatchFunctionKey(const EFI_INPUT_KEY& Key) {
  const UINTN Index = UINTN(Key.ScanCode) - SCAN_F1;
  if (Key.ScanCode < SCAN_F1 || Index >= Menu.Count) {
    EdBarStatusSetString(u"Unknown Command");
    return EFI_SUCCESS;
  }
  return Menu.Items[Index].Function();
}

// The command's own status is returned, so that a failed save by its control key is reported like one by its
// function key; EFI_NOT_FOUND alone means that the key is no command.
EFI_STATUS EdBarMenuDispatchControlKey(const EFI_INPUT_KEY& Key) {
  if (Key.ScanCode != SCAN_NULL || Key.UnicodeChar >= ED_CONTROL_KEYS || !Menu.ControlTable) return EFI_NOT_FOUND;
  const ED_COMMAND Command = Menu.ControlTable->Slots[Key.UnicodeChar];
  if (!Command) return EFI_NOT_FOUND;
  const EFI_STATUS Result = Command();
  return Result == EFI_NOT_FOUND ? EFI_SUCCESS : Result;
}

EFI_STATUS EdAsk(const CHAR16* Prompt, UINTN Size, UINTN LastRow, UINTN LastColumn) {
  TRY(EdBarInputSetPrompt(Prompt));
  TRY(EdBarInputSetStringSize(Size));
  const EFI_STATUS Result = EdBarInputRefresh(LastRow, LastColumn);
  EdBarStatusSetRefresh();
  return Result;
}

CHAR16 EdAnswerKey() {
  const CHAR16 Char = Input.Answer ? Input.Answer[0] : 0;
  return Char >= u'a' && Char <= u'z' ? CHAR16(Char - u'a' + u'A') : Char;
}

void EdWaitForInput(EFI_SIMPLE_POINTER_PROTOCOL* Pointer) {
  EFI_EVENT Events[2] = {LibSystemTable->ConIn->WaitForKey, Pointer ? Pointer->WaitForInput : nullptr};
  UINTN Index;
  LibBootServices->WaitForEvent(Events[1] ? 2 : 1, Events, &Index);
}

EFI_STATUS EdReadKey(EFI_INPUT_KEY* Key) {
  const EFI_STATUS Status = LibSystemTable->ConIn->ReadKeyStroke(LibSystemTable->ConIn, Key);
  ShellCore.HaltOutput = FALSE;
  return Status;
}

CHAR16 EdAskKey(const CHAR16* Prompt, const CHAR16* Keys, UINTN LastRow, UINTN LastColumn) {
  for (;;) {
    if (EFI_ERROR(EdAsk(Prompt, 1, LastRow, LastColumn))) return 0;
    const CHAR16 Key = EdAnswerKey();
    for (const CHAR16* At = Keys; *At; ++At) {
      if (*At == Key) return Key;
    }
  }
}

EFI_STATUS EdDispatchKey(const EFI_INPUT_KEY& Key, EFI_STATUS (*Edit)(const EFI_INPUT_KEY& Key), BOOLEAN* Known) {
  *Known = TRUE;
  EFI_STATUS Result = EdBarMenuDispatchControlKey(Key);
  if (Result == EFI_NOT_FOUND) {
    if (Key.ScanCode <= SCAN_PAGE_DOWN) {
      Result = Edit(Key);
    } else if (Key.ScanCode >= SCAN_F1 && Key.ScanCode <= SCAN_F12) {
      Result = EdBarMenuDispatchFunctionKey(Key);
    } else {
      EdBarStatusSetString(u"Unknown Command");
      *Known = FALSE;
      Result = EFI_SUCCESS;
    }
  }
  const CHAR16* Message = EdBarStatusGetString();
  if (EFI_ERROR(Result) && Result != EFI_OUT_OF_RESOURCES && (!Message || Message[0] == 0)) {
    EdBarStatusSetString(u"Disk Error. Try Again");
  }
  return Result;
}

EFI_SIMPLE_POINTER_PROTOCOL* EdFindPointer() {
  EFI_GUID* Guid = const_cast<EFI_GUID*>(&EFI_SIMPLE_POINTER_PROTOCOL_GUID);
  EFI_SIMPLE_POINTER_PROTOCOL* Pointer = nullptr;
  if (!EFI_ERROR(
          LibBootServices->HandleProtocol(LibSystemTable->ConsoleInHandle, Guid, reinterpret_cast<void**>(&Pointer)))) {
    return Pointer;
  }
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles))) return nullptr;
  Pointer = nullptr;
  for (UINTN At = 0; At < Count && !Pointer; ++At) {
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[At], Guid, reinterpret_cast<void**>(&Pointer)))) {
      Pointer = nullptr;
    }
  }
  LibBootServices->FreePool(Handles);
  return Pointer;
}

INT32 EdPointerScale(INT32 Motion, INT32& Sum, UINT64 Cells, UINT64 Resolution) {
  if (Resolution == 0 || Cells == 0) return 0;
  const INT32 Total = Sum + Motion;
  const INT32 Divisor = INT32(Resolution * 50);
  const INT32 Scaled = INT32(Cells) * Total;
  Sum = (Scaled % Divisor) / INT32(Cells);
  return Scaled / Divisor;
}

void EdShowHelp(EFI_HII_HANDLE Hii, const EFI_STRING_ID* Lines, UINTN Count, UINTN LastRow) {
  for (UINTN At = 0; At < Count; ++At) {
    PoolPtr<CHAR16> Line(HiiStringGetBestLang(Hii, Lines[At], nullptr));
    if (!Line) continue;
    // Written as it stands, without the line's own end.
    for (CHAR16* Char = Line.Get(); *Char; ++Char) {
      if (*Char == u'\r' || *Char == u'\n') *Char = 0;
    }
    if (At + 2 < LastRow) EdPrintAt(1, At + 2, Line.Get());
  }
  for (;;) {
    UINTN Index;
    LibBootServices->WaitForEvent(1, &LibSystemTable->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    if (!EFI_ERROR(EdReadKey(&Key)) && Key.UnicodeChar == 0x17) return;
  }
}
