// ARP packets from the wire into the network core's ARP: the input is a run of frames, each a two-byte length, a
// byte that picks our address or the broadcast one, then the ARP packet. A child answers for its station address
// and waits for the peer's; whatever arrives, the cache holds only whole entries, and what it gives back lies
// inside them. The cache is flushed after each input.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware-core/network/network_fixture.h"
#include "fuzz/persistent_fixture.h"
#include "uefi/network/arp.h"

namespace {
UINT8 STATION[4] = {10, 0, 2, 15};
UINT8 PEER[4] = {10, 0, 2, 2};

struct Arp : PersistentFixture<NetworkTest> {
  void Ready() override {
    EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Card, &EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
              EFI_SUCCESS);
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Binding->CreateChild(Binding, &Handle), EFI_SUCCESS);
    ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_ARP_PROTOCOL_GUID, reinterpret_cast<void**>(&Child)), EFI_SUCCESS);
    EFI_ARP_CONFIG_DATA Config = {0x0800, 4, STATION, 0, 1, 1000000};
    ASSERT_EQ(Child->Configure(Child, &Config), EFI_SUCCESS);
    Resolved = NewEvent();
  }
  void Arrive(const UINT8* Data, size_t Size) {
    Sent.clear();
    UINT8 Mac[6] = {};
    const EFI_STATUS Requested = Child->Request(Child, PEER, Resolved, Mac);
    for (size_t At = 0; At + 3 <= Size;) {
      const size_t Length = std::min<size_t>(Data[At] | Data[At + 1] << 8, Size - At - 3);
      Deliver(
          EtherFrame(Data[At + 2] & 1 ? BROADCAST_MAC : OUR_MAC, 0x0806, FRAME(Data + At + 3, Data + At + 3 + Length)));
      At += 3 + Length;
    }
    Bs()->Stall(50000);
    if (Requested == EFI_NOT_READY) Child->Cancel(Child, PEER, Resolved);
    Bs()->CheckEvent(Resolved);
    UINT32 EntryLength = 0, EntryCount = 0;
    EFI_ARP_FIND_DATA* Entries = nullptr;
    if (Child->Find(Child, TRUE, nullptr, &EntryLength, &EntryCount, &Entries, FALSE) == EFI_SUCCESS && Entries) {
      if (EntryLength < sizeof(EFI_ARP_FIND_DATA)) abort();
      volatile UINT8 Sum = 0;
      for (UINT32 Byte = 0; Byte < EntryLength * EntryCount; ++Byte)
        Sum = Sum + reinterpret_cast<UINT8*>(Entries)[Byte];
      Bs()->FreePool(Entries);
    }
    Child->Flush(Child);
    Child->Delete(Child, TRUE, nullptr);
  }
  EFI_ARP_PROTOCOL* Child = nullptr;
  EFI_EVENT Resolved = nullptr;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  PersistentFixture<NetworkTest>::Get<Arp>().Arrive(Data, Size);
  return 0;
}
