// The device-path utilities. Every path is measured before it is read, so that a node shorter than its
// header or a path without an end ends the work with NULL (or 0) instead of a read past the path.
#include "firmware-core/device-path/device_path_services.h"
#include "firmware-core/device-path/node.h"
#include "foundation/memory/pool.h"

namespace {
constexpr UINTN END_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

void WriteEnd(void* At, UINT8 SubType) {
  NodeSetHeader(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(At), END_DEVICE_PATH_TYPE, SubType, END_SIZE);
}

EFI_DEVICE_PATH_PROTOCOL* AllocatePath(UINTN Size) {
  if (Size > DEVICE_PATH_MAX_SIZE) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAlloc(Size));
}

EFI_DEVICE_PATH_PROTOCOL* EndOnly() {
  auto* Path = AllocatePath(END_SIZE);
  if (Path) WriteEnd(Path, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return Path;
}

UINTN EFIAPI GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  return DevicePath ? DevicePathValidSize(DevicePath) : 0;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  const UINTN Size = GetDevicePathSize(DevicePath);
  if (Size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocCopy(Size, DevicePath));
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Src1,
                                                  const EFI_DEVICE_PATH_PROTOCOL* Src2) {
  if (!Src1 && !Src2) return EndOnly();
  if (!Src1) return DuplicateDevicePath(Src2);
  if (!Src2) return DuplicateDevicePath(Src1);
  const UINTN Size1 = DevicePathValidSize(Src1), Size2 = DevicePathValidSize(Src2);
  if (Size1 == 0 || Size2 == 0) return nullptr;
  auto* Path = AllocatePath(Size1 - END_SIZE + Size2);
  if (!Path) return nullptr;
  __builtin_memcpy(Path, Src1, Size1 - END_SIZE);
  __builtin_memcpy(reinterpret_cast<UINT8*>(Path) + Size1 - END_SIZE, Src2, Size2);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                  const EFI_DEVICE_PATH_PROTOCOL* DeviceNode) {
  if (!DeviceNode) return DevicePath ? DuplicateDevicePath(DevicePath) : EndOnly();
  const UINTN NodeSize = NodeLength(DeviceNode);
  if (NodeSize < END_SIZE) return nullptr;
  const UINTN PathSize = DevicePath ? DevicePathValidSize(DevicePath) : END_SIZE;
  if (PathSize == 0) return nullptr;
  auto* Path = AllocatePath(PathSize + NodeSize);
  if (!Path) return nullptr;
  auto* Bytes = reinterpret_cast<UINT8*>(Path);
  if (DevicePath) __builtin_memcpy(Bytes, DevicePath, PathSize - END_SIZE);
  __builtin_memcpy(Bytes + PathSize - END_SIZE, DeviceNode, NodeSize);
  WriteEnd(Bytes + PathSize - END_SIZE + NodeSize, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                          const EFI_DEVICE_PATH_PROTOCOL* DevicePathInstance) {
  if (!DevicePathInstance) return nullptr;
  if (!DevicePath) return DuplicateDevicePath(DevicePathInstance);
  const UINTN Size1 = DevicePathValidSize(DevicePath), Size2 = DevicePathValidSize(DevicePathInstance);
  if (Size1 == 0 || Size2 == 0) return nullptr;
  auto* Path = AllocatePath(Size1 + Size2);
  if (!Path) return nullptr;
  auto* Bytes = reinterpret_cast<UINT8*>(Path);
  __builtin_memcpy(Bytes, DevicePath, Size1);
  WriteEnd(Bytes + Size1 - END_SIZE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  __builtin_memcpy(Bytes + Size1, DevicePathInstance, Size2);
  return Path;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL** DevicePathInstance,
                                                           UINTN* DevicePathInstanceSize) {
  if (!DevicePathInstance || !DevicePathInstanceSize) return nullptr;
  *DevicePathInstanceSize = 0;
  EFI_DEVICE_PATH_PROTOCOL* Start = *DevicePathInstance;
  if (!Start) return nullptr;
  if (DevicePathValidSize(Start) == 0) {
    *DevicePathInstance = nullptr;
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Node = Start;
  while (!NodeIsEnd(Node)) Node = NodeNext(Node);
  const UINTN Size = UINTN(reinterpret_cast<const UINT8*>(Node) - reinterpret_cast<const UINT8*>(Start)) + END_SIZE;
  *DevicePathInstance = NodeIsEndEntire(Node) ? nullptr : const_cast<EFI_DEVICE_PATH_PROTOCOL*>(NodeNext(Node));
  auto* Instance = AllocatePath(Size);
  if (!Instance) return nullptr;
  __builtin_memcpy(Instance, Start, Size - END_SIZE);
  WriteEnd(reinterpret_cast<UINT8*>(Instance) + Size - END_SIZE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  *DevicePathInstanceSize = Size;
  return Instance;
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (!DevicePath || DevicePathValidSize(DevicePath) == 0) return FALSE;
  for (const auto* Node = DevicePath; !NodeIsEndEntire(Node); Node = NodeNext(Node)) {
    if (NodeIsEnd(Node)) return TRUE;
  }
  return FALSE;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < END_SIZE) return nullptr;
  auto* Node = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocZeroed(NodeLength));
  if (Node) NodeSetHeader(Node, NodeType, NodeSubType, NodeLength);
  return Node;
}
}  // namespace

UINTN DevicePathValidSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize) {
  if (!Path) return 0;
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  UINTN Offset = 0;
  for (;;) {
    if (MaxSize - Offset < END_SIZE) return 0;
    const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Bytes + Offset);
    const UINTN Length = NodeLength(Node);
    if (Length < END_SIZE || Length > MaxSize - Offset) return 0;
    Offset += Length;
    if (NodeIsEndEntire(Node)) return Offset;
  }
}

EFI_DEVICE_PATH_UTILITIES_PROTOCOL DevicePathUtilities = {
    GetDevicePathSize,        DuplicateDevicePath,       AppendDevicePath,          AppendDeviceNode,
    AppendDevicePathInstance, GetNextDevicePathInstance, IsDevicePathMultiInstance, CreateDeviceNode,
};

EFI_STATUS DevicePathServicesInstall(EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* Boot = SystemTable->BootServices;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Boot->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID,
                                                     EFI_NATIVE_INTERFACE, &DevicePathUtilities);
  if (EFI_ERROR(Status)) return Status;
  Status = Boot->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &DevicePathToText);
  if (EFI_ERROR(Status)) return Status;
  return Boot->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        &DevicePathFromText);
}
