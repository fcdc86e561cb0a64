// A small IPv4 service for the layers above it: children with one station address, datagrams out recorded
// and handed to a scripted peer, datagrams in queued until Poll delivers them; and, when asked for, the
// interface's IPv4 configuration protocol with its items held in memory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"
#include "uefi/system_table.h"

using BYTES = std::vector<UINT8>;

struct IP4_DATAGRAM {
  EFI_IPv4_ADDRESS Source;
  EFI_IPv4_ADDRESS Destination;
  UINT8 Protocol;
  BYTES Payload;
};

struct FAKE_IP4_CHILD;

class FakeIp4 {
 public:
  static constexpr EFI_IPv4_ADDRESS STATION = {{192, 168, 7, 10}};
  static constexpr EFI_IPv4_ADDRESS PEER = {{192, 168, 7, 1}};

  FakeIp4() = default;
  ~FakeIp4();
  FakeIp4(const FakeIp4&) = delete;
  FakeIp4& operator=(const FakeIp4&) = delete;

  // Installs the service binding (and the configuration protocol with WithConfig) on Card, a new handle when
  // Card is NULL; Uninstall destroys what is left and removes them.
  EFI_STATUS Install(EFI_BOOT_SERVICES* BootServices, EFI_HANDLE Card, bool WithConfig = false);
  EFI_STATUS Uninstall();

  // Queues a datagram for the children of its protocol, delivered on the next Poll or Receive.
  void Inject(const IP4_DATAGRAM& Datagram);
  // A UDP datagram with a correct checksum (or Checksum when it is given).
  static BYTES Udp(UINT16 SourcePort, UINT16 DestinationPort, const BYTES& Data, int Checksum = -1,
                   const EFI_IPv4_ADDRESS& Source = PEER, const EFI_IPv4_ADDRESS& Destination = STATION);

  std::vector<IP4_DATAGRAM> Sent;
  // Called for every datagram sent, after it is recorded.
  std::function<void(const IP4_DATAGRAM&)> Peer;
  // Set: the default address is missing, and Configure with it answers EFI_NO_MAPPING.
  bool NoMapping = false;
  // Transmits after this many fail with EFI_DEVICE_ERROR (-1: none fails).
  int SendsBeforeFailure = -1;
  // Delivered payloads are cut into fragments of this size (0: one fragment).
  size_t FragmentSize = 0;
  // Children configured with the default address, so far.
  size_t DefaultConfigures = 0;

  // The configuration protocol's items.
  struct CONFIG_ITEMS {
    std::u16string Name = u"eth0";
    EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
    EFI_IPv4_ADDRESS Station = STATION;
    EFI_IPv4_ADDRESS Mask = {{255, 255, 255, 0}};
    std::vector<EFI_IP4_ROUTE_TABLE> Routes;
    std::vector<EFI_IPv4_ADDRESS> Dns;
    std::vector<std::pair<EFI_IP4_CONFIG2_DATA_TYPE, BYTES>> Sets;  // every SetData, in order
    std::vector<EFI_EVENT> AddressEvents;
  } Items;
  EFI_IP4_CONFIG2_PROTOCOL Config2{};
  bool HasConfig = false;
  size_t ChildCount() const { return Children.size(); }

  // For the children's routines.
  EFI_BOOT_SERVICES* Bs = nullptr;
  EFI_HANDLE Card = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  std::vector<FAKE_IP4_CHILD*> Children;  // owned
  std::vector<IP4_DATAGRAM> Queue;
  void DeliverQueued();
};
