// The pool: blocks of power-of-two size classes carved from pages of the block's memory type, with free lists per
// class so that allocating costs the same however full the pool is; larger blocks take whole pages. Where the board
// asks for it, each block is followed by a redzone, headers and free blocks are poisoned, and freed blocks wait in
// a quarantine before reuse, so that an overrun or a use after free is caught by the address sanitizer.
#include "firmware-core/boards/board.h"
#include "firmware-core/dxe/core_private.h"
#include "firmware-core/dxe/memory/memory_private.h"
#include "foundation/machine/seam.h"

// The pool reads its own headers and free links while they are poisoned.
#define POOL_INTERNAL __attribute__((no_sanitize("address")))

namespace {

constexpr UINT32 POOL_LIVE = SIGNATURE_32('p', 'o', 'o', 'l');
constexpr UINT32 POOL_FREED = SIGNATURE_32('p', 'f', 'r', 'e');
constexpr UINTN CLASS_COUNT = 9;  // 32 .. 8192 bytes with the header
constexpr UINTN SMALLEST_CLASS_SHIFT = 5;
constexpr UINT8 LARGE_CLASS = 0xFF;
constexpr UINTN CHUNK_PAGES = 16;
constexpr UINTN EXTRA_POOLS = 8;  // OEM and operating-system memory types in use at once

struct POOL_HEAD {
  UINT32 Signature;
  UINT32 Type;
  UINT64 Size;  // as asked for
  UINT8 Class;
  UINT8 Counted;
  UINT8 Reserved[2];
  UINT32 Pages;     // large blocks
  POOL_HEAD* Next;  // free list or quarantine
};
static_assert(sizeof(POOL_HEAD) == 32);

struct SIZE_CLASS {
  POOL_HEAD* Free;
  UINT8* Cursor;  // the unused part of the newest chunk
  UINT8* End;
};

struct POOL {
  UINT32 Type;
  bool InUse;
  SIZE_CLASS Classes[CLASS_COUNT];
};

struct POOL_STATE {
  POOL Standard[EfiMaxMemoryType];
  POOL Extra[EXTRA_POOLS];
  POOL_HEAD* QuarantineHead;
  POOL_HEAD* QuarantineTail;
  UINTN QuarantineBytes;
  UINTN CountedBlocks;
  UINTN CountedBytes;
  UINTN RefusedFrees;
  bool Locked;
};

POOL_STATE State;

struct POOL_LOCK {
  EFI_TPL OldTpl;
  POOL_LOCK() {
    OldTpl = CoreCurrentTpl();
    if (OldTpl < TPL_NOTIFY) CoreRaiseTpl(TPL_NOTIFY);
    if (State.Locked) BoardFatal("pool entered again while it was being changed");
    State.Locked = true;
  }
  ~POOL_LOCK() {
    State.Locked = false;
    if (OldTpl < TPL_NOTIFY) CoreRestoreTpl(OldTpl);
  }
};

UINTN ClassBytes(UINTN Class) { return UINTN(1) << (Class + SMALLEST_CLASS_SHIFT); }

POOL* PoolOfType(UINT32 Type, bool Create) {
  if (Type < EfiMaxMemoryType) return &State.Standard[Type];
  POOL* Unused = nullptr;
  for (auto& Pool : State.Extra) {
    if (Pool.InUse && Pool.Type == Type) return &Pool;
    if (!Pool.InUse && !Unused) Unused = &Pool;
  }
  if (!Create || !Unused) return nullptr;
  Unused->InUse = true;
  Unused->Type = Type;
  return Unused;
}

bool ValidType(UINT32 Type) {
  if (Type >= 0x70000000) return true;
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

POOL_INTERNAL UINTN SlotBytes(const POOL_HEAD* Head) {
  return Head->Class == LARGE_CLASS ? EFI_PAGES_TO_SIZE(Head->Pages) : ClassBytes(Head->Class);
}

POOL_INTERNAL POOL_HEAD* TakeSlot(POOL* Pool, UINTN Class) {
  SIZE_CLASS& Slots = Pool->Classes[Class];
  if (POOL_HEAD* Head = Slots.Free) {
    Slots.Free = Head->Next;
    return Head;
  }
  const UINTN Bytes = ClassBytes(Class);
  if (Slots.Cursor == nullptr || UINTN(Slots.End - Slots.Cursor) < Bytes) {
    EFI_PHYSICAL_ADDRESS Chunk = 0;
    if (EFI_ERROR(PagesAllocate(AllocateAnyPages, Pool->Type, CHUNK_PAGES, &Chunk, EFI_PAGE_SIZE))) return nullptr;
    Slots.Cursor = static_cast<UINT8*>(SeamPhysical(Chunk, EFI_PAGES_TO_SIZE(CHUNK_PAGES)));
    Slots.End = Slots.Cursor + EFI_PAGES_TO_SIZE(CHUNK_PAGES);
    BoardMemoryPoison(Slots.Cursor, EFI_PAGES_TO_SIZE(CHUNK_PAGES));
  }
  auto* Head = reinterpret_cast<POOL_HEAD*>(Slots.Cursor);
  Slots.Cursor += Bytes;
  return Head;
}

// Gives a slot back for reuse: to its class's free list, or its pages to the page map.
POOL_INTERNAL void ReleaseSlot(POOL_HEAD* Head) {
  if (Head->Class == LARGE_CLASS) {
    PagesFree(reinterpret_cast<UINTN>(Head), Head->Pages);
    return;
  }
  POOL* Pool = PoolOfType(Head->Type, false);
  if (!Pool) return;
  Head->Next = Pool->Classes[Head->Class].Free;
  Pool->Classes[Head->Class].Free = Head;
}

POOL_INTERNAL void Quarantine(POOL_HEAD* Head) {
  const UINTN Limit = BoardPoolQuarantine();
  if (Limit == 0) {
    ReleaseSlot(Head);
    return;
  }
  Head->Next = nullptr;
  if (State.QuarantineTail)
    State.QuarantineTail->Next = Head;
  else
    State.QuarantineHead = Head;
  State.QuarantineTail = Head;
  State.QuarantineBytes += SlotBytes(Head);
  while (State.QuarantineBytes > Limit && State.QuarantineHead) {
    POOL_HEAD* Oldest = State.QuarantineHead;
    State.QuarantineHead = Oldest->Next;
    if (!State.QuarantineHead) State.QuarantineTail = nullptr;
    State.QuarantineBytes -= SlotBytes(Oldest);
    ReleaseSlot(Oldest);
  }
}

POOL_INTERNAL void* Allocate(UINT32 Type, UINTN Size, bool Counted) {
  const UINTN Redzone = BoardPoolRedzone();
  if (Size > (UINTN(1) << 40)) return nullptr;
  const UINTN Needed = sizeof(POOL_HEAD) + Size + Redzone;
  POOL_HEAD* Head = nullptr;
  UINTN Class = 0;
  while (Class < CLASS_COUNT && ClassBytes(Class) < Needed) ++Class;
  {
    POOL_LOCK Lock;
    POOL* Pool = PoolOfType(Type, true);
    if (!Pool) return nullptr;
    Pool->Type = Type;
    if (Class < CLASS_COUNT) {
      Head = TakeSlot(Pool, Class);
    } else {
      const UINTN Pages = EFI_SIZE_TO_PAGES(Needed);
      EFI_PHYSICAL_ADDRESS Address = 0;
      if (EFI_ERROR(PagesAllocate(AllocateAnyPages, Type, Pages, &Address, EFI_PAGE_SIZE))) return nullptr;
      Head = static_cast<POOL_HEAD*>(SeamPhysical(Address, EFI_PAGES_TO_SIZE(Pages)));
      BoardMemoryPoison(Head, EFI_PAGES_TO_SIZE(Pages));
      Head->Pages = UINT32(Pages);
      Class = LARGE_CLASS;
    }
    if (!Head) return nullptr;
    Head->Signature = POOL_LIVE;
    Head->Type = Type;
    Head->Size = Size;
    Head->Class = UINT8(Class);
    Head->Counted = Counted;
    Head->Next = nullptr;
    if (Counted) {
      ++State.CountedBlocks;
      State.CountedBytes += Size;
    }
  }
  auto* Block = reinterpret_cast<UINT8*>(Head + 1);
  BoardMemoryUnpoison(Block, Size);
  // Guarded pools hand out garbage, so that code that trusts fresh pool to be zero is found out.
  if (Redzone) __builtin_memset(Block, 0xAF, Size);
  return Block;
}

POOL_INTERNAL EFI_STATUS Free(void* Buffer) {
  if (!Buffer) return EFI_INVALID_PARAMETER;
  // Freeing what the pool never gave out is the caller's fault: counted, so that the census shows it.
  if ((reinterpret_cast<UINTN>(Buffer) & 15) != 0) {
    ++State.RefusedFrees;
    return EFI_INVALID_PARAMETER;
  }
  auto* Head = static_cast<POOL_HEAD*>(Buffer) - 1;
  POOL_LOCK Lock;
  // A pointer that no pool block can have is refused before its header is read.
  if (!MemoryIsAllocated(reinterpret_cast<UINTN>(Head)) || Head->Signature != POOL_LIVE) {
    ++State.RefusedFrees;
    return EFI_INVALID_PARAMETER;
  }
  Head->Signature = POOL_FREED;
  if (Head->Counted) {
    --State.CountedBlocks;
    State.CountedBytes -= Head->Size;
  }
  BoardMemoryPoison(Buffer, Head->Size);
  Quarantine(Head);
  return EFI_SUCCESS;
}

}  // namespace

void PoolReset() { __builtin_memset(&State, 0, sizeof(State)); }

EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer) {
  if (!Buffer || !ValidType(PoolType)) return EFI_INVALID_PARAMETER;
  *Buffer = Allocate(PoolType, Size, true);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI CoreFreePool(void* Buffer) { return Free(Buffer); }

void* CoreAlloc(UINTN Size) {
  void* Block = Allocate(EfiBootServicesData, Size, false);
  if (Block) __builtin_memset(Block, 0, Size);
  return Block;
}

void* CoreAllocToFill(UINTN Size) { return Allocate(EfiBootServicesData, Size, false); }

void CoreFree(void* Buffer) {
  if (Buffer) Free(Buffer);
}

void* CoreAllocForCaller(UINTN Size) {
  void* Block = Allocate(EfiBootServicesData, Size, true);
  if (Block) __builtin_memset(Block, 0, Size);
  return Block;
}

CORE_CENSUS CoreCensus() {
  CORE_CENSUS Census{};
  Census.PoolBlocks = State.CountedBlocks;
  Census.PoolBytes = State.CountedBytes;
  Census.Pages = MemoryCallerPages();
  Census.Events = CoreCallerEventCount();
  Census.RefusedFrees = State.RefusedFrees;
  return Census;
}
