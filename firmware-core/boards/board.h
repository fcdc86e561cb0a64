// What the DXE core asks of the board it runs on. The core is the same on every board; each board (the QEMU
// machine, the Linux process) implements these routines once, and the build links exactly one of them.
//
// Start-up order as the core drives it:
//   DxeCoreStart(HobList)         memory from the HOB list, services tables, handle database
//     BoardDevicesInstall()       the board's devices as handles and protocols (consoles first)
//     BoardTimerStart(Period, ..) the periodic tick that drives timer events
//   dispatch, then the boot manager; ExitBootServices() calls BoardTimerStop().
#pragma once

#include "uefi/system_table.h"

// ---- Time ------------------------------------------------------------------------------------------------

// Called for every timer tick with the time since the previous tick, in 100 ns units. The board calls it as an
// interrupt would arrive: never while interrupts are disabled (the core disables them at TPL_HIGH_LEVEL), and
// never from inside itself.
using BOARD_TIMER_TICK = void (*)(UINT64 Elapsed);

// Starts the periodic tick (Period in 100 ns units); a second call changes the period.
void BoardTimerStart(UINT64 Period, BOARD_TIMER_TICK Tick);
void BoardTimerStop();

// Waits at least Microseconds. Ticks that fall due meanwhile are delivered when interrupts are enabled.
void BoardStall(UINTN Microseconds);

// The core has nothing to do until an event is signalled: wait for the next interrupt (the next tick or
// device event). Called with interrupts enabled.
void BoardIdle();

// Called each time CheckEvent finds an event not signalled, so that a loop polling a timer lets time pass
// where the clock is virtual. On real hardware it only eases the processor.
void BoardPoll();

// ---- Devices ---------------------------------------------------------------------------------------------

// Installs the board's devices: console input and output on handles, which the core then puts into the system
// table (ConIn, ConOut, StdErr), disks, network, flash. Runs once the handle database and the services tables
// exist, before any driver is dispatched.
struct BOARD_CONSOLES {
  EFI_HANDLE InputHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Input;
  EFI_HANDLE OutputHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output;
};
EFI_STATUS BoardDevicesInstall(EFI_SYSTEM_TABLE* SystemTable, BOARD_CONSOLES* Consoles);

// The medium for non-volatile variables (a flash unit, a file of the host), or NULL to keep them in memory.
struct VARIABLE_STORAGE;
VARIABLE_STORAGE* BoardVariableStorage();

// Resets (or powers off) the machine. It returns only where a test has asked to see resets.
void BoardReset(EFI_RESET_TYPE Type);

// A line of the core's own diagnostics (serial port, or standard error). Text is ASCII, without line end.
void BoardDebugLine(const char* Text);

// The core cannot go on: reports Text and stops the machine. Does not return.
[[noreturn]] void BoardFatal(const char* Text);

// ---- Memory checking -------------------------------------------------------------------------------------

// Marks memory as not to be touched (pool redzones, freed blocks) or as usable again. The process board asks
// the address sanitizer to watch it; the QEMU board does nothing.
void BoardMemoryPoison(const void* Address, UINTN Size);
void BoardMemoryUnpoison(const void* Address, UINTN Size);

// How the pool guards its blocks on this board: bytes of redzone after each block, and how many bytes of freed
// blocks wait in quarantine (poisoned) before they are reused. Both 0 on the QEMU board.
UINTN BoardPoolRedzone();
UINTN BoardPoolQuarantine();

// The core is about to leave the current stack frames without returning through them (Exit from an image).
void BoardBeforeNoReturn();

// ---- Images in other formats -----------------------------------------------------------------------------

// An image that the board loads itself (a shared object in the process). PE32+ images never come here.
struct BOARD_IMAGE {
  void* Private;  // the board's own record
  EFI_IMAGE_ENTRY_POINT Entry;
  UINT16 Subsystem;  // PE subsystem: 10 application, 11 boot-services driver, 12 runtime driver
  void* Base;
  UINT64 Size;
};

// Loads Buffer when the board knows its format; EFI_UNSUPPORTED when it does not (then the core refuses the
// image), another error when the format is known but the image is bad.
EFI_STATUS BoardImageLoad(const void* Buffer, UINTN Size, BOARD_IMAGE* Image);
void BoardImageUnload(BOARD_IMAGE* Image);
