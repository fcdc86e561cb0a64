// The device-path to text protocol.
#pragma once

#include "uefi/device-path/device_path.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = {
    0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};

// DisplayOnly picks the short form; AllowShortcuts the shortcut names of some nodes. The text is caller-freed pool.
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16*(EFIAPI* ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode, BOOLEAN DisplayOnly,
                                           BOOLEAN AllowShortcuts);
  CHAR16*(EFIAPI* ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, BOOLEAN DisplayOnly,
                                           BOOLEAN AllowShortcuts);
};
