// Binding to the running image's shell interfaces, and the file, environment, page-break and break calls that
// pass through them.
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "shell/core/library/shell_lib.h"

// Binds the shell protocol and the image's parameters to three globals that the rest of the
// library reads, and routes file, environment and break calls through them. ShellLibConstruct
// clears the globals and, depending on SHELL_LIB_AUTO_CONNECT, binds at once or leaves that to
// ShellLibInit. File calls pick their function table on every call, so they work before binding
// too, through the foundation's routines. The other calls need the shell protocol and otherwise
// return null, FALSE or EFI_UNSUPPORTED, or do nothing.
EFI_SHELL_PROTOCOL* ShellLibShellProtocol;
EFI_SHELL_PARAMETERS_PROTOCOL* ShellLibParameters;
SHELL_LIB_FILE_FUNCTIONS ShellLibFileFunctions;

namespace {

// The shell protocol's members are EFIAPI; these bring them to the table's plain convention.
EFI_FILE_INFO* ProtoGetFileInfo(SHELL_FILE_HANDLE File) { return ShellLibShellProtocol->GetFileInfo(File); }
EFI_STATUS ProtoSetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  return ShellLibShellProtocol->SetFileInfo(File, Info);
}
EFI_STATUS ProtoReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  return ShellLibShellProtocol->ReadFile(File, Size, Buffer);
}
EFI_STATUS ProtoWriteFile(SHELL_FILE_HANDLE File, UINTN* Size, const void* Buffer) {
  // The protocol takes a buffer that is not const, while the table promises its callers a const
  // one.
  return ShellLibShellProtocol->WriteFile(File, Size, const_cast<void*>(Buffer));
}
EFI_STATUS ProtoCloseFile(SHELL_FILE_HANDLE File) { return ShellLibShellProtocol->CloseFile(File); }
EFI_STATUS ProtoDeleteFile(SHELL_FILE_HANDLE File) { return ShellLibShellProtocol->DeleteFile(File); }
EFI_STATUS ProtoGetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
  return ShellLibShellProtocol->GetFilePosition(File, Position);
}
EFI_STATUS ProtoSetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
  return ShellLibShellProtocol->SetFilePosition(File, Position);
}
EFI_STATUS ProtoFlushFile(SHELL_FILE_HANDLE File) { return ShellLibShellProtocol->FlushFile(File); }
EFI_STATUS ProtoGetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) {
  return ShellLibShellProtocol->GetFileSize(File, Size);
}

// Filled by position, so the order must follow the members of SHELL_LIB_FILE_FUNCTIONS; the
// foundation table below has to keep the same order.
constexpr SHELL_LIB_FILE_FUNCTIONS SHELL_PROTOCOL_FILES = {
    ProtoGetFileInfo, ProtoSetFileInfo,     ProtoReadFile,        ProtoWriteFile, ProtoCloseFile,
    ProtoDeleteFile,  ProtoGetFilePosition, ProtoSetFilePosition, ProtoFlushFile, ProtoGetFileSize,
};
constexpr SHELL_LIB_FILE_FUNCTIONS FOUNDATION_FILES = {
    FileHandleQueryInfo,     FileHandleApplyInfo, FileHandleReadData, FileHandleWriteData,    FileHandleCloseChecked,
    FileHandleDeleteChecked, FileHandleTell,      FileHandleSeek,     FileHandleFlushChecked, FileHandleQuerySize,
};

template <typename T>
T* OpenOnImage(EFI_HANDLE ImageHandle, const EFI_GUID& Guid) {
  void* Interface = nullptr;
  // The image is both the handle searched and the agent that opens, and CloseOnImage must name the
  // same pair. Null means that the image handle does not carry the protocol.
  if (EFI_ERROR(LibBootServices->OpenProtocol(ImageHandle, &Guid, &Interface, ImageHandle, nullptr,
                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<T*>(Interface);
}

void CloseOnImage(EFI_HANDLE ImageHandle, const EFI_GUID& Guid) {
  LibBootServices->CloseProtocol(ImageHandle, &Guid, ImageHandle, nullptr);
}

}  // namespace

EFI_STATUS EFIAPI ShellLibConstruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // Cleared before any attempt to bind, because Files() and the other calls take a null pointer to
  // mean that there is no shell.
  ShellLibShellProtocol = nullptr;
  ShellLibParameters = nullptr;
  ShellLibFileFunctions = {};
  // The status of the binding becomes the constructor's own, so under automatic binding a missing
  // shell shows up here.
  if (SHELL_LIB_AUTO_CONNECT) return ShellLibConnectProtocols(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibInit() {
  // Under automatic binding this reports success without looking at the globals; the outcome was
  // already returned by ShellLibConstruct.
  if (SHELL_LIB_AUTO_CONNECT) return EFI_SUCCESS;
  return ShellLibConnectProtocols(LibImageHandle, LibSystemTable);
}

// The older shell interfaces are not supported: only the shell protocol and parameters pair binds.
EFI_STATUS ShellLibConnectProtocols(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ShellLibShellProtocol = OpenOnImage<EFI_SHELL_PROTOCOL>(ImageHandle, EFI_SHELL_PROTOCOL_GUID);
  // When the image handle does not carry the shell protocol, any instance in the system will do.
  // The parameters get no such search, as they hold the arguments and standard handles of this one
  // image.
  if (!ShellLibShellProtocol) {
    void* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, &Interface))) {
      ShellLibShellProtocol = static_cast<EFI_SHELL_PROTOCOL*>(Interface);
    }
  }
  ShellLibParameters = OpenOnImage<EFI_SHELL_PARAMETERS_PROTOCOL>(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID);
  // A shell protocol that was found stays set even when the parameters are missing, so environment
  // calls still work. The file table is then still empty and Files() keeps to the foundation.
  if (!ShellLibShellProtocol || !ShellLibParameters) return EFI_NOT_FOUND;
  ShellLibFileFunctions = SHELL_PROTOCOL_FILES;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibDestruct(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (ShellLibShellProtocol) CloseOnImage(ImageHandle, EFI_SHELL_PROTOCOL_GUID);
  if (ShellLibParameters) CloseOnImage(ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID);
  // Clearing the pointer also sends later file calls back to the foundation's table, although
  // ShellLibFileFunctions itself keeps its entries.
  ShellLibShellProtocol = nullptr;
  ShellLibParameters = nullptr;
  return EFI_SUCCESS;
}

namespace {
// Before binding (or without a shell) the file calls go to the foundation's routines.
const SHELL_LIB_FILE_FUNCTIONS& Files() {
  // Both tests are needed: the protocol may be bound while the table is empty, and after
  // ShellLibDestruct the table is filled while the protocol is gone.
  return ShellLibShellProtocol && ShellLibFileFunctions.ReadFile ? ShellLibFileFunctions : FOUNDATION_FILES;
}
}  // namespace

EFI_FILE_INFO* ShellLibGetFileInfo(SHELL_FILE_HANDLE File) { return Files().GetFileInfo(File); }
EFI_STATUS ShellLibSetFileInfo(SHELL_FILE_HANDLE File, const EFI_FILE_INFO* Info) {
  return Files().SetFileInfo(File, Info);
}
EFI_STATUS ShellLibReadFile(SHELL_FILE_HANDLE File, UINTN* Size, void* Buffer) {
  return Files().ReadFile(File, Size, Buffer);
}
EFI_STATUS ShellLibWriteFile(SHELL_FILE_HANDLE File, UINTN* Size, const void* Buffer) {
  return Files().WriteFile(File, Size, Buffer);
}
EFI_STATUS ShellLibCloseFile(SHELL_FILE_HANDLE* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  // Takes the handle by address but does not clear it, so the caller must not use *File again
  // after a successful close.
  return Files().CloseFile(*File);
}
EFI_STATUS ShellLibDeleteFile(SHELL_FILE_HANDLE* File) {
  if (!File) return EFI_INVALID_PARAMETER;
  return Files().DeleteFile(*File);
}
EFI_STATUS ShellLibSetFilePosition(SHELL_FILE_HANDLE File, UINT64 Position) {
  return Files().SetFilePosition(File, Position);
}
EFI_STATUS ShellLibGetFilePosition(SHELL_FILE_HANDLE File, UINT64* Position) {
  return Files().GetFilePosition(File, Position);
}
EFI_STATUS ShellLibGetFileSize(SHELL_FILE_HANDLE File, UINT64* Size) { return Files().GetFileSize(File, Size); }

const CHAR16* ShellLibGetEnv(const CHAR16* Name) {
  // Null can mean that there is no shell as well as that the shell returned nothing for the name.
  return ShellLibShellProtocol ? ShellLibShellProtocol->GetEnv(Name) : nullptr;
}

EFI_STATUS ShellLibSetEnv(const CHAR16* Name, const CHAR16* Value, BOOLEAN Volatile) {
  return ShellLibShellProtocol ? ShellLibShellProtocol->SetEnv(Name, Value, Volatile) : EFI_UNSUPPORTED;
}

const CHAR16* ShellLibGetCurDir(const CHAR16* Map) {
  return ShellLibShellProtocol ? ShellLibShellProtocol->GetCurDir(Map) : nullptr;
}

void ShellLibSetPageBreak(BOOLEAN On) {
  // Without a shell the request is dropped silently, since there is no status to return.
  if (!ShellLibShellProtocol) return;
  if (On) {
    ShellLibShellProtocol->EnablePageBreak();
  } else {
    ShellLibShellProtocol->DisablePageBreak();
  }
}

// CheckEvent clears a signalled event, so a hit signals it again: every loop of a nested run sees the break.
BOOLEAN ShellLibBreakRequested() {
  if (!ShellLibShellProtocol || !ShellLibShellProtocol->ExecutionBreak) return FALSE;
  // An event that is not signalled gives EFI_NOT_READY, so anything but success counts as no
  // break.
  if (LibBootServices->CheckEvent(ShellLibShellProtocol->ExecutionBreak) != EFI_SUCCESS) return FALSE;
  // After one hit, further calls keep returning TRUE until something else clears the event, so a
  // caller should stop its work and not poll for a second break.
  LibBootServices->SignalEvent(ShellLibShellProtocol->ExecutionBreak);
  return TRUE;
}
