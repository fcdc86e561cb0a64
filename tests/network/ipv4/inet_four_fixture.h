// InetFour over the network core and the frame pipe: the test is the peer at the far end, answering ARP for its
// address and building the IPv4 datagrams it sends.
#pragma once

#include <functional>

#include "firmware-core/network/network_fixture.h"
#include "uefi/network/ip4.h"
#include "uefi/network/ip4_config2.h"

constexpr UINT8 OUR_IP[4] = {192, 168, 7, 10};
constexpr UINT8 PEER_IP[4] = {192, 168, 7, 1};
constexpr UINT8 MASK_24[4] = {255, 255, 255, 0};

struct DATAGRAM {
  UINT8 Protocol = 17;
  const UINT8* Source = PEER_IP;
  const UINT8* Destination = OUR_IP;
  UINT16 Id = 0x1234;
  UINT16 Fragment = 0;  // flags and offset in 8-byte units
  FRAME Options;
  FRAME Payload;
  UINT8 Ttl = 64;
};

// The IPv4 datagram with a correct header checksum.
FRAME Ip4Datagram(const DATAGRAM& Datagram);
// An echo request (or any ICMP message of Type) with a correct checksum.
FRAME IcmpMessage(UINT8 Type, UINT8 Code, UINT16 Id, UINT16 Sequence, const FRAME& Data);
UINT16 InternetChecksum(const UINT8* Bytes, size_t Length);

// A transmit whose data, options and token live as long as the record.
struct TRANSMIT {
  FRAME Data;
  FRAME Options;
  EFI_IP4_TRANSMIT_DATA Tx{};
  EFI_IP4_COMPLETION_TOKEN Token{};
};

class InetFourTest : public NetworkTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  EFI_IP4_CONFIG2_PROTOCOL* Config2();
  // Static policy and OUR_IP/24 through the configuration protocol.
  void ConfigureStatic();
  EFI_IP4_PROTOCOL* Ip4Child(EFI_HANDLE* Child = nullptr);
  EFI_STATUS DestroyIp4Child(EFI_HANDLE Child);
  EFI_IP4_CONFIG_DATA InstanceConfig(UINT8 Protocol = 17);
  // Lets the machine run (timers, background polling) for the given number of 100 ms steps, or until Done.
  void Run(int Steps, const std::function<bool()>& Done = nullptr);
  // Runs until Event is signalled (and takes the signal), or the steps run out.
  bool WaitSignalled(EFI_EVENT Event, int Steps = 20);
  // IPv4 datagrams the firmware sent (without their Ethernet header) that Match accepts.
  std::vector<FRAME> SentDatagrams(const std::function<bool(const FRAME&)>& Match = nullptr) const;
  // Fills Send's transmit data and token (with a new event) and hands it to Transmit.
  EFI_STATUS Transmit(EFI_IP4_PROTOCOL* Ip4, TRANSMIT& Send, const UINT8* To = PEER_IP);
  void DeliverIp(const FRAME& Datagram, const UINT8 (&Destination)[6] = OUR_MAC);

  EFI_HANDLE InetFour = nullptr;
  bool AnswerArp = true;
  // Called for every IPv4 datagram the firmware sends; it may answer.
  std::function<void(const FRAME& Datagram)> OnDatagram;
};

// With the static address configured and one IPv4 child, destroyed again at the end.
class InetFourChildTest : public InetFourTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  EFI_HANDLE Child = nullptr;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
};
