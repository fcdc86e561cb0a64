// The hexedit command: its command line, the editor's start and end, the main refresh, the key loop and the
// pointer, whose drag selects a block.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/commands/debug/editors/hex/hex_editor.h"
#include "shell/commands/debug/profile/debug1_profile.h"

HEXED_MAIN HexEdMain;
HEXED_MAIN HexEdMainCopy;
BOOLEAN HexEdEditorFirst;
BOOLEAN HexEdEditorExit;
BOOLEAN HexEdMouseAction;

namespace {

UINTN HexEdSavedAttribute;
INT32 HexEdSavedMode;

constexpr SHELL_OPTION_SPEC HEXEDIT_PARAM_TABLE[] = {
    {u"-f", SHELL_OPTION_FLAG},
    {u"-d", SHELL_OPTION_FLAG},
    {u"-m", SHELL_OPTION_FLAG},
    {nullptr, SHELL_OPTION_END},
};
constexpr SHELL_COMMAND_SPEC HEXEDIT = {.Name = u"hexedit", .Profile = &DEBUG1, .Options = HEXEDIT_PARAM_TABLE};
constexpr UINT64 FOUR_GIB = 0x100000000;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return LibSystemTable->ConOut; }
HEXED_BUFFER_IMAGE& B() { return HexEdImage; }
HEXED_MAIN& M() { return HexEdMain; }

// What the command line asks to edit.
struct HEXEDIT_SOURCE {
  HEXED_BUFFER_KIND Kind = HEXED_NO_SOURCE;
  const CHAR16* Name = nullptr;
  UINT64 Offset = 0;
  UINT64 Size = 0;
};

// The line of a block mark; 0 (unset) has a line of its own.
UINT64 MarkLine(UINT64 Position) { return (Position - 1) / HEXED_LINE_BYTES; }

// The block marks that a press, a drag step or a release leaves.
struct DRAG_STATE {
  BOOLEAN LeftButtonDown = FALSE;
  BOOLEAN DragArmed = FALSE;
  BOOLEAN BlockStartSet = FALSE;
  HEXED_POSITION Press = {};
  BOOLEAN LengthWarned = FALSE;
};

void ExtendBlockToCursor() {
  const UINT64 Position = HexEdCursorOffset() + 1;
  M().BlockEnd = Position >= M().BlockStart ? Position : 0;
}

void HandlePointer(DRAG_STATE& Drag) {
  if (!M().PointerPresent) return;
  EFI_SIMPLE_POINTER_STATE State;
  if (EFI_ERROR(M().PointerProtocol->GetState(M().PointerProtocol, &State))) return;
  const BOOLEAN WasDown = Drag.LeftButtonDown;
  if (EFI_ERROR(HexEdHandleMouseInput(State, &Drag.LeftButtonDown))) return;
  const UINT64 StartBefore = M().BlockStart, EndBefore = M().BlockEnd;
  if (!WasDown && Drag.LeftButtonDown) {
    Drag.Press = B().ByteCursor;
    Drag.DragArmed = TRUE;
  } else if (WasDown) {
    if (Drag.LeftButtonDown) {
      if (Drag.DragArmed && (State.RelativeMovementX != 0 || State.RelativeMovementY != 0)) {
        M().BlockStart = (Drag.Press.Row - 1) * HEXED_LINE_BYTES + Drag.Press.Column;
        M().BlockEnd = 0;
        Drag.BlockStartSet = TRUE;
        Drag.DragArmed = FALSE;
      } else if (!Drag.DragArmed) {
        ExtendBlockToCursor();
      }
    } else {
      if (Drag.BlockStartSet) {
        if (HexEdGetBufferSize() == 0) M().BlockStart = M().BlockEnd = 0;
        ExtendBlockToCursor();
        if (M().BlockEnd == 0) M().BlockStart = 0;
      }
      Drag.DragArmed = Drag.BlockStartSet = FALSE;
    }
    if (M().BlockStart != StartBefore || M().BlockEnd != EndBefore) {
      if (MarkLine(M().BlockStart) != MarkLine(StartBefore) || MarkLine(M().BlockEnd) != MarkLine(EndBefore)) {
        HexEdBufferNeedRefresh = TRUE;
      } else {
        HexEdOnlyLineNeedRefresh = TRUE;
      }
    }
  }
  HexEdMouseAction = TRUE;
  HexEdMouseNeedRefresh = TRUE;
}

// A disk or memory range stands for a fixed length: the user is told once each time an edit leaves it.
void GuardLength(DRAG_STATE& Drag) {
  if (B().SourceKind != HexEdImageCopy.SourceKind) {
    Drag.LengthWarned = FALSE;
    return;
  }
  UINT64 Expected;
  if (B().SourceKind == HEXED_DISK) {
    Expected = HexEdDisk.BlockSize * HexEdDisk.Size;
  } else if (B().SourceKind == HEXED_MEMORY) {
    Expected = HexEdMem.Size;
  } else {
    return;
  }
  const BOOLEAN Differs = HexEdGetBufferSize() != Expected;
  if (!Drag.LengthWarned && Differs) EdBarStatusSetString(u"Disk/Mem Buffer Length should not be changed");
  Drag.LengthWarned = Differs;
}

// The command line's numbers: decimal, "0x" hexadecimal, or hexadecimal when not decimal; -1 when none.
UINT64 Number(const CHAR16* Text) { return Text ? ShellLibStrToUintn(Text) : ~UINT64(0); }

SHELL_STATUS ChooseSource(const SHELL_COMMAND& Command, HEXEDIT_SOURCE& Source, PoolPtr<CHAR16>& MadeName) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  const UINTN Count = Command.Arguments() + 1;
  const auto Complain = [&](EFI_STRING_ID Message, auto... Arguments) {
    Status = Command.Complain(SHELL_INVALID_PARAMETER, Message, Arguments...);
  };
  if (Command.Flag(u"-d")) {
    if (Count < 4) {
      Complain(STR_GEN_TOO_FEW);
    } else if (Count > 4) {
      Complain(STR_GEN_TOO_MANY);
    } else {
      Source = {HEXED_DISK, Command.Argument(1), Number(Command.Argument(2)), Number(Command.Argument(3))};
    }
    if (Source.Kind == HEXED_DISK && (Source.Offset == ~UINT64(0) || Source.Size == ~UINT64(0))) {
      Complain(STR_GEN_NO_VALUE, u"-d");
    }
  }
  if (Command.Flag(u"-f") && Source.Kind == HEXED_NO_SOURCE) {
    if (Count < 2) {
      Complain(STR_GEN_TOO_FEW);
    } else if (Count > 2) {
      Complain(STR_GEN_TOO_MANY);
    } else if (!EdFileNameOk(Command.Argument(1))) {
      Complain(STR_GEN_PARAM_INV, Command.Argument(1) ? Command.Argument(1) : u"");
    } else {
      Source = {HEXED_FILE, Command.Argument(1)};
    }
  }
  if (Command.Flag(u"-m") && Source.Kind == HEXED_NO_SOURCE) {
    if (Count < 3) {
      Complain(STR_GEN_TOO_FEW);
    } else if (Count > 3) {
      Complain(STR_GEN_TOO_MANY);
    } else {
      // The whole range must be a number, not empty, and below 4 GiB, the limit of the memory back end.
      const UINT64 Offset = Number(Command.Argument(1)), Size = Number(Command.Argument(2));
      if (Offset >= FOUR_GIB) {
        Complain(STR_GEN_PARAM_INV, Command.Argument(1));
      } else if (Size == 0 || Size > FOUR_GIB - Offset) {
        Complain(STR_GEN_PARAM_INV, Command.Argument(2));
      } else {
        Source = {HEXED_MEMORY, nullptr, Offset, Size};
      }
    }
  }
  const CHAR16* Name = Command.Argument(1);
  if (Source.Kind == HEXED_NO_SOURCE && Name) {
    if (Count > 2) {
      Complain(STR_GEN_TOO_MANY);
    } else if (!EdFileNameOk(Name)) {
      Complain(STR_GEN_PARAM_INV, Name);
    } else {
      Source = {HEXED_FILE, Name};
    }
  } else if (Source.Kind == HEXED_NO_SOURCE && !Name && Status == SHELL_SUCCESS) {
    if (!ShellLibShellProtocol->GetCurDir(nullptr)) {
      Command.Complain(SHELL_NOT_FOUND, STR_GEN_NO_CWD);
      return SHELL_NOT_FOUND;
    }
    MadeName.Reset(EdMakeNewFileName(u"bin"));
    if (!MadeName) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
    Source = {HEXED_FILE, MadeName.Get()};
  }
  if (Status == SHELL_SUCCESS && Source.Kind == HEXED_NO_SOURCE) {
    Complain(STR_GEN_TOO_FEW);
  } else if (Status == SHELL_SUCCESS && Source.Kind == HEXED_FILE && !ShellLibGetCurDir(nullptr)) {
    Complain(STR_GEN_NO_CWD);
  }
  return Status;
}

}  // namespace

void HexEdDrawTitle(BOOLEAN Modified) {
  const CHAR16* Name = nullptr;
  UINT64 Offset = 0, Size = 0;
  if (B().SourceKind == HEXED_FILE) {
    Name = HexEdFile.FileName;
  } else if (B().SourceKind == HEXED_DISK) {
    Name = HexEdDisk.Name;
    Offset = HexEdDisk.Offset;
    Size = HexEdDisk.Size;
  } else if (B().SourceKind == HEXED_MEMORY) {
    Offset = HexEdMem.Offset;
    Size = HexEdMem.Size;
  }
  EdBarTitleRefresh(Name, B().SourceKind, HexEdFile.ReadOnly, Modified, UINTN(M().ScreenColumns), UINTN(M().ScreenRows),
                    UINTN(Offset), UINTN(Size));
}

INT32 HexEdMouseScaleX(INT32 Delta) {
  return EdPointerScale(Delta, M().PointerSumX, M().ScreenColumns, M().PointerProtocol->Mode->ResolutionX);
}

INT32 HexEdMouseScaleY(INT32 Delta) {
  return EdPointerScale(Delta, M().PointerSumY, M().ScreenRows, M().PointerProtocol->Mode->ResolutionY);
}

// The pointer stays on the hex columns of the text area.
void HexEdAdjustMousePosition(INT32 TextX, INT32 TextY) {
  HEXED_POSITION& Cell = B().PointerCell;
  INT64 Column = INT64(Cell.Column) + TextX;
  INT64 Row = INT64(Cell.Row) + TextY;
  if (Column < 10) Column = 10;
  if (Column > 57) Column = 57;
  const INT64 LastRow = INT64(M().ScreenRows) - 1;
  if (Row > LastRow) Row = LastRow;
  if (Row < 2) Row = 2;
  Cell = {UINT64(Row), UINT64(Column)};
}

EFI_STATUS HexEdHandleMouseInput(const EFI_SIMPLE_POINTER_STATE& State, BOOLEAN* LeftButtonDown) {
  BOOLEAN Action = FALSE;
  if (State.RelativeMovementX != 0 || State.RelativeMovementY != 0) {
    HexEdAdjustMousePosition(HexEdMouseScaleX(State.RelativeMovementX), HexEdMouseScaleY(State.RelativeMovementY));
    Action = TRUE;
  }
  if (!State.LeftButton) {
    if (*LeftButtonDown) Action = TRUE;
    *LeftButtonDown = FALSE;
    return Action ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  const UINT64 Column = B().PointerCell.Column;
  UINT64 ByteColumn = 0;
  BOOLEAN High = HexEdColumnToByte(Column, &ByteColumn);
  if (ByteColumn == 0) {
    // A blank cell counts as the next byte's high nibble.
    const INT64 Distance = INT64(Column) - 10;
    ByteColumn = Distance > 24 ? UINT64((Distance - 1) / 3 + 2) : Distance == 24 ? 9 : UINT64(Distance / 3 + 2);
    High = TRUE;
  }
  UINT64 Row = B().ByteCursor.Row + B().PointerCell.Row - B().ScreenCursor.Row;
  if (Row > B().LineCount) {
    Row = B().LineCount;
    High = TRUE;
  }
  const HEXED_LINE* Line = HexEdLineAtOffset(INT64(Row) - INT64(B().ByteCursor.Row));
  if (Line && Line->Size < ByteColumn) {
    if (*LeftButtonDown) {
      High = FALSE;
      if (Line->Size > 0) {
        ByteColumn = Line->Size;
      } else if (Row > 1) {
        --Row;
        ByteColumn = HEXED_LINE_BYTES;
      } else {
        ByteColumn = 1;
        High = TRUE;
      }
    } else {
      ByteColumn = Line->Size + 1;
      High = TRUE;
    }
  }
  HexEdMovePosition(Row, ByteColumn, High);
  B().PointerCell = B().ScreenCursor;
  *LeftButtonDown = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMainInit() {
  M() = {.BufferImage = &HexEdImage};
  HexEdMainCopy = {};
  HexEdSavedAttribute = UINTN(Out()->Mode->Attribute);
  HexEdSavedMode = Out()->Mode->Mode;
  M().TextColours = UINT32(HexEdSavedAttribute & 0xFF);
  UINTN Columns = 80, Rows = 25;
  Out()->QueryMode(Out(), UINTN(HexEdSavedMode), &Columns, &Rows);
  M().ScreenColumns = Columns;
  M().ScreenRows = Rows;
  M().PointerProtocol = EdFindPointer();
  M().PointerPresent = M().PointerProtocol != nullptr;

  const auto Fail = [](EFI_STRING_ID Message) {
    ShellLibPrintHii(-1, -1, nullptr, Message, Debug1HiiHandle);
    return EFI_LOAD_ERROR;
  };
  if (EFI_ERROR(EdBarTitleInit(u"UEFI HEXEDIT"))) return Fail(STR_HEXEDIT_INIT_MAIN_TITLEBAR_FAILED);
  if (EFI_ERROR(EdBarMenuSetControlTable(&HEXEDIT_CONTROL_KEY_TABLE))) {
    return Fail(STR_HEXEDIT_INIT_MAIN_MENU_FAILED);
  }
  if (EFI_ERROR(EdBarMenuInit(HEXEDIT_MENU_ITEMS))) return Fail(STR_HEXEDIT_INIT_MAIN_MENU_FAILED);
  if (EFI_ERROR(EdBarStatusInit())) return Fail(STR_HEXEDIT_INIT_MAIN_STATUS_FAILED);
  EdBarInputInit();
  if (EFI_ERROR(HexEdBufferImageInit())) return Fail(STR_HEXEDIT_INIT_MAIN_BUFFER_FAILED);
  if (EFI_ERROR(HexEdClipboardInit())) return Fail(STR_HEXEDIT_INIT_MAIN_CLIPBOARD_FAILED);
  Out()->ClearScreen(Out());
  Out()->EnableCursor(Out(), TRUE);
  HexEdEditorFirst = TRUE;
  HexEdEditorExit = FALSE;
  HexEdMouseAction = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdMainCleanup() {
  EdBarTitleCleanup();
  EdBarMenuCleanup();
  EdBarStatusCleanup();
  EdBarInputCleanup();
  if (EFI_ERROR(HexEdBufferImageCleanup())) {
    ShellLibPrintHii(-1, -1, nullptr, STR_HEXEDIT_BUFFER_CLEANUP_FAILED, Debug1HiiHandle);
  }
  if (EFI_ERROR(HexEdClipboardCleanup())) {
    ShellLibPrintHii(-1, -1, nullptr, STR_HEXEDIT_CLIPBOARD_CLEANUP_FAILED, Debug1HiiHandle);
  }
  if (Out()->Mode->Mode != HexEdSavedMode) Out()->SetMode(Out(), UINTN(HexEdSavedMode));
  Out()->SetAttribute(Out(), HexEdSavedAttribute);
  Out()->ClearScreen(Out());
  return EFI_SUCCESS;
}

void HexEdMainBackup() {
  HexEdMainCopy.BlockStart = M().BlockStart;
  HexEdMainCopy.BlockEnd = M().BlockEnd;
  HexEdBufferImageBackup();
}

EFI_STATUS HexEdMainRefresh() {
  const HEXED_BUFFER_IMAGE& Copy = HexEdImageCopy;
  BOOLEAN SourceChanged = FALSE;
  if (B().SourceKind == HEXED_DISK) {
    SourceChanged = HexEdDisk.Offset != HexEdDiskCopy.Offset || HexEdDisk.Size != HexEdDiskCopy.Size;
  } else if (B().SourceKind == HEXED_MEMORY) {
    SourceChanged = HexEdMem.Offset != HexEdMemCopy.Offset || HexEdMem.Size != HexEdMemCopy.Size;
  } else if (B().SourceKind == HEXED_FILE) {
    SourceChanged =
        HexEdFile.FileName && HexEdFileCopy.FileName && StrCompare(HexEdFile.FileName, HexEdFileCopy.FileName) != 0;
  }
  const BOOLEAN ReadOnlyChanged = HexEdFile.ReadOnly != HexEdFileCopy.ReadOnly;
  LibBootServices->Stall(50);
  if (HexEdEditorFirst || SourceChanged || ReadOnlyChanged || B().SourceKind != Copy.SourceKind ||
      B().Modified != Copy.Modified) {
    HexEdDrawTitle(B().Modified);
    HexEdBufferImageRefresh();
  }
  EdBarStatusRefresh(HexEdEditorFirst, UINTN(M().ScreenRows), UINTN(M().ScreenColumns), UINTN(-1), UINTN(-1), FALSE);
  HexEdBufferImageRefresh();
  if (HexEdEditorFirst) HexEdBufferImageRefresh();
  HexEdEditorFirst = FALSE;
  return EFI_SUCCESS;
}

EFI_STATUS HexEdKeyInput() {
  DRAG_STATE Drag;
  EFI_STATUS Status;
  do {
    // An idle editor sleeps until a key or the pointer has something.
    EdWaitForInput(M().PointerPresent ? M().PointerProtocol : nullptr);
    Status = EFI_SUCCESS;
    HexEdMouseAction = FALSE;
    HexEdMainBackup();
    HandlePointer(Drag);
    EFI_INPUT_KEY Key;
    if (!EFI_ERROR(EdReadKey(&Key))) {
      HexEdMouseNeedRefresh = TRUE;
      EdBarStatusSetRefresh();
      BOOLEAN Known = TRUE;
      Status = EdDispatchKey(Key, HexEdHandleScanCode, &Known);
      if (!Known) HexEdMouseNeedRefresh = FALSE;
    }
    GuardLength(Drag);
    HexEdMainRefresh();
  } while (Status != EFI_OUT_OF_RESOURCES && !HexEdEditorExit);
  return Status;
}

SHELL_STATUS EFIAPI CmdHexedit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(HEXEDIT);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  HEXEDIT_SOURCE Source;
  PoolPtr<CHAR16> MadeName;
  const SHELL_STATUS Checked = ChooseSource(Command, Source, MadeName);
  if (Checked != SHELL_SUCCESS) return Checked;

  EFI_STATUS Status = HexEdMainInit();
  if (EFI_ERROR(Status)) {
    Out()->ClearScreen(Out());
    Out()->EnableCursor(Out(), TRUE);
    Command.Say(STR_HEXEDIT_INIT_FAILED);
  } else {
    HexEdMainBackup();
    const CHAR16* Name = Source.Name ? Source.Name : u"";
    if (Source.Kind == HEXED_FILE) {
      Status = HexEdBufferImageRead(Name, nullptr, 0, 0, 0, 0, HEXED_FILE, FALSE);
    } else if (Source.Kind == HEXED_DISK) {
      Status = HexEdBufferImageRead(nullptr, Name, Source.Offset, Source.Size, 0, 0, HEXED_DISK, FALSE);
    } else {
      Status = HexEdBufferImageRead(nullptr, nullptr, 0, 0, Source.Offset, Source.Size, HEXED_MEMORY, FALSE);
    }
    if (!EFI_ERROR(Status)) {
      HexEdMainRefresh();
      Status = HexEdKeyInput();
    }
  }
  PoolPtr<CHAR16> Message;
  if (Status != EFI_OUT_OF_RESOURCES && EdBarStatusGetString()) {
    Message.Reset(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(EdBarStatusGetString()), EdBarStatusGetString())));
  }
  HexEdMainCleanup();
  if (!EFI_ERROR(Status)) return SHELL_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  if (Message && Message.Get()[0] != 0) {
    // The message is the editor's own text, printed as it stands.
    ShellLibPrintf(-1, -1, u"%s\r\n", Message.Get());
  } else {
    Command.Say(STR_HEXEDIT_UNKNOWN_EDITOR_ERROR);
  }
  return SHELL_UNSUPPORTED;
}
