// The shell protocol's Execute, and the one place where the shell loads and starts an image: the child gets
// its command line as load options and as a parameters protocol of its own, and, when asked, an environment
// of its own for the length of its run.
#include "foundation/device-path/device_path.h"
#include "shell/core/dispatch/dispatch.h"
#include "shell/core/environment/environment_store.h"
#include "shell/core/parameters/parameters.h"
#include "shell/core/protocol/protocol_internal.h"
#include "uefi/images/loaded_image.h"

namespace {

// "^#" becomes "#" in place.
void UnescapeHashes(CHAR16* Line) {
  CHAR16* Write = Line;
  for (const CHAR16* Read = Line; *Read; ++Read) {
    if (Read[0] == u'^' && Read[1] == u'#') ++Read;
    *Write++ = *Read;
  }
  *Write = 0;
}

void FreeArgv(CHAR16** Argv, UINTN Argc) {
  if (!Argv) return;
  for (UINTN Index = 0; Index < Argc; ++Index) PoolFree(Argv[Index]);
  PoolFree(Argv);
}

// The child's arguments: the line split as for an image, with argument 0 the shell path of the image file
// when it has one.
EFI_STATUS BuildArguments(const CHAR16* Line, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                          EFI_SHELL_PARAMETERS_PROTOCOL* Parameters) {
  CHAR16** Argv = nullptr;
  UINTN Argc = 0;
  TRY(ShellSplitCommandLine(Line, TRUE, &Argv, &Argc));
  if (CHAR16* Name = ShellProtoGetFilePathFromDevicePath(DevicePath)) {
    if (Argc == 0) {
      PoolFree(Argv);
      Argv = static_cast<CHAR16**>(PoolAllocZeroed(2 * sizeof(CHAR16*)));
      if (!Argv) {
        PoolFree(Name);
        return EFI_OUT_OF_RESOURCES;
      }
      Argc = 1;
    }
    PoolFree(Argv[0]);
    Argv[0] = Name;
  }
  Parameters->Argv = Argv;
  Parameters->Argc = Argc;
  return EFI_SUCCESS;
}

// Runs the loaded child with its parameters protocol installed; the installation's status is the result.
EFI_STATUS StartWithParameters(EFI_HANDLE Child, EFI_SHELL_PARAMETERS_PROTOCOL* Parameters,
                               EFI_STATUS* StartImageStatus) {
  EFI_HANDLE Handle = Child;
  const EFI_STATUS Status = ShellProtoBs()->InstallProtocolInterface(&Handle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                                                     EFI_NATIVE_INTERFACE, Parameters);
  if (EFI_ERROR(Status)) {
    ShellProtoBs()->UnloadImage(Child);
    return Status;
  }
  const EFI_STATUS Started = ShellProtoBs()->StartImage(Child, nullptr, nullptr);
  if (StartImageStatus) *StartImageStatus = Started;
  ShellProtoBs()->UninstallProtocolInterface(Child, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, Parameters);
  return EFI_SUCCESS;
}

// A child that stays resident (a driver) must not keep pointing at the line, which is freed next.
void ForgetLoadOptions(EFI_HANDLE Child) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(
          ShellProtoBs()->HandleProtocol(Child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded))))
    return;
  Loaded->LoadOptions = nullptr;
  Loaded->LoadOptionsSize = 0;
}

}  // namespace

EFI_STATUS EFIAPI ShellProtoExecute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                                    EFI_STATUS* StatusCode) {
  if (!Environment) {
    UINT64 CommandStatus = EFI_SUCCESS;
    const EFI_STATUS Status = ShellRunCommandLine(CommandLine ? CommandLine : u"", &CommandStatus);
    if (StatusCode) *StatusCode = CommandStatus;
    return Status;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ShellPath(DevPathAppend(ShellCore.ImageDevicePath, ShellCore.ImageFilePath));
  PoolPtr<CHAR16> Line(ShellProtoStrJoin({u"Shell.efi -_exit ", CommandLine}));
  if (!ShellPath || !Line) return EFI_OUT_OF_RESOURCES;
  return ShellRunImage(ParentImageHandle, ShellPath.Get(), Line.Get(), Environment, StatusCode);
}

EFI_STATUS ShellRunImage(EFI_HANDLE* ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                         const CHAR16* CommandLine, CHAR16** Environment, EFI_STATUS* StartImageStatus) {
  if (!ParentImageHandle || !CommandLine) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Line(ShellProtoStrCopy(CommandLine));
  if (!Line) return EFI_OUT_OF_RESOURCES;
  UnescapeHashes(Line.Get());

  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = ShellProtoBs()->LoadImage(FALSE, *ParentImageHandle,
                                                const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath), nullptr, 0, &Child);
  if (EFI_ERROR(Status)) {
    if (Child) ShellProtoBs()->UnloadImage(Child);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status = ShellProtoBs()->OpenProtocol(Child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&Loaded),
                                        LibImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    ShellProtoBs()->UnloadImage(Child);
    return Status;
  }
  Loaded->LoadOptionsSize = UINT32(StrByteSize(Line.Get()));
  Loaded->LoadOptions = Line.Get();

  // The shell's own variables are set aside first; when that fails nothing has changed. Once replaced, they
  // come back on every way out, even when there were none.
  LIST_LINK Saved;
  ListInit(&Saved);
  const BOOLEAN Replaced = Environment != nullptr;
  if (Replaced) {
    Status = ShellEnvReadAll(&Saved);
    if (EFI_ERROR(Status)) {
      ShellProtoBs()->UnloadImage(Child);
      return Status;
    }
    ShellEnvApplyAssignments(Environment);
  }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  if (ShellCore.OwnParameters) {
    Parameters.StdIn = ShellCore.OwnParameters->StdIn;
    Parameters.StdOut = ShellCore.OwnParameters->StdOut;
    Parameters.StdErr = ShellCore.OwnParameters->StdErr;
  }
  Status = BuildArguments(Line.Get(), DevicePath, &Parameters);
  if (EFI_ERROR(Status)) {
    ShellProtoBs()->UnloadImage(Child);
  } else {
    Status = StartWithParameters(Child, &Parameters, StartImageStatus);
    ForgetLoadOptions(Child);
  }
  FreeArgv(Parameters.Argv, Parameters.Argc);
  if (Replaced) ShellEnvRestoreAll(&Saved);
  return Status;
}
