// The InetFour fixture: images loaded and connected, and a peer that answers ARP.
#include "network/ipv4/inet_four_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "firmware-core/boards/process/network/frame_pipe.h"

// Adds the bytes as big-endian 16-bit words, an odd last byte counting as the high half. The
// folding has to loop because a fold can carry again: 0x1FFFF becomes 0x10000 and then 1. The
// result is a plain number, so callers store its high byte first.
UINT16 InternetChecksum(const UINT8* Bytes, size_t Length) {
  UINT32 Sum = 0;
  for (size_t Index = 0; Index + 1 < Length; Index += 2) Sum += UINT32(Bytes[Index]) << 8 | Bytes[Index + 1];
  if (Length % 2) Sum += UINT32(Bytes[Length - 1]) << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return UINT16(~Sum);
}

FRAME Ip4Datagram(const DATAGRAM& Datagram) {
  // Options must fill whole 32-bit words, since the first byte holds the length divided by 4: 8
  // bytes of options give 28 / 4 = 7, so 0x47.
  const size_t HeadLen = 20 + Datagram.Options.size();
  const size_t Total = HeadLen + Datagram.Payload.size();
  FRAME Ip = {UINT8(0x40 | HeadLen / 4),
              0,
              UINT8(Total >> 8),
              UINT8(Total),
              UINT8(Datagram.Id >> 8),
              UINT8(Datagram.Id),
              UINT8(Datagram.Fragment >> 8),
              UINT8(Datagram.Fragment),
              Datagram.Ttl,
              Datagram.Protocol,
              0,
              0};
  Ip.insert(Ip.end(), Datagram.Source, Datagram.Source + 4);
  Ip.insert(Ip.end(), Datagram.Destination, Datagram.Destination + 4);
  Ip.insert(Ip.end(), Datagram.Options.begin(), Datagram.Options.end());
  // The checksum bytes are still zero here and the payload is not yet in, so the sum covers just
  // the header and its options.
  const UINT16 Sum = InternetChecksum(Ip.data(), HeadLen);
  Ip[10] = UINT8(Sum >> 8);
  Ip[11] = UINT8(Sum);
  Ip.insert(Ip.end(), Datagram.Payload.begin(), Datagram.Payload.end());
  return Ip;
}

// Unlike the IPv4 header's, this checksum covers the data too, so it is taken once everything is
// in place. Error messages have no id or sequence; callers pass 0 for those four bytes.
FRAME IcmpMessage(UINT8 Type, UINT8 Code, UINT16 Id, UINT16 Sequence, const FRAME& Data) {
  FRAME Message = {Type, Code, 0, 0, UINT8(Id >> 8), UINT8(Id), UINT8(Sequence >> 8), UINT8(Sequence)};
  Message.insert(Message.end(), Data.begin(), Data.end());
  const UINT16 Sum = InternetChecksum(Message.data(), Message.size());
  Message[2] = UINT8(Sum >> 8);
  Message[3] = UINT8(Sum);
  return Message;
}

namespace {

// A file that cannot be opened gives an empty vector, which SetUp turns into a failure naming the
// path.
std::vector<UINT8> ReadFileBytes(const char* Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// The 28-byte ARP body: Ethernet and IPv4 types, address sizes 6 and 4, operation 2 (reply), then
// the peer as sender and the asking host as target.
FRAME ArpReply(const UINT8* TargetMac, const UINT8* TargetIp) {
  FRAME Arp = {0, 1, 8, 0, 6, 4, 0, 2};
  Arp.insert(Arp.end(), PEER_MAC, PEER_MAC + 6);
  Arp.insert(Arp.end(), PEER_IP, PEER_IP + 4);
  Arp.insert(Arp.end(), TargetMac, TargetMac + 6);
  Arp.insert(Arp.end(), TargetIp, TargetIp + 4);
  return Arp;
}

}  // namespace

void InetFourTest::SetUp() {
  NetworkTest::SetUp();
  // A failed ASSERT in the base only returns from the base's SetUp, so this one has to stop by
  // itself.
  if (HasFatalFailure()) return;
  // Set before the image is loaded and started, so that frames sent while the driver connects are
  // recorded and answered as well.
  ProcessFramePipeSetPeer(
      [](void* Context, const UINT8* Frame, UINTN Size) {
        auto* Test = static_cast<InetFourTest*>(Context);
        Test->Sent.emplace_back(Frame, Frame + Size);
        if (Size < 14) return;
        const UINT16 Type = UINT16(Frame[12] << 8 | Frame[13]);
        // Within the ARP body, byte 7 is the low byte of the operation (1 is a request) and bytes
        // 24 to 27 are the address asked for. Requests for addresses other than PEER_IP get no
        // answer, which leaves such a neighbour unresolved.
        if (Type == 0x0806 && Size >= 14 + 28 && Frame[14 + 7] == 1 && Test->AnswerArp &&
            std::memcmp(Frame + 14 + 24, PEER_IP, 4) == 0) {
          // The request's sender MAC (byte 8) and address (byte 14) become the reply's target.
          Test->Deliver(EtherFrame(OUR_MAC, 0x0806, ArpReply(Frame + 14 + 8, Frame + 14 + 14)));
        } else if (Type == 0x0800 && Test->OnDatagram) {
          Test->OnDatagram(FRAME(Frame + 14, Frame + Size));
        }
      },
      this);
  const auto File = ReadFileBytes(TOLV_INET_FOUR_IMAGE);
  ASSERT_FALSE(File.empty()) << TOLV_INET_FOUR_IMAGE;
  ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &InetFour),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(InetFour, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The protocol on the card's handle shows that the driver did bind to it.
  ASSERT_NE(Config2(), nullptr);
}

void InetFourTest::TearDown() {
  // Cleared first, because disconnecting may still send datagrams and the callback may refer to
  // locals of a test body that has ended.
  OnDatagram = nullptr;
  if (Unload && InetFour) {
    // The driver has to let go of the card before its image is unloaded. InetFour is null if SetUp
    // stopped before loading it.
    EXPECT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Bs()->UnloadImage(InetFour), EFI_SUCCESS);
  }
  NetworkTest::TearDown();
}

EFI_IP4_CONFIG2_PROTOCOL* InetFourTest::Config2() {
  EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;
  Bs()->HandleProtocol(Card, &EFI_IP4_CONFIG2_PROTOCOL_GUID, reinterpret_cast<void**>(&Config));
  return Config;
}

void InetFourTest::ConfigureStatic() {
  EFI_IP4_CONFIG2_PROTOCOL* Config = Config2();
  // The policy goes first: the protocol refuses a manual address while the policy is DHCP.
  UINT32 Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy), EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  std::memcpy(Manual.Address.Addr, OUR_IP, 4);
  std::memcpy(Manual.SubnetMask.Addr, MASK_24, 4);
  ASSERT_EQ(Config->SetData(Config, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
}

EFI_IP4_PROTOCOL* InetFourTest::Ip4Child(EFI_HANDLE* Child) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding))))
    return nullptr;
  // A null handle asks CreateChild for a new one. The caller needs that handle to destroy the
  // child later.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Handle))) return nullptr;
  if (Child) *Child = Handle;
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  Bs()->HandleProtocol(Handle, &EFI_IP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Ip4));
  return Ip4;
}

EFI_STATUS InetFourTest::DestroyIp4Child(EFI_HANDLE Child) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  Bs()->HandleProtocol(Card, &EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding));
  return Binding->DestroyChild(Binding, Child);
}

EFI_IP4_CONFIG_DATA InetFourTest::InstanceConfig(UINT8 Protocol) {
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = Protocol;
  Config.AcceptBroadcast = TRUE;
  // The instance takes its address from the configuration protocol, so ConfigureStatic or the like
  // has to come first.
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  return Config;
}

void InetFourTest::Run(int Steps, const std::function<bool()>& Done) {
  // Done is asked before each step, so a condition that already holds costs no time. A step stalls
  // for 100000 microseconds.
  for (int Step = 0; Step < Steps && !(Done && Done()); ++Step) Bs()->Stall(100000);
}

bool InetFourTest::WaitSignalled(EFI_EVENT Event, int Steps) {
  bool Fired = false;
  // Asking takes the signal, so the answer is kept in Fired and not asked for a second time.
  Run(Steps, [&] { return Fired = Signalled(Event); });
  return Fired;
}

std::vector<FRAME> InetFourTest::SentDatagrams(const std::function<bool(const FRAME&)>& Match) const {
  std::vector<FRAME> Found;
  for (const FRAME& Frame : Sent) {
    // 14 bytes of Ethernet and 20 of IPv4 are the least accepted, so Match can read the fixed
    // header without checking the size.
    if (Frame.size() < 14 + 20 || Frame[12] != 0x08 || Frame[13] != 0x00) continue;
    FRAME Ip(Frame.begin() + 14, Frame.end());
    if (!Match || Match(Ip)) Found.push_back(Ip);
  }
  return Found;
}

void InetFourTest::DeliverIp(const FRAME& Datagram, const UINT8 (&Destination)[6]) {
  Deliver(EtherFrame(Destination, 0x0800, Datagram));
}

EFI_STATUS InetFourTest::Transmit(EFI_IP4_PROTOCOL* Ip4, TRANSMIT& Send, const UINT8* To) {
  // The token and fragment table point into Send, so Send must stay alive and unchanged until the
  // token completes. Clearing both first lets one record serve several transmits in turn.
  Send.Tx = {};
  std::memcpy(Send.Tx.DestinationAddress.Addr, To, 4);
  Send.Tx.TotalDataLength = UINT32(Send.Data.size());
  Send.Tx.FragmentCount = 1;
  Send.Tx.FragmentTable[0] = {UINT32(Send.Data.size()), Send.Data.data()};
  Send.Tx.OptionsLength = UINT32(Send.Options.size());
  Send.Tx.OptionsBuffer = Send.Options.empty() ? nullptr : Send.Options.data();
  Send.Token = {};
  Send.Token.Event = NewEvent();
  Send.Token.Packet.TxData = &Send.Tx;
  return Ip4->Transmit(Ip4, &Send.Token);
}

void InetFourChildTest::SetUp() {
  InetFourTest::SetUp();
  if (HasFatalFailure()) return;
  ConfigureStatic();
  Ip4 = Ip4Child(&Child);
  ASSERT_NE(Ip4, nullptr);
}

void InetFourChildTest::TearDown() {
  // The child goes before the base disconnects the driver. Ip4 is null when SetUp failed early,
  // and then there is nothing to destroy.
  if (Ip4) EXPECT_EQ(DestroyIp4Child(Child), EFI_SUCCESS);
  InetFourTest::TearDown();
}
