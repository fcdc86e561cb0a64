// Bit scans, powers of two and bit fields of 32- and 64-bit values. Fields run from StartBit to EndBit inclusive;
// the caller keeps StartBit <= EndBit below the width.
#pragma once

#include "uefi/base.h"

// The index of the highest or lowest set bit; -1 for 0.
INTN MathHighBitSet32(UINT32 Operand);
INTN MathHighBitSet64(UINT64 Operand);
INTN MathLowBitSet64(UINT64 Operand);
// The largest power of two not above Operand; 0 for 0.
UINT32 MathPowerOfTwo32(UINT32 Operand);

// The field shifted down to bit 0.
UINT64 MathBitFieldReadWorker(UINT64 Operand, UINTN StartBit, UINTN EndBit);
UINT32 MathBitFieldRead32(UINT32 Operand, UINTN StartBit, UINTN EndBit);
UINT64 MathBitFieldRead64(UINT64 Operand, UINTN StartBit, UINTN EndBit);
// Operand with (Value << StartBit), cut to the field, ORed in.
UINT64 MathBitFieldOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 OrData);
// Operand with the field ANDed with Value; the bits outside the field stay.
UINT64 MathBitFieldAnd64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData);
UINT64 MathBitFieldAndThenOr64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 AndData, UINT64 OrData);
// Operand with the field replaced by Value.
UINT64 MathBitFieldWrite64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 Value);
