// The modern virtio PCI transport that virtio-blk and virtio-net share: the regions that the vendor capabilities
// name, the device status, feature negotiation, and split virtqueues of up to 16 entries, each in one page
// (descriptors, the driver's ring, the device's ring) that the driver shares with the device.
#pragma once

#include "uefi/buses/pci_io.h"

constexpr UINT16 VIRTIO_VENDOR = 0x1AF4;
constexpr UINT8 VIRTIO_STATUS_ACKNOWLEDGE = 1, VIRTIO_STATUS_DRIVER = 2, VIRTIO_STATUS_DRIVER_OK = 4,
                VIRTIO_STATUS_FEATURES_OK = 8, VIRTIO_STATUS_FAILED = 0x80;
constexpr UINT64 VIRTIO_FEATURE_VERSION_1 = 1ull << 32;

constexpr UINT16 VIRTQ_DESC_NEXT = 1, VIRTQ_DESC_WRITE = 2;
constexpr UINT16 VIRTQ_ENTRIES = 16;

#pragma pack(push, 1)
struct VIRTQ_DESC {
  UINT64 Address;
  UINT32 Length;
  UINT16 Flags;
  UINT16 Next;
};
struct VIRTQ_USED_ELEM {
  UINT32 Id;
  UINT32 Length;
};
#pragma pack(pop)
static_assert(sizeof(VIRTQ_DESC) == 16 && sizeof(VIRTQ_USED_ELEM) == 8);

// Where the rings lie in a queue's page; what follows VIRTQ_RING_END is the driver's own.
constexpr UINTN VIRTQ_RING_AVAIL = sizeof(VIRTQ_DESC) * VIRTQ_ENTRIES;
constexpr UINTN VIRTQ_RING_USED = (VIRTQ_RING_AVAIL + 6 + 2 * VIRTQ_ENTRIES + 3) & ~UINTN(3);
constexpr UINTN VIRTQ_RING_END = VIRTQ_RING_USED + 6 + sizeof(VIRTQ_USED_ELEM) * VIRTQ_ENTRIES;

struct VIRTIO_REGION {
  UINT8 Bar;
  UINT32 Offset;
  bool Found;
};

struct VIRTIO_PCI {
  EFI_PCI_IO_PROTOCOL* PciIo;
  VIRTIO_REGION Common, Notify, Device;
  UINT32 NotifyMultiplier;
};

struct VIRTIO_QUEUE {
  UINT8* Ring;  // the queue's page
  EFI_PHYSICAL_ADDRESS Address;
  UINT16 Index, Size, NotifyOffset;
  UINT16 NextAvail, LastUsed;
};

template <typename T>
constexpr EFI_PCI_IO_PROTOCOL_WIDTH VirtioWidth() {
  return sizeof(T) == 1 ? EfiPciIoWidthUint8 : sizeof(T) == 2 ? EfiPciIoWidthUint16 : EfiPciIoWidthUint32;
}

template <typename T>
T VirtioRead(const VIRTIO_PCI& Pci, const VIRTIO_REGION& Region, UINT32 Offset) {
  T Value = 0;
  Pci.PciIo->Mem.Read(Pci.PciIo, VirtioWidth<T>(), Region.Bar, Region.Offset + Offset, 1, &Value);
  return Value;
}

template <typename T>
void VirtioWrite(const VIRTIO_PCI& Pci, const VIRTIO_REGION& Region, UINT32 Offset, T Value) {
  Pci.PciIo->Mem.Write(Pci.PciIo, VirtioWidth<T>(), Region.Bar, Region.Offset + Offset, 1, &Value);
}

UINT8 VirtioConfigRead8(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset);
UINT32 VirtioConfigRead32(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset);
// Whether the function is a virtio device of this kind: its modern device id, or the transitional one with the
// kind's subsystem id.
bool VirtioPciMatches(EFI_PCI_IO_PROTOCOL* PciIo, UINT16 ModernId, UINT16 TransitionalId, UINT16 Subsystem);

// Finds the common, notify and device regions; FALSE when one is missing. The walk ends after 48 capabilities,
// a loop or not.
bool VirtioFindRegions(VIRTIO_PCI* Pci);
UINT8 VirtioStatus(const VIRTIO_PCI& Pci);
void VirtioSetStatus(const VIRTIO_PCI& Pci, UINT8 Status);
// Writing 0 resets the device; it is done once the status reads 0 again.
void VirtioReset(const VIRTIO_PCI& Pci);
// Reset, acknowledge, and the features: those of Wanted that the device offers. EFI_UNSUPPORTED for a device
// without version 1 or one that refuses them.
EFI_STATUS VirtioNegotiate(const VIRTIO_PCI& Pci, UINT64 Wanted, UINT64* Features);
// Queue Index in the zeroed page at Ring (Address for the device), as long as the device allows, up to 16
// entries; EFI_UNSUPPORTED when it allows fewer than Smallest.
EFI_STATUS VirtioQueueSetUp(const VIRTIO_PCI& Pci, VIRTIO_QUEUE* Queue, UINT16 Index, UINT8* Ring,
                            EFI_PHYSICAL_ADDRESS Address, UINT16 Smallest);
VIRTQ_DESC* VirtioDescriptors(VIRTIO_QUEUE& Queue);
// Offers the chain that starts at descriptor Head and rings the queue's doorbell.
void VirtioOffer(const VIRTIO_PCI& Pci, VIRTIO_QUEUE* Queue, UINT16 Head);
// The next chain the device has finished with, if any: left in the ring by Peek (LastUsed moves past it), taken
// by Take.
bool VirtioPeek(VIRTIO_QUEUE* Queue, UINT32* Id, UINT32* Length);
bool VirtioTake(VIRTIO_QUEUE* Queue, UINT32* Id, UINT32* Length);
