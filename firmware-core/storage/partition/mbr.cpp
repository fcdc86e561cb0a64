// The master boot record: four primary entries and the chain of extended boot records. A table whose entries
// overlap or leave the disk is no table; the extended chain ends at the first record that does.
#include "firmware-core/storage/partition/partition.h"
#include "foundation/memory/memory.h"
#include "foundation/status.h"

namespace {
constexpr UINTN MAX_LOGICAL = 64;

bool IsExtended(UINT8 Type) {
  return Type == EXTENDED_DOS_PARTITION || Type == EXTENDED_WINDOWS_PARTITION || Type == 0x85;
}

struct SPAN {
  EFI_LBA Start;
  EFI_LBA Size;
};

SPAN SpanOf(const MBR_PARTITION_RECORD& Entry, EFI_LBA Base) {
  return {Base + MemReadUnaligned32(Entry.StartingLBA), MemReadUnaligned32(Entry.SizeInLBA)};
}

EFI_STATUS ReadRecord(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, EFI_LBA Lba,
                      MASTER_BOOT_RECORD* Record) {
  TRY(DiskIo->ReadDisk(DiskIo, BlockIo->Media->MediaId, Lba * BlockIo->Media->BlockSize, sizeof(*Record), Record));
  return MemReadUnaligned16(&Record->Signature) == MBR_SIGNATURE ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// A table of four entries that fit the disk and each other; a FAT boot sector fails this.
bool ValidTable(const MASTER_BOOT_RECORD& Record, EFI_LBA Blocks) {
  UINTN Used = 0;
  for (UINTN Index = 0; Index < MAX_MBR_PARTITIONS; ++Index) {
    const auto& Entry = Record.Partition[Index];
    if (Entry.BootIndicator != 0 && Entry.BootIndicator != 0x80) return false;
    const SPAN Span = SpanOf(Entry, 0);
    if (Entry.OSIndicator == 0 || Span.Size == 0) continue;
    if (Span.Start == 0 || Span.Start > Blocks || Span.Size > Blocks - Span.Start) return false;
    for (UINTN Other = 0; Other < Index; ++Other) {
      const SPAN Earlier = SpanOf(Record.Partition[Other], 0);
      if (Record.Partition[Other].OSIndicator == 0 || Earlier.Size == 0) continue;
      if (Span.Start < Earlier.Start + Earlier.Size && Earlier.Start < Span.Start + Span.Size) return false;
    }
    ++Used;
  }
  return Used > 0;
}

EFI_STATUS Report(PARTITION_SINK* Sink, const MBR_PARTITION_RECORD& Entry, SPAN Span, UINT32 Number,
                  const UINT8* DiskSignature) {
  PARTITION_FOUND Found;
  MemZero(&Found, sizeof(Found));
  Found.Start = Span.Start;
  Found.End = Span.Start + Span.Size - 1;
  HARDDRIVE_DEVICE_PATH& Node = Found.Node.HardDrive;
  Node.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(Node), 0}};
  Node.PartitionNumber = Number;
  Node.PartitionStart = Span.Start;
  Node.PartitionSize = Span.Size;
  MemCopy(Node.Signature, DiskSignature, 4);
  Node.MBRType = MBR_TYPE_PCAT;
  Node.SignatureType = SIGNATURE_TYPE_MBR;
  Found.System = Entry.OSIndicator == EFI_PARTITION;
  Found.Info.Revision = EFI_PARTITION_INFO_PROTOCOL_REVISION;
  Found.Info.Type = PARTITION_TYPE_MBR;
  Found.Info.System = Found.System;
  Found.Info.Info.Mbr = Entry;
  return Sink->Add(Sink, Found);
}

// Logical partitions, numbered from 5: each record holds one and points at the next, inside the extended one.
EFI_STATUS WalkExtended(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, SPAN Extended,
                        const UINT8* DiskSignature, PARTITION_SINK* Sink) {
  EFI_LBA Next = Extended.Start;
  EFI_LBA Floor = Extended.Start;  // records only move forwards, so the chain cannot loop
  for (UINT32 Number = 5; Number < 5 + MAX_LOGICAL; ++Number) {
    MASTER_BOOT_RECORD Record;
    if (EFI_ERROR(ReadRecord(BlockIo, DiskIo, Next, &Record))) return EFI_SUCCESS;
    const auto& Logical = Record.Partition[0];
    const SPAN Span = SpanOf(Logical, Next);
    const EFI_LBA ExtendedEnd = Extended.Start + Extended.Size;
    if (Logical.OSIndicator != 0 && Span.Size != 0) {
      if (Span.Start <= Next || Span.Start >= ExtendedEnd || Span.Size > ExtendedEnd - Span.Start) return EFI_SUCCESS;
      TRY(Report(Sink, Logical, Span, Number, DiskSignature));
      Floor = Span.Start + Span.Size - 1;
    }
    const auto& Link = Record.Partition[1];
    if (!IsExtended(Link.OSIndicator)) return EFI_SUCCESS;
    const EFI_LBA Following = Extended.Start + MemReadUnaligned32(Link.StartingLBA);
    if (Following <= Next || Following < Floor || Following >= ExtendedEnd) return EFI_SUCCESS;
    Next = Following;
  }
  return EFI_SUCCESS;
}
}  // namespace

EFI_STATUS PartitionFindMbr(EFI_BLOCK_IO_PROTOCOL* BlockIo, EFI_DISK_IO_PROTOCOL* DiskIo, PARTITION_SINK* Sink) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  if (Media->BlockSize < 512) return EFI_NOT_FOUND;
  MASTER_BOOT_RECORD Record;
  TRY(ReadRecord(BlockIo, DiskIo, 0, &Record));
  const EFI_LBA Blocks = Media->LastBlock + 1;
  if (!ValidTable(Record, Blocks)) return EFI_NOT_FOUND;
  for (UINT32 Index = 0; Index < MAX_MBR_PARTITIONS; ++Index) {
    const auto& Entry = Record.Partition[Index];
    const SPAN Span = SpanOf(Entry, 0);
    if (Entry.OSIndicator == 0 || Span.Size == 0 || Entry.OSIndicator == PMBR_GPT_PARTITION) continue;
    if (IsExtended(Entry.OSIndicator)) {
      TRY(WalkExtended(BlockIo, DiskIo, Span, Record.UniqueMbrSignature, Sink));
      continue;
    }
    TRY(Report(Sink, Entry, Span, Index + 1, Record.UniqueMbrSignature));
  }
  return EFI_SUCCESS;
}
