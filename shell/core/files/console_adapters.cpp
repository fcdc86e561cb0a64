// Text input and output made of shell files: what the system table holds while a command's consoles are
// redirected, so that firmware code that prints or reads keys directly is redirected too.
#include <cstddef>

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/library/shell_lib.h"

inline constexpr UINT64 CONIN_FILE_SIGNATURE = SIGNATURE_32('c', 'i', 'f', 'l');
inline constexpr UINT64 CONOUT_FILE_SIGNATURE = SIGNATURE_32('c', 'o', 'f', 'l');

struct CONIN_FILE {
  UINT64 Signature;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  UINT64 BytesLeft;
  BOOLEAN Ascii;  // the file gives one byte per character (it reads through a wrapper)
  CHAR16* Value;  // a file without a size, such as a variable's, read whole at creation
  UINT64 ValueAt;
};

struct CONOUT_FILE {
  UINT64 Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  SHELL_FILE_HANDLE File;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced;
};

namespace {

CONIN_FILE* InputOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return reinterpret_cast<CONIN_FILE*>(reinterpret_cast<UINT8*>(This) - offsetof(CONIN_FILE, Protocol));
}
CONOUT_FILE* OutputOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<CONOUT_FILE*>(reinterpret_cast<UINT8*>(This) - offsetof(CONOUT_FILE, Protocol));
}

EFI_STATUS EFIAPI ConInFileReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ConInFileReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
  if (!This || !Key) return EFI_INVALID_PARAMETER;
  CONIN_FILE* Input = InputOf(This);
  if (Input->BytesLeft == 0) return EFI_NOT_READY;
  Key->ScanCode = 0;
  Key->UnicodeChar = 0;
  if (Input->Value) {
    Key->UnicodeChar = Input->Value[Input->ValueAt++];
    Input->BytesLeft -= sizeof(CHAR16);
    return EFI_SUCCESS;
  }
  const UINT64 Step = Input->Ascii ? 1 : 2;
  Input->BytesLeft = Input->BytesLeft > Step ? Input->BytesLeft - Step : 0;
  UINTN Size = sizeof(CHAR16);
  const EFI_STATUS Status = ShellLibShellProtocol->ReadFile(Input->File, &Size, &Key->UnicodeChar);
  if (!EFI_ERROR(Status) && Size == 0) {
    // The file ended before its size said it would.
    Input->BytesLeft = 0;
    return EFI_NOT_READY;
  }
  return Status;
}

// Input from a file is always ready: a wait on it ends at once.
void EFIAPI SignalSelf(EFI_EVENT Event, void*) { LibBootServices->SignalEvent(Event); }

// How much input the file holds from its position on. A file without size or position is read whole once when
// it tells its size (a variable), else to its end (NUL, a pipe).
EFI_STATUS MeasureInput(CONIN_FILE* Input) {
  UINT64 Size, Position;
  if (!EFI_ERROR(ShellLibGetFileSize(Input->File, &Size)) &&
      !EFI_ERROR(ShellLibGetFilePosition(Input->File, &Position))) {
    Input->BytesLeft = Size > Position ? Size - Position : 0;
    return EFI_SUCCESS;
  }
  UINTN Bytes = 0;
  EFI_STATUS Status = ShellLibShellProtocol->ReadFile(Input->File, &Bytes, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Input->BytesLeft = ~UINT64(0);
    return EFI_SUCCESS;
  }
  Input->Value = static_cast<CHAR16*>(PoolAllocZeroed(Bytes + sizeof(CHAR16)));
  if (!Input->Value) return EFI_OUT_OF_RESOURCES;
  TRY(ShellLibShellProtocol->ReadFile(Input->File, &Bytes, Input->Value));
  Input->BytesLeft = StrLenBounded(Input->Value, Bytes / sizeof(CHAR16)) * sizeof(CHAR16);
  return EFI_SUCCESS;
}

void FreeInput(CONIN_FILE* Input) {
  if (Input->Protocol.WaitForKey) LibBootServices->CloseEvent(Input->Protocol.WaitForKey);
  PoolFree(Input->Value);
  PoolFree(Input);
}

EFI_STATUS EFIAPI ConOutFileReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ConOutFileOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* String) {
  if (!This || !String) return EFI_INVALID_PARAMETER;
  UINTN Size = StrLength(String) * sizeof(CHAR16);
  if (Size == 0) return EFI_SUCCESS;
  return ShellLibShellProtocol->WriteFile(OutputOf(This)->File, &Size, const_cast<CHAR16*>(String));
}

EFI_STATUS EFIAPI ConOutFileTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ConOutFileQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced = OutputOf(This)->Replaced;
  if (!Replaced) return EFI_UNSUPPORTED;
  return Replaced->QueryMode(Replaced, Mode, Columns, Rows);
}

EFI_STATUS EFIAPI ConOutFileSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConOutFileSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutFileClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutFileSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutFileEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

}  // namespace

CONIN_FILE* ConInFileCreate(SHELL_FILE_HANDLE File, EFI_HANDLE* HandleOut, BOOLEAN Ascii) {
  if (!File || !HandleOut || !ShellLibShellProtocol) return nullptr;
  auto* Input = static_cast<CONIN_FILE*>(PoolAllocZeroed(sizeof(CONIN_FILE)));
  if (!Input) return nullptr;
  Input->Signature = CONIN_FILE_SIGNATURE;
  Input->Protocol.Reset = ConInFileReset;
  Input->Protocol.ReadKeyStroke = ConInFileReadKeyStroke;
  Input->File = File;
  Input->Ascii = Ascii;
  if (EFI_ERROR(MeasureInput(Input)) || EFI_ERROR(LibBootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf,
                                                                               nullptr, &Input->Protocol.WaitForKey))) {
    FreeInput(Input);
    return nullptr;
  }
  if (EFI_ERROR(LibBootServices->InstallProtocolInterface(&Input->Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
                                                          EFI_NATIVE_INTERFACE, &Input->Protocol))) {
    FreeInput(Input);
    return nullptr;
  }
  *HandleOut = Input->Handle;
  return Input;
}

EFI_STATUS ConInFileClose(CONIN_FILE* Input) {
  if (!Input) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Closed = LibBootServices->CloseEvent(Input->Protocol.WaitForKey);
  Input->Protocol.WaitForKey = nullptr;
  const EFI_STATUS Uninstalled = LibBootServices->UninstallProtocolInterface(
      Input->Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Input->Protocol);
  FreeInput(Input);
  return EFI_ERROR(Closed) ? Closed : Uninstalled;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConInFileProtocol(CONIN_FILE* Input) { return Input ? &Input->Protocol : nullptr; }

CONOUT_FILE* ConOutFileCreate(SHELL_FILE_HANDLE File, EFI_HANDLE* HandleOut,
                              EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced) {
  if (!File || !HandleOut || !ShellLibShellProtocol) return nullptr;
  auto* Output = static_cast<CONOUT_FILE*>(PoolAllocZeroed(sizeof(CONOUT_FILE)));
  if (!Output) return nullptr;
  Output->Protocol = {
      .Reset = ConOutFileReset,
      .OutputString = ConOutFileOutputString,
      .TestString = ConOutFileTestString,
      .QueryMode = ConOutFileQueryMode,
      .SetMode = ConOutFileSetMode,
      .SetAttribute = ConOutFileSetAttribute,
      .ClearScreen = ConOutFileClearScreen,
      .SetCursorPosition = ConOutFileSetCursorPosition,
      .EnableCursor = ConOutFileEnableCursor,
      .Mode = &Output->Mode,
  };
  Output->Signature = CONOUT_FILE_SIGNATURE;
  if (Replaced && Replaced->Mode) Output->Mode = *Replaced->Mode;
  Output->File = File;
  Output->Replaced = Replaced;
  if (EFI_ERROR(LibBootServices->InstallProtocolInterface(&Output->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                          EFI_NATIVE_INTERFACE, &Output->Protocol))) {
    PoolFree(Output);
    return nullptr;
  }
  *HandleOut = Output->Handle;
  return Output;
}

EFI_STATUS ConOutFileClose(CONOUT_FILE* Output) {
  if (!Output) return EFI_INVALID_PARAMETER;
  const EFI_STATUS Status = LibBootServices->UninstallProtocolInterface(
      Output->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Output->Protocol);
  PoolFree(Output);
  return Status;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOutFileProtocol(CONOUT_FILE* Output) {
  return Output ? &Output->Protocol : nullptr;
}

CONIN_FILE* ConInFileFromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol) {
  if (!Protocol || Protocol->ReadKeyStroke != ConInFileReadKeyStroke) return nullptr;
  CONIN_FILE* Input = InputOf(Protocol);
  return Input->Signature == CONIN_FILE_SIGNATURE ? Input : nullptr;
}

CONOUT_FILE* ConOutFileFromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol) {
  if (!Protocol || Protocol->OutputString != ConOutFileOutputString) return nullptr;
  CONOUT_FILE* Output = OutputOf(Protocol);
  return Output->Signature == CONOUT_FILE_SIGNATURE ? Output : nullptr;
}
