// The paths of the storage drivers' children: the parent's path with one node of the child's own.
#pragma once

#include "uefi/device-path/device_path.h"

// Parent's path with Node before its end, in a new pool block; NULL when the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL* StoragePathWith(const EFI_DEVICE_PATH_PROTOCOL* Parent, const EFI_DEVICE_PATH_PROTOCOL* Node);
