// The comp command: compares two files byte by byte and shows the first differences, up to four bytes each.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "shell/commands/debug/profile/debug1_profile.h"

namespace {

constexpr SHELL_COMMAND_SPEC COMP = {.Name = u"comp", .Profile = &DEBUG1, .MinArguments = 2, .MaxArguments = 2};
// Eleven differences are shown: the count is tested to be at most ten before each byte.
constexpr UINTN MOST_DIFFERENCES = 10;
constexpr UINTN SHOWN_BYTES = 4;
constexpr UINTN CHUNK = 64 * 1024;

constexpr EFI_STRING_ID DIFFERENCE_MESSAGES[SHOWN_BYTES] = {STR_COMP_SPOT_FAIL1, STR_COMP_SPOT_FAIL2,
                                                            STR_COMP_SPOT_FAIL3, STR_COMP_SPOT_FAIL4};

struct COMPARED_FILE {
  CHAR16* Path = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  PoolPtr<UINT8> Bytes;
  UINTN Filled = 0;  // bytes in the buffer
  UINT64 Start = 0;  // the file position of the buffer's first byte
  ~COMPARED_FILE() {
    if (File) ShellLibCloseFile(&File);
    PoolFree(Path);
  }
};

// One file read ahead in large pieces. The byte at Position, or FALSE when it cannot be read.
BOOLEAN ByteAt(COMPARED_FILE& File, UINT64 Position, UINT8* Byte) {
  if (Position < File.Start || Position >= File.Start + File.Filled) {
    if (EFI_ERROR(ShellLibSetFilePosition(File.File, Position))) return FALSE;
    UINTN Size = CHUNK;
    if (EFI_ERROR(ShellLibReadFile(File.File, &Size, File.Bytes.Get())) || Size == 0) return FALSE;
    File.Start = Position;
    File.Filled = Size;
  }
  *Byte = File.Bytes.Get()[Position - File.Start];
  return TRUE;
}

SHELL_STATUS OpenCompared(const SHELL_COMMAND& Command, const CHAR16* Name, COMPARED_FILE& File) {
  File.Path = ShellLibFindFileInPath(Name);
  if (!File.Path) return Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_NF, Name);
  if (EFI_ERROR(ShellLibOpenFileByName(File.Path, &File.File, EFI_FILE_MODE_READ, 0))) {
    File.File = nullptr;
    return Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_OPEN_FAIL, Name);
  }
  File.Bytes.Reset(static_cast<UINT8*>(PoolAlloc(CHUNK)));
  if (!File.Bytes) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  return SHELL_SUCCESS;
}

// Prints one difference of Count bytes; the characters are the raw bytes.
void ShowDifference(const SHELL_COMMAND& Command, UINTN Number, const COMPARED_FILE (&Files)[2], UINT64 Position,
                    const UINT8 (&Bytes)[2][SHOWN_BYTES], UINTN Count) {
  const auto B = [&](int File, UINTN At) { return UINTN(Bytes[File][At]); };
  const EFI_STRING_ID Message = DIFFERENCE_MESSAGES[Count - 1];
  switch (Count) {
    case 1:
      Command.Say(Message, Number, Files[0].Path, Position, B(0, 0), B(0, 0), Files[1].Path, Position, B(1, 0),
                  B(1, 0));
      break;
    case 2:
      Command.Say(Message, Number, Files[0].Path, Position, B(0, 0), B(0, 1), B(0, 0), B(0, 1), Files[1].Path, Position,
                  B(1, 0), B(1, 1), B(1, 0), B(1, 1));
      break;
    case 3:
      Command.Say(Message, Number, Files[0].Path, Position, B(0, 0), B(0, 1), B(0, 2), B(0, 0), B(0, 1), B(0, 2),
                  Files[1].Path, Position, B(1, 0), B(1, 1), B(1, 2), B(1, 0), B(1, 1), B(1, 2));
      break;
    default:
      Command.Say(Message, Number, Files[0].Path, Position, B(0, 0), B(0, 1), B(0, 2), B(0, 3), B(0, 0), B(0, 1),
                  B(0, 2), B(0, 3), Files[1].Path, Position, B(1, 0), B(1, 1), B(1, 2), B(1, 3), B(1, 0), B(1, 1),
                  B(1, 2), B(1, 3));
      break;
  }
}

}  // namespace

SHELL_STATUS EFIAPI CmdComp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(COMP);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  COMPARED_FILE Files[2];
  for (UINTN At = 0; At < 2; ++At) {
    const SHELL_STATUS Opened = OpenCompared(Command, Command.Argument(At + 1), Files[At]);
    if (Opened != SHELL_SUCCESS) return Opened;
  }
  Command.Say(STR_COMP_HEADER, Files[0].Path, Files[1].Path);
  UINT64 Sizes[2];
  for (UINTN At = 0; At < 2; ++At) {
    // A file whose size or bytes cannot be read is no proof of equality.
    if (EFI_ERROR(ShellLibGetFileSize(Files[At].File, &Sizes[At]))) {
      return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(At + 1));
    }
  }
  if (Sizes[0] != Sizes[1]) {
    Command.Say(STR_COMP_SIZE_FAIL);
    return SHELL_NOT_EQUAL;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  UINTN Differences = 0;
  for (UINT64 Position = 0; Position < Sizes[0] && Differences <= MOST_DIFFERENCES;) {
    UINT8 Bytes[2][SHOWN_BYTES] = {};
    for (UINTN At = 0; At < 2; ++At) {
      if (!ByteAt(Files[At], Position, &Bytes[At][0])) {
        return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(At + 1));
      }
    }
    if (Bytes[0][0] == Bytes[1][0]) {
      ++Position;
      continue;
    }
    // Up to three more bytes of each; the difference ends at the last of these four that differs.
    UINTN Count = 1;
    UINTN Read = 1;
    for (; Read < SHOWN_BYTES && Position + Read < Sizes[0]; ++Read) {
      for (UINTN At = 0; At < 2; ++At) {
        if (!ByteAt(Files[At], Position + Read, &Bytes[At][Read])) {
          return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(At + 1));
        }
      }
      if (Bytes[0][Read] != Bytes[1][Read]) Count = Read + 1;
    }
    ++Differences;
    ShowDifference(Command, Differences, Files, Position, Bytes, Count);
    Status = SHELL_NOT_EQUAL;
    Position += Read;
  }
  Command.Say(Differences == 0 ? STR_COMP_NO_DIFF : STR_COMP_DIFF);
  return Status;
}
