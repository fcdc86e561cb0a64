// The process board's network card: a pipe of Ethernet frames with simple network on the firmware's side and a
// peer at the far end that the test scripts. Frames the firmware transmits go to the peer at once; frames the
// peer delivers wait in a bounded queue until the firmware receives them, like a card's receive ring.
#pragma once

#include "uefi/network/simple_network.h"
#include "uefi/system_table.h"

constexpr UINTN PROCESS_FRAME_HEADER = 14;
constexpr UINTN PROCESS_FRAME_MTU = 1500;
constexpr UINTN PROCESS_FRAME_LARGEST = PROCESS_FRAME_HEADER + PROCESS_FRAME_MTU;
constexpr UINTN PROCESS_FRAME_QUEUE = 64;
// The card sits at PciRoot(0x0)/Pci(0x10,0x0)/MAC(...).
constexpr UINT8 PROCESS_FRAME_PCI_DEVICE = 0x10;

// Called with every frame the firmware transmits, from within Transmit (at the caller's TPL).
using PROCESS_FRAME_PEER = void (*)(void* Context, const UINT8* Frame, UINTN Size);

// Forgets the queue, the peer and the counters; the link is up and the address 52:54:00:12:34:56 again.
void ProcessFramePipeReset();
void ProcessFramePipeSetPeer(PROCESS_FRAME_PEER Peer, void* Context);
// Pulls (false) or plugs (true) the cable; frames delivered while it is out are lost.
void ProcessFramePipeSetLink(bool Up);
// Queues a frame towards the firmware. False when it is dropped: the link is down, the queue is full, or the
// frame is longer than the card takes.
bool ProcessFramePipeDeliver(const void* Frame, UINTN Size);
// Frames delivered that the firmware has not received yet.
UINTN ProcessFramePipeWaiting();
// Installs the card's handle, with its device path and simple network. It suits ProcessDeviceAdd.
EFI_STATUS ProcessFramePipeInstall(EFI_SYSTEM_TABLE* SystemTable);
// The card's simple network, for tests; NULL before it is installed.
EFI_SIMPLE_NETWORK_PROTOCOL* ProcessFramePipeSnp();
