// The 16550 UARTs of the ISA bridge (COM1 at 0x3F8, COM2 at 0x2F8): a bus driver on the bridge's handle that
// makes a child with serial I/O for each port that answers, whose device path ends in Acpi(PNP0501,uid). A
// port that is not there is refused at once: its registers read as all ones and keep nothing.
#pragma once

#include "uefi/system_table.h"

// Installs the driver binding and component name on a handle of their own.
EFI_STATUS SerialIoDriverInstall(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES* Bs);
