// A small IPv4 service for the layers above it: children with one station address, datagrams out recorded
// and handed to a scripted peer, datagrams in queued until Poll or a posted receive delivers them.
#pragma once

#include <functional>
#include <vector>

#include "firmware-core/network/network_fixture.h"
#include "uefi/ip4.h"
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

  // Installs the service binding on Card; Uninstall destroys what is left and removes it.
  EFI_STATUS Install(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Card);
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
  size_t ChildCount() const { return Children.size(); }

  // For the children's routines.
  EFI_BOOT_SERVICES* Bs = nullptr;
  EFI_HANDLE Card = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL Binding{};
  std::vector<FAKE_IP4_CHILD*> Children;  // owned
  std::vector<IP4_DATAGRAM> Queue;
  void DeliverQueued();
};

// The network image over the fake IPv4 service: UDP and MTFTP started on the card.

class UdpStackTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    ASSERT_EQ(Ip.Install(Bs(), Card), EFI_SUCCESS);
    ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(Ip.Uninstall(), EFI_SUCCESS);
    NetworkTest::TearDown();
  }
  // A child of Service's binding on the card and its protocol.
  template <typename PROTOCOL>
  PROTOCOL* Child(const EFI_GUID& Service, const EFI_GUID& Protocol, EFI_HANDLE* Handle = nullptr) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Card, &Service, reinterpret_cast<void**>(&Binding)))) return nullptr;
    EFI_HANDLE Made = nullptr;
    if (EFI_ERROR(Binding->CreateChild(Binding, &Made))) return nullptr;
    if (Handle) *Handle = Made;
    PROTOCOL* Interface = nullptr;
    Bs()->HandleProtocol(Made, &Protocol, reinterpret_cast<void**>(&Interface));
    return Interface;
  }
  EFI_STATUS DestroyChild(const EFI_GUID& Service, EFI_HANDLE Handle) {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Card, &Service, reinterpret_cast<void**>(&Binding)))) return EFI_NOT_FOUND;
    return Binding->DestroyChild(Binding, Handle);
  }

  FakeIp4 Ip;
};
