// The SCSI disk driver: block I/O on a SCSI I/O child that is a disk or a CD drive. The unit is asked who it is,
// waited for while it becomes ready, measured, and then read and written in requests as large as it and its
// channel take.
#include "firmware-core/storage/common/aligned.h"
#include "firmware-core/storage/common/driver.h"
#include "firmware-core/storage/scsi/command.h"
#include "firmware-core/storage/scsi/scsi.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/storage/block_io.h"

namespace {
EFI_STATUS EFIAPI DiskSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DiskStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DiskStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(DiskSupported, DiskStart, DiskStop, u"SCSI Disk Driver", u"SCSI Disk",
                                            &EFI_SCSI_IO_PROTOCOL_GUID);

constexpr UINT64 DISK_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'S', 'D', 's', 'k');
// The most one request moves: large enough that a boot costs few requests, small enough for any time limit.
constexpr UINT32 MAX_REQUEST_BYTES = 32 * 1024 * 1024;
// Replies are read into the first part of the scratch room, the sense data into the second.
constexpr UINTN REPLY_BYTES = 256;
constexpr UINT32 CAPACITY16_BYTES = 32;
constexpr UINT8 MODE_HEADER_BYTES = 4;
constexpr UINT8 BLOCK_LIMITS_PAGE = 0xB0;
constexpr UINT16 BLOCK_LIMITS_BYTES = 64;

struct SCSI_DISK {
  UINT64 Signature;
  EFI_SCSI_IO_PROTOCOL* Io;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO2_PROTOCOL BlockIo2;
  EFI_BLOCK_IO_MEDIA Media;
  UINT8 DeviceType;
  bool Long;         // addressed beyond 32 bits: the 16-byte forms of the commands
  UINT32 MaxBlocks;  // per request
  UINT32 Limit;      // blocks per request that the unit names, 0 for none
  void* RoomBase;    // owned
  UINT8* Reply;
  UINT8* Sense;
};

SCSI_DISK* DiskOf(EFI_BLOCK_IO_PROTOCOL* This) { return BASE_CR(This, SCSI_DISK, BlockIo); }
SCSI_DISK* DiskOf2(EFI_BLOCK_IO2_PROTOCOL* This) { return BASE_CR(This, SCSI_DISK, BlockIo2); }

bool IsCd(const SCSI_DISK* Disk) { return Disk->DeviceType == EFI_SCSI_IO_TYPE_CDROM; }

// A command whose reply goes to the scratch room; the bytes that came back, or 0 on failure.
UINT32 Ask(SCSI_DISK* Disk, SCSI_REQUEST& Request, UINT32 Length, EFI_STATUS* Status = nullptr) {
  MemZero(Disk->Reply, REPLY_BYTES);
  Request.Data = Disk->Reply;
  Request.Length = Length;
  Request.Sense = Disk->Sense;
  const EFI_STATUS Result = ScsiRun(Disk->Io, Request);
  if (Status) *Status = Result;
  return EFI_ERROR(Result) ? 0 : Request.Length;
}

EFI_STATUS DiskIdentify(SCSI_DISK* Disk) {
  SCSI_REQUEST Request{};
  ScsiCdbInquiry(Request, 0, false, SCSI_INQUIRY_BYTES);
  EFI_STATUS Status;
  if (Ask(Disk, Request, SCSI_INQUIRY_BYTES, &Status) < 2) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  Disk->Media.RemovableMedia = (Disk->Reply[1] & 0x80) != 0 || IsCd(Disk);
  return EFI_SUCCESS;
}

// Units report their block size and count; only what a block device can stand behind is believed: blocks of
// 512 bytes to 64 KiB in powers of two, and a byte size that 64 bits hold.
bool GeometryBelievable(UINT64 LastBlock, UINT32 BlockSize) {
  if (BlockSize < 512 || BlockSize > 65536 || (BlockSize & (BlockSize - 1)) != 0) return false;
  return LastBlock < ~UINT64(0) / BlockSize;
}

EFI_STATUS DiskMeasure(SCSI_DISK* Disk) {
  SCSI_REQUEST Request{};
  ScsiCdbReadCapacity10(Request);
  EFI_STATUS Status;
  if (Ask(Disk, Request, 8, &Status) < 8) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  UINT64 LastBlock = ScsiBe32(Disk->Reply);
  UINT32 BlockSize = ScsiBe32(Disk->Reply + 4);
  UINT32 PerPhysical = 1;
  EFI_LBA LowestAligned = 0;
  Disk->Long = LastBlock == 0xFFFFFFFF;
  if (Disk->Long) {
    // Beyond 2 TiB of 512-byte blocks the short form saturates.
    ScsiCdbReadCapacity16(Request, CAPACITY16_BYTES);
    const UINT32 Got = Ask(Disk, Request, CAPACITY16_BYTES, &Status);
    if (Got < 12) return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    LastBlock = ScsiBe64(Disk->Reply);
    BlockSize = ScsiBe32(Disk->Reply + 8);
    if (Got >= 16) {
      const UINT8 Exponent = Disk->Reply[13] & 0x0F;
      PerPhysical = UINT32(1) << Exponent;
      LowestAligned = (UINT32(Disk->Reply[14] & 0x3F) << 8) | Disk->Reply[15];
    }
  }
  if (!GeometryBelievable(LastBlock, BlockSize)) return EFI_DEVICE_ERROR;
  Disk->Media.LastBlock = LastBlock;
  Disk->Media.BlockSize = BlockSize;
  Disk->Media.LogicalBlocksPerPhysicalBlock = PerPhysical;
  Disk->Media.LowestAlignedLba = LowestAligned <= LastBlock ? LowestAligned : 0;
  return EFI_SUCCESS;
}

// The write-protect bit of the mode parameter header; a unit that has no mode pages is writable.
bool DiskWriteProtected(SCSI_DISK* Disk) {
  if (IsCd(Disk)) return true;
  SCSI_REQUEST Request{};
  ScsiCdbModeSense6(Request, MODE_HEADER_BYTES);
  return Ask(Disk, Request, MODE_HEADER_BYTES) >= 3 && (Disk->Reply[2] & 0x80) != 0;
}

void DiskLearnLimits(SCSI_DISK* Disk) {
  Disk->Limit = 0;
  if (IsCd(Disk)) return;
  SCSI_REQUEST Request{};
  ScsiCdbInquiry(Request, BLOCK_LIMITS_PAGE, true, BLOCK_LIMITS_BYTES);
  if (Ask(Disk, Request, BLOCK_LIMITS_BYTES) < 12 || Disk->Reply[1] != BLOCK_LIMITS_PAGE) return;
  Disk->Media.OptimalTransferLengthGranularity = (UINT32(Disk->Reply[6]) << 8) | Disk->Reply[7];
  Disk->Limit = ScsiBe32(Disk->Reply + 8);
}

void DiskSizeRequests(SCSI_DISK* Disk) {
  UINT32 Blocks = MAX_REQUEST_BYTES / Disk->Media.BlockSize;
  // Short commands count at most 0xFFFF blocks; a unit that takes no long ones is addressed only by short ones.
  if (!Disk->Long && Blocks > 0xFFFF) Blocks = 0xFFFF;
  if (Disk->Limit != 0 && Disk->Limit < Blocks) Blocks = Disk->Limit;
  Disk->MaxBlocks = Blocks;
}

// Waits for the unit and measures its medium. EFI_SUCCESS also when there is no medium, which Media then says.
EFI_STATUS DiskDetectMedia(SCSI_DISK* Disk) {
  Disk->Media.MediaPresent = FALSE;
  SCSI_REQUEST Request{};
  ScsiCdbTestUnitReady(Request);
  EFI_STATUS Status;
  Ask(Disk, Request, 0, &Status);
  if (Status == EFI_NO_MEDIA || (Status == EFI_NOT_READY && Disk->Media.RemovableMedia)) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return EFI_DEVICE_ERROR;
  TRY(DiskMeasure(Disk));
  Disk->Media.ReadOnly = DiskWriteProtected(Disk);
  DiskSizeRequests(Disk);
  Disk->Media.MediaPresent = TRUE;
  return EFI_SUCCESS;
}

// A removable unit found empty is looked at again on every request, so that a medium put in shows as a change.
EFI_STATUS DiskCheckMedia(SCSI_DISK* Disk, UINT32 MediaId) {
  EFI_BLOCK_IO_MEDIA& Media = Disk->Media;
  if (!Media.MediaPresent && Media.RemovableMedia) {
    TRY(DiskDetectMedia(Disk));
    if (Media.MediaPresent) {
      ++Media.MediaId;
      return EFI_MEDIA_CHANGED;
    }
  }
  if (!Media.MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != Media.MediaId) return EFI_MEDIA_CHANGED;
  return EFI_SUCCESS;
}

// What a failed request means for the medium. The block I/O handle is not reinstalled here: the drivers above
// may be in the middle of their own request, and learn of the change from MediaId on their next one.
EFI_STATUS DiskFailed(SCSI_DISK* Disk, EFI_STATUS Status, bool Write) {
  EFI_BLOCK_IO_MEDIA& Media = Disk->Media;
  switch (Status) {
    case EFI_MEDIA_CHANGED:
      ++Media.MediaId;
      if (EFI_ERROR(DiskDetectMedia(Disk))) Media.MediaPresent = FALSE;
      return EFI_MEDIA_CHANGED;
    case EFI_NO_MEDIA:
      ++Media.MediaId;
      Media.MediaPresent = FALSE;
      return EFI_NO_MEDIA;
    case EFI_WRITE_PROTECTED:
      if (!Write) return EFI_DEVICE_ERROR;
      Media.ReadOnly = TRUE;
      return EFI_WRITE_PROTECTED;
    default: return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS DiskTransfer(SCSI_DISK* Disk, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer, bool Write) {
  TRY(DiskCheckMedia(Disk, MediaId));
  const EFI_BLOCK_IO_MEDIA& Media = Disk->Media;
  if (Write && Media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (Size == 0) return EFI_SUCCESS;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  const UINT32 BlockSize = Media.BlockSize;
  if (Size % BlockSize) return EFI_BAD_BUFFER_SIZE;
  UINT64 Blocks = Size / BlockSize;
  if (Lba > Media.LastBlock || Blocks > Media.LastBlock + 1 - Lba) return EFI_INVALID_PARAMETER;
  if (Media.IoAlign > 1 && reinterpret_cast<UINTN>(Buffer) % Media.IoAlign) return EFI_INVALID_PARAMETER;

  auto* At = static_cast<UINT8*>(Buffer);
  while (Blocks > 0) {
    const UINT32 Count = Blocks < Disk->MaxBlocks ? UINT32(Blocks) : Disk->MaxBlocks;
    const UINT32 Bytes = Count * BlockSize;
    SCSI_REQUEST Request{};
    ScsiCdbTransfer(Request, Write, Lba, Count);
    Request.Data = At;
    Request.Length = Bytes;
    Request.Sense = Disk->Sense;
    Request.ReportMediaChanged = Media.RemovableMedia;
    const EFI_STATUS Status = ScsiRun(Disk->Io, Request);
    if (Status == EFI_BAD_BUFFER_SIZE) {
      // The channel takes fewer bytes at once: this and every later request is cut to its size.
      if (Request.Length < BlockSize || Request.Length >= Bytes) return EFI_DEVICE_ERROR;
      Disk->MaxBlocks = Request.Length / BlockSize;
      continue;
    }
    if (EFI_ERROR(Status)) return DiskFailed(Disk, Status, Write);
    if (Request.Length != Bytes) return EFI_DEVICE_ERROR;  // a short transfer is a failed one
    At += Bytes;
    Lba += Count;
    Blocks -= Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiskFlush(SCSI_DISK* Disk) {
  if (!Disk->Media.MediaPresent) return EFI_NO_MEDIA;
  if (Disk->Media.ReadOnly) return EFI_SUCCESS;
  SCSI_REQUEST Request{};
  ScsiCdbSynchronizeCache(Request, Disk->Long);
  Request.Sense = Disk->Sense;
  const EFI_STATUS Status = ScsiRun(Disk->Io, Request);
  // A unit without the command has no cache to write back.
  if (Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  return DiskFailed(Disk, Status, true);
}

EFI_STATUS DiskReset(SCSI_DISK* Disk) {
  const EFI_STATUS Status = Disk->Io->ResetDevice(Disk->Io);
  return Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
  if (!This) return EFI_INVALID_PARAMETER;
  return DiskReset(DiskOf(This));
}

EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return DiskTransfer(DiskOf(This), MediaId, Lba, Size, Buffer, false);
}

EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return DiskTransfer(DiskOf(This), MediaId, Lba, Size, Buffer, true);
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  if (!This) return EFI_INVALID_PARAMETER;
  return DiskFlush(DiskOf(This));
}

// Block I/O 2 runs each request at once and then signals the token.
EFI_STATUS Finish(EFI_BLOCK_IO2_TOKEN* Token, EFI_STATUS Status) {
  if (!Token || !Token->Event) return Status;
  Token->TransactionStatus = Status;
  LibBootServices->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlockReset2(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN) {
  if (!This) return EFI_INVALID_PARAMETER;
  return DiskReset(DiskOf2(This));
}

EFI_STATUS EFIAPI BlockReadEx(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN* Token,
                              UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Finish(Token, DiskTransfer(DiskOf2(This), MediaId, Lba, Size, Buffer, false));
}

EFI_STATUS EFIAPI BlockWriteEx(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN* Token,
                               UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Finish(Token, DiskTransfer(DiskOf2(This), MediaId, Lba, Size, Buffer, true));
}

EFI_STATUS EFIAPI BlockFlushEx(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Finish(Token, DiskFlush(DiskOf2(This)));
}

void DiskFree(SCSI_DISK* Disk) {
  if (Disk->RoomBase) PoolFree(Disk->RoomBase);
  PoolFree(Disk);
}

EFI_STATUS DiskInit(SCSI_DISK* Disk, EFI_SCSI_IO_PROTOCOL* Io, UINT8 DeviceType) {
  Disk->Signature = DISK_SIGNATURE;
  Disk->Io = Io;
  Disk->DeviceType = DeviceType;
  const UINTN SenseAt = Io->IoAlign > REPLY_BYTES ? Io->IoAlign : REPLY_BYTES;
  Disk->Reply = StorageAllocAligned(SenseAt + SCSI_SENSE_BYTES, Io->IoAlign, &Disk->RoomBase);
  if (!Disk->Reply) return EFI_OUT_OF_RESOURCES;
  Disk->Sense = Disk->Reply + SenseAt;
  Disk->Media.MediaId = 1;
  Disk->Media.IoAlign = Io->IoAlign;
  Disk->Media.LogicalBlocksPerPhysicalBlock = 1;
  Disk->BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Disk->Media, BlockReset, BlockRead, BlockWrite, BlockFlush};
  Disk->BlockIo2 = {&Disk->Media, BlockReset2, BlockReadEx, BlockWriteEx, BlockFlushEx};
  return EFI_SUCCESS;
}

// Opens the unit's SCSI I/O BY_DRIVER when it is a disk or a CD drive; the caller closes it.
EFI_STATUS UnitOpen(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_SCSI_IO_PROTOCOL** Io, UINT8* Type) {
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_SCSI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(Io),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  EFI_STATUS Status = (*Io)->GetDeviceType(*Io, Type);
  if (!EFI_ERROR(Status) && *Type != EFI_SCSI_IO_TYPE_DISK && *Type != EFI_SCSI_IO_TYPE_CDROM) Status = EFI_UNSUPPORTED;
  if (EFI_ERROR(Status))
    LibBootServices->CloseProtocol(Controller, &EFI_SCSI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return Status;
}

EFI_STATUS EFIAPI DiskSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_SCSI_IO_PROTOCOL* Io;
  UINT8 Type;
  TRY(UnitOpen(This, Controller, &Io, &Type));
  return LibBootServices->CloseProtocol(Controller, &EFI_SCSI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI DiskStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_SCSI_IO_PROTOCOL* Io;
  UINT8 Type;
  TRY(UnitOpen(This, Controller, &Io, &Type));
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_SCSI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  auto* Disk = static_cast<SCSI_DISK*>(PoolAllocZeroed(sizeof(SCSI_DISK)));
  if (!Disk) return EFI_OUT_OF_RESOURCES;
  Defer Free([&] {
    if (Disk) DiskFree(Disk);
  });

  TRY(DiskInit(Disk, Io, Type));
  TRY(DiskIdentify(Disk));
  TRY(DiskDetectMedia(Disk));
  DiskLearnLimits(Disk);
  if (Disk->Media.MediaPresent) DiskSizeRequests(Disk);
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk->BlockIo,
                                                         &EFI_BLOCK_IO2_PROTOCOL_GUID, &Disk->BlockIo2, nullptr));
  Disk = nullptr;
  Close.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  SCSI_DISK* Disk = DiskOf(BlockIo);
  if (Disk->Signature != DISK_SIGNATURE) return EFI_UNSUPPORTED;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk->BlockIo,
                                                           &EFI_BLOCK_IO2_PROTOCOL_GUID, &Disk->BlockIo2, nullptr));
  DiskFree(Disk);
  --Driver.Started;
  return LibBootServices->CloseProtocol(Controller, &EFI_SCSI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

}  // namespace

EFI_STATUS ScsiDiskDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return StorageDriverInstall(ImageHandle, &Driver);
}

// Refused while the driver still drives a unit.
EFI_STATUS ScsiDiskDriverUninstall() { return StorageDriverUninstall(&Driver); }
