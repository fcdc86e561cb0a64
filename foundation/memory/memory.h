// Filling, copying and comparing memory, GUID copies and unaligned loads and stores. Leaf routines: no state,
// no allocation, and no pointer is checked.
#pragma once

#include "uefi/base.h"

void* MemZero(void* Buffer, UINTN Length);
void* MemFill(void* Buffer, UINTN Length, UINT8 Value);
// Stores Value into Length / 2 slots; an odd last byte stays untouched.
void* MemFill16(void* Buffer, UINTN Length, UINT16 Value);
// Overlapping ranges are copied intact.
void* MemCopy(void* Dest, const void* Src, UINTN Length);
// The difference of the first unequal bytes as unsigned values (Buffer1's minus Buffer2's), else 0.
INTN MemCompare(const void* Buffer1, const void* Buffer2, UINTN Length);

EFI_GUID* MemGuidCopy(EFI_GUID* Dest, const EFI_GUID* Src);
BOOLEAN MemGuidEqual(const EFI_GUID* Guid1, const EFI_GUID* Guid2);

UINT16 MemReadUnaligned16(const void* Buffer);
UINT32 MemReadUnaligned32(const void* Buffer);
UINT64 MemReadUnaligned64(const void* Buffer);
// Each returns the value read back from Buffer.
UINT16 MemWriteUnaligned16(void* Buffer, UINT16 Value);
UINT32 MemWriteUnaligned32(void* Buffer, UINT32 Value);
UINT64 MemWriteUnaligned64(void* Buffer, UINT64 Value);

// TRUE when either byte range starts inside the other.
BOOLEAN MemRangesOverlap(const void* Base1, UINTN Size1, const void* Base2, UINTN Size2);

// The bodies of the routines above; callers use the routines.
void MemZeroWorker(void* Buffer, UINTN Length);
void MemFillWorker(void* Buffer, UINTN Length, UINT8 Value);
void MemFill16Worker(void* Buffer, UINTN Count, UINT16 Value);
void MemMoveWorker(void* Dest, const void* Src, UINTN Length);
INTN MemCompareWorker(const UINT8* Buffer1, const UINT8* Buffer2, UINTN Length);
