// The shell's own parameters protocol on its image handle: built from "ShellOpt" and the load options, put in
// place of a parent shell's instance, and its argument vector swapped for each command that runs.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "foundation/strings/strings.h"
#include "shell/core/files/shell_files.h"
#include "shell/core/parameters/parameters.h"
#include "shell/shell_status.h"
#include "uefi/images/loaded_image.h"

namespace {
void FreeVector(CHAR16** Argv, UINTN Argc) {
  if (!Argv) return;
  for (UINTN Index = 0; Index < Argc; ++Index) PoolFree(Argv[Index]);
  PoolFree(Argv);
}

UINTN RoundUpEven(UINTN Size) { return (Size + 1) & ~UINTN(1); }

// The shell's command line: "ShellOpt" (when set), a blank, then the load options, each given an aligned
// terminator whatever its stored size. *Line stays NULL when there is neither.
EFI_STATUS ReadCommandLine(const EFI_LOADED_IMAGE_PROTOCOL* Image, PoolPtr<CHAR16>& Line) {
  const UINTN OptionsSize = Image && Image->LoadOptions ? Image->LoadOptionsSize : 0;
  UINTN VariableSize = 0;
  EFI_STATUS Status =
      LibRuntimeServices->GetVariable(u"ShellOpt", &SHELL_ENV_VARIABLE_GUID, nullptr, &VariableSize, nullptr);
  PoolPtr<CHAR16> Variable;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Variable.Reset(static_cast<CHAR16*>(PoolAllocZeroed(RoundUpEven(VariableSize) + sizeof(CHAR16))));
    if (!Variable) return EFI_OUT_OF_RESOURCES;
    TRY(LibRuntimeServices->GetVariable(u"ShellOpt", &SHELL_ENV_VARIABLE_GUID, nullptr, &VariableSize, Variable.Get()));
  } else if (Status != EFI_NOT_FOUND && EFI_ERROR(Status)) {
    return Status;
  }
  if (!Variable && OptionsSize == 0) return EFI_SUCCESS;

  const UINTN VariableBytes = Variable ? StrLength(Variable.Get()) * sizeof(CHAR16) : 0;
  const UINTN Total = VariableBytes + sizeof(CHAR16) + RoundUpEven(OptionsSize) + sizeof(CHAR16);
  Line.Reset(static_cast<CHAR16*>(PoolAllocZeroed(Total)));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  auto* Bytes = reinterpret_cast<UINT8*>(Line.Get());
  if (Variable) {
    MemCopy(Bytes, Variable.Get(), VariableBytes);
    if (OptionsSize) Line[VariableBytes / sizeof(CHAR16)] = u' ';
    Bytes += VariableBytes + (OptionsSize ? sizeof(CHAR16) : 0);
  }
  if (OptionsSize) MemCopy(Bytes, Image->LoadOptions, OptionsSize);
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS ShellParamsInstall(EFI_SHELL_PARAMETERS_PROTOCOL** Instance, BOOLEAN* RootShell) {
  void* Old = nullptr;
  if (EFI_ERROR(LibBootServices->OpenProtocol(LibImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Old, LibImageHandle,
                                              nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Old = nullptr;
    *RootShell = TRUE;
  }
  ShellCore.OldParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(Old);

  PoolPtr<EFI_SHELL_PARAMETERS_PROTOCOL> Made(
      static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(PoolAllocZeroed(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL))));
  if (!Made) return EFI_OUT_OF_RESOURCES;
  void* Image = nullptr;
  LibBootServices->OpenProtocol(LibImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image, LibImageHandle, nullptr,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL);

  PoolPtr<CHAR16> Line;
  TRY(ReadCommandLine(static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Image), Line));
  if (Line) {
    const EFI_STATUS Split = ShellSplitCommandLine(Line.Get(), TRUE, &Made->Argv, &Made->Argc);
    if (EFI_ERROR(Split)) {
      FreeVector(Made->Argv, Made->Argc);
      return Split;
    }
  }

  EFI_STATUS Status;
  if (ShellCore.OldParameters) {
    Made->StdIn = ShellCore.OldParameters->StdIn;
    Made->StdOut = ShellCore.OldParameters->StdOut;
    Made->StdErr = ShellCore.OldParameters->StdErr;
    Status = LibBootServices->ReinstallProtocolInterface(LibImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                         ShellCore.OldParameters, Made.Get());
  } else {
    Made->StdIn = &ShellConsoleStdIn;
    Made->StdOut = &ShellConsoleStdOut;
    Made->StdErr = &ShellConsoleStdErr;
    EFI_HANDLE Handle = LibImageHandle;
    Status = LibBootServices->InstallProtocolInterface(&Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                       EFI_NATIVE_INTERFACE, Made.Get());
  }
  if (EFI_ERROR(Status)) {
    FreeVector(Made->Argv, Made->Argc);
    return Status;
  }
  *Instance = Made.Release();
  return EFI_SUCCESS;
}

EFI_STATUS ShellParamsUninstall(EFI_SHELL_PARAMETERS_PROTOCOL* Instance) {
  EFI_STATUS Status;
  if (ShellCore.OldParameters) {
    Status = LibBootServices->ReinstallProtocolInterface(LibImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Instance,
                                                         ShellCore.OldParameters);
    ShellCore.OldParameters = nullptr;
  } else {
    Status = LibBootServices->UninstallProtocolInterface(LibImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Instance);
  }
  FreeVector(Instance->Argv, Instance->Argc);
  PoolFree(Instance);
  return Status;
}

EFI_STATUS ShellParamsSwapArgv(EFI_SHELL_PARAMETERS_PROTOCOL* Instance, const CHAR16* NewLine, SHELL_COMMAND_TYPE Kind,
                               CHAR16*** SavedArgv, UINTN* SavedArgc) {
  if (SavedArgv && SavedArgc) {
    *SavedArgv = Instance->Argv;
    *SavedArgc = Instance->Argc;
  } else {
    FreeVector(Instance->Argv, Instance->Argc);
  }
  Instance->Argv = nullptr;
  Instance->Argc = 0;
  return ShellSplitCommandLine(NewLine, Kind != SHELL_COMMAND_SCRIPT, &Instance->Argv, &Instance->Argc);
}

void ShellParamsRestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL* Instance, CHAR16*** SavedArgv, UINTN* SavedArgc) {
  FreeVector(Instance->Argv, Instance->Argc);
  Instance->Argv = *SavedArgv;
  Instance->Argc = *SavedArgc;
  *SavedArgv = nullptr;
  *SavedArgc = 0;
}
