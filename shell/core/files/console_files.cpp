// The console's standard streams and NUL as files, and the members with a fixed answer that every pseudo-file
// shares. The console files are static and never freed: their Close does nothing.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"

namespace {

EFI_STATUS EFIAPI ReadUnsupported(EFI_FILE_PROTOCOL*, UINTN*, void*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WriteUnsupported(EFI_FILE_PROTOCOL*, UINTN*, const void*) { return EFI_UNSUPPORTED; }

// Prints at most Size / 2 characters: the buffer need not be terminated, so it goes out through a terminated copy.
EFI_STATUS WriteToConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Console, const UINTN* BufferSize, const void* Buffer) {
  if (!BufferSize || (!Buffer && *BufferSize)) return EFI_INVALID_PARAMETER;
  if (!Console) return EFI_UNSUPPORTED;
  const UINTN Characters = StrLenBounded(static_cast<const CHAR16*>(Buffer), *BufferSize / sizeof(CHAR16));
  if (Characters == 0) return EFI_SUCCESS;
  PoolPtr<CHAR16> Copy(static_cast<CHAR16*>(PoolAlloc((Characters + 1) * sizeof(CHAR16))));
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  MemCopy(Copy.Get(), Buffer, Characters * sizeof(CHAR16));
  Copy[Characters] = 0;
  return Console->OutputString(Console, Copy.Get());
}

EFI_STATUS EFIAPI ConFileStdOutWrite(EFI_FILE_PROTOCOL*, UINTN* BufferSize, const void* Buffer) {
  if (ShellCore.Startup.Bits & SHELL_STARTUP_NO_CONSOLE_OUT) return EFI_UNSUPPORTED;
  return WriteToConsole(LibSystemTable->ConOut, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConFileStdErrWrite(EFI_FILE_PROTOCOL*, UINTN* BufferSize, const void* Buffer) {
  return WriteToConsole(LibSystemTable->StdErr, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConFileNulRead(EFI_FILE_PROTOCOL*, UINTN* BufferSize, void*) {
  if (!BufferSize) return EFI_INVALID_PARAMETER;
  *BufferSize = 0;
  return EFI_SUCCESS;
}

// Everything counts as written.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL*, UINTN*, const void*) { return EFI_SUCCESS; }

constexpr EFI_FILE_PROTOCOL ConsoleFile(decltype(EFI_FILE_PROTOCOL::Read) Read,
                                        decltype(EFI_FILE_PROTOCOL::Write) Write) {
  return {
      .Revision = EFI_FILE_PROTOCOL_REVISION,
      .Open = ConFileOpenNotFound,
      .Close = ConFileSuccess,
      .Delete = ConFileSuccess,
      .Read = Read,
      .Write = Write,
      .GetPosition = ConFileGetPositionUnsupported,
      .SetPosition = ConFileSetPositionUnsupported,
      .GetInfo = ConFileGetInfoUnsupported,
      .SetInfo = ConFileSetInfoUnsupported,
      .Flush = ConFileSuccess,
  };
}

}  // namespace

EFI_STATUS EFIAPI ConFileOpenNotFound(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, const CHAR16*, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI ConFileSuccess(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConFileGetPositionUnsupported(EFI_FILE_PROTOCOL*, UINT64*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConFileSetPositionUnsupported(EFI_FILE_PROTOCOL*, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConFileGetInfoUnsupported(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConFileSetInfoUnsupported(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}

EFI_FILE_PROTOCOL ShellConsoleStdIn = ConsoleFile(ConFileStdInRead, WriteUnsupported);
EFI_FILE_PROTOCOL ShellConsoleStdOut = ConsoleFile(ReadUnsupported, ConFileStdOutWrite);
EFI_FILE_PROTOCOL ShellConsoleStdErr = ConsoleFile(ReadUnsupported, ConFileStdErrWrite);
EFI_FILE_PROTOCOL ShellConsoleNul = ConsoleFile(ConFileNulRead, NulWrite);
