// Memory fill, copy and compare, written as plain loops so that the sanitizers see every access.
#include "foundation/memory/memory.h"

namespace {
UINT64 Load64(const UINT8* Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}

void Store64(UINT8* Address, UINT64 Value) { __builtin_memcpy(Address, &Value, sizeof(Value)); }
}  // namespace

void MemZeroWorker(void* Buffer, UINTN Length) {
  auto* To = static_cast<UINT8*>(Buffer);
  for (; Length >= 8; Length -= 8, To += 8) Store64(To, 0);
  while (Length--) *To++ = 0;
}

void MemFillWorker(void* Buffer, UINTN Length, UINT8 Value) {
  auto* To = static_cast<UINT8*>(Buffer);
  while (Length--) *To++ = Value;
}

void MemFill16Worker(void* Buffer, UINTN Count, UINT16 Value) {
  auto* To = static_cast<UINT8*>(Buffer);
  for (; Count; --Count, To += 2) __builtin_memcpy(To, &Value, sizeof(Value));
}

void MemMoveWorker(void* Dest, const void* Src, UINTN Length) {
  auto* To = static_cast<UINT8*>(Dest);
  const auto* From = static_cast<const UINT8*>(Src);
  // Forward unless the source starts below the destination and reaches into it.
  if (From >= To || From + (Length - 1) < To) {
    for (; Length >= 8; Length -= 8, To += 8, From += 8) Store64(To, Load64(From));
    while (Length--) *To++ = *From++;
  } else {
    while (Length--) To[Length] = From[Length];
  }
}

INTN MemCompareWorker(const UINT8* Buffer1, const UINT8* Buffer2, UINTN Length) {
  for (; Length; --Length, ++Buffer1, ++Buffer2) {
    if (*Buffer1 != *Buffer2) return INTN(*Buffer1) - INTN(*Buffer2);
  }
  return 0;
}

void* MemZero(void* Buffer, UINTN Length) {
  MemZeroWorker(Buffer, Length);
  return Buffer;
}

void* MemFill(void* Buffer, UINTN Length, UINT8 Value) {
  if (Length) MemFillWorker(Buffer, Length, Value);
  return Buffer;
}

void* MemFill16(void* Buffer, UINTN Length, UINT16 Value) {
  if (Length / 2) MemFill16Worker(Buffer, Length / 2, Value);
  return Buffer;
}

void* MemCopy(void* Dest, const void* Src, UINTN Length) {
  if (Length == 0 || Dest == Src) return Dest;
  MemMoveWorker(Dest, Src, Length);
  return Dest;
}

INTN MemCompare(const void* Buffer1, const void* Buffer2, UINTN Length) {
  if (Length == 0 || Buffer1 == Buffer2) return 0;
  return MemCompareWorker(static_cast<const UINT8*>(Buffer1), static_cast<const UINT8*>(Buffer2), Length);
}

EFI_GUID* MemGuidCopy(EFI_GUID* Dest, const EFI_GUID* Src) {
  MemWriteUnaligned64(Dest, MemReadUnaligned64(Src));
  MemWriteUnaligned64(reinterpret_cast<UINT8*>(Dest) + 8, MemReadUnaligned64(reinterpret_cast<const UINT8*>(Src) + 8));
  return Dest;
}

BOOLEAN MemGuidEqual(const EFI_GUID* Guid1, const EFI_GUID* Guid2) {
  const auto* First = reinterpret_cast<const UINT8*>(Guid1);
  const auto* Second = reinterpret_cast<const UINT8*>(Guid2);
  return MemReadUnaligned64(First) == MemReadUnaligned64(Second) &&
         MemReadUnaligned64(First + 8) == MemReadUnaligned64(Second + 8);
}

UINT16 MemReadUnaligned16(const void* Buffer) {
  UINT16 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT32 MemReadUnaligned32(const void* Buffer) {
  UINT32 Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

UINT64 MemReadUnaligned64(const void* Buffer) { return Load64(static_cast<const UINT8*>(Buffer)); }

UINT16 MemWriteUnaligned16(void* Buffer, UINT16 Value) {
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return MemReadUnaligned16(Buffer);
}

UINT32 MemWriteUnaligned32(void* Buffer, UINT32 Value) {
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return MemReadUnaligned32(Buffer);
}

UINT64 MemWriteUnaligned64(void* Buffer, UINT64 Value) {
  Store64(static_cast<UINT8*>(Buffer), Value);
  return MemReadUnaligned64(Buffer);
}

BOOLEAN MemRangesOverlap(const void* Base1, UINTN Size1, const void* Base2, UINTN Size2) {
  const auto First = reinterpret_cast<UINTN>(Base1);
  const auto Second = reinterpret_cast<UINTN>(Base2);
  return (First >= Second && First - Second < Size2) || (Second >= First && Second - First < Size1);
}
