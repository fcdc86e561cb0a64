// Graphics output on QEMU's standard VGA (PCI 1234:1111, class 3/0/0): a driver on the display's PCI handle that
// makes a child with graphics output, whose device path ends in AcpiAdr(0x80010100). Modes of 32 bits a pixel
// (blue, green, red, reserved) in the linear frame buffer of BAR 0, set through the display interface's
// registers in BAR 2 (or their I/O ports where the device has no BAR 2); Blt writes the frame buffer itself.
#pragma once

#include "uefi/system_table.h"

// Installs the driver binding and component name on a handle of their own.
EFI_STATUS StdVgaDriverInstall(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES* Bs);
