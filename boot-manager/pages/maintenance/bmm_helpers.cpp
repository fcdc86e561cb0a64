// Small helpers that the maintenance pages and the file explorer share: variables, device-path instances, the
// legacy BIOS, and the root, label and information of files.
#include "boot-manager/options/boot_options.h"
#include "boot-manager/pages/maintenance/boot_maint.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"

namespace {
constexpr UINTN FIRST_LABEL_BYTES = 200;
constexpr UINTN FIRST_INFO_BYTES = 280;
constexpr UINTN MOST_INFO_TRIES = 8;  // a file that keeps asking for more is given up
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// GetInfo of Type, grown to the size the file asks for.
void* FileInfoOfType(EFI_FILE_PROTOCOL* File, const EFI_GUID* Type, UINTN FirstSize) {
  if (!File) return nullptr;
  void* Buffer = nullptr;
  UINTN Size = FirstSize;
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Try = 0; FileExpGrowBuffer(&Status, &Buffer, Size); Try++) {
    if (Try == MOST_INFO_TRIES) {
      PoolFree(Buffer);
      return nullptr;
    }
    Status = File->GetInfo(File, Type, &Size, Buffer);
  }
  return Buffer;
}
}  // namespace

void* BmmReadVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  UINTN Size = 0;
  return BootOptReadVariable(Name, VendorGuid, &Size);
}

void* BmmReadVariableSized(const CHAR16* Name, const EFI_GUID* VendorGuid, UINTN* Size) {
  *Size = 0;
  return BootOptReadVariable(Name, VendorGuid, Size);
}

EFI_STATUS BmmDeleteVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  PoolPtr<UINT8> Value(static_cast<UINT8*>(BmmReadVariable(Name, VendorGuid)));
  if (!Value) return EFI_NOT_FOUND;
  return LibRuntimeServices->SetVariable(Name, VendorGuid, NV_BS_RT, 0, nullptr);
}

UINTN BmmPathInstanceCount(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  UINTN Count = 0;
  auto* Cursor = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath);
  while (Cursor) {
    UINTN Size = 0;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Instance(DevPathNextInstance(&Cursor, &Size));
    if (!Instance) break;
    Count++;
  }
  return Count;
}

CHAR16* BmmDevicePathDisplayName(const EFI_DEVICE_PATH_PROTOCOL*) { return nullptr; }

EFI_STATUS BmmLegacyBiosPresent(const EFI_GUID* Protocol, void** Interface) {
  return LibBootServices->LocateProtocol(Protocol, nullptr, Interface);
}

EFI_FILE_PROTOCOL* FileExpOpenRoot(EFI_HANDLE Device) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Volume = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                reinterpret_cast<void**>(&Volume))))
    return nullptr;
  EFI_FILE_PROTOCOL* Root = nullptr;
  return EFI_ERROR(Volume->OpenVolume(Volume, &Root)) ? nullptr : Root;
}

BOOLEAN FileExpGrowBuffer(EFI_STATUS* Status, void** Buffer, UINTN Size) {
  if (!*Buffer && Size) *Status = EFI_BUFFER_TOO_SMALL;
  if (*Status == EFI_BUFFER_TOO_SMALL) {
    PoolFree(*Buffer);
    *Buffer = PoolAllocZeroed(Size);
    if (*Buffer) return TRUE;
    *Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(*Status)) {
    PoolFree(*Buffer);
    *Buffer = nullptr;
  }
  return FALSE;
}

EFI_FILE_SYSTEM_VOLUME_LABEL* FileExpVolumeLabel(EFI_FILE_PROTOCOL* File) {
  return static_cast<EFI_FILE_SYSTEM_VOLUME_LABEL*>(
      FileInfoOfType(File, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, FIRST_LABEL_BYTES));
}

EFI_FILE_INFO* FileExpFileInfo(EFI_FILE_PROTOCOL* File) {
  return static_cast<EFI_FILE_INFO*>(FileInfoOfType(File, &EFI_FILE_INFO_ID, FIRST_INFO_BYTES));
}

CHAR16* FileExpStrDup(const CHAR16* String) {
  return String ? static_cast<CHAR16*>(PoolAllocCopy(StrByteSize(String), String)) : nullptr;
}
