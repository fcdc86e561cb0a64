// PCI in the core: the root bridge of segment 0 and the bus driver that binds to it.
#pragma once

#include "uefi/system_table.h"

// Installs the root bridge (apertures from the HOB list in the configuration table) and the bus driver, whose
// binding belongs to ImageHandle; nothing where no host bridge answers in configuration space. Runs once the
// boot services exist.
EFI_STATUS PciServicesInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE ImageHandle);
