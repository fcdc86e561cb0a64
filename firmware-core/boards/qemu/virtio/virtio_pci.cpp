// The modern virtio PCI transport: regions, status, features and split virtqueues.
#include "firmware-core/boards/qemu/virtio/virtio_pci.h"

#include "foundation/memory/memory.h"
#include "foundation/services/services.h"
#include "uefi/buses/pci.h"

namespace {
// Drives a virtio device over PCI configuration space and memory-mapped regions. VirtioFindRegions
// has to run first, because status, feature and queue accesses go through the regions it records
// in VIRTIO_PCI. VirtioNegotiate then resets the device and settles the features, and
// VirtioQueueSetUp gives it the ring addresses. From there VirtioOffer publishes descriptor chains
// and VirtioPeek or VirtioTake collects finished ones, with the free-running counters in
// VIRTIO_QUEUE tracking both sides. DRIVER_OK is not set here, so that step is left to the caller.
constexpr UINT8 CAP_VENDOR = 0x09;
constexpr UINT8 CFG_COMMON = 1, CFG_NOTIFY = 2, CFG_DEVICE = 4;
// Configuration space has 192 bytes behind the 64-byte standard header, room for 48 capabilities
// aligned to 4 bytes, so this limit cuts short only a list that loops.
constexpr UINTN CAPABILITIES_WALKED = 48;

// The common configuration region.
constexpr UINT32 COMMON_DEVICE_FEATURE_SELECT = 0, COMMON_DEVICE_FEATURE = 4, COMMON_DRIVER_FEATURE_SELECT = 8,
                 COMMON_DRIVER_FEATURE = 12, COMMON_STATUS = 20, COMMON_QUEUE_SELECT = 22, COMMON_QUEUE_SIZE = 24,
                 COMMON_QUEUE_ENABLE = 28, COMMON_QUEUE_NOTIFY_OFF = 30, COMMON_QUEUE_DESC = 32,
                 COMMON_QUEUE_DRIVER = 40, COMMON_QUEUE_DEVICE = 48;

// The 64-bit queue address registers are written as two 32-bit halves, low half first, since
// VirtioWidth goes no wider than 32 bits.
void Write64(const VIRTIO_PCI& Pci, UINT32 Offset, UINT64 Value) {
  VirtioWrite<UINT32>(Pci, Pci.Common, Offset, UINT32(Value));
  VirtioWrite<UINT32>(Pci, Pci.Common, Offset + 4, UINT32(Value >> 32));
}

// Word 0 of the driver's ring is its flags, word 1 its running index, and the descriptor heads
// start at word 2.
volatile UINT16* AvailRing(VIRTIO_QUEUE& Queue) {
  return reinterpret_cast<volatile UINT16*>(Queue.Ring + VIRTQ_RING_AVAIL);
}
// Word 0 holds the device's flags and word 1 its running index; the elements begin 4 bytes in,
// where UsedRing points.
volatile UINT16* UsedHead(VIRTIO_QUEUE& Queue) {
  return reinterpret_cast<volatile UINT16*>(Queue.Ring + VIRTQ_RING_USED);
}
volatile VIRTQ_USED_ELEM* UsedRing(VIRTIO_QUEUE& Queue) {
  return reinterpret_cast<volatile VIRTQ_USED_ELEM*>(Queue.Ring + VIRTQ_RING_USED + 4);
}
}  // namespace

UINT8 VirtioConfigRead8(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset) {
  UINT8 Value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, Offset, 1, &Value);
  return Value;
}

UINT32 VirtioConfigRead32(EFI_PCI_IO_PROTOCOL* PciIo, UINT32 Offset) {
  UINT32 Value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, Offset, 1, &Value);
  return Value;
}

// A transitional id alone is not enough: the subsystem id, in the upper half of the dword at the
// subsystem vendor offset, must also name the kind.
bool VirtioPciMatches(EFI_PCI_IO_PROTOCOL* PciIo, UINT16 ModernId, UINT16 TransitionalId, UINT16 Subsystem) {
  const UINT32 Ids = VirtioConfigRead32(PciIo, PCI_VENDOR_ID_OFFSET);
  if (UINT16(Ids) != VIRTIO_VENDOR) return false;
  const UINT16 Device = UINT16(Ids >> 16);
  if (Device == ModernId) return true;
  return Device == TransitionalId &&
         UINT16(VirtioConfigRead32(PciIo, PCI_SUBSYSTEM_VENDOR_ID_OFFSET) >> 16) == Subsystem;
}

bool VirtioFindRegions(VIRTIO_PCI* Pci) {
  EFI_PCI_IO_PROTOCOL* PciIo = Pci->PciIo;
  if (VirtioConfigRead8(PciIo, PCI_PRIMARY_STATUS_OFFSET) & EFI_PCI_STATUS_CAPABILITY) {
    UINT8 At = VirtioConfigRead8(PciIo, PCI_CAPBILITY_POINTER_OFFSET) & 0xFC;
    // The low two pointer bits are reserved and masked off. A pointer below 0x40 would land in the
    // standard header, and 0 marks the end of the list, so both stop the walk.
    for (UINTN Guard = 0; At >= 0x40 && Guard < CAPABILITIES_WALKED;
         ++Guard, At = VirtioConfigRead8(PciIo, At + 1) & 0xFC) {
      if (VirtioConfigRead8(PciIo, At) != CAP_VENDOR) continue;
      const UINT8 Type = VirtioConfigRead8(PciIo, At + 3), Bar = VirtioConfigRead8(PciIo, At + 4);
      const UINT32 Offset = VirtioConfigRead32(PciIo, At + 8);
      // BAR numbers from PCI_MAX_BAR up are reserved, and such a capability is passed over rather
      // than failing the search.
      if (Bar >= PCI_MAX_BAR) continue;
      VIRTIO_REGION* Region = Type == CFG_COMMON   ? &Pci->Common
                              : Type == CFG_NOTIFY ? &Pci->Notify
                              : Type == CFG_DEVICE ? &Pci->Device
                                                   : nullptr;
      // The first usable capability of each type wins, as a device lists them in its order of
      // preference.
      if (!Region || Region->Found) continue;
      *Region = {Bar, Offset, true};
      // Only the notify capability carries this extra dword, behind the 16 bytes common to them
      // all.
      if (Type == CFG_NOTIFY) Pci->NotifyMultiplier = VirtioConfigRead32(PciIo, At + 16);
    }
  }
  return Pci->Common.Found && Pci->Notify.Found && Pci->Device.Found;
}

UINT8 VirtioStatus(const VIRTIO_PCI& Pci) { return VirtioRead<UINT8>(Pci, Pci.Common, COMMON_STATUS); }
void VirtioSetStatus(const VIRTIO_PCI& Pci, UINT8 Status) {
  VirtioWrite<UINT8>(Pci, Pci.Common, COMMON_STATUS, Status);
}

void VirtioReset(const VIRTIO_PCI& Pci) {
  VirtioSetStatus(Pci, 0);
  // The wait is bounded at 100000 polls of 10 microseconds, about a second plus the reads, so a
  // device that never clears its status cannot hang the firmware.
  for (UINTN Step = 0; Step < 100000 && VirtioStatus(Pci) != 0; ++Step) LibBootServices->Stall(10);
}

EFI_STATUS VirtioNegotiate(const VIRTIO_PCI& Pci, UINT64 Wanted, UINT64* Features) {
  VirtioReset(Pci);
  VirtioSetStatus(Pci, VIRTIO_STATUS_ACKNOWLEDGE);
  VirtioSetStatus(Pci, VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER);
  UINT64 Offered = 0;
  // The feature registers are 32-bit windows: select 0 shows bits 0-31, select 1 bits 32-63.
  // VERSION_1 is bit 32, so it appears as bit 0 of the second half.
  for (UINT32 Half = 0; Half < 2; ++Half) {
    VirtioWrite<UINT32>(Pci, Pci.Common, COMMON_DEVICE_FEATURE_SELECT, Half);
    Offered |= UINT64(VirtioRead<UINT32>(Pci, Pci.Common, COMMON_DEVICE_FEATURE)) << (32 * Half);
  }
  if (!(Offered & VIRTIO_FEATURE_VERSION_1)) return EFI_UNSUPPORTED;
  *Features = Offered & (Wanted | VIRTIO_FEATURE_VERSION_1);
  for (UINT32 Half = 0; Half < 2; ++Half) {
    VirtioWrite<UINT32>(Pci, Pci.Common, COMMON_DRIVER_FEATURE_SELECT, Half);
    VirtioWrite<UINT32>(Pci, Pci.Common, COMMON_DRIVER_FEATURE, UINT32(*Features >> (32 * Half)));
  }
  VirtioSetStatus(Pci, VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER | VIRTIO_STATUS_FEATURES_OK);
  // The device answers by keeping or clearing FEATURES_OK, so the status must be read back before
  // the features count as agreed.
  return VirtioStatus(Pci) & VIRTIO_STATUS_FEATURES_OK ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS VirtioQueueSetUp(const VIRTIO_PCI& Pci, VIRTIO_QUEUE* Queue, UINT16 Index, UINT8* Ring,
                            EFI_PHYSICAL_ADDRESS Address, UINT16 Smallest) {
  // The queue registers below act on whichever queue is selected, so this write comes first. A
  // size of 0 means the device has no such queue.
  VirtioWrite<UINT16>(Pci, Pci.Common, COMMON_QUEUE_SELECT, Index);
  const UINT16 Largest = VirtioRead<UINT16>(Pci, Pci.Common, COMMON_QUEUE_SIZE);
  if (Largest == 0 || Largest < Smallest) return EFI_UNSUPPORTED;
  // Split rings are a power of two long; the device allows any smaller power.
  *Queue = {Ring, Address, Index, VIRTQ_ENTRIES, 0, 0, 0};
  while (Queue->Size > Largest) Queue->Size /= 2;
  // Halving from 16 keeps the size a power of two: a device limit of 10 gives 8. The ring offsets
  // stay those of 16 entries whatever the size.
  VirtioWrite<UINT16>(Pci, Pci.Common, COMMON_QUEUE_SIZE, Queue->Size);
  // The cleared ring indices match the zero NextAvail and LastUsed. Bytes from VIRTQ_RING_END on
  // are left as they were.
  MemZero(Ring, VIRTQ_RING_END);
  Write64(Pci, COMMON_QUEUE_DESC, Address);
  Write64(Pci, COMMON_QUEUE_DRIVER, Address + VIRTQ_RING_AVAIL);
  Write64(Pci, COMMON_QUEUE_DEVICE, Address + VIRTQ_RING_USED);
  Queue->NotifyOffset = VirtioRead<UINT16>(Pci, Pci.Common, COMMON_QUEUE_NOTIFY_OFF);
  // Enabling comes last, since the device may use the size and addresses from then on.
  VirtioWrite<UINT16>(Pci, Pci.Common, COMMON_QUEUE_ENABLE, 1);
  return EFI_SUCCESS;
}

VIRTQ_DESC* VirtioDescriptors(VIRTIO_QUEUE& Queue) { return reinterpret_cast<VIRTQ_DESC*>(Queue.Ring); }

void VirtioOffer(const VIRTIO_PCI& Pci, VIRTIO_QUEUE* Queue, UINT16 Head) {
  volatile UINT16* Avail = AvailRing(*Queue);
  // NextAvail runs freely and wraps at 65536. As Size is a power of two, the slots stay in
  // sequence across the wrap: with 16 entries, 65535 uses slot 15 and 0 uses slot 0.
  Avail[2 + Queue->NextAvail % Queue->Size] = Head;
  // The head must be visible before the index that announces it, or the device could read a stale
  // slot.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  ++Queue->NextAvail;
  __atomic_store_n(const_cast<UINT16*>(&Avail[1]), Queue->NextAvail, __ATOMIC_SEQ_CST);
  // Each queue's doorbell lies NotifyOffset times the multiplier into the notify region: offset 2
  // with multiplier 4 is 8 bytes in.
  const VIRTIO_REGION Doorbell = {Pci.Notify.Bar,
                                  Pci.Notify.Offset + UINT32(Queue->NotifyOffset) * Pci.NotifyMultiplier, true};
  VirtioWrite<UINT16>(Pci, Doorbell, 0, Queue->Index);
}

bool VirtioPeek(VIRTIO_QUEUE* Queue, UINT32* Id, UINT32* Length) {
  // Equal counters mean nothing new. The element is read only after the index, so that its
  // contents are those the device published.
  if (__atomic_load_n(const_cast<UINT16*>(&UsedHead(*Queue)[1]), __ATOMIC_SEQ_CST) == Queue->LastUsed) return false;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  volatile VIRTQ_USED_ELEM& Elem = UsedRing(*Queue)[Queue->LastUsed % Queue->Size];
  *Id = Elem.Id;
  *Length = Elem.Length;
  return true;
}

// Advancing LastUsed consumes the element. On false, Id and Length are left untouched.
bool VirtioTake(VIRTIO_QUEUE* Queue, UINT32* Id, UINT32* Length) {
  if (!VirtioPeek(Queue, Id, Length)) return false;
  ++Queue->LastUsed;
  return true;
}
