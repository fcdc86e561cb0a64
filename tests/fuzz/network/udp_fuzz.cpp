// UDP datagrams and the ICMP errors that quote them, from the IPv4 layer into the network core's UDP4: the input
// is a run of datagrams, each a two-byte length, a byte that picks ICMP or UDP and the station or the broadcast
// address, then the bytes from the UDP (or ICMP) header on. Two children listen, one on its port and one on any;
// everything that reaches them lies inside what arrived.
#include <cstdlib>
#include <vector>

#include "firmware-core/network/udp_stack_fixture.h"
#include "fuzz/persistent_fixture.h"
#include "uefi/network/udp4.h"

namespace {
constexpr EFI_IPv4_ADDRESS BROADCAST = {{255, 255, 255, 255}};

struct Udp : PersistentFixture<UdpStackTest> {
  void Ready() override {
    for (const bool Any : {false, true}) {
      auto* Child =
          UdpStackTest::Child<EFI_UDP4_PROTOCOL>(EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_UDP4_PROTOCOL_GUID);
      ASSERT_NE(Child, nullptr);
      EFI_UDP4_CONFIG_DATA Config{};
      Config.UseDefaultAddress = TRUE;
      Config.TimeToLive = 64;
      Config.StationPort = Any ? 0 : 2000;
      Config.AcceptAnyPort = Any;
      Config.AcceptBroadcast = Any;
      Config.AcceptPromiscuous = Any;
      ASSERT_EQ(Child->Configure(Child, &Config), EFI_SUCCESS);
      Children.push_back(Child);
    }
    Event = NewEvent();
  }
  void Drain(EFI_UDP4_PROTOCOL* Child) {
    for (;;) {
      EFI_UDP4_COMPLETION_TOKEN Token{};
      Token.Event = Event;
      if (Child->Receive(Child, &Token) != EFI_SUCCESS) return;
      Child->Poll(Child);
      if (Bs()->CheckEvent(Event) != EFI_SUCCESS) {
        Child->Cancel(Child, &Token);
        Bs()->CheckEvent(Event);
        return;
      }
      if (Token.Status != EFI_SUCCESS || !Token.Packet.RxData) continue;
      const EFI_UDP4_RECEIVE_DATA* Rx = Token.Packet.RxData;
      UINT32 Total = 0;
      volatile UINT8 Sum = 0;
      for (UINT32 Index = 0; Index < Rx->FragmentCount; ++Index) {
        const auto* Bytes = static_cast<const UINT8*>(Rx->FragmentTable[Index].FragmentBuffer);
        for (UINT32 Byte = 0; Byte < Rx->FragmentTable[Index].FragmentLength; ++Byte) Sum = Sum + Bytes[Byte];
        Total += Rx->FragmentTable[Index].FragmentLength;
      }
      if (Total != Rx->DataLength) abort();
      Bs()->SignalEvent(Rx->RecycleSignal);
    }
  }
  void Arrive(const UINT8* Data, size_t Size) {
    Ip.Sent.clear();
    for (size_t At = 0; At + 3 <= Size;) {
      const size_t Length = std::min<size_t>(Data[At] | Data[At + 1] << 8, Size - At - 3);
      const UINT8 Pick = Data[At + 2];
      Ip.Inject({FakeIp4::PEER, Pick & 2 ? BROADCAST : FakeIp4::STATION, UINT8(Pick & 1 ? 1 : 17),
                 BYTES(Data + At + 3, Data + At + 3 + Length)});
      At += 3 + Length;
    }
    for (EFI_UDP4_PROTOCOL* Child : Children) Drain(Child);
  }
  std::vector<EFI_UDP4_PROTOCOL*> Children;
  EFI_EVENT Event = nullptr;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<UdpStackTest>::Get<Udp>().Arrive(Data, Size);
  return 0;
}
