// The ACPI timer's constructor in DXE images.
#include "libraries/dxe-services/acpi_timer_dxe.h"

#include "libraries/dxe-services/pcd_client.h"

EFI_STATUS EFIAPI AcpiTimerInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return AcpiTimerLocate(PcdClientGetU16(ACPI_TIMER_HOST_BRIDGE_TOKEN));
}
