// Firmware-file device-path nodes.
#include "libraries/base-additions/fv_file_node.h"

namespace {
constexpr UINT16 FV_FILE_NODE_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID);
}

const EFI_GUID* FvFileNodeName(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 Length = UINT16(Node->Length[0] | Node->Length[1] << 8);
  // A shorter node of this type would have its name read past its end.
  if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_PIWG_FW_FILE_DP || Length < FV_FILE_NODE_SIZE) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID*>(reinterpret_cast<const UINT8*>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

void FvFileDevicePath(void* Node, const EFI_GUID* File) {
  auto* Header = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node);
  Header->Type = MEDIA_DEVICE_PATH;
  Header->SubType = MEDIA_PIWG_FW_FILE_DP;
  Header->Length[0] = FV_FILE_NODE_SIZE;
  Header->Length[1] = 0;
  __builtin_memcpy(static_cast<UINT8*>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), File, sizeof(EFI_GUID));
}
