// Aligned buffers: a pool block with room for the alignment in front.
#include "firmware-core/storage/common/aligned.h"

#include "foundation/memory/pool.h"

UINT8* StorageAllocAligned(UINTN Size, UINT32 IoAlign, void** Base) {
  const UINTN Extra = IoAlign > 1 ? IoAlign : 0;
  *Base = PoolAllocZeroed(Size + Extra);
  if (!*Base) return nullptr;
  const UINTN Address = reinterpret_cast<UINTN>(*Base);
  return reinterpret_cast<UINT8*>(Extra ? (Address + Extra - 1) / Extra * Extra : Address);
}
