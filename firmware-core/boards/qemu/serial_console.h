// The console on COM1 until the real console drivers exist: simple text output that a VT100 terminal (with
// UTF-8) shows as the screen, and simple text input that turns the terminal's bytes and escape sequences
// into keys.
#pragma once

#include "uefi/simple_text.h"
#include "uefi/system_table.h"

constexpr UINTN SERIAL_CONSOLE_COLUMNS = 80;
constexpr UINTN SERIAL_CONSOLE_ROWS = 25;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SerialConsoleOutput();
// WaitForKey is made here, so the boot services must exist.
EFI_STATUS SerialConsoleInputOpen(EFI_BOOT_SERVICES* BootServices, EFI_SIMPLE_TEXT_INPUT_PROTOCOL** Input);

// The device path of the console: the UART and its terminal type.
const void* SerialConsoleDevicePath();
