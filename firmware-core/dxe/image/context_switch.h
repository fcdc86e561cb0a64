// Leaving nested frames for an earlier point, as Exit does (context_switch.S).
#pragma once

#include "uefi/base.h"

struct CORE_JUMP_BUFFER {
  UINT64 Registers[8];
  UINT32 Mxcsr;
  UINT16 FpuControl;
  UINT16 Reserved;
};
static_assert(sizeof(CORE_JUMP_BUFFER) == 72);

extern "C" {
__attribute__((returns_twice)) UINTN CoreContextSave(CORE_JUMP_BUFFER* Buffer);
[[noreturn]] void CoreContextRestore(CORE_JUMP_BUFFER* Buffer, UINTN Value);
}
