// A DXE core on the process board with the frame pipe's card and the network image loaded and connected; the
// test plays the peer at the pipe's far end.
#pragma once

#include <vector>

#include "support/core_test.h"
#include "uefi/network/managed_network.h"

using FRAME = std::vector<UINT8>;

constexpr UINT8 OUR_MAC[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr UINT8 PEER_MAC[6] = {0x52, 0x54, 0x00, 0xAA, 0xBB, 0xCC};
constexpr UINT8 BROADCAST_MAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An Ethernet frame; a VLAN tag goes in when Tci is given.
FRAME EtherFrame(const UINT8 (&Destination)[6], UINT16 Type, const FRAME& Payload, int Tci = -1,
                 const UINT8 (&Source)[6] = PEER_MAC);

class NetworkTest : public CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A child of the managed-network service on Service (the card when NULL).
  EFI_MANAGED_NETWORK_PROTOCOL* MnpChild(EFI_HANDLE Service = nullptr, EFI_HANDLE* Child = nullptr);
  EFI_MANAGED_NETWORK_CONFIG_DATA IpConfig(UINT16 Type = 0x0800);
  void Deliver(const FRAME& Frame);
  EFI_EVENT NewEvent();
  bool Signalled(EFI_EVENT Event);

  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Card = nullptr;
  std::vector<FRAME> Sent;  // what the firmware transmitted, in order
  std::vector<EFI_EVENT> Events;
  bool Unload = true;
};
