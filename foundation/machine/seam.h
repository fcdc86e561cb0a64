// The one door to the machine. Ports, model-specific registers, CPUID, control and descriptor-table registers,
// selectors, caches, stacks, interrupts and raw physical addresses are reached only through these routines. The
// firmware build links the instructions themselves; the process build links devices made of files and sockets. Nothing
// else tells the builds apart.
#pragma once

#include "uefi/base.h"

// The operand of the descriptor-table loads and stores.
#pragma pack(push, 1)
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)
static_assert(sizeof(IA32_DESCRIPTOR) == 10);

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

// The processor's own state, behind the processor library's and the early phase's routines of the same names
// without "Asm".
UINTN CpuReadEflagsAsm();
UINT16 CpuReadCsAsm();
UINTN CpuReadStackPointerAsm();
void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr);
void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr);
void CpuWriteGdtrAsm(const IA32_DESCRIPTOR* Gdtr);
// Loads Selector into SS, DS, ES, FS and GS.
void CpuLoadDataSelectorsAsm(UINT16 Selector);
void CpuWriteBackInvalidateCachesAsm();
// Calls EntryPoint with Context1 and Context2 on NewStack; the entry point never returns.
using SWITCH_STACK_ENTRY_POINT = void(EFIAPI*)(void* Context1, void* Context2);
[[noreturn]] void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2,
                                    void* NewStack);
// Leaves long mode for 32-bit protected mode without paging and jumps to EntryPoint on NewStack. In the firmware
// it does not return; a process cannot leave long mode, and there it returns.
void CpuEnterProtectedMode32Asm(UINT32 CodeSelector, UINT32 DataSelector, UINT32 EntryPoint, UINT32 NewStack);
// The processor runs in long mode with paging already: there is nothing to switch, and this returns at once.
void CpuEnablePaging64Asm(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack);

// The address at which code reaches Length bytes of physical memory starting at Address, or NULL when the
// board has nothing there.
void* SeamPhysical(UINT64 Address, UINT64 Length);
}
