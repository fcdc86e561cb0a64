// Redirection: the operators of a line are found, cut off, checked against each other and a running pipe, and
// their targets opened; the command's standard handles and the system table's consoles are swapped for its run
// and put back afterwards.
#include "shell/core/redirection/redirection.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"
#include "shell_strings.h"

namespace {

enum STREAM : UINT8 { STREAM_IN, STREAM_OUT, STREAM_ERR, STREAM_COUNT };
enum TARGET_KIND : UINT8 { TARGET_FILE, TARGET_VARIABLE, TARGET_KIND_COUNT };

struct REDIRECTION_OPERATOR {
  const CHAR16* Text;  // with its surrounding blanks
  STREAM Stream;
  TARGET_KIND Kind;
  BOOLEAN Append;
  BOOLEAN Ascii;
  BOOLEAN Alternative;  // of the group of which only the first found is taken
};

// In the order in which they are searched.
constexpr REDIRECTION_OPERATOR OPERATORS[] = {
    {u" 2>>v ", STREAM_ERR, TARGET_VARIABLE, TRUE, FALSE, FALSE},
    {u" 1>>v ", STREAM_OUT, TARGET_VARIABLE, TRUE, FALSE, TRUE},
    {u" >>v ", STREAM_OUT, TARGET_VARIABLE, TRUE, FALSE, TRUE},
    {u" >v ", STREAM_OUT, TARGET_VARIABLE, FALSE, FALSE, TRUE},
    {u" 1>>a ", STREAM_OUT, TARGET_FILE, TRUE, TRUE, FALSE},
    {u" 1>> ", STREAM_OUT, TARGET_FILE, TRUE, FALSE, FALSE},
    {u" >> ", STREAM_OUT, TARGET_FILE, TRUE, FALSE, FALSE},
    {u" >>a ", STREAM_OUT, TARGET_FILE, TRUE, TRUE, FALSE},
    {u" 1>a ", STREAM_OUT, TARGET_FILE, FALSE, TRUE, FALSE},
    {u" >a ", STREAM_OUT, TARGET_FILE, FALSE, TRUE, FALSE},
    {u" 2>> ", STREAM_ERR, TARGET_FILE, TRUE, FALSE, FALSE},
    {u" 2>v ", STREAM_ERR, TARGET_VARIABLE, FALSE, FALSE, FALSE},
    {u" 1>v ", STREAM_OUT, TARGET_VARIABLE, FALSE, FALSE, FALSE},
    {u" 2>a ", STREAM_ERR, TARGET_FILE, FALSE, TRUE, FALSE},
    {u" 2> ", STREAM_ERR, TARGET_FILE, FALSE, FALSE, FALSE},
    {u" 1> ", STREAM_OUT, TARGET_FILE, FALSE, FALSE, FALSE},
    {u" > ", STREAM_OUT, TARGET_FILE, FALSE, FALSE, FALSE},
    {u" < ", STREAM_IN, TARGET_FILE, FALSE, FALSE, FALSE},
    {u" <a ", STREAM_IN, TARGET_FILE, FALSE, TRUE, FALSE},
    {u" <v ", STREAM_IN, TARGET_VARIABLE, FALSE, FALSE, FALSE},
};

constexpr UINTN NO_TARGET = ~UINTN(0);
constexpr UINT8 UNICODE_TAG[2] = {0xFF, 0xFE};

// What the operators of one line asked for. Names are pool copies, each cut out of its own copy of the line.
struct REDIRECTIONS {
  UINTN TargetAt[STREAM_COUNT][TARGET_KIND_COUNT];
  PoolPtr<CHAR16> Names[STREAM_COUNT][TARGET_KIND_COUNT];
  BOOLEAN Append[STREAM_COUNT];
  BOOLEAN Ascii[STREAM_COUNT];
};

const CHAR16* NameOf(const REDIRECTIONS& Wanted, STREAM Stream, TARGET_KIND Kind) {
  return Wanted.Names[Stream][Kind].Get();
}

BOOLEAN EqualNoCase(const CHAR16* First, const CHAR16* Second) {
  for (; *First && *Second; ++First, ++Second) {
    if (StrCharUpcase(*First) != StrCharUpcase(*Second)) return FALSE;
  }
  return *First == *Second;
}

// Only this exact name is the NUL file.
BOOLEAN IsNul(const CHAR16* Name) { return Name && StrCompare(Name, u"NUL") == 0; }

SHELL_SPLIT_NODE* TopPipe() {
  LIST_LINK* Head = &ShellCore.SplitStack.Link;
  if (!Head->Next || ListIsEmpty(Head)) return nullptr;
  return reinterpret_cast<SHELL_SPLIT_NODE*>(ListFirst(Head));
}

// Finds the operators in Copy (quoted text blanked), blanking each one taken; the lowest position is the first.
EFI_STATUS FindOperators(CHAR16* Copy, REDIRECTIONS& Wanted, UINTN* First) {
  BOOLEAN AlternativeTaken = FALSE;
  for (const REDIRECTION_OPERATOR& Operator : OPERATORS) {
    if (Operator.Alternative && AlternativeTaken) continue;
    CHAR16* Found = StrFind(Copy, Operator.Text);
    if (!Found) continue;
    AlternativeTaken |= Operator.Alternative;
    const UINTN Position = UINTN(Found - Copy);
    const UINTN Length = StrLength(Operator.Text);
    if (Position < *First) *First = Position;
    MemFill16(Found, Length * sizeof(CHAR16), u' ');
    if (Wanted.TargetAt[Operator.Stream][Operator.Kind] != NO_TARGET) return EFI_INVALID_PARAMETER;
    Wanted.TargetAt[Operator.Stream][Operator.Kind] = Position + Length;
    if (Operator.Append) Wanted.Append[Operator.Stream] = TRUE;
    if (Operator.Ascii) Wanted.Ascii[Operator.Stream] = TRUE;
    if (StrFind(Found, Operator.Text)) return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Each target's name from its own copy of the line's text, so that neighbouring names do not overlap.
EFI_STATUS CutNames(const CHAR16* Line, REDIRECTIONS& Wanted) {
  for (UINTN Stream = 0; Stream < STREAM_COUNT; ++Stream) {
    for (UINTN Kind = 0; Kind < TARGET_KIND_COUNT; ++Kind) {
      const UINTN At = Wanted.TargetAt[Stream][Kind];
      if (At == NO_TARGET) continue;
      const CHAR16* Text = Line + At;
      PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Text), Text)));
      if (!Copy) return EFI_OUT_OF_RESOURCES;
      CHAR16* Name = Kind == TARGET_FILE ? ShellGetRedirTargetName(Copy.Get()) : ShellGetRedirVarName(Copy.Get());
      if (!Name) return EFI_INVALID_PARAMETER;
      Wanted.Names[Stream][Kind].Reset(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Name), Name)));
      if (!Wanted.Names[Stream][Kind]) return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// Whether a file exists and is not empty, and whether it begins with the UCS-2 tag.
struct FILE_TAG_STATE {
  BOOLEAN HasData;
  BOOLEAN Tagged;
};

FILE_TAG_STATE TagStateOf(const CHAR16* Name) {
  FILE_TAG_STATE State{};
  if (IsNul(Name)) return State;
  SHELL_FILE_HANDLE File;
  if (EFI_ERROR(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0))) return State;
  UINT64 Size = 0;
  State.HasData = !EFI_ERROR(ShellLibGetFileSize(File, &Size)) && Size > 0;
  ShellLibCloseFile(&File);
  State.Tagged = State.HasData && ShellFileHasUnicodeTag(Name) == EFI_SUCCESS;
  return State;
}

BOOLEAN BothEqual(const CHAR16* First, const CHAR16* Second) { return First && Second && EqualNoCase(First, Second); }

EFI_STATUS CheckConflicts(const CHAR16* Line, const REDIRECTIONS& Wanted) {
  for (UINTN Kind = 0; Kind < TARGET_KIND_COUNT; ++Kind) {
    const auto K = TARGET_KIND(Kind);
    if (BothEqual(NameOf(Wanted, STREAM_IN, K), NameOf(Wanted, STREAM_OUT, K)) ||
        BothEqual(NameOf(Wanted, STREAM_IN, K), NameOf(Wanted, STREAM_ERR, K)) ||
        BothEqual(NameOf(Wanted, STREAM_OUT, K), NameOf(Wanted, STREAM_ERR, K))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Redirected = [&](STREAM Stream) {
    return NameOf(Wanted, Stream, TARGET_FILE) || NameOf(Wanted, Stream, TARGET_VARIABLE);
  };
  if (const SHELL_SPLIT_NODE* Pipe = TopPipe()) {
    if ((Pipe->PipeIn && Redirected(STREAM_IN)) || (Pipe->PipeOut && Redirected(STREAM_OUT))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (UINTN Stream = 0; Stream < STREAM_COUNT; ++Stream) {
    if (NameOf(Wanted, STREAM(Stream), TARGET_FILE) && NameOf(Wanted, STREAM(Stream), TARGET_VARIABLE)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const STREAM Stream : {STREAM_OUT, STREAM_ERR}) {
    const CHAR16* Variable = NameOf(Wanted, Stream, TARGET_VARIABLE);
    if (Variable && !ShellEnvIsVolatile(Variable)) return EFI_INVALID_PARAMETER;
  }
  if (StrFind(Line, u"connect -r") && (Redirected(STREAM_OUT) || Redirected(STREAM_ERR))) {
    return EFI_INVALID_PARAMETER;
  }
  // An append must not mix encodings; an empty file takes either (it gets the tag when UCS-2 is appended).
  for (const STREAM Stream : {STREAM_OUT, STREAM_ERR}) {
    const CHAR16* File = NameOf(Wanted, Stream, TARGET_FILE);
    if (!File || !Wanted.Append[Stream]) continue;
    const FILE_TAG_STATE State = TagStateOf(File);
    if (State.HasData && State.Tagged == Wanted.Ascii[Stream]) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpenOutputFile(const CHAR16* Name, BOOLEAN Append, BOOLEAN Ascii, SHELL_FILE_HANDLE* Handle) {
  if (IsNul(Name)) return ShellLibOpenFileByName(Name, Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  // A directory is never a target: deleting it by name first would remove it.
  if (ShellLibIsDirectory(Name) == EFI_SUCCESS) return EFI_INVALID_PARAMETER;
  if (!Append) ShellLibShellProtocol->DeleteFileByName(Name);
  SHELL_FILE_HANDLE File = nullptr;
  TRY(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0));
  if (!File) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Append) {
    if (!Ascii) Status = ShellWriteUnicodeTag(File);
  } else {
    UINT64 Size = 0;
    Status = ShellLibGetFileSize(File, &Size);
    if (!EFI_ERROR(Status))
      Status = Size == 0 && !Ascii ? ShellWriteUnicodeTag(File) : ShellLibSetFilePosition(File, Size);
  }
  if (!EFI_ERROR(Status) && Ascii) {
    SHELL_FILE_HANDLE Wrapped = WrapFileCreate(File, FALSE);
    if (!Wrapped) Status = EFI_OUT_OF_RESOURCES;
    if (Wrapped) File = Wrapped;
  }
  if (EFI_ERROR(Status)) {
    ShellLibCloseFile(&File);
    return Status;
  }
  *Handle = File;
  return EFI_SUCCESS;
}

EFI_STATUS DeleteVariable(const CHAR16* Name) {
  const EFI_STATUS Status =
      LibRuntimeServices->SetVariable(Name, &SHELL_ENV_VARIABLE_GUID, SHELL_ENV_VOLATILE, 0, nullptr);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// Makes Handle the command's stream and a console over it the system table's.
EFI_STATUS UseOutput(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, STREAM Stream, SHELL_FILE_HANDLE Handle) {
  EFI_SYSTEM_TABLE* St = LibSystemTable;
  if (Stream == STREAM_ERR) {
    Parameters->StdErr = Handle;
    CONOUT_FILE* Console = ConOutFileCreate(Handle, &St->StandardErrorHandle, St->StdErr);
    if (!Console) return EFI_OUT_OF_RESOURCES;
    St->StdErr = ConOutFileProtocol(Console);
  } else {
    Parameters->StdOut = Handle;
    CONOUT_FILE* Console = ConOutFileCreate(Handle, &St->ConsoleOutHandle, St->ConOut);
    if (!Console) return EFI_OUT_OF_RESOURCES;
    St->ConOut = ConOutFileProtocol(Console);
  }
  return EFI_SUCCESS;
}

EFI_STATUS UseInput(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, SHELL_FILE_HANDLE Handle, BOOLEAN Ascii) {
  Parameters->StdIn = Handle;
  CONIN_FILE* Console = ConInFileCreate(Handle, &LibSystemTable->ConsoleInHandle, Ascii);
  if (!Console) return EFI_OUT_OF_RESOURCES;
  LibSystemTable->ConIn = ConInFileProtocol(Console);
  return EFI_SUCCESS;
}

EFI_STATUS OpenFileOutput(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, const REDIRECTIONS& Wanted, STREAM Stream) {
  const CHAR16* Name = NameOf(Wanted, Stream, TARGET_FILE);
  if (!Name) return EFI_SUCCESS;
  SHELL_FILE_HANDLE Handle;
  TRY(OpenOutputFile(Name, Wanted.Append[Stream], Wanted.Ascii[Stream], &Handle));
  return UseOutput(Parameters, Stream, Handle);
}

EFI_STATUS OpenVariableOutput(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, const REDIRECTIONS& Wanted, STREAM Stream) {
  const CHAR16* Name = NameOf(Wanted, Stream, TARGET_VARIABLE);
  if (!Name) return EFI_SUCCESS;
  if (!Wanted.Append[Stream]) TRY(DeleteVariable(Name));
  SHELL_FILE_HANDLE Handle = VarFileCreate(Name);
  if (!Handle) return EFI_OUT_OF_RESOURCES;
  return UseOutput(Parameters, Stream, Handle);
}

EFI_STATUS OpenInput(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, const REDIRECTIONS& Wanted) {
  if (const CHAR16* Variable = NameOf(Wanted, STREAM_IN, TARGET_VARIABLE)) {
    SHELL_FILE_HANDLE Handle = VarFileCreate(Variable);
    if (!Handle) return EFI_OUT_OF_RESOURCES;
    // The variable must exist and hold something.
    UINTN Size = 0;
    if (Handle->Read(Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      Handle->Close(Handle);
      return EFI_INVALID_PARAMETER;
    }
    return UseInput(Parameters, Handle, FALSE);
  }
  const CHAR16* Name = NameOf(Wanted, STREAM_IN, TARGET_FILE);
  if (!Name) return EFI_SUCCESS;
  SHELL_FILE_HANDLE Handle;
  TRY(ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ, 0));
  if (!Wanted.Ascii[STREAM_IN]) {
    ShellSkipUnicodeTag(&Handle);
  } else {
    SHELL_FILE_HANDLE Wrapped = WrapFileCreate(Handle, FALSE);
    if (!Wrapped) {
      ShellLibCloseFile(&Handle);
      return EFI_OUT_OF_RESOURCES;
    }
    Handle = Wrapped;
  }
  return UseInput(Parameters, Handle, Wanted.Ascii[STREAM_IN]);
}

EFI_STATUS OpenTargets(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, const REDIRECTIONS& Wanted) {
  TRY(OpenFileOutput(Parameters, Wanted, STREAM_ERR));
  TRY(OpenFileOutput(Parameters, Wanted, STREAM_OUT));
  TRY(OpenVariableOutput(Parameters, Wanted, STREAM_OUT));
  TRY(OpenVariableOutput(Parameters, Wanted, STREAM_ERR));
  return OpenInput(Parameters, Wanted);
}

// *Redundant tells a repeated operator from a target that is not found: both are EFI_NOT_FOUND.
EFI_STATUS Redirect(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, CHAR16* Line, SHELL_FILE_HANDLE* SavedStdIn,
                    SHELL_FILE_HANDLE* SavedStdOut, SHELL_FILE_HANDLE* SavedStdErr, BOOLEAN* Redundant) {
  PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(Line), Line)));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  const UINTN Length = StrLength(Line);
  UINTN First = Length;
  ShellBlankQuotedText(Copy.Get());

  if (const SHELL_SPLIT_NODE* Pipe = TopPipe()) {
    if (Pipe->PipeIn) Parameters->StdIn = Pipe->PipeIn;
    if (Pipe->PipeOut) Parameters->StdOut = Pipe->PipeOut;
  }

  REDIRECTIONS Wanted{};
  MemFill(Wanted.TargetAt, sizeof(Wanted.TargetAt), 0xFF);
  const EFI_STATUS Found = FindOperators(Copy.Get(), Wanted, &First);
  *Redundant = Found == EFI_NOT_FOUND;
  TRY(Found);
  MemCopy(Copy.Get(), Line, StrByteSize(Line));
  if (First < Length) Line[First] = 0;
  TRY(CutNames(Copy.Get(), Wanted));
  if (const EFI_STATUS Conflict = CheckConflicts(Copy.Get(), Wanted); EFI_ERROR(Conflict)) {
    Parameters->StdIn = *SavedStdIn;
    Parameters->StdOut = *SavedStdOut;
    Parameters->StdErr = *SavedStdErr;
    return Conflict;
  }
  return OpenTargets(Parameters, Wanted);
}

}  // namespace

EFI_STATUS ShellSetupRedirection(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, CHAR16* Line, SHELL_FILE_HANDLE* SavedStdIn,
                                 SHELL_FILE_HANDLE* SavedStdOut, SHELL_FILE_HANDLE* SavedStdErr,
                                 SAVED_CONSOLE_POINTERS* SavedConsole) {
  if (!Parameters || !SavedStdIn || !SavedStdOut || !SavedStdErr || !SavedConsole) return EFI_INVALID_PARAMETER;
  EFI_SYSTEM_TABLE* St = LibSystemTable;
  *SavedConsole = {St->ConIn,  St->ConsoleInHandle,    St->ConOut, St->ConsoleOutHandle,
                   St->StdErr, St->StandardErrorHandle};
  *SavedStdIn = Parameters->StdIn;
  *SavedStdOut = Parameters->StdOut;
  *SavedStdErr = Parameters->StdErr;
  if (!Line) return EFI_SUCCESS;

  BOOLEAN Redundant = FALSE;
  EFI_STATUS Status = Redirect(Parameters, Line, SavedStdIn, SavedStdOut, SavedStdErr, &Redundant);
  ShellUpdateSystemTableCrc(St);
  if (!EFI_ERROR(Status) && (!St->ConIn || !St->ConOut)) Status = EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    const EFI_STRING_ID Message = Redundant ? STR_SHELL_REDUNDANT_REDIRECTION : STR_SHELL_REDIRECT_FAILED;
    ShellLibPrintHii(-1, -1, nullptr, Message, ShellCore.HiiHandle);
  }
  return Status;
}

EFI_STATUS ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters, SHELL_FILE_HANDLE* SavedStdIn,
                                   SHELL_FILE_HANDLE* SavedStdOut, SHELL_FILE_HANDLE* SavedStdErr,
                                   SAVED_CONSOLE_POINTERS* SavedConsole) {
  if (!Parameters || !SavedStdIn || !SavedStdOut || !SavedStdErr || !SavedConsole) return EFI_INVALID_PARAMETER;
  const SHELL_SPLIT_NODE* Pipe = TopPipe();
  if (Parameters->StdIn != *SavedStdIn) {
    if (!Pipe || Parameters->StdIn != Pipe->PipeIn) ShellLibCloseFile(&Parameters->StdIn);
    Parameters->StdIn = *SavedStdIn;
  }
  if (Parameters->StdOut != *SavedStdOut) {
    if (!Pipe || Parameters->StdOut != Pipe->PipeOut) ShellLibCloseFile(&Parameters->StdOut);
    Parameters->StdOut = *SavedStdOut;
  }
  if (Parameters->StdErr != *SavedStdErr) {
    ShellLibCloseFile(&Parameters->StdErr);
    Parameters->StdErr = *SavedStdErr;
  }

  EFI_SYSTEM_TABLE* St = LibSystemTable;
  if (St->ConIn != SavedConsole->ConIn) {
    ConInFileClose(ConInFileFromProtocol(St->ConIn));
    St->ConIn = SavedConsole->ConIn;
    St->ConsoleInHandle = SavedConsole->ConsoleInHandle;
  }
  if (St->ConOut != SavedConsole->ConOut) {
    ConOutFileClose(ConOutFileFromProtocol(St->ConOut));
    St->ConOut = SavedConsole->ConOut;
    St->ConsoleOutHandle = SavedConsole->ConsoleOutHandle;
  }
  if (St->StdErr != SavedConsole->StdErr) {
    ConOutFileClose(ConOutFileFromProtocol(St->StdErr));
    St->StdErr = SavedConsole->StdErr;
    St->StandardErrorHandle = SavedConsole->StandardErrorHandle;
  }
  ShellUpdateSystemTableCrc(St);
  return EFI_SUCCESS;
}

void ShellUpdateSystemTableCrc(EFI_SYSTEM_TABLE* SystemTable) {
  if (!SystemTable || !SystemTable->BootServices) return;
  SystemTable->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  SystemTable->BootServices->CalculateCrc32(SystemTable, SystemTable->Hdr.HeaderSize, &Crc);
  SystemTable->Hdr.CRC32 = Crc;
}

EFI_STATUS ShellFileHasUnicodeTag(const CHAR16* FileName) {
  SHELL_FILE_HANDLE File;
  TRY(ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0));
  UINT64 Position = 0;
  ShellLibGetFilePosition(File, &Position);
  UINT8 Tag[2] = {};
  UINTN Size = sizeof(Tag);
  EFI_STATUS Status = ShellLibSetFilePosition(File, 0);
  if (!EFI_ERROR(Status)) Status = ShellLibReadFile(File, &Size, Tag);
  ShellLibSetFilePosition(File, Position);
  ShellLibCloseFile(&File);
  return !EFI_ERROR(Status) && Size == 2 && MemCompare(Tag, UNICODE_TAG, 2) == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

void ShellBlankQuotedText(CHAR16* Text) {
  if (!Text) return;
  BOOLEAN Quoted = FALSE;
  for (CHAR16* At = Text; *At; ++At) {
    if (At[0] == u'^' && At[1] == u'"') {
      if (Quoted) At[0] = At[1] = u' ';
      ++At;
    } else if (*At == u'"') {
      Quoted = !Quoted;
    } else if (Quoted) {
      *At = u' ';
    }
  }
}

CHAR16* ShellGetRedirTargetName(CHAR16* Text) {
  if (!Text) return nullptr;
  while (*Text == u' ') ++Text;
  CHAR16* Name = Text;
  CHAR16 End = u' ';
  if (*Text == u'"') {
    Name = Text + 1;
    End = u'"';
  }
  CHAR16* At = Name;
  while (*At && *At != End) ++At;
  *At = 0;
  return *Name ? Name : nullptr;
}

CHAR16* ShellGetRedirVarName(CHAR16* Text) {
  if (!Text) return nullptr;
  while (*Text == u' ') ++Text;
  if (*Text == u'%') {
    ++Text;
    CHAR16* Percent = Text;
    while (*Percent && *Percent != u'%') ++Percent;
    *Percent = 0;
  }
  return ShellGetRedirTargetName(Text);
}

void ShellSkipUnicodeTag(SHELL_FILE_HANDLE* File) {
  if (!File || !*File) return;
  UINT8 Tag[2] = {};
  UINTN Size = sizeof(Tag);
  if (EFI_ERROR(ShellLibReadFile(*File, &Size, Tag)) || Size != 2 || MemCompare(Tag, UNICODE_TAG, 2) != 0) {
    ShellLibSetFilePosition(*File, 0);
  }
}

EFI_STATUS ShellWriteUnicodeTag(SHELL_FILE_HANDLE File) {
  UINTN Size = sizeof(UNICODE_TAG);
  return ShellLibShellProtocol->WriteFile(File, &Size, const_cast<UINT8*>(UNICODE_TAG));
}
