// Processor registers and instructions: interrupts, flags, model-specific and control registers, caches, CPUID,
// descriptor tables and segment selectors. Everything goes through the machine seam.
#pragma once

// CpuHaltLoop and the IDT routines, for the images that link the early-phase library, have their one copy there.
#include "libraries/pei-services/pei_library.h"

void CpuEnableInterrupts();
void CpuDisableInterrupts();
BOOLEAN CpuGetInterruptState();
// Returns whether interrupts were enabled; they are disabled afterwards.
BOOLEAN CpuSaveAndDisableInterrupts();
// Enables interrupts for TRUE, disables them for FALSE; returns the argument.
BOOLEAN CpuSetInterruptState(BOOLEAN InterruptState);
UINTN CpuReadEflags();

UINT64 CpuReadMsr64(UINT32 Index);
UINT64 CpuWriteMsr64(UINT32 Index, UINT64 Value);
UINT64 CpuReadMsrWrapper(UINT32 Index);
// Replaces bits StartBit..EndBit of the register with Value; returns what was written.
UINT64 CpuMsrBitFieldWrite64(UINT32 Index, UINTN StartBit, UINTN EndBit, UINT64 Value);

UINTN CpuReadCr4();
UINTN CpuWriteCr4(UINTN Value);
UINTN CpuWriteCr3(UINTN Value);
// Reloads CR3, which flushes the non-global translations.
void CpuTlbFlush();
// Write back and invalidate the caches, then clear CR0.CD and CR0.NW.
void CpuEnableCache();
// Set CR0.CD, clear CR0.NW, then write back and invalidate the caches.
void CpuDisableCache();

// CPUID of leaf Index (sub-leaf 0); every output is optional. Returns Index.
UINT32 CpuCpuid(UINT32 Index, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT32 CpuCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);

UINT16 CpuReadCs();
UINTN CpuReadStackPointer();
void CpuWriteGdtr(const IA32_DESCRIPTOR* Gdtr);
// Loads SS, DS, ES, FS and GS with Selector.
void S3WakeSetDataSelectors(UINT16 Selector);
// Leaves long mode for 32-bit protected mode without paging, on the flat selectors of the loaded GDT, and jumps to
// EntryPoint on NewStack with interrupts off. The code and both addresses lie below 4 GiB, identity-mapped. Does not
// return in the firmware; the process build's model records the entry and returns.
void CpuEnterProtectedMode32(UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint, UINT32 NewStack);
// The processor already runs in long mode with paging: there is nothing to switch, and this returns at once.
void CpuEnablePaging64(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack);
