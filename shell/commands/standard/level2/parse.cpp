// parse: prints one column of the matching lines of a standard-format output, read from a file or from a
// pipe.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"
#include "level2_strings.h"
#include "shell/commands/standard/level2/level2.h"
#include "shell/core/registry/command_registry.h"

namespace {

constexpr SHELL_OPTION_SPEC PARSE_PARAM_TABLE[] = {
    {u"-i", SHELL_OPTION_VALUE}, {u"-s", SHELL_OPTION_VALUE}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC PARSE = {.Name = u"parse", .Profile = &LEVEL2, .Options = PARSE_PARAM_TABLE};

constexpr UINT64 EVERY_INSTANCE = ~UINT64(0);
constexpr CHAR16 SHELL_COMMAND_TABLE[] = u"ShellCommand,";
constexpr CHAR16 STANDARD_INPUT[] = u">i";

BOOLEAN StartsWith(const CHAR16* Line, const CHAR16* Start) { return StrCompareN(Line, Start, StrLength(Start)) == 0; }

// A new pool string in which ^^ is ^ and ^" a double quote; any other ^ stays.
CHAR16* ParseUnescapeText(const CHAR16* Text, UINTN Length) {
  auto* Copy = static_cast<CHAR16*>(PoolAllocZeroed((Length + 1) * sizeof(CHAR16)));
  if (!Copy) return nullptr;
  CHAR16* To = Copy;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Text[Index] == u'^' && Index + 1 < Length && (Text[Index + 1] == u'^' || Text[Index + 1] == u'"')) ++Index;
    *To++ = Text[Index];
  }
  return Copy;
}

// One line of UCS-2 from standard input, read a character at a time up to a line feed; NULL at the end.
CHAR16* ParseReadLineAlloc(SHELL_FILE_HANDLE File) {
  CHAR16* Line = nullptr;
  UINTN Capacity = 0;
  for (;;) {
    CHAR16 Char[2] = {0, 0};
    UINTN Size = sizeof(CHAR16);
    if (EFI_ERROR(ShellLibShellProtocol->ReadFile(File, &Size, Char)) || Size < sizeof(CHAR16)) break;
    if (Char[0] == u'\n') {
      if (!Line) Line = ShellLibStrGrowCat(&Line, &Capacity, u"", 0);
      break;
    }
    if (!ShellLibStrGrowCat(&Line, &Capacity, Char, 1)) return nullptr;
  }
  if (Line) {
    UINTN Length = StrLength(Line);
    while (Length > 0 && Line[Length - 1] == u'\r') Line[--Length] = 0;
  }
  return Line;
}

struct PARSE_SOURCE {
  SHELL_FILE_HANDLE File;
  BOOLEAN FromStdIn;
  BOOLEAN Ascii;
};

CHAR16* NextLine(PARSE_SOURCE* Source) {
  if (Source->FromStdIn) return ParseReadLineAlloc(Source->File);
  if (CmdRegIsEndOfFile(Source->File)) return nullptr;
  return ShellLibReadLine(Source->File, &Source->Ascii);
}

SHELL_STATUS ParseScanFile(const SHELL_COMMAND& Command, const CHAR16* FileName, const CHAR16* TableName, UINT64 Column,
                           UINT64 TableInstance, UINT64 ShellCommandInstance, BOOLEAN FromStdIn) {
  PARSE_SOURCE Source = {.FromStdIn = FromStdIn};
  if (EFI_ERROR(ShellLibOpenFileByName(FileName, &Source.File, EFI_FILE_MODE_READ, 0))) {
    return Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, FileName);
  }
  if (!FromStdIn && ShellLibIsDirectory(FileName) == EFI_SUCCESS) {
    ShellLibCloseFile(&Source.File);
    return Command.Complain(SHELL_INVALID_PARAMETER, STR_NOT_A_FILE, FileName);
  }

  UINT64 Commands = 0;
  BOOLEAN Reached = ShellCommandInstance == 0;
  while (!Reached) {
    PoolPtr<CHAR16> Line(NextLine(&Source));
    if (!Line || (FromStdIn && !*Line.Get())) break;
    if (StartsWith(Line.Get(), SHELL_COMMAND_TABLE) && ++Commands == ShellCommandInstance) Reached = TRUE;
  }

  SHELL_STATUS Result = SHELL_SUCCESS;
  UINT64 Lines = 0;
  while (Reached) {
    PoolPtr<CHAR16> Line(NextLine(&Source));
    if (!Line || !*Line.Get() || StartsWith(Line.Get(), SHELL_COMMAND_TABLE)) break;
    if (!StartsWith(Line.Get(), TableName)) continue;
    ++Lines;
    if (TableInstance != EVERY_INSTANCE && Lines != TableInstance) continue;
    BOOLEAN OutOfMemory = FALSE;
    PoolPtr<CHAR16> Field(ParseLineField(Line.Get(), Column, &OutOfMemory));
    if (Field) {
      ShellLibPrintf(-1, -1, u"%s\r\n", Field.Get());
    } else if (OutOfMemory) {
      Result = Command.Complain(SHELL_OUT_OF_RESOURCES, STR_NO_MEMORY);
      break;
    } else {
      Result = Command.Complain(SHELL_INVALID_PARAMETER, STR_MISSING_FLAG_VALUE, u"Column Index");
    }
  }
  ShellLibCloseFile(&Source.File);
  return Result;
}

// Data waits on standard input when two bytes can be read from it without blocking.
BOOLEAN StdInHasData() {
  SHELL_FILE_HANDLE Input;
  if (EFI_ERROR(ShellLibOpenFileByName(STANDARD_INPUT, &Input, EFI_FILE_MODE_READ, 0))) return FALSE;
  UINT64 Position = 0;
  ShellLibGetFilePosition(Input, &Position);
  CHAR16 Char = 0;
  UINTN Size = sizeof(Char);
  const BOOLEAN Waiting = !EFI_ERROR(ShellLibShellProtocol->ReadFile(Input, &Size, &Char)) && Size == sizeof(Char);
  if (Waiting) ShellLibSetFilePosition(Input, Position);
  ShellLibCloseFile(&Input);
  return Waiting;
}

}  // namespace

CHAR16* ParseLineField(const CHAR16* Line, UINT64 Column, BOOLEAN* OutOfMemory) {
  *OutOfMemory = FALSE;
  if (Column == 0) return nullptr;
  const CHAR16* Start = Line;
  for (UINT64 Step = 1; Step < Column; ++Step) {
    const CHAR16* Next = StrFind(Start, u",\"");
    if (!Next) return nullptr;
    Start = Next + 1;
  }
  const CHAR16* End = StrFind(Start + (*Start == u'"' ? 1 : 0), u",\"");
  UINTN Length = End ? UINTN(End - Start) : StrLength(Start);
  while (Length > 0 && *Start == u' ') {
    ++Start;
    --Length;
  }
  if (Length > 0 && *Start == u'"') {
    ++Start;
    --Length;
  }
  if (Length > 0 && Start[Length - 1] == u'"') --Length;
  CHAR16* Field = ParseUnescapeText(Start, Length);
  if (!Field) *OutOfMemory = TRUE;
  return Field;
}

SHELL_STATUS EFIAPI CmdParse(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(PARSE);
  if (!Command.Begin()) return Command.Result();
  const BOOLEAN FromStdIn = StdInHasData();
  const UINTN Needed = FromStdIn ? 2 : 3;
  if (Command.Arguments() < Needed) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);
  if (Command.Arguments() > Needed) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_MANY);
  const UINTN First = FromStdIn ? 0 : 1;
  const CHAR16* FileName = FromStdIn ? STANDARD_INPUT : Command.Argument(1);
  const CHAR16* TableName = Command.Argument(First + 1);
  const UINT64 Column = ShellLibStrToUintn(Command.Argument(First + 2));
  const CHAR16* Instance = Command.Value(u"-i");
  const CHAR16* CommandInstance = Command.Value(u"-s");
  return ParseScanFile(Command, FileName, TableName, Column, Instance ? ShellLibStrToUintn(Instance) : EVERY_INSTANCE,
                       CommandInstance ? ShellLibStrToUintn(CommandInstance) : 1, FromStdIn);
}
