// The quick sort over elements of any size: last element as pivot, front partition, recursion on both parts.
#include "foundation/collections/sort.h"

#include "foundation/memory/memory.h"

namespace {
void Exchange(UINT8* First, UINT8* Second, UINTN ElementSize, void* Swap) {
  if (First == Second) return;
  MemCopy(Swap, First, ElementSize);
  MemCopy(First, Second, ElementSize);
  MemCopy(Second, Swap, ElementSize);
}
}  // namespace

void SortQuickWorker(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare, void* Swap) {
  if (Count < 2 || ElementSize == 0) return;
  auto* Elements = static_cast<UINT8*>(Buffer);
  UINT8* Pivot = Elements + (Count - 1) * ElementSize;
  UINTN Front = 0;
  for (UINTN Index = 0; Index + 1 < Count; ++Index) {
    UINT8* Element = Elements + Index * ElementSize;
    if (Compare(Element, Pivot) <= 0) {
      Exchange(Elements + Front * ElementSize, Element, ElementSize, Swap);
      ++Front;
    }
  }
  Exchange(Elements + Front * ElementSize, Pivot, ElementSize, Swap);
  if (Front >= 2) SortQuickWorker(Elements, Front, ElementSize, Compare, Swap);
  const UINTN Back = Count - Front - 1;
  if (Back >= 2) SortQuickWorker(Elements + (Front + 1) * ElementSize, Back, ElementSize, Compare, Swap);
}
