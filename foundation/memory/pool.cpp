// Pool allocation over the boot services.
#include "foundation/memory/pool.h"

#include "foundation/memory/memory.h"
#include "foundation/services/services.h"

void* PoolAllocOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  void* Buffer = nullptr;
  if (EFI_ERROR(LibBootServices->AllocatePool(Type, Size, &Buffer))) return nullptr;
  return Buffer;
}

void* PoolAllocZeroedOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  void* Buffer = PoolAllocOfType(Type, Size);
  if (Buffer) MemZero(Buffer, Size);
  return Buffer;
}

void* PoolAllocCopyOfType(EFI_MEMORY_TYPE Type, UINTN Size, const void* Source) {
  void* Buffer = PoolAllocOfType(Type, Size);
  if (Buffer) MemCopy(Buffer, Source, Size);
  return Buffer;
}

void* PoolReallocOfType(EFI_MEMORY_TYPE Type, UINTN OldSize, UINTN NewSize, void* OldBuffer) {
  void* Buffer = PoolAllocZeroedOfType(Type, NewSize);
  if (!Buffer) return nullptr;
  if (OldBuffer) {
    MemCopy(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    PoolFree(OldBuffer);
  }
  return Buffer;
}

void* PoolAlloc(UINTN Size) { return PoolAllocOfType(EfiBootServicesData, Size); }
void* PoolAllocZeroed(UINTN Size) { return PoolAllocZeroedOfType(EfiBootServicesData, Size); }
void* PoolAllocCopy(UINTN Size, const void* Source) { return PoolAllocCopyOfType(EfiBootServicesData, Size, Source); }
void* PoolRealloc(UINTN OldSize, UINTN NewSize, void* OldBuffer) {
  return PoolReallocOfType(EfiBootServicesData, OldSize, NewSize, OldBuffer);
}
void PoolFree(void* Buffer) { LibBootServices->FreePool(Buffer); }
