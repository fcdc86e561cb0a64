// The managed network's records: a device per network card, a service per VLAN (or one untagged service), and
// an instance per child. Every routine here runs at TPL_CALLBACK unless it says otherwise.
#pragma once

#include "foundation/collections/lists.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/vlan_config.h"

constexpr UINTN MNP_ETHER_HEADER = 14;
constexpr UINTN MNP_VLAN_TAG = 4;
constexpr UINT16 MNP_ETHER_TYPE_VLAN = 0x8100;
constexpr UINT16 MNP_VLAN_ID_LARGEST = 4094;
// Frames that wait for a receive token, per instance; the oldest goes first when more arrive.
constexpr UINTN MNP_WAITING_LARGEST = 128;
// Frames taken from the card in one poll, so that a flood cannot hold the CPU.
constexpr UINTN MNP_POLL_BATCH = 64;
constexpr UINT64 MNP_POLL_PERIOD = 100000;  // 10 ms, in 100 ns units

struct MNP_SERVICE;

struct MNP_DEVICE {
  UINT64 Signature;
  EFI_HANDLE Controller;
  EFI_HANDLE DriverHandle;
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp;
  EFI_VLAN_CONFIG_PROTOCOL VlanConfig;
  LIST_LINK Services;
  LIST_LINK Recycled;  // frames given back by their receivers, freed outside the recycle notify
  EFI_EVENT PollTimer;
  bool TimerRunning;
  bool Polling;
  UINT8* RxBuffer;
  UINT8* TxBuffer;
  UINTN BufferSize;
  UINT64 Ticks;  // poll-timer ticks, the clock of the waiting queues
};

struct MNP_SERVICE {
  LIST_LINK Link;
  UINT64 Signature;
  MNP_DEVICE* Device;
  EFI_SERVICE_BINDING_PROTOCOL Binding;
  UINT16 VlanId;  // 0: untagged, on the controller's own handle
  UINT8 Priority;
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL* Path;  // of a VLAN's handle; pool
  LIST_LINK Instances;
};

struct MNP_INSTANCE {
  LIST_LINK Link;
  UINT64 Signature;
  MNP_SERVICE* Service;
  EFI_HANDLE Handle;
  EFI_MANAGED_NETWORK_PROTOCOL Protocol;
  bool Configured;
  bool Destroying;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  LIST_LINK Tokens;   // MNP_TOKEN: receive tokens posted
  LIST_LINK Waiting;  // MNP_FRAME: received, no token yet
  UINTN WaitingCount;
  LIST_LINK Delivered;  // MNP_FRAME: handed to the receiver, not yet recycled
  LIST_LINK Groups;     // MNP_GROUP
};

struct MNP_TOKEN {
  LIST_LINK Link;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN* Token;
};

struct MNP_GROUP {
  LIST_LINK Link;
  EFI_MAC_ADDRESS Address;
};

// One copy of a received frame for one instance. The receiver may write to it (headers are swapped in place).
struct MNP_FRAME {
  LIST_LINK Link;
  MNP_INSTANCE* Instance;  // NULL once recycled
  MNP_DEVICE* Device;
  EFI_MANAGED_NETWORK_RECEIVE_DATA RxData;
  UINT64 Arrived;  // in poll ticks
  UINT32 Size;
  UINT8 Bytes[];
};

constexpr UINT64 MNP_INSTANCE_SIGNATURE = SIGNATURE_64('M', 'n', 'p', 'C', 'h', 'i', 'l', 'd');
constexpr UINT64 MNP_SERVICE_SIGNATURE = SIGNATURE_64('M', 'n', 'p', 'S', 'e', 'r', 'v', 'e');

// ---- The instance (mnp_io.cpp) ------------------------------------------------------------------------------

void MnpInstanceInit(MNP_INSTANCE* Instance, MNP_SERVICE* Service);
// Aborts the tokens, drops the waiting frames and the groups, and unconfigures.
void MnpInstanceReset(MNP_INSTANCE* Instance);
// Also frees the frames still held by the receiver: it is going away.
void MnpInstanceRelease(MNP_INSTANCE* Instance);

// Takes what the card has, delivers it and runs the deferred calls. Guarded against re-entry.
void MnpDevicePoll(MNP_DEVICE* Device);
// Starts or stops the poll timer, and sets the card's receive filters, after a change of configurations.
void MnpDeviceRefresh(MNP_DEVICE* Device);
// Frees frames that receivers recycled. Not from a recycle notify.
void MnpDeviceFreeRecycled(MNP_DEVICE* Device);
EFI_STATUS MnpPollTimerCreate(MNP_DEVICE* Device);
