// The pci command typed with its arguments, against a fake root bridge: the listing, the dump, the header
// explanation with BAR sizing, and the PCI Express capability with the extended space.
#include <gmock/gmock.h>

#include "tests/shell/commands/debug/debug1_fixture.h"
#include "tests/shell/commands/debug/pci/fake_root_bridge.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class PciCommand : public Debug1Test {
 protected:
  void TearDown() override {
    Bridge.Uninstall();
    Debug1Test::TearDown();
  }

  SHELL_STATUS Run(const std::vector<std::u16string>& Words) {
    if (!Installed) Bridge.Install(Bs()), Installed = true;
    SetArguments(Words);
    Writes.clear();
    return CmdPci(Image, St());
  }
  std::string Shown() const { return Narrow(Written()); }

  // A device with a PCI Express capability at 50h of the given port type, and its extended space.
  FAKE_PCI_FUNCTION& AddExpressFunction(UINT8 PortType, UINT16 Capabilities = 0x0002) {
    FAKE_PCI_FUNCTION& Function = Bridge.Add(0, 2, 0, 0x1B36, 0x000C, 0x060400, 0x01);
    Function.Put16(0x06, 0x0010);
    Function.Put8(0x34, 0x50);
    Function.Put8(0x50, 0x10);
    Function.Put16(0x52, UINT16(Capabilities | PortType << 4));
    return Function;
  }

  FAKE_ROOT_BRIDGE Bridge;
  bool Installed = false;
};

TEST_F(PciCommand, ListsEveryFunctionOfMultiFunctionDevicesAndClampsTheBusRange) {
  Bridge.Add(0, 0, 0, 0x8086, 0x29C0, 0x060000);
  Bridge.Add(0, 1, 0, 0x8086, 0x7000, 0x060100, 0x80);
  Bridge.Add(0, 1, 1, 0x8086, 0x7010, 0x010180);
  Bridge.Add(0, 2, 0, 0x1234, 0x1111, 0x030000);
  Bridge.Add(0, 2, 3, 0x1234, 0x2222, 0x020000);  // behind a single-function device: never asked
  Bridge.Add(1, 0, 0, 0x1AF4, 0x1041, 0x028000);
  Bridge.BusMaximum = 0x1FF;
  EXPECT_EQ(Run({u"pci"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_EQ(Occurrences(Out, "Seg  Bus  Dev  Func"), 1u);
  EXPECT_THAT(Out, HasSubstr("    00   00   00    00 ==> Bridge Device - Host/PCI bridge - \r\n"
                             "             Vendor 8086 Device 29C0 Prog Interface 0\r\n"));
  EXPECT_THAT(Out, HasSubstr("00   00   01    01 ==> Mass Storage Controller - IDE controller - Master\r\n"));
  EXPECT_THAT(Out, HasSubstr("00   00   02    00 ==> Display Controller - VGA/8514 controller - VGA compatible"));
  EXPECT_THAT(Out, Not(HasSubstr("Device 2222")));
  // Buses beyond FFh are not scanned as a second pass over the low ones.
  EXPECT_EQ(Occurrences(Out, "00   01   00    00 ==> Network Controller - Other network controller"), 1u);
}

TEST_F(PciCommand, WithoutDescriptorsEveryBusIsScannedOnce) {
  Bridge.DescriptorsUnsupported = true;
  Bridge.Add(0xFF, 0x1F, 0, 0x1234, 0x5678, 0x0F0000);
  EXPECT_EQ(Run({u"pci"}), SHELL_SUCCESS);
  EXPECT_EQ(Occurrences(Shown(), "FF   1F    00 ==> Satellite Communications Controllers - UNDEFINED - UNDEFINED"), 1u);
}

TEST_F(PciCommand, RefusesBadArgumentsWithTheirMessages) {
  Bridge.Add(0, 0, 0, 0x8086, 0x29C0, 0x060000);
  const struct {
    std::vector<std::u16string> Words;
    SHELL_STATUS Status;
    const char* Message;
  } Cases[] = {
      {{u"pci", u"0"}, SHELL_INVALID_PARAMETER, "pci: Too few arguments."},
      {{u"pci", u"0", u"20"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '20'"},
      {{u"pci", u"0", u"0", u"8"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '8'"},
      {{u"pci", u"100", u"0"}, SHELL_INVALID_PARAMETER, "pci: Invalid argument - '100'"},
      {{u"pci", u"0", u"0", u"0", u"0"}, SHELL_INVALID_PARAMETER, "pci: Too many arguments."},
      {{u"pci", u"0", u"xy"}, SHELL_INVALID_PARAMETER, "pci: Invalid parameter - 'xy:'.  Must be hexadecimal."},
      {{u"pci", u"0", u"0", u"-s", u"1"}, SHELL_NOT_FOUND, "pci: Cannot find protocol interface for segment 1, bus 0."},
      {{u"pci", u"-s"}, SHELL_INVALID_PARAMETER, "pci: Missing argument for flag - '-s'"},
      {{u"pci", u"-x"}, SHELL_INVALID_PARAMETER, "pci: Unknown flag - '-x'"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(Case.Words), Case.Status) << Narrow(Case.Words.back());
    EXPECT_THAT(Shown(), HasSubstr(Case.Message));
  }
}

TEST_F(PciCommand, NoRootBridgeIsNotFound) {
  Installed = true;  // nothing installed
  SetArguments({u"pci"});
  EXPECT_EQ(CmdPci(Image, St()), SHELL_NOT_FOUND);
  EXPECT_THAT(Shown(), HasSubstr("pci: Protocol - PciRootBridgeIo not found."));
}

TEST_F(PciCommand, DumpsTheConfigurationSpaceOfOneFunction) {
  FAKE_PCI_FUNCTION& Function = Bridge.Add(0, 1, 0, 0x8086, 0x100E, 0x020000);
  Function.Put8(0x40, 0x41);
  EXPECT_EQ(Run({u"pci", u"0", u"1"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(),
              HasSubstr("  PCI Segment 00 Bus 00 Device 01 Func 00 [EFI 0000010000]\r\n"
                        "  00000000: 86 80 0E 10 00 00 00 00-01 00 00 02 00 00 00 00  *................*\r\n"));
  EXPECT_THAT(Shown(), HasSubstr("\r\n  00000040: 41 00"));
  EXPECT_THAT(Shown(), HasSubstr("  000000F0: "));
  EXPECT_THAT(Shown(), Not(HasSubstr("Vendor ID(")));
}

// I/O, 32-bit, 64-bit memory and a 64-bit BAR in the last slot, which is sized as 32 bits alone.
TEST_F(PciCommand, SizesBarsWithDecodingOffAtNotifyPriorityAndPutEverythingBack) {
  FAKE_PCI_FUNCTION& Function = Bridge.Add(0, 3, 0, 0x8086, 0x100E, 0x020000);
  Function.Put16(0x04, 0x0007);
  Function.Put32(0x10, 0x0000C001), Function.BarMasks[0x10] = 0xFFFFFFE0;
  Function.Put32(0x14, 0xFEB80000), Function.BarMasks[0x14] = 0xFFFE0000;
  Function.Put32(0x18, 0x0000000C), Function.BarMasks[0x18] = 0xFFFFC000;
  Function.Put32(0x1C, 0x00000008), Function.BarMasks[0x1C] = 0xFFFFFFFF;
  Function.Put32(0x24, 0xFE000004), Function.BarMasks[0x24] = 0xFFFFF000;
  Function.Put32(0x28, 0x12345678);
  const auto Before = Function.Space;
  EXPECT_EQ(Run({u"pci", u"0", u"3", u"-i"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("              C000  I/O                               0020              C01F"));
  EXPECT_THAT(Out, HasSubstr("          FEB80000  Mem   32 bits  No             00020000          FEB9FFFF"));
  EXPECT_THAT(Out, HasSubstr("  0000000800000000  Mem   64 bits  YES    0000000000004000  0000000800003FFF"));
  EXPECT_THAT(Out, HasSubstr("          FE000000  Mem   32 bits  No             00001000          FE000FFF"));
  EXPECT_EQ(Function.Space, Before);
  for (const FAKE_PCI_WRITE& Write : Bridge.Writes) {
    EXPECT_GE(Write.Tpl, TPL_NOTIFY) << std::hex << Write.Register;
    EXPECT_NE(Write.Register, 0x28u);
  }
  // Each BAR's sizing writes the command register off, then back as it was.
  ASSERT_GE(Bridge.Writes.size(), 2u);
  EXPECT_EQ(Bridge.Writes.front().Register, 0x04u);
  EXPECT_EQ(Bridge.Writes.front().Value & 0x3, 0u);
  EXPECT_EQ(Bridge.Writes.back().Register, 0x04u);
  EXPECT_EQ(Bridge.Writes.back().Value & 0xFFFF, 0x0007u);
}

TEST_F(PciCommand, ExplainsABridgeHeaderAndADeviceWithoutBars) {
  FAKE_PCI_FUNCTION& Bridge1 = Bridge.Add(0, 4, 0, 0x1B36, 0x0001, 0x060400, 0x01);
  Bridge1.Put8(0x18, 0x00), Bridge1.Put8(0x19, 0x01), Bridge1.Put8(0x1A, 0x02);
  Bridge1.Put8(0x1C, 0x10), Bridge1.Put8(0x1D, 0x10);
  Bridge1.Put16(0x20, 0xFE80), Bridge1.Put16(0x22, 0xFE90);
  Bridge.Add(0, 5, 0, 0x8086, 0x2918, 0x060100, 0x7F);
  EXPECT_EQ(Run({u"pci", u"0", u"4", u"-i"}), SHELL_SUCCESS);
  std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("Base Address Registers(10):  (None)"));
  EXPECT_THAT(Out, HasSubstr("               00               01               02"));
  EXPECT_THAT(Out, HasSubstr("I/O(1C)                            00001000                 00001FFF\r\n"));
  EXPECT_THAT(Out, HasSubstr("Memory(20)                         FE800000                 FE9FFFFF\r\n"));
  EXPECT_THAT(Out, HasSubstr("  (08)Primary Discard Timer:       2^15"));
  EXPECT_EQ(Run({u"pci", u"0", u"5", u"-i"}), SHELL_SUCCESS);
  Out = Shown();
  EXPECT_THAT(Out, HasSubstr("Header Type(0E):    7F, Single function, Reserved\r\n"));
  EXPECT_THAT(Out, Not(HasSubstr("Base Address")));
}

// 40h points at 44h and 44h back at 40h: the walk stops, having read no more than the list can hold.
TEST_F(PciCommand, ALoopingCapabilityListEnds) {
  FAKE_PCI_FUNCTION& Function = Bridge.Add(0, 3, 0, 0x8086, 0x100E, 0x020000);
  Function.Put16(0x06, 0x0010);
  Function.Put8(0x34, 0x40);
  Function.Put16(0x40, 0x4405);
  Function.Put16(0x44, 0x4009);
  EXPECT_EQ(Run({u"pci", u"0", u"3", u"-i"}), SHELL_SUCCESS);
  EXPECT_LE(Bridge.Reads, 256u + 48u);
  EXPECT_THAT(Shown(), HasSubstr("Max_Lat(3F):"));
}

TEST_F(PciCommand, ExplainsTheExpressCapabilityByPortType) {
  FAKE_PCI_FUNCTION& Port = AddExpressFunction(4, 0x0102);  // a root port with a slot
  Port.Put32(0x54, 0x00008002);                             // 512-byte payload, role-based errors
  Port.Put32(0x5C, 0x00000C12);                             // 5 GT/s, x1, ASPM L0s+L1
  Port.Put32(0x64, 0x00000001 | 7 << 19);                   // attention button, slot 7
  Port.Put16(0x6A, 0x0040);                                 // a card present
  Port.Put32(0x70, 0x00010008);
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i"}), SHELL_SUCCESS);
  std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("  Device/PortType(7:4):             Root Port of PCI Express Root Complex\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Slot Implemented(8):              1\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Max_Payload_Size Supported(2:0):          512 bytes\r\n"));
  EXPECT_THAT(Out, Not(HasSubstr("Endpoint L0s Acceptable Latency")));
  EXPECT_THAT(Out, HasSubstr("  Maximum Link Speed(3:0):                            5.0 GT/s\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Active State Power Management Support(11:10):       L0s and L1 Supported\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Physical Slot Number(31:19):                        7\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Presence Detect State(6):              Card Present in slot\r\n"));
  EXPECT_THAT(Out, HasSubstr("  PME Requester ID(15:0):                       0x0008\r\n"));
  EXPECT_THAT(Out, HasSubstr("Start dumping PCIex extended configuration space (0x100 - 0xFFF)."));
  EXPECT_THAT(Out, HasSubstr("  00000FF0: "));

  // An endpoint shows the slot and root registers without explaining them.
  Bridge.Functions.clear();
  FAKE_PCI_FUNCTION& Endpoint = AddExpressFunction(0, 0x0102);
  Endpoint.Put32(0x54, 0x00000106);  // payload code 6, L0s acceptable 100b
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i"}), SHELL_SUCCESS);
  Out = Shown();
  EXPECT_THAT(Out, HasSubstr("  Max_Payload_Size Supported(2:0):          Unknown\r\n"));
  EXPECT_THAT(Out, HasSubstr("  Endpoint L0s Acceptable Latency(8:6):     Maximum of 1 us\r\n"));
  EXPECT_THAT(Out, HasSubstr("Slot Capabilities(14):"));
  EXPECT_THAT(Out, Not(HasSubstr("Attention Button Present(0)")));
  EXPECT_THAT(Out, Not(HasSubstr("PME Requester ID")));
}

TEST_F(PciCommand, WithoutAnExtendedSpaceTheExplanationStillSucceeds) {
  Bridge.ExtendedSpace = false;
  AddExpressFunction(0);
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i", u"-_e"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("Root Status(20):"));
  EXPECT_THAT(Shown(), Not(HasSubstr("Start dumping")));
}

// AER at 100h, then a virtual channel capability at 148h without extended channels; a vendor-specific
// capability at FF8h points back at 100h and claims more bytes than the space has.
TEST_F(PciCommand, ExtendedCapabilitiesAreExplainedOnceAndDumpsStayInsideTheSpace) {
  FAKE_PCI_FUNCTION& Function = AddExpressFunction(0);
  Function.Put32(0x100, 0x1 | 1 << 16 | 0x148 << 20);
  Function.Put32(0x104, 0xAAAA0001);
  Function.Put16(0x134, 0x1111);  // the correctable source
  Function.Put16(0x136, 0x2222);
  Function.Put32(0x148, 0x2 | 1 << 16 | 0xFF8 << 20);
  Function.Put32(0xFF8, 0xB | 1 << 16 | 0x100 << 20);
  Function.Put32(0xFFC, 0xFFF00000);
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i", u"-_e"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_EQ(Occurrences(Out, "  Advanced Error Reporting\r\n"), 1u);
  EXPECT_THAT(Out, HasSubstr("    UncorrectableErrorStatus       AAAA0001\r\n"));
  EXPECT_THAT(Out, HasSubstr("    ErrorSourceIdentification      2222\r\n"
                             "    CorrectableErrorSourceIden     1111\r\n"));
  EXPECT_EQ(Occurrences(Out, "  Virtual (Multi) Channel Capability\r\n"), 1u);
  // The channel capability's 28 bytes: two rows from 148h.
  EXPECT_THAT(Out, HasSubstr("    00000158: 00 00 00 00 00 00 00 00-00 00 00 00              *............*\r\n"));
  EXPECT_THAT(Out, HasSubstr("    VendorSpecificHeader           FFF00000\r\n"));
  EXPECT_THAT(Out, HasSubstr("    00000FF8: 0B 00 01 10 00 00 F0 FF"));

  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i", u"-_e", u"1"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("  Advanced Error Reporting\r\n"));
  EXPECT_THAT(Shown(), Not(HasSubstr("VendorSpecific")));
}

TEST_F(PciCommand, CountedExtendedCapabilitiesStopAtTheEndOfTheSpace) {
  FAKE_PCI_FUNCTION& Function = AddExpressFunction(0);
  Function.Put32(0x100, 0x16 | 1 << 16 | 0xFF0 << 20);  // DPA with 32 substates
  Function.Put32(0x104, 0x0000001F);
  Function.Put32(0xFF0, 0x5 | 1 << 16);  // a link declaration of 255 entries at the very end
  Function.Put32(0xFF4, 0x0000FF00);
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i", u"-_e"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("    DpaPowerAllocationArray[20]    00\r\n"));
  EXPECT_THAT(Out, Not(HasSubstr("DpaPowerAllocationArray[21]")));
  EXPECT_THAT(Out, HasSubstr("    ElementSelfDescription         0000FF00\r\n"));
  EXPECT_THAT(Out, Not(HasSubstr("LinkEntry[")));
}

TEST_F(PciCommand, AnUnknownExtendedCapabilityIsNamedByItsId) {
  FAKE_PCI_FUNCTION& Function = AddExpressFunction(0);
  Function.Put32(0x100, 0x23 | 1 << 16);
  EXPECT_EQ(Run({u"pci", u"0", u"2", u"-i", u"-_e"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("Unknown PCIe extended capability ID (0023h).  No interpretation available.\r\n"));
}

}  // namespace
