// The process board's PCI configuration space behind ports 0xCF8/0xCFC: a table of functions with their ids,
// class codes, BAR sizes and option ROMs, bridges that route configuration cycles to the buses behind them by
// the numbers software gives them. The board registers it with one line:
//
//   ProcessPortsRegister({0xCF8, 8, &Pci, ProcessPciRead, ProcessPciWrite});
//
// Memory decode is not modelled except for option ROMs: while a ROM's decode is on, its bytes are copied to
// the address its BAR holds, where that address is board RAM (a test leaves such RAM out of system memory).
#pragma once

#include "uefi/base.h"

struct PROCESS_PCI_BAR_MODEL {
  UINT64 Size;   // a power of two; 0: no BAR
  UINT32 Flags;  // the BAR's low bits: I/O space, or the memory type and prefetchable bit
};

struct PROCESS_PCI_FUNCTION_MODEL {
  INT8 Behind;  // index in the table of the bridge this function sits behind; -1 for bus 0
  UINT8 Device, Function;
  UINT16 VendorId, DeviceId;
  UINT8 BaseClass, SubClass, Interface;
  UINT8 HeaderType;  // with the multi-function bit on function 0 of a device that has more
  PROCESS_PCI_BAR_MODEL Bars[6];
  UINT32 RomSize;  // the ROM BAR's size; 0: no ROM
  const UINT8* Rom;
  UINT32 RomLength;
};

constexpr UINTN PROCESS_PCI_MAX_FUNCTIONS = 32;

struct PROCESS_PCI {
  UINT32 Address;  // port 0xCF8
  const PROCESS_PCI_FUNCTION_MODEL* Models;
  UINTN Count;
  UINT8 Space[PROCESS_PCI_MAX_FUNCTIONS][256];
};

// The board's own machine: host bridge, ISA bridge, a display with an option ROM, a network controller, and a
// bridge with a storage controller behind it.
extern const PROCESS_PCI_FUNCTION_MODEL PROCESS_PCI_MACHINE[];
extern const UINTN PROCESS_PCI_MACHINE_COUNT;

// Resets every function to its power-on state (decode off, BARs zero, buses unnumbered).
void ProcessPciInit(PROCESS_PCI* Pci, const PROCESS_PCI_FUNCTION_MODEL* Models, UINTN Count);
UINT32 ProcessPciRead(void* Context, UINT16 Port, UINT8 Width);
void ProcessPciWrite(void* Context, UINT16 Port, UINT8 Width, UINT32 Value);
