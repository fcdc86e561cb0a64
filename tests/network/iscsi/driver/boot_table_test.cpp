// The iSCSI boot firmware table as an operating system reads it: the layout of one and of three controllers,
// the checksum, the string heap that must not reach the structures, and the publication through the ACPI table
// protocol (only started controllers, the XSDT's ids where there is no RSDT, no table without controllers).
#include "network/iscsi/driver/boot_table.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/services/services.h"
#include "support/core_test.h"
#include "tolv/iscsi_setup.h"
#include "uefi/device-path/device_path.h"
#include "uefi/network/simple_network.h"
#include "uefi/tables/acpi_table.h"
#include "uefi/tables/configuration_tables.h"

namespace {

// Reads two bytes with the low one first, independent of the host's byte order and of alignment,
// since some fields start at odd places within the packed structures.
UINT16 U16(const std::vector<UINT8>& Table, size_t Offset) { return UINT16(Table[Offset] | Table[Offset + 1] << 8); }

// A string field is a pair of 16-bit values, length then offset from the start of the table. The
// length leaves out the closing NUL, which is checked separately. The at() call throws when the
// pair points outside the table, so a bad offset does not read stray memory there.
std::string HeapString(const std::vector<UINT8>& Table, size_t LengthOffset) {
  const UINT16 Length = U16(Table, LengthOffset);
  const UINT16 Offset = U16(Table, LengthOffset + 2);
  EXPECT_EQ(Table.at(Offset + Length), 0) << "every heap string ends with a NUL";
  return std::string(reinterpret_cast<const char*>(Table.data() + Offset), Length);
}

// Gives the 16-byte form in which the table stores IPv4 addresses: ten zero bytes, two of 0xFF,
// then the four address bytes.
std::vector<UINT8> Mapped(std::initializer_list<UINT8> Ipv4) {
  std::vector<UINT8> Address(10, 0);
  Address.push_back(0xFF);
  Address.push_back(0xFF);
  Address.insert(Address.end(), Ipv4);
  return Address;
}

std::vector<UINT8> Bytes(const std::vector<UINT8>& Table, size_t Offset, size_t Length) {
  return {Table.begin() + Offset, Table.begin() + Offset + Length};
}

// The strict comparison leaves room for the NUL. A failed ASSERT returns only from this helper, so
// the calling test runs on with the field unchanged.
void SetText(CHAR8* Field, size_t Size, const std::string& Text) {
  ASSERT_LT(Text.size(), Size);
  std::memcpy(Field, Text.c_str(), Text.size() + 1);
}

// A network controller: a simple-network interface with its MAC, and a device path with a VLAN node when tagged.
struct CONTROLLER {
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  std::vector<UINT8> Path;
  EFI_HANDLE Handle = nullptr;
};

class BootTableTest : public CoreTest {
 protected:
  // The core must be up before the services tables are initialised from its image and system
  // table.
  void SetUp() override {
    CoreTest::SetUp();
    BootServicesTableInit(CoreImage(), St());
    RuntimeServicesTableInit(CoreImage(), St());
  }
  // Everything installed on the handles is removed while the core still runs and the interface
  // objects still exist; the vectors that own them are destroyed only after this.
  void TearDown() override {
    for (auto& Controller : Controllers) {
      // The marker belongs to a context and is installed separately by Mark, so only controllers
      // recorded there have one to remove.
      if (Marked.count(Controller.get()))
        Bs()->UninstallProtocolInterface(Controller->Handle, &ISCSI_PRIVATE_TAG_GUID, Marked[Controller.get()]);
      // The interfaces must be the same pointers that were installed, which is why Path may not be
      // reallocated in between.
      Bs()->UninstallMultipleProtocolInterfaces(Controller->Handle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID, &Controller->Snp,
                                                &EFI_DEVICE_PATH_PROTOCOL_GUID, Controller->Path.data(), nullptr);
    }
    CoreTest::TearDown();
  }

  // LastMacByte tells the controllers apart. A VlanId of 0 means untagged and adds no VLAN node to
  // the path.
  EFI_HANDLE AddController(UINT8 LastMacByte, UINT16 VlanId = 0) {
    auto Controller = std::make_unique<CONTROLLER>();
    Controller->Mode.HwAddressSize = 6;
    const UINT8 Mac[6] = {0x00, 0x16, 0x3E, 0x11, 0x22, LastMacByte};
    std::memcpy(Controller->Mode.CurrentAddress.Addr, Mac, 6);
    Controller->Snp.Mode = &Controller->Mode;
    // The node carries the same MAC as the interface mode. Its length is stored as two bytes, low
    // byte first, and the trailing 1 is the interface type for Ethernet.
    MAC_ADDR_DEVICE_PATH Node{{MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, {sizeof(MAC_ADDR_DEVICE_PATH), 0}}, {}, 1};
    std::memcpy(Node.MacAddress.Addr, Mac, 6);
    const auto* NodeBytes = reinterpret_cast<const UINT8*>(&Node);
    Controller->Path.assign(NodeBytes, NodeBytes + sizeof(Node));
    if (VlanId) {
      VLAN_DEVICE_PATH Vlan{{MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}}, VlanId};
      const auto* Raw = reinterpret_cast<const UINT8*>(&Vlan);
      Controller->Path.insert(Controller->Path.end(), Raw, Raw + sizeof(Vlan));
    }
    // The end node, 4 bytes long, closes the device path. It goes in last, after the optional VLAN
    // node, and the path is complete before its address is handed out below.
    Controller->Path.insert(Controller->Path.end(), {0x7F, 0xFF, 0x04, 0x00});
    // Handle is null on entry, so the call creates a new handle and stores it there.
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Controller->Handle, &EFI_SIMPLE_NETWORK_PROTOCOL_GUID,
                                                      &Controller->Snp, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      Controller->Path.data(), nullptr),
              EFI_SUCCESS);
    // Moving the unique_ptr moves only ownership; the object keeps its address, so the pointers
    // just installed remain valid.
    Controllers.push_back(std::move(Controller));
    return Controllers.back()->Handle;
  }

  // A started session on its own controller: 192.168.7.(10 + n)/24 towards 192.168.7.1:3260, one-way CHAP.
  ISCSI_NIC_CONTEXT* AddContext(UINT16 VlanId = 0) {
    auto Context = std::make_unique<ISCSI_NIC_CONTEXT>();
    std::memset(Context.get(), 0, sizeof(ISCSI_NIC_CONTEXT));
    const UINT8 Number = UINT8(Contexts.size());
    Context->ControllerHandle = AddController(0x33 + Number, VlanId);
    Context->Started = TRUE;
    ISCSI_SESSION_STATE& Session = Context->Session;
    SetText(Session.InitiatorName, sizeof(Session.InitiatorName), "iqn.2026-01.org.example:initiator");
    ISCSI_PORT_CONFIG& Config = Session.Config;
    Config.InitiatorAddress = {{192, 168, 7, UINT8(10 + Number)}};
    Config.SubnetMask = {{255, 255, 255, 0}};
    Config.Gateway = {{192, 168, 7, 254}};
    Config.TargetAddress = {{192, 168, 7, 1}};
    Config.TargetPort = 3260;
    // The LUN is eight bytes, and this sets the second, so the table must show 0, 4 and six zeros.
    Config.BootLun[1] = 4;
    SetText(Config.TargetName, sizeof(Config.TargetName), "iqn.target:disk" + std::to_string(Number));
    ISCSI_CHAP_SETTINGS& Chap = Session.Chap.Settings;
    Chap.ChapType = ISCSI_CHAP_ONE_WAY;
    SetText(Chap.ChapName, sizeof(Chap.ChapName), "user");
    SetText(Chap.ChapSecret, sizeof(Chap.ChapSecret), "secret123456");
    // Filled in although the type is one-way, so that a builder that ignores the type would be
    // caught publishing it.
    SetText(Chap.ReverseChapName, sizeof(Chap.ReverseChapName), "never-published");
    Contexts.push_back(std::move(Context));
    return Contexts.back().get();
  }

  // Keeps the order of creation, which decides the NIC and target numbers in the table.
  std::vector<ISCSI_NIC_CONTEXT*> All() const {
    std::vector<ISCSI_NIC_CONTEXT*> List;
    for (const auto& Context : Contexts) List.push_back(Context.get());
    return List;
  }

  // Builds directly from the contexts, without markers or the ACPI protocol. The table id is a
  // number whose bytes read "TRIEV   " from the lowest up. Count receives how many controllers
  // made it into the table, which can be fewer than were passed.
  std::vector<UINT8> Build(UINTN* Count = nullptr) {
    std::vector<UINT8> Table(IBFT_TABLE_LENGTH, 0);
    const UINT8 OemId[6] = {'T', 'O', 'L', 'V', ' ', ' '};
    const auto List = All();
    const UINTN Built = IbftBuild(Table.data(), OemId, 0x2020205645495254ull, List.data(), List.size());
    if (Count) *Count = Built;
    return Table;
  }

  // IbftPublish gets no list of contexts, so the marker on the controller handle is what leads it
  // to them. The interface pointer is remembered for the teardown, which needs it to uninstall the
  // marker.
  void Mark(ISCSI_NIC_CONTEXT* Context) {
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Context->ControllerHandle, &ISCSI_PRIVATE_TAG_GUID, EFI_NATIVE_INTERFACE,
                                             &Context->Marker),
              EFI_SUCCESS);
    for (auto& Controller : Controllers)
      if (Controller->Handle == Context->ControllerHandle) Marked[Controller.get()] = &Context->Marker;
  }

  std::vector<std::unique_ptr<CONTROLLER>> Controllers;
  std::vector<std::unique_ptr<ISCSI_NIC_CONTEXT>> Contexts;
  std::map<CONTROLLER*, void*> Marked;
};

TEST_F(BootTableTest, OneControllerWithOneWayChap) {
  AddContext(100);
  UINTN Count = 0;
  const std::vector<UINT8> Table = Build(&Count);
  ASSERT_EQ(Count, 1u);
  UINT8 Sum = 0;
  // The sum is kept to 8 bits: the checksum byte is chosen so that all bytes of the table add up
  // to 0 modulo 256.
  for (UINT8 Byte : Table) Sum = UINT8(Sum + Byte);
  EXPECT_EQ(Sum, 0) << "the checksum covers all 2048 bytes";
  EXPECT_EQ(std::string(Table.begin(), Table.begin() + 4), "iBFT");
  EXPECT_EQ(U16(Table, 4), 2048);
  EXPECT_EQ(Table[8], 1);
  EXPECT_EQ(std::string(Table.begin() + 10, Table.begin() + 16), "TOLV  ");
  EXPECT_EQ(std::string(Table.begin() + 16, Table.begin() + 24), "TRIEV   ");

  // Control structure at 48: id 1, length 18, the initiator at 72, NIC 0 at 152, target 0 at 256, nothing after.
  EXPECT_EQ(Bytes(Table, 48, 6), (std::vector<UINT8>{1, 1, 18, 0, 0, 0}));
  // The offsets in the control structure are the initiator's, then a NIC and target pair for each
  // controller; an unused slot is 0.
  EXPECT_EQ(U16(Table, 56), 72);
  EXPECT_EQ(U16(Table, 58), 152);
  EXPECT_EQ(U16(Table, 60), 256);
  EXPECT_EQ(U16(Table, 62), 0);
  EXPECT_EQ(U16(Table, 64), 0);

  EXPECT_EQ(Bytes(Table, 72, 6), (std::vector<UINT8>{2, 1, 74, 0, 0, 3}));
  EXPECT_EQ(HeapString(Table, 72 + 70), "iqn.2026-01.org.example:initiator");
  // The heap grows down from the end of the table. Offset plus length is the position of the NUL,
  // and 2047 is the last index.
  EXPECT_EQ(U16(Table, 72 + 72) + U16(Table, 72 + 70), 2047) << "the first string ends at the last byte";

  const size_t Nic = 152;
  EXPECT_EQ(Bytes(Table, Nic, 6), (std::vector<UINT8>{3, 1, 102, 0, 0, 7}));
  EXPECT_EQ(Bytes(Table, Nic + 6, 16), Mapped({192, 168, 7, 10}));
  EXPECT_EQ(Table[Nic + 22], 24) << "prefix length";
  EXPECT_EQ(Table[Nic + 23], 1) << "a manual address";
  EXPECT_EQ(Bytes(Table, Nic + 24, 16), Mapped({192, 168, 7, 254}));
  EXPECT_EQ(Bytes(Table, Nic + 40, 16), Mapped({0, 0, 0, 0})) << "no DNS without DHCP";
  EXPECT_EQ(U16(Table, Nic + 88), 100) << "VLAN";
  EXPECT_EQ(Bytes(Table, Nic + 90, 6), (std::vector<UINT8>{0x00, 0x16, 0x3E, 0x11, 0x22, 0x33}));
  EXPECT_EQ(U16(Table, Nic + 96), 0) << "no PCI device beneath";

  const size_t Target = 256;
  EXPECT_EQ(Bytes(Table, Target, 6), (std::vector<UINT8>{4, 1, 54, 0, 0, 3}));
  EXPECT_EQ(Bytes(Table, Target + 6, 16), Mapped({192, 168, 7, 1}));
  EXPECT_EQ(U16(Table, Target + 22), 3260);
  EXPECT_EQ(Bytes(Table, Target + 24, 8), (std::vector<UINT8>{0, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Table[Target + 32], 1) << "CHAP";
  EXPECT_EQ(Table[Target + 33], 0) << "NIC 0";
  EXPECT_EQ(HeapString(Table, Target + 34), "iqn.target:disk0");
  EXPECT_EQ(HeapString(Table, Target + 38), "user");
  EXPECT_EQ(HeapString(Table, Target + 42), "secret123456");
  // These are the length and offset pairs of the reverse name and secret; both stay 0 although the
  // context has a reverse name.
  EXPECT_EQ(Bytes(Table, Target + 46, 8), std::vector<UINT8>(8, 0)) << "no reverse CHAP with one-way CHAP";
}

TEST_F(BootTableTest, ThreeControllersListTheirPairsInOrderAndDhcpShowsItsServers) {
  for (int Index = 0; Index < 3; ++Index) AddContext();
  // Only the third controller is leased and only the second uses mutual CHAP, so a value taken
  // from the wrong context would show.
  ISCSI_SESSION_STATE& Leased = Contexts[2]->Session;
  Leased.Config.InitiatorFromDhcp = 1;
  Leased.PrimaryDns = {{10, 0, 0, 53}};
  Leased.SecondaryDns = {{10, 0, 0, 54}};
  Leased.DhcpServer = {{10, 0, 0, 1}};
  Contexts[1]->Session.Chap.Settings.ChapType = ISCSI_CHAP_MUTUAL;
  SetText(Contexts[1]->Session.Chap.Settings.ReverseChapSecret, ISCSI_CHAP_SECRET_SIZE, "reverse12345");
  UINTN Count = 0;
  const std::vector<UINT8> Table = Build(&Count);
  ASSERT_EQ(Count, 3u);
  // The larger control structure ends at 48 + 22 = 70, which still rounds up to 72, so the
  // initiator does not move.
  EXPECT_EQ(U16(Table, 50), 22) << "18 + 4 for the third controller";
  const size_t Initiator = 48 + 24;
  EXPECT_EQ(U16(Table, 56), Initiator);
  // Counted from the initiator, which takes 80 bytes with padding. A NIC takes 104 and a target
  // 56, so the first target is at 80 + 104 = 184 and the second NIC at 184 + 56 = 240.
  const size_t Expected[6] = {Initiator + 80,  Initiator + 184, Initiator + 240,
                              Initiator + 344, Initiator + 400, Initiator + 504};
  for (size_t Slot = 0; Slot < 6; ++Slot) EXPECT_EQ(U16(Table, 58 + 2 * Slot), Expected[Slot]) << Slot;
  // Even entries of Expected are NICs and odd ones targets. Each target must name the NIC of its
  // own pair.
  for (UINT8 Index = 0; Index < 3; ++Index) {
    EXPECT_EQ(Table[Expected[2 * Index] + 4], Index) << "NIC index";
    EXPECT_EQ(Table[Expected[2 * Index + 1] + 33], Index) << "NIC association";
    EXPECT_EQ(HeapString(Table, Expected[2 * Index + 1] + 34), "iqn.target:disk" + std::to_string(Index));
  }
  // Entry 3 is the second controller's target. With mutual CHAP the reverse name that one-way CHAP
  // leaves out is published together with its secret.
  EXPECT_EQ(HeapString(Table, Expected[3] + 46), "never-published");
  EXPECT_EQ(HeapString(Table, Expected[3] + 50), "reverse12345");
  const size_t ThirdNic = Expected[4];
  EXPECT_EQ(Table[ThirdNic + 23], 3) << "an address from DHCP";
  EXPECT_EQ(Bytes(Table, ThirdNic + 40, 16), Mapped({10, 0, 0, 53}));
  EXPECT_EQ(Bytes(Table, ThirdNic + 56, 16), Mapped({10, 0, 0, 54}));
  EXPECT_EQ(Bytes(Table, ThirdNic + 72, 16), Mapped({10, 0, 0, 1}));
}

TEST_F(BootTableTest, ControllersWhoseStringsDoNotFitAreLeftOutAndNothingOverlaps) {
  // With their NULs the strings of one controller take 224 + 127 + 17 + 127 + 17 = 512 bytes, and
  // the initiator name another 224. Two controllers bring the heap down to 2048 - 1248 = 800,
  // above their structures, which end at 470. A third would bring it to 288, while the structures
  // would then reach 630.
  for (int Index = 0; Index < 3; ++Index) {
    ISCSI_NIC_CONTEXT* Context = AddContext();
    ISCSI_SESSION_STATE& Session = Context->Session;
    SetText(Session.InitiatorName, ISCSI_NAME_MAX_SIZE, "iqn." + std::string(219, 'i'));
    SetText(Session.Config.TargetName, ISCSI_NAME_MAX_SIZE, "iqn." + std::string(218, 't') + char('0' + Index));
    ISCSI_CHAP_SETTINGS& Chap = Session.Chap.Settings;
    Chap.ChapType = ISCSI_CHAP_MUTUAL;
    SetText(Chap.ChapName, ISCSI_CHAP_NAME_SIZE, std::string(126, 'n'));
    SetText(Chap.ChapSecret, ISCSI_CHAP_SECRET_SIZE, std::string(16, 's'));
    SetText(Chap.ReverseChapName, ISCSI_CHAP_NAME_SIZE, std::string(126, 'r'));
    SetText(Chap.ReverseChapSecret, ISCSI_CHAP_SECRET_SIZE, std::string(16, 'v'));
  }
  UINTN Count = 0;
  const std::vector<UINT8> Table = Build(&Count);
  ASSERT_EQ(Count, 2u) << "the third controller's strings would reach its structures";
  EXPECT_EQ(U16(Table, 50), 18);
  // The control structure starts at 48 and is 18 bytes long, so 66 is the first byte after it,
  // where a third NIC offset would stand.
  EXPECT_EQ(U16(Table, 66), 0) << "the control structure has no room for a third pair";
  // The second target is the last structure; its offset plus its 54 bytes is where the heap must
  // stop.
  size_t StructuresEnd = U16(Table, 64) + 54;
  size_t LowestString = IBFT_TABLE_LENGTH;
  // Goes through the five string fields of both targets, 4 bytes apart, and takes the offset half
  // of each pair. The initiator name is not needed here, as it is the first string and lies at the
  // top of the heap.
  for (size_t Target : {U16(Table, 60), U16(Table, 64)})
    for (size_t Field = 34; Field <= 50; Field += 4)
      LowestString = std::min<size_t>(LowestString, U16(Table, Target + Field + 2));
  EXPECT_GE(LowestString, StructuresEnd);
  EXPECT_EQ(HeapString(Table, U16(Table, 64) + 34), "iqn." + std::string(218, 't') + "1");
  EXPECT_EQ(HeapString(Table, U16(Table, 64) + 50), std::string(16, 'v'));
}

// The platform's ACPI table protocol as far as the publication uses it: copies of what it was given.
struct FAKE_ACPI {
  EFI_ACPI_TABLE_PROTOCOL Protocol{Install, Uninstall};
  std::map<UINTN, std::vector<UINT8>> Installed;
  // Keys only count upwards, so a key from a removed table cannot match a later one.
  UINTN NextKey = 1;
  static FAKE_ACPI* Self;

  static EFI_STATUS EFIAPI Install(const EFI_ACPI_TABLE_PROTOCOL*, const void* Buffer, UINTN Size, UINTN* Key) {
    *Key = Self->NextKey++;
    // Stores a copy, as the caller may free or change its buffer once the call returns.
    Self->Installed[*Key].assign(static_cast<const UINT8*>(Buffer), static_cast<const UINT8*>(Buffer) + Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Uninstall(const EFI_ACPI_TABLE_PROTOCOL*, UINTN Key) {
    // Erasing reports how many entries went, so an unknown or already removed key gives
    // EFI_NOT_FOUND.
    return Self->Installed.erase(Key) ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
};
FAKE_ACPI* FAKE_ACPI::Self = nullptr;

class BootTablePublishTest : public BootTableTest {
 protected:
  void SetUp() override {
    BootTableTest::SetUp();
    // Self is set before the protocol is installed, so a caller that finds the protocol also finds
    // the instance.
    FAKE_ACPI::Self = &Acpi;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&AcpiHandle, &EFI_ACPI_TABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &Acpi.Protocol),
              EFI_SUCCESS);
    // Root stands in for either the RSDT or the XSDT. Only the ids in its header are filled in,
    // the rest is zero.
    ASSERT_EQ(Bs()->AllocatePool(EfiACPIReclaimMemory, 64, reinterpret_cast<void**>(&Root)), EFI_SUCCESS);
    std::memset(Root, 0, 64);
    std::memcpy(Root->OemId, "ROOTID", 6);
    // The bytes read "!TEST001" from the lowest up, which is the order they have in the published
    // table.
    Root->OemTableId = 0x3130305453455421ull;
    ASSERT_EQ(Bs()->AllocatePool(EfiACPIReclaimMemory, sizeof(*Rsdp), reinterpret_cast<void**>(&Rsdp)), EFI_SUCCESS);
    std::memset(Rsdp, 0, sizeof(*Rsdp));
    Rsdp->Revision = 2;
  }
  void TearDown() override {
    // Installing a null table removes the entry. This comes before the pool is freed, or the
    // system table would point to released memory.
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&EFI_ACPI_20_TABLE_GUID), nullptr);
    Bs()->UninstallProtocolInterface(AcpiHandle, &EFI_ACPI_TABLE_PROTOCOL_GUID, &Acpi.Protocol);
    Bs()->FreePool(Rsdp);
    Bs()->FreePool(Root);
    BootTableTest::TearDown();
  }
  // Exactly one of the two addresses is set, so a test decides which root table can supply the
  // ids. The RSDT address has only 32 bits, the XSDT address 64.
  void PublishRoot(bool AsXsdt) {
    Rsdp->RsdtAddress = AsXsdt ? 0 : UINT32(reinterpret_cast<UINTN>(Root));
    Rsdp->XsdtAddress = AsXsdt ? reinterpret_cast<UINTN>(Root) : 0;
    ASSERT_EQ(Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&EFI_ACPI_20_TABLE_GUID), Rsdp), EFI_SUCCESS);
  }
  // The table the operating system would find now; empty when there is none.
  std::vector<UINT8> Published() const {
    // A new publication must replace the earlier table and not add a second one.
    EXPECT_LE(Acpi.Installed.size(), 1u) << "one table at a time";
    return Acpi.Installed.empty() ? std::vector<UINT8>{} : Acpi.Installed.begin()->second;
  }

  FAKE_ACPI Acpi;
  EFI_HANDLE AcpiHandle = nullptr;
  EFI_ACPI_DESCRIPTION_HEADER* Root = nullptr;
  EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER* Rsdp = nullptr;
};

TEST_F(BootTablePublishTest, ListsOnlyStartedControllersAndNoTableWithoutThem) {
  PublishRoot(false);
  // Marked but not started, so it can be found and has to be left out because of its state.
  ISCSI_NIC_CONTEXT* Failed = AddContext();
  Failed->Started = FALSE;  // a failed login keeps the marker
  Mark(Failed);
  IbftPublish();
  EXPECT_TRUE(Published().empty()) << "a controller whose start failed is no boot target";

  // The second context, so its target is "iqn.target:disk1"; finding that name in the first pair
  // shows that the failed controller did not take up a slot.
  ISCSI_NIC_CONTEXT* Started = AddContext();
  Mark(Started);
  IbftPublish();
  std::vector<UINT8> Table = Published();
  ASSERT_EQ(Table.size(), 2048u);
  EXPECT_EQ(std::string(Table.begin() + 10, Table.begin() + 16), "ROOTID");
  EXPECT_EQ(U16(Table, 62), 0) << "one NIC only";
  EXPECT_EQ(HeapString(Table, U16(Table, 60) + 34), "iqn.target:disk1");

  Bs()->UninstallProtocolInterface(Started->ControllerHandle, &ISCSI_PRIVATE_TAG_GUID, &Started->Marker);
  // The marker is already gone, so the record is dropped too, or the teardown would try to
  // uninstall it again. Controllers[1] belongs to Started, as each context adds one controller.
  Marked.erase(Controllers[1].get());
  // Publishing again with no started controller must withdraw the table installed before.
  IbftPublish();
  EXPECT_TRUE(Published().empty()) << "stopping the last controller leaves no table";
}

TEST_F(BootTablePublishTest, TakesTheXsdtsIdsWhereThereIsNoRsdt) {
  PublishRoot(true);
  Mark(AddContext());
  IbftPublish();
  const std::vector<UINT8> Table = Published();
  ASSERT_FALSE(Table.empty());
  EXPECT_EQ(std::string(Table.begin() + 10, Table.begin() + 16), "ROOTID");
  EXPECT_EQ(std::string(Table.begin() + 16, Table.begin() + 24), "!TEST001");

  // Now both root addresses are 0 and there are no ids to take. Publication has to leave the
  // earlier table as it is, neither removing it nor installing one with empty ids.
  Rsdp->XsdtAddress = 0;
  IbftPublish();
  EXPECT_EQ(Published(), Table) << "without a root table nothing is replaced";

  // The root table is back before the marker goes, so the removal checked below comes from having
  // no controller left.
  Rsdp->XsdtAddress = reinterpret_cast<UINTN>(Root);
  Bs()->UninstallProtocolInterface(Contexts[0]->ControllerHandle, &ISCSI_PRIVATE_TAG_GUID, &Contexts[0]->Marker);
  Marked.clear();
  IbftPublish();
  EXPECT_TRUE(Published().empty());
}

}  // namespace
