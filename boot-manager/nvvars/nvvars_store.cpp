// The NvVars file store: the non-volatile variables kept in the file "NvVars" of a file system when the machine
// has no flash for them, loaded once per variable store (a marker variable says so) and rewritten on request.
#include "boot-manager/nvvars/variable_serial.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr const CHAR16* NVVARS_FILE = u"NvVars";
constexpr const CHAR16* NVVARS_MARKER = u"NvVars";
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_HANDLE AttachedFileSystem = nullptr;

EFI_STATUS NvVarsFileOpen(EFI_HANDLE Handle, BOOLEAN ReadOnly, EFI_FILE_PROTOCOL** File) {
  void* Interface = nullptr;
  TRY(LibBootServices->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface));
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  EFI_FILE_PROTOCOL* Root = nullptr;
  TRY(FileSystem->OpenVolume(FileSystem, &Root));
  Defer CloseRoot([&] { Root->Close(Root); });
  const UINT64 Mode = ReadOnly ? EFI_FILE_MODE_READ : (EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  return Root->Open(Root, File, NVVARS_FILE, Mode, 0);
}

// A directory counts as empty.
EFI_STATUS NvVarsFileGetSize(EFI_FILE_PROTOCOL* File, BOOLEAN* IsFile, UINT64* Size) {
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info) return EFI_DEVICE_ERROR;
  *IsFile = (Info->Attribute & EFI_FILE_DIRECTORY) == 0;
  *Size = *IsFile ? Info->FileSize : 0;
  return EFI_SUCCESS;
}

EFI_STATUS NvVarsFileTruncate(EFI_FILE_PROTOCOL* File) {
  PoolPtr<EFI_FILE_INFO> Info(FileHandleQueryInfo(File));
  if (!Info || (Info->Attribute & EFI_FILE_DIRECTORY)) return EFI_INVALID_PARAMETER;
  if (Info->FileSize == 0) return EFI_SUCCESS;
  Info->FileSize = 0;
  return FileHandleApplyInfo(File, Info.Get());
}

EFI_STATUS NvVarsMarkLoaded() {
  const UINT8 Loaded = 1;
  return LibRuntimeServices->SetVariable(NVVARS_MARKER, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, NV_BS_RT, sizeof(Loaded),
                                         &Loaded);
}

// EFI_UNSUPPORTED for a missing, empty or malformed file (the save may replace it); EFI_DEVICE_ERROR or
// EFI_OUT_OF_RESOURCES when an existing file could not be read, which must then be left as it is.
// The whole file in one read; a failure or a short read gives no buffer.
EFI_STATUS NvVarsFileReadAll(EFI_FILE_PROTOCOL* File, UINT64 Size, PoolBuffer& Bytes) {
  if (Size > ~UINTN(0)) return EFI_OUT_OF_RESOURCES;
  TRY(Bytes.Allocate(UINTN(Size)));
  UINTN Read = UINTN(Size);
  if (EFI_ERROR(File->Read(File, &Read, Bytes.Data())) || Read != Size) {
    Bytes = PoolBuffer();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NvVarsFileLoad(EFI_HANDLE Handle) {
  EFI_FILE_PROTOCOL* File = nullptr;
  const EFI_STATUS Opened = NvVarsFileOpen(Handle, TRUE, &File);
  if (Opened == EFI_NOT_FOUND) return EFI_UNSUPPORTED;
  TRY(Opened);
  Defer Close([&] { File->Close(File); });

  BOOLEAN IsFile = FALSE;
  UINT64 Size = 0;
  TRY(NvVarsFileGetSize(File, &IsFile, &Size));
  if (Size == 0) return EFI_UNSUPPORTED;
  PoolBuffer Bytes;
  TRY(NvVarsFileReadAll(File, Size, Bytes));

  SERVAR_INSTANCE* Instance = nullptr;
  if (EFI_ERROR(SerVarFromBuffer(&Instance, Bytes.Data(), Bytes.Size()))) return EFI_UNSUPPORTED;
  const EFI_STATUS Status = SerVarSetAll(Instance);
  SerVarFree(Instance);
  return Status;
}

EFI_STATUS NvVarsLoadOnce(EFI_HANDLE Handle) {
  UINT8 Marker = 0;
  UINTN Size = sizeof(Marker);
  if (!EFI_ERROR(LibRuntimeServices->GetVariable(NVVARS_MARKER, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Size,
                                                 &Marker))) {
    return EFI_ALREADY_STARTED;
  }
  TRY(NvVarsFileLoad(Handle));
  return NvVarsMarkLoaded();
}

EFI_STATUS NvVarsSaveFilter(void* Context, const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                            UINT32 DataSize, const void* Data) {
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) return EFI_SUCCESS;
  return SerVarAddRecord(static_cast<SERVAR_INSTANCE*>(Context), Name, Vendor, Attributes, DataSize, Data);
}

EFI_STATUS NvVarsFileSaveAll(EFI_HANDLE Handle) {
  SERVAR_INSTANCE* Instance = nullptr;
  TRY(SerVarNew(&Instance));
  Defer FreeInstance([&] { SerVarFree(Instance); });
  TRY(SerVarFromAllVariables(NvVarsSaveFilter, Instance));
  UINTN Size = 0;
  const EFI_STATUS Probe = SerVarToBuffer(Instance, nullptr, &Size);
  if (Probe != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Probe) ? Probe : EFI_INVALID_PARAMETER;
  PoolBuffer Bytes;
  TRY(Bytes.Allocate(Size));
  TRY(SerVarToBuffer(Instance, Bytes.Data(), &Size));

  EFI_FILE_PROTOCOL* File = nullptr;
  TRY(NvVarsFileOpen(Handle, FALSE, &File));
  Defer Close([&] { File->Close(File); });
  TRY(NvVarsFileTruncate(File));
  UINTN Written = Size;
  TRY(FileHandleWriteData(File, &Written, Bytes.Data()));
  if (Written != Size) return EFI_DEVICE_ERROR;
  return NvVarsMarkLoaded();
}

}  // namespace

EFI_STATUS NvVarsFileAttach(EFI_HANDLE FileSystem) {
  const EFI_STATUS Loaded = NvVarsLoadOnce(FileSystem);
  // A file that exists but could not be read is kept: this volume is not used.
  if (Loaded == EFI_DEVICE_ERROR || Loaded == EFI_OUT_OF_RESOURCES) return Loaded;
  TRY(NvVarsFileSaveAll(FileSystem));
  AttachedFileSystem = FileSystem;
  return EFI_SUCCESS;
}

EFI_STATUS NvVarsFileSave() {
  if (AttachedFileSystem == nullptr) return EFI_NOT_STARTED;
  return NvVarsFileSaveAll(AttachedFileSystem);
}

void NvVarsFileDetach() { AttachedFileSystem = nullptr; }
