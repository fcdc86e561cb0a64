// The driver health protocol: a driver's report on its controllers, and the repairs it can make.
#pragma once

#include "uefi/hii/hii_package.h"

struct EFI_DRIVER_HEALTH_PROTOCOL;
inline constexpr EFI_GUID EFI_DRIVER_HEALTH_PROTOCOL_GUID = {
    0x2a534210, 0x9280, 0x41d8, {0xae, 0x79, 0xca, 0xda, 0x01, 0xa2, 0xb1, 0x27}};

enum EFI_DRIVER_HEALTH_STATUS : UINT32 {
  EfiDriverHealthStatusHealthy,
  EfiDriverHealthStatusRepairRequired,
  EfiDriverHealthStatusConfigurationRequired,
  EfiDriverHealthStatusFailed,
  EfiDriverHealthStatusReconnectRequired,
  EfiDriverHealthStatusRebootRequired
};

// A message list ends with an entry whose HiiHandle is NULL.
struct EFI_DRIVER_HEALTH_HII_MESSAGE {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
  UINT64 MessageCode;
};
static_assert(sizeof(EFI_DRIVER_HEALTH_HII_MESSAGE) == 24);

using EFI_DRIVER_HEALTH_REPAIR_NOTIFY = EFI_STATUS(EFIAPI*)(UINTN Value, UINTN Limit);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_STATUS(EFIAPI* GetHealthStatus)(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                      EFI_HANDLE ChildHandle, EFI_DRIVER_HEALTH_STATUS* HealthStatus,
                                      EFI_DRIVER_HEALTH_HII_MESSAGE** MessageList, EFI_HII_HANDLE* FormHiiHandle);
  EFI_STATUS(EFIAPI* Repair)(EFI_DRIVER_HEALTH_PROTOCOL* This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                             EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);
};
