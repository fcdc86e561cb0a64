// The host's boot order: translation of OpenFirmware paths, the new "BootOrder" after the host's "bootorder",
// and the boot-menu time-out, with the process board's fw_cfg device standing for the host.
#include "boot-manager/platform/host_boot_order.h"

#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_options.h"
#include "firmware-core/boards/process/devices/fw_cfg_device.h"
#include "firmware-core/boards/process/process_board.h"
#include "libraries/fw-cfg/fw_cfg.h"
#include "uefi/buses/pci_root_bridge_io.h"

namespace {

// Hands the boot manager a host boot list through an emulated fw_cfg device and checks what comes
// of it: single paths through the translator, whole lists through the boot variables left behind.
// Translated runs one translation on a fresh cursor and yields text on success alone, so a table
// row with an error status expects an empty string. The fixture puts the device and a root bridge
// in place first; HostFiles then adds the list and probes the device, and after that a test builds
// the option list, applies the host's order, frees the list and compares the variables.
std::u16string Translated(const std::string& HostPath, EFI_STATUS* Status) {
  const CHAR8* Cursor = HostPath.c_str();
  CHAR16 Output[256];
  // Goes in as the room in characters and comes back as the length without the terminator, since
  // the string built from it has to equal a literal.
  UINTN Size = 256;
  *Status = HostBootOrderTranslateNext(&Cursor, Output, &Size);
  return *Status == EFI_SUCCESS ? std::u16string(Output, Size) : u"";
}

// The statuses sort the bad rows: invalid parameter for broken syntax, such as a missing first
// slash or nothing after the @; unsupported for text that parses but has no translation; not found
// at the end of the list. HALT counts as the end only when nothing follows it.
TEST(HostPathTranslation, GivesTheLeadingTextOfTheUefiPath) {
  // A node name of 31 characters still passes; the row that adds an x makes it 32, which is
  // refused, not cut short.
  const std::string Name31(31, 'n');
  const struct {
    std::string Host;
    EFI_STATUS Status;
    std::u16string Prefix;
  } Cases[] = {
      {"/pci@i0cf8/ide@1,1/drive@1/disk@0", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)"},
      {"/pci@i0cf8/ide@1,1/drive@0/disk@1", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)"},
      {"/pci@i0cf8/pci8086,2922@1f,2/drive@3/disk@0", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x3,0x0,0x0)"},
      {"/pci@i0cf8/scsi@4/disk@0,0", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x4,0x0)/HD("},
      {"/pci@i0cf8/scsi@4/channel@0/disk@2,1", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x2,0x1)"},
      {"/pci@i0cf8/isa@1/fdc@03f0/floppy@1", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x1,0x0)/Floppy(0x1)"},
      {"/pci@i0cf8/pci-bridge@2/ethernet@0", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)"},
      {"/pci@i0cf8/" + Name31 + "@3", EFI_SUCCESS, u"PciRoot(0x0)/Pci(0x3,0x0)"},
      {"/pci@i0cf8/" + Name31 + "x@3", EFI_INVALID_PARAMETER, u""},
      {"/pci@i0cf8,1/ethernet@3", EFI_PROTOCOL_ERROR, u""},
      {"/pci@i0cf8/ethernet@3,,1", EFI_UNSUPPORTED, u""},
      {"/pci@i0cf8/ethernet@,", EFI_UNSUPPORTED, u""},
      {"/pci@i0cf8/ide@1,1/drive@2/disk@0", EFI_UNSUPPORTED, u""},
      {"/pci@i0cf8/pci-bridge@1", EFI_UNSUPPORTED, u""},
      {"/pci@i0cf8/pci-bridge@1/pci-bridge@2/pci-bridge@3/pci-bridge@4/pci-bridge@5/disk@6", EFI_UNSUPPORTED, u""},
      {"/pci@i0cf8/pci-bridge@1/pci-bridge@2/pci-bridge@3/pci-bridge@4/pci-bridge@5/disk@", EFI_INVALID_PARAMETER, u""},
      {"/rom@genroms/linuxboot_dma.bin", EFI_UNSUPPORTED, u""},
      {"/virtio-mmio@000000000a003e00/disk@0,0", EFI_UNSUPPORTED, u""},
      {"HALT", EFI_NOT_FOUND, u""},
      {"HALT\n/pci@i0cf8/ethernet@3", EFI_INVALID_PARAMETER, u""},
      {"", EFI_NOT_FOUND, u""},
      {"pci@i0cf8/ethernet@3", EFI_INVALID_PARAMETER, u""},
      {"/pci@i0cf8/ethernet@3\t", EFI_INVALID_PARAMETER, u""},
      {"/pci@i0cf8/ethernet@3 ", EFI_UNSUPPORTED, u""},
  };
  for (const auto& Case : Cases) {
    EFI_STATUS Status;
    // Status has no value until Translated has run, so this comparison must stay ahead of the next
    // one.
    EXPECT_EQ(Translated(Case.Host, &Status), Case.Prefix) << Case.Host;
    EXPECT_EQ(Status, Case.Status) << Case.Host;
  }
}

// Gives each test an fw_cfg device on its I/O ports and one PCI root bridge handle, leaving it to
// supply only the host's files.
class HostBootOrderTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    ProcessFwCfgInit(&FwCfg);
    ASSERT_TRUE(ProcessPortsRegister({0x510, 2, &FwCfg, ProcessFwCfgRead, ProcessFwCfgWrite}));
    // The first root bridge, which is always there.
    EFI_HANDLE Bridge = NewHandleWithPath(PathOf({PciRootNode()}));
    ASSERT_EQ(
        Bs()->InstallMultipleProtocolInterfaces(&Bridge, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, &RootBridge_, nullptr),
        EFI_SUCCESS);
  }
  // The port entry points at FwCfg, a member of this object, so it is taken out before the object
  // goes.
  void TearDown() override {
    ProcessPortsReset();
    BootTest::TearDown();
  }
  void HostFiles(const std::string& BootOrder) {
    Order_ = BootOrder;
    // The device is handed a pointer into Order_, a member, so the text outlives this call. The
    // size counts the terminating NUL: an empty order is still a file of one byte.
    ASSERT_TRUE(ProcessFwCfgAddFile(&FwCfg, "bootorder", Order_.c_str(), UINT32(Order_.size() + 1)));
    FwCfgProbe(nullptr, St());
    ASSERT_TRUE(FwCfgIsAvailable());
  }

  PROCESS_FW_CFG FwCfg;

 private:
  std::string Order_;
  UINT64 RootBridge_ = 0;  // never called
};

// Function 1F.2 and a SATA node for port 0, which is what the host's drive@0/disk@0 below that
// function translates to.
const Bytes SATA_DISK = PathOf({PciRootNode(), PciNode(0x1F, 2), Node(3, 0x12, {0, 0, 0, 0, 0, 0})});
// Ends at the PCI function, whereas the host's scsi@4/disk@0,0 translates to the same function
// followed by "/HD("; the two still have to be matched.
const Bytes VIRTIO_DISK = PathOf({PciRootNode(), PciNode(4)});
const Bytes UNNAMED_NIC = PathOf({PciRootNode(), PciNode(5)});
// Firmware volume and firmware file nodes, with no PCI root in front, so the host's list has no
// way to name this option.
const Bytes SHELL = PathOf({Node(4, 7, Bytes(16, 0xAA)), Node(4, 6, Bytes(16, 0xBB))});

TEST_F(HostBootOrderTest, HostOrderComesFirstAndUnnamedHostDevicesGo) {
  SetVar(u"Boot0001", LoadOption(1, u"Sata", SATA_DISK));
  SetVar(u"Boot0002", LoadOption(1, u"Virtio", VIRTIO_DISK));
  SetVar(u"Boot000C", LoadOption(1, u"Nic", UNNAMED_NIC));
  SetVar(u"Boot0003", LoadOption(1, u"Shell", SHELL));
  SetVar(u"Boot0004", LoadOption(0, u"Inactive", UNNAMED_NIC));
  SetOrder({3, 0x000C, 1, 2, 4});
  HostFiles(
      "/rom@genroms/linuxboot_dma.bin\n/pci@i0cf8/scsi@4/disk@0,0\n/pci@i0cf8/pci8086,2922@1f,2/drive@0/disk@0\nHALT");
  LIST_LINK List;
  ListInit(&List);
  ASSERT_EQ(BootOptBuildList(&List, u"BootOrder"), EFI_SUCCESS);
  EXPECT_EQ(HostBootOrderApply(&List), EFI_SUCCESS);
  // The list stays the caller's to free, after a failed call as well as after a good one.
  BootOptFreeList(&List);
  // The rom line has no translation and is passed over, scsi@4 gives 2, drive@0 gives 1, and the
  // shell follows as an option the host can't name. The network card is on PCI but unnamed, so it
  // loses its place and its variable; the inactive option loses only its place.
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{2, 1, 3}));
  EXPECT_FALSE(HasVar(u"Boot000C"));
  EXPECT_TRUE(HasVar(u"Boot0004"));
}

// The first line is good and matches Boot0001, the second has nothing after its @. Unlike an
// untranslatable line, which is skipped, this one stops the whole call, and no variable may have
// been written by then.
TEST_F(HostBootOrderTest, OneSyntaxErrorChangesNothing) {
  SetVar(u"Boot0001", LoadOption(1, u"Sata", SATA_DISK));
  SetVar(u"Boot000C", LoadOption(1, u"Nic", UNNAMED_NIC));
  SetOrder({0x000C, 1});
  HostFiles("/pci@i0cf8/pci8086,2922@1f,2/drive@0/disk@0\n/pci@i0cf8/bad@");
  LIST_LINK List;
  ListInit(&List);
  BootOptBuildList(&List, u"BootOrder");
  EXPECT_EQ(HostBootOrderApply(&List), EFI_INVALID_PARAMETER);
  BootOptFreeList(&List);
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0x000C, 1}));
  EXPECT_TRUE(HasVar(u"Boot000C"));
}

TEST_F(HostBootOrderTest, BootMenuTimeoutRoundsMillisecondsUp) {
  const UINT16 MenuOn = 1;
  const UINT16 Wait = 2500;
  ASSERT_TRUE(ProcessFwCfgAddItem(&FwCfg, 0x0E, &MenuOn, 2));
  // The order itself plays no part here; the call is made for its probe, without which the device
  // would not be found.
  HostFiles("");
  EXPECT_EQ(HostBootMenuTimeout(), 3);  // no wait file and a default of 0
  ASSERT_TRUE(ProcessFwCfgAddFile(&FwCfg, "etc/boot-menu-wait", &Wait, 2));
  // 2500 ms is two and a half seconds, which rounds up to 3; cutting off the fraction would give
  // 2.
  EXPECT_EQ(HostBootMenuTimeout(), 3);
}

}  // namespace
