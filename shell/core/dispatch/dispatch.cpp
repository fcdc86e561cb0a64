// Running one command line: comments cut, the line prepared, pipes run as chains, and the first word run as an
// internal command, a script, an image or a drive change with its redirections; "lasterror" kept current.
#include "shell/core/dispatch/dispatch.h"

#include "foundation/collections/sort.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell/core/parameters/parameters.h"
#include "shell/core/protocol/shell_protocol_instance.h"
#include "shell/core/redirection/redirection.h"
#include "shell/core/script/script_engine.h"
#include "shell_strings.h"

namespace {
constexpr const CHAR16* SCRIPT_ONLY_KEYWORDS[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

CHAR16* PoolString(const CHAR16* Text) { return static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)); }

// Cuts the line at the first '#' that no '^' escapes.
void CutComment(CHAR16* Line) {
  for (CHAR16* At = Line; *At; ++At) {
    if (At[0] == u'^' && At[1] == u'#') {
      ++At;
    } else if (*At == u'#') {
      *At = 0;
      return;
    }
  }
}

// The line's first word, quotes removed and escapes resolved, in a pool buffer of the line's size.
EFI_STATUS FirstWord(CHAR16* Line, PoolPtr<CHAR16>& Word) {
  const UINTN Size = StrByteSize(Line);
  Word.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Size)));
  if (!Word) return EFI_OUT_OF_RESOURCES;
  CHAR16* Walker = Line;
  CHAR16* Buffer = Word.Get();
  return ShellGetNextParam(&Walker, &Buffer, Size, TRUE);
}

void NotRecognized(const CHAR16* Word) {
  ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_NOT_RECOGNIZED, ShellCore.HiiHandle, Word);
  ShellSetLastError(14);
}

// A pipe part: the variables were substituted once for the whole line, so only alias and help switch remain.
EFI_STATUS PreparePipePart(CHAR16** Line) {
  ShellTrimBlanks(Line);
  TRY(ShellSubstituteAlias(Line));
  ShellTrimBlanks(Line);
  if (StrFind(*Line, u"?")) ShellRewriteHelpSwitch(Line);
  ShellTrimBlanks(Line);
  return EFI_SUCCESS;
}

// Whether Text is an 'a' marker: an 'a' followed by a blank or the end.
bool IsAsciiMarker(const CHAR16* Text) { return Text[0] == u'a' && (Text[1] == u' ' || Text[1] == 0); }

EFI_STATUS RunLine(const CHAR16* Line, UINT64* CommandStatus, bool PipePart);
}  // namespace

EFI_STATUS ShellRunCommand(const CHAR16* Line) { return ShellRunCommandLine(Line, nullptr); }

EFI_STATUS ShellRunCommandLine(const CHAR16* Line, UINT64* CommandStatus) {
  return RunLine(Line, CommandStatus, false);
}

namespace {
EFI_STATUS RunLine(const CHAR16* Line, UINT64* CommandStatus, bool PipePart) {
  if (!Line || !*Line) return EFI_SUCCESS;
  CHAR16* Copy = PoolString(Line);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  Defer FreeCopy([&] { PoolFree(Copy); });
  ShellTrimBlanks(&Copy);
  CutComment(Copy);
  ShellTrimBlanks(&Copy);
  if (!*Copy) return EFI_SUCCESS;

  if (PipePart) {
    TRY(PreparePipePart(&Copy));
  } else if (ShellHasPipe(Copy)) {
    // Variables are substituted once, for the whole line; each part gets its alias and help switch.
    TRY(ShellSubstituteVariablesInPlace(&Copy));
    ShellTrimBlanks(&Copy);
  } else {
    TRY(ShellPrepareCommandLine(&Copy));
  }
  if (ShellHasPipe(Copy)) return ShellRunPipedLine(Copy);

  PoolPtr<CHAR16> Word;
  const EFI_STATUS Found = FirstWord(Copy, Word);
  if (Found == EFI_OUT_OF_RESOURCES) return Found;
  if (EFI_ERROR(Found)) {
    NotRecognized(u"");
    if (CommandStatus) *CommandStatus = EFI_NOT_FOUND;
    return EFI_SUCCESS;
  }
  const SHELL_COMMAND_TYPE Type = ShellGetCommandType(Word.Get());
  switch (Type) {
    case SHELL_COMMAND_INTERNAL:
    case SHELL_COMMAND_SCRIPT:
    case SHELL_COMMAND_IMAGE:
      return ShellRunWithRedirection(Type, Copy, Word.Get(), ShellCore.OwnParameters, CommandStatus);
    case SHELL_COMMAND_DRIVE_CHANGE: return ShellChangeDrive(Word.Get());
    default:
      NotRecognized(Word.Get());
      if (CommandStatus) *CommandStatus = EFI_NOT_FOUND;
      return EFI_SUCCESS;
  }
}
}  // namespace

SHELL_COMMAND_TYPE ShellGetCommandType(const CHAR16* Word) {
  if (CmdRegIsCommand(Word)) return SHELL_COMMAND_INTERNAL;
  if (!*Word) return SHELL_COMMAND_NONE;
  const UINTN Length = StrLength(Word);
  if (Word[Length - 1] == u':') {
    const CHAR16* Colon = StrFind(Word, u":");
    return !StrFind(Word, u" ") && Colon == Word + Length - 1 ? SHELL_COMMAND_DRIVE_CHANGE : SHELL_COMMAND_NONE;
  }
  PoolPtr<CHAR16> Path(ShellLibFindFileInPathExt(Word, u".NSH;.EFI"));
  if (!Path) return SHELL_COMMAND_NONE;
  const UINTN PathLength = StrLength(Path.Get());
  if (PathLength > 4 && ShellStrEqualNoCase(Path.Get() + PathLength - 4, u".NSH")) return SHELL_COMMAND_SCRIPT;
  return SHELL_COMMAND_IMAGE;
}

EFI_STATUS ShellRunPipedLine(CHAR16* Line) {
  EFI_STATUS Status = ShellVerifyPipeParts(Line);
  if (!EFI_ERROR(Status)) {
    SHELL_FILE_HANDLE Input = nullptr;
    if (!ListIsEmpty(&ShellCore.SplitStack.Link))
      Input = reinterpret_cast<SHELL_SPLIT_NODE*>(ListFirst(&ShellCore.SplitStack.Link))->PipeIn;
    Status = ShellRunPipe(Line, Input);
  }
  // A part that names nothing has had its own message.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND)
    ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_INVALID_PIPE, ShellCore.HiiHandle);
  return Status;
}

EFI_STATUS ShellVerifyPipeParts(CHAR16* Line) {
  for (CHAR16* Part = Line;;) {
    CHAR16* Pipe = ShellFindPipe(Part);
    if (!Pipe) return EFI_SUCCESS;
    TRY(ShellVerifyPipePart(Part));
    Part = Pipe + 1;
    while (*Part == u' ') ++Part;
    if (IsAsciiMarker(Part)) ++Part;
  }
}

EFI_STATUS ShellVerifyPipePart(CHAR16* Part) {
  CHAR16* Copy = PoolString(Part);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  Defer FreeCopy([&] { PoolFree(Copy); });
  if (CHAR16* Pipe = ShellFindPipe(Copy)) *Pipe = 0;
  TRY(PreparePipePart(&Copy));
  // An empty part is the pipe's own fault (message 12), found when the pipe runs.
  if (!*Copy) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Word;
  TRY(FirstWord(Copy, Word));
  if (ShellGetCommandType(Word.Get()) != SHELL_COMMAND_NONE) return EFI_SUCCESS;
  NotRecognized(Word.Get());
  return EFI_NOT_FOUND;
}

EFI_STATUS ShellRunPipe(CHAR16* Line, SHELL_FILE_HANDLE Input) {
  CHAR16* Pipe = ShellFindPipe(Line);
  if (!Pipe) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Right(PoolString(Pipe + 1));
  if (!Right) return EFI_OUT_OF_RESOURCES;
  const CHAR16 Saved = *Pipe;
  *Pipe = 0;
  PoolPtr<CHAR16> Left(PoolString(Line));
  *Pipe = Saved;
  if (!Left) return EFI_OUT_OF_RESOURCES;
  CHAR16* RightText = Right.Get();
  ShellTrimBlanks(&RightText);
  CHAR16* LeftText = Left.Get();
  ShellTrimBlanks(&LeftText);
  if (!*LeftText || !*RightText) return EFI_INVALID_PARAMETER;

  BOOLEAN Unicode = TRUE;
  if (IsAsciiMarker(RightText)) {
    Unicode = FALSE;
    RightText[0] = u' ';
    ShellTrimBlanks(&RightText);
    if (!*RightText) return EFI_INVALID_PARAMETER;
  }

  auto* Node = static_cast<SHELL_SPLIT_NODE*>(PoolAllocZeroed(sizeof(SHELL_SPLIT_NODE)));
  if (!Node) return EFI_OUT_OF_RESOURCES;
  Node->PipeIn = Input;
  Node->PipeOut = MemFileCreate(Unicode);
  if (!Node->PipeOut) {
    PoolFree(Node);
    return EFI_OUT_OF_RESOURCES;
  }
  CmdRegRememberFileHandle(Node->PipeOut, nullptr);
  ListInsertHead(&ShellCore.SplitStack.Link, &Node->Link);

  EFI_STATUS Status = RunLine(LeftText, nullptr, true);
  Node->PipeIn = Node->PipeOut;
  Node->PipeOut = nullptr;
  ShellCore.OwnShell->SetFilePosition(Node->PipeIn, 0);
  if (!EFI_ERROR(Status)) Status = RunLine(RightText, nullptr, true);

  ListRemove(&Node->Link);
  if (Node->PipeOut && Node->PipeOut != Input) ShellCore.OwnShell->CloseFile(Node->PipeOut);
  if (Node->PipeIn && Node->PipeIn != Input) ShellCore.OwnShell->CloseFile(Node->PipeIn);
  PoolFree(Node);
  return Status;
}

EFI_STATUS ShellChangeDrive(const CHAR16* Word) {
  const EFI_STATUS Status = ShellCore.OwnShell->SetCurDir(nullptr, Word);
  if (EFI_ERROR(Status)) ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_NOT_A_MAPPING, ShellCore.HiiHandle, Word);
  return Status;
}

EFI_STATUS ShellSetLastError(UINT32 Code) {
  CHAR16 Text[19];
  FormatSPrint(Text, sizeof(Text), u"0x%Lx", UINT64(Code));
  if (SHELL_SETTINGS.DebugByte & 0x04) ShellEnvSetWorker(u"debuglasterror", Text, TRUE);
  ShellEnvSetWorker(u"lasterror", Text, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS ShellRunWithRedirection(SHELL_COMMAND_TYPE Type, CHAR16* Line, CHAR16* FirstWord,
                                   EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, UINT64* CommandStatus) {
  SHELL_FILE_HANDLE SavedStdIn = nullptr, SavedStdOut = nullptr, SavedStdErr = nullptr;
  SAVED_CONSOLE_POINTERS SavedConsole{};
  EFI_STATUS Status = ShellSetupRedirection(Parameters, Line, &SavedStdIn, &SavedStdOut, &SavedStdErr, &SavedConsole);
  if (!EFI_ERROR(Status)) {
    ShellTrimBlanks(&Line);
    Status = ShellRunCommandByType(Type, Line, FirstWord, Parameters, CommandStatus);
  }
  if (EFI_ERROR(Status)) ShellLibPrintHii(-1, -1, nullptr, STR_SHELL_COMMAND_ERROR, ShellCore.HiiHandle, Status);
  ShellRestoreRedirection(Parameters, &SavedStdIn, &SavedStdOut, &SavedStdErr, &SavedConsole);
  return Status;
}

EFI_STATUS ShellRunCommandByType(SHELL_COMMAND_TYPE Type, CHAR16* Line, CHAR16* FirstWord,
                                 EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, UINT64* CommandStatus) {
  if (Type == SHELL_COMMAND_INTERNAL) return ShellRunInternalCommand(Line, FirstWord, Parameters, CommandStatus);
  if (Type != SHELL_COMMAND_SCRIPT && Type != SHELL_COMMAND_IMAGE) return EFI_SUCCESS;

  PoolPtr<CHAR16> Path;
  if (StrFind(FirstWord, u":") && !EFI_ERROR(ShellLibIsFile(FirstWord)))
    Path.Reset(PoolString(FirstWord));
  else
    Path.Reset(ShellLibFindFileInPathExt(FirstWord, u".NSH;.EFI"));
  if (!Path || !EFI_ERROR(ShellLibIsDirectory(Path.Get()))) {
    NotRecognized(FirstWord);
    if (CommandStatus) *CommandStatus = EFI_NOT_FOUND;
    return EFI_SUCCESS;
  }

  if (Type == SHELL_COMMAND_SCRIPT) {
    const EFI_STATUS Status = ShellRunScriptFile(Path.Get(), nullptr, Line, Parameters);
    if (CommandStatus) *CommandStatus = Status;
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = ShellCore.OwnShell->GetDevicePathFromFilePath(Path.Get());
  if (!DevicePath) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  EFI_HANDLE Parent = LibImageHandle;
  const EFI_STATUS Status = ShellRunImage(&Parent, DevicePath, Line, nullptr, &ExitStatus);
  PoolFree(DevicePath);
  // The caller of Execute gets the image's whole status; "lasterror" keeps its low 32 bits.
  const EFI_STATUS Full = EFI_ERROR(Status) ? Status : ExitStatus;
  if (CommandStatus) *CommandStatus = Full;
  ShellSetLastError(UINT32(Full));
  return Status;
}

EFI_STATUS ShellRunInternalCommand(CHAR16* Line, CHAR16* FirstWord, EFI_SHELL_PARAMETERS_PROTOCOL* Parameters,
                                   UINT64* CommandStatus) {
  PoolPtr<CHAR16> Copy(PoolString(Line));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  CHAR16* Out = Copy.Get();
  for (const CHAR16* In = Line; *In; ++In) {
    if (In[0] == u'^' && In[1] == u'#') continue;
    *Out++ = *In;
  }
  *Out = 0;

  CHAR16** SavedArgv = nullptr;
  UINTN SavedArgc = 0;
  EFI_STATUS Result = ShellParamsSwapArgv(Parameters, Copy.Get(), SHELL_COMMAND_INTERNAL, &SavedArgv, &SavedArgc);
  if (!EFI_ERROR(Result)) {
    SHELL_STATUS Status = SHELL_SUCCESS;
    BOOLEAN SetsLastError = FALSE;
    Result = CmdRegRunCommand(FirstWord, &Status, &SetsLastError);
    if (!EFI_ERROR(Result)) {
      if (CommandStatus) *CommandStatus = Status == SHELL_SUCCESS ? 0 : (UINT64(Status) | EFI_ERROR_BIT);
      if (SetsLastError) ShellSetLastError(Status);
      if (CmdRegGetExit())
        Result = Status;
      else if (Status != SHELL_SUCCESS && ShellIsScriptOnlyKeyword(FirstWord))
        Result = EFI_ABORTED;
      else if (CmdRegGetCurrentScript() && Status == SHELL_ABORTED)
        Result = EFI_ABORTED;
      else
        Result = EFI_SUCCESS;
    }
  }
  ShellParamsRestoreArgv(Parameters, &SavedArgv, &SavedArgc);
  if (CmdRegGetCurrentScript() && !ShellIsScriptOnlyKeyword(FirstWord) && Result != EFI_ABORTED) Result = EFI_SUCCESS;
  return Result;
}

BOOLEAN ShellStrEqualNoCase(const CHAR16* First, const CHAR16* Second) {
  return SortCompareStrNoCase(&First, &Second) == 0;
}

BOOLEAN ShellIsScriptOnlyKeyword(const CHAR16* Word) {
  for (const CHAR16* Keyword : SCRIPT_ONLY_KEYWORDS)
    if (ShellStrEqualNoCase(Word, Keyword)) return TRUE;
  return FALSE;
}
