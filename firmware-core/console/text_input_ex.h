// Extended text input for a console that has only simple text input (the serial terminal): a timer polls the
// device at TPL_CALLBACK, so that key notifications fire while nobody reads keys, and keeps whole keys in a
// queue for ReadKeyStroke(Ex) and WaitForKey(Ex).
#pragma once

#include "uefi/simple_text.h"
#include "uefi/system_table.h"

// Installs simple text input and input Ex on Handle (a new handle when *Handle is NULL), both reading from Raw,
// which nobody else should read from now on.
EFI_STATUS ConsoleInputExInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Raw);
// Takes both protocols off Handle again and frees what the install made.
EFI_STATUS ConsoleInputExUninstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle);
