// DHCP replies as InetFour's configuration protocol takes them under the DHCP policy: a child asking for the
// default address starts the exchange, and the server's replies come from the input, each a two-byte length and
// a BOOTP message that gets the client's transaction id and hardware address. Whatever the lease says, the
// address, routes and DNS servers read back whole; the static policy then ends it, for the next input.
#include <cstring>
#include <vector>

#include "fuzz/persistent_fixture.h"
#include "network/ipv4/inet_four_fixture.h"

namespace {
constexpr UINT8 SERVER[4] = {192, 168, 7, 1};
constexpr UINT8 ALL_ONES[4] = {255, 255, 255, 255};

struct Lease : PersistentFixture<InetFourTest> {
  void Ready() override {
    Ip4 = Ip4Child();
    ASSERT_NE(Ip4, nullptr);
    OnDatagram = [this](const FRAME& Ip) { Heard(Ip); };
  }
  void Heard(const FRAME& Ip) {
    if (Ip.size() < 28 + 240 || Ip[9] != 17 || Ip[20 + 3] != 67 || Next + 2 > Size) return;
    const UINT8* Request = Ip.data() + 28;
    const size_t Length = std::min<size_t>(Data[Next] | Data[Next + 1] << 8, Size - Next - 2);
    FRAME Bootp(Data + Next + 2, Data + Next + 2 + Length);
    Next += 2 + Length;
    if (Bootp.size() >= 8) std::memcpy(&Bootp[4], Request + 4, 4);
    if (Bootp.size() >= 34) std::memcpy(&Bootp[28], Request + 28, 6);
    const size_t Udp = 8 + Bootp.size();
    FRAME Payload = {0, 67, 0, 68, UINT8(Udp >> 8), UINT8(Udp), 0, 0};
    Payload.insert(Payload.end(), Bootp.begin(), Bootp.end());
    Deliver(EtherFrame(BROADCAST_MAC, 0x0800,
                       Ip4Datagram({.Source = SERVER, .Destination = ALL_ONES, .Payload = Payload})));
  }
  bool Configured() {
    EFI_IP4_MODE_DATA Mode{};
    Ip4->GetModeData(Ip4, &Mode, nullptr, nullptr);
    return Mode.IsConfigured;
  }
  void ReadBack() {
    EFI_IP4_CONFIG2_PROTOCOL* Config = Config2();
    for (const auto Type : {Ip4Config2DataTypeInterfaceInfo, Ip4Config2DataTypeDnsServer, Ip4Config2DataTypeGateway}) {
      UINTN Needed = 0;
      if (Config->GetData(Config, Type, &Needed, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
      std::vector<UINT8> Bytes(Needed);
      Config->GetData(Config, Type, &Needed, Bytes.data());
      if (Type == Ip4Config2DataTypeInterfaceInfo && Needed >= sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
        const auto* Info = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(Bytes.data());
        volatile UINT8 Sum = 0;
        for (UINT32 Index = 0; Index < Info->RouteTableSize; ++Index)
          Sum = Sum + Info->RouteTable[Index].GatewayAddress.Addr[0];
      }
    }
  }
  void Exchange(const UINT8* Input, size_t InputSize) {
    Data = Input;
    Size = InputSize;
    Next = 0;
    Sent.clear();
    EFI_IP4_CONFIG2_PROTOCOL* Config = Config2();
    UINT32 Policy = Ip4Config2PolicyDhcp;
    Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
    EFI_IP4_CONFIG_DATA Instance = InstanceConfig();
    Ip4->Configure(Ip4, &Instance);
    Run(60, [&] { return Configured(); });
    ReadBack();
    Ip4->Configure(Ip4, nullptr);
    Policy = Ip4Config2PolicyStatic;
    Config->SetData(Config, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
    Run(1);
  }
  EFI_IP4_PROTOCOL* Ip4 = nullptr;
  const UINT8* Data = nullptr;
  size_t Size = 0, Next = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<InetFourTest>::Get<Lease>().Exchange(Data, Size);
  return 0;
}
