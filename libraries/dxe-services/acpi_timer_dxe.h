// The DXE constructor of the ACPI timer: the chipset comes from the host-bridge token that the early phase set.
// Reading the counter is the processor library's (libraries/processor/acpi_timer.h).
#pragma once

#include "libraries/processor/acpi_timer.h"
#include "uefi/system_table.h"

// The host-bridge device-id token.
constexpr UINTN ACPI_TIMER_HOST_BRIDGE_TOKEN = 2;

// EFI_UNSUPPORTED for a host bridge other than the i440FX's and the Q35's.
EFI_STATUS EFIAPI AcpiTimerInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
