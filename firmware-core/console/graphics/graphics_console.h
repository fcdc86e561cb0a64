// The graphics console: simple text output on every graphics output handle, drawn with the build's 8x16 font
// and placed in the middle of the screen. It installs text output on the GOP's own handle and marks it as
// console output and standard error where "ConOut" and "ErrOut" name it, so that the splitter shows the same
// text there as on the serial line. Text modes: 80x25, 80x50 and 100x31 where they fit, and the whole screen.
#pragma once

#include "uefi/system_table.h"

// Installs the driver binding and component name on a handle of their own.
EFI_STATUS GraphicsConsoleDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
