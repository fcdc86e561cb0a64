// IPv4 frames from the wire into InetFour's receive path: header checks, options, reassembly, ICMP and IGMP,
// delivery to a child. The input is a run of frames, each a two-byte length and a byte that picks the link
// destination (ours, broadcast, a group's), then the datagram; the checksums may be zero, which the receiver
// takes unchecked, so that the fuzzer reaches past them.
#include <cstring>
#include <vector>

#include "fuzz/persistent_fixture.h"
#include "network/ipv4/inet_four_fixture.h"

namespace {
constexpr UINT8 GROUP_IP[4] = {224, 1, 2, 3};
constexpr UINT8 GROUP_MAC[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};

struct Stack : PersistentFixture<InetFourChildTest> {
  EFI_IP4_PROTOCOL* Child() { return Ip4; }
  void Ready() override {
    EFI_IP4_CONFIG_DATA Config = InstanceConfig();
    Config.AcceptAnyProtocol = TRUE;
    Config.AcceptIcmpErrors = TRUE;
    ASSERT_EQ(Ip4->Configure(Ip4, &Config), EFI_SUCCESS);
    EFI_IPv4_ADDRESS Group;
    std::memcpy(Group.Addr, GROUP_IP, 4);
    ASSERT_EQ(Ip4->Groups(Ip4, TRUE, &Group), EFI_SUCCESS);
    Run(2);
    Token.Event = NewEvent();
  }
  // Delivers each frame, lets the machine run, and takes what reached the child.
  void Receive(const UINT8* Data, size_t Size) {
    Sent.clear();
    Token.Status = EFI_NOT_READY;
    Token.Packet.RxData = nullptr;
    if (Ip4->Receive(Ip4, &Token) != EFI_SUCCESS) return;
    for (size_t At = 0; At + 3 <= Size;) {
      const size_t Length = std::min<size_t>(Data[At] | Data[At + 1] << 8, Size - At - 3);
      const UINT8 Pick = Data[At + 2] % 3;
      const FRAME Datagram(Data + At + 3, Data + At + 3 + Length);
      Deliver(EtherFrame(Pick == 0 ? OUR_MAC : Pick == 1 ? BROADCAST_MAC : GROUP_MAC, 0x0800, Datagram));
      At += 3 + Length;
    }
    for (int Step = 0; Step < 2 && Token.Status == EFI_NOT_READY; ++Step) Bs()->Stall(50000);
    if (Token.Status == EFI_NOT_READY) {
      Ip4->Cancel(Ip4, &Token);
    } else if (Token.Status == EFI_SUCCESS && Token.Packet.RxData) {
      const EFI_IP4_RECEIVE_DATA* Rx = Token.Packet.RxData;
      volatile UINT8 Sum = 0;
      for (UINT32 Index = 0; Index < Rx->FragmentCount; ++Index) {
        const auto* Bytes = static_cast<const UINT8*>(Rx->FragmentTable[Index].FragmentBuffer);
        for (UINT32 Byte = 0; Byte < Rx->FragmentTable[Index].FragmentLength; ++Byte) Sum = Sum + Bytes[Byte];
      }
      for (UINT32 Byte = 0; Byte < Rx->OptionsLength; ++Byte) Sum = Sum + static_cast<const UINT8*>(Rx->Options)[Byte];
      Bs()->SignalEvent(Rx->RecycleSignal);
    }
    Bs()->CheckEvent(Token.Event);
  }
  EFI_IP4_COMPLETION_TOKEN Token{};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<InetFourChildTest>::Get<Stack>().Receive(Data, Size);
  return 0;
}
