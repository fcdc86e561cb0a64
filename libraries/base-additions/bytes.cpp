// Bit and byte operations.
#include "libraries/base-additions/bytes.h"

INTN MathLowestBitSet32(UINT32 Operand) { return Operand == 0 ? -1 : __builtin_ctz(Operand); }

UINT32 MathSwapBytes32(UINT32 Value) { return __builtin_bswap32(Value); }

const void* MemScan8(const void* Buffer, UINTN Length, UINT8 Value) {
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Bytes[Index] == Value) return Bytes + Index;
  }
  return nullptr;
}

UINT8 MemSum8(const void* Buffer, UINTN Length) {
  const auto* Bytes = static_cast<const UINT8*>(Buffer);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) Sum = UINT8(Sum + Bytes[Index]);
  return Sum;
}

UINT8 MemChecksum8(const void* Buffer, UINTN Length) { return UINT8(0x100 - MemSum8(Buffer, Length)); }
