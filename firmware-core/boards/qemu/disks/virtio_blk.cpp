// virtio-blk over PCI, the modern interface (the capability list names the common, notify and device regions):
// one split virtqueue, one request at a time of up to a mebibyte, flush and read-only disks. Block I/O goes on
// the controller's own handle. A reset of the device in the ExitBootServices event stops its DMA.
#include "firmware-core/boards/qemu/disks/ata.h"
#include "firmware-core/boards/qemu/disks/disk_drivers.h"
#include "firmware-core/storage/common/driver.h"
#include "foundation/defer.h"
#include "foundation/pool.h"
#include "foundation/services.h"
#include "foundation/status.h"
#include "uefi/pci.h"
#include "uefi/pci_io.h"

namespace {

constexpr UINT16 VIRTIO_VENDOR = 0x1AF4, VIRTIO_TRANSITIONAL_BLK = 0x1001, VIRTIO_MODERN_BLK = 0x1042;
constexpr UINT16 VIRTIO_SUBSYSTEM_BLK = 2;

constexpr UINT8 CAP_VENDOR = 0x09;
constexpr UINT8 CFG_COMMON = 1, CFG_NOTIFY = 2, CFG_DEVICE = 4;

// The common configuration region.
constexpr UINT32 COMMON_DEVICE_FEATURE_SELECT = 0, COMMON_DEVICE_FEATURE = 4, COMMON_DRIVER_FEATURE_SELECT = 8,
                 COMMON_DRIVER_FEATURE = 12, COMMON_STATUS = 20, COMMON_QUEUE_SELECT = 22, COMMON_QUEUE_SIZE = 24,
                 COMMON_QUEUE_ENABLE = 28, COMMON_QUEUE_NOTIFY_OFF = 30, COMMON_QUEUE_DESC = 32,
                 COMMON_QUEUE_DRIVER = 40, COMMON_QUEUE_DEVICE = 48;
constexpr UINT8 STATUS_ACKNOWLEDGE = 1, STATUS_DRIVER = 2, STATUS_DRIVER_OK = 4, STATUS_FEATURES_OK = 8,
                STATUS_FAILED = 0x80;

// virtio-blk's configuration: capacity in 512-byte sectors, the largest segment, the block size.
constexpr UINT32 BLK_CAPACITY = 0, BLK_SIZE_MAX = 8, BLK_BLOCK_SIZE = 20;
constexpr UINT64 FEATURE_SIZE_MAX = 1ull << 1, FEATURE_RO = 1ull << 5, FEATURE_BLK_SIZE = 1ull << 6,
                 FEATURE_FLUSH = 1ull << 9, FEATURE_VERSION_1 = 1ull << 32;
constexpr UINT64 FEATURES_WANTED = FEATURE_SIZE_MAX | FEATURE_RO | FEATURE_BLK_SIZE | FEATURE_FLUSH | FEATURE_VERSION_1;

constexpr UINT32 REQUEST_IN = 0, REQUEST_OUT = 1, REQUEST_FLUSH = 4;
constexpr UINT16 DESC_NEXT = 1, DESC_WRITE = 2;

constexpr UINT16 QUEUE_ENTRIES = 16;
constexpr UINT32 LARGEST_REQUEST = 0x100000;
constexpr UINTN POLL_STEPS = 3000000;  // of 10 us: 30 s for one request

#pragma pack(push, 1)
struct VIRTQ_DESC {
  UINT64 Address;
  UINT32 Length;
  UINT16 Flags;
  UINT16 Next;
};
struct VIRTIO_BLK_REQUEST {
  UINT32 Type;
  UINT32 Reserved;
  UINT64 Sector;
};
#pragma pack(pop)
static_assert(sizeof(VIRTQ_DESC) == 16 && sizeof(VIRTIO_BLK_REQUEST) == 16);

// The ring page: descriptors, the driver's ring, the device's ring, then the request header and status byte.
constexpr UINTN RING_AVAIL = sizeof(VIRTQ_DESC) * QUEUE_ENTRIES;
constexpr UINTN RING_USED = (RING_AVAIL + 6 + 2 * QUEUE_ENTRIES + 3) & ~UINTN(3);
constexpr UINTN RING_HEADER = 0x400, RING_STATUS = 0x410;
static_assert(RING_USED + 6 + 8 * QUEUE_ENTRIES <= RING_HEADER);

struct REGION {
  UINT8 Bar;
  UINT32 Offset;
  bool Found;
};

constexpr UINT64 VIRTIO_BLK_SIGNATURE = SIGNATURE_64('Q', 'V', 'i', 'r', 't', 'B', 'l', 'k');

struct VIRTIO_BLK {
  UINT64 Signature;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_HANDLE Controller;
  UINT64 SavedAttributes;
  REGION Common, Notify, Device;
  UINT32 NotifyMultiplier;
  UINT16 QueueSize, NotifyOffset;
  UINT8* Ring;  // one page, shared with the device
  EFI_PHYSICAL_ADDRESS RingAddress;
  void* RingMapping;
  UINT16 NextAvail;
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

// ---- Registers --------------------------------------------------------------------------------------------

template <typename T>
T RegionRead(VIRTIO_BLK* Disk, const REGION& Region, UINT32 Offset) {
  constexpr auto WIDTH = sizeof(T) == 1   ? EfiPciIoWidthUint8
                         : sizeof(T) == 2 ? EfiPciIoWidthUint16
                                          : EfiPciIoWidthUint32;
  T Value = 0;
  Disk->PciIo->Mem.Read(Disk->PciIo, WIDTH, Region.Bar, Region.Offset + Offset, 1, &Value);
  return Value;
}

template <typename T>
void RegionWrite(VIRTIO_BLK* Disk, const REGION& Region, UINT32 Offset, T Value) {
  constexpr auto WIDTH = sizeof(T) == 1   ? EfiPciIoWidthUint8
                         : sizeof(T) == 2 ? EfiPciIoWidthUint16
                                          : EfiPciIoWidthUint32;
  Disk->PciIo->Mem.Write(Disk->PciIo, WIDTH, Region.Bar, Region.Offset + Offset, 1, &Value);
}

void Write64(VIRTIO_BLK* Disk, UINT32 Offset, UINT64 Value) {
  RegionWrite<UINT32>(Disk, Disk->Common, Offset, UINT32(Value));
  RegionWrite<UINT32>(Disk, Disk->Common, Offset + 4, UINT32(Value >> 32));
}

UINT8 ConfigRead8(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset) {
  UINT8 Value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, Offset, 1, &Value);
  return Value;
}

UINT32 ConfigRead32(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset) {
  UINT32 Value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &Value);
  return Value;
}

// Finds the regions through the vendor capabilities; the walk ends after 48 capabilities, a loop or not.
void RegionsFind(VIRTIO_BLK* Disk) {
  EFI_PCI_IO_PROTOCOL* PciIo = Disk->PciIo;
  if (!(ConfigRead8(PciIo, PCI_PRIMARY_STATUS_OFFSET) & EFI_PCI_STATUS_CAPABILITY)) return;
  UINT8 At = ConfigRead8(PciIo, PCI_CAPBILITY_POINTER_OFFSET) & 0xFC;
  for (UINTN Guard = 0; At >= 0x40 && Guard < 48; ++Guard, At = ConfigRead8(PciIo, At + 1) & 0xFC) {
    if (ConfigRead8(PciIo, At) != CAP_VENDOR) continue;
    const UINT8 Type = ConfigRead8(PciIo, At + 3), Bar = ConfigRead8(PciIo, At + 4);
    const UINT32 Offset = ConfigRead32(PciIo, At + 8);
    if (Bar >= PCI_MAX_BAR) continue;
    REGION* Region = Type == CFG_COMMON   ? &Disk->Common
                     : Type == CFG_NOTIFY ? &Disk->Notify
                     : Type == CFG_DEVICE ? &Disk->Device
                                          : nullptr;
    if (!Region || Region->Found) continue;
    *Region = {Bar, Offset, true};
    if (Type == CFG_NOTIFY) Disk->NotifyMultiplier = ConfigRead32(PciIo, At + 16);
  }
}

UINT8 Status(VIRTIO_BLK* Disk) { return RegionRead<UINT8>(Disk, Disk->Common, COMMON_STATUS); }
void SetStatus(VIRTIO_BLK* Disk, UINT8 Value) { RegionWrite<UINT8>(Disk, Disk->Common, COMMON_STATUS, Value); }

// Writing 0 resets the device; it is done once the status reads 0 again.
void DeviceReset(VIRTIO_BLK* Disk) {
  SetStatus(Disk, 0);
  for (UINTN Step = 0; Step < 100000 && Status(Disk) != 0; ++Step) LibBootServices->Stall(10);
}

// ---- The queue ----------------------------------------------------------------------------------------------

VIRTQ_DESC* Descriptors(VIRTIO_BLK* Disk) { return reinterpret_cast<VIRTQ_DESC*>(Disk->Ring); }
UINT16* AvailRing(VIRTIO_BLK* Disk) { return reinterpret_cast<UINT16*>(Disk->Ring + RING_AVAIL); }
UINT16* UsedRing(VIRTIO_BLK* Disk) { return reinterpret_cast<UINT16*>(Disk->Ring + RING_USED); }

// Runs one request: the header, an optional data buffer at DataAddress, and the status byte. Returns once the
// device has placed the chain in its ring.
EFI_STATUS Submit(VIRTIO_BLK* Disk, UINT32 Type, UINT64 Sector, EFI_PHYSICAL_ADDRESS DataAddress, UINT32 Bytes) {
  auto* Header = reinterpret_cast<VIRTIO_BLK_REQUEST*>(Disk->Ring + RING_HEADER);
  *Header = {Type, 0, Sector};
  volatile UINT8* Done = Disk->Ring + RING_STATUS;
  *Done = 0xFF;
  VIRTQ_DESC* Chain = Descriptors(Disk);
  const EFI_PHYSICAL_ADDRESS Ring = Disk->RingAddress;
  UINT16 Last = 1;
  Chain[0] = {Ring + RING_HEADER, sizeof(VIRTIO_BLK_REQUEST), DESC_NEXT, 1};
  if (Bytes) {
    Chain[1] = {DataAddress, Bytes, UINT16(DESC_NEXT | (Type == REQUEST_IN ? DESC_WRITE : 0)), 2};
    Last = 2;
  }
  Chain[Last] = {Ring + RING_STATUS, 1, DESC_WRITE, 0};
  UINT16* Avail = AvailRing(Disk);
  Avail[2 + Disk->NextAvail % Disk->QueueSize] = 0;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  ++Disk->NextAvail;
  __atomic_store_n(&Avail[1], Disk->NextAvail, __ATOMIC_SEQ_CST);
  const REGION Doorbell = {Disk->Notify.Bar, Disk->Notify.Offset + UINT32(Disk->NotifyOffset) * Disk->NotifyMultiplier,
                           true};
  RegionWrite<UINT16>(Disk, Doorbell, 0, 0);
  UINT16* Used = UsedRing(Disk);
  for (UINTN Step = 0; __atomic_load_n(&Used[1], __ATOMIC_SEQ_CST) != Disk->NextAvail; ++Step) {
    if (Step == POLL_STEPS) return EFI_DEVICE_ERROR;
    LibBootServices->Stall(10);
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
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

EFI_STATUS FeaturesNegotiate(VIRTIO_BLK* Disk) {
  UINT64 Offered = 0;
  for (UINT32 Half = 0; Half < 2; ++Half) {
    RegionWrite<UINT32>(Disk, Disk->Common, COMMON_DEVICE_FEATURE_SELECT, Half);
    Offered |= UINT64(RegionRead<UINT32>(Disk, Disk->Common, COMMON_DEVICE_FEATURE)) << (32 * Half);
  }
  if (!(Offered & FEATURE_VERSION_1)) return EFI_UNSUPPORTED;
  Disk->Features = Offered & FEATURES_WANTED;
  for (UINT32 Half = 0; Half < 2; ++Half) {
    RegionWrite<UINT32>(Disk, Disk->Common, COMMON_DRIVER_FEATURE_SELECT, Half);
    RegionWrite<UINT32>(Disk, Disk->Common, COMMON_DRIVER_FEATURE, UINT32(Disk->Features >> (32 * Half)));
  }
  SetStatus(Disk, STATUS_ACKNOWLEDGE | STATUS_DRIVER | STATUS_FEATURES_OK);
  return Status(Disk) & STATUS_FEATURES_OK ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

void MediaRead(VIRTIO_BLK* Disk) {
  const UINT64 Sectors = UINT64(RegionRead<UINT32>(Disk, Disk->Device, BLK_CAPACITY + 4)) << 32 |
                         RegionRead<UINT32>(Disk, Disk->Device, BLK_CAPACITY);
  UINT32 BlockSize = ATA_SECTOR_SIZE;
  if (Disk->Features & FEATURE_BLK_SIZE) {
    const UINT32 Given = RegionRead<UINT32>(Disk, Disk->Device, BLK_BLOCK_SIZE);
    if (Given >= ATA_SECTOR_SIZE && Given <= 0x10000 && (Given & (Given - 1)) == 0) BlockSize = Given;
  }
  Disk->SectorsPerBlock = BlockSize / ATA_SECTOR_SIZE;
  Disk->MaxBytes = LARGEST_REQUEST;
  if (Disk->Features & FEATURE_SIZE_MAX) {
    const UINT32 Largest = RegionRead<UINT32>(Disk, Disk->Device, BLK_SIZE_MAX);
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

EFI_STATUS QueueSetUp(VIRTIO_BLK* Disk) {
  RegionWrite<UINT16>(Disk, Disk->Common, COMMON_QUEUE_SELECT, 0);
  const UINT16 Largest = RegionRead<UINT16>(Disk, Disk->Common, COMMON_QUEUE_SIZE);
  if (Largest < 3) return EFI_UNSUPPORTED;
  // Split rings are a power of two long; the device allows any smaller power.
  Disk->QueueSize = QUEUE_ENTRIES;
  while (Disk->QueueSize > Largest) Disk->QueueSize /= 2;
  RegionWrite<UINT16>(Disk, Disk->Common, COMMON_QUEUE_SIZE, Disk->QueueSize);
  void* Ring = nullptr;
  TRY(Disk->PciIo->AllocateBuffer(Disk->PciIo, AllocateAnyPages, EfiBootServicesData, 1, &Ring, 0));
  UINTN Bytes = EFI_PAGE_SIZE;
  const EFI_STATUS Status = Disk->PciIo->Map(Disk->PciIo, EfiPciIoOperationBusMasterCommonBuffer, Ring, &Bytes,
                                             &Disk->RingAddress, &Disk->RingMapping);
  if (EFI_ERROR(Status) || Bytes != EFI_PAGE_SIZE) {
    if (!EFI_ERROR(Status)) Disk->PciIo->Unmap(Disk->PciIo, Disk->RingMapping);
    Disk->PciIo->FreeBuffer(Disk->PciIo, 1, Ring);
    return EFI_OUT_OF_RESOURCES;
  }
  Disk->Ring = static_cast<UINT8*>(Ring);
  for (UINTN Index = 0; Index < EFI_PAGE_SIZE; ++Index) Disk->Ring[Index] = 0;
  Disk->NextAvail = 0;
  Write64(Disk, COMMON_QUEUE_DESC, Disk->RingAddress);
  Write64(Disk, COMMON_QUEUE_DRIVER, Disk->RingAddress + RING_AVAIL);
  Write64(Disk, COMMON_QUEUE_DEVICE, Disk->RingAddress + RING_USED);
  Disk->NotifyOffset = RegionRead<UINT16>(Disk, Disk->Common, COMMON_QUEUE_NOTIFY_OFF);
  RegionWrite<UINT16>(Disk, Disk->Common, COMMON_QUEUE_ENABLE, 1);
  return EFI_SUCCESS;
}

void QueueRelease(VIRTIO_BLK* Disk) {
  if (!Disk->Ring) return;
  Disk->PciIo->Unmap(Disk->PciIo, Disk->RingMapping);
  Disk->PciIo->FreeBuffer(Disk->PciIo, 1, Disk->Ring);
  Disk->Ring = nullptr;
}

EFI_STATUS DeviceBringUp(VIRTIO_BLK* Disk) {
  RegionsFind(Disk);
  if (!Disk->Common.Found || !Disk->Notify.Found || !Disk->Device.Found) return EFI_UNSUPPORTED;
  DeviceReset(Disk);
  SetStatus(Disk, STATUS_ACKNOWLEDGE);
  SetStatus(Disk, STATUS_ACKNOWLEDGE | STATUS_DRIVER);
  TRY(FeaturesNegotiate(Disk));
  MediaRead(Disk);
  TRY(QueueSetUp(Disk));
  SetStatus(Disk, STATUS_ACKNOWLEDGE | STATUS_DRIVER | STATUS_FEATURES_OK | STATUS_DRIVER_OK);
  return EFI_SUCCESS;
}

// Runs at TPL_NOTIFY as boot services end: the reset leaves the device with no buffer of ours.
void EFIAPI ExitNotify(EFI_EVENT, void* Context) { SetStatus(static_cast<VIRTIO_BLK*>(Context), 0); }

// ---- Binding --------------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI VirtioBlkSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  const UINT32 Ids = ConfigRead32(PciIo, PCI_VENDOR_ID_OFFSET);
  const UINT32 Subsystem = ConfigRead32(PciIo, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  const UINT16 Vendor = UINT16(Ids), Device = UINT16(Ids >> 16);
  if (Vendor != VIRTIO_VENDOR) return EFI_UNSUPPORTED;
  if (Device == VIRTIO_MODERN_BLK) return EFI_SUCCESS;
  return Device == VIRTIO_TRANSITIONAL_BLK && UINT16(Subsystem >> 16) == VIRTIO_SUBSYSTEM_BLK ? EFI_SUCCESS
                                                                                              : EFI_UNSUPPORTED;
}

void DiskRelease(VIRTIO_BLK* Disk) {
  if (Disk->ExitEvent) LibBootServices->CloseEvent(Disk->ExitEvent);
  if (Disk->Common.Found && !Disk->GaveUp) DeviceReset(Disk);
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
  Disk->Controller = Controller;
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Disk->SavedAttributes);
  Defer Release([&] { DiskRelease(Disk); });
  TRY(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                        EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr));
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE, nullptr);
  const EFI_STATUS Status = DeviceBringUp(Disk);
  if (EFI_ERROR(Status)) {
    if (Disk->Common.Found) SetStatus(Disk, STATUS_FAILED);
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
