// The GUID partition table: the primary header and its entries with their CRCs, the backup at the disk's end
// when the primary fails, and entries refused when they leave the usable area or overlap an earlier one.
#include "firmware-core/storage/partition/partition.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
// More entries than any real table holds: 2 MiB of them.
constexpr UINT64 MAX_ENTRY_BYTES = 2 * 1024 * 1024;

// CalculateCrc32 refuses a zero size, so callers rule that out beforehand.
UINT32 Crc(const void* Data, UINTN Size) {
  UINT32 Value = 0;
  LibBootServices->CalculateCrc32(Data, Size, &Value);
  return Value;
}

// Reads and checks the header at Lba, then its entry array; *Entries is the caller's to free.
EFI_STATUS ReadTable(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, EFI_LBA Lba,
                     EFI_PARTITION_TABLE_HEADER* Header, PoolPtr<UINT8>* Entries) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  const UINT32 BlockSize = Media->BlockSize;
  // Only the fixed part is read at first, because the full size to check is stored inside it.
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, Lba * BlockSize, sizeof(*Header), Header));
  if (Header->Header.Signature != EFI_PTAB_HEADER_ID) return EFI_NOT_FOUND;
  const UINT32 HeaderSize = Header->Header.HeaderSize;
  // Bounds the allocation and the second read, and ensures the CRC covers every field used below.
  if (HeaderSize < sizeof(*Header) || HeaderSize > BlockSize) return EFI_VOLUME_CORRUPTED;
  PoolPtr<UINT8> Block(static_cast<UINT8*>(PoolAlloc(HeaderSize)));
  if (!Block) return EFI_OUT_OF_RESOURCES;
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, Lba * BlockSize, HeaderSize, Block.Get()));
  const UINT32 Stored = Header->Header.CRC32;
  // The stored CRC was computed with its own field as zero, so the field is cleared in the copy;
  // Header keeps the original.
  MemWriteUnaligned32(Block.Get() + offsetof(EFI_TABLE_HEADER, CRC32), 0);
  if (Crc(Block.Get(), HeaderSize) != Stored) return EFI_CRC_ERROR;

  const EFI_LBA Last = Media->LastBlock;
  // MyLBA must name the block just read, which tells primary from backup. Blocks 0 and 1 hold the
  // MBR and primary header and the last block the backup header, so the usable area must exclude
  // them.
  if (Header->MyLBA != Lba || Header->FirstUsableLBA > Header->LastUsableLBA || Header->LastUsableLBA >= Last ||
      Header->FirstUsableLBA < 2)
    return EFI_VOLUME_CORRUPTED;
  const UINT32 EntrySize = Header->SizeOfPartitionEntry;
  // Accepts powers of two from the entry structure's size up: 128 & 127 is 0, while 192 & 191 is
  // 128 and is refused.
  if (EntrySize < sizeof(EFI_PARTITION_ENTRY) || (EntrySize & (EntrySize - 1)) != 0) return EFI_VOLUME_CORRUPTED;
  // Widened before multiplying, since two 32-bit values from the disk could wrap and slip under
  // the limit.
  const UINT64 Bytes = UINT64(Header->NumberOfPartitionEntries) * EntrySize;
  if (Bytes == 0 || Bytes > MAX_ENTRY_BYTES) return EFI_VOLUME_CORRUPTED;
  const UINT64 EntryBlocks = (Bytes + BlockSize - 1) / BlockSize;
  const EFI_LBA First = Header->PartitionEntryLBA;
  // The array lies outside the usable area and off the headers.
  if (First < 2 || First > Last || EntryBlocks > Last - First) return EFI_VOLUME_CORRUPTED;
  // 128 entries of 128 bytes are 16384 bytes, or 32 blocks of 512. Starting at 2 they end before
  // 34, so a FirstUsableLBA of 34 just passes. The check above keeps these sums from overflowing.
  const bool BeforeUsable = First + EntryBlocks <= Header->FirstUsableLBA;
  const bool AfterUsable = First > Header->LastUsableLBA && First + EntryBlocks <= Last;
  if (!BeforeUsable && !AfterUsable) return EFI_VOLUME_CORRUPTED;
  Entries->Reset(static_cast<UINT8*>(PoolAlloc(UINTN(Bytes))));
  if (!*Entries) return EFI_OUT_OF_RESOURCES;
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, First * BlockSize, UINTN(Bytes), Entries->Get()));
  if (Crc(Entries->Get(), UINTN(Bytes)) != Header->PartitionEntryArrayCRC32) return EFI_CRC_ERROR;
  return EFI_SUCCESS;
}

// Both ends are inclusive: 100-199 and 200-299 do not overlap, but 100-199 and 199-299 do.
bool Overlaps(const PARTITION_FOUND* Kept, UINTN Count, EFI_LBA Start, EFI_LBA End) {
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Start <= Kept[Index].End && Kept[Index].Start <= End) return true;
  return false;
}
}  // namespace

EFI_STATUS PartitionFindGpt(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  if (Media->BlockSize < 512 || Media->LastBlock < 3) return EFI_NOT_FOUND;
  // A GPT disk carries a protective MBR.
  UINT8 Mbr[512];
  TRY(DiskIo->ReadDisk(DiskIo, Media->MediaId, 0, sizeof(Mbr), Mbr));
  const auto* Record = reinterpret_cast<const MASTER_BOOT_RECORD*>(Mbr);
  bool Protective = false;
  // One protective record among the MBR's entries is enough, so a hybrid MBR passes too.
  for (const auto& Entry : Record->Partition) Protective |= Entry.OSIndicator == PMBR_GPT_PARTITION;
  if (MemReadUnaligned16(&Record->Signature) != MBR_SIGNATURE || !Protective) return EFI_NOT_FOUND;

  EFI_PARTITION_TABLE_HEADER Header;
  PoolPtr<UINT8> Entries;
  if (EFI_ERROR(ReadTable(BlockIo, DiskIo, PRIMARY_PART_HEADER_LBA, &Header, &Entries))) {
    // The primary may have failed after its entry array was allocated, so that array is dropped
    // before the backup is read.
    Entries.Reset();
    TRY(ReadTable(BlockIo, DiskIo, Media->LastBlock, &Header, &Entries));
  }

  // Entries that overlap an earlier one are refused, so the kept ones are remembered.
  const UINT32 Count = Header.NumberOfPartitionEntries;
  // Room for 128 kept partitions, the same limit the loop stops at; unused and refused entries do
  // not count towards it.
  PoolPtr<PARTITION_FOUND> Kept(static_cast<PARTITION_FOUND*>(PoolAlloc(sizeof(PARTITION_FOUND) * 128)));
  if (!Kept) return EFI_OUT_OF_RESOURCES;
  UINTN KeptCount = 0;
  for (UINT32 Index = 0; Index < Count && KeptCount < 128; ++Index) {
    EFI_PARTITION_ENTRY Entry;
    // The stride is the size the header gives, which may exceed the structure; only the known
    // leading part is copied.
    MemCopy(&Entry, Entries.Get() + UINTN(Index) * Header.SizeOfPartitionEntry, sizeof(Entry));
    if (Entry.PartitionTypeGUID == EFI_PART_TYPE_UNUSED_GUID) continue;
    // A bad entry is skipped by itself, and the rest of the table is still used. Of two
    // overlapping entries the lower slot wins.
    if (Entry.StartingLBA > Entry.EndingLBA || Entry.StartingLBA < Header.FirstUsableLBA ||
        Entry.EndingLBA > Header.LastUsableLBA || Overlaps(Kept.Get(), KeptCount, Entry.StartingLBA, Entry.EndingLBA))
      continue;
    if (Entry.Attributes & EFI_PARTITION_ATTRIBUTE_NO_BLOCK_IO_PROTOCOL) continue;
    PARTITION_FOUND& Found = Kept[KeptCount++];
    MemZero(&Found, sizeof(Found));
    Found.Start = Entry.StartingLBA;
    Found.End = Entry.EndingLBA;
    HARDDRIVE_DEVICE_PATH& Node = Found.Node.HardDrive;
    Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(Node), 0}};
    // Numbers follow the slot in the table, not the order of kept entries: slots 0 and 2 become
    // partitions 1 and 3, so a gap does not renumber later ones.
    Node.PartitionNumber = Index + 1;
    Node.PartitionStart = Entry.StartingLBA;
    Node.PartitionSize = Entry.EndingLBA - Entry.StartingLBA + 1;
    MemCopy(Node.Signature, &Entry.UniquePartitionGUID, sizeof(EFI_GUID));
    Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Node.SignatureType = SIGNATURE_TYPE_GUID;
    Found.System = Entry.PartitionTypeGUID == EFI_PART_TYPE_EFI_SYSTEM_PART_GUID;
    Found.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
    Found.Info.Type = PARTITION_TYPE_GPT;
    Found.Info.System = Found.System;
    Found.Info.Info.Gpt = Entry;
    // An error from the sink ends the walk, but partitions already added stay with the caller.
    TRY(Sink->Add(Sink, Found));
  }
  return EFI_SUCCESS;
}
