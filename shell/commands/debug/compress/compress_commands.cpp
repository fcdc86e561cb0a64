// eficompress and efidecompress: one file into another, through the compressor or the firmware's decoder.
#include "debug1_strings.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "shell/commands/debug/compress/huff_lz_pack.h"
#include "shell/commands/debug/profile/debug1_profile.h"
#include "uefi/images/decompress.h"

namespace {

constexpr SHELL_COMMAND_SPEC EFICOMPRESS = {
    .Name = u"eficompress", .Profile = &DEBUG1, .MinArguments = 2, .MaxArguments = 2};
constexpr SHELL_COMMAND_SPEC EFIDECOMPRESS = {
    .Name = u"efidecompress", .Profile = &DEBUG1, .MinArguments = 2, .MaxArguments = 2};

// Sizes in the compressed header and in the decoder's interface are 32 bits wide.
constexpr UINT64 LARGEST = 0xFFFFFFFFull;

struct CONVERSION {
  CHAR16* InputPath = nullptr;
  SHELL_FILE_HANDLE Input = nullptr;
  SHELL_FILE_HANDLE Output = nullptr;
  ~CONVERSION() {
    if (Input) ShellLibCloseFile(&Input);
    if (Output) ShellLibCloseFile(&Output);
    PoolFree(InputPath);
  }
};

// Finds the input and refuses directories on either side; both sides are tested before the command ends.
SHELL_STATUS FindInput(const SHELL_COMMAND& Command, CONVERSION& Files) {
  const CHAR16* InputName = Command.Argument(1);
  const CHAR16* OutputName = Command.Argument(2);
  Files.InputPath = ShellLibFindFileInPath(InputName);
  if (!Files.InputPath) return Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_NF, InputName);
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (ShellLibIsDirectory(Files.InputPath) == EFI_SUCCESS) {
    Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_DIR, Files.InputPath);
  }
  if (ShellLibIsDirectory(OutputName) == EFI_SUCCESS) {
    Status = Command.Complain(SHELL_INVALID_PARAMETER, STR_GEN_NO_DIR, OutputName);
  }
  return Status;
}

SHELL_STATUS OpenInput(const SHELL_COMMAND& Command, CONVERSION& Files) {
  if (EFI_ERROR(ShellLibOpenFileByName(Files.InputPath, &Files.Input, EFI_FILE_MODE_READ, 0))) {
    Files.Input = nullptr;
    return Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_OPEN_FAIL, Command.Argument(1));
  }
  return SHELL_SUCCESS;
}

EFI_STATUS OpenOutput(const SHELL_COMMAND& Command, CONVERSION& Files) {
  const EFI_STATUS Status = ShellLibOpenFileByName(Command.Argument(2), &Files.Output,
                                                   EFI_FILE_MODE_CREATE | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) Files.Output = nullptr;
  return Status;
}

// Reads Size bytes of the input; an empty file gives an empty buffer. An input that the 32-bit sizes cannot hold
// is refused with the command's own failure message.
SHELL_STATUS ReadInput(const SHELL_COMMAND& Command, const CONVERSION& Files, UINT64 Size, EFI_STRING_ID TooLarge,
                       PoolPtr<UINT8>& Bytes) {
  if (Size > LARGEST) {
    Command.Say(TooLarge, EFI_BAD_BUFFER_SIZE);
    return SHELL_DEVICE_ERROR;
  }
  Bytes.Reset(static_cast<UINT8*>(PoolAllocZeroed(static_cast<UINTN>(Size) + 1)));
  if (!Bytes) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  UINTN Read = static_cast<UINTN>(Size);
  if (EFI_ERROR(ShellLibReadFile(Files.Input, &Read, Bytes.Get())) || Read != Size) {
    return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(1));
  }
  return SHELL_SUCCESS;
}

// Writes the whole result in one write and cuts off whatever an older, longer file held after it.
SHELL_STATUS WriteOutput(const SHELL_COMMAND& Command, const CONVERSION& Files, const UINT8* Bytes, UINTN Size) {
  UINTN Written = Size;
  if (EFI_ERROR(ShellLibWriteFile(Files.Output, &Written, Bytes)) || Written != Size ||
      EFI_ERROR(FileHandleApplySize(Files.Output, Size))) {
    return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_WRITE_FAIL, Command.Argument(2));
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI CmdEficompress(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(EFICOMPRESS);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  CONVERSION Files;
  SHELL_STATUS Status = FindInput(Command, Files);
  if (Status != SHELL_SUCCESS) return Status;
  // The output is opened, and so created, even when the input did not open.
  Status = OpenInput(Command, Files);
  if (EFI_ERROR(OpenOutput(Command, Files))) {
    Status = Command.Complain(SHELL_NOT_FOUND, STR_GEN_FILE_OPEN_FAIL, Command.Argument(2));
  }
  if (Status != SHELL_SUCCESS) return Status;

  UINT64 Size = 0;
  if (EFI_ERROR(ShellLibGetFileSize(Files.Input, &Size))) {
    return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(1));
  }
  PoolPtr<UINT8> Source;
  Status = ReadInput(Command, Files, Size, STR_EFICOMPRESS_FAIL, Source);
  if (Status != SHELL_SUCCESS) return Status;

  UINT64 PackedSize = 0;
  EFI_STATUS Packed = HuffLzPack(Source.Get(), Size, nullptr, &PackedSize);
  PoolPtr<UINT8> Packing;
  if (Packed == EFI_BUFFER_TOO_SMALL) {
    Packing.Reset(static_cast<UINT8*>(PoolAllocZeroed(static_cast<UINTN>(PackedSize))));
    if (!Packing) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
    Packed = HuffLzPack(Source.Get(), Size, Packing.Get(), &PackedSize);
  }
  if (EFI_ERROR(Packed)) {
    Command.Say(STR_EFICOMPRESS_FAIL, Packed);
    return SHELL_DEVICE_ERROR;
  }
  return WriteOutput(Command, Files, Packing.Get(), static_cast<UINTN>(PackedSize));
}

SHELL_STATUS EFIAPI CmdEfidecompress(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  SHELL_COMMAND Command(EFIDECOMPRESS);
  if (!Command.Begin(SHELL_OUT_OF_RESOURCES)) return Command.Result();
  CONVERSION Files;
  SHELL_STATUS Status = FindInput(Command, Files);
  if (Status == SHELL_SUCCESS) Status = OpenInput(Command, Files);
  if (Status != SHELL_SUCCESS) return Status;

  UINT64 Size = 0;
  if (EFI_ERROR(FileHandleQuerySize(Files.Input, &Size))) {
    return Command.Complain(SHELL_DEVICE_ERROR, STR_GEN_READ_FAIL, Command.Argument(1));
  }
  PoolPtr<UINT8> Source;
  Status = ReadInput(Command, Files, Size, STR_EFIDECOMPRESS_FAIL, Source);
  if (Status != SHELL_SUCCESS) return Status;

  EFI_DECOMPRESS_PROTOCOL* Decompress = nullptr;
  const EFI_STATUS Located = LibBootServices->LocateProtocol(const_cast<EFI_GUID*>(&EFI_DECOMPRESS_PROTOCOL_GUID),
                                                             nullptr, reinterpret_cast<void**>(&Decompress));
  if (EFI_ERROR(Located)) {
    Command.Say(STR_EFIDECOMPRESS_FAIL, Located);
    return SHELL_DEVICE_ERROR;
  }
  UINT32 ExpandedSize = 0;
  UINT32 ScratchSize = 0;
  if (EFI_ERROR(
          Decompress->GetInfo(Decompress, Source.Get(), static_cast<UINT32>(Size), &ExpandedSize, &ScratchSize)) ||
      ExpandedSize == 0) {
    Command.Say(STR_EFIDECOMPRESS_NOPE, Files.InputPath);
    return SHELL_NOT_FOUND;
  }
  // The output is created only once the input has proved to be compressed data.
  const EFI_STATUS Opened = OpenOutput(Command, Files);
  if (EFI_ERROR(Opened)) {
    Command.Say(STR_FILE_OPEN_FAIL, Command.Argument(2), Opened);
    return SHELL_NOT_FOUND;
  }
  PoolPtr<UINT8> Expanded(static_cast<UINT8*>(PoolAllocZeroed(ExpandedSize)));
  PoolPtr<UINT8> Scratch(static_cast<UINT8*>(PoolAllocZeroed(UINTN(ScratchSize) + 1)));
  if (!Expanded || !Scratch) return Command.Complain(SHELL_OUT_OF_RESOURCES, STR_GEN_OUT_MEM);
  const EFI_STATUS Expansion = Decompress->Decompress(Decompress, Source.Get(), static_cast<UINT32>(Size),
                                                      Expanded.Get(), ExpandedSize, Scratch.Get(), ScratchSize);
  if (EFI_ERROR(Expansion)) {
    Command.Say(STR_EFIDECOMPRESS_FAIL, Expansion);
    return SHELL_DEVICE_ERROR;
  }
  return WriteOutput(Command, Files, Expanded.Get(), ExpandedSize);
}
