// virtio-blk over PCI, the modern interface (the capability list names the common, notify and device regions):
// one split virtqueue, one request at a time of up to a mebibyte, flush and read-only disks. Block I/O goes on
// the controller's own handle. A reset of the device in the ExitBootServices event stops its DMA.
#include "firmware-core/boards/qemu/disks/ata.h"
#include "firmware-core/boards/qemu/disks/disk_drivers.h"
#include "firmware-core/boards/qemu/virtio/virtio_pci.h"
#include "firmware-core/storage/common/driver.h"
#include "foundation/defer.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"

namespace {

constexpr UINT16 VIRTIO_TRANSITIONAL_BLK = 0x1001, VIRTIO_MODERN_BLK = 0x1042;
constexpr UINT16 VIRTIO_SUBSYSTEM_BLK = 2;

// virtio-blk's configuration: capacity in 512-byte sectors, the largest segment, the block size.
constexpr UINT32 BLK_CAPACITY = 0, BLK_SIZE_MAX = 8, BLK_BLOCK_SIZE = 20;
constexpr UINT64 FEATURE_SIZE_MAX = 1ull << 1, FEATURE_RO = 1ull << 5, FEATURE_BLK_SIZE = 1ull << 6,
                 FEATURE_FLUSH = 1ull << 9;
constexpr UINT64 FEATURES_WANTED = FEATURE_SIZE_MAX | FEATURE_RO | FEATURE_BLK_SIZE | FEATURE_FLUSH;

constexpr UINT32 REQUEST_IN = 0, REQUEST_OUT = 1, REQUEST_FLUSH = 4;
constexpr UINT32 LARGEST_REQUEST = 0x100000;
constexpr UINTN POLL_STEPS = 3000000;  // of at least 10 us: 30 s for one request
constexpr UINTN RING_LOOKS_PER_STALL = 20000;

#pragma pack(push, 1)
struct VIRTIO_BLK_REQUEST {
  UINT32 Type;
  UINT32 Reserved;
  UINT64 Sector;
};
#pragma pack(pop)
static_assert(sizeof(VIRTIO_BLK_REQUEST) == 16);

// The queue's page holds the request header and the status byte behind its rings.
constexpr UINTN RING_HEADER = 0x400, RING_STATUS = 0x410;
static_assert(VIRTQ_RING_END <= RING_HEADER);

constexpr UINT64 VIRTIO_BLK_SIGNATURE = SIGNATURE_64('Q', 'V', 'i', 'r', 't', 'B', 'l', 'k');

struct VIRTIO_BLK {
  UINT64 Signature;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_HANDLE Controller;
  UINT64 SavedAttributes;
  VIRTIO_PCI Pci;
  VIRTIO_QUEUE Queue;  // its page: mapped for the device while Ring is set
  UINT8* Ring;
  void* RingMapping;
  UINT64 Features;
  UINT32 SectorsPerBlock;
  UINT32 MaxBytes;
  EFI_EVENT ExitEvent;
  bool GaveUp;  // FAILED is set: the device keeps it until the next driver resets it
};

EFI_STATUS EFIAPI VirtioBlkSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI VirtioBlkStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI VirtioBlkStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

STORAGE_DRIVER Driver = STORAGE_DRIVER_INIT(VirtioBlkSupported, VirtioBlkStart, VirtioBlkStop, u"virtio Block Driver",
                                            u"virtio Block Device", &EFI_PCI_IO_PROTOCOL_GUID);

VIRTIO_BLK* DiskOf(EFI_BLOCK_IO_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Disk = BASE_CR(This, VIRTIO_BLK, BlockIo);
  return Disk->Signature == VIRTIO_BLK_SIGNATURE ? Disk : nullptr;
}

// ---- The queue ----------------------------------------------------------------------------------------------

// Looks at the used ring for a while before the caller stalls. An emulated device finishes a request on another
// host thread, and each port access of a stall, like each pause, makes the processor's thread contend with it;
// looking at memory does not.
bool Answered(VIRTIO_QUEUE* Queue, UINT32* Id, UINT32* Length) {
  for (UINTN Look = 0; Look < RING_LOOKS_PER_STALL; ++Look) {
    if (VirtioTake(Queue, Id, Length)) return true;
  }
  return false;
}

// Runs one request: the header, an optional data buffer at DataAddress, and the status byte. Returns once the
// device has placed the chain in its ring.
EFI_STATUS Submit(VIRTIO_BLK* Disk, UINT32 Type, UINT64 Sector, EFI_PHYSICAL_ADDRESS DataAddress, UINT32 Bytes) {
  auto* Header = reinterpret_cast<VIRTIO_BLK_REQUEST*>(Disk->Ring + RING_HEADER);
  *Header = {Type, 0, Sector};
  volatile UINT8* Done = Disk->Ring + RING_STATUS;
  *Done = 0xFF;
  VIRTQ_DESC* Chain = VirtioDescriptors(Disk->Queue);
  const EFI_PHYSICAL_ADDRESS Ring = Disk->Queue.Address;
  UINT16 Last = 1;
  Chain[0] = {Ring + RING_HEADER, sizeof(VIRTIO_BLK_REQUEST), VIRTQ_DESC_NEXT, 1};
  if (Bytes) {
    Chain[1] = {DataAddress, Bytes, UINT16(VIRTQ_DESC_NEXT | (Type == REQUEST_IN ? VIRTQ_DESC_WRITE : 0)), 2};
    Last = 2;
  }
  Chain[Last] = {Ring + RING_STATUS, 1, VIRTQ_DESC_WRITE, 0};
  VirtioOffer(Disk->Pci, &Disk->Queue, 0);
  UINT32 Id, Length;
  for (UINTN Step = 0; !Answered(&Disk->Queue, &Id, &Length); ++Step) {
    if (Step == POLL_STEPS) return EFI_DEVICE_ERROR;
    LibBootServices->Stall(10);
  }
  return *Done == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Maps Buffer for the device and moves it in requests of at most MaxBytes.
EFI_STATUS Transfer(VIRTIO_BLK* Disk, EFI_LBA Lba, UINTN Size, void* Buffer, bool Write) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  UINT64 Sector = Lba * Disk->SectorsPerBlock;
  for (UINTN Left = Size; Left;) {
    UINTN Now = Left < Disk->MaxBytes ? Left : Disk->MaxBytes;
    EFI_PHYSICAL_ADDRESS Address;
    void* Mapping;
    TRY(Disk->PciIo->Map(Disk->PciIo, Write ? EfiPciIoOperationBusMasterRead : EfiPciIoOperationBusMasterWrite, Bytes,
                         &Now, &Address, &Mapping));
    Now -= Now % Disk->Media.BlockSize;
    const EFI_STATUS Status =
        Now ? Submit(Disk, Write ? REQUEST_OUT : REQUEST_IN, Sector, Address, UINT32(Now)) : EFI_OUT_OF_RESOURCES;
    Disk->PciIo->Unmap(Disk->PciIo, Mapping);
    if (EFI_ERROR(Status)) return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_DEVICE_ERROR;
    Bytes += Now;
    Sector += Now / ATA_SECTOR_SIZE;
    Left -= Now;
  }
  return EFI_SUCCESS;
}

// ---- Block I/O ------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI BlkReset(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN) {
  return DiskOf(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI BlkRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  VIRTIO_BLK* Disk = DiskOf(This);
  if (!Disk) return EFI_INVALID_PARAMETER;
  TRY(DiskRequestCheck(Disk->Media, MediaId, Lba, Size, Buffer));
  return Transfer(Disk, Lba, Size, Buffer, false);
}

EFI_STATUS EFIAPI BlkWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  VIRTIO_BLK* Disk = DiskOf(This);
  if (!Disk) return EFI_INVALID_PARAMETER;
  if (Disk->Media.ReadOnly && MediaId == Disk->Media.MediaId) return EFI_WRITE_PROTECTED;
  TRY(DiskRequestCheck(Disk->Media, MediaId, Lba, Size, Buffer));
  return Transfer(Disk, Lba, Size, Buffer, true);
}

EFI_STATUS EFIAPI BlkFlush(EFI_BLOCK_IO_PROTOCOL* This) {
  VIRTIO_BLK* Disk = DiskOf(This);
  if (!Disk) return EFI_INVALID_PARAMETER;
  if (!(Disk->Features & FEATURE_FLUSH) || Disk->Media.ReadOnly) return EFI_SUCCESS;
  return Submit(Disk, REQUEST_FLUSH, 0, 0, 0);
}

// ---- Bring-up -------------------------------------------------------------------------------------------------

void MediaRead(VIRTIO_BLK* Disk) {
  const UINT64 Sectors = UINT64(VirtioRead<UINT32>(Disk->Pci, Disk->Pci.Device, BLK_CAPACITY + 4)) << 32 |
                         VirtioRead<UINT32>(Disk->Pci, Disk->Pci.Device, BLK_CAPACITY);
  UINT32 BlockSize = ATA_SECTOR_SIZE;
  if (Disk->Features & FEATURE_BLK_SIZE) {
    const UINT32 Given = VirtioRead<UINT32>(Disk->Pci, Disk->Pci.Device, BLK_BLOCK_SIZE);
    if (Given >= ATA_SECTOR_SIZE && Given <= 0x10000 && (Given & (Given - 1)) == 0) BlockSize = Given;
  }
  Disk->SectorsPerBlock = BlockSize / ATA_SECTOR_SIZE;
  Disk->MaxBytes = LARGEST_REQUEST;
  if (Disk->Features & FEATURE_SIZE_MAX) {
    const UINT32 Largest = VirtioRead<UINT32>(Disk->Pci, Disk->Pci.Device, BLK_SIZE_MAX);
    if (Largest < Disk->MaxBytes) Disk->MaxBytes = Largest;
  }
  Disk->MaxBytes -= Disk->MaxBytes % BlockSize;
  if (Disk->MaxBytes == 0) Disk->MaxBytes = BlockSize;
  const UINT64 Blocks = Sectors / Disk->SectorsPerBlock;
  EFI_BLOCK_IO_MEDIA& Media = Disk->Media;
  Media = {};
  Media.MediaPresent = Blocks != 0;
  Media.ReadOnly = (Disk->Features & FEATURE_RO) != 0;
  Media.WriteCaching = (Disk->Features & FEATURE_FLUSH) != 0;
  Media.BlockSize = BlockSize;
  Media.LastBlock = Blocks ? Blocks - 1 : 0;
  Media.LogicalBlocksPerPhysicalBlock = 1;
}

// The queue's page comes from PCI I/O, mapped for the device as a common buffer.
EFI_STATUS QueueSetUp(VIRTIO_BLK* Disk) {
  void* Ring = nullptr;
  TRY(Disk->PciIo->AllocateBuffer(Disk->PciIo, AllocateAnyPages, EfiBootServicesData, 1, &Ring, 0));
  UINTN Bytes = EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address;
  const EFI_STATUS Status =
      Disk->PciIo->Map(Disk->PciIo, EfiPciIoOperationBusMasterCommonBuffer, Ring, &Bytes, &Address, &Disk->RingMapping);
  if (EFI_ERROR(Status) || Bytes != EFI_PAGE_SIZE) {
    if (!EFI_ERROR(Status)) Disk->PciIo->Unmap(Disk->PciIo, Disk->RingMapping);
    Disk->PciIo->FreeBuffer(Disk->PciIo, 1, Ring);
    return EFI_OUT_OF_RESOURCES;
  }
  Disk->Ring = static_cast<UINT8*>(Ring);
  // A request is a chain of three.
  return VirtioQueueSetUp(Disk->Pci, &Disk->Queue, 0, Disk->Ring, Address, 3);
}

void QueueRelease(VIRTIO_BLK* Disk) {
  if (!Disk->Ring) return;
  Disk->PciIo->Unmap(Disk->PciIo, Disk->RingMapping);
  Disk->PciIo->FreeBuffer(Disk->PciIo, 1, Disk->Ring);
  Disk->Ring = nullptr;
}

EFI_STATUS DeviceBringUp(VIRTIO_BLK* Disk) {
  if (!VirtioFindRegions(&Disk->Pci)) return EFI_UNSUPPORTED;
  TRY(VirtioNegotiate(Disk->Pci, FEATURES_WANTED, &Disk->Features));
  MediaRead(Disk);
  TRY(QueueSetUp(Disk));
  VirtioSetStatus(Disk->Pci, VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER | VIRTIO_STATUS_FEATURES_OK |
                                 VIRTIO_STATUS_DRIVER_OK);
  return EFI_SUCCESS;
}

// Runs at TPL_NOTIFY as boot services end: the reset leaves the device with no buffer of ours.
void EFIAPI ExitNotify(EFI_EVENT, void* Context) { VirtioSetStatus(static_cast<VIRTIO_BLK*>(Context)->Pci, 0); }

// ---- Binding --------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI VirtioBlkSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  const bool Ours = VirtioPciMatches(PciIo, VIRTIO_MODERN_BLK, VIRTIO_TRANSITIONAL_BLK, VIRTIO_SUBSYSTEM_BLK);
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return Ours ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

void DiskRelease(VIRTIO_BLK* Disk) {
  if (Disk->ExitEvent) LibBootServices->CloseEvent(Disk->ExitEvent);
  if (Disk->Pci.Common.Found && !Disk->GaveUp) VirtioReset(Disk->Pci);
  QueueRelease(Disk);
  Disk->PciIo->Attributes(Disk->PciIo, EfiPciIoAttributeOperationSet, Disk->SavedAttributes, nullptr);
  Disk->Signature = 0;
  PoolFree(Disk);
}

EFI_STATUS EFIAPI VirtioBlkStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  auto* Disk = static_cast<VIRTIO_BLK*>(PoolAllocZeroed(sizeof(VIRTIO_BLK)));
  if (!Disk) return EFI_OUT_OF_RESOURCES;
  Disk->Signature = VIRTIO_BLK_SIGNATURE;
  Disk->PciIo = PciIo;
  Disk->Pci.PciIo = PciIo;
  Disk->Controller = Controller;
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Disk->SavedAttributes);
  Defer Release([&] { DiskRelease(Disk); });
  TRY(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                        EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr));
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE, nullptr);
  const EFI_STATUS Status = DeviceBringUp(Disk);
  if (EFI_ERROR(Status)) {
    if (Disk->Pci.Common.Found) VirtioSetStatus(Disk->Pci, VIRTIO_STATUS_FAILED);
    Disk->GaveUp = true;
    return Status;
  }
  Disk->BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &Disk->Media, BlkReset, BlkRead, BlkWrite, BlkFlush};
  TRY(LibBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ExitNotify, Disk, &Disk->ExitEvent));
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk->BlockIo,
                                                         nullptr));
  Release.Dismiss();
  Close.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VirtioBlkStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&BlockIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  VIRTIO_BLK* Disk = DiskOf(BlockIo);
  if (!Disk) return EFI_DEVICE_ERROR;
  TRY(LibBootServices->UninstallMultipleProtocolInterfaces(Controller, &EFI_BLOCK_IO_PROTOCOL_GUID, &Disk->BlockIo,
                                                           nullptr));
  DiskRelease(Disk);
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  --Driver.Started;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS VirtioBlkDriverInstall(EFI_HANDLE ImageHandle) { return StorageDriverInstall(ImageHandle, &Driver); }
EFI_STATUS VirtioBlkDriverUninstall() { return StorageDriverUninstall(&Driver); }
