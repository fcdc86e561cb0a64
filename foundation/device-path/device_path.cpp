// Device-path routines that reach the firmware: the utilities and text protocols, and handles' paths.
#include "foundation/device-path/device_path.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/strings/strings.h"
#include "uefi/device-path/device_path_from_text.h"
#include "uefi/device-path/device_path_to_text.h"
#include "uefi/device-path/device_path_utilities.h"

EFI_DEVICE_PATH_UTILITIES_PROTOCOL* LibDevPathUtilities;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* LibDevPathToText;
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* LibDevPathFromText;

namespace {
constexpr UINTN NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN END_NODE_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);
}  // namespace

EFI_STATUS EFIAPI DevPathSupportInit(EFI_HANDLE, EFI_SYSTEM_TABLE* SystemTable) {
  void* Interface = nullptr;
  const EFI_STATUS Status =
      SystemTable->BootServices->LocateProtocol(&EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, nullptr, &Interface);
  LibDevPathUtilities = EFI_ERROR(Status) ? nullptr : static_cast<EFI_DEVICE_PATH_UTILITIES_PROTOCOL*>(Interface);
  return Status;
}

UINTN DevPathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return LibDevPathUtilities ? LibDevPathUtilities->GetDevicePathSize(Path) : 0;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathDuplicate(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return LibDevPathUtilities ? LibDevPathUtilities->DuplicateDevicePath(Path) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathAppend(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  return LibDevPathUtilities ? LibDevPathUtilities->AppendDevicePath(First, Second) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathAppendNode(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                            const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return LibDevPathUtilities ? LibDevPathUtilities->AppendDeviceNode(Path, Node) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathNextInstance(EFI_DEVICE_PATH_PROTOCOL** Path, UINTN* InstanceSize) {
  return LibDevPathUtilities ? LibDevPathUtilities->GetNextDevicePathInstance(Path, InstanceSize) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* DevPathOfHandle(EFI_HANDLE Handle) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface);
}

EFI_DEVICE_PATH_PROTOCOL* DevPathForFile(EFI_HANDLE Device, const CHAR16* FileName) {
  const UINTN NameSize = StrByteSize(FileName);
  // A node's length is 16 bits: a longer name cannot be described.
  if (NameSize + NODE_HEADER_SIZE > 0xFFFF) return nullptr;
  PoolPtr<UINT8> FileNode(static_cast<UINT8*>(PoolAlloc(NameSize + NODE_HEADER_SIZE + END_NODE_SIZE)));
  if (!FileNode) return nullptr;
  FileNode[0] = MEDIA_DEVICE_PATH;
  FileNode[1] = MEDIA_FILEPATH_DP;
  DevPathSetNodeLength(FileNode.Get(), UINT16(NameSize + NODE_HEADER_SIZE));
  MemCopy(FileNode.Get() + NODE_HEADER_SIZE, FileName, NameSize);
  DevPathSetEndNode(FileNode.Get() + NODE_HEADER_SIZE + NameSize);
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath = Device ? DevPathOfHandle(Device) : nullptr;
  return DevPathAppend(DevicePath, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(FileNode.Get()));
}

void* DevPathLocateProtocol(const EFI_GUID* Protocol) {
  void* Interface = nullptr;
  if (EFI_ERROR(LibBootServices->LocateProtocol(Protocol, nullptr, &Interface))) return nullptr;
  return Interface;
}

CHAR16* DevPathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (!LibDevPathToText) {
    LibDevPathToText =
        static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(DevPathLocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID));
  }
  if (!LibDevPathToText) return nullptr;
  return LibDevPathToText->ConvertDevicePathToText(Path, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL* DevPathFromText(const CHAR16* Text) {
  if (!LibDevPathFromText) {
    LibDevPathFromText = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(
        DevPathLocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID));
  }
  if (!LibDevPathFromText) return nullptr;
  return LibDevPathFromText->ConvertTextToDevicePath(Text);
}
