// An in-place quick sort (not stable) and three ready-made comparators. A comparator gets pointers to two
// elements inside the array and answers negative when the first sorts first, 0 when equal, positive otherwise.
#pragma once

#include "uefi/unicode_collation.h"

using SORT_COMPARE = INTN (*)(const void* First, const void* Second);

// The collation protocol, located on first use and kept for the life of the image.
extern EFI_UNICODE_COLLATION_PROTOCOL2* LibCollation;

// Sorts nothing when its swap element cannot be allocated.
void SortQuick(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare);
// The sort itself; Swap is scratch room for one element.
void SortQuickWorker(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare, void* Swap);

// Each takes pointers to EFI_DEVICE_PATH_PROTOCOL pointers: the order of the paths' texts, NULL paths first.
INTN SortCompareDevPathText(const void* First, const void* Second);
// Each takes pointers to CHAR16 string pointers; without regard to case (the collation protocol), or with it.
INTN SortCompareStrNoCase(const void* First, const void* Second);
INTN SortCompareStr(const void* First, const void* Second);
