// The processor primitives of the early phase as the process build models them: an IDT register held in memory,
// and a stack switch that calls on the current stack (the stack being moved is a buffer, not the running one).
#include "libraries/pei-services/pei_library.h"

namespace {
IA32_DESCRIPTOR ModelIdtr;
}

extern "C" void CpuReadIdtrAsm(IA32_DESCRIPTOR* Idtr) { *Idtr = ModelIdtr; }

extern "C" void CpuWriteIdtrAsm(const IA32_DESCRIPTOR* Idtr) { ModelIdtr = *Idtr; }

extern "C" void CpuSwitchStackAsm(SWITCH_STACK_ENTRY_POINT EntryPoint, void* Context1, void* Context2, void* NewStack) {
  EntryPoint(Context1, Context2);
  CpuHaltLoop();
}
