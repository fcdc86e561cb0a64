// 64-bit multiply, divide, shift and byte swap. A zero divisor is the caller's fault and is not caught.
#pragma once

#include "uefi/base.h"

UINT64 MathMul64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 MathMul64x64(UINT64 Multiplicand, UINT64 Multiplier);
UINT64 MathDiv64x32(UINT64 Dividend, UINT32 Divisor);
UINT32 MathMod64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 MathDivRem64x32(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder);
UINT64 MathDivRem64x64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder);
// The count is taken modulo 64.
UINT64 MathShiftLeft64(UINT64 Operand, UINTN Count);
UINT64 MathShiftRight64(UINT64 Operand, UINTN Count);
UINT16 MathSwapBytes16(UINT16 Value);

// The single machine operations behind the routines above.
UINT64 MathMul64x32Worker(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 MathMul64x64Worker(UINT64 Multiplicand, UINT64 Multiplier);
UINT64 MathDiv64x32Worker(UINT64 Dividend, UINT32 Divisor);
UINT32 MathMod64x32Worker(UINT64 Dividend, UINT32 Divisor);
UINT64 MathDivRem64x32Worker(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder);
UINT64 MathDivRem64x64Worker(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder);
UINT64 MathShiftLeft64Worker(UINT64 Operand, UINTN Count);
UINT64 MathShiftRight64Worker(UINT64 Operand, UINTN Count);
