// The few instructions that the machine seam does not carry. The firmware build links them as instructions
// (cpu_instructions_x64.cpp); the process build links a model processor (cpu_instructions_process.cpp).
#pragma once

#include "libraries/processor/cpu.h"

extern "C" {
UINTN CpuReadEflagsAsm();
UINT16 CpuReadCsAsm();
UINTN CpuReadStackPointerAsm();
void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr);
void CpuLoadDataSelectorsAsm(UINT16 Selector);
void CpuWriteBackInvalidateCachesAsm();
void CpuEnablePaging64Asm(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack);
void CpuEnterProtectedMode32Asm(UINT32 CodeSelector, UINT32 DataSelector, UINT32 EntryPoint, UINT32 NewStack);
}

// What the model processor of the process build holds; the tests read it.
struct PROCESS_CPU_STATE {
  IA32_DESCRIPTOR Gdtr;
  UINT16 CodeSelector;
  UINT16 DataSelector;
  UINTN CacheFlushes;
  UINT32 ProtectedModeEntry, ProtectedModeStack;  // the last entry into 32-bit protected mode
};
PROCESS_CPU_STATE* ProcessCpuState();
