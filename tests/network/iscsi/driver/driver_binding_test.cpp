// SanInitiator's binding and channel against the scripted target behind a fake TCP4 service: Supported, a Start
// that logs in and one that fails before or after the marker, Stop with and without children (also after the
// session lost its connection, and when the channel cannot be removed), the end of boot services, the
// component names, and the pass-thru members.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/services/services.h"
#include "foundation/status.h"
#include "network/iscsi/scripted_target.h"
#include "network/iscsi/session/iscsi_session.h"
#include "support/core_test.h"
#include "tolv/iscsi_setup.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/dhcp4.h"
#include "uefi/network/iscsi_initiator_name.h"
#include "uefi/network/managed_network.h"
#include "uefi/network/simple_network.h"
#include "uefi/storage/block_io.h"

namespace {

// Runs the real driver image between two fakes: FakeTcp4Service beneath it, which carries its
// connections to a ScriptedTarget, and the tests above it, calling the binding and the pass-thru
// protocol as the firmware would. SetUp builds the controller handle, stores settings and loads
// the driver; a test then calls Start, talks through the channel and stops the driver on its TCP4
// child. TearDown unloads the driver before the fakes go, and expects no TCP4 child to be left.
// The DHCP tests add a fake DHCP4 service to the same controller and change the stored settings.
constexpr UINT8 MAC[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
// The address in MAC written as dashed hex. The driver's variables for this controller carry this
// name, so the two constants have to change together.
constexpr char16_t MAC_TEXT[] = u"52-54-00-12-34-56";
constexpr char INITIATOR[] = "iqn.2026-01.test:initiator";
// Gives a bare handle something to exist for: installing it creates the handle, and uninstalling
// this only protocol removes the handle again.
constexpr EFI_GUID HOLDER_GUID = {0x7e0b4c1d, 0x52a9, 0x4c6f, {0x9d, 0x31, 0x0a, 0x6b, 0x28, 0xe4, 0x5f, 0x90}};

// The managed network service is only there to be found; it refuses to make or destroy children.
EFI_STATUS EFIAPI NoChild(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoDestroy(EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE) { return EFI_UNSUPPORTED; }

class IscsiBindingTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A fatal failure in the base SetUp only ends that function, so it is asked for here before
    // the tables are used.
    if (HasFatalFailure()) return;
    BootServicesTableInit(CoreImage(), St());
    RuntimeServicesTableInit(CoreImage(), St());
    HiiProtocolsInit(CoreImage(), St());
    Target = std::make_unique<ScriptedTarget>(TARGET_SETTINGS{});
    // The TCP4 fake keeps using the target through a plain pointer, so the target is made first
    // and released last.
    Tcp = std::make_unique<FakeTcp4Service>(Bs(), Target.get());
    Nic = Tcp->Controller;
    Mode.HwAddressSize = 6;
    std::memcpy(Mode.CurrentAddress.Addr, MAC, 6);
    Snp.Mode = &Mode;
    MAC_ADDR_DEVICE_PATH Node{{MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}}, {}, 1};
    std::memcpy(Node.MacAddress.Addr, MAC, 6);
    const auto* Bytes = reinterpret_cast<const UINT8*>(&Node);
    // The path is kept in the fake service because installing a protocol stores only the pointer.
    // The bytes must neither move nor change until TearDown has uninstalled it.
    Tcp->ControllerPath.assign(Bytes, Bytes + sizeof(Node));
    // The node that ends the whole path, four bytes long with its length low byte first.
    Tcp->ControllerPath.insert(Tcp->ControllerPath.end(), {0x7F, 0xFF, 0x04, 0x00});
    Mnp = {NoChild, NoDestroy};
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(
                  &Nic, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                  Tcp->ControllerPath.data(), &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Mnp, nullptr),
              EFI_SUCCESS);
    StoreSettings();
    LoadDriver();
  }
  void TearDown() override {
    // Tests may leave the controller started, so unloading also has to stop it. The child count on
    // the next line is only meaningful after that.
    if (Driver) EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
    if (Tcp) EXPECT_EQ(Tcp->Children, 0) << "a TCP4 child outlived the driver";
    // The handle's interfaces are members of this object and of Tcp, so they are taken off the
    // handle before either is gone.
    Bs()->UninstallMultipleProtocolInterfaces(Nic, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Snp,
                                              &EFI_DEVICE_PATH_PROTOCOL_GUID, Tcp->ControllerPath.data(),
                                              &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID, &Mnp, nullptr);
    Tcp.reset();
    Target.reset();
    CoreTest::TearDown();
  }

  // Writes the complete set again, so a test can call it a second time to switch the address to
  // DHCP. Config remains as a member for tests that change one field and store the record
  // themselves.
  void StoreSettings(UINT8 FromDhcp = 0) {
    ASSERT_EQ(St()->RuntimeServices->SetVariable(u"I_NAME", &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, 3,
                                                 sizeof(INITIATOR), INITIATOR),
              EFI_SUCCESS);
    Config = {};
    Config.Enabled = 1;
    Config.InitiatorFromDhcp = FromDhcp;
    Config.InitiatorAddress = {{192, 168, 7, 2}};
    Config.SubnetMask = {{255, 255, 255, 0}};
    Config.Gateway = {{192, 168, 7, 254}};
    Config.TargetAddress = {{192, 168, 7, 1}};
    Config.TargetPort = ISCSI_WELL_KNOWN_PORT;
    // Copied from the target's own settings, so a login with the stored name is accepted whatever
    // the script calls its target.
    std::strcpy(Config.TargetName, Target->Settings.Name.c_str());
    // The controller's address with the top two bits of the first byte cleared: 0x52 is 01010010,
    // which becomes 00010010, or 0x12.
    const UINT8 Isid[6] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(Config.Isid, Isid, 6);
    ASSERT_EQ(St()->RuntimeServices->SetVariable(MAC_TEXT, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, 3, sizeof(Config),
                                                 &Config),
              EFI_SUCCESS);
    const ISCSI_CHAP_SETTINGS Chap{};
    ASSERT_EQ(St()->RuntimeServices->SetVariable(MAC_TEXT, &ISCSI_CHAP_CONFIG_GUID, 3, sizeof(Chap), &Chap),
              EFI_SUCCESS);
  }

  void LoadDriver() {
    Driver = LoadImageFile(TOLV_SAN_INITIATOR_IMAGE);
    ASSERT_NE(Driver, nullptr);
    ASSERT_EQ(Bs()->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    // The binding is found on the image handle, and the tests call its members directly; Driver
    // also serves as the agent handle when they disconnect.
    ASSERT_EQ(Bs()->HandleProtocol(Driver, &EFI_DRIVER_BINDING_PROTOCOL_GUID, reinterpret_cast<void**>(&Binding)),
              EFI_SUCCESS);
  }

  // The TCP4 child that the driver holds BY_DRIVER: the handle the driver model stops it on.
  EFI_HANDLE DriverChild() {
    for (EFI_HANDLE Handle : HandlesWith(EFI_TCP4_PROTOCOL_GUID)) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
      UINTN Count = 0;
      if (EFI_ERROR(Bs()->OpenProtocolInformation(Handle, &EFI_TCP4_PROTOCOL_GUID, &Entries, &Count))) continue;
      bool Held = false;
      // Other opens of the same protocol are passed over. Both have to fit in one entry: this
      // driver as the agent, and the BY_DRIVER attribute.
      for (UINTN Index = 0; Index < Count; ++Index)
        Held |= Entries[Index].AgentHandle == Driver && (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER);
      // The entry list belongs to the caller and is freed before the return, or the leak check at
      // the end would count it.
      Bs()->FreePool(Entries);
      if (Held) return Handle;
    }
    return nullptr;
  }

  EFI_HANDLE PassThruHandle() {
    const auto Handles = HandlesWith(EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID);
    return Handles.empty() ? nullptr : Handles[0];
  }
  // Null while no channel is published, so a test that may meet that state has to check before
  // calling through it.
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru() {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL* Protocol = nullptr;
    if (EFI_HANDLE Handle = PassThruHandle())
      Bs()->HandleProtocol(Handle, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, reinterpret_cast<void**>(&Protocol));
    return Protocol;
  }
  // Tells by the driver's private tag on the network controller whether it counts as started; the
  // tag's contents are not looked at.
  bool Marked() {
    void* Marker = nullptr;
    return !EFI_ERROR(Bs()->HandleProtocol(Nic, &ISCSI_PRIVATE_TAG_GUID, &Marker));
  }

  // READ(10) of one block at Lba through the channel.
  EFI_STATUS ReadBlock(UINT32 Lba, std::vector<UINT8>& Data, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Out = nullptr,
                       UINT64 Lun = 0) {
    // 0xEE is a filler, so a test can tell a buffer that was left alone from one that received
    // data.
    Data.assign(512, 0xEE);
    // The block address goes in high byte first, at bytes 2 to 5, and the length of one block at
    // bytes 7 and 8. Lba 0x0102 gives 00 00 01 02.
    UINT8 Cdb[10] = {0x28, 0, UINT8(Lba >> 24), UINT8(Lba >> 16), UINT8(Lba >> 8), UINT8(Lba), 0, 0, 1, 0};
    UINT8 Sense[18] = {};
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
    Packet.Timeout = 10000000;  // one second
    Packet.InDataBuffer = Data.data();
    Packet.InTransferLength = UINT32(Data.size());
    Packet.SenseData = Sense;
    Packet.SenseDataLength = sizeof(Sense);
    Packet.Cdb = Cdb;
    Packet.CdbLength = sizeof(Cdb);
    Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
    UINT8 Target[TARGET_MAX_BYTES];
    std::memset(Target, 0xFF, sizeof(Target));
    // Target ids fill the whole array: here a 0 followed by 0xFF bytes, the form in which the
    // channel's enumeration returns its one target.
    Target[0] = 0;
    // Without an event the request is blocking, so status, data and packet are final when the call
    // returns.
    const EFI_STATUS Status = PassThru()->PassThru(PassThru(), Target, Lun, &Packet, nullptr);
    // The copy's lengths and status bytes may be read later, but its Cdb and SenseData pointers
    // lead to arrays that end with this function.
    if (Out) *Out = Packet;
    return Status;
  }

  std::unique_ptr<ScriptedTarget> Target;
  std::unique_ptr<FakeTcp4Service> Tcp;
  EFI_HANDLE Nic = nullptr;
  EFI_HANDLE Driver = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  ISCSI_PORT_CONFIG Config{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SERVICE_BINDING_PROTOCOL Mnp{};
};

TEST_F(IscsiBindingTest, SupportedWantsTcp4AnIscsiRemainingPathAndDhcp4OnlyWhenUsed) {
  EXPECT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_SUCCESS);
  struct {
    // The first path is an iSCSI node, 0x16 = 22 bytes long: 18 fixed bytes and "iqn" with its
    // terminator. The second is a MAC node of 0x25 = 37 bytes, and the third holds only the end
    // node. Just the first may be accepted.
    std::vector<UINT8> Path;
    EFI_STATUS Status;
  } Cases[] = {
      {{0x03, 0x13, 0x16, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'i', 'q', 'n', 0, 0x7F, 0xFF, 0x04, 0x00},
       EFI_SUCCESS},
      {{0x03, 0x0B, 0x25, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,   0,
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 0x04, 0x00},
       EFI_UNSUPPORTED},
      {{0x7F, 0xFF, 0x04, 0x00}, EFI_UNSUPPORTED},
  };
  for (auto& Case : Cases)
    EXPECT_EQ(Binding->Supported(Binding, Nic, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Case.Path.data())),
              Case.Status);

  // The driver is already loaded, yet the changed setting decides the next answer: Supported goes
  // by the stored settings at the time of the call.
  StoreSettings(1);
  EXPECT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_UNSUPPORTED) << "DHCP without a DHCP4 service";
  EFI_HANDLE Plain = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Plain, &HOLDER_GUID, EFI_NATIVE_INTERFACE, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Plain, nullptr), EFI_UNSUPPORTED) << "no TCP4";
  Bs()->UninstallProtocolInterface(Plain, &HOLDER_GUID, &Mode);
}

TEST_F(IscsiBindingTest, StartLogsInAndPublishesTheChannelWithTheConnectionsPath) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Target->LoggedIn);
  EXPECT_TRUE(Marked());
  EXPECT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_ALREADY_STARTED);
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(PassThruHandle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  const auto* Bytes = reinterpret_cast<const UINT8*>(Path);
  // The second byte of a node is its subtype, so this looks at the node right behind the MAC node.
  ASSERT_EQ(Bytes[sizeof(MAC_ADDR_DEVICE_PATH) + 1], MSG_IPv4_DP);
  IPv4_DEVICE_PATH Node;
  // Copied out instead of cast, since a node inside a path need not be aligned; the MAC node
  // before it has an odd length.
  std::memcpy(&Node, Bytes + sizeof(MAC_ADDR_DEVICE_PATH), sizeof(Node));
  EXPECT_EQ(Node.LocalPort, 0) << "no port of one connection";
  EXPECT_EQ(Node.StaticIpAddress, TRUE);
  EXPECT_EQ(Node.GatewayIpAddress.Addr[3], 254);
  EXPECT_EQ(Node.SubnetMask.Addr[2], 255);

  std::vector<UINT8> Data;
  // The first and last byte of block 0 are marked, so a transfer that is shifted or cut short
  // would show.
  Target->Disk[0] = 0xA5;
  Target->Disk[511] = 0x5A;
  ASSERT_EQ(ReadBlock(0, Data), EFI_SUCCESS);
  EXPECT_EQ(Data[0], 0xA5);
  EXPECT_EQ(Data[511], 0x5A);

  // The driver model stops it on its TCP4 child: the channel's opens first, then everything.
  const EFI_HANDLE Child = DriverChild();
  // Looked up before the disconnect, as afterwards no child is held any more.
  ASSERT_NE(Child, nullptr);
  // Naming no child handle asks for all of them, so the published channel goes first and then the
  // driver's own hold on the TCP4 child.
  EXPECT_EQ(Bs()->DisconnectController(Child, Driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Marked());
  EXPECT_EQ(PassThruHandle(), nullptr);
  EXPECT_EQ(Tcp->Children, 0);
}

TEST_F(IscsiBindingTest, ControllerNamesFollowTheChannel) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, reinterpret_cast<void**>(&Names)),
            EFI_SUCCESS);
  CHAR16* Name = nullptr;
  ASSERT_EQ(Names->GetDriverName(Names, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI Driver");
  const EFI_HANDLE Child = DriverChild();
  EXPECT_EQ(Names->GetControllerName(Names, Child, nullptr, "en", &Name), EFI_UNSUPPORTED)
      << "no name before one is asked for with the channel";
  // The first call that names the channel's handle makes the name available; from then on the same
  // question without a child handle succeeds too, as the line after next shows.
  ASSERT_EQ(Names->GetControllerName(Names, Child, PassThruHandle(), "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"iSCSI IPv4 (MacString=52-54-00-12-34-56)");
  EXPECT_EQ(Names->GetControllerName(Names, Child, nullptr, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(Names->GetControllerName(Names, Child, Nic, "en", &Name), EFI_UNSUPPORTED) << "not a child";
}

TEST_F(IscsiBindingTest, StartFailingBeforeTheMarkerReleasesEverything) {
  EFI_HANDLE Plain = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Plain, &HOLDER_GUID, EFI_NATIVE_INTERFACE, &Mode), EFI_SUCCESS);
  // Only success is ruled out, not one error demanded: what matters is that neither the marker nor
  // a channel is left.
  EXPECT_NE(Binding->Start(Binding, Plain, nullptr), EFI_SUCCESS) << "no TCP4 service to make a child of";
  void* Marker = nullptr;
  EXPECT_NE(Bs()->HandleProtocol(Plain, &ISCSI_PRIVATE_TAG_GUID, &Marker), EFI_SUCCESS);
  EXPECT_EQ(PassThruHandle(), nullptr) << "the pass-thru handle went with the context";
  Bs()->UninstallProtocolInterface(Plain, &HOLDER_GUID, &Mode);
}  // the leak census at the end finds the context and its event, had they stayed

TEST_F(IscsiBindingTest, AFailedStartKeepsTheMarkerAndItsChannelLogsNothingIn) {
  // Writing a variable with size 0 deletes it, so the driver finds no initiator name although the
  // port's settings are complete.
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"I_NAME", &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, 3, 0, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_NOT_FOUND);
  EXPECT_TRUE(Marked()) << "the marker stays: its page is how the controller gets configured";
  ASSERT_NE(PassThru(), nullptr);
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  // The channel exists without a device path, which is only there once a login has succeeded.
  EXPECT_NE(Bs()->HandleProtocol(PassThruHandle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  const int Children = Tcp->Children;
  std::vector<UINT8> Data;
  EXPECT_EQ(ReadBlock(0, Data), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Target->Received.empty()) << "no login was tried";
  // Together with the empty list of received PDUs and the untouched buffer this shows that the
  // request ended inside the driver, without a connection being opened.
  EXPECT_EQ(Tcp->Children, Children);
  EXPECT_EQ(Data[0], 0xEE);
  EXPECT_EQ(Bs()->DisconnectController(DriverChild(), Driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Marked());
}

TEST_F(IscsiBindingTest, AChannelThatCannotBeRemovedKeepsTheContext) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  // A consumer without a driver binding holds the channel: it cannot be asked to let go.
  EFI_HANDLE Holder = nullptr;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Holder, &HOLDER_GUID, EFI_NATIVE_INTERFACE, &Mode), EFI_SUCCESS);
  const EFI_HANDLE Channel = PassThruHandle();
  void* Interface = nullptr;
  // Opened BY_DRIVER with Holder as the agent. To free the channel the firmware would have to stop
  // that agent, and Holder has no driver binding to be stopped through.
  ASSERT_EQ(Bs()->OpenProtocol(Channel, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, &Interface, Holder, Channel,
                               EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  const EFI_HANDLE Child = DriverChild();
  EXPECT_NE(Bs()->DisconnectController(Child, Driver, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Marked());
  ASSERT_EQ(PassThru(), Interface) << "the channel and its context are still there";
  UINT8 Target[TARGET_MAX_BYTES];
  std::memset(Target, 0xFF, sizeof(Target));
  UINT8* Cursor = Target;
  // Called on purpose after the failed stop: the protocol would still be found on its handle if
  // its context had been freed, but using it would go wrong.
  EXPECT_EQ(PassThru()->GetNextTarget(PassThru(), &Cursor), EFI_SUCCESS);

  ASSERT_EQ(Bs()->CloseProtocol(Channel, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID, Holder, Channel), EFI_SUCCESS);
  // The same call succeeds once the holder has let go, so the failed attempt left the driver in a
  // state that can still be stopped.
  EXPECT_EQ(Bs()->DisconnectController(Child, Driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Marked());
  Bs()->UninstallProtocolInterface(Holder, &HOLDER_GUID, &Mode);
}

int Frees = 0;
int Closes = 0;
// Entries of the boot services table are plain function pointers, so counters and saved originals
// live outside the fixture where the replacements can reach them. The originals must be set before
// the replacements go in.
decltype(EFI_BOOT_SERVICES::FreePool) RealFreePool;
decltype(EFI_BOOT_SERVICES::CloseEvent) RealCloseEvent;
EFI_STATUS EFIAPI CountingFreePool(void* Buffer) {
  ++Frees;
  return RealFreePool(Buffer);
}
EFI_STATUS EFIAPI CountingCloseEvent(EFI_EVENT Event) {
  ++Closes;
  return RealCloseEvent(Event);
}
// An event made to be signalled needs a notify function, even when nothing is to be done.
void EFIAPI Nothing(EFI_EVENT, void*) {}

TEST_F(IscsiBindingTest, TheEndOfBootServicesAbortsTheSessionAndFreesNothing) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  EFI_EVENT Signal = nullptr;
  // Signalling one member of the group signals them all, so the driver's own handler runs while
  // the boot services really go on working.
  ASSERT_EQ(Bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES,
                                &Signal),
            EFI_SUCCESS);
  RealFreePool = Bs()->FreePool;
  RealCloseEvent = Bs()->CloseEvent;
  Frees = Closes = 0;
  // Nothing but the signal happens between putting the counters in and taking them out, so each
  // counted call comes from a handler. The memory map is final at that point of a boot, which is
  // why freeing is ruled out.
  Bs()->FreePool = CountingFreePool;
  Bs()->CloseEvent = CountingCloseEvent;
  Bs()->SignalEvent(Signal);
  Bs()->FreePool = RealFreePool;
  Bs()->CloseEvent = RealCloseEvent;
  EXPECT_EQ(Frees, 0);
  EXPECT_EQ(Closes, 0);
  // Closed only after the real function is back, so this call is not among those counted.
  Bs()->CloseEvent(Signal);
  // A Stop afterwards (only a test does that) still releases the abandoned connection.
  EXPECT_EQ(Bs()->DisconnectController(DriverChild(), Driver, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Tcp->Children, 0);
}

TEST_F(IscsiBindingTest, AFailedReinstatementGivesDeviceErrorAndStopSkipsTheMissingConnection) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  // Set after Start, since the first login has to succeed; from now on the target lets commands go
  // unanswered.
  Target->Settings.Hostile = HOSTILE::SilentAfterLogin;
  // Closes the way back as well: after ReadBlock's one second has run out, a new connection fails,
  // and the session is left without one for the stop below.
  Tcp->Unreachable = true;
  std::vector<UINT8> Data;
  EXPECT_EQ(ReadBlock(0, Data), EFI_DEVICE_ERROR) << "the command timed out and no new login came about";
  EXPECT_EQ(Data[0], 0xEE);
  EXPECT_EQ(Bs()->DisconnectController(DriverChild(), Driver, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Marked());
}

TEST_F(IscsiBindingTest, TheRetryAfterAnOverflowUsesTheCallersLengths) {
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  Target->Settings.Hostile = HOSTILE::ResidualOverflow;
  std::vector<UINT8> Data;
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  const EFI_STATUS Status = ReadBlock(0, Data, &Packet);
  std::vector<UINT32> Asked;
  EXPECT_EQ(Status, EFI_BAD_BUFFER_SIZE) << "the retry's own result, as it comes";
  // Only SCSI commands count, so login traffic in the list does not disturb the comparison.
  // Field(20) reads the length the initiator expects, at byte 20 of the header.
  for (const TARGET_PDU& Pdu : Target->Received)
    if (Pdu.Opcode() == 0x01) Asked.push_back(Pdu.Field(20));  // SCSI Command: expected transfer length
  ASSERT_EQ(Asked.size(), 2u) << "the request and its one retry";
  EXPECT_EQ(Asked[0], 512u);
  EXPECT_EQ(Asked[1], 512u) << "the retry asks for the caller's length, not the target's";
}

TEST_F(IscsiBindingTest, TheChannelHasOneTargetWithTheBootLun) {
  // LUN 3 in SCSI order has its number in the second byte. The record has to be stored before
  // Start for the channel to use it.
  Config.BootLun[1] = 3;
  ASSERT_EQ(
      St()->RuntimeServices->SetVariable(MAC_TEXT, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, 3, sizeof(Config), &Config),
      EFI_SUCCESS);
  ISCSI_CHAP_SETTINGS Chap{};
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  (void)Chap;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* Channel = PassThru();
  EXPECT_EQ(Channel->Mode->AdapterId, 2u);
  EXPECT_EQ(Channel->Mode->Attributes, 3u);
  EXPECT_EQ(Channel->Mode->IoAlign, 4u);
  UINT64 BootLun = 0;
  // The same eight bytes read as an integer: 00 03 00 ... is 0x0300 on a little-endian machine.
  // BootLun + 1 below therefore changes byte 0 and names a different LUN.
  std::memcpy(&BootLun, Config.BootLun, 8);

  UINT8 Target[TARGET_MAX_BYTES];
  // A target id of nothing but 0xFF asks for the first target.
  std::memset(Target, 0xFF, sizeof(Target));
  UINT8* Cursor = Target;
  // Starts with a value that is not the boot LUN, so the call has to overwrite it.
  UINT64 Lun = 77;
  ASSERT_EQ(Channel->GetNextTargetLun(Channel, &Cursor, &Lun), EFI_SUCCESS);
  EXPECT_EQ(Target[0], 0);
  EXPECT_EQ(Target[1], 0xFF);
  EXPECT_EQ(Lun, BootLun);
  // The enumeration continues from what Cursor and Lun still hold, the one pair there is, and so
  // it has reached its end.
  EXPECT_EQ(Channel->GetNextTargetLun(Channel, &Cursor, &Lun), EFI_NOT_FOUND) << "the enumeration is complete";
  // Only target 0 exists. An id that the enumeration never gave out is an invalid argument and not
  // the end of the list.
  Target[0] = 1;
  EXPECT_EQ(Channel->GetNextTargetLun(Channel, &Cursor, &Lun), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Channel->GetNextTarget(Channel, &Cursor), EFI_INVALID_PARAMETER);
  // Put back to the valid id, which the calls down to BuildDevicePath need.
  Target[0] = 0;
  EXPECT_EQ(Channel->GetNextTarget(Channel, &Cursor), EFI_NOT_FOUND);
  EXPECT_EQ(Channel->ResetChannel(Channel), EFI_UNSUPPORTED);

  EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
  EXPECT_EQ(Channel->BuildDevicePath(Channel, Target, BootLun + 1, &Node), EFI_NOT_FOUND);
  EXPECT_EQ(Channel->BuildDevicePath(Channel, Target, BootLun, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Channel->BuildDevicePath(Channel, Target, BootLun, &Node), EFI_SUCCESS);
  const std::string Name = this->Target->Settings.Name;
  // 18 fixed bytes, the name and its terminator make 19 + Name.size(). They are copied because the
  // node was allocated for the caller and is freed next.
  std::vector<UINT8> Bytes(reinterpret_cast<UINT8*>(Node), reinterpret_cast<UINT8*>(Node) + 19 + Name.size());
  Bs()->FreePool(Node);
  EXPECT_EQ(Bytes[0], 3);
  EXPECT_EQ(Bytes[1], 19);
  EXPECT_EQ(Bytes[2] | Bytes[3] << 8, int(19 + Name.size()));
  EXPECT_EQ(Bytes[6] | Bytes[7] << 8, 0x0800) << "no authentication";
  // The LUN starts at byte 8 of the node, so its second byte, the 3 set above, is at byte 9.
  EXPECT_EQ(Bytes[9], 3) << "the LUN in SCSI order";
  EXPECT_EQ(std::string(Bytes.begin() + 18, Bytes.end() - 1), Name);
  EXPECT_EQ(Bytes.back(), 0);

  // GetTargetLun reads the name only as far as the node goes.
  const struct {
    // Cutting 1 takes only the terminator and the name still matches; cutting 2 also takes its
    // last letter; Name.size() + 1 leaves the 18 fixed bytes and no name.
    size_t Cut;         // bytes taken off the node's length
    std::string Other;  // a different name, when set
    EFI_STATUS Status;
  } Cases[] = {{0, "", EFI_SUCCESS},
               {1, "", EFI_SUCCESS},
               {2, "", EFI_UNSUPPORTED},
               {Name.size() + 1, "", EFI_UNSUPPORTED},
               {0, "iqn.2026-01.test:disc", EFI_UNSUPPORTED}};
  for (const auto& Case : Cases) {
    std::vector<UINT8> Probe = Bytes;
    if (!Case.Other.empty()) std::memcpy(Probe.data() + 18, Case.Other.c_str(), Case.Other.size());
    const size_t Length = Probe.size() - Case.Cut;
    Probe[2] = UINT8(Length);
    Probe[3] = UINT8(Length >> 8);
    // The length field and the bytes are shortened together, so the end node follows directly. A
    // reader running past the node would take 0x7F for part of the name.
    Probe.resize(Length);
    Probe.insert(Probe.end(), {0x7F, 0xFF, 0x04, 0x00});
    UINT8 Found[TARGET_MAX_BYTES] = {};
    UINT8* Out = Found;
    UINT64 FoundLun = 0;
    EXPECT_EQ(
        Channel->GetTargetLun(Channel, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Probe.data()), &Out, &FoundLun),
        Case.Status)
        << "cut " << Case.Cut << " " << Case.Other;
    if (Case.Status == EFI_SUCCESS) EXPECT_EQ(FoundLun, BootLun);
  }

  // A request to another LUN goes nowhere.
  const size_t Before = this->Target->Received.size();
  std::vector<UINT8> Data;
  EXPECT_EQ(ReadBlock(0, Data, nullptr, BootLun + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(this->Target->Received.size(), Before);
}

// The firmware's SCSI bus and disk drivers find the LUN on the channel and move blocks through it.
TEST_F(IscsiBindingTest, TheScsiDiskDriverReadsAndWritesTheLunThroughTheChannel) {
  // Without the second term all blocks would look alike, since 512 * 7 = 3584 is a multiple of
  // 256. Adding the block number sets neighbours apart: block 5 starts with byte 5, so reading
  // from the wrong place shows.
  for (size_t Index = 0; Index < Target->Disk.size(); ++Index) Target->Disk[Index] = UINT8(Index * 7 + Index / 512);
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  const EFI_HANDLE Storage = LoadImageFile(TOLV_STORAGE_IMAGE);
  ASSERT_NE(Storage, nullptr);
  ASSERT_EQ(Bs()->StartImage(Storage, nullptr, nullptr), EFI_SUCCESS);
  // Connects recursively, so the bus driver's children get their disk driver as well. The result
  // is not looked at; the search for a disk below decides.
  Bs()->ConnectController(PassThruHandle(), nullptr, nullptr, TRUE);

  EFI_BLOCK_IO_PROTOCOL* Disk = nullptr;
  for (EFI_HANDLE Handle : HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID)) {
    EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
    if (EFI_ERROR(Bs()->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path))))
      continue;
    // Walks from node to node by the length in bytes 2 and 3, low byte first, until the end node's
    // type 0x7F. A disk counts only when an iSCSI node lies on its path.
    for (const auto* Node = reinterpret_cast<const UINT8*>(Path); Node[0] != 0x7F; Node += Node[2] | Node[3] << 8)
      if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_ISCSI_DP)
        Bs()->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&Disk));
  }
  ASSERT_NE(Disk, nullptr) << "a disk behind the iSCSI node";
  EXPECT_EQ(Disk->Media->BlockSize, 512u);
  // LastBlock is the number of the last block and not their count, hence the - 1.
  EXPECT_EQ(Disk->Media->LastBlock, Target->Disk.size() / 512 - 1);

  // 128 blocks in one call, starting at block 5, which is byte 2560 of the target's disk.
  std::vector<UINT8> Read(64 * 1024);
  ASSERT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 5, Read.size(), Read.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Read.begin(), Read.end(), Target->Disk.begin() + 5 * 512));
  std::vector<UINT8> Written(3 * 512);
  for (size_t Index = 0; Index < Written.size(); ++Index) Written[Index] = UINT8(0xC3 ^ Index);
  ASSERT_EQ(Disk->WriteBlocks(Disk, Disk->Media->MediaId, 100, Written.size(), Written.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Written.begin(), Written.end(), Target->Disk.begin() + 100 * 512));

  // The storage drivers stay while they drive the LUN's disk, and go once the channel has let it go.
  EXPECT_EQ(Bs()->UnloadImage(Storage), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs()->DisconnectController(PassThruHandle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Storage), EFI_SUCCESS);
}

// A DHCP4 service whose children offer the packets a test lays out, in order, and bind to the first offer that
// the callback (when there is one) lets through.
struct FAKE_DHCP4 {
  EFI_DHCP4_PROTOCOL Protocol{};
  EFI_SERVICE_BINDING_PROTOCOL Service{};
  // Laid out by the test before Start. Bound points at one of these elements, so the list must
  // stay as it is while a lease is in use.
  std::vector<std::vector<UINT8>> Offers;
  std::vector<UINT8> Requested;  // the parameter request list of the last Configure
  EFI_DHCP4_CONFIG_DATA Config{};
  std::vector<UINT8>* Bound = nullptr;
  EFI_HANDLE Child = nullptr;
  // The protocol members are plain functions without a context of their own and find the fake
  // through this pointer, so only one instance can be in use at a time.
  static FAKE_DHCP4* Self;

  // A reply: your address, then the options as code, length, bytes.
  static std::vector<UINT8> Packet(const UINT8 (&Yours)[4], const std::vector<std::vector<UINT8>>& Options) {
    // The packet type ends in a one-byte placeholder for the options. Leaving it out puts the
    // first option directly behind the magic number.
    std::vector<UINT8> Bytes(sizeof(EFI_DHCP4_PACKET) - 1, 0);
    auto* Header = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
    std::memcpy(&Header->Dhcp4.Header.YourAddr, Yours, 4);
    Header->Dhcp4.Magik = DHCP4_MAGIC_COOKIE;
    for (const auto& Option : Options) Bytes.insert(Bytes.end(), Option.begin(), Option.end());
    Bytes.push_back(0xFF);
    // Fetched again because adding the options may have moved the vector's bytes, which leaves the
    // earlier pointer invalid.
    Header = reinterpret_cast<EFI_DHCP4_PACKET*>(Bytes.data());
    // The eight bytes are the Size and Length fields themselves, which stand before the DHCP
    // message and do not belong to it.
    Header->Size = Header->Length = UINT32(Bytes.size() - 8);
    return Bytes;
  }
  static std::vector<UINT8> RootPath(const std::string& Text) {
    // The length of an option is a single byte, so Text may have at most 255 characters.
    std::vector<UINT8> Option = {17, UINT8(Text.size())};
    Option.insert(Option.end(), Text.begin(), Text.end());
    return Option;
  }

  FAKE_DHCP4() {
    Self = this;
    Service.CreateChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE* Handle) EFIAPI -> EFI_STATUS {
      *Handle = nullptr;
      TRY(DxeCoreSystemTable()->BootServices->InstallProtocolInterface(Handle, &EFI_DHCP4_PROTOCOL_GUID,
                                                                       EFI_NATIVE_INTERFACE, &Self->Protocol));
      // Noted only once the handle exists. DestroyChild clears it, and the teardown uses it to see
      // whether the driver gave its child back.
      Self->Child = *Handle;
      return EFI_SUCCESS;
    };
    Service.DestroyChild = [](EFI_SERVICE_BINDING_PROTOCOL*, EFI_HANDLE Handle) EFIAPI -> EFI_STATUS {
      Self->Child = nullptr;
      return DxeCoreSystemTable()->BootServices->UninstallProtocolInterface(Handle, &EFI_DHCP4_PROTOCOL_GUID,
                                                                            &Self->Protocol);
    };
    Protocol.Configure = [](EFI_DHCP4_PROTOCOL*, EFI_DHCP4_CONFIG_DATA* Data) EFIAPI -> EFI_STATUS {
      // A null argument resets the configuration, which also drops the callback.
      Self->Config = Data ? *Data : EFI_DHCP4_CONFIG_DATA{};
      if (Data && Data->OptionCount == 1) {
        const EFI_DHCP4_PACKET_OPTION* Option = Data->OptionList[0];
        // Takes the option's code and length bytes along with its data, so a list of four requests
        // gives six bytes: 55, 4, 1, 3, 6, 17.
        Self->Requested.assign(&Option->OpCode, &Option->OpCode + 2 + Option->Length);
      }
      return EFI_SUCCESS;
    };
    Protocol.Start = [](EFI_DHCP4_PROTOCOL* This, EFI_EVENT) EFIAPI -> EFI_STATUS {
      // Each offer is shown to the callback twice, as received and as selected, and an error from
      // either passes it over. Everything happens within this call, and the event argument is not
      // used.
      for (auto& Offer : Self->Offers) {
        auto* Packet = reinterpret_cast<EFI_DHCP4_PACKET*>(Offer.data());
        if (Self->Config.Dhcp4Callback &&
            (EFI_ERROR(Self->Config.Dhcp4Callback(This, Self->Config.CallbackContext, Dhcp4Selecting, Dhcp4RcvdOffer,
                                                  Packet, nullptr)) ||
             EFI_ERROR(Self->Config.Dhcp4Callback(This, Self->Config.CallbackContext, Dhcp4Selecting, Dhcp4SelectOffer,
                                                  Packet, nullptr))))
          continue;
        Self->Bound = &Offer;
        return EFI_SUCCESS;
      }
      // Reached when the callback has turned down every offer, or when there is none.
      return EFI_NO_RESPONSE;
    };
    Protocol.Stop = [](EFI_DHCP4_PROTOCOL*) EFIAPI -> EFI_STATUS {
      Self->Bound = nullptr;
      return EFI_SUCCESS;
    };
    Protocol.GetModeData = [](EFI_DHCP4_PROTOCOL*, EFI_DHCP4_MODE_DATA* Mode) EFIAPI -> EFI_STATUS {
      *Mode = {};
      // Without a lease the caller gets success and a zeroed structure, so it has to go by the
      // state.
      if (!Self->Bound) return EFI_SUCCESS;
      auto* Packet = reinterpret_cast<EFI_DHCP4_PACKET*>(Self->Bound->data());
      Mode->State = Dhcp4Bound;
      Mode->ClientAddress = Packet->Dhcp4.Header.YourAddr;
      // Mask and router are fixed here and do not come from the offer's options; only the client
      // address follows the packet.
      Mode->SubnetMask = {{255, 255, 255, 0}};
      Mode->RouterAddress = {{192, 168, 7, 254}};
      Mode->ReplyPacket = Packet;
      return EFI_SUCCESS;
    };
    Protocol.Parse = [](EFI_DHCP4_PROTOCOL*, EFI_DHCP4_PACKET* Packet, UINT32* Count, EFI_DHCP4_PACKET_OPTION** List)
                         EFIAPI -> EFI_STATUS {
      std::vector<EFI_DHCP4_PACKET_OPTION*> Found;
      UINT8* Option = Packet->Dhcp4.Option;
      // Length counts from the DHCP header, so the end is measured from there and not from the
      // start of the structure.
      UINT8* End = reinterpret_cast<UINT8*>(&Packet->Dhcp4) + Packet->Length;
      while (Option < End && *Option != 0xFF) {
        Found.push_back(reinterpret_cast<EFI_DHCP4_PACKET_OPTION*>(Option));
        // Two bytes for code and length, then the data: {54, 4, 10, 0, 0, 1} moves on by six.
        Option += 2 + Option[1];
      }
      // The caller's room is read before Count is overwritten with the number found. A first call
      // without a list thus learns the size, and a second one gets the pointers.
      const UINT32 Room = *Count;
      *Count = UINT32(Found.size());
      if (!List || Room < Found.size()) return EFI_BUFFER_TOO_SMALL;
      std::copy(Found.begin(), Found.end(), List);
      return EFI_SUCCESS;
    };
  }
};
FAKE_DHCP4* FAKE_DHCP4::Self = nullptr;

class IscsiDhcpTest : public IscsiBindingTest {
 protected:
  void SetUp() override {
    IscsiBindingTest::SetUp();
    if (HasFatalFailure()) return;
    // Added after the driver was loaded; since Supported and Start look for the service when they
    // are called, that is early enough.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Nic, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &Dhcp.Service),
              EFI_SUCCESS);
  }
  void TearDown() override {
    if (Driver) EXPECT_EQ(Bs()->UnloadImage(Driver), EFI_SUCCESS);
    // Cleared so that the base TearDown does not unload the image again. The driver has to go
    // first here, while the DHCP4 service is still installed.
    Driver = nullptr;
    EXPECT_EQ(Dhcp.Child, nullptr) << "the DHCP4 child outlived the exchange";
    Bs()->UninstallProtocolInterface(Nic, &EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID, &Dhcp.Service);
    IscsiBindingTest::TearDown();
  }
  void UseDhcp(UINT8 TargetToo) {
    Config.InitiatorFromDhcp = 1;
    Config.TargetFromDhcp = TargetToo;
    // No static address is left, so the one in the connection can only come from the lease.
    Config.InitiatorAddress = {};
    if (TargetToo) {
      Config.TargetAddress = {};
      // A name the target does not have: a login can only succeed with the name from an offer, and
      // the stored record can be told apart from it afterwards.
      std::strcpy(Config.TargetName, "iqn.2026-01.test:elsewhere");
    }
    ASSERT_EQ(St()->RuntimeServices->SetVariable(MAC_TEXT, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, 3, sizeof(Config),
                                                 &Config),
              EFI_SUCCESS);
  }

  FAKE_DHCP4 Dhcp;
};

constexpr UINT8 LEASED[4] = {192, 168, 7, 77};

TEST_F(IscsiDhcpTest, TheLeaseGivesTheAddressAndAnOffersRootPathTheTarget) {
  UseDhcp(1);
  const std::string Target = "iqn.2026-01.test:disk";
  // The first offer names no target, and the port in the second, 65536, is one more than 16 bits
  // can hold. Only the third is usable; its option 6 has eight bytes, two server addresses of
  // four.
  Dhcp.Offers = {
      FAKE_DHCP4::Packet(LEASED, {{54, 4, 10, 0, 0, 1}}),  // no root path
      FAKE_DHCP4::Packet(LEASED, {FAKE_DHCP4::RootPath("iscsi:192.168.7.1::65536::" + Target)}),
      FAKE_DHCP4::Packet(LEASED, {FAKE_DHCP4::RootPath("iscsi:192.168.7.1::3260::" + Target),
                                  {6, 8, 10, 0, 0, 53, 10, 0, 0, 54},
                                  {54, 4, 10, 0, 0, 1}}),
  };
  ASSERT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_SUCCESS);
  // Option 55 asking for four others: subnet mask (1), router (3), name servers (6) and root path
  // (17). The last is requested because the target is to come from DHCP.
  EXPECT_EQ(Dhcp.Requested, (std::vector<UINT8>{55, 4, 1, 3, 6, 17}));
  EXPECT_TRUE(this->Target->LoggedIn) << "the offer's target, not the stored one";
  EXPECT_EQ(Tcp->LastConfig.AccessPoint.RemotePort, 3260) << "the offer naming port 65536 was passed over";
  EXPECT_EQ(Tcp->LastConfig.AccessPoint.RemoteAddress.Addr[3], 1);
  EXPECT_EQ(std::vector<UINT8>(Tcp->LastConfig.AccessPoint.StationAddress.Addr,
                               Tcp->LastConfig.AccessPoint.StationAddress.Addr + 4),
            std::vector<UINT8>(LEASED, LEASED + 4));
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(PassThruHandle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<void**>(&Path)),
            EFI_SUCCESS);
  IPv4_DEVICE_PATH Node;
  std::memcpy(&Node, reinterpret_cast<const UINT8*>(Path) + sizeof(MAC_ADDR_DEVICE_PATH), sizeof(Node));
  EXPECT_EQ(Node.StaticIpAddress, FALSE) << "an address from DHCP";
  ISCSI_PORT_CONFIG Stored{};
  UINTN Size = sizeof(Stored);
  ASSERT_EQ(
      St()->RuntimeServices->GetVariable(MAC_TEXT, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, nullptr, &Size, &Stored),
      EFI_SUCCESS);
  // Read back from the variable: what the offer supplied serves this start alone and is not
  // written over the user's settings.
  EXPECT_EQ(std::string(Stored.TargetName), "iqn.2026-01.test:elsewhere") << "the stored settings stay";
}

TEST_F(IscsiDhcpTest, AMalformedLeaseFailsTheStart) {
  UseDhcp(0);
  const struct {
    // Option 6 holds addresses of four bytes each, so three bytes cannot be right, and option 54
    // is exactly one address, which two bytes are not. The last row is well formed and shows that
    // the others fail for their lengths alone.
    std::vector<UINT8> Option;
    EFI_STATUS Status;
  } Cases[] = {
      {{6, 3, 10, 0, 0}, EFI_INVALID_PARAMETER},
      {{54, 2, 10, 0}, EFI_INVALID_PARAMETER},
      {{6, 4, 10, 0, 0, 53}, EFI_SUCCESS},
  };
  for (const auto& Case : Cases) {
    Dhcp.Offers = {FAKE_DHCP4::Packet(LEASED, {Case.Option})};
    EXPECT_EQ(Binding->Start(Binding, Nic, nullptr), Case.Status);
    // One entry fewer than with the target from DHCP: 17 is left out and the length byte says 3.
    EXPECT_EQ(Dhcp.Requested, (std::vector<UINT8>{55, 3, 1, 3, 6})) << "no root path asked for";
    // Needed after the failed starts too, since they keep the marker and the TCP4 child; the next
    // round could not start on a controller that still has them.
    ASSERT_EQ(Bs()->DisconnectController(DriverChild(), Driver, nullptr), EFI_SUCCESS);
  }
}

}  // namespace
