// The one door to the machine. Ports, model-specific registers, CPUID, control registers, interrupts and raw
// physical addresses are reached only through these routines. The firmware build links the instructions
// themselves; the process build links devices made of files and sockets. Nothing else tells the builds apart.
#pragma once

#include "uefi/base.h"

extern "C" {
UINT8 SeamIoRead8(UINT16 Port);
UINT16 SeamIoRead16(UINT16 Port);
UINT32 SeamIoRead32(UINT16 Port);
void SeamIoWrite8(UINT16 Port, UINT8 Value);
void SeamIoWrite16(UINT16 Port, UINT16 Value);
void SeamIoWrite32(UINT16 Port, UINT32 Value);
// Count bytes read from one port into Buffer, in one repeated instruction where the board has one.
void SeamIoReadFifo8(UINT16 Port, UINTN Count, void* Buffer);

UINT64 SeamMsrRead(UINT32 Index);
void SeamMsrWrite(UINT32 Index, UINT64 Value);

struct SEAM_CPUID {
  UINT32 Eax, Ebx, Ecx, Edx;
};
SEAM_CPUID SeamCpuid(UINT32 Leaf, UINT32 SubLeaf);

UINT64 SeamReadCr(UINT8 Register);
void SeamWriteCr(UINT8 Register, UINT64 Value);
UINT64 SeamReadTsc();

// Returns the previous state: TRUE when interrupts were enabled.
BOOLEAN SeamInterruptsDisable();
void SeamInterruptsEnable();
BOOLEAN SeamInterruptsEnabled();
// Waits for the next interrupt; in the process, for the next event of the board or of its virtual clock.
void SeamHalt();
void SeamPause();

// The address at which code reaches Length bytes of physical memory starting at Address, or NULL when the
// board has nothing there.
void* SeamPhysical(UINT64 Address, UINT64 Length);
}
