// The console splitter: the virtual ConIn, ConOut and StdErr devices of the system table. ConIn takes keys from
// every joined input and registers key notifications on each of them; ConOut and StdErr write to every joined
// output, in the text modes that all of them share; ConOut's handle also carries the graphics output of the first
// joined output that has one. A handle joins when it carries EFI_CONSOLE_IN_DEVICE_GUID,
// EFI_CONSOLE_OUT_DEVICE_GUID or EFI_STANDARD_ERROR_DEVICE_GUID, or when the board names it; it leaves when it is
// removed by name.
#pragma once

#include "uefi/system_table.h"

struct CONSOLE_SPLITTER_DEVICES {
  EFI_HANDLE InputHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input;
  EFI_HANDLE OutputHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output;
  EFI_HANDLE ErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Error;
};

// Creates the three virtual devices on their own handles and starts watching for the marks.
EFI_STATUS ConSplitterInstall(EFI_BOOT_SERVICES* Services, CONSOLE_SPLITTER_DEVICES* Devices);

// Joins a handle's text input (giving it input Ex where it has simple input only), or its simple text output,
// by name.
EFI_STATUS ConSplitterInputAdd(EFI_HANDLE Handle);
EFI_STATUS ConSplitterOutputAdd(EFI_HANDLE Handle);
EFI_STATUS ConSplitterErrorAdd(EFI_HANDLE Handle);
EFI_STATUS ConSplitterInputRemove(EFI_HANDLE Handle);
EFI_STATUS ConSplitterOutputRemove(EFI_HANDLE Handle);
EFI_STATUS ConSplitterErrorRemove(EFI_HANDLE Handle);
