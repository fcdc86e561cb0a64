// The device-path utilities protocol and the conversions of device paths to text and back.
#pragma once

#include "uefi/device-path/device_path_from_text.h"
#include "uefi/device-path/device_path_to_text.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/system_table.h"

// Installs the utilities, to-text and from-text protocols on one new handle.
EFI_STATUS DevicePathServicesInstall(EFI_SYSTEM_TABLE* SystemTable);

// No path that these routines accept is longer than this; a walk that reaches it without an end node stops.
constexpr UINTN DEVICE_PATH_MAX_SIZE = 0x10000;

// The size of Path up to and with its end-of-path node, or 0 when a node is shorter than its header or no end
// node comes within MaxSize bytes.
UINTN DevicePathValidSize(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN MaxSize = DEVICE_PATH_MAX_SIZE);

extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL DevicePathUtilities;
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL DevicePathToText;
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL DevicePathFromText;
