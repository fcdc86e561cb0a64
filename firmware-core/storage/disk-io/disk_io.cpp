// Disk I/O: byte ranges mapped onto blocks. Whole blocks go straight to the caller's buffer when its alignment
// allows; the partial blocks at either end, and misaligned buffers, pass through one block-sized bounce buffer.
#include "firmware-core/storage/disk-io/disk_io.h"

#include "firmware-core/storage/common/aligned.h"
#include "firmware-core/storage/common/driver.h"
#include "foundation/defer.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"

namespace {
EFI_STATUS EFIAPI DiskIoSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DiskIoStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI DiskIoStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                             EFI_HANDLE* Children);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(DiskIoSupported, DiskIoStart, DiskIoStop, u"Disk I/O Driver", u"Disk I/O",
                                            &EFI_BLOCK_IO_PROTOCOL_GUID);

constexpr UINT64 DISK_IO_SIGNATURE = SIGNATURE_64('T', 'o', 'l', 'v', 'D', 'i', 's', 'k');
// Blocks moved through the bounce buffer at a time when the caller's buffer is misaligned.
constexpr UINTN BOUNCE_BLOCKS = 64;

DISK_IO_INSTANCE* InstanceOf(EFI_DISK_IO_PROTOCOL* This) { return BASE_CR(This, DISK_IO_INSTANCE, DiskIo); }

bool Aligned(const void* Buffer, UINT32 IoAlign) {
  return IoAlign <= 1 || (reinterpret_cast<UINTN>(Buffer) % IoAlign) == 0;
}

EFI_STATUS Transfer(DISK_IO_INSTANCE* Instance, UINT32 MediaId, UINT64 Offset, UINTN Size, UINT8* Buffer, bool Write) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = Instance->BlockIo;
  EFI_BLOCK_IO_MEDIA* Media = BlockIo->Media;
  if (!Media->MediaPresent) return EFI_NO_MEDIA;
  if (MediaId != Media->MediaId) return EFI_MEDIA_CHANGED;
  if (Write && Media->ReadOnly) return EFI_WRITE_PROTECTED;
  if (Size == 0) return EFI_SUCCESS;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  const UINT32 BlockSize = Media->BlockSize;
  const UINT64 MediaSize = (Media->LastBlock + 1) * UINT64(BlockSize);
  if (Offset > MediaSize || Size > MediaSize - Offset) return EFI_INVALID_PARAMETER;

  // The bounce buffer is made only when a request needs it, no larger than the blocks it touches.
  void* Base = nullptr;
  UINT8* Bounce = nullptr;
  const UINT64 Touched = (Offset % BlockSize + Size + BlockSize - 1) / BlockSize;
  const UINTN BounceBlocks = Touched < BOUNCE_BLOCKS ? UINTN(Touched) : BOUNCE_BLOCKS;
  Defer Free([&] {
    if (Base) PoolFree(Base);
  });

  while (Size > 0) {
    const EFI_LBA Lba = Offset / BlockSize;
    const UINTN Within = UINTN(Offset % BlockSize);
    const UINTN WholeBlocks = Within == 0 ? Size / BlockSize : 0;
    if (WholeBlocks > 0 && Aligned(Buffer, Media->IoAlign)) {
      const UINTN Bytes = WholeBlocks * BlockSize;
      TRY(Write ? BlockIo->WriteBlocks(BlockIo, MediaId, Lba, Bytes, Buffer)
                : BlockIo->ReadBlocks(BlockIo, MediaId, Lba, Bytes, Buffer));
      Buffer += Bytes;
      Offset += Bytes;
      Size -= Bytes;
      continue;
    }
    // A partial block, or whole blocks into a misaligned buffer.
    if (!Bounce) {
      Bounce = StorageAllocAligned(UINTN(BlockSize) * BounceBlocks, Media->IoAlign, &Base);
      if (!Bounce) return EFI_OUT_OF_RESOURCES;
    }
    const UINTN Blocks = WholeBlocks > BounceBlocks ? BounceBlocks : WholeBlocks > 0 ? WholeBlocks : 1;
    const UINTN Span = Blocks * BlockSize;
    const UINTN Part = WholeBlocks > 0 ? Span : (Size < BlockSize - Within ? Size : BlockSize - Within);
    if (!Write || Part != Span) TRY(BlockIo->ReadBlocks(BlockIo, MediaId, Lba, Span, Bounce));
    if (Write) {
      MemCopy(Bounce + Within, Buffer, Part);
      TRY(BlockIo->WriteBlocks(BlockIo, MediaId, Lba, Span, Bounce));
    } else {
      MemCopy(Buffer, Bounce + Within, Part);
    }
    Buffer += Part;
    Offset += Part;
    Size -= Part;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadDisk(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Transfer(InstanceOf(This), MediaId, Offset, Size, static_cast<UINT8*>(Buffer), false);
}

EFI_STATUS EFIAPI WriteDisk(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Transfer(InstanceOf(This), MediaId, Offset, Size, static_cast<UINT8*>(Buffer), true);
}

DISK_IO_INSTANCE* InstanceOf2(EFI_DISK_IO2_PROTOCOL* This) { return BASE_CR(This, DISK_IO_INSTANCE, DiskIo2); }

EFI_STATUS Finish(EFI_DISK_IO2_TOKEN* Token, EFI_STATUS Status) {
  if (!Token || !Token->Event) return Status;
  Token->TransactionStatus = Status;
  LibBootServices->SignalEvent(Token->Event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cancel(EFI_DISK_IO2_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ReadDiskEx(EFI_DISK_IO2_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, EFI_DISK_IO2_TOKEN* Token,
                             UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Finish(Token, Transfer(InstanceOf2(This), MediaId, Offset, Size, static_cast<UINT8*>(Buffer), false));
}

EFI_STATUS EFIAPI WriteDiskEx(EFI_DISK_IO2_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, EFI_DISK_IO2_TOKEN* Token,
                              UINTN Size, void* Buffer) {
  if (!This) return EFI_INVALID_PARAMETER;
  return Finish(Token, Transfer(InstanceOf2(This), MediaId, Offset, Size, static_cast<UINT8*>(Buffer), true));
}

EFI_STATUS EFIAPI FlushDiskEx(EFI_DISK_IO2_PROTOCOL* This, EFI_DISK_IO2_TOKEN* Token) {
  if (!This) return EFI_INVALID_PARAMETER;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = InstanceOf2(This)->BlockIo;
  return Finish(Token, BlockIo->FlushBlocks(BlockIo));
}

EFI_STATUS EFIAPI DiskIoSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  void* BlockIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &BlockIo, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  return LibBootServices->CloseProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI DiskIoStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  PoolPtr<DISK_IO_INSTANCE> Instance(static_cast<DISK_IO_INSTANCE*>(PoolAllocZeroed(sizeof(DISK_IO_INSTANCE))));
  if (!Instance) return EFI_OUT_OF_RESOURCES;
  DiskIoInstanceInit(Instance.Get(), BlockIo);
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_DISK_IO_PROTOCOL_GUID, &Instance->DiskIo,
                                                         &EFI_DISK_IO2_PROTOCOL_GUID, &Instance->DiskIo2, nullptr));
  Instance.Release();
  Close.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskIoStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  EFI_DISK_IO_PROTOCOL* DiskIo;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_DISK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&DiskIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  DISK_IO_INSTANCE* Instance = InstanceOf(DiskIo);
  if (Instance->Signature != DISK_IO_SIGNATURE) return EFI_UNSUPPORTED;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_DISK_IO_PROTOCOL_GUID, &Instance->DiskIo,
                                                           &EFI_DISK_IO2_PROTOCOL_GUID, &Instance->DiskIo2, nullptr));
  PoolFree(Instance);
  --Driver.Started;
  return LibBootServices->CloseProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
}

}  // namespace

void DiskIoInstanceInit(DISK_IO_INSTANCE* Instance, EFI_BLOCK_IO_PROTOCOL* BlockIo) {
  Instance->Signature = DISK_IO_SIGNATURE;
  Instance->DiskIo = {EFI_DISK_IO_PROTOCOL_REVISION, ReadDisk, WriteDisk};
  Instance->DiskIo2 = {EFI_DISK_IO2_PROTOCOL_REVISION, Cancel, ReadDiskEx, WriteDiskEx, FlushDiskEx};
  Instance->BlockIo = BlockIo;
}

EFI_STATUS DiskIoDriverInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  return StorageDriverInstall(ImageHandle, &Driver);
}

// Refused while the driver still manages a controller.
EFI_STATUS DiskIoDriverUninstall() { return StorageDriverUninstall(&Driver); }
