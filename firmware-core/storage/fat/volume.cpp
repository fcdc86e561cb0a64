// The FAT volume: the boot sector's layout checked, a write-through sector cache, and the allocation table.
#include "firmware-core/storage/fat/fat.h"
#include "foundation/byte_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/status.h"

namespace {
// Marks a cache line that holds nothing; no sector inside a volume has this number.
constexpr UINT64 NO_SECTOR = ~UINT64(0);
// Spans of at least this many whole sectors go straight to the disk.
constexpr UINTN DIRECT_SECTORS = 8;
constexpr UINT32 FSINFO_LEAD = 0x41615252;
constexpr UINT32 FSINFO_STRUCT = 0x61417272;
constexpr UINT32 FSINFO_TRAIL = 0xAA550000;

struct FAT_LIMITS {
  // The bits of an entry that count. FatSetEntry also writes this value as the end mark.
  UINT32 Mask;
  UINT32 EndFrom;  // entries from here on end a chain
};
// Indexed by FAT_TYPE, so the order must follow that enum. FAT32 uses only the low 28 of its 32
// bits.
constexpr FAT_LIMITS LIMITS[] = {{0xFFF, 0xFF8}, {0xFFFF, 0xFFF8}, {0x0FFFFFFF, 0x0FFFFFF8}};

const FAT_LIMITS& Limits(const FAT_VOLUME* Volume) { return LIMITS[UINTN(Volume->Type)]; }

// Value - 1 flips the lowest set bit and all below it: 8 & 7 is 0, while 12 & 11 is 8. Zero would
// pass that test, hence the first one.
bool IsPowerOfTwo(UINT32 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

FAT_CACHE_LINE* CacheFind(FAT_VOLUME* Volume, UINT64 Sector) {
  for (auto& Line : Volume->Cache)
    if (Line.Sector == Sector) return &Line;
  return nullptr;
}

EFI_STATUS CacheWriteBack(FAT_VOLUME* Volume, FAT_CACHE_LINE* Line) {
  if (!Line->Dirty) return EFI_SUCCESS;
  TRY(Volume->DiskIo->WriteDisk(Volume->DiskIo, Volume->MediaId, Line->Sector * Volume->SectorSize, Volume->SectorSize,
                                Line->Bytes));
  // Cleared only once the write has succeeded, so a failed line stays dirty and can be tried
  // again.
  Line->Dirty = false;
  return EFI_SUCCESS;
}

// Writes the dirty lines among sectors [First, First + Count).
EFI_STATUS CacheWriteBackRange(FAT_VOLUME* Volume, UINT64 First, UINT64 Count) {
  // Subtracting First rather than adding Count to it cannot overflow, which lets CacheWriteBackAll
  // pass the largest count there is.
  for (auto& Line : Volume->Cache)
    if (Line.Dirty && Line.Sector >= First && Line.Sector - First < Count) TRY(CacheWriteBack(Volume, &Line));
  return EFI_SUCCESS;
}

EFI_STATUS CacheWriteBackAll(FAT_VOLUME* Volume) { return CacheWriteBackRange(Volume, 0, ~UINT64(0)); }

// Runs a bulk change of the table with its sector writes gathered, and writes them whatever the change answered.
template <typename Change>
EFI_STATUS Deferred(FAT_VOLUME* Volume, Change&& Body) {
  // Neighbouring entries share a sector, so a long chain costs a few writes instead of one or more
  // per cluster. Calls must not nest, since the inner one would switch gathering off for the rest
  // of the outer. An error from Body takes precedence over one from writing.
  Volume->Deferring = true;
  const EFI_STATUS Status = Body();
  Volume->Deferring = false;
  const EFI_STATUS Written = CacheWriteBackAll(Volume);
  return EFI_ERROR(Status) ? Status : Written;
}

// On a miss the line unused for longest is replaced; fresh lines have LastUse 0 and go first. The
// pointer handed out is good only until the next load, which may reuse the line.
EFI_STATUS CacheLoad(FAT_VOLUME* Volume, UINT64 Sector, FAT_CACHE_LINE** Found) {
  FAT_CACHE_LINE* Line = CacheFind(Volume, Sector);
  if (!Line) {
    Line = &Volume->Cache[0];
    for (auto& Candidate : Volume->Cache)
      if (Candidate.LastUse < Line->LastUse) Line = &Candidate;
    // The victim may hold the only copy of a table change, so it must reach the disk before its
    // bytes are overwritten.
    TRY(CacheWriteBack(Volume, Line));
    // If the read fails, the buffer may hold anything, and the line must not go on claiming its
    // former sector.
    Line->Sector = NO_SECTOR;
    TRY(Volume->DiskIo->ReadDisk(Volume->DiskIo, Volume->MediaId, Sector * Volume->SectorSize, Volume->SectorSize,
                                 Line->Bytes));
    Line->Sector = Sector;
  }
  Line->LastUse = ++Volume->CacheClock;
  *Found = Line;
  return EFI_SUCCESS;
}

// Drops the lines of sectors that a direct write replaces, dirty ones too: the write is newer.
void CacheForget(FAT_VOLUME* Volume, UINT64 First, UINT64 Count) {
  for (auto& Line : Volume->Cache) {
    if (Line.Sector != NO_SECTOR && Line.Sector >= First && Line.Sector - First < Count) {
      Line.Sector = NO_SECTOR;
      Line.Dirty = false;
    }
  }
}

// The cache belongs to the medium that was mounted: a new one is never read through it.
EFI_STATUS MediumSame(const FAT_VOLUME* Volume) {
  const EFI_BLOCK_IO_MEDIA* Media = Volume->BlockIo->Media;
  if (!Media->MediaPresent) return EFI_NO_MEDIA;
  return Media->MediaId == Volume->MediaId ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
}

bool InVolume(const FAT_VOLUME* Volume, UINT64 Offset, UINTN Size) {
  // Written without Offset + Size, which could wrap. With TotalSize 1000, Offset 900 and Size 200,
  // it compares 200 with 100 and refuses.
  return Offset <= Volume->TotalSize && Size <= Volume->TotalSize - Offset;
}

UINT64 ActiveTable(const FAT_VOLUME* Volume) { return Volume->FatOffset + Volume->ActiveFat * Volume->FatSize; }

UINT64 EntryOffset(const FAT_VOLUME* Volume, UINT32 Cluster) {
  switch (Volume->Type) {
    // Entries take one and a half bytes: cluster 4 starts at byte 6, cluster 5 in the middle of
    // byte 7.
    case FAT_TYPE::Fat12: return UINT64(Cluster) + Cluster / 2;
    case FAT_TYPE::Fat16: return UINT64(Cluster) * 2;
    case FAT_TYPE::Fat32: break;
  }
  return UINT64(Cluster) * 4;
}

EFI_STATUS ReadEntry(FAT_VOLUME* Volume, UINT32 Cluster, UINT32* Value) {
  // Cleared because FAT12 and FAT16 fill only the two low bytes.
  UINT32 Raw = 0;
  TRY(FatDiskRead(Volume, ActiveTable(Volume) + EntryOffset(Volume, Cluster), Volume->Type == FAT_TYPE::Fat32 ? 4 : 2,
                  &Raw));
  // An odd cluster has the upper 12 bits of the pair, an even one the lower 12, which the mask
  // picks out. The pair can straddle sectors: cluster 341 lies at bytes 511 and 512. FatDiskRead
  // joins such pieces.
  if (Volume->Type == FAT_TYPE::Fat12) Raw = (Cluster & 1) ? Raw >> 4 : Raw;
  *Value = Raw & Limits(Volume).Mask;
  return EFI_SUCCESS;
}

// Counts the free clusters, reading the table in large pieces.
EFI_STATUS CountFree(FAT_VOLUME* Volume) {
  constexpr UINTN CHUNK = 64 * 1024;
  PoolPtr<UINT8> Chunk(static_cast<UINT8*>(PoolAlloc(CHUNK + 4)));
  if (!Chunk) return EFI_OUT_OF_RESOURCES;
  Volume->FreeClusters = 0;
  Volume->NextFree = 0;
  const UINT64 TableEnd = EntryOffset(Volume, Volume->ClusterCount + 2) + 2;
  UINT64 Loaded = 0, LoadedEnd = 0;
  for (UINT32 Cluster = 2; Cluster < Volume->ClusterCount + 2; ++Cluster) {
    const UINT64 At = EntryOffset(Volume, Cluster);
    // Four bytes are fetched for every type, so the piece is renewed as soon as fewer than four
    // remain. The new one starts at the current entry, and no entry is ever split between two
    // pieces.
    if (At + 4 > LoadedEnd) {
      Loaded = At;
      const UINT64 Left = TableEnd + 2 - At;
      const UINTN Size = UINTN(Left < CHUNK ? Left : CHUNK);
      // The four-byte fetch for the last entry may reach past the table. Only what the table holds
      // is read; the rest stays zero and is masked off below.
      const UINTN Available = UINTN(Volume->FatSize - At < Size ? Volume->FatSize - At : Size);
      MemZero(Chunk.Get(), CHUNK + 4);
      TRY(FatDiskRead(Volume, ActiveTable(Volume) + At, Available, Chunk.Get()));
      LoadedEnd = At + Size;
    }
    UINT32 Value = MemReadUnaligned32(Chunk.Get() + (At - Loaded));
    if (Volume->Type == FAT_TYPE::Fat12) Value = (Cluster & 1) ? (Value & 0xFFFF) >> 4 : Value & 0xFFF;
    Value &= Limits(Volume).Mask;
    // The old count is tested, so NextFree is set at the first free cluster alone.
    if (Value == 0 && Volume->FreeClusters++ == 0) Volume->NextFree = Cluster;
  }
  // On a full volume the search still needs a valid place to start.
  if (Volume->NextFree == 0) Volume->NextFree = 2;
  return EFI_SUCCESS;
}

// EFI_UNSUPPORTED means that this is no FAT volume, EFI_VOLUME_CORRUPTED that it looks like one
// but its layout cannot hold. The fields of Volume are set only after the general checks, though
// the later ones can still fail with them filled in.
EFI_STATUS ReadLayout(FAT_VOLUME* Volume, const UINT8* Boot) {
  ByteReader Bpb(Boot, 512);
  Bpb.Skip(11);
  const auto SectorSize = Bpb.Take<UINT16>();
  const auto SectorsPerCluster = Bpb.Take<UINT8>();
  const auto Reserved = Bpb.Take<UINT16>();
  const auto FatCount = Bpb.Take<UINT8>();
  const auto RootEntries = Bpb.Take<UINT16>();
  const auto TotalSectors16 = Bpb.Take<UINT16>();
  Bpb.Skip(1);
  const auto FatSectors16 = Bpb.Take<UINT16>();
  Bpb.Skip(8);
  const auto TotalSectors32 = Bpb.Take<UINT32>();
  const auto FatSectors32 = Bpb.Take<UINT32>();
  const auto ExtendedFlags = Bpb.Take<UINT16>();
  Bpb.Skip(2);
  const auto RootCluster = Bpb.Take<UINT32>();
  const auto FsInfoSector = Bpb.Take<UINT16>();
  Bpb.Seek(510);
  const auto Signature = Bpb.Take<UINT16>();
  // Overran is asked once, after all fields are taken, so none of them may be used before this
  // line.
  if (Bpb.Overran() || Signature != 0xAA55) return EFI_UNSUPPORTED;
  if (Boot[0] != 0xEB && Boot[0] != 0xE9) return EFI_UNSUPPORTED;
  // Other file systems start alike; theirs is no damaged FAT.
  for (const char* Other : {"NTFS    ", "EXFAT   "})
    if (MemCompare(Boot + 3, Other, 8) == 0) return EFI_UNSUPPORTED;

  if (SectorSize < 512 || SectorSize > 4096 || !IsPowerOfTwo(SectorSize)) return EFI_VOLUME_CORRUPTED;
  // The product is limited to 64 KiB: 128 sectors of 512 bytes are allowed, 128 of 1024 are not.
  if (!IsPowerOfTwo(SectorsPerCluster) || UINT32(SectorsPerCluster) * SectorSize > 64 * 1024)
    return EFI_VOLUME_CORRUPTED;
  if (Reserved == 0 || FatCount == 0 || FatCount > 4) return EFI_VOLUME_CORRUPTED;
  // A zero in the 16-bit field sends the reader to the 32-bit one; the same goes for the table
  // size.
  const UINT64 TotalSectors = TotalSectors16 ? TotalSectors16 : TotalSectors32;
  const UINT64 FatSectors = FatSectors16 ? FatSectors16 : FatSectors32;
  if (TotalSectors == 0 || FatSectors == 0) return EFI_VOLUME_CORRUPTED;
  // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512. FAT32 has no such
  // area and gets 0.
  const UINT64 RootSectors = (UINT64(RootEntries) * FAT_ENTRY_SIZE + SectorSize - 1) / SectorSize;
  const UINT64 DataStart = Reserved + FatCount * FatSectors + RootSectors;
  // Also keeps the subtraction below from wrapping.
  if (DataStart >= TotalSectors) return EFI_VOLUME_CORRUPTED;
  const UINT64 Clusters = (TotalSectors - DataStart) / SectorsPerCluster;
  // Cluster numbers start at 2, so the highest is Clusters + 1. This limit keeps it at 0x0FFFFFF6
  // or less, below the bad-cluster mark and the end marks.
  if (Clusters == 0 || Clusters > 0x0FFFFFF5) return EFI_VOLUME_CORRUPTED;

  // The cluster count alone decides the type, whatever the boot sector's label says: 4084 clusters
  // are FAT12, 4085 FAT16 and 65525 FAT32.
  Volume->Type = Clusters < 4085 ? FAT_TYPE::Fat12 : Clusters < 65525 ? FAT_TYPE::Fat16 : FAT_TYPE::Fat32;
  Volume->SectorSize = SectorSize;
  Volume->ClusterSize = UINT32(SectorsPerCluster) * SectorSize;
  Volume->FatCount = FatCount;
  Volume->ActiveFat = 0;
  Volume->Mirrored = true;
  Volume->FatOffset = UINT64(Reserved) * SectorSize;
  Volume->FatSize = FatSectors * SectorSize;
  Volume->RootOffset = (Reserved + FatCount * FatSectors) * SectorSize;
  Volume->RootEntries = RootEntries;
  Volume->DataOffset = DataStart * SectorSize;
  Volume->ClusterCount = UINT32(Clusters);
  Volume->TotalSize = TotalSectors * SectorSize;

  // The table must hold an entry for every cluster.
  const UINT64 Needed = EntryOffset(Volume, Volume->ClusterCount + 1) + (Volume->Type == FAT_TYPE::Fat32 ? 4 : 2);
  // CountFree and FatSetEntry rely on this. A FAT16 volume of 1000 clusters ends with cluster
  // 1001, so its table needs 2002 + 2 = 2004 bytes.
  if (Needed > Volume->FatSize) return EFI_VOLUME_CORRUPTED;
  if (Volume->Type == FAT_TYPE::Fat32) {
    if (FatSectors16 != 0 || RootEntries != 0) return EFI_VOLUME_CORRUPTED;
    // Works only because ClusterCount has been set above.
    if (!FatClusterValid(Volume, RootCluster)) return EFI_VOLUME_CORRUPTED;
    Volume->RootCluster = RootCluster;
    // FAT32 may keep one table alone in use, the others stale.
    if (ExtendedFlags & 0x80) {
      Volume->Mirrored = false;
      Volume->ActiveFat = ExtendedFlags & 0x0F;
      if (Volume->ActiveFat >= Volume->FatCount) return EFI_VOLUME_CORRUPTED;
    }
    // It must lie among the reserved sectors and not be the boot sector; 0 stands for none, and
    // FatWriteFsInfo then writes nothing.
    Volume->FsInfoSector = FsInfoSector > 0 && FsInfoSector < Reserved ? FsInfoSector : 0;
  } else if (RootEntries == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}
}  // namespace

bool FatClusterValid(const FAT_VOLUME* Volume, UINT32 Cluster) {
  // With 100 clusters the valid numbers are 2 to 101. The first test keeps the subtraction from
  // wrapping for 0 and 1.
  return Cluster >= 2 && Cluster - 2 < Volume->ClusterCount;
}

// Cluster 2 lies at DataOffset itself; with 4096 bytes each, cluster 5 begins 12288 bytes further
// on. Cluster must already have passed FatClusterValid.
UINT64 FatClusterOffset(const FAT_VOLUME* Volume, UINT32 Cluster) {
  return Volume->DataOffset + UINT64(Cluster - 2) * Volume->ClusterSize;
}

// Serves any byte range, in pieces. Offset 100 and Size 10000 with 512-byte sectors take 412 bytes
// from the cache, 18 whole sectors straight from the disk and the last 372 bytes from the cache
// again. After an error the buffer may be partly filled.
EFI_STATUS FatDiskRead(FAT_VOLUME* Volume, UINT64 Offset, UINTN Size, void* Buffer) {
  TRY(MediumSame(Volume));
  if (!InVolume(Volume, Offset, Size)) return EFI_VOLUME_CORRUPTED;
  auto* Out = static_cast<UINT8*>(Buffer);
  while (Size > 0) {
    const UINT64 Sector = Offset / Volume->SectorSize;
    const UINTN Within = UINTN(Offset % Volume->SectorSize);
    const UINTN Whole = Size / Volume->SectorSize;
    if (Within == 0 && Whole >= DIRECT_SECTORS) {
      // What the cache holds newer than the disk goes there first, so that a direct read sees every write.
      const UINTN Bytes = Whole * Volume->SectorSize;
      TRY(CacheWriteBackRange(Volume, Sector, Whole));
      TRY(Volume->DiskIo->ReadDisk(Volume->DiskIo, Volume->MediaId, Offset, Bytes, Out));
      Out += Bytes;
      Offset += Bytes;
      Size -= Bytes;
      continue;
    }
    FAT_CACHE_LINE* Line;
    TRY(CacheLoad(Volume, Sector, &Line));
    const UINTN Part = Size < Volume->SectorSize - Within ? Size : Volume->SectorSize - Within;
    MemCopy(Out, Line->Bytes + Within, Part);
    Out += Part;
    Offset += Part;
    Size -= Part;
  }
  return EFI_SUCCESS;
}

// Whole sectors go straight to the disk; partial ones are read into the cache, changed there and
// written out at once, unless Deferred is gathering them. An error may come after earlier pieces
// have been written.
EFI_STATUS FatDiskWrite(FAT_VOLUME* Volume, UINT64 Offset, UINTN Size, const void* Buffer) {
  TRY(MediumSame(Volume));
  if (Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  if (!InVolume(Volume, Offset, Size)) return EFI_VOLUME_CORRUPTED;
  const auto* In = static_cast<const UINT8*>(Buffer);
  while (Size > 0) {
    const UINT64 Sector = Offset / Volume->SectorSize;
    const UINTN Within = UINTN(Offset % Volume->SectorSize);
    const UINTN Whole = Size / Volume->SectorSize;
    // If the first sector is cached, it goes through its line alone and the loop then tries the
    // remaining sectors directly again.
    if (Within == 0 && Whole >= 1 && !CacheFind(Volume, Sector)) {
      const UINTN Bytes = Whole * Volume->SectorSize;
      // Done before the write, so that even after a failed one no line shows contents the disk may
      // no longer have.
      CacheForget(Volume, Sector, Whole);
      TRY(Volume->DiskIo->WriteDisk(Volume->DiskIo, Volume->MediaId, Offset, Bytes, const_cast<UINT8*>(In)));
      In += Bytes;
      Offset += Bytes;
      Size -= Bytes;
      continue;
    }
    FAT_CACHE_LINE* Line;
    TRY(CacheLoad(Volume, Sector, &Line));
    const UINTN Part = Size < Volume->SectorSize - Within ? Size : Volume->SectorSize - Within;
    MemCopy(Line->Bytes + Within, In, Part);
    In += Part;
    Offset += Part;
    Size -= Part;
    // Only the line has the new bytes now. CacheWriteBack stores them when the line is reused,
    // when a direct read covers it or when Deferred ends.
    if (Volume->Deferring) {
      Line->Dirty = true;
      continue;
    }
    // The whole sector is written below, which covers any change gathered in this line earlier.
    Line->Dirty = false;
    const EFI_STATUS Status = Volume->DiskIo->WriteDisk(Volume->DiskIo, Volume->MediaId, Sector * Volume->SectorSize,
                                                        Volume->SectorSize, Line->Bytes);
    if (EFI_ERROR(Status)) {
      // The line now differs from what the disk may hold, so it is dropped and the next access
      // reads the sector afresh.
      Line->Sector = NO_SECTOR;
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatWriteFsInfo(FAT_VOLUME* Volume) {
  if (!Volume->FsInfoDirty || Volume->ReadOnly) return EFI_SUCCESS;
  Volume->FsInfoDirty = false;
  if (Volume->FsInfoSector == 0) return EFI_SUCCESS;
  const UINT64 Base = UINT64(Volume->FsInfoSector) * Volume->SectorSize;
  UINT32 Lead, Struct;
  TRY(FatDiskRead(Volume, Base, 4, &Lead));
  TRY(FatDiskRead(Volume, Base + 484, 4, &Struct));
  // A sector without both marks is left alone, and that is no error, since mounting counts the
  // free clusters anyway.
  if (Lead != FSINFO_LEAD || Struct != FSINFO_STRUCT) return EFI_SUCCESS;
  const UINT32 Counts[] = {Volume->FreeClusters, Volume->NextFree, FSINFO_TRAIL};
  return FatDiskWrite(Volume, Base + 488, sizeof(Counts), Counts);
}

// Gathered table sectors go out first, then the free counts that describe them. The device is
// asked last to empty its own buffers, when everything has been handed to it.
EFI_STATUS FatDiskFlush(FAT_VOLUME* Volume) {
  TRY(CacheWriteBackAll(Volume));
  TRY(FatWriteFsInfo(Volume));
  return Volume->BlockIo->FlushBlocks(Volume->BlockIo);
}

// Every chain walk goes through here, so callers get either a cluster inside the volume or
// FAT_CHAIN_END. A free entry (0), a 1 or a bad-cluster mark in the middle of a chain is reported
// as corruption.
EFI_STATUS FatNext(FAT_VOLUME* Volume, UINT32 Cluster, UINT32* Next) {
  if (!FatClusterValid(Volume, Cluster)) return EFI_VOLUME_CORRUPTED;
  UINT32 Value;
  TRY(ReadEntry(Volume, Cluster, &Value));
  if (Value >= Limits(Volume).EndFrom) {
    *Next = FAT_CHAIN_END;
    return EFI_SUCCESS;
  }
  if (!FatClusterValid(Volume, Value)) return EFI_VOLUME_CORRUPTED;
  *Next = Value;
  return EFI_SUCCESS;
}

EFI_STATUS FatSetEntry(FAT_VOLUME* Volume, UINT32 Cluster, UINT32 Value) {
  if (!FatClusterValid(Volume, Cluster)) return EFI_VOLUME_CORRUPTED;
  const UINT32 Mask = Limits(Volume).Mask;
  // All bits of the type set, such as 0xFFF on FAT12, make the end mark.
  Value = Value == FAT_CHAIN_END ? Mask : Value & Mask;
  const UINT64 Within = EntryOffset(Volume, Cluster);
  for (UINT32 Copy = 0; Copy < Volume->FatCount; ++Copy) {
    // Without mirroring the other tables are stale, and only the active one is kept up.
    if (!Volume->Mirrored && Copy != Volume->ActiveFat) continue;
    const UINT64 Offset = Volume->FatOffset + Copy * Volume->FatSize + Within;
    if (Volume->Type == FAT_TYPE::Fat32) {
      UINT32 Old;
      TRY(FatDiskRead(Volume, Offset, 4, &Old));
      // The top four bits are no part of the cluster number and are kept as found.
      const UINT32 New = (Old & 0xF0000000) | Value;
      TRY(FatDiskWrite(Volume, Offset, 4, &New));
    } else if (Volume->Type == FAT_TYPE::Fat16) {
      const UINT16 New = UINT16(Value);
      TRY(FatDiskWrite(Volume, Offset, 2, &New));
    } else {
      UINT16 Old;
      TRY(FatDiskRead(Volume, Offset, 2, &Old));
      // The other nibble belongs to the neighbouring cluster and must survive. For cluster 5, Old
      // 0xABCD and Value 0x123 give 0x123D.
      const UINT16 New = (Cluster & 1) ? UINT16((Old & 0x000F) | (Value << 4)) : UINT16((Old & 0xF000) | Value);
      TRY(FatDiskWrite(Volume, Offset, 2, &New));
    }
  }
  return EFI_SUCCESS;
}

namespace {
// Expects *First to be 0 on entry, which FatAllocate sees to; the first cluster found is stored
// there. Last is the cluster to append to, or 0 for a new chain.
EFI_STATUS AllocateChain(FAT_VOLUME* Volume, UINT32 Last, UINT32 Count, bool Zero, UINT32* First) {
  UINT32 Cluster = Volume->NextFree;
  for (UINT32 Made = 0; Made < Count; ++Made) {
    // Any value but 0 will do to start the search.
    UINT32 Value = 1;
    for (UINT32 Tried = 0; Value != 0; ++Tried) {
      // The free count said there is room; a table that disagrees is damaged.
      if (Tried > Volume->ClusterCount) return EFI_VOLUME_CORRUPTED;
      // Wraps the search to the front; it also catches a NextFree that stands one past the last
      // cluster.
      if (!FatClusterValid(Volume, Cluster)) Cluster = 2;
      TRY(ReadEntry(Volume, Cluster, &Value));
      if (Value != 0) ++Cluster;
    }
    if (Zero) TRY(FatDiskWrite(Volume, FatClusterOffset(Volume, Cluster), Volume->ClusterSize, Volume->Zeroes));
    // The cluster is marked as an end before Last is pointed at it. A failure in between leaves a
    // cluster that nothing refers to, not a chain that leads into a free one.
    TRY(FatSetEntry(Volume, Cluster, FAT_CHAIN_END));
    if (Last != 0) TRY(FatSetEntry(Volume, Last, Cluster));
    if (*First == 0) *First = Cluster;
    --Volume->FreeClusters;
    Volume->FsInfoDirty = true;
    Last = Cluster;
    Volume->NextFree = ++Cluster;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FreeChain(FAT_VOLUME* Volume, UINT32 Cluster) {
  for (UINT32 Steps = 0; Cluster != FAT_CHAIN_END; ++Steps) {
    if (Steps > Volume->ClusterCount) return EFI_VOLUME_CORRUPTED;
    UINT32 Next;
    // The successor has to be read before the entry is cleared. In a chain that loops, the walk
    // comes back to an entry already set to 0, which FatNext refuses.
    TRY(FatNext(Volume, Cluster, &Next));
    TRY(FatSetEntry(Volume, Cluster, 0));
    FatDirectoryIndexForget(Volume, Cluster);
    // Counted only after the entry was written, so on a read-only volume the number stays right.
    ++Volume->FreeClusters;
    Volume->FsInfoDirty = true;
    Cluster = Next;
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS FatAllocate(FAT_VOLUME* Volume, UINT32 Last, UINT32 Count, bool Zero, UINT32* First) {
  if (Count == 0) return EFI_INVALID_PARAMETER;
  if (Volume->ReadOnly) return EFI_WRITE_PROTECTED;
  // AllocateChain lowers the count for each cluster without testing it, so it must be known here
  // to suffice.
  if (Count > Volume->FreeClusters) return EFI_VOLUME_FULL;
  *First = 0;
  return Deferred(Volume, [&] { return AllocateChain(Volume, Last, Count, Zero, First); });
}

EFI_STATUS FatFreeChain(FAT_VOLUME* Volume, UINT32 Cluster) {
  return Deferred(Volume, [&] { return FreeChain(Volume, Cluster); });
}

// The order matters: the layout gives the sector and cluster sizes for the buffers, CountFree
// reads through the cache, and the root comes last. After a failure the buffers already made stay
// with Volume, for FatVolumeRelease to free.
EFI_STATUS FatVolumeMount(FAT_VOLUME* Volume) {
  EFI_BLOCK_IO_MEDIA* Media = Volume->BlockIo->Media;
  if (!Media->MediaPresent) return EFI_NO_MEDIA;
  Volume->MediaId = Media->MediaId;
  Volume->ReadOnly = Media->ReadOnly;
  UINT8 Boot[512];
  // Read directly, since FatDiskRead depends on the layout and the cache, neither of which exists
  // yet.
  TRY(Volume->DiskIo->ReadDisk(Volume->DiskIo, Volume->MediaId, 0, sizeof(Boot), Boot));
  TRY(ReadLayout(Volume, Boot));
  // LastBlock is the number of the last block, not a count.
  const UINT64 MediaSize = (Media->LastBlock + 1) * UINT64(Media->BlockSize);
  if (Volume->TotalSize > MediaSize) {
    // A volume larger than its medium: keep what lies on it, as long as every cluster does.
    if (Volume->DataOffset + UINT64(Volume->ClusterCount) * Volume->ClusterSize > MediaSize)
      return EFI_VOLUME_CORRUPTED;
  }
  for (auto& Line : Volume->Cache) {
    Line.Sector = NO_SECTOR;
    Line.LastUse = 0;
    Line.Dirty = false;
    Line.Bytes = static_cast<UINT8*>(PoolAlloc(Volume->SectorSize));
    if (!Line.Bytes) return EFI_OUT_OF_RESOURCES;
  }
  // One cluster of zeroes, shared by AllocateChain to clear new directory clusters and by
  // FatNodeResize to fill files.
  Volume->Zeroes = static_cast<UINT8*>(PoolAllocZeroed(Volume->ClusterSize));
  if (!Volume->Zeroes) return EFI_OUT_OF_RESOURCES;
  TRY(CountFree(Volume));
  return FatRootCreate(Volume);
}

// Each pointer is tested first, so this also suits a mount that stopped early, provided Volume was
// zeroed before it. Errors of the last write are not reported and the free counts are not stored;
// a caller who needs either calls FatDiskFlush first.
void FatVolumeRelease(FAT_VOLUME* Volume) {
  if (Volume->Cache[0].Bytes) CacheWriteBackAll(Volume);
  for (auto& Line : Volume->Cache) {
    if (Line.Bytes) PoolFree(Line.Bytes);
    Line.Bytes = nullptr;
    Line.Sector = NO_SECTOR;
  }
  if (Volume->Zeroes) PoolFree(Volume->Zeroes);
  Volume->Zeroes = nullptr;
  // Drops the mount's own reference. Nodes still open keep the root alive and go on pointing at
  // Volume, so they must be released before Volume itself goes away.
  if (Volume->Root) FatNodeRelease(Volume->Root);
  Volume->Root = nullptr;
  // Comes after the root's release, because FatNodeRelease passes a freed node to
  // FatDirectoryIndexKeep. The 0 is no valid cluster number.
  FatDirectoryIndexForget(Volume, 0);
}
