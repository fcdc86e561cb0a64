// The driver model: driver binding, component names, service binding and the override protocols.
#pragma once

#include "uefi/device-path/device_path.h"

inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18a031ab, 0xb443, 0x4d1a, {0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI* Supported)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Start)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Stop)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                           EFI_HANDLE* ChildHandleBuffer);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);

inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107a772c, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_COMPONENT_NAME2_PROTOCOL_GUID = {
    0x6a7a5cff, 0xe8d9, 0x4f70, {0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14}};

// Component name (ISO 639-2 languages) and component name 2 (RFC 4646 languages) share one layout.
struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language, CHAR16** DriverName);
  EFI_STATUS(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle, const CHAR8* Language, CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
using EFI_COMPONENT_NAME_PROTOCOL = EFI_COMPONENT_NAME2_PROTOCOL;

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI* CreateChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* ChildHandle);
  EFI_STATUS(EFIAPI* DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE ChildHandle);
};

inline constexpr EFI_GUID EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL_GUID = {
    0x6b30c738, 0xa391, 0x11d4, {0x9a, 0x3b, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

struct EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriver)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE* DriverImageHandle);
  EFI_STATUS(EFIAPI* GetDriverPath)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_DEVICE_PATH_PROTOCOL** DriverImagePath);
  EFI_STATUS(EFIAPI* DriverLoaded)(EFI_PLATFORM_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                   EFI_DEVICE_PATH_PROTOCOL* DriverImagePath, EFI_HANDLE DriverImageHandle);
};

inline constexpr EFI_GUID EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID = {
    0x3bc1b285, 0x8a15, 0x4a82, {0xaa, 0xbf, 0x4d, 0x7d, 0x13, 0xfb, 0x32, 0x65}};

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriver)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL* This, EFI_HANDLE* DriverImageHandle);
};

inline constexpr EFI_GUID EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL_GUID = {
    0xb1ee129e, 0xda36, 0x4181, {0x91, 0xf8, 0x04, 0xa4, 0x92, 0x37, 0x66, 0xa7}};

struct EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL {
  UINT32(EFIAPI* GetVersion)(EFI_DRIVER_FAMILY_OVERRIDE_PROTOCOL* This);
};
