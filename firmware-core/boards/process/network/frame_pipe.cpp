// The frame pipe's card: simple network over a bounded queue of frames, with receive filters, multicast, a
// link that tests may pull, and the transmit buffers handed back through GetStatus.
#include "firmware-core/boards/process/network/frame_pipe.h"

#include <string.h>

#include "firmware-core/network/common/snp_common.h"
#include "uefi/device-path/device_path.h"

namespace {

// Models a network card whose whole state is the single static Card. ProcessFramePipeInstall fills
// in the protocol and publishes it; the firmware then calls SnpStart and SnpInitialize before it
// can send or receive. A sent frame goes straight to the peer, and its buffer waits in Recycled
// until SnpGetStatus returns it. A frame from the peer enters Queue through
// ProcessFramePipeDeliver and leaves through SnpReceive, which applies the filters. WaitNotify
// signals the wait event while frames are queued.
struct FRAME {
  UINT16 Size;
  UINT8 Bytes[PROCESS_FRAME_LARGEST];
};

#pragma pack(push, 1)
// Packed so that the nodes touch: a reader finds the next node by the length of the one before.
struct CARD_PATH {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  MAC_ADDR_DEVICE_PATH Mac;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The number of sent buffers the firmware may leave uncollected before SnpTransmit refuses more.
constexpr UINTN RECYCLE_SLOTS = 32;

struct CARD {
  EFI_BOOT_SERVICES* Bs;
  EFI_HANDLE Handle;
  EFI_SIMPLE_NETWORK_PROTOCOL Snp;
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_NETWORK_STATISTICS Statistics;
  CARD_PATH Path;
  bool Installed;
  bool LinkUp;
  UINT8 Address[6];
  PROCESS_FRAME_PEER Peer;
  void* PeerContext;
  FRAME Queue[PROCESS_FRAME_QUEUE];
  // Head is the oldest frame's index and Count the number queued; the next free slot is (Head +
  // Count) % PROCESS_FRAME_QUEUE.
  UINTN Head, Count;
  // Sent buffers, oldest first. They belong to the caller; just the pointers are kept.
  void* Recycled[RECYCLE_SLOTS];
  UINTN RecycledCount;
};

// Members not named here start as zero, which makes the state stopped and the card not installed.
CARD Card = {.LinkUp = true, .Address = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};

constexpr UINT32 FILTERS_SUPPORTED = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                                     EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                                     EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

bool Initialized() { return Card.Mode.State == EfiSimpleNetworkInitialized; }

// Gate for the calls that need an initialized card: a stopped card gives EFI_NOT_STARTED, one
// started but not initialized EFI_DEVICE_ERROR.
EFI_STATUS StateCheck(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  if (This != &Card.Snp) return EFI_INVALID_PARAMETER;
  if (Card.Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  return Initialized() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Rebuilds the mode from Card but carries State over, so the caller must set State first. Filters
// and the multicast list end up empty.
void ModeFill() {
  EFI_SIMPLE_NETWORK_MODE& Mode = Card.Mode;
  const EFI_SIMPLE_NETWORK_STATE State = Mode.State;
  Mode = {};
  Mode.State = State;
  Mode.HwAddressSize = 6;
  Mode.MediaHeaderSize = PROCESS_FRAME_HEADER;
  Mode.MaxPacketSize = PROCESS_FRAME_MTU;
  Mode.ReceiveFilterMask = FILTERS_SUPPORTED;
  Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  memcpy(Mode.CurrentAddress.Addr, Card.Address, 6);
  memcpy(Mode.PermanentAddress.Addr, Card.Address, 6);
  memset(Mode.BroadcastAddress.Addr, 0xFF, 6);
  Mode.IfType = 1;  // Ethernet
  Mode.MacAddressChangeable = TRUE;
  Mode.MultipleTxSupported = TRUE;
  Mode.MediaPresentSupported = TRUE;
  Mode.MediaPresent = Card.LinkUp;
}

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  if (This != &Card.Snp) return EFI_INVALID_PARAMETER;
  if (Card.Mode.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  Card.Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  if (This != &Card.Snp) return EFI_INVALID_PARAMETER;
  if (Card.Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // An initialized card must go through SnpShutdown before it can stop.
  if (Initialized()) return EFI_DEVICE_ERROR;
  Card.Mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN, UINTN) {
  if (This != &Card.Snp) return EFI_INVALID_PARAMETER;
  if (Card.Mode.State == EfiSimpleNetworkStopped) return EFI_NOT_STARTED;
  // A repeated call succeeds and leaves the filters as they are.
  if (Initialized()) return EFI_SUCCESS;
  Card.Mode.State = EfiSimpleNetworkInitialized;
  Card.Mode.ReceiveFilterSetting = 0;
  Card.Mode.MCastFilterCount = 0;
  Card.Mode.MediaPresent = Card.LinkUp;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN) { return StateCheck(This); }

EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  Card.Mode.State = EfiSimpleNetworkStarted;
  Card.Mode.ReceiveFilterSetting = 0;
  Card.Mode.MCastFilterCount = 0;
  // Buffers not yet collected are forgotten here; SnpGetStatus will not return them after a
  // shutdown.
  Card.RecycledCount = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS* MCastFilter) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  // All arguments are checked before the mode changes, so a refused call leaves the filters as
  // they were.
  if ((Enable | Disable) & ~FILTERS_SUPPORTED) return EFI_INVALID_PARAMETER;
  // A list is kept whatever the filters enabled: it must fit the mode's, whether or not multicast is on.
  if (!ResetMCastFilter && (MCastFilterCnt > MAX_MCAST_FILTER_CNT || (MCastFilterCnt && !MCastFilter)))
    return EFI_INVALID_PARAMETER;
  for (UINTN Index = 0; !ResetMCastFilter && Index < MCastFilterCnt && MCastFilter; ++Index) {
    // The lowest bit of the first byte marks a group address; a list holding a unicast address is
    // refused whole.
    if (!(MCastFilter[Index].Addr[0] & 1)) return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_MODE& Mode = Card.Mode;
  // Disable wins over Enable when both name a bit: from 0x01, Enable 0x06 and Disable 0x02 leave
  // 0x05.
  Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    Mode.MCastFilterCount = 0;
    // An empty list has nothing to match, so the reset also clears a multicast bit that Enable has
    // just set.
    Mode.ReceiveFilterSetting &= ~EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  } else if (MCastFilterCnt) {
    // The new list replaces the old one. A count of 0 without a reset does not get here and keeps
    // the old list.
    Mode.MCastFilterCount = UINT32(MCastFilterCnt);
    for (UINTN Index = 0; Index < MCastFilterCnt; ++Index) Mode.MCastFilter[Index] = MCastFilter[Index];
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN Reset, EFI_MAC_ADDRESS* New) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  if (!Reset && !New) return EFI_INVALID_PARAMETER;
  if (!Reset && (New->Addr[0] & 1)) return EFI_INVALID_PARAMETER;
  // Changes the mode alone; Card.Address keeps the address that the next install starts from.
  Card.Mode.CurrentAddress = Reset ? Card.Mode.PermanentAddress : *New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN Reset, UINTN* StatisticsSize,
                                EFI_NETWORK_STATISTICS* Table) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  return SnpStatisticsCopy(&Card.Statistics, Reset, StatisticsSize, Table);
}

EFI_STATUS EFIAPI SnpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN IPv6, EFI_IP_ADDRESS* Ip,
                                  EFI_MAC_ADDRESS* Mac) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  return SnpMulticastMac(IPv6, Ip, Mac);
}

EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL* This, BOOLEAN, UINTN, UINTN, void*) {
  const EFI_STATUS Status = StateCheck(This);
  // There is no NVRAM to access, but a wrong state is reported first.
  return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32* InterruptStatus, void** TxBuf) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  Card.Mode.MediaPresent = Card.LinkUp;
  // Tells of queued frames before filtering, so SnpReceive may still answer EFI_NOT_READY. Reading
  // the status does not clear it.
  if (InterruptStatus) *InterruptStatus = Card.Count ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0;
  if (TxBuf) {
    *TxBuf = nullptr;
    // Hands back one buffer per call, in the order sent, so a caller with several outstanding must
    // call again until it gets null. Without TxBuf none is taken.
    if (Card.RecycledCount) {
      *TxBuf = Card.Recycled[0];
      --Card.RecycledCount;
      memmove(Card.Recycled, Card.Recycled + 1, Card.RecycledCount * sizeof(void*));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN HeaderSize, UINTN BufferSize, void* Buffer,
                              EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr, UINT16* Protocol) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  if (!Buffer) return EFI_INVALID_PARAMETER;
  if (HeaderSize) {
    // A nonzero HeaderSize asks the card to write the Ethernet header, which needs a destination
    // and a protocol; a missing source falls back to the current address.
    if (HeaderSize != PROCESS_FRAME_HEADER || !DestAddr || !Protocol) return EFI_INVALID_PARAMETER;
  }
  // BufferSize includes the header, so this check also keeps the 14 header bytes written below
  // inside the buffer.
  if (BufferSize < PROCESS_FRAME_HEADER) return EFI_BUFFER_TOO_SMALL;
  if (BufferSize > PROCESS_FRAME_LARGEST) return EFI_INVALID_PARAMETER;
  // With 32 buffers uncollected the next send is refused, before anything is written or counted,
  // until SnpGetStatus frees a slot.
  if (Card.RecycledCount == RECYCLE_SLOTS) return EFI_NOT_READY;
  auto* Bytes = static_cast<UINT8*>(Buffer);
  if (HeaderSize) {
    memcpy(Bytes, DestAddr->Addr, 6);
    memcpy(Bytes + 6, (SrcAddr ? SrcAddr : &Card.Mode.CurrentAddress)->Addr, 6);
    // The protocol goes out high byte first: 0x0800 becomes 08 00.
    Bytes[12] = UINT8(*Protocol >> 8);
    Bytes[13] = UINT8(*Protocol);
  }
  ++Card.Statistics.TxTotalFrames;
  Card.Statistics.TxTotalBytes += BufferSize;
  // Recorded before the link is looked at, so the buffer of a frame lost to a pulled cable comes
  // back too.
  Card.Recycled[Card.RecycledCount++] = Buffer;
  if (!Card.LinkUp) {
    ++Card.Statistics.TxDroppedFrames;
    return EFI_SUCCESS;
  }
  ++Card.Statistics.TxGoodFrames;
  // Runs last, with the counters and the recycle list settled, so the peer may answer from within
  // the call through ProcessFramePipeDeliver.
  if (Card.Peer) Card.Peer(Card.PeerContext, Bytes, BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN* HeaderSize, UINTN* BufferSize, void* Buffer,
                             EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr, UINT16* Protocol) {
  if (EFI_STATUS Status = StateCheck(This); EFI_ERROR(Status)) return Status;
  if (!BufferSize || !Buffer) return EFI_INVALID_PARAMETER;
  // The filters apply as frames leave the queue, so that a frame the card does not want is never seen.
  while (Card.Count) {
    FRAME& Frame = Card.Queue[Card.Head];
    // The filter needs the 6 bytes of the destination address, so a shorter frame is dropped
    // unseen.
    if (Frame.Size >= 6 && SnpFrameAccepted(Card.Mode, Frame.Bytes)) break;
    Card.Head = (Card.Head + 1) % PROCESS_FRAME_QUEUE;
    --Card.Count;
    ++Card.Statistics.RxDroppedFrames;
  }
  if (!Card.Count) return EFI_NOT_READY;
  FRAME& Frame = Card.Queue[Card.Head];
  // The frame stays at the head and the needed size is returned, so the caller can try again with
  // a larger buffer.
  if (*BufferSize < Frame.Size) {
    *BufferSize = Frame.Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, Frame.Bytes, Frame.Size);
  *BufferSize = Frame.Size;
  if (HeaderSize) *HeaderSize = PROCESS_FRAME_HEADER;
  // A frame shorter than a header leaves the address and protocol outputs untouched.
  if (Frame.Size >= PROCESS_FRAME_HEADER) {
    if (DestAddr) memcpy(DestAddr->Addr, Frame.Bytes, 6);
    if (SrcAddr) memcpy(SrcAddr->Addr, Frame.Bytes + 6, 6);
    if (Protocol) *Protocol = UINT16(Frame.Bytes[12] << 8 | Frame.Bytes[13]);
  }
  Card.Head = (Card.Head + 1) % PROCESS_FRAME_QUEUE;
  --Card.Count;
  ++Card.Statistics.RxGoodFrames;
  // BufferSize holds the frame's size by now, not the caller's capacity.
  Card.Statistics.RxTotalBytes += *BufferSize;
  return EFI_SUCCESS;
}

// Called when someone waits on or checks the event. It signals without taking a frame, so the
// event fires again as long as one is queued.
void EFIAPI WaitNotify(EFI_EVENT Event, void*) {
  if (Initialized() && Card.Count) Card.Bs->SignalEvent(Event);
}

}  // namespace

// Also clears the protocol table and the installed flag, so ProcessFramePipeSnp gives null until
// the next install.
void ProcessFramePipeReset() { Card = {.LinkUp = true, .Address = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}; }

void ProcessFramePipeSetPeer(PROCESS_FRAME_PEER Peer, void* Context) {
  Card.Peer = Peer;
  Card.PeerContext = Context;
}

void ProcessFramePipeSetLink(bool Up) {
  Card.LinkUp = Up;
  // Frames already queued are lost with the link. Head may stay, since slots are counted from it.
  // The mode's MediaPresent follows at the next SnpGetStatus or SnpInitialize.
  if (!Up) Card.Count = 0;
}

bool ProcessFramePipeDeliver(const void* Frame, UINTN Size) {
  ++Card.Statistics.RxTotalFrames;
  // An oversize frame has its own counter and is not counted as dropped.
  if (Size > PROCESS_FRAME_LARGEST) {
    ++Card.Statistics.RxOversizeFrames;
    return false;
  }
  // Frames that arrive before SnpInitialize are lost as well, not kept for later.
  if (!Card.LinkUp || !Initialized() || Card.Count == PROCESS_FRAME_QUEUE) {
    ++Card.Statistics.RxDroppedFrames;
    return false;
  }
  // The free slot wraps past the end: with Head 62 and Count 3 it is 65 % 64 = 1.
  FRAME& Slot = Card.Queue[(Card.Head + Card.Count) % PROCESS_FRAME_QUEUE];
  Slot.Size = UINT16(Size);
  // An empty frame may come with a null pointer, so nothing is copied. It still takes a slot until
  // SnpReceive drops it.
  if (Size) memcpy(Slot.Bytes, Frame, Size);
  ++Card.Count;
  return true;
}

// Counts frames before the filters, so some of these may yet be dropped.
UINTN ProcessFramePipeWaiting() { return Card.Count; }

// Peer, link and statistics are left alone, so a test may set the peer or pull the cable before
// installing.
EFI_STATUS ProcessFramePipeInstall(EFI_SYSTEM_TABLE* SystemTable) {
  Card.Bs = SystemTable->BootServices;
  Card.Snp = {EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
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
              &Card.Mode};
  Card.Mode.State = EfiSimpleNetworkStopped;
  ModeFill();
  Card.Count = Card.Head = Card.RecycledCount = 0;
  Card.Path.Root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, 0x0A0341D0, 0};  // PNP0A03
  Card.Path.Pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, PROCESS_FRAME_PCI_DEVICE};
  Card.Path.Mac = {};
  Card.Path.Mac.Header = {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}};
  memcpy(Card.Path.Mac.MacAddress.Addr, Card.Address, 6);
  Card.Path.Mac.IfType = 1;
  Card.Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  // Must follow the assignment to Card.Snp above, which would otherwise overwrite the event with
  // null.
  EFI_STATUS Status = Card.Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, nullptr, &Card.Snp.WaitForPacket);
  if (EFI_ERROR(Status)) return Status;
  Card.Handle = nullptr;
  Status = Card.Bs->InstallMultipleProtocolInterfaces(&Card.Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Card.Path,
                                                      &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Card.Snp, nullptr);
  Card.Installed = !EFI_ERROR(Status);
  return Status;
}

EFI_SIMPLE_NETWORK_PROTOCOL* ProcessFramePipeSnp() { return Card.Installed ? &Card.Snp : nullptr; }
