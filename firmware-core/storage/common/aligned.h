// Buffers for devices that want their data on an alignment boundary.
#pragma once

#include "uefi/base.h"

// Size usable bytes starting on an IoAlign boundary (any address for IoAlign 0 or 1), zeroed. *Base receives the
// pool block to free; NULL when the pool is exhausted.
UINT8* StorageAllocAligned(UINTN Size, UINT32 IoAlign, void** Base);
