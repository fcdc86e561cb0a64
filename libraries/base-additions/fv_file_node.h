// Media firmware-file device-path nodes: a file of a firmware volume named by its GUID.
#pragma once

#include "uefi/device-path/device_path.h"

// The node's file name when it is a whole firmware-file node (type 4, sub-type 6, 20 bytes), else NULL.
const EFI_GUID* FvFileNodeName(const EFI_DEVICE_PATH_PROTOCOL* Node);
// Fills the 20 bytes at Node with a firmware-file node naming File.
void FvFileDevicePath(void* Node, const EFI_GUID* File);
