// A DXE driver that connects every handle recursively, then reports on COM1 each whole disk's block I/O (path,
// geometry, and the marks at two offsets, read in one request of a mebibyte; on a writable disk, 4 KiB written at
// 0x6000, flushed and read back) and the first line of \TOLV.TXT on each file system.
#include "foundation/device-path/device_path.h"
#include "foundation/machine/seam.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "probe_report.h"
#include "uefi/buses/pci_io.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {
// Both marks have to lie inside the one read of SPAN bytes: the far one ends at 0xF0000 + 16 =
// 0xF0010, below 0x100000.
constexpr UINTN SPAN = 0x100000, FIRST_MARK = 0x5000, FAR_MARK = 0xF0000, MARK_LENGTH = 16;
// The written range, 0x6000 to 0x6FFF, lies between the two marks and touches neither, so a disk
// that has been written still shows both on a later run. Offset and size must be multiples of the
// disk's block size.
constexpr UINTN WRITTEN_AT = 0x6000, WRITTEN_SIZE = 0x1000;

// The printable text at Bytes, up to its first NUL or MARK_LENGTH characters.
void MarkAt(const UINT8* Bytes, CHAR8 (&Mark)[MARK_LENGTH + 1]) {
  // Text ends at the first byte outside 0x20 to 0x7E, so a line break ends it as a NUL does. At
  // most 16 characters are taken, which leaves the 17th element for the terminator.
  UINTN Length = 0;
  while (Length < MARK_LENGTH && Bytes[Length] >= 0x20 && Bytes[Length] < 0x7F) {
    Mark[Length] = CHAR8(Bytes[Length]);
    ++Length;
  }
  Mark[Length] = 0;
}

// The text comes from the pool and the caller frees it; a handle without a device path gives null.
CHAR16* PathText(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL* Path = DevPathOfHandle(Handle);
  return Path ? DevPathToText(Path, FALSE, FALSE) : nullptr;
}

// Writes "tolv-written" and a pattern at WRITTEN_AT, flushes, and reads it back: the first failure, or
// EFI_CRC_ERROR when what came back differs.
EFI_STATUS WriteBack(EFI_BLOCK_IO_PROTOCOL* BlockIo) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  // The first half holds what is written and the second half receives what is read, so the
  // comparison never has the disk's answer laid over the expected bytes.
  auto* Bytes = static_cast<UINT8*>(PoolAlloc(2 * WRITTEN_SIZE));
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  // The factor 5 is odd, so the pattern runs through all 256 byte values before it repeats: index
  // 0 gives 1, index 51 gives 256, which is stored as 0.
  for (UINTN Index = 0; Index < WRITTEN_SIZE; ++Index) Bytes[Index] = UINT8(Index * 5 + 1);
  const CHAR8 Mark[] = "tolv-written";
  // sizeof counts the terminating NUL, so 13 bytes replace the start of the pattern and the text
  // ends cleanly on the disk.
  for (UINTN Index = 0; Index < sizeof(Mark); ++Index) Bytes[Index] = UINT8(Mark[Index]);
  // With 512-byte blocks this is block 48 and the request covers 8 blocks; with 4096-byte blocks
  // it is block 6 and a single block.
  const EFI_LBA Lba = WRITTEN_AT / Media->BlockSize;
  EFI_STATUS Status = BlockIo->WriteBlocks(BlockIo, Media->MediaId, Lba, WRITTEN_SIZE, Bytes);
  if (!EFI_ERROR(Status)) Status = BlockIo->FlushBlocks(BlockIo);
  if (!EFI_ERROR(Status))
    Status = BlockIo->ReadBlocks(BlockIo, Media->MediaId, Lba, WRITTEN_SIZE, Bytes + WRITTEN_SIZE);
  // A mismatch sets an error and thereby ends the loop. After a failed write, flush or read the
  // loop does not start, so that earlier status is the one returned.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < WRITTEN_SIZE; ++Index)
    if (Bytes[Index] != Bytes[WRITTEN_SIZE + Index]) Status = EFI_CRC_ERROR;
  PoolFree(Bytes);
  return Status;
}

void ReportDisk(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL* BlockIo) {
  const EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  // Partitions carry the same protocol as the disk they lie on; leaving them out keeps the write
  // at 0x6000 relative to a whole disk.
  if (Media->LogicalPartition) return;
  CHAR16* Text = PathText(Handle);
  CHAR8 First[MARK_LENGTH + 1] = {}, Far[MARK_LENGTH + 1] = {};
  // This status stands when there is no medium or the disk is smaller than SPAN.
  EFI_STATUS Status = EFI_NO_MEDIA;
  // LastBlock is the number of the last block, not a count: 2048 blocks of 512 bytes have
  // LastBlock 2047 and just reach 0x100000.
  if (Media->MediaPresent && (Media->LastBlock + 1) * Media->BlockSize >= SPAN) {
    auto* Bytes = static_cast<UINT8*>(PoolAlloc(SPAN));
    Status = Bytes ? BlockIo->ReadBlocks(BlockIo, Media->MediaId, 0, SPAN, Bytes) : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(Status)) {
      MarkAt(Bytes + FIRST_MARK, First);
      MarkAt(Bytes + FAR_MARK, Far);
    }
    PoolFree(Bytes);
  }
  CHAR8 Line[400];
  // After a failed read both marks are still empty strings, so the line keeps its shape and only
  // the status tells the difference.
  FormatSPrintAscii(Line, sizeof(Line), "disk: %s block %d last %ld removable %d ro %d read %r marks %a %a\r\n", Text,
                    UINT64(Media->BlockSize), Media->LastBlock, UINT64(Media->RemovableMedia), UINT64(Media->ReadOnly),
                    Status, First, Far);
  ProbeSend(Line);
  // A writable disk whose large read failed, or was never tried because the disk is too small,
  // also takes the other branch.
  if (!EFI_ERROR(Status) && !Media->ReadOnly) {
    FormatSPrintAscii(Line, sizeof(Line), "disk: %s written %r\r\n", Text, WriteBack(BlockIo));
  } else {
    // A disk that cannot be written must refuse; block 0 gets its own bytes back if it does not.
    auto* Block = static_cast<UINT8*>(PoolAllocZeroed(Media->BlockSize));
    // Block 0 must be read before it is written: the buffer starts as zeros, and writing those to
    // a disk that accepts the request would wipe the block. A failed read is reported in place of
    // the write, which is then not tried.
    const EFI_STATUS Read = Block ? BlockIo->ReadBlocks(BlockIo, Media->MediaId, 0, Media->BlockSize, Block) : Status;
    FormatSPrintAscii(
        Line, sizeof(Line), "disk: %s written %r\r\n", Text,
        EFI_ERROR(Read) ? Read : BlockIo->WriteBlocks(BlockIo, Media->MediaId, 0, Media->BlockSize, Block));
    PoolFree(Block);
  }
  ProbeSend(Line);
  PoolFree(Text);
}

// Whatever fails here, volume, file or read, leaves Content empty, and the line is sent all the
// same.
void ReportFileSystem(EFI_HANDLE Handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem) {
  CHAR8 Content[MARK_LENGTH + 1] = {};
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (!EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    EFI_FILE_PROTOCOL* File = nullptr;
    if (!EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16*>(u"\\TOLV.TXT"), EFI_FILE_MODE_READ, 0))) {
      // The zeros end the text of a file shorter than the buffer: after a 5-byte read, MarkAt
      // stops at index 5.
      UINT8 Bytes[MARK_LENGTH] = {};
      UINTN Size = sizeof(Bytes);
      if (!EFI_ERROR(File->Read(File, &Size, Bytes))) MarkAt(Bytes, Content);
      File->Close(File);
    }
    Root->Close(Root);
  }
  CHAR16* Text = PathText(Handle);
  CHAR8 Line[400];
  FormatSPrintAscii(Line, sizeof(Line), "fs: %s file %a\r\n", Text, Content);
  ProbeSend(Line);
  PoolFree(Text);
}

// PROTOCOL must be the type that belongs to Guid, because the interface is cast without a check.
// The handles are a snapshot, so one that has lost the protocol by its turn is skipped.
template <typename PROTOCOL>
void ForEach(const EFI_GUID& Guid, void (*Report)(EFI_HANDLE, PROTOCOL*)) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    PROTOCOL* Interface = nullptr;
    if (!EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &Guid, reinterpret_cast<void**>(&Interface))))
      Report(Handles[Index], Interface);
  }
  LibBootServices->FreePool(Handles);
}

UINTN Count(const EFI_GUID& Guid) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Found = 0;
  if (!EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Found, &Handles)))
    LibBootServices->FreePool(Handles);
  return Found;
}

// Disconnects every mass-storage controller, which takes its disks, partitions and file systems with it,
// and connects everything again.
void StopAndStartAgain() {
  // This counts partitions as well as whole disks, unlike ReportDisk.
  const UINTN Before = Count(EFI_BLOCK_IO_PROTOCOL_GUID);
  EFI_HANDLE* Handles = nullptr;
  UINTN Controllers = 0;
  EFI_STATUS Stopped = EFI_SUCCESS;
  if (!EFI_ERROR(LibBootServices->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &Controllers,
                                                     &Handles))) {
    for (UINTN Index = 0; Index < Controllers; ++Index) {
      EFI_PCI_IO_PROTOCOL* Io = nullptr;
      UINT8 Class = 0;
      // The order of the tests matters: Io is used only once HandleProtocol has filled it, and
      // Class only once the read has succeeded. Offset 0x0B of PCI configuration space is the base
      // class, where 0x01 is mass storage.
      if (EFI_ERROR(LibBootServices->HandleProtocol(Handles[Index], &EFI_PCI_IO_PROTOCOL_GUID,
                                                    reinterpret_cast<void**>(&Io))) ||
          EFI_ERROR(Io->Pci.Read(Io, EfiPciIoWidthUint8, 0x0B, 1, &Class)) || Class != 0x01)
        continue;
      // Null for driver and child asks for every driver of the controller to be stopped, with all
      // children. A failure is remembered, the last one winning, and the remaining controllers
      // still get their turn.
      const EFI_STATUS Status = LibBootServices->DisconnectController(Handles[Index], nullptr, nullptr);
      if (EFI_ERROR(Status)) Stopped = Status;
    }
    LibBootServices->FreePool(Handles);
  }
  // This has to be counted before the reconnect below brings the devices back. Three block devices
  // that all hang off PCI storage would read 3, left 0, again 3.
  const UINTN Left = Count(EFI_BLOCK_IO_PROTOCOL_GUID);
  ProbeConnectEverything();
  CHAR8 Line[160];
  FormatSPrintAscii(Line, sizeof(Line), "disk: stop %r block devices %d left %d again %d\r\n", Stopped, Before, Left,
                    Count(EFI_BLOCK_IO_PROTOCOL_GUID));
  ProbeSend(Line);
}
}  // namespace

EFI_STATUS EFIAPI DiskProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  ProbeConnectEverything();
  // Disks are reported before file systems, and both before the restart, which takes away the
  // interfaces these reports use.
  ForEach<EFI_BLOCK_IO_PROTOCOL>(EFI_BLOCK_IO_PROTOCOL_GUID, ReportDisk);
  ForEach<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, ReportFileSystem);
  StopAndStartAgain();
  ProbeSend("disk: done\r\n");
  return EFI_SUCCESS;
}
