// The process board's own controls: its RAM, its clock, its port devices and what tests may watch. The core
// never includes this; tolv-process and the test support do, and so do the devices that others add.
#pragma once

#include "uefi/system_table.h"

// ---- RAM and the hand-off ----------------------------------------------------------------------------------

// The board's RAM lies at a fixed address below 4 GiB, so that physical addresses are the process's own.
constexpr UINT64 PROCESS_RAM_BASE = 0x40000000;
constexpr UINT64 PROCESS_RAM_SIZE = 0x20000000;  // 512 MiB

// Maps fresh RAM (all previous contents gone) and builds a HOB list at its bottom describing it, with one
// firmware volume holding Volume (may be NULL). Returns the HOB list.
void* ProcessRamReset(const void* Volume, UINTN VolumeSize);

// ---- The clock -----------------------------------------------------------------------------------------------

// Virtual (the default): Stall, waits and polling advance the clock at once. Real: they take real time.
void ProcessClockSetReal(bool Real);
// Time since the board started, in 100 ns units.
UINT64 ProcessClockNow();

// ---- Ports ---------------------------------------------------------------------------------------------------

// A device on I/O ports [First, First + Count). Unclaimed ports read as all ones and ignore writes.
struct PROCESS_PORT_DEVICE {
  UINT16 First;
  UINT16 Count;
  void* Context;
  UINT32 (*Read)(void* Context, UINT16 Port, UINT8 Width);
  void (*Write)(void* Context, UINT16 Port, UINT8 Width, UINT32 Value);
};
bool ProcessPortsRegister(const PROCESS_PORT_DEVICE& Device);
void ProcessPortsReset();
// Whether a registered device answers Port.
bool ProcessPortsClaimed(UINT16 Port);

// ---- Devices -------------------------------------------------------------------------------------------------

// A device that installs itself when the core asks the board for its devices (disks, network, flash, fw_cfg).
using PROCESS_DEVICE_INSTALL = EFI_STATUS (*)(EFI_SYSTEM_TABLE* SystemTable);
bool ProcessDeviceAdd(PROCESS_DEVICE_INSTALL Install);
void ProcessDevicesReset();

// The console: standard input and output of the process, with VT100 output.
EFI_STATUS ProcessConsoleInstall(EFI_SYSTEM_TABLE* SystemTable, EFI_HANDLE* InputHandle,
                                 EFI_SIMPLE_TEXT_INPUT_PROTOCOL** Input, EFI_HANDLE* OutputHandle,
                                 EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL** Output);
// Where console output goes (default: standard output) and where keys come from (default: standard input).
void ProcessConsoleSetFiles(int InputFd, int OutputFd);

// The medium of non-volatile variables for the next core (NULL: memory only, the default).
struct VARIABLE_STORAGE;
void ProcessVariablesSetStorage(VARIABLE_STORAGE* Storage);

// ---- What tests watch ------------------------------------------------------------------------------------------

// Called instead of ending the process when the machine resets; the call to ResetSystem then returns.
void ProcessOnReset(void (*Handler)(EFI_RESET_TYPE Type));
// Called whenever the core waits for an event with nothing to do (NULL: nobody), before time moves on: a test
// that types at a program does so when the program waits for its next key.
void ProcessOnIdle(void (*Handler)(void* Context), void* Context);
