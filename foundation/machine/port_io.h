// Processor access to I/O ports and memory-mapped registers, one access of the stated width each. Both go
// through the machine seam, so the process board serves them too.
#pragma once

#include "uefi/base.h"

// The low 16 bits of Port address the port.
UINT8 IoPortIn8(UINTN Port);
UINT16 IoPortIn16(UINTN Port);
UINT32 IoPortIn32(UINTN Port);
// The processor has no 64-bit port access: these touch nothing and return 0.
UINT64 IoPortIn64(UINTN Port);
UINT8 IoPortOut8(UINTN Port, UINT8 Value);
UINT16 IoPortOut16(UINTN Port, UINT16 Value);
UINT32 IoPortOut32(UINTN Port, UINT32 Value);
UINT64 IoPortOut64(UINTN Port, UINT64 Value);

// Never split, merged or repeated; no alignment is required. Where nothing answers at Address, a read gives all
// ones and a write goes nowhere.
UINT8 IoMmioRead8(UINTN Address);
UINT16 IoMmioRead16(UINTN Address);
UINT32 IoMmioRead32(UINTN Address);
UINT64 IoMmioRead64(UINTN Address);
UINT8 IoMmioWrite8(UINTN Address, UINT8 Value);
UINT16 IoMmioWrite16(UINTN Address, UINT16 Value);
UINT32 IoMmioWrite32(UINTN Address, UINT32 Value);
UINT64 IoMmioWrite64(UINTN Address, UINT64 Value);

// A compiler-level ordering point around every MMIO access; it emits no fence instruction.
void IoBarrier();
