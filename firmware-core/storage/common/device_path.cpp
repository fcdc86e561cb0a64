// Child paths, built without the device-path utilities so that the drivers need no other image's protocol.
#include "firmware-core/storage/common/device_path.h"

#include "foundation/device-path/device_path.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"

EFI_DEVICE_PATH_PROTOCOL* StoragePathWith(const EFI_DEVICE_PATH_PROTOCOL* Parent,
                                          const EFI_DEVICE_PATH_PROTOCOL* Node) {
  UINTN ParentSize = 0;
  for (const auto* At = Parent; !DevPathIsEnd(At); At = DevPathNextNode(At)) ParentSize += DevPathNodeLength(At);
  const UINTN NodeSize = DevPathNodeLength(Node);
  auto* Path = static_cast<UINT8*>(PoolAlloc(ParentSize + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  if (!Path) return nullptr;
  MemCopy(Path, Parent, ParentSize);
  MemCopy(Path + ParentSize, Node, NodeSize);
  DevPathSetEndNode(Path + ParentSize + NodeSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
}
