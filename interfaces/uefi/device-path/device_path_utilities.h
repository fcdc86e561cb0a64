// The device-path utilities protocol: size, copy, append, instances and new nodes.
#pragma once

#include "uefi/device-path/device_path.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID = {
    0x0379be4e, 0xd706, 0x437d, {0xb0, 0x37, 0xed, 0xb8, 0x2f, 0xb7, 0x72, 0xa4}};

// Every path returned is new pool that the caller frees.
struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  UINTN(EFIAPI* GetDevicePathSize)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* DuplicateDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* Src1,
                                                      const EFI_DEVICE_PATH_PROTOCOL* Src2);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDeviceNode)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                      const EFI_DEVICE_PATH_PROTOCOL* DeviceNode);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDevicePathInstance)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                              const EFI_DEVICE_PATH_PROTOCOL* DevicePathInstance);
  // Advances *DevicePathInstance past the instance it returns, to NULL after the last.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetNextDevicePathInstance)(EFI_DEVICE_PATH_PROTOCOL** DevicePathInstance,
                                                               UINTN* DevicePathInstanceSize);
  BOOLEAN(EFIAPI* IsDevicePathMultiInstance)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* CreateDeviceNode)(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);
};
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64);
