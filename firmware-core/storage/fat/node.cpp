// Nodes: the contents of a file or directory along its cluster chain, read and written in runs of clusters.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {
UINT64 FixedRootSize(const FAT_VOLUME* Volume) { return UINT64(Volume->RootEntries) * FAT_ENTRY_SIZE; }

// The cluster at Index of Node's chain, or FAT_CHAIN_END when the chain is shorter; *Last gets the cluster before.
EFI_STATUS Seek(FAT_NODE* Node, UINT64 Index, UINT32* Cluster, UINT32* Last) {
  // The hint remembers one known place in the chain, so sequential access does not walk from the
  // start each time. It only helps forwards; an Index before it starts again at FirstCluster. When
  // the chain proves too short, *Last is its final cluster, or 0 if the node has no cluster at
  // all.
  FAT_VOLUME* Volume = Node->Volume;
  UINT64 At = 0;
  UINT32 Current = Node->FirstCluster;
  *Last = 0;
  if (Node->HintCluster != 0 && Node->HintIndex <= Index) {
    At = Node->HintIndex;
    Current = Node->HintCluster;
  }
  if (Current == 0) Current = FAT_CHAIN_END;
  // A chain longer than the volume loops.
  if (Index > Volume->ClusterCount) {
    *Cluster = FAT_CHAIN_END;
    return EFI_VOLUME_CORRUPTED;
  }
  while (At < Index && Current != FAT_CHAIN_END) {
    *Last = Current;
    TRY(FatNext(Volume, Current, &Current));
    ++At;
  }
  if (Current != FAT_CHAIN_END) {
    // FatNext checks what it returns, but FirstCluster and the hint reach this point without that
    // check.
    if (!FatClusterValid(Volume, Current)) return EFI_VOLUME_CORRUPTED;
    Node->HintIndex = At;
    Node->HintCluster = Current;
  }
  *Cluster = Current;
  return EFI_SUCCESS;
}

// How many clusters after Cluster follow it on the disk, up to Wanted in all.
EFI_STATUS RunLength(FAT_NODE* Node, UINT64 Index, UINT32 Cluster, UINT64 Wanted, UINT64* Run) {
  *Run = 1;
  // With clusters 10, 11, 12, 40 and Wanted 4, Run becomes 3 and the hint rests on 12. The next
  // Seek then takes a single step to reach 40.
  while (*Run < Wanted) {
    UINT32 Next;
    TRY(FatNext(Node->Volume, Cluster, &Next));
    if (Next != Cluster + 1) break;
    Cluster = Next;
    ++*Run;
    Node->HintIndex = Index + *Run - 1;
    Node->HintCluster = Cluster;
  }
  return EFI_SUCCESS;
}

// Allocates the clusters that a write up to End needs once the chain ends at Index, after Last.
EFI_STATUS Grow(FAT_NODE* Node, UINT64 Index, UINT32 Last, UINT64 End, UINT32* Cluster) {
  FAT_VOLUME* Volume = Node->Volume;
  // Index must be the first place past the chain's end, as the new clusters are counted from
  // there. With clusters of 4096 bytes, End 10000 and Index 1, this gives 3 - 1 = 2.
  const UINT64 Needed = (End + Volume->ClusterSize - 1) / Volume->ClusterSize - Index;
  // Checked before the cast below, so the count is known to fit 32 bits there.
  if (Needed > Volume->FreeClusters) return EFI_VOLUME_FULL;
  TRY(FatAllocate(Volume, Last, UINT32(Needed), Node->IsDirectory, Cluster));
  // The chain was empty, so node and entry both learn its start. The entry changes in memory only;
  // FatNodeStore puts it on the disk.
  if (Last == 0) {
    Node->FirstCluster = *Cluster;
    FatEntrySetCluster(&Node->Entry, *Cluster);
  }
  Node->HintIndex = Index;
  Node->HintCluster = *Cluster;
  return EFI_SUCCESS;
}

// Move gets a disk offset, a length and the position in the caller's buffer. The limit is the
// cluster chain, not Node->Size, and Size is not updated here: callers clip their reads and record
// growth themselves. Without Extend, a chain that ends early gives success with a smaller *Done.
template <typename Transfer>
EFI_STATUS Walk(FAT_NODE* Node, UINT64 Offset, UINTN Size, UINTN* Done, bool Extend, Transfer&& Move) {
  FAT_VOLUME* Volume = Node->Volume;
  *Done = 0;
  if (FatIsFixedRoot(Node)) {
    const UINT64 Capacity = FixedRootSize(Volume);
    // The fixed root is one contiguous area that cannot grow, so a write beyond it finds the
    // volume full, after storing the part that fits.
    if (Offset >= Capacity) return Extend ? EFI_VOLUME_FULL : EFI_SUCCESS;
    const UINTN Part = Size < Capacity - Offset ? Size : UINTN(Capacity - Offset);
    TRY(Move(Volume->RootOffset + Offset, Part, 0));
    *Done = Part;
    return Extend && Part < Size ? EFI_VOLUME_FULL : EFI_SUCCESS;
  }
  // Taken before the loop moves Offset, so that Grow allocates for the whole write at once and the
  // clusters have a chance to be adjacent.
  const UINT64 End = Offset + Size;
  while (*Done < Size) {
    const UINT64 Index = Offset / Volume->ClusterSize;
    const UINT32 Within = UINT32(Offset % Volume->ClusterSize);
    UINT32 Cluster, Last;
    TRY(Seek(Node, Index, &Cluster, &Last));
    if (Cluster == FAT_CHAIN_END) {
      if (!Extend) return EFI_SUCCESS;
      TRY(Grow(Node, Index, Last, End, &Cluster));
    }
    // Counts the clusters touched, the partial first one included: Within 1000 and 5000 bytes
    // left, at 4096 per cluster, give 2. Such a run holds 2 * 4096 - 1000 = 7192 bytes, so Part is
    // 5000.
    const UINT64 Wanted = (Within + UINT64(Size - *Done) + Volume->ClusterSize - 1) / Volume->ClusterSize;
    UINT64 Run;
    TRY(RunLength(Node, Index, Cluster, Wanted, &Run));
    const UINT64 RunBytes = Run * Volume->ClusterSize - Within;
    const UINTN Part = RunBytes < Size - *Done ? UINTN(RunBytes) : Size - *Done;
    TRY(Move(FatClusterOffset(Volume, Cluster) + Within, Part, *Done));
    *Done += Part;
    Offset += Part;
  }
  return EFI_SUCCESS;
}
// A file's chain must hold its size exactly: a shorter one ends early, a longer one may loop.
EFI_STATUS CheckChain(FAT_VOLUME* Volume, UINT32 First, UINT64 Size) {
  UINT64 Expected = (Size + Volume->ClusterSize - 1) / Volume->ClusterSize;
  // An empty file that still has a first cluster may own just that one.
  if (Expected == 0) Expected = 1;
  UINT64 Count = 0;
  for (UINT32 Cluster = First; Cluster != FAT_CHAIN_END; ++Count) {
    if (Count == Expected) return EFI_VOLUME_CORRUPTED;
    TRY(FatNext(Volume, Cluster, &Cluster));
  }
  return Count == Expected ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
}  // namespace

// Only the root has no parent. On FAT12 and FAT16 it lies in its own area before the clusters,
// while on FAT32 it is an ordinary chain.
bool FatIsFixedRoot(const FAT_NODE* Node) { return Node->Parent == nullptr && Node->Volume->Type != FAT_TYPE::Fat32; }

UINT32 FatEntryCluster(const FAT_DIRECTORY_ENTRY* Entry) {
  return (UINT32(Entry->ClusterHigh) << 16) | Entry->ClusterLow;
}

void FatEntrySetCluster(FAT_DIRECTORY_ENTRY* Entry, UINT32 Cluster) {
  Entry->ClusterHigh = UINT16(Cluster >> 16);
  Entry->ClusterLow = UINT16(Cluster);
}

void FatNodeHold(FAT_NODE* Node) { ++Node->References; }

// Each node holds its parent, so freeing one drops a reference there, and the loop climbs until a
// node is still in use. The entry is not stored here; changes must go through FatNodeStore
// beforehand.
void FatNodeRelease(FAT_NODE* Node) {
  while (Node && --Node->References == 0) {
    FAT_NODE** Link = &Node->Volume->Nodes;
    while (*Link && *Link != Node) Link = &(*Link)->NextNode;
    if (*Link) *Link = Node->NextNode;
    FAT_NODE* Parent = Node->Parent;
    FatDirectoryIndexKeep(Node);
    PoolFree(Node);
    Node = Parent;
  }
}

EFI_STATUS FatRootCreate(FAT_VOLUME* Volume) {
  auto* Root = static_cast<FAT_NODE*>(PoolAllocZeroed(sizeof(FAT_NODE)));
  if (!Root) return EFI_OUT_OF_RESOURCES;
  // This reference belongs to Volume->Root and is dropped by FatVolumeRelease.
  Root->References = 1;
  Root->Volume = Volume;
  Root->IsDirectory = true;
  Root->FirstCluster = Volume->Type == FAT_TYPE::Fat32 ? Volume->RootCluster : 0;
  Root->Entry.Attributes = FAT_ATTRIBUTE_DIRECTORY;
  Root->NextNode = Volume->Nodes;
  Volume->Nodes = Root;
  Volume->Root = Root;
  return EFI_SUCCESS;
}

EFI_STATUS FatNodeRead(FAT_NODE* Node, UINT64 Offset, UINTN Size, void* Buffer, UINTN* Done) {
  auto* Out = static_cast<UINT8*>(Buffer);
  return Walk(Node, Offset, Size, Done, false,
              [&](UINT64 Disk, UINTN Part, UINTN At) { return FatDiskRead(Node->Volume, Disk, Part, Out + At); });
}

EFI_STATUS FatNodeWrite(FAT_NODE* Node, UINT64 Offset, UINTN Size, const void* Buffer, UINTN* Done) {
  const auto* In = static_cast<const UINT8*>(Buffer);
  return Walk(Node, Offset, Size, Done, true,
              [&](UINT64 Disk, UINTN Part, UINTN At) { return FatDiskWrite(Node->Volume, Disk, Part, In + At); });
}

EFI_STATUS FatDirectoryCapacity(FAT_NODE* Node, UINT64* Capacity) {
  if (FatIsFixedRoot(Node)) {
    *Capacity = FixedRootSize(Node->Volume);
    return EFI_SUCCESS;
  }
  // Directory nodes carry a Size of 0, so their extent comes from counting the chain.
  UINT64 Count = 0;
  for (UINT32 Cluster = Node->FirstCluster; Cluster != FAT_CHAIN_END; ++Count) {
    if (Count > Node->Volume->ClusterCount) return EFI_VOLUME_CORRUPTED;
    TRY(FatNext(Node->Volume, Cluster, &Cluster));
  }
  *Capacity = Count * Node->Volume->ClusterSize;
  return EFI_SUCCESS;
}

// Changes the chain, Size and the entry in memory; the caller follows with FatNodeStore. A Size
// equal to the present one takes the shrinking path and drops surplus clusters.
EFI_STATUS FatNodeResize(FAT_NODE* Node, UINT64 Size) {
  FAT_VOLUME* Volume = Node->Volume;
  if (Size > 0xFFFFFFFFULL) return EFI_INVALID_PARAMETER;
  if (Size > Node->Size) {
    UINT64 Offset = Node->Size;
    while (Offset < Size) {
      // Volume->Zeroes is one cluster long, which bounds each piece.
      const UINTN Part = Size - Offset < Volume->ClusterSize ? UINTN(Size - Offset) : Volume->ClusterSize;
      UINTN Done;
      TRY(FatNodeWrite(Node, Offset, Part, Volume->Zeroes, &Done));
      Offset += Done;
      // Updated after each piece, so a failure later on leaves the node with the length really
      // reached.
      Node->Size = Offset;
      Node->Entry.FileSize = UINT32(Offset);
    }
    return EFI_SUCCESS;
  }
  const UINT64 Keep = (Size + Volume->ClusterSize - 1) / Volume->ClusterSize;
  // The hint may point at a cluster that is about to be freed.
  Node->HintCluster = 0;
  if (Keep == 0) {
    if (Node->FirstCluster != 0) TRY(FatFreeChain(Volume, Node->FirstCluster));
    Node->FirstCluster = 0;
    FatEntrySetCluster(&Node->Entry, 0);
  } else {
    UINT32 LastKept, Before, Next;
    TRY(Seek(Node, Keep - 1, &LastKept, &Before));
    Node->HintCluster = 0;
    if (LastKept != FAT_CHAIN_END) {
      TRY(FatNext(Volume, LastKept, &Next));
      if (Next != FAT_CHAIN_END) {
        // The kept part is ended before the rest is freed. If freeing fails midway, clusters are
        // lost, but the file does not run on into free ones.
        TRY(FatSetEntry(Volume, LastKept, FAT_CHAIN_END));
        TRY(FatFreeChain(Volume, Next));
      }
    }
  }
  Node->Size = Size;
  Node->Entry.FileSize = UINT32(Size);
  return EFI_SUCCESS;
}

EFI_STATUS FatNodeStore(FAT_NODE* Node) {
  // The root has no entry of its own, and a deleted node's slot may already serve another name.
  if (!Node->Parent || Node->Deleted) return EFI_SUCCESS;
  UINTN Done;
  TRY(FatNodeWrite(Node->Parent, Node->EntryOffset, sizeof(Node->Entry), &Node->Entry, &Done));
  return Done == sizeof(Node->Entry) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

EFI_STATUS FatNodeOpen(FAT_NODE* Directory, const FAT_DIRECTORY_ITEM* Item, FAT_NODE** Found) {
  FAT_VOLUME* Volume = Directory->Volume;
  // An entry that is already open yields its existing node, so all holders share one Size, chain
  // and hint. Deleted nodes are passed over, as their slot can be reused. Either way the caller
  // owns one reference, to be given back with FatNodeRelease.
  for (FAT_NODE* Node = Volume->Nodes; Node; Node = Node->NextNode) {
    if (Node->Parent == Directory && Node->EntryOffset == Item->EntryOffset && !Node->Deleted) {
      FatNodeHold(Node);
      *Found = Node;
      return EFI_SUCCESS;
    }
  }
  const bool IsDirectory = Item->Entry.Attributes & FAT_ATTRIBUTE_DIRECTORY;
  const UINT32 First = FatEntryCluster(&Item->Entry);
  // The checks come before the allocation, so a refused entry leaves nothing to free.
  if (First != 0 && !FatClusterValid(Volume, First)) return EFI_VOLUME_CORRUPTED;
  if (IsDirectory && First == 0) return EFI_VOLUME_CORRUPTED;
  if (!IsDirectory && First != 0) TRY(CheckChain(Volume, First, Item->Entry.FileSize));
  auto* Node = static_cast<FAT_NODE*>(PoolAllocZeroed(sizeof(FAT_NODE)));
  if (!Node) return EFI_OUT_OF_RESOURCES;
  Node->References = 1;
  Node->Volume = Volume;
  Node->Parent = Directory;
  // Keeps the directory alive as long as this node; FatNodeRelease gives it back.
  FatNodeHold(Directory);
  Node->EntryOffset = Item->EntryOffset;
  Node->LongOffset = Item->LongOffset;
  Node->Entry = Item->Entry;
  MemCopy(Node->Name, Item->Name, sizeof(Node->Name));
  Node->IsDirectory = IsDirectory;
  Node->FirstCluster = First;
  Node->Size = IsDirectory ? 0 : Item->Entry.FileSize;
  Node->NextNode = Volume->Nodes;
  Volume->Nodes = Node;
  *Found = Node;
  return EFI_SUCCESS;
}
