// Where LoadImage finds an image's bytes when the caller gives only a device path: a firmware volume file, a file
// on a simple file system, or a load-file device (load file 2 only when not booting).
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/image/image_private.h"
#include "foundation/defer.h"
#include "pi/firmware_volume2.h"
#include "uefi/images/load_file.h"
#include "uefi/storage/simple_file_system.h"

namespace {
constexpr UINTN MAX_PATH_CHARS = 4096;

EFI_STATUS FromFirmwareVolume(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL* Rest, IMAGE_SOURCE* Source) {
  if (Rest->Type != MEDIA_DEVICE_PATH || Rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
      CoreDevicePathNodeLength(Rest) != sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH))
    return EFI_NOT_FOUND;
  auto* Volume =
      static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(CoreFindInterface(Device, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID));
  if (!Volume) return EFI_NOT_FOUND;
  EFI_GUID Name;
  __builtin_memcpy(&Name, &reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(Rest)->FvFileName, sizeof(Name));
  void* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status))
    Status = Volume->ReadSection(Volume, &Name, EFI_SECTION_TE, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? EFI_NOT_FOUND : Status;
  // The volume allocated the section with AllocatePool; the core frees it the same way.
  Source->Buffer = Buffer;
  Source->Size = Size;
  Source->Owned = true;
  Source->FromFirmwareVolume = true;
  return EFI_SUCCESS;
}

// Joins the file-path nodes into one path, "\a\b" from "\a" and "b".
EFI_STATUS JoinFilePath(const EFI_DEVICE_PATH_PROTOCOL* Rest, CHAR16* Path, UINTN Capacity) {
  UINTN Length = 0;
  for (const auto* Node = Rest; !CoreDevicePathIsEnd(Node); Node = CoreDevicePathNext(Node)) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) return EFI_NOT_FOUND;
    const UINTN Chars = (CoreDevicePathNodeLength(Node) - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
    const auto* Text = reinterpret_cast<const UINT8*>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH;
    if (Length && Path[Length - 1] != u'\\') {
      if (Length + 1 >= Capacity) return EFI_OUT_OF_RESOURCES;
      Path[Length++] = u'\\';
    }
    for (UINTN Index = 0; Index < Chars; ++Index) {
      CHAR16 Char;
      __builtin_memcpy(&Char, Text + Index * sizeof(CHAR16), sizeof(Char));
      if (Char == 0) break;
      if (Length && Char == u'\\' && Path[Length - 1] == u'\\') continue;
      if (Length + 1 >= Capacity) return EFI_OUT_OF_RESOURCES;
      Path[Length++] = Char;
    }
  }
  if (Length == 0) return EFI_NOT_FOUND;
  Path[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS FromFileSystem(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL* Rest, IMAGE_SOURCE* Source) {
  auto* FileSystem =
      static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(CoreFindInterface(Device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
  if (!FileSystem) return EFI_NOT_FOUND;
  auto* Path = static_cast<CHAR16*>(CoreAlloc(MAX_PATH_CHARS * sizeof(CHAR16)));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  Defer FreePath([&] { CoreFree(Path); });
  if (EFI_STATUS Status = JoinFilePath(Rest, Path, MAX_PATH_CHARS); EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root); EFI_ERROR(Status)) return Status;
  Defer CloseRoot([&] { Root->Close(Root); });
  EFI_FILE_PROTOCOL* File = nullptr;
  if (EFI_STATUS Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0); EFI_ERROR(Status)) return Status;
  Defer CloseFile([&] { File->Close(File); });
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize < SIZE_OF_EFI_FILE_INFO)
    return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  auto* Info = static_cast<EFI_FILE_INFO*>(CoreAlloc(InfoSize));
  if (!Info) return EFI_OUT_OF_RESOURCES;
  Defer FreeInfo([&] { CoreFree(Info); });
  if (EFI_STATUS Read = File->GetInfo(File, &EFI_FILE_INFO_ID, &InfoSize, Info); EFI_ERROR(Read)) return Read;
  if (Info->Attribute & EFI_FILE_DIRECTORY) return EFI_LOAD_ERROR;
  UINTN Size = Info->FileSize;
  if (Size == 0 || Size != Info->FileSize) return EFI_LOAD_ERROR;
  void* Buffer = CoreAllocToFill(Size);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Got = Size;
  if (EFI_STATUS Read = File->Read(File, &Got, Buffer); EFI_ERROR(Read) || Got != Size) {
    CoreFree(Buffer);
    return EFI_ERROR(Read) ? Read : EFI_LOAD_ERROR;
  }
  Source->Buffer = Buffer;
  Source->Size = Size;
  Source->Owned = true;
  return EFI_SUCCESS;
}

EFI_STATUS FromLoadFile(const EFI_GUID& Protocol, BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL* Path,
                        IMAGE_SOURCE* Source) {
  EFI_DEVICE_PATH_PROTOCOL* Rest = Path;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR(CoreLocateDevicePath(&Protocol, &Rest, &Device))) return EFI_NOT_FOUND;
  auto* Loader = static_cast<EFI_LOAD_FILE_PROTOCOL*>(CoreFindInterface(Device, Protocol));
  if (!Loader) return EFI_NOT_FOUND;
  UINTN Size = 0;
  EFI_STATUS Status = Loader->LoadFile(Loader, Rest, BootPolicy, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_LOAD_ERROR;
  void* Buffer = CoreAlloc(Size ? Size : 1);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  Status = Loader->LoadFile(Loader, Rest, BootPolicy, &Size, Buffer);
  if (EFI_ERROR(Status)) {
    CoreFree(Buffer);
    return Status;
  }
  Source->Buffer = Buffer;
  Source->Size = Size;
  Source->Owned = true;
  Source->DeviceHandle = Device;
  Source->FilePath = Rest;
  return EFI_SUCCESS;
}
}  // namespace

void ImageSourceLocate(EFI_DEVICE_PATH_PROTOCOL* DevicePath, IMAGE_SOURCE* Source) {
  if (!DevicePath) return;
  static const EFI_GUID* const DEVICES[] = {&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                            &EFI_LOAD_FILE_PROTOCOL_GUID, &EFI_LOAD_FILE2_PROTOCOL_GUID,
                                            &EFI_DEVICE_PATH_PROTOCOL_GUID};
  for (const EFI_GUID* Protocol : DEVICES) {
    EFI_DEVICE_PATH_PROTOCOL* Rest = DevicePath;
    EFI_HANDLE Device = nullptr;
    if (!EFI_ERROR(CoreLocateDevicePath(Protocol, &Rest, &Device))) {
      Source->DeviceHandle = Device;
      Source->FilePath = Rest;
      return;
    }
  }
  Source->FilePath = DevicePath;
}

EFI_STATUS ImageSourceRead(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL* DevicePath, IMAGE_SOURCE* Source) {
  if (!DevicePath || CoreDevicePathSize(DevicePath) == 0) return EFI_INVALID_PARAMETER;
  struct TRY_DEVICE {
    const EFI_GUID* Protocol;
    EFI_STATUS (*Read)(EFI_HANDLE, const EFI_DEVICE_PATH_PROTOCOL*, IMAGE_SOURCE*);
  };
  static const TRY_DEVICE DEVICES[] = {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, FromFirmwareVolume},
                                       {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, FromFileSystem}};
  for (const auto& Device : DEVICES) {
    EFI_DEVICE_PATH_PROTOCOL* Rest = DevicePath;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(CoreLocateDevicePath(Device.Protocol, &Rest, &Handle))) continue;
    const EFI_STATUS Status = Device.Read(Handle, Rest, Source);
    if (Status == EFI_NOT_FOUND) continue;
    Source->DeviceHandle = Handle;
    Source->FilePath = Rest;
    return Status;
  }
  if (!BootPolicy) {
    const EFI_STATUS Status = FromLoadFile(EFI_LOAD_FILE2_PROTOCOL_GUID, FALSE, DevicePath, Source);
    if (Status != EFI_NOT_FOUND) return Status;
  }
  return FromLoadFile(EFI_LOAD_FILE_PROTOCOL_GUID, BootPolicy, DevicePath, Source);
}
