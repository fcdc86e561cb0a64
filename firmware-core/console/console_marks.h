// The marks by which a console driver's handle joins the splitter: console input, output and standard error,
// each where its variable ("ConIn", "ConOut", "ErrOut") names the handle's device path or a device above it,
// or where that variable does not exist yet (the first boot, before the boot manager has written any).
#pragma once

#include "uefi/device-path/device_path.h"
#include "uefi/system_table.h"

constexpr UINT8 CONSOLE_ROLE_INPUT = 0x01;
constexpr UINT8 CONSOLE_ROLE_OUTPUT = 0x02;
constexpr UINT8 CONSOLE_ROLE_ERROR = 0x04;

// Marks Handle for those of Roles that its variables name; returns the roles marked. Path joins, for each of
// Roles, the volatile list of the devices available ("ConInDev", "ConOutDev", "ErrOutDev"), once.
UINT8 ConsoleMarksAdd(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Path,
                      UINT8 Roles);
// Takes Handle out of the splitter and removes the marks that ConsoleMarksAdd gave it.
void ConsoleMarksRemove(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle, UINT8 Marked);

// Whether the multi-instance path Value (Size bytes, read from outside) has an instance that is Path or a
// whole-node prefix of it.
bool ConsolePathNamed(const void* Value, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL* Path);
