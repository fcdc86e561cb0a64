// Bit scans and bit fields.
#include "libraries/processor/bit_field.h"

namespace {
// The bits StartBit..EndBit set.
UINT64 FieldMask(UINTN StartBit, UINTN EndBit) {
  const UINT64 Top = EndBit >= 63 ? ~UINT64(0) : (UINT64(1) << (EndBit + 1)) - 1;
  return Top & ~((UINT64(1) << StartBit) - 1);
}
}  // namespace

INTN MathHighBitSet32(UINT32 Operand) { return Operand == 0 ? -1 : 31 - __builtin_clz(Operand); }

INTN MathHighBitSet64(UINT64 Operand) {
  if (UINT32(Operand >> 32) != 0) return MathHighBitSet32(UINT32(Operand >> 32)) + 32;
  return MathHighBitSet32(UINT32(Operand));
}

INTN MathLowBitSet64(UINT64 Operand) { return Operand == 0 ? -1 : __builtin_ctzll(Operand); }

UINT32 MathPowerOfTwo32(UINT32 Operand) { return Operand == 0 ? 0 : UINT32(1) << MathHighBitSet32(Operand); }

UINT64 MathBitFieldReadWorker(UINT64 Operand, UINTN StartBit, UINTN EndBit) {
  return (Operand & FieldMask(StartBit, EndBit)) >> StartBit;
}

UINT32 MathBitFieldRead32(UINT32 Operand, UINTN StartBit, UINTN EndBit) {
  return UINT32(MathBitFieldReadWorker(Operand, StartBit, EndBit));
}

UINT64 MathBitFieldRead64(UINT64 Operand, UINTN StartBit, UINTN EndBit) {
  return MathBitFieldReadWorker(Operand, StartBit, EndBit);
}

UINT64 MathBitFieldOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 OrData) {
  return Operand | ((OrData << StartBit) & FieldMask(StartBit, EndBit));
}

UINT64 MathBitFieldAnd64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData) {
  return Operand & ~((~AndData << StartBit) & FieldMask(StartBit, EndBit));
}

UINT64 MathBitFieldAndThenOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData) {
  return MathBitFieldOr64(MathBitFieldAnd64(Operand, StartBit, EndBit, AndData), StartBit, EndBit, OrData);
}

UINT64 MathBitFieldWrite64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 Value) {
  return MathBitFieldAndThenOr64(Operand, StartBit, EndBit, 0, Value);
}
