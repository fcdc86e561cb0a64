// A pool string that grows at its front, for names built from the end towards the root.
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/strings/strings.h"

CHAR16* StrPrependGrow(CHAR16** Dest, UINTN* CurrentSize, const CHAR16* Source, UINTN Count) {
  if (!Dest) return nullptr;
  if (!Source) return *Dest;
  const UINTN OldSize = *Dest ? StrByteSize(*Dest) : 0;
  if (Count == 0) Count = StrByteSize(Source);
  if (Count < sizeof(CHAR16)) return *Dest;
  UINTN Present = sizeof(CHAR16);  // bytes of the text, with its terminator, that move up

  if (CurrentSize) {
    UINTN NewSize = *CurrentSize;
    while (NewSize < OldSize + Count) NewSize += 2 * Count;
    void* Grown = PoolRealloc(*CurrentSize, NewSize, *Dest);
    // The old text would be lost with nothing left to free it: give it back.
    if (!Grown && *Dest) PoolFree(*Dest);
    *Dest = static_cast<CHAR16*>(Grown);
    *CurrentSize = NewSize;
    if (OldSize) Present = OldSize;
  } else {
    *Dest = static_cast<CHAR16*>(PoolAllocZeroed(Count + 2));
  }
  if (!*Dest) return nullptr;

  const UINTN Shift = (Count - 2) & ~UINTN(1);
  auto* Bytes = reinterpret_cast<UINT8*>(*Dest);
  MemCopy(Bytes + Shift, Bytes, Present);
  MemCopy(Bytes, Source, Count - 2);
  return *Dest;
}
