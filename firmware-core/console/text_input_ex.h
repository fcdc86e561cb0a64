// Extended text input for a console that has only simple text input (the serial terminal): a timer polls the
// device at TPL_CALLBACK, so that key notifications fire while nobody reads keys, and keeps whole keys in a
// queue for ReadKeyStroke(Ex) and WaitForKey(Ex).
#pragma once

#include "uefi/console/simple_text.h"
#include "uefi/system_table.h"

// Where the keys come from: a device that can say which key is next.
struct CONSOLE_KEY_SOURCE {
  // The device's next whole key, or false when it has none now. Runs at TPL_CALLBACK.
  bool (*Next)(void* Context, EFI_KEY_DATA* Key);
  EFI_STATUS (*Reset)(void* Context, BOOLEAN ExtendedVerification);
  // NULL where the device has no lock lights to set.
  EFI_STATUS (*SetState)(void* Context, EFI_KEY_TOGGLE_STATE State);
};

// Installs simple text input and input Ex over Source on Handle (a new handle when *Handle is NULL).
EFI_STATUS ConsoleInputInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, const CONSOLE_KEY_SOURCE* Source,
                               void* Context);

// Installs simple text input and input Ex on Handle (a new handle when *Handle is NULL), both reading from Raw,
// which nobody else should read from now on.
EFI_STATUS ConsoleInputExInstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE* Handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Raw);
// Gives a handle that has simple text input but no input Ex both, over the device's own simple input, which
// the new simple input takes the place of. A handle that has input Ex already is left alone.
EFI_STATUS ConsoleInputExAttach(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle);

// Takes both protocols off Handle again (after any install; an attached one gives the device its own input back) and
// frees what the install made.
EFI_STATUS ConsoleInputUninstall(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Handle);
