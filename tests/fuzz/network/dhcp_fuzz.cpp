// DHCP replies from a server into the network core's DHCPv4 client. The input is the server's replies, each a
// two-byte length and a BOOTP message from its op code on, one for each message the client sends; each gets the
// client's transaction id and hardware address, so that the fuzzer reaches past those checks. Whatever the
// replies, the exchange ends, and the lease's packet parses within itself; each reply also goes to Parse alone.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/network/network_fixture.h"
#include "fuzz/persistent_fixture.h"
#include "uefi/network/dhcp4.h"

namespace {
constexpr UINT8 SERVER_IP[4] = {192, 168, 7, 1};

// The reply by broadcast from the server, in UDP and IPv4 with zero checksums.
FRAME ServerFrame(const FRAME& Bootp) {
  const size_t Udp = 8 + Bootp.size(), Total = 20 + Udp;
  FRAME Ip = {0x45, 0, UINT8(Total >> 8), UINT8(Total), 0, 0, 0, 0, 64, 17, 0, 0};
  Ip.insert(Ip.end(), SERVER_IP, SERVER_IP + 4);
  Ip.insert(Ip.end(), {255, 255, 255, 255, 0, 67, 0, 68, UINT8(Udp >> 8), UINT8(Udp), 0, 0});
  Ip.insert(Ip.end(), Bootp.begin(), Bootp.end());
  return EtherFrame(BROADCAST_MAC, 0x0800, Ip);
}

// Parse's answer for a packet: every option it lists lies inside the packet.
void ParseWithin(EFI_DHCP4_PROTOCOL* Dhcp, EFI_DHCP4_PACKET* Packet) {
  UINT32 Count = 0;
  if (Dhcp->Parse(Dhcp, Packet, &Count, nullptr) != EFI_BUFFER_TOO_SMALL || Count == 0) return;
  std::vector<EFI_DHCP4_PACKET_OPTION*> Options(Count);
  if (Dhcp->Parse(Dhcp, Packet, &Count, Options.data()) != EFI_SUCCESS) return;
  const auto* Begin = reinterpret_cast<const UINT8*>(&Packet->Dhcp4);
  const UINT8* End = Begin + Packet->Length;
  for (const EFI_DHCP4_PACKET_OPTION* Option : Options) {
    const auto* At = reinterpret_cast<const UINT8*>(Option);
    if (At < Begin || At + 2 > End || At + 2 + Option->Length > End) abort();
  }
}

struct Client : PersistentFixture<NetworkTest> {
  void Ready() override {
    ProcessFramePipeSetPeer(
        [](void* Context, const UINT8* Frame, UINTN Size) { static_cast<Client*>(Context)->Heard(Frame, Size); }, this);
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
              EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Binding->CreateChild(Binding, &Handle), EFI_SUCCESS);
    ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_DHCP4_PROTOCOL_GUID, reinterpret_cast<void**>(&Dhcp)), EFI_SUCCESS);
    Done = NewEvent();
  }
  // A DHCP message of the client (Ethernet 14, IPv4 20, UDP 8, then BOOTP) gets the next reply.
  void Heard(const UINT8* Frame, UINTN FrameSize) {
    if (FrameSize < 14 + 28 + 236 || Frame[12] != 0x08 || Frame[13] != 0 || Frame[14 + 9] != 17) return;
    if (Next + 2 > Size) return;
    const UINT8* Request = Frame + 14 + 28;
    const size_t Length = std::min<size_t>(Data[Next] | Data[Next + 1] << 8, Size - Next - 2);
    FRAME Bootp(Data + Next + 2, Data + Next + 2 + Length);
    Next += 2 + Length;
    if (Bootp.size() >= 8) std::memcpy(&Bootp[4], Request + 4, 4);
    if (Bootp.size() >= 34) std::memcpy(&Bootp[28], Request + 28, 6);
    Deliver(ServerFrame(Bootp));
  }
  void ParseAlone(const UINT8* Bootp, size_t Length) {
    std::vector<UINT8> Bytes(offsetof(EFI_DHCP4_PACKET, Dhcp4) + std::max<size_t>(Length, sizeof(EFI_DHCP4_PACKET)));
    auto* Packet = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
    Packet->Size = UINT32(Bytes.size() - offsetof(EFI_DHCP4_PACKET, Dhcp4));
    Packet->Length = UINT32(Length);
    std::memcpy(&Packet->Dhcp4, Bootp, Length);
    ParseWithin(Dhcp, Packet);
  }
  void Exchange(const UINT8* Input, size_t InputSize) {
    Data = Input;
    Size = InputSize;
    Next = 0;
    Sent.clear();
    if (Size >= 2) ParseAlone(Input + 2, std::min<size_t>(Input[0] | Input[1] << 8, Size - 2));
    UINT32 Timeout[1] = {1};
    EFI_DHCP4_CONFIG_DATA Config{};
    Config.DiscoverTryCount = 1;
    Config.DiscoverTimeout = Timeout;
    Config.RequestTryCount = 1;
    Config.RequestTimeout = Timeout;
    if (Dhcp->Configure(Dhcp, &Config) != EFI_SUCCESS) abort();
    if (Dhcp->Start(Dhcp, Done) == EFI_SUCCESS) {
      for (int Step = 0; Step < 30 && Bs()->CheckEvent(Done) == EFI_NOT_READY; ++Step) Bs()->Stall(100000);
      EFI_DHCP4_MODE_DATA Mode{};
      if (Dhcp->GetModeData(Dhcp, &Mode) == EFI_SUCCESS && Mode.State == Dhcp4Bound && Mode.ReplyPacket) {
        ParseWithin(Dhcp, Mode.ReplyPacket);
        Dhcp->Release(Dhcp);
      }
    }
    Dhcp->Stop(Dhcp);
    Dhcp->Configure(Dhcp, nullptr);
  }
  EFI_DHCP4_PROTOCOL* Dhcp = nullptr;
  EFI_EVENT Done = nullptr;
  const UINT8* Data = nullptr;
  size_t Size = 0, Next = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<NetworkTest>::Get<Client>().Exchange(Data, Size);
  return 0;
}
