// The console variables ("ConIn", "ConOut", "ErrOut" and their "Dev" twins): editing them, connecting the
// devices they name, and pointing the system table's consoles at connected devices.
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/system_table.h"

// FALSE for names of at least 4 characters ending in "Dev" (written volatile), TRUE otherwise.
BOOLEAN ConsoleVarIsNv(const CHAR16* Name);
EFI_STATUS ConsoleUpdateVariable(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Add,
                                 const EFI_DEVICE_PATH_PROTOCOL* Remove);
EFI_STATUS ConsoleConnectVariable(const CHAR16* Name);
EFI_STATUS ConsoleConnectAll();
BOOLEAN ConsoleSelectSystemTableDevice(const CHAR16* Name, const EFI_GUID* Protocol, EFI_HANDLE* Handle,
                                       void** Interface);
