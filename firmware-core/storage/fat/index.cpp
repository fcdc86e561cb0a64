// The index of an open directory: its names and short aliases hashed to their slots, and a map of its free slots,
// so that a look-up, an alias choice and a place for new entries cost a step each rather than a pass over the
// directory. Built on first use, kept in step by the directory's add and remove, freed with the node. Anything
// unexpected drops it; the next use builds it afresh, and a directory that cannot be walked has none.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {
constexpr UINT32 MAX_SLOTS = 65536;
constexpr UINT32 EMPTY = 0;
constexpr UINT32 GONE = 0xFFFFFFFF;
constexpr UINT32 FIRST_CAPACITY = 64;

struct RECORD {
  UINT32 Hash;
  UINT32 Slot;  // the slot plus one; EMPTY or GONE otherwise
};

struct TABLE {
  RECORD* Records;
  UINT32 Capacity;  // a power of two
  UINT32 Used;
  UINT32 Gone;
};

UINT32 Mix(UINT32 Hash, UINT32 Value) { return (Hash ^ Value) * 16777619u; }

UINT32 NameHash(const CHAR16* Name) {
  UINT32 Hash = 2166136261u;
  for (; *Name; ++Name) Hash = Mix(Hash, FatUpcase(*Name));
  return Hash;
}

UINT32 ShortHash(const UINT8* Short) {
  UINT32 Hash = 2166136261u;
  for (UINTN Index = 0; Index < 11; ++Index) Hash = Mix(Hash, Short[Index]);
  return Hash;
}

bool Place(TABLE* Table, UINT32 Hash, UINT32 Slot) {
  for (UINT32 At = Hash & (Table->Capacity - 1);; At = (At + 1) & (Table->Capacity - 1)) {
    RECORD& Record = Table->Records[At];
    if (Record.Slot == EMPTY || Record.Slot == GONE) {
      if (Record.Slot == GONE) --Table->Gone;
      Record = {Hash, Slot + 1};
      ++Table->Used;
      return true;
    }
  }
}

bool Insert(TABLE* Table, UINT32 Hash, UINT32 Slot) {
  if ((Table->Used + Table->Gone + 1) * 4 > Table->Capacity * 3) {
    UINT32 Capacity = FIRST_CAPACITY;
    while (Capacity < (Table->Used + 1) * 2) Capacity *= 2;
    auto* Records = static_cast<RECORD*>(PoolAllocZeroed(Capacity * sizeof(RECORD)));
    if (!Records) return false;
    TABLE Grown{Records, Capacity, 0, 0};
    for (UINT32 At = 0; At < Table->Capacity; ++At) {
      const RECORD& Old = Table->Records[At];
      if (Old.Slot != EMPTY && Old.Slot != GONE) Place(&Grown, Old.Hash, Old.Slot - 1);
    }
    if (Table->Records) PoolFree(Table->Records);
    *Table = Grown;
  }
  return Place(Table, Hash, Slot);
}

bool Remove(TABLE* Table, UINT32 Hash, UINT32 Slot) {
  if (!Table->Records) return false;
  for (UINT32 At = Hash & (Table->Capacity - 1);; At = (At + 1) & (Table->Capacity - 1)) {
    RECORD& Record = Table->Records[At];
    if (Record.Slot == EMPTY) return false;
    if (Record.Slot == Slot + 1 && Record.Hash == Hash) {
      Record.Slot = GONE;
      --Table->Used;
      ++Table->Gone;
      return true;
    }
  }
}

// Calls Visit with each slot filed under Hash until it answers true; true when one did.
template <typename Visitor>
EFI_STATUS Each(const TABLE& Table, UINT32 Hash, bool* Hit, Visitor&& Visit) {
  *Hit = false;
  if (!Table.Records) return EFI_SUCCESS;
  for (UINT32 At = Hash & (Table.Capacity - 1);; At = (At + 1) & (Table.Capacity - 1)) {
    const RECORD& Record = Table.Records[At];
    if (Record.Slot == EMPTY) return EFI_SUCCESS;
    if (Record.Slot != GONE && Record.Hash == Hash) {
      TRY(Visit(Record.Slot - 1, Hit));
      if (*Hit) return EFI_SUCCESS;
    }
  }
}

bool IsLongEntry(const FAT_DIRECTORY_ENTRY& Entry) {
  return (Entry.Attributes & 0x3F) == FAT_ATTRIBUTE_LONG_NAME && Entry.Name[0] != FAT_ENTRY_FREE;
}
}  // namespace

struct FAT_DIRECTORY_INDEX {
  TABLE Names;                  // each item under its long name and its short one, to the item's first slot
  TABLE Aliases;                // each short entry (labels and dots too) under its eleven bytes
  UINT64 Free[MAX_SLOTS / 64];  // a bit for each free slot before End
  UINT32 End;                   // the slot of the end mark, or the directory's limit
  UINT32 LowestFree;            // no free slot lies below it
  UINT32 Cluster;               // the directory's first, while the index is kept on the volume
  UINT64 LastUse;
};

namespace {
bool IsFree(const FAT_DIRECTORY_INDEX* Index, UINT32 Slot) { return Index->Free[Slot / 64] >> (Slot % 64) & 1; }

void SetFree(FAT_DIRECTORY_INDEX* Index, UINT32 Slot, bool Free) {
  if (Free) {
    Index->Free[Slot / 64] |= UINT64(1) << (Slot % 64);
    if (Slot < Index->LowestFree) Index->LowestFree = Slot;
  } else {
    Index->Free[Slot / 64] &= ~(UINT64(1) << (Slot % 64));
  }
}

EFI_STATUS ReadSlot(FAT_NODE* Directory, UINT32 Slot, FAT_DIRECTORY_ENTRY* Entry, bool* End) {
  UINTN Done;
  TRY(FatNodeRead(Directory, UINT64(Slot) * FAT_ENTRY_SIZE, sizeof(*Entry), Entry, &Done));
  // A chain that goes on past the most entries a directory holds is damaged (it may loop).
  if (Slot >= MAX_SLOTS) {
    *End = true;
    return Done == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }
  *End = Done < sizeof(*Entry) || Entry->Name[0] == 0;
  return EFI_SUCCESS;
}

bool FileItem(FAT_DIRECTORY_INDEX* Index, const FAT_DIRECTORY_ITEM& Item) {
  const UINT32 Slot = UINT32(Item.LongOffset / FAT_ENTRY_SIZE);
  if (!Insert(&Index->Names, NameHash(Item.Name), Slot)) return false;
  CHAR16 Short[13];
  FatShortNameText(&Item.Entry, Short);
  return FatNamesEqual(Short, Item.Name) || Insert(&Index->Names, NameHash(Short), Slot);
}

// Takes in the entries from Slot (the end mark until now) to the end mark.
EFI_STATUS Scan(FAT_NODE* Directory, FAT_DIRECTORY_INDEX* Index, UINT32 From) {
  UINT32 Slot = From;
  for (;; ++Slot) {
    FAT_DIRECTORY_ENTRY Entry;
    bool End;
    TRY(ReadSlot(Directory, Slot, &Entry, &End));
    if (End) break;
    if (Entry.Name[0] == FAT_ENTRY_FREE) {
      SetFree(Index, Slot, true);
    } else {
      SetFree(Index, Slot, false);
      if (!IsLongEntry(Entry) && !Insert(&Index->Aliases, ShortHash(Entry.Name), Slot)) return EFI_OUT_OF_RESOURCES;
    }
  }
  Index->End = Slot;
  FAT_DIRECTORY_ITEM Item;
  for (UINT64 Offset = UINT64(From) * FAT_ENTRY_SIZE;;) {
    const EFI_STATUS Status = FatDirectoryNext(Directory, &Offset, &Item);
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
    TRY(Status);
    if (!FileItem(Index, Item)) return EFI_OUT_OF_RESOURCES;
  }
}

// Reads the item whose entries begin at Slot.
EFI_STATUS ItemAt(FAT_NODE* Directory, UINT32 Slot, FAT_DIRECTORY_ITEM* Item, bool* Whole) {
  UINT64 Offset = UINT64(Slot) * FAT_ENTRY_SIZE;
  const EFI_STATUS Status = FatDirectoryNext(Directory, &Offset, Item);
  *Whole = Status == EFI_SUCCESS && Item->LongOffset == UINT64(Slot) * FAT_ENTRY_SIZE;
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}
}  // namespace

namespace {
void Release(FAT_DIRECTORY_INDEX* Index) {
  if (Index->Names.Records) PoolFree(Index->Names.Records);
  if (Index->Aliases.Records) PoolFree(Index->Aliases.Records);
  PoolFree(Index);
}
}  // namespace

namespace {
UINTN Blocks(const FAT_DIRECTORY_INDEX* Index) {
  return Index ? 1 + (Index->Names.Records != nullptr) + (Index->Aliases.Records != nullptr) : 0;
}
}  // namespace

UINTN FatDirectoryIndexBlocks(const FAT_VOLUME* Volume) {
  UINTN Count = Volume->Root ? Blocks(Volume->Root->Index) : 0;
  for (const auto* Kept : Volume->Kept) Count += Blocks(Kept);
  return Count;
}

void FatDirectoryIndexFree(FAT_NODE* Node) {
  if (Node->Index) Release(Node->Index);
  Node->Index = nullptr;
}

void FatDirectoryIndexKeep(FAT_NODE* Node) {
  FAT_DIRECTORY_INDEX* Index = Node->Index;
  Node->Index = nullptr;
  if (!Index) return;
  FAT_VOLUME* Volume = Node->Volume;
  // The fixed root has no cluster, and a deleted directory's will serve another.
  if (Node->Deleted || Node->FirstCluster == 0) {
    Release(Index);
    return;
  }
  Index->Cluster = Node->FirstCluster;
  Index->LastUse = ++Volume->KeptClock;
  FAT_DIRECTORY_INDEX** Oldest = &Volume->Kept[0];
  for (auto& Kept : Volume->Kept) {
    if (!Kept) {
      Oldest = &Kept;
      break;
    }
    if (Kept->LastUse < (*Oldest)->LastUse) Oldest = &Kept;
  }
  if (*Oldest) Release(*Oldest);
  *Oldest = Index;
}

void FatDirectoryIndexForget(FAT_VOLUME* Volume, UINT32 Cluster) {
  for (auto& Kept : Volume->Kept) {
    if (Kept && (Cluster == 0 || Kept->Cluster == Cluster)) {
      Release(Kept);
      Kept = nullptr;
    }
  }
}

bool FatDirectoryIndexReady(FAT_NODE* Directory) {
  if (Directory->Index) return true;
  if (Directory->FirstCluster != 0) {
    for (auto& Kept : Directory->Volume->Kept) {
      if (Kept && Kept->Cluster == Directory->FirstCluster) {
        Directory->Index = Kept;
        Kept = nullptr;
        return true;
      }
    }
  }
  auto* Index = static_cast<FAT_DIRECTORY_INDEX*>(PoolAllocZeroed(sizeof(FAT_DIRECTORY_INDEX)));
  if (!Index) return false;
  Index->LowestFree = MAX_SLOTS;
  Directory->Index = Index;
  if (EFI_ERROR(Scan(Directory, Index, 0))) {
    FatDirectoryIndexFree(Directory);
    return false;
  }
  return true;
}

EFI_STATUS FatDirectoryIndexFind(FAT_NODE* Directory, const CHAR16* Name, FAT_DIRECTORY_ITEM* Item) {
  bool Hit;
  TRY(Each(Directory->Index->Names, NameHash(Name), &Hit, [&](UINT32 Slot, bool* Found) -> EFI_STATUS {
    bool Whole;
    TRY(ItemAt(Directory, Slot, Item, &Whole));
    CHAR16 Short[13];
    FatShortNameText(&Item->Entry, Short);
    *Found = Whole && (FatNamesEqual(Item->Name, Name) || FatNamesEqual(Short, Name));
    return EFI_SUCCESS;
  }));
  return Hit ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FatDirectoryIndexAliasUsed(FAT_NODE* Directory, const UINT8* Short, bool* Used) {
  return Each(Directory->Index->Aliases, ShortHash(Short), Used, [&](UINT32 Slot, bool* Found) -> EFI_STATUS {
    FAT_DIRECTORY_ENTRY Entry;
    bool End;
    TRY(ReadSlot(Directory, Slot, &Entry, &End));
    *Found = !End && Entry.Name[0] != FAT_ENTRY_FREE && !IsLongEntry(Entry) && MemCompare(Entry.Name, Short, 11) == 0;
    return EFI_SUCCESS;
  });
}

UINT64 FatDirectoryIndexSlots(FAT_NODE* Directory, UINTN Count) {
  FAT_DIRECTORY_INDEX* Index = Directory->Index;
  // LowestFree moves up to the first free slot; whole words without one are passed over at once.
  UINT32& Lowest = Index->LowestFree;
  while (Lowest < Index->End && !IsFree(Index, Lowest))
    Lowest = Lowest % 64 == 0 && Index->Free[Lowest / 64] == 0 ? Lowest + 64 : Lowest + 1;
  if (Lowest > Index->End) Lowest = Index->End;
  UINT32 Slot = Lowest;
  UINT32 Run = 0;
  while (Slot + Run < Index->End && Run < Count) {
    const UINT32 At = Slot + Run;
    if (Run == 0 && At % 64 == 0 && Index->Free[At / 64] == 0) {
      Slot += 64;
    } else if (!IsFree(Index, At)) {
      Slot = At + 1;
      Run = 0;
    } else {
      ++Run;
    }
  }
  // No run before the end mark: the slots from the free ones just before it, or from the mark itself.
  if (Slot > Index->End) Slot = Index->End;
  return UINT64(Slot) * FAT_ENTRY_SIZE;
}

void FatDirectoryIndexAdded(FAT_NODE* Directory, const FAT_DIRECTORY_ITEM* Item) {
  FAT_DIRECTORY_INDEX* Index = Directory->Index;
  if (!Index) return;
  const UINT32 First = UINT32(Item->LongOffset / FAT_ENTRY_SIZE);
  const UINT32 Last = UINT32(Item->EntryOffset / FAT_ENTRY_SIZE);
  const UINT32 OldEnd = Index->End;
  for (UINT32 Slot = First; Slot <= Last && Slot < OldEnd; ++Slot) SetFree(Index, Slot, false);
  bool Kept = Insert(&Index->Aliases, ShortHash(Item->Entry.Name), Last) && FileItem(Index, *Item);
  // Entries written over the end mark move it: whatever followed it now counts, as a walk would find it.
  if (Kept && Last >= OldEnd) Kept = !EFI_ERROR(Scan(Directory, Index, Last + 1));
  if (!Kept) FatDirectoryIndexFree(Directory);
}

void FatDirectoryIndexRemoving(FAT_NODE* Directory, UINT64 LongOffset, UINT64 EntryOffset) {
  FAT_DIRECTORY_INDEX* Index = Directory->Index;
  if (!Index) return;
  const UINT32 First = UINT32(LongOffset / FAT_ENTRY_SIZE);
  const UINT32 Last = UINT32(EntryOffset / FAT_ENTRY_SIZE);
  bool Kept = Last < Index->End;
  FAT_DIRECTORY_ITEM Item;
  bool Whole = false;
  if (Kept) Kept = !EFI_ERROR(ItemAt(Directory, First, &Item, &Whole));
  if (Kept && Whole && Item.EntryOffset == EntryOffset) {
    Remove(&Index->Names, NameHash(Item.Name), First);
    CHAR16 Short[13];
    FatShortNameText(&Item.Entry, Short);
    if (!FatNamesEqual(Short, Item.Name)) Remove(&Index->Names, NameHash(Short), First);
  }
  for (UINT32 Slot = First; Kept && Slot <= Last; ++Slot) {
    FAT_DIRECTORY_ENTRY Entry;
    bool End;
    Kept = !EFI_ERROR(ReadSlot(Directory, Slot, &Entry, &End)) && !End;
    if (Kept && Entry.Name[0] != FAT_ENTRY_FREE && !IsLongEntry(Entry)) {
      Remove(&Index->Aliases, ShortHash(Entry.Name), Slot);
      // A name filed at this short entry alone (its long entries lost) goes with it.
      if (Slot != First) {
        CHAR16 Short[13];
        FatShortNameText(&Entry, Short);
        Remove(&Index->Names, NameHash(Short), Slot);
      }
    }
    if (Kept) SetFree(Index, Slot, true);
  }
  if (!Kept) FatDirectoryIndexFree(Directory);
}
