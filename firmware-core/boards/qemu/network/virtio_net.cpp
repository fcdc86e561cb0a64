// virtio-net: a receive queue kept full of buffers and a transmit queue of copies, both of 16 entries in one
// block of memory shared with the device. Frames are filtered in software by the receive filters, since the
// device offers no control queue here. The card is reset when boot services end.
#include "firmware-core/boards/qemu/network/virtio_net.h"

#include <string.h>

#include "firmware-core/boards/qemu/virtio/virtio_pci.h"
#include "firmware-core/network/common/net_driver.h"
#include "firmware-core/network/common/snp_common.h"
#include "foundation/defer.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "foundation/status.h"
#include "uefi/buses/pci.h"
#include "uefi/buses/pci_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/simple_network.h"

namespace {

// A modern virtio device has the ID 0x1040 plus its type, here 1 for network. The transitional ID
// goes together with the subsystem ID below.
constexpr UINT16 VIRTIO_TRANSITIONAL_NET = 0x1000, VIRTIO_MODERN_NET = 0x1041;
constexpr UINT16 VIRTIO_SUBSYSTEM_NET = 1;
constexpr UINT64 FEATURE_MAC = 1ull << 5, FEATURE_STATUS = 1ull << 16;
// Offsets in the device's configuration area: six bytes of address, then the 16-bit status, which
// exists only when FEATURE_STATUS was negotiated.
constexpr UINT32 NET_CONFIG_MAC = 0, NET_CONFIG_STATUS = 6;
constexpr UINT16 NET_LINK_UP = 1;
constexpr UINTN NET_HEADER = 12;  // virtio 1.x: the header always holds the buffer count
// The largest frame is 1514 bytes, Ethernet header included.
constexpr UINTN FRAME_HEADER = 14, FRAME_MTU = 1500, FRAME_LARGEST = FRAME_HEADER + FRAME_MTU;
// Holds the 12-byte virtio header and the largest frame, 1526 bytes together, with 10 to spare.
constexpr UINTN SLOT = 1536;
// How many transmitted buffers may wait for GetStatus to hand them back before Transmit refuses
// more.
constexpr UINTN RECYCLE_SLOTS = 32;

constexpr UINT16 QUEUE_ENTRIES = VIRTQ_ENTRIES;
// The block gives each ring exactly one page, so a ring that outgrew it would run into what
// follows.
static_assert(VIRTQ_RING_END <= EFI_PAGE_SIZE);
// The block: the receive ring, the transmit ring, the receive slots and the transmit slots.
constexpr UINTN BLOCK_RX_SLOTS = 2 * EFI_PAGE_SIZE;
// With 16 entries the receive slots start at 8192 and take 24,576 bytes, so the transmit slots
// start at 32,768.
constexpr UINTN BLOCK_TX_SLOTS = BLOCK_RX_SLOTS + SLOT * QUEUE_ENTRIES;
// Rounded up to whole pages: 57,344 bytes are exactly 14 pages of 4096.
constexpr UINTN BLOCK_PAGES = (BLOCK_TX_SLOTS + SLOT * QUEUE_ENTRIES + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;

#pragma pack(push, 1)
// Packed because device path nodes follow one another without padding; PathBuild copies both nodes
// as one run of bytes.
struct MAC_NODE_PATH {
  MAC_ADDR_DEVICE_PATH Mac;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr UINT64 VIRTIO_NET_SIGNATURE = SIGNATURE_64('Q', 'V', 'i', 'r', 't', 'N', 'e', 't');

// One card, allocated zeroed by VirtioNetStart and freed by CardRelease. The zeroes matter:
// CardRelease tests the events, the block and the regions to learn how far Start got.
struct VIRTIO_NET {
  UINT64 Signature;
  // Embedded, not pointed to, so that CardOf can get from the protocol pointer a caller passes
  // back to the card around it.
  EFI_SIMPLE_NETWORK_PROTOCOL Snp;
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_NETWORK_STATISTICS Statistics;
  EFI_PCI_IO_PROTOCOL* PciIo;
  // Child carries the network protocol and the device path. It is null before Start installs them
  // and again after Stop removes them.
  EFI_HANDLE Controller, Child;
  EFI_DEVICE_PATH_PROTOCOL* Path;
  // The PCI attributes found at Start, put back by CardRelease.
  UINT64 SavedAttributes;
  VIRTIO_PCI Pci;
  UINT64 Features;
  // The processor's address of the shared memory; BlockAddress is the device's address of the same
  // bytes. Descriptors must hold the latter, while memcpy needs the former.
  UINT8* Block;
  EFI_PHYSICAL_ADDRESS BlockAddress;
  void* BlockMapping;
  VIRTIO_QUEUE Rx, Tx;
  // True from the moment a slot is offered until TxReclaim sees the device return it.
  bool TxBusy[QUEUE_ENTRIES];
  // Callers' buffers whose frames were copied, oldest first, waiting for GetStatus to report them.
  void* Recycled[RECYCLE_SLOTS];
  UINTN RecycledCount;
  bool Running;  // the queues are live
  EFI_EVENT ExitEvent;
};

EFI_STATUS EFIAPI VirtioNetSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI VirtioNetStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*);
EFI_STATUS EFIAPI VirtioNetStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*);

NET_DRIVER Driver = NET_DRIVER_INIT(VirtioNetSupported, VirtioNetStart, VirtioNetStop, u"virtio Network Driver",
                                    u"virtio Network Device");

// Steps back from the embedded Snp to its card and checks the signature. Null means a null pointer
// or a protocol that is not this driver's, which callers answer with EFI_INVALID_PARAMETER.
VIRTIO_NET* CardOf(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  if (!This) return nullptr;
  auto* Card = BASE_CR(This, VIRTIO_NET, Snp);
  return Card->Signature == VIRTIO_NET_SIGNATURE ? Card : nullptr;
}

void DeviceReset(VIRTIO_NET* Card) {
  VirtioReset(Card->Pci);
  Card->Running = false;
}

bool LinkUp(VIRTIO_NET* Card) {
  // Without the status feature the device cannot report its link, so it counts as up.
  if (!(Card->Features & FEATURE_STATUS)) return true;
  return VirtioRead<UINT16>(Card->Pci, Card->Pci.Device, NET_CONFIG_STATUS) & NET_LINK_UP;
}

// ---- Queues ---------------------------------------------------------------------------------------------------

// Resets the device and brings it up with both queues; every receive slot is offered.
EFI_STATUS DeviceBringUp(VIRTIO_NET* Card) {
  Card->Running = false;
  TRY(VirtioNegotiate(Card->Pci, FEATURE_MAC | FEATURE_STATUS, &Card->Features));
  TRY(VirtioQueueSetUp(Card->Pci, &Card->Rx, 0, Card->Block, Card->BlockAddress, 1));
  TRY(VirtioQueueSetUp(Card->Pci, &Card->Tx, 1, Card->Block + EFI_PAGE_SIZE, Card->BlockAddress + EFI_PAGE_SIZE, 1));
  // DRIVER_OK comes after both queues are set up and before the first offer, since virtio forbids
  // notifying a device of buffers before it is set.
  VirtioSetStatus(Card->Pci, VIRTIO_STATUS_ACKNOWLEDGE | VIRTIO_STATUS_DRIVER | VIRTIO_STATUS_FEATURES_OK |
                                 VIRTIO_STATUS_DRIVER_OK);
  for (UINT16 Index = 0; Index < Card->Rx.Size; ++Index) {
    // Descriptor N points at receive slot N for good, so SnpReceive can give a slot back by its
    // number alone. Slot 2, for example, lies at 8192 + 2 * 1536 = 11,264 in the block.
    VirtioDescriptors(Card->Rx)[Index] = {Card->BlockAddress + BLOCK_RX_SLOTS + SLOT * Index, UINT32(SLOT),
                                          VIRTQ_DESC_WRITE, 0};
    VirtioOffer(Card->Pci, &Card->Rx, Index);
  }
  // The fresh queues hold no transmissions, so every slot is free again. Buffers not yet reported
  // by GetStatus are forgotten here too.
  for (bool& Busy : Card->TxBusy) Busy = false;
  Card->RecycledCount = 0;
  Card->Running = true;
  return EFI_SUCCESS;
}

void TxReclaim(VIRTIO_NET* Card) {
  UINT32 Id, Length;
  // Collects all finished transmissions without waiting. The Id comes from the device, so it is
  // checked before it indexes TxBusy.
  while (VirtioTake(&Card->Tx, &Id, &Length)) {
    if (Id < QUEUE_ENTRIES) Card->TxBusy[Id] = false;
  }
}

// ---- Simple network -----------------------------------------------------------------------------------------

EFI_STATUS StateCheck(VIRTIO_NET* Card) {
  // The gate for calls that need live queues: a stopped interface gives EFI_NOT_STARTED, and one
  // started but not initialized gives EFI_DEVICE_ERROR.
  if (!Card) return EFI_INVALID_PARAMETER;
  if (Card->Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  return Card->Mode.State == EfiSimpleNetworkInitialized ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

constexpr UINT32 FILTERS_SUPPORTED = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                                     EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                                     EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  VIRTIO_NET* Card = CardOf(This);
  if (!Card) return EFI_INVALID_PARAMETER;
  if (Card->Mode.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  // Only the state changes; the device is not touched until SnpInitialize.
  Card->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  VIRTIO_NET* Card = CardOf(This);
  if (!Card) return EFI_INVALID_PARAMETER;
  if (Card->Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // An initialized interface must go through SnpShutdown first, which resets the device.
  if (Card->Mode.State == EfiSimpleNetworkInitialized) return EFI_DEVICE_ERROR;
  Card->Mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN, UINTN) {
  VIRTIO_NET* Card = CardOf(This);
  if (!Card) return EFI_INVALID_PARAMETER;
  if (Card->Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // A repeated call succeeds without a new bring-up, which would throw away waiting frames. The
  // extra buffer sizes a caller asks for are ignored, as the block's size is fixed.
  if (Card->Mode.State == EfiSimpleNetworkInitialized) return EFI_SUCCESS;
  TRY(DeviceBringUp(Card));
  Card->Mode.State = EfiSimpleNetworkInitialized;
  // Every receive filter starts off; the caller turns on what it wants through SnpReceiveFilters.
  Card->Mode.ReceiveFilterSetting = 0;
  Card->Mode.MCastFilterCount = 0;
  Card->Mode.MediaPresent = LinkUp(Card);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  // Queues are rebuilt and frames in them are lost, but the filters, the station address and the
  // statistics stay.
  return DeviceBringUp(Card);
}

EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  // The reset takes the rings away from the device; the block itself stays allocated for the next
  // SnpInitialize.
  DeviceReset(Card);
  Card->Mode.State = EfiSimpleNetworkStarted;
  Card->Mode.ReceiveFilterSetting = 0;
  Card->Mode.MCastFilterCount = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS* MCastFilter) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  if ((Enable | Disable) & ~FILTERS_SUPPORTED) return EFI_INVALID_PARAMETER;
  // A list is kept whatever the filters enabled: it must fit the mode's, whether or not multicast is on.
  if (!ResetMCastFilter && (MCastFilterCnt > MAX_MCAST_FILTER_CNT || (MCastFilterCnt && !MCastFilter)))
    return EFI_INVALID_PARAMETER;
  // The whole list is checked before the mode changes, so a refused call leaves the old filters
  // intact. The lowest bit of the first byte marks a group address: 0x01 passes, 0x52 does not.
  for (UINTN Index = 0; !ResetMCastFilter && MCastFilter && Index < MCastFilterCnt; ++Index) {
    if (!(MCastFilter[Index].Addr[0] & 1)) return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_MODE& Mode = Card->Mode;
  // Disable wins where a bit is in both masks.
  Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    // Resetting the list also turns the multicast filter off, even if Enable asked for it in the
    // same call.
    Mode.MCastFilterCount = 0;
    Mode.ReceiveFilterSetting &= ~EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  } else if (MCastFilterCnt && MCastFilter) {
    // The new list replaces the old one. An empty list without a reset does not get here and
    // leaves the old one in place.
    Mode.MCastFilterCount = UINT32(MCastFilterCnt);
    for (UINTN Index = 0; Index < MCastFilterCnt; ++Index) Mode.MCastFilter[Index] = MCastFilter[Index];
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN Reset, EFI_MAC_ADDRESS* New) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  // The device filters nothing itself: a new address only changes which unicast frames are taken.
  if (!Reset && (!New || (New->Addr[0] & 1))) return EFI_INVALID_PARAMETER;
  // Takes effect in software at once, for received frames and as the default source address in
  // SnpTransmit.
  Card->Mode.CurrentAddress = Reset ? Card->Mode.PermanentAddress : *New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN Reset, UINTN* StatisticsSize,
                                EFI_NETWORK_STATISTICS* Table) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  return SnpStatisticsCopy(&Card->Statistics, Reset, StatisticsSize, Table);
}

EFI_STATUS EFIAPI SnpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN IPv6, EFI_IP_ADDRESS* Ip,
                                  EFI_MAC_ADDRESS* Mac) {
  TRY(StateCheck(CardOf(This)));
  return SnpMulticastMac(IPv6, Ip, Mac);
}

EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN, UINTN, UINTN, void*) {
  // The state is checked first, so a caller on an uninitialized interface learns that rather than
  // EFI_UNSUPPORTED.
  TRY(StateCheck(CardOf(This)));
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32* InterruptStatus, void** TxBuf) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  Card->Mode.MediaPresent = LinkUp(Card);
  // Completions free slots but do not decide what TxBuf reports: a buffer is ready for return as
  // soon as its frame was copied.
  TxReclaim(Card);
  if (InterruptStatus) {
    // Peeking leaves the frame queued, so the receive bit stays set until SnpReceive takes it. The
    // frame may still fail the filters, in which case SnpReceive can return EFI_NOT_READY after
    // this bit was seen.
    UINT32 Id, Length;
    *InterruptStatus = VirtioPeek(&Card->Rx, &Id, &Length) ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0;
  }
  if (TxBuf) {
    *TxBuf = nullptr;
    // One buffer is returned per call, and a null TxBuf value means that none is left.
    if (Card->RecycledCount) {
      *TxBuf = Card->Recycled[0];
      --Card->RecycledCount;
      // The count is already lowered, so it is the number of pointers to move down. The ranges
      // overlap, hence memmove.
      memmove(Card->Recycled, Card->Recycled + 1, Card->RecycledCount * sizeof(void*));
    }
  }
  return EFI_SUCCESS;
}

// The frame is copied into a slot of our own: the caller's buffer is done once Transmit returns.
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN HeaderSize, UINTN BufferSize, void* Buffer,
                              EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr, UINT16* Protocol) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  if (!Buffer) return EFI_INVALID_PARAMETER;
  // A nonzero HeaderSize asks for the header to be built here, which needs the exact size, a
  // destination and a protocol. With zero the caller has already written it.
  if (HeaderSize && (HeaderSize != FRAME_HEADER || !DestAddr || !Protocol)) return EFI_INVALID_PARAMETER;
  if (BufferSize < FRAME_HEADER) return EFI_BUFFER_TOO_SMALL;
  if (BufferSize > FRAME_LARGEST) return EFI_INVALID_PARAMETER;
  // Finished slots are reclaimed first, so that the search below sees them as free.
  TxReclaim(Card);
  // Checked before sending, as a buffer that does not fit the list could never be reported. After
  // 32 frames without GetStatus the next is refused, even with free slots.
  if (Card->RecycledCount == RECYCLE_SLOTS) return EFI_NOT_READY;
  UINT16 Slot = 0;
  while (Slot < Card->Tx.Size && Card->TxBusy[Slot]) ++Slot;
  if (Slot == Card->Tx.Size) return EFI_NOT_READY;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  if (HeaderSize) {
    // The header goes into the caller's own buffer, whose first 14 bytes must be reserved for it;
    // BufferSize counts them.
    memcpy(Bytes, DestAddr->Addr, 6);
    memcpy(Bytes + 6, (SrcAddr ? SrcAddr : &Card->Mode.CurrentAddress)->Addr, 6);
    // Network byte order, high byte first: 0x0800 becomes 08 00.
    Bytes[12] = UINT8(*Protocol >> 8);
    Bytes[13] = UINT8(*Protocol);
  }
  UINT8* Out = Card->Block + BLOCK_TX_SLOTS + SLOT * Slot;
  // An all-zero virtio header asks for no checksum or segmentation work from the device.
  memset(Out, 0, NET_HEADER);
  memcpy(Out + NET_HEADER, Bytes, BufferSize);
  // No flags: the device only reads this buffer, and no further descriptor follows. The length
  // covers the virtio header and the frame, so a 60-byte frame gives 72.
  VirtioDescriptors(Card->Tx)[Slot] = {Card->BlockAddress + BLOCK_TX_SLOTS + SLOT * Slot,
                                       UINT32(NET_HEADER + BufferSize), 0, 0};
  Card->TxBusy[Slot] = true;
  // The slot and its descriptor must be complete by now, since the device may read them as soon as
  // they are offered.
  VirtioOffer(Card->Pci, &Card->Tx, Slot);
  // There is room, as the full list was refused above.
  Card->Recycled[Card->RecycledCount++] = Buffer;
  // Counted when queued; the device's completion is not awaited.
  ++Card->Statistics.TxTotalFrames;
  ++Card->Statistics.TxGoodFrames;
  Card->Statistics.TxTotalBytes += BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN* HeaderSize, UINTN* BufferSize, void* Buffer,
                             EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr, UINT16* Protocol) {
  VIRTIO_NET* Card = CardOf(This);
  TRY(StateCheck(Card));
  if (!BufferSize || !Buffer) return EFI_INVALID_PARAMETER;
  // Goes on past frames that are malformed or filtered out, until one is delivered or the queue is
  // empty.
  for (;;) {
    UINT32 Id, Length;
    if (!VirtioPeek(&Card->Rx, &Id, &Length)) return EFI_NOT_READY;
    // The device supplies the Id, which must name a real slot before it becomes an offset.
    if (Id >= Card->Rx.Size) return EFI_DEVICE_ERROR;
    const UINT8* Frame = Card->Block + BLOCK_RX_SLOTS + SLOT * Id + NET_HEADER;
    // Length includes the virtio header: 72 means a 60-byte frame. A length of 12 or less, or of
    // 1536 or more, gives 0, and the frame is dropped below.
    const UINTN Size = Length > NET_HEADER ? (Length - NET_HEADER < SLOT - NET_HEADER ? Length - NET_HEADER : 0) : 0;
    ++Card->Statistics.RxTotalFrames;
    const bool Take = Size >= FRAME_HEADER && SnpFrameAccepted(Card->Mode, Frame);
    // The entry is not consumed here, so the caller can come back with a buffer of the size
    // reported and get the same frame.
    if (Take && *BufferSize < Size) {
      *BufferSize = Size;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Take) {
      memcpy(Buffer, Frame, Size);
      *BufferSize = Size;
      if (HeaderSize) *HeaderSize = FRAME_HEADER;
      if (DestAddr) memcpy(DestAddr->Addr, Frame, 6);
      if (SrcAddr) memcpy(SrcAddr->Addr, Frame + 6, 6);
      // Joined from network byte order: 08 00 becomes 0x0800.
      if (Protocol) *Protocol = UINT16(Frame[12] << 8 | Frame[13]);
      ++Card->Statistics.RxGoodFrames;
      Card->Statistics.RxTotalBytes += Size;
    } else {
      ++Card->Statistics.RxDroppedFrames;
    }
    // Consumes the entry VirtioPeek only looked at. This and the offer come after the copy,
    // because the device may overwrite the slot once it has it back.
    ++Card->Rx.LastUsed;
    VirtioOffer(Card->Pci, &Card->Rx, UINT16(Id));
    if (Take) return EFI_SUCCESS;
  }
}

void EFIAPI WaitNotify(EFI_EVENT Event, void* Context) {
  auto* Card = static_cast<VIRTIO_NET*>(Context);
  // The event can be polled in any state, but the receive queue is live only when initialized.
  if (Card->Mode.State != EfiSimpleNetworkInitialized) return;
  UINT32 Id, Length;
  // Signals without taking the frame, which stays for SnpReceive.
  if (VirtioPeek(&Card->Rx, &Id, &Length)) LibBootServices->SignalEvent(Event);
}

// Runs at TPL_NOTIFY as boot services end: the reset leaves the device with no buffer of ours.
void EFIAPI ExitNotify(EFI_EVENT, void* Context) { VirtioSetStatus(static_cast<VIRTIO_NET*>(Context)->Pci, 0); }

// ---- Binding ----------------------------------------------------------------------------------------------

EFI_STATUS EFIAPI VirtioNetSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  // Opening BY_DRIVER fails if another driver manages the card, and that error is returned as it
  // stands.
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  const bool Ours = VirtioPciMatches(PciIo, VIRTIO_MODERN_NET, VIRTIO_TRANSITIONAL_NET, VIRTIO_SUBSYSTEM_NET);
  // Closed whatever the match says, since VirtioNetStart opens the protocol again for itself.
  LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  return Ours ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Undoes a complete or half-built card, for Stop and for a failed Start. The events close first,
// so that neither notification can run on a card being taken apart.
void CardRelease(VIRTIO_NET* Card) {
  if (Card->ExitEvent) LibBootServices->CloseEvent(Card->ExitEvent);
  if (Card->Snp.WaitForPacket) LibBootServices->CloseEvent(Card->Snp.WaitForPacket);
  // The reset must precede the freeing of the block, or the device could still write into memory
  // that has a new owner. Without a common region there are no registers to reset through.
  if (Card->Pci.Common.Found) DeviceReset(Card);
  if (Card->Block) {
    Card->PciIo->Unmap(Card->PciIo, Card->BlockMapping);
    Card->PciIo->FreeBuffer(Card->PciIo, BLOCK_PAGES, Card->Block);
  }
  PoolFree(Card->Path);
  // Restored after the reset, which needs the card's memory decoding still enabled.
  Card->PciIo->Attributes(Card->PciIo, EfiPciIoAttributeOperationSet, Card->SavedAttributes, nullptr);
  Card->Signature = 0;
  PoolFree(Card);
}

EFI_STATUS BlockAllocate(VIRTIO_NET* Card) {
  void* Block = nullptr;
  TRY(Card->PciIo->AllocateBuffer(Card->PciIo, AllocateAnyPages, EfiBootServicesData, BLOCK_PAGES, &Block, 0));
  UINTN Bytes = BLOCK_PAGES * EFI_PAGE_SIZE;
  const EFI_STATUS Status = Card->PciIo->Map(Card->PciIo, EfiPciIoOperationBusMasterCommonBuffer, Block, &Bytes,
                                             &Card->BlockAddress, &Card->BlockMapping);
  // Map may cover less than was asked. The rings and slots need one whole mapping, so a shorter
  // one is undone and treated as a failure.
  if (EFI_ERROR(Status) || Bytes != BLOCK_PAGES * EFI_PAGE_SIZE) {
    if (!EFI_ERROR(Status)) Card->PciIo->Unmap(Card->PciIo, Card->BlockMapping);
    Card->PciIo->FreeBuffer(Card->PciIo, BLOCK_PAGES, Block);
    return EFI_OUT_OF_RESOURCES;
  }
  // Set only once the mapping stands, because CardRelease takes a non-null Block to mean both
  // unmap and free.
  Card->Block = static_cast<UINT8*>(Block);
  return EFI_SUCCESS;
}

void ModeFill(VIRTIO_NET* Card) {
  EFI_SIMPLE_NETWORK_MODE& Mode = Card->Mode;
  Mode = {};
  Mode.State = EfiSimpleNetworkStopped;
  Mode.HwAddressSize = 6;
  Mode.MediaHeaderSize = FRAME_HEADER;
  // Counts the payload alone; with MediaHeaderSize it adds up to the 1514 bytes SnpTransmit
  // accepts.
  Mode.MaxPacketSize = FRAME_MTU;
  Mode.ReceiveFilterMask = FILTERS_SUPPORTED;
  Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  for (UINT32 Index = 0; Index < 6; ++Index) {
    Mode.PermanentAddress.Addr[Index] = VirtioRead<UINT8>(Card->Pci, Card->Pci.Device, NET_CONFIG_MAC + Index);
  }
  Mode.CurrentAddress = Mode.PermanentAddress;
  memset(Mode.BroadcastAddress.Addr, 0xFF, 6);
  Mode.IfType = 1;
  Mode.MacAddressChangeable = TRUE;
  Mode.MultipleTxSupported = TRUE;
  Mode.MediaPresentSupported = TRUE;
  // An assumption until SnpInitialize or SnpGetStatus asks the device.
  Mode.MediaPresent = TRUE;
}

// The child's path is the controller's path without its end node, followed by a MAC node and a new
// end. A controller without a path gives just those two.
EFI_STATUS PathBuild(VIRTIO_NET* Card) {
  const EFI_DEVICE_PATH_PROTOCOL* Parent = DevPathOfHandle(Card->Controller);
  UINTN Size = 0;
  for (const auto* At = reinterpret_cast<const UINT8*>(Parent); Parent && !DevPathIsEndType(At);) {
    const UINT16 Length = DevPathNodeLength(At);
    // A node shorter than its own header could keep the walk from advancing, and the size limit
    // stops a path that never ends.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size > 0x10000) return EFI_DEVICE_ERROR;
    Size += Length;
    At += Length;
  }
  auto* Path = static_cast<UINT8*>(PoolAlloc(Size + sizeof(MAC_NODE_PATH)));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  if (Size) memcpy(Path, Parent, Size);
  MAC_NODE_PATH Tail{};
  // The node length is stored as two bytes, low first; the node is short enough for the high byte
  // to be 0.
  Tail.Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}};
  memcpy(Tail.Mac.MacAddress.Addr, Card->Mode.PermanentAddress.Addr, 6);
  Tail.Mac.IfType = 1;
  Tail.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  memcpy(Path + Size, &Tail, sizeof(Tail));
  // The card owns the path from here, and CardRelease frees it.
  Card->Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path);
  return EFI_SUCCESS;
}

// The cards that Start took, so that the controller's Stop finds its card once the child has gone.
constexpr UINTN CARDS_LARGEST = 16;
// A null entry is free. VirtioNetStart fills one and VirtioNetStop clears it.
VIRTIO_NET* Cards[CARDS_LARGEST];

EFI_STATUS EFIAPI VirtioNetStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  TRY(LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&PciIo),
                                    This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // Undone in reverse order on failure: Release, declared later, runs before Close, so CardRelease
  // still has PCI I/O open when it uses it.
  Defer Close([&] {
    LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
  });
  // Started counts the occupied entries of Cards, so passing this check guarantees the free entry
  // needed at the end.
  if (Driver.Started == CARDS_LARGEST) return EFI_OUT_OF_RESOURCES;
  auto* Card = static_cast<VIRTIO_NET*>(PoolAllocZeroed(sizeof(VIRTIO_NET)));
  if (!Card) return EFI_OUT_OF_RESOURCES;
  Card->Signature = VIRTIO_NET_SIGNATURE;
  Card->PciIo = PciIo;
  Card->Pci.PciIo = PciIo;
  Card->Controller = Controller;
  // Read before anything is enabled and before Release is armed, since CardRelease writes this
  // value back.
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Card->SavedAttributes);
  Defer Release([&] { CardRelease(Card); });
  TRY(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable,
                        EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr));
  // Addresses above 4 GB are a bonus, so a refusal is ignored.
  PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE, nullptr);
  if (!VirtioFindRegions(&Card->Pci)) return EFI_UNSUPPORTED;
  // Stops whatever an earlier user of the card left running before memory is shared with it.
  DeviceReset(Card);
  TRY(BlockAllocate(Card));
  ModeFill(Card);
  TRY(PathBuild(Card));
  // Must precede the creation of the wait event, which writes WaitForPacket into this same
  // structure.
  Card->Snp = {EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
               SnpStart,
               SnpStop,
               SnpInitialize,
               SnpReset,
               SnpShutdown,
               SnpReceiveFilters,
               SnpStationAddress,
               SnpStatistics,
               SnpMCastIpToMac,
               SnpNvData,
               SnpGetStatus,
               SnpTransmit,
               SnpReceive,
               nullptr,
               &Card->Mode};
  TRY(LibBootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, Card, &Card->Snp.WaitForPacket));
  TRY(LibBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, ExitNotify, Card, &Card->ExitEvent));
  // Child is still null, so this creates a new handle for the card's network interface.
  TRY(LibBootServices->InstallMultipleProtocolInterfaces(&Card->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Card->Path,
                                                         &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Card->Snp, nullptr));
  void* Parent;
  // Records the child as a user of the controller's PCI I/O, which is how the firmware knows to
  // pass it to VirtioNetStop.
  if (EFI_STATUS Status =
          LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Parent, This->DriverBindingHandle,
                                        Card->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      EFI_ERROR(Status)) {
    // The published interfaces point into the card and its path, so they must go before Release
    // frees both.
    LibBootServices->UninstallMultipleProtocolInterfaces(Card->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Card->Path,
                                                         &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Card->Snp, nullptr);
    return Status;
  }
  for (VIRTIO_NET*& Slot : Cards) {
    if (!Slot) {
      Slot = Card;
      break;
    }
  }
  // Success: the card now belongs to Cards, and the BY_DRIVER open lasts until VirtioNetStop
  // closes it.
  Release.Dismiss();
  Close.Dismiss();
  ++Driver.Started;
  return EFI_SUCCESS;
}

// The card is found from its child: Stop's own children, or the one child when Stop comes for the controller.
VIRTIO_NET* CardOfChild(EFI_HANDLE Child) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  if (EFI_ERROR(
          LibBootServices->HandleProtocol(Child, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(&Snp))))
    return nullptr;
  // The signature check turns away a handle whose network protocol came from another driver.
  return CardOf(Snp);
}

EFI_STATUS EFIAPI VirtioNetStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE* ChildHandleBuffer) {
  // Stopping takes two calls: one with the children, which removes their protocols, then one with
  // none, which releases the card.
  if (NumberOfChildren) {
    for (UINTN Index = 0; Index < NumberOfChildren; ++Index) {
      VIRTIO_NET* Card = CardOfChild(ChildHandleBuffer[Index]);
      if (!Card || Card->Controller != Controller) return EFI_DEVICE_ERROR;
      // The child's hold on PCI I/O is dropped before its protocols are removed. If the removal
      // fails because they are in use, the hold is taken again and the card goes on working.
      LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Card->Child);
      if (EFI_STATUS Status = LibBootServices->UninstallMultipleProtocolInterfaces(
              Card->Child, &EFI_DEVICE_PATH_PROTOCOL_GUID, Card->Path, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Card->Snp,
              nullptr);
          EFI_ERROR(Status)) {
        void* Parent;
        LibBootServices->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, &Parent, This->DriverBindingHandle,
                                      Card->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        return Status;
      }
      // Marks the card as ready for the second call, which looks for it by its controller.
      Card->Child = nullptr;
    }
    return EFI_SUCCESS;
  }
  for (VIRTIO_NET*& Slot : Cards) {
    // A card that still has its child does not match, so calling for the controller too early ends
    // in EFI_DEVICE_ERROR.
    if (Slot && Slot->Controller == Controller && !Slot->Child) {
      // Released before the protocol is closed, because CardRelease unmaps, frees and restores
      // attributes through it.
      CardRelease(Slot);
      Slot = nullptr;
      LibBootServices->CloseProtocol(Controller, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle, Controller);
      --Driver.Started;
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS VirtioNetDriverInstall(EFI_HANDLE ImageHandle) { return NetDriverInstall(ImageHandle, &Driver); }
EFI_STATUS VirtioNetDriverUninstall() { return NetDriverUninstall(&Driver); }
