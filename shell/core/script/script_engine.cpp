// Scripts: the whole file is loaded into lines, then each line runs through the dispatcher with %0-%9
// replaced, comments and labels skipped and the line echoed, until the end, an error, a break or an exit.
#include "shell/core/script/script_engine.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/parameters/parameters.h"
#include "shell/core/protocol/shell_protocol_instance.h"
#include "shell_strings.h"

namespace {
// Characters of one work buffer, terminator included.
constexpr UINTN LINE_ROOM = SHELL_SETTINGS.PrintBufferSize / sizeof(CHAR16);
constexpr const CHAR16* EMPTY_ARGUMENT = u"\"\"";

UINTN Depth;

CHAR16* PoolString(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// One line of the file, or *Line NULL at the end (a read that moves nothing is the end too).
EFI_STATUS ReadScriptLine(SHELL_FILE_HANDLE File, BOOLEAN* Ascii, PoolPtr<CHAR16>& Line) {
  Line.Reset();
  if (CmdRegIsEndOfFile(File)) return EFI_SUCCESS;
  UINT64 Before = 0;
  TRY(ShellLibGetFilePosition(File, &Before));
  UINTN Size = 0;
  EFI_STATUS Status = ShellLibReadLineBuffer(File, nullptr, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  PoolPtr<CHAR16> Text(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Text) return EFI_OUT_OF_RESOURCES;
  TRY(ShellLibReadLineBuffer(File, Text.Get(), &Size, FALSE, Ascii));
  UINT64 After = 0;
  TRY(ShellLibGetFilePosition(File, &After));
  if (After != Before) Line = std::move(Text);
  return EFI_SUCCESS;
}

EFI_STATUS LoadLines(SHELL_FILE_HANDLE File, SHELL_SCRIPT_RUN* Script) {
  BOOLEAN Ascii = FALSE;
  for (UINT64 Number = 1;; ++Number) {
    PoolPtr<CHAR16> Text;
    TRY(ReadScriptLine(File, &Ascii, Text));
    if (!Text) return EFI_SUCCESS;
    if (!Text[0] || Text[0] == u'#') continue;
    auto* Line = static_cast<SCRIPT_LINE*>(PoolAllocZeroed(sizeof(SCRIPT_LINE)));
    if (!Line) return EFI_OUT_OF_RESOURCES;
    Line->LineNumber = Number;
    Line->Text = Text.Release();
    ListInsertTail(&Script->Lines, &Line->Link);
  }
}

// The record of a script about to run, with every argument of the parameters copied.
SHELL_SCRIPT_RUN* NewScript(const CHAR16* Path) {
  auto* Script = static_cast<SHELL_SCRIPT_RUN*>(PoolAllocZeroed(sizeof(SHELL_SCRIPT_RUN)));
  if (!Script) return nullptr;
  ListInit(&Script->Lines);
  ListInit(&Script->ForVariables);
  Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(&Script->Lines);
  Script->Path = PoolString(Path);
  const EFI_SHELL_PARAMETERS_PROTOCOL* Parameters = ShellCore.OwnParameters;
  const UINTN Count = Parameters ? Parameters->Argc : 0;
  if (Count) {
    Script->Arguments = static_cast<CHAR16**>(PoolAllocZeroed(Count * sizeof(CHAR16*)));
    if (Script->Arguments) Script->ArgumentCount = Count;
  }
  bool Whole = Script->Path && (Count == 0 || Script->Arguments);
  for (UINTN Index = 0; Whole && Index < Count; ++Index) {
    Script->Arguments[Index] = PoolString(Parameters->Argv[Index]);
    Whole = Script->Arguments[Index] != nullptr;
  }
  if (Whole) return Script;
  CmdRegFreeScript(Script);
  return nullptr;
}

// Step 2 of a line: "^:" loses its '^', "^#" stays, the first other '#' ends the text.
void CutComment(CHAR16* Text) {
  CHAR16* Out = Text;
  for (CHAR16* In = Text; *In; ++In) {
    if (In[0] == u'^' && In[1] == u':') {
      *Out++ = *++In;
    } else if (In[0] == u'^' && In[1] == u'#') {
      *Out++ = *In++;
      *Out++ = *In;
    } else if (*In == u'#') {
      break;
    } else {
      *Out++ = *In;
    }
  }
  *Out = 0;
}

// %0-%9 from the script's arguments, then "%1"-"%9" left over become an empty quoted argument. A and B are work
// buffers of LINE_ROOM characters; the result ends in A.
EFI_STATUS SubstitutePositional(const SHELL_SCRIPT_RUN* Script, CHAR16* A, CHAR16* B) {
  CHAR16 Key[3] = {u'%', 0, 0};
  if (Script->Arguments) {
    const UINTN Reachable = Script->ArgumentCount < 10 ? UINTN(Script->ArgumentCount) : 10;
    for (UINTN Index = Reachable; Index-- > 0;) {
      Key[1] = CHAR16(u'0' + Index);
      // An empty argument stays one: it is given as an empty quoted one.
      const CHAR16* Value =
          Script->Arguments[Index] && *Script->Arguments[Index] ? Script->Arguments[Index] : EMPTY_ARGUMENT;
      TRY(ShellLibReplaceInBuffer(A, B, LINE_ROOM * sizeof(CHAR16), Key, Value, FALSE, FALSE));
      MemCopy(A, B, (StrLength(B) + 1) * sizeof(CHAR16));
    }
  }
  for (CHAR16 Digit = u'1'; Digit <= u'9'; ++Digit) {
    Key[1] = Digit;
    TRY(ShellLibReplaceInBuffer(A, B, LINE_ROOM * sizeof(CHAR16), Key, EMPTY_ARGUMENT, FALSE, FALSE));
    MemCopy(A, B, (StrLength(B) + 1) * sizeof(CHAR16));
  }
  return EFI_SUCCESS;
}

void EchoLine(const CHAR16* Text) {
  const CHAR16* Directory = ShellCore.OwnShell->GetEnv(u"cwd");
  if (Directory && StrLength(Directory) > 1)
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_PROMPT, ShellCore.HiiHandle, Directory);
  else
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_PROMPT_NO_DIRECTORY, ShellCore.HiiHandle);
  ShellLibPrintf(-1, -1, u"%s\r\n", Text);
}

EFI_STATUS RunText(CHAR16* Text) {
  if (*Text != u'@') {
    return ShellRunCommand(Text);
  }
  const BOOLEAN Echo = CmdRegGetEcho();
  CmdRegSetEcho(FALSE);
  const EFI_STATUS Status = ShellRunCommand(Text + 1);
  if (StrCompare(Text, u"@echo -off") != 0 && StrCompare(Text, u"@echo -on") != 0) CmdRegSetEcho(Echo);
  return Status;
}

enum class LINE_END { NEXT, STOP };

// Runs the current line; whether the script goes on.
LINE_END RunLine(SHELL_SCRIPT_RUN* Script, CHAR16* A, CHAR16* B) {
  if (StrLength(Script->CurrentLine->Text) >= LINE_ROOM) {
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_COMMAND_ERROR, ShellCore.HiiHandle, EFI_BUFFER_TOO_SMALL);
    return LINE_END::STOP;
  }
  StrCopySafe(A, LINE_ROOM, Script->CurrentLine->Text);
  CutComment(A);
  if (!*A) return LINE_END::NEXT;
  if (EFI_ERROR(SubstitutePositional(Script, A, B))) {
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_COMMAND_ERROR, ShellCore.HiiHandle, EFI_BUFFER_TOO_SMALL);
    return LINE_END::STOP;
  }
  CHAR16* Text = A;
  while (*Text == u' ') ++Text;
  if (*Text == u':' || !*Text) return LINE_END::NEXT;

  if (*Text != u'@' && CmdRegGetEcho()) EchoLine(A);
  const EFI_STATUS Status = RunText(Text);

  if (CmdRegGetScriptOnlyExit()) {
    CHAR16 Code[19];
    FormatSPrint(Code, sizeof(Code), u"0x%Lx", CmdRegGetExitCode());
    if (SHELL_SETTINGS.DebugByte & 0x04) ShellEnvSetWorker(u"debuglasterror", Code, TRUE);
    ShellEnvSetWorker(u"lasterror", Code, TRUE);
    CmdRegSetExit(FALSE, 0);
    return LINE_END::STOP;
  }
  if (ShellLibBreakRequested() || EFI_ERROR(Status) || CmdRegGetExit()) return LINE_END::STOP;
  return LINE_END::NEXT;
}

void RunLines(SHELL_SCRIPT_RUN* Script, CHAR16* A, CHAR16* B) {
  Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(ListFirst(&Script->Lines));
  while (!ListIsHead(&Script->Lines, &Script->CurrentLine->Link)) {
    SCRIPT_LINE* Ran = Script->CurrentLine;
    POOL_BUFFER_NODE Saved;
    ShellFreeListSave(&Saved);
    const LINE_END End = RunLine(Script, A, B);
    if (End == LINE_END::STOP) {
      ShellFreeListRestore(&Saved);
      return;
    }
    if (Script->CurrentLine == Ran) {
      Script->CurrentLine = reinterpret_cast<SCRIPT_LINE*>(ListNext(&Script->Lines, &Ran->Link));
      if (!ListIsHead(&Script->Lines, &Script->CurrentLine->Link)) Script->CurrentLine->Reset = TRUE;
    }
    ShellFreeListRestore(&Saved);
  }
}
}  // namespace

EFI_STATUS ShellRunScriptFile(const CHAR16* Path, SHELL_FILE_HANDLE File, const CHAR16* CommandLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL* Parameters) {
  // A handle given is the script itself: its name need not open (startup.nsh runs before any directory).
  if (!File && EFI_ERROR(ShellLibIsFile(Path))) return EFI_INVALID_PARAMETER;
  CHAR16** SavedArgv = nullptr;
  UINTN SavedArgc = 0;
  EFI_STATUS Status = ShellParamsSwapArgv(Parameters, CommandLine, SHELL_COMMAND_SCRIPT, &SavedArgv, &SavedArgc);
  if (!EFI_ERROR(Status)) {
    if (File) {
      Status = ShellRunScriptHandle(File, Path);
    } else {
      SHELL_FILE_HANDLE Opened = nullptr;
      Status = ShellLibOpenFileByName(Path, &Opened, EFI_FILE_MODE_READ, 0);
      if (!EFI_ERROR(Status)) {
        Status = ShellRunScriptHandle(Opened, Path);
        ShellLibCloseFile(&Opened);
      }
    }
  }
  ShellParamsRestoreArgv(Parameters, &SavedArgv, &SavedArgc);
  return Status;
}

EFI_STATUS ShellRunScriptHandle(SHELL_FILE_HANDLE File, const CHAR16* Path) {
  if (Depth >= SHELL_SCRIPT_MAX_DEPTH) return EFI_OUT_OF_RESOURCES;
  const BOOLEAN EchoAtEntry = CmdRegGetEcho();
  SHELL_SCRIPT_RUN* Script = NewScript(Path);
  if (!Script) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Loaded = LoadLines(File, Script);
  if (EFI_ERROR(Loaded)) {
    CmdRegFreeScript(Script);
    return Loaded;
  }
  if (!CmdRegScriptPushPop(Script)) {
    CmdRegFreeScript(Script);
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> A(static_cast<CHAR16*>(PoolAllocZeroed(LINE_ROOM * sizeof(CHAR16))));
  PoolPtr<CHAR16> B(static_cast<CHAR16*>(PoolAllocZeroed(LINE_ROOM * sizeof(CHAR16))));
  if (!A || !B) {
    CmdRegScriptPushPop(nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  ++Depth;
  RunLines(Script, A.Get(), B.Get());
  --Depth;
  if (!CmdRegScriptPushPop(nullptr)) CmdRegSetEcho(EchoAtEntry);
  return EFI_SUCCESS;
}
