// 64-bit arithmetic: each routine forwards to a worker that does the one machine operation.
#include "foundation/machine/math64.h"

UINT64 MathMul64x32Worker(UINT64 Multiplicand, UINT32 Multiplier) { return Multiplicand * Multiplier; }
UINT64 MathMul64x64Worker(UINT64 Multiplicand, UINT64 Multiplier) { return Multiplicand * Multiplier; }
UINT64 MathDiv64x32Worker(UINT64 Dividend, UINT32 Divisor) { return Dividend / Divisor; }
UINT32 MathMod64x32Worker(UINT64 Dividend, UINT32 Divisor) { return UINT32(Dividend % Divisor); }

UINT64 MathDivRem64x32Worker(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder) {
  if (Remainder) *Remainder = UINT32(Dividend % Divisor);
  return Dividend / Divisor;
}

UINT64 MathDivRem64x64Worker(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  if (Remainder) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}

UINT64 MathShiftLeft64Worker(UINT64 Operand, UINTN Count) { return Operand << (Count & 63); }
UINT64 MathShiftRight64Worker(UINT64 Operand, UINTN Count) { return Operand >> (Count & 63); }

UINT64 MathMul64x32(UINT64 Multiplicand, UINT32 Multiplier) { return MathMul64x32Worker(Multiplicand, Multiplier); }
UINT64 MathMul64x64(UINT64 Multiplicand, UINT64 Multiplier) { return MathMul64x64Worker(Multiplicand, Multiplier); }
UINT64 MathDiv64x32(UINT64 Dividend, UINT32 Divisor) { return MathDiv64x32Worker(Dividend, Divisor); }
UINT32 MathMod64x32(UINT64 Dividend, UINT32 Divisor) { return MathMod64x32Worker(Dividend, Divisor); }
UINT64 MathDivRem64x32(UINT64 Dividend, UINT32 Divisor, UINT32* Remainder) {
  return MathDivRem64x32Worker(Dividend, Divisor, Remainder);
}
UINT64 MathDivRem64x64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  return MathDivRem64x64Worker(Dividend, Divisor, Remainder);
}
UINT64 MathShiftLeft64(UINT64 Operand, UINTN Count) { return MathShiftLeft64Worker(Operand, Count); }
UINT64 MathShiftRight64(UINT64 Operand, UINTN Count) { return MathShiftRight64Worker(Operand, Count); }
UINT16 MathSwapBytes16(UINT16 Value) { return UINT16(Value << 8 | Value >> 8); }
