// ResetSystem: cold and warm reset through the reset control register and the keyboard controller, power-off
// through the ACPI PM1 control register.
#pragma once

#include "uefi/system_table.h"

EFI_STATUS ResetServicesInstall(EFI_SYSTEM_TABLE* SystemTable);
