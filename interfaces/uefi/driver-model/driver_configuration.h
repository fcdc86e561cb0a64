// Driver configuration and configuration 2, and the platform-to-driver configuration protocol.
#pragma once

#include "uefi/base.h"

struct EFI_DRIVER_CONFIGURATION2_PROTOCOL;
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID = {
    0x107a772b, 0xd5e1, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID = {
    0xbfd7dc1d, 0x24f1, 0x40d9, {0x82, 0xe7, 0x2e, 0x09, 0xbb, 0x6b, 0x4e, 0xbe}};

enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
  EfiDriverConfigurationActionMaximum
};

constexpr UINT32 EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS = 0x00000000;
constexpr UINT32 EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS = 0x00000001;
constexpr UINT32 EFI_DRIVER_CONFIGURATION_CUSTOM_DEFAULTS = 0x00000002;
constexpr UINT32 EFI_DRIVER_CONFIGURATION_PERORMANCE_DEFAULTS = 0x00000003;

// Both share one layout; languages are ISO 639-2 codes for the first, RFC 4646 tags for the second.
struct EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_STATUS(EFIAPI* SetOptions)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                 EFI_HANDLE ChildHandle, CHAR8* Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  EFI_STATUS(EFIAPI* OptionsValid)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                   EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI* ForceDefaults)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  CHAR8* SupportedLanguages;
};
using EFI_DRIVER_CONFIGURATION_PROTOCOL = EFI_DRIVER_CONFIGURATION2_PROTOCOL;

struct EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL;
inline constexpr EFI_GUID EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL_GUID = {
    0x642cd590, 0x8059, 0x4c0a, {0xa9, 0x58, 0xc5, 0xec, 0x07, 0xd2, 0x3c, 0x4b}};

enum EFI_PLATFORM_CONFIGURATION_ACTION : UINT32 {
  EfiPlatformConfigurationActionNone = 0,
  EfiPlatformConfigurationActionStopController = 1,
  EfiPlatformConfigurationActionRestartController = 2,
  EfiPlatformConfigurationActionRestartPlatform = 3,
  EfiPlatformConfigurationActionNvramFailed = 4,
  EfiPlatformConfigurationActionUnsupportedGuid = 5,
  EfiPlatformConfigurationActionMaximum
};

struct EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL {
  EFI_STATUS(EFIAPI* Query)(EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_HANDLE ChildHandle, UINTN* Instance, EFI_GUID** ParameterTypeGuid,
                            void** ParameterBlock, UINTN* ParameterBlockSize);
  EFI_STATUS(EFIAPI* Response)(EFI_PLATFORM_TO_DRIVER_CONFIGURATION_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               EFI_HANDLE ChildHandle, UINTN* Instance, EFI_GUID* ParameterTypeGuid,
                               void* ParameterBlock, UINTN ParameterBlockSize,
                               EFI_PLATFORM_CONFIGURATION_ACTION ConfigurationAction);
};
