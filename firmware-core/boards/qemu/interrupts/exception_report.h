// Interrupts and processor exceptions: the gates that lead to the entry stubs, and the report that names an
// exception, the image and the offset in it, prints the registers on COM1 and halts. The report keeps no state
// of its own, so that it runs from flash as well as from RAM.
#pragma once

#include "uefi/base.h"

// The registers as the entry stubs leave them, lowest address first.
struct EXCEPTION_FRAME {
  UINT64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, R8, R9, R10, R11, R12, R13, R14, R15;
  UINT64 Vector, ErrorCode;
  UINT64 Rip, Cs, Rflags, Rsp, Ss;
};
static_assert(sizeof(EXCEPTION_FRAME) == 22 * 8);
static_assert(offsetof(EXCEPTION_FRAME, Vector) == 15 * 8);

struct IDT_GATE {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 TypeAttributes;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;
};
static_assert(sizeof(IDT_GATE) == 16);

constexpr UINTN EXCEPTION_VECTOR_COUNT = 32;
constexpr UINTN INTERRUPT_VECTOR_COUNT = 256;
constexpr UINTN INTERRUPT_STUB_SIZE = 16;
constexpr UINT8 IDT_INTERRUPT_GATE = 0x8E;

extern "C" {
// INTERRUPT_VECTOR_COUNT stubs of INTERRUPT_STUB_SIZE bytes each.
extern const UINT8 InterruptStubs[];
// Each phase that loads an IDT defines it: the stubs call it with the saved registers, which it may change,
// and the 512-byte FXSAVE image of the interrupted code.
void InterruptDispatch(EXCEPTION_FRAME* Frame, UINT8* FxState);
[[noreturn]] void ExceptionReport(const EXCEPTION_FRAME* Frame);
}

IDT_GATE IdtGateMake(UINT64 Handler, UINT16 CodeSelector);
// Points the first Count gates of Table at the stubs of their vectors.
void InterruptGatesFill(IDT_GATE* Table, UINTN Count, UINT16 CodeSelector);
