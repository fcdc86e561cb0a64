// Short-form device paths: a hard-drive node alone names a partition by its signature, and the disk that holds
// it is found among the connected block devices.
#include "boot-manager/options/boot_extensions.h"
#include "foundation/device_path.h"
#include "foundation/memory.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "uefi/block_io.h"

namespace {

// Type, subtype, length, partition number u32, start u64, size u64, signature 16 bytes, format u8, type u8.
constexpr UINT16 HARD_DRIVE_NODE_LENGTH = 42;
constexpr UINTN PARTITION_NUMBER_OFFSET = 4;
constexpr UINTN SIGNATURE_OFFSET = 24;
constexpr UINTN SIGNATURE_TYPE_OFFSET = 41;

BOOLEAN IsHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevPathNodeType(Node) == MEDIA_DEVICE_PATH && DevPathNodeSubType(Node) == MEDIA_HARDDRIVE_DP &&
         DevPathNodeLength(Node) >= HARD_DRIVE_NODE_LENGTH;
}

BOOLEAN SameSignature(const UINT8* First, const UINT8* Second) {
  return First[SIGNATURE_TYPE_OFFSET] == Second[SIGNATURE_TYPE_OFFSET] &&
         MemCompare(First + SIGNATURE_OFFSET, Second + SIGNATURE_OFFSET, 16) == 0;
}

BOOLEAN SamePartitionNumber(const UINT8* First, const UINT8* Second) {
  return MemCompare(First + PARTITION_NUMBER_OFFSET, Second + PARTITION_NUMBER_OFFSET, 4) == 0;
}

// The hard-drive node that ends a block device's path, or NULL.
const UINT8* PartitionNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node = Path; !DevPathIsEnd(Node); Node = DevPathNextNode(Node)) Last = Node;
  return Last && IsHardDriveNode(Last) ? reinterpret_cast<const UINT8*>(Last) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL* FindPartition(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  const auto* Wanted = reinterpret_cast<const UINT8*>(DevicePath);
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL_GUID, nullptr, &Count,
                                                    Handles.Out()))) {
    return nullptr;
  }
  // An MBR signature names a disk, not a partition: the partition with the same number wins, any partition of
  // that disk only when none has it.
  const EFI_DEVICE_PATH_PROTOCOL* Fallback = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Match = nullptr;
  for (UINTN Index = 0; Index < Count && Match == nullptr; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handles[Index]);
    const UINT8* Partition = Path ? PartitionNode(Path) : nullptr;
    if (Partition == nullptr || !SameSignature(Partition, Wanted)) continue;
    if (Wanted[SIGNATURE_TYPE_OFFSET] != SIGNATURE_TYPE_MBR || SamePartitionNumber(Partition, Wanted)) {
      Match = Path;
    } else if (Fallback == nullptr) {
      Fallback = Path;
    }
  }
  if (Match == nullptr) Match = Fallback;
  if (Match == nullptr) return nullptr;
  return DevPathAppend(Match, DevPathNextNode(DevicePath));
}

}  // namespace

// Without a match among the disks connected so far, everything is connected and the disks are searched again.
EFI_DEVICE_PATH_PROTOCOL* BootOptExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr || !IsHardDriveNode(DevicePath)) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Found = FindPartition(DevicePath);
  if (Found) return Found;
  BootOptConnectAllDrivers();
  return FindPartition(DevicePath);
}

EFI_HANDLE BootOptFindLoadedImage(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  // USB short forms need a USB stack, which this firmware does not have: nothing is ever loaded from one here.
  return nullptr;
}
