// type: prints files as ASCII or UCS-2 text, control characters shown as '.'.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "level3_strings.h"
#include "shell/commands/standard/level3/level3_profile.h"
#include "shell/core/shell_core.h"

namespace {

constexpr SHELL_OPTION_SPEC TYPE_PARAM_TABLE[] = {
    {u"-a", SHELL_OPTION_FLAG}, {u"-u", SHELL_OPTION_FLAG}, {nullptr, SHELL_OPTION_END}};
constexpr SHELL_COMMAND_SPEC TYPE = {
    .Name = u"type", .Profile = &LEVEL3, .Options = TYPE_PARAM_TABLE, .UsesCollation = TRUE};

enum TYPE_ENCODING { TYPE_UNDECIDED, TYPE_ASCII, TYPE_UCS2 };

// Turns a file's characters into screen text. The character before a line feed may lie in the previous
// block, so it is kept across blocks.
class TYPE_TEXT {
 public:
  explicit TYPE_TEXT(CHAR16* Out) : Out_(Out) {}
  void Put(CHAR16 Char, BOOLEAN Ascii) {
    if (Char == u'\n' && Previous_ != u'\r') *At_++ = u'\r';
    if (Char == u'\r' || Char == u'\n') {
      *At_++ = Char;
    } else {
      *At_++ = Char < 0x20 || (Ascii && Char > 0x7E) ? u'.' : Char;
    }
    Previous_ = Char;
  }
  // Writes what the block gave, unformatted: a '%' in a file is no colour marker.
  EFI_STATUS Flush() {
    *At_ = 0;
    At_ = Out_;
    return ShellLibWriteStdOut(Out_);
  }

 private:
  CHAR16* Out_;
  CHAR16* At_ = Out_;
  CHAR16 Previous_ = 0;
};

}  // namespace

EFI_STATUS TypeFile(SHELL_FILE_HANDLE File, BOOLEAN Ascii, BOOLEAN Ucs2) {
  const UINTN BlockSize = SHELL_SETTINGS.CopyBufferSize;
  PoolPtr<UINT8> Block(static_cast<UINT8*>(PoolAllocZeroed(BlockSize)));
  // Every byte may become two characters (a lone LF is CR LF), and the text ends in a NUL.
  PoolPtr<CHAR16> Out(static_cast<CHAR16*>(PoolAllocZeroed((2 * BlockSize + 1) * sizeof(CHAR16))));
  if (!Block || !Out) return EFI_OUT_OF_RESOURCES;
  ShellLibSetFilePosition(File, 0);

  TYPE_ENCODING Encoding = Ascii ? TYPE_ASCII : (Ucs2 ? TYPE_UCS2 : TYPE_UNDECIDED);
  TYPE_TEXT Text(Out.Get());
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Size = BlockSize; Size == BlockSize;) {
    MemZero(Block.Get(), BlockSize);
    Status = ShellLibReadFile(File, &Size, Block.Get());
    if (EFI_ERROR(Status)) break;
    if (Encoding == TYPE_UNDECIDED) {
      Encoding = Size >= 2 && Block[0] == 0xFF && Block[1] == 0xFE ? TYPE_UCS2 : TYPE_ASCII;
    }
    if (Encoding == TYPE_ASCII) {
      for (UINTN Index = 0; Index < Size; ++Index) Text.Put(Block[Index], TRUE);
    } else {
      const UINTN Chars = Size / sizeof(CHAR16);
      for (UINTN Index = 0; Index < Chars; ++Index) {
        const CHAR16 Char = CHAR16(Block[2 * Index] | Block[2 * Index + 1] << 8);
        if (Index == 0 && Char == 0xFEFF) continue;
        Text.Put(Char, FALSE);
      }
    }
    Text.Flush();
    if (ShellLibBreakRequested()) break;
  }
  ShellLibWriteStdOut(u"\r\n");
  return Status;
}

SHELL_STATUS EFIAPI CmdType(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(TYPE);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  const BOOLEAN Ascii = Command.Flag(u"-a");
  const BOOLEAN Ucs2 = Command.Flag(u"-u");
  if (Ascii && Ucs2) return Command.Complain(SHELL_INVALID_PARAMETER, STR_INVALID_ARGUMENT, u"-a & -u");
  if (Command.Arguments() == 0) return Command.Complain(SHELL_INVALID_PARAMETER, STR_TOO_FEW);

  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 1; const CHAR16* Name = Command.Argument(Position); ++Position) {
    EFI_SHELL_FILE_INFO* List = nullptr;
    if (EFI_ERROR(ShellLibOpenFileList(Name, EFI_FILE_MODE_READ, &List))) {
      if (List) ShellLibFreeFileList(&List);
      Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, Name);
      break;
    }
    // After a file failed, the later arguments are still opened but not printed.
    if (Result != SHELL_SUCCESS) {
      ShellLibFreeFileList(&List);
      continue;
    }
    for (auto* At = List->Link.ForwardLink; At != &List->Link && !ShellLibBreakRequested(); At = At->ForwardLink) {
      const auto* Entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(At);
      if (EFI_ERROR(Entry->Status)) {
        Result = Command.Complain(SHELL_NOT_FOUND, STR_CANNOT_OPEN, Entry->FileName);
      } else if (FileHandleIsDir(Entry->Handle) == EFI_SUCCESS) {
        Result = Command.Complain(SHELL_NOT_FOUND, STR_IS_DIRECTORY, Entry->FileName);
      } else if (EFI_ERROR(TypeFile(Entry->Handle, Ascii, Ucs2))) {
        Result = Command.Complain(SHELL_INVALID_PARAMETER, STR_NOT_SUCCESSFUL, Entry->FileName);
      }
    }
    ShellLibFreeFileList(&List);
  }
  return ShellLibBreakRequested() ? SHELL_ABORTED : Result;
}
