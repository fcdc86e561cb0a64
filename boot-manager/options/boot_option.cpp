// Booting one option: short forms expanded, "BootCurrent" published, ready-to-boot signalled, the image loaded
// (or the removable medium's boot file) and started under the watchdog; and the helpers that find that file and
// repair the shell's firmware-volume path.
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/file_handle.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "libraries/base-additions/fv_file_node.h"
#include "libraries/dxe-services/fv_sections.h"
#include "libraries/dxe-services/performance.h"
#include "libraries/dxe-services/status_code.h"
#include "libraries/dxe-services/tables_events.h"
#include "pi/firmware_volume2.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"
#include "uefi/images/loaded_image.h"
#include "uefi/images/pe_image.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

constexpr UINTN IMAGE_WATCHDOG_SECONDS = 300;
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN DOS_HEADER_BYTES = 64;
constexpr UINTN PE_HEADER_BYTES = 264;

constexpr EFI_STATUS_CODE_VALUE READY_TO_BOOT_CODE = 0x03051001;
constexpr EFI_STATUS_CODE_VALUE LOAD_FAILED_CODE = 0x03051002;
constexpr EFI_STATUS_CODE_VALUE START_FAILED_CODE = 0x03051003;
constexpr EFI_STATUS_CODE_VALUE LOAD_IMAGE_CODE = 0x03058000;
constexpr EFI_STATUS_CODE_VALUE START_IMAGE_CODE = 0x03058001;
constexpr EFI_STATUS_CODE_TYPE MINOR_ERROR = EFI_ERROR_CODE | EFI_ERROR_MINOR;

void ReportProgress(EFI_STATUS_CODE_VALUE Value) {
  if (StatusCodeProgressEnabled()) StatusCodeReport(EFI_PROGRESS_CODE, Value);
}

void ReportError(EFI_STATUS_CODE_VALUE Value) {
  if (StatusCodeErrorEnabled()) StatusCodeReport(MINOR_ERROR, Value);
}

BOOLEAN StartsWithNode(const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8 Type, UINT8 SubType) {
  return Path && DevPathNodeType(Path) == Type && DevPathNodeSubType(Path) == SubType;
}

// The last node before the end of a path.
const EFI_DEVICE_PATH_PROTOCOL* LastNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const EFI_DEVICE_PATH_PROTOCOL* Last = Path;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) Last = Node;
  return Last;
}

BOOLEAN VolumeHoldsFile(EFI_HANDLE Volume, const EFI_GUID* FileGuid) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Volume, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Interface))) {
    return FALSE;
  }
  auto* Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(Interface);
  UINTN Size = 0;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES Attributes;
  UINT32 Authentication;
  return !EFI_ERROR(Fv->ReadFile(Fv, FileGuid, nullptr, &Size, &Type, &Attributes, &Authentication));
}

EFI_DEVICE_PATH_PROTOCOL* FvFilePathOn(EFI_HANDLE Volume, const EFI_GUID* FileGuid) {
  UINT8 Node[20 + sizeof(EFI_DEVICE_PATH_PROTOCOL)];
  FvFileDevicePath(Node, FileGuid);
  DevPathSetEndNode(Node + 20);
  return DevPathAppend(DevPathOfHandle(Volume), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node));
}

EFI_STATUS ReadPeHeaders(EFI_FILE_PROTOCOL* File, void* DosHeader, void* PeHeader) {
  UINT64 FileSize = 0;
  if (EFI_ERROR(FileHandleQuerySize(File, &FileSize))) return EFI_LOAD_ERROR;
  UINTN Size = DOS_HEADER_BYTES;
  if (EFI_ERROR(File->Read(File, &Size, DosHeader)) || Size != DOS_HEADER_BYTES) return EFI_LOAD_ERROR;
  const auto* Dos = static_cast<const EFI_IMAGE_DOS_HEADER*>(DosHeader);
  if (Dos->e_magic != 0x5A4D || Dos->e_lfanew >= FileSize) return EFI_LOAD_ERROR;
  if (EFI_ERROR(File->SetPosition(File, Dos->e_lfanew))) return EFI_LOAD_ERROR;
  Size = PE_HEADER_BYTES;
  if (EFI_ERROR(File->Read(File, &Size, PeHeader)) || Size != PE_HEADER_BYTES) return EFI_LOAD_ERROR;
  const auto* Pe = static_cast<const EFI_IMAGE_NT_HEADERS64*>(PeHeader);
  if (Pe->Signature != 0x4550) return EFI_LOAD_ERROR;
  if (Pe->OptionalHeader.Magic != 0x10B && Pe->OptionalHeader.Magic != 0x20B) return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

// The block device on the path is asked for block 0 so that a changed medium is noticed; without one, the
// deepest controller on the path is connected.
void RefreshMedium(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  auto* Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Handle))) {
    LibBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
    void* Interface = nullptr;
    if (EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface))) return;
    auto* BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface);
    const UINT32 BlockSize = BlockIo->Media->BlockSize;
    PoolPtr<UINT8> Block(static_cast<UINT8*>(PoolAlloc(BlockSize ? BlockSize : 1)));
    if (Block) BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockSize, Block.Get());
    return;
  }
  Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  if (!EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Remaining, &Handle))) {
    return;
  }
  Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  if (!EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Handle))) {
    LibBootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
}

EFI_STATUS StartLoadedImage(BOOT_OPTION_RECORD* Record, EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
  void* Interface = nullptr;
  if (!EFI_ERROR(LibBootServices->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    auto* Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
    if (Record->LoadOptionsSize != 0) {
      Loaded->LoadOptionsSize = Record->LoadOptionsSize;
      Loaded->LoadOptions = Record->LoadOptions;
    }
    Loaded->ParentHandle = nullptr;
  }
  LibBootServices->SetWatchdogTimer(IMAGE_WATCHDOG_SECONDS, 0, 0, nullptr);
  if (PerfIsEnabled()) BootPerfWriteRecord(nullptr, nullptr);
  ReportProgress(START_IMAGE_CODE);
  const EFI_STATUS Status = LibBootServices->StartImage(Image, ExitDataSize, ExitData);
  if (EFI_ERROR(Status)) ReportError(START_FAILED_CODE);
  LibBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  return Status;
}

EFI_STATUS LoadBootImage(BOOT_OPTION_RECORD* Record, EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Image) {
  EFI_DEVICE_PATH_PROTOCOL* Repaired = Path;
  if (!EFI_ERROR(BootOptFvFilePath(&Repaired, &SHELL_FILE_GUID))) {
    // The shell moved to another volume: boot it there, and remember that path as an option.
    PoolFree(Record->DevicePath);
    Record->DevicePath = Repaired;
    Path = Repaired;
    LIST_LINK Scratch;
    ListInit(&Scratch);
    BootOptRegister(&Scratch, Repaired, u"EFI Internal Shell", u"BootOrder");
  }
  ReportProgress(LOAD_IMAGE_CODE);
  EFI_STATUS Status = LibBootServices->LoadImage(TRUE, LibImageHandle, Path, nullptr, 0, Image);
  if (!EFI_ERROR(Status)) return Status;
  EFI_HANDLE Volume = BootOptFindRemovableMedia(Path);
  if (Volume == nullptr) return Status;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> File(DevPathForFile(Volume, BOOT_OPTION_REMOVABLE_FILE));
  if (!File) return Status;
  ReportProgress(LOAD_IMAGE_CODE);
  return LibBootServices->LoadImage(TRUE, LibImageHandle, File.Get(), nullptr, 0, Image);
}

}  // namespace

EFI_STATUS BootOptBoot(BOOT_OPTION_RECORD* Record, EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* ExitDataSize,
                       CHAR16** ExitData) {
  *ExitDataSize = 0;
  *ExitData = nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded;
  if (StartsWithNode(DevicePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    Expanded.Reset(BootOptExpandHardDrivePath(DevicePath));
    if (Expanded) DevicePath = Expanded.Get();
  }
  if (BootOptIsCurrentBoot(Record)) {
    BootOptSetVariableOrReport(u"BootCurrent", &EFI_GLOBAL_VARIABLE, BS_RT, sizeof(UINT16), &Record->BootCurrent);
  }
  EventSignalReadyToBoot();
  ReportProgress(READY_TO_BOOT_CODE);

  EFI_HANDLE Image = BootOptFindLoadedImage(DevicePath);
  BootOptUpdateMemoryTypeInfo();
  EFI_STATUS Status = EFI_SUCCESS;
  if (Image == nullptr) {
    if (StartsWithNode(Record->DevicePath, BBS_DEVICE_PATH, BBS_BBS_DP)) return LegacyBoot(Record);
    Status = LoadBootImage(Record, DevicePath, &Image);
  }
  if (Image == nullptr || EFI_ERROR(Status)) {
    if (!EFI_ERROR(Status)) Status = EFI_NOT_FOUND;
    ReportError(LOAD_FAILED_CODE);
  } else {
    Status = StartLoadedImage(Record, Image, ExitDataSize, ExitData);
  }

  void* Logo = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateProtocol(&BOOT_LOGO_PROTOCOL_GUID, nullptr, &Logo))) {
    auto* BootLogo = static_cast<BOOT_LOGO_PROTOCOL*>(Logo);
    BootLogo->SetBootLogo(BootLogo, nullptr, 0, 0, 0, 0);
  }
  LibRuntimeServices->SetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE, BS_RT, 0, nullptr);
  return Status;
}

BOOLEAN BootOptIsCurrentBoot(const BOOT_OPTION_RECORD* Record) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / sizeof(CHAR16)];
  BootOptFormatName(Name, u"BootOrder", Record->BootCurrent);
  LIST_LINK Scratch;
  ListInit(&Scratch);
  BOOT_OPTION_RECORD* Stored = BootOptLoadRecord(&Scratch, Name);
  if (Stored == nullptr) return FALSE;
  const BOOLEAN Same =
      Stored->BootCurrent == Record->BootCurrent && BootOptSamePath(Stored->DevicePath, Record->DevicePath);
  BootOptFreeList(&Scratch);
  return Same;
}

BOOLEAN BootOptIsBootableApplication(const void* PeHeader) {
  const auto* Pe = static_cast<const EFI_IMAGE_NT_HEADERS64*>(PeHeader);
  const UINT16 Machine = Pe->FileHeader.Machine;
  return (Machine == 0x8664 || Machine == 0x0EBC) &&
         Pe->OptionalHeader.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
}

EFI_HANDLE BootOptFindRemovableMedia(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  const EFI_TPL OldTpl = LibBootServices->RaiseTPL(TPL_CALLBACK);
  Defer Restore([&] { LibBootServices->RestoreTPL(OldTpl); });
  RefreshMedium(DevicePath);

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Prefix(DevPathDuplicate(DevicePath));
  if (!Prefix) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Remaining = Prefix.Get();
  EFI_HANDLE Deepest = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Deepest)) &&
      StartsWithNode(Remaining, MESSAGING_DEVICE_PATH, MSG_USB_DP)) {
    DevPathSetEndNode(Remaining);
  }
  const UINTN PrefixBody = DevPathSize(Prefix.Get()) - sizeof(EFI_DEVICE_PATH_PROTOCOL);

  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Volumes;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr, &Count,
                                                    Volumes.Out()))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* VolumePath = DevPathOfHandle(Volumes[Index]);
    if (VolumePath == nullptr) continue;
    const UINTN VolumeBody = DevPathSize(VolumePath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (VolumeBody < PrefixBody || MemCompare(VolumePath, Prefix.Get(), PrefixBody) != 0) continue;
    UINT8 Dos[DOS_HEADER_BYTES];
    UINT8 Pe[PE_HEADER_BYTES];
    if (EFI_ERROR(BootOptReadPeHeader(Volumes[Index], BOOT_OPTION_REMOVABLE_FILE, Dos, Pe))) continue;
    if (BootOptIsBootableApplication(Pe)) return Volumes[Index];
  }
  return nullptr;
}

EFI_STATUS BootOptReadPeHeader(EFI_HANDLE Volume, const CHAR16* FileName, void* DosHeader, void* PeHeader) {
  void* Interface = nullptr;
  TRY(LibBootServices->HandleProtocol(Volume, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface));
  auto* FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(Interface);
  EFI_FILE_PROTOCOL* Root = nullptr;
  TRY(FileSystem->OpenVolume(FileSystem, &Root));
  Defer CloseRoot([&] { Root->Close(Root); });
  EFI_FILE_PROTOCOL* File = nullptr;
  TRY(Root->Open(Root, &File, FileName, EFI_FILE_MODE_READ, 0));
  Defer CloseFile([&] { File->Close(File); });
  return ReadPeHeaders(File, DosHeader, PeHeader);
}

EFI_STATUS BootOptFvFilePath(EFI_DEVICE_PATH_PROTOCOL** DevicePath, const EFI_GUID* FileGuid) {
  if (DevicePath == nullptr || *DevicePath == nullptr || FileGuid == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_GUID* Named = FvFileNodeName(LastNode(*DevicePath));
  if (Named == nullptr || !(*Named == *FileGuid)) return EFI_UNSUPPORTED;

  EFI_DEVICE_PATH_PROTOCOL* Remaining = *DevicePath;
  EFI_HANDLE Volume = nullptr;
  if (!EFI_ERROR(LibBootServices->LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &Remaining, &Volume)) &&
      VolumeHoldsFile(Volume, FileGuid)) {
    return EFI_ALREADY_STARTED;
  }
  EFI_HANDLE Own = FvImageDeviceHandle(LibImageHandle);
  if (Own && VolumeHoldsFile(Own, FileGuid)) {
    EFI_DEVICE_PATH_PROTOCOL* Path = FvFilePathOn(Own, FileGuid);
    if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
    *DevicePath = Path;
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Volumes;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &Count,
                                                    Volumes.Out()))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!VolumeHoldsFile(Volumes[Index], FileGuid)) continue;
    EFI_DEVICE_PATH_PROTOCOL* Path = FvFilePathOn(Volumes[Index], FileGuid);
    if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
    *DevicePath = Path;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
