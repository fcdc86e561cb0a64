// The network tests' core, card and peer.
#include "firmware-core/network/network_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "firmware-core/boards/process/network/frame_pipe.h"
#include "firmware-core/boards/process/process_board.h"
#include "uefi/network/simple_network.h"

namespace {
// A file that can't be opened gives an empty vector and no error; SetUp's ASSERT_FALSE turns that
// into a failure that names the path.
std::vector<UINT8> ReadFileBytes(const char* Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}
}  // namespace

FRAME EtherFrame(const UINT8 (&Destination)[6], UINT16 Type, const FRAME& Payload, int Tci, const UINT8 (&Source)[6]) {
  FRAME Frame(Destination, Destination + 6);
  Frame.insert(Frame.end(), Source, Source + 6);
  if (Tci >= 0) {
    // The tag sits between the source address and the type, high byte first: Tci 0x6005 adds 81 00
    // 60 05. Tci 0 still adds a tag; only a negative value leaves it out.
    Frame.insert(Frame.end(), {0x81, 0x00, UINT8(Tci >> 8), UINT8(Tci)});
  }
  Frame.push_back(UINT8(Type >> 8));
  Frame.push_back(UINT8(Type));
  Frame.insert(Frame.end(), Payload.begin(), Payload.end());
  return Frame;
}

void NetworkTest::SetUp() {
  // The resets clear process-wide state left by an earlier test. The peer and the card's installer
  // are registered before CoreTest::SetUp, so both are in place when the core comes up.
  ProcessDevicesReset();
  ProcessFramePipeReset();
  ProcessFramePipeSetPeer(
      [](void* Context, const UINT8* Frame, UINTN Size) {
        // The frame is copied, so Sent doesn't depend on the sender's buffer. The callback holds
        // this fixture's address until TearDown resets the pipe.
        static_cast<NetworkTest*>(Context)->Sent.emplace_back(Frame, Frame + Size);
      },
      this);
  ProcessDeviceAdd(ProcessFramePipeInstall);
  CoreTest::SetUp();
  const auto File = ReadFileBytes(TOLV_NETWORK_IMAGE);
  ASSERT_FALSE(File.empty()) << TOLV_NETWORK_IMAGE;
  ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, const_cast<UINT8*>(File.data()), File.size(), &Image),
            EFI_SUCCESS);
  ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  const auto Cards = HandlesWith(EFI_SIMPLE_NETWORK_PROTOCOL_GUID);
  ASSERT_EQ(Cards.size(), 1u);
  Card = Cards[0];
  ASSERT_EQ(Bs()->ConnectController(Card, nullptr, nullptr, TRUE), EFI_SUCCESS);
}

void NetworkTest::TearDown() {
  for (EFI_EVENT Event : Events) Bs()->CloseEvent(Event);
  // Image is still null when SetUp stopped before loading it. The drivers are disconnected before
  // the unload, and a card that a test has already disconnected still gives EFI_SUCCESS here.
  if (Unload && Image) {
    EXPECT_EQ(Bs()->DisconnectController(Card, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
  }
  CoreTest::TearDown();
  ProcessDevicesReset();
  ProcessFramePipeReset();
}

// Gives null on failure. *Child is written as soon as the child exists, so the caller can destroy
// it even if the protocol lookup then fails.
EFI_MANAGED_NETWORK_PROTOCOL* NetworkTest::MnpChild(EFI_HANDLE Service, EFI_HANDLE* Child) {
  EFI_SERVICE_BINDING_PROTOCOL* Binding = nullptr;
  if (EFI_ERROR(Bs()->HandleProtocol(Service ? Service : Card, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID,
                                     reinterpret_cast<void**>(&Binding))))
    return nullptr;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Binding->CreateChild(Binding, &Handle))) return nullptr;
  if (Child) *Child = Handle;
  EFI_MANAGED_NETWORK_PROTOCOL* Mnp = nullptr;
  Bs()->HandleProtocol(Handle, &EFI_MANAGED_NETWORK_PROTOCOL_GUID, reinterpret_cast<void**>(&Mnp));
  return Mnp;
}

EFI_MANAGED_NETWORK_CONFIG_DATA NetworkTest::IpConfig(UINT16 Type) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = Type;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableMulticastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  return Config;
}

void NetworkTest::Deliver(const FRAME& Frame) { ProcessFramePipeDeliver(Frame.data(), Frame.size()); }

// The fixture owns the event and closes it in TearDown, so tests must not close it themselves.
EFI_EVENT NetworkTest::NewEvent() {
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(Bs()->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_SUCCESS);
  Events.push_back(Event);
  return Event;
}

// CheckEvent clears the signal it reports, so a second call gives false until the event is
// signalled again.
bool NetworkTest::Signalled(EFI_EVENT Event) { return Bs()->CheckEvent(Event) == EFI_SUCCESS; }
