// The PS/2 keyboard behind the i8042 controller (ports 0x60 and 0x64): a driver that binds to the ISA bridge's
// handle and makes a child handle with simple text input and input Ex, whose device path ends in
// Acpi(PNP0303,0). Keys are polled; an absent controller is refused at once. The child marks itself as console
// input where "ConIn" names it or does not exist yet.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/system_table.h"

// Installs the driver binding and component name on a handle of their own.
EFI_STATUS Ps2KeyboardDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Which machine's ISA bridge Controller is (0 q35, 1 pc), by its path and its class code, or -1. Agent opens
// the protocols it reads.
INTN IsaBridgeOf(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Controller, EFI_HANDLE Agent);

// The bridge paths the keyboard (and the serial ports) sit behind, one for each machine (q35, then pc), ending
// in End.
UINTN Ps2KeyboardBridgeCount();
const EFI_DEVICE_PATH_PROTOCOL* Ps2KeyboardBridgePath(UINTN Index);
