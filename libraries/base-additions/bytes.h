// Bit and byte operations on values and byte areas.
#pragma once

#include "uefi/base.h"

// The index of the lowest set bit; -1 for 0.
INTN MathLowestBitSet32(UINT32 Operand);
UINT32 MathSwapBytes32(UINT32 Value);

// The first byte equal to Value, or NULL when there is none or Length is 0.
const void* MemScan8(const void* Buffer, UINTN Length, UINT8 Value);

// The sum of the bytes modulo 256; 0 for Length 0.
UINT8 MemSum8(const void* Buffer, UINTN Length);
// The byte that makes the area's 8-bit sum 0.
UINT8 MemChecksum8(const void* Buffer, UINTN Length);
