// The terminal driver: a serial console on every serial I/O handle that a console path names. It binds to the
// port's handle and makes a child whose device path adds Uart(baud, data bits, parity, stop bits) and the
// terminal type's vendor node, with simple text output, simple text input and input Ex. A receive FIFO, polled
// by timer, keeps what the line brings while nobody reads. The child marks itself as console input, output and
// standard error where "ConIn", "ConOut" and "ErrOut" name it, or where such a variable does not exist yet, so
// that the console splitter joins it.
#pragma once

#include "uefi/system_table.h"

// Installs the driver binding and component name on a handle of their own.
EFI_STATUS TerminalDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
