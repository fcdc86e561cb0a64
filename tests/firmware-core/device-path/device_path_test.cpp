// Device-path utilities and text in both directions, through the protocols' function tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware-core/device-path/device_path_services.h"
#include "support/fake_boot_services.h"

namespace {
using Bytes = std::vector<UINT8>;

// Goes through the protocols' tables as a caller would. The helpers copy each result into a
// standard container and give its pool block back at once, so tests can compare values without
// owning memory.
class DevicePath : public ::testing::Test {
 protected:
  // The path of Text as bytes, or empty when it does not parse.
  Bytes FromText(const std::u16string& Text) {
    EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathFromText.ConvertTextToDevicePath(Text.c_str());
    if (!Path) return {};
    // The size includes the end node, so a parsed path is never empty: even the empty text gives
    // four bytes. That is why an empty result can stand for a failed parse.
    const UINTN Size = DevicePathUtilities.GetDevicePathSize(Path);
    Bytes Copy(reinterpret_cast<UINT8*>(Path), reinterpret_cast<UINT8*>(Path) + Size);
    Fake.SystemTable.BootServices->FreePool(Path);
    return Copy;
  }
  // Path must finish with an end node, because the conversion is given no length. A null result
  // becomes a marker that no expected text equals, so it shows up as an ordinary mismatch.
  std::u16string ToText(const Bytes& Path, bool DisplayOnly = false) {
    CHAR16* Text = DevicePathToText.ConvertDevicePathToText(
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), DisplayOnly, FALSE);
    if (!Text) return u"<null>";
    std::u16string Copy = Text;
    Fake.SystemTable.BootServices->FreePool(Text);
    return Copy;
  }
  // Runs after each test, including those whose parses fail, so a routine that gives up halfway
  // must also release what it had built.
  void TearDown() override { EXPECT_EQ(Fake.LiveBlocks(), 0u) << "a routine left pool behind"; }

  FakeBootServices Fake;
};

// Cuts each 16-bit unit down to a char, which is enough for the ASCII texts here. The result
// serves only in failure messages.
std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

// Type 0x7F, subtype 0xFF, and the length 4 with its low byte first.
const Bytes END = {0x7F, 0xFF, 4, 0};

// The stored length covers the four header bytes as well as the body, low byte first: a body of 8
// bytes gives 12, 0.
Bytes Node(UINT8 Type, UINT8 SubType, Bytes Body) {
  Bytes Result = {Type, SubType, UINT8(Body.size() + 4), UINT8((Body.size() + 4) >> 8)};
  Result.insert(Result.end(), Body.begin(), Body.end());
  return Result;
}

// Joins the nodes and adds the end node, so callers must not pass END themselves.
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Result;
  for (const auto& Node : Nodes) Result.insert(Result.end(), Node.begin(), Node.end());
  Result.insert(Result.end(), END.begin(), END.end());
  return Result;
}

// One text of each node form, each of which must come back from its bytes as it was.
const std::u16string TEXTS[] = {
    u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)",
    u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)",
    u"PciRoot(0x0)/Pci(0x1,0x0)/Floppy(0x1)",
    u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x0,0x0)",
    u"PciRoot(0x1)/Pci(0x1C,0x0)/Pci(0x0,0x0)",
    u"PcieRoot(0x0)/Pci(0x2,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)",
    u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()",
    u"PciRoot(0x0)/Pci(0x1,0x0)/Acpi(PNP0303,0x0)",
    u"PciRoot(0x0)/Pci(0x1,0x0)/Keyboard(0x0)",
    u"PciRoot(0x0)/Pci(0x1,0x0)/ParallelPort(0x0)",
    u"Acpi(0x1234C678,0x2)",
    u"Acpi(USX1234,0x2)",
    u"AcpiEx(PNP0A08,PNP0A03,0x0,HIDS,CIDS,UIDS)",
    u"AcpiExp(PNP0A08,PNP0A03,UID7)",
    u"AcpiAdr(0x80010100,0x80010200)",
    u"PcCard(0x2)",
    u"MemoryMapped(0xB,0xFFC00000,0xFFFFFFFF)",
    u"VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C)",
    u"VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,0102ABFF)",
    u"Ctrl(0x3)",
    u"BMC(0x1,0xCA2)",
    u"Fibre(0x1122334455667788,0x0)",
    u"FibreEx(0x0011223344556677,0x0000000000000001)",
    u"I1394(0x1122334455667788)",
    u"USB(0x1,0x0)",
    u"I2O(0x5)",
    u"Infiniband(0x1,01020304-0506-0708-090A-0B0C0D0E0F10,0x2,0x3,0x4)",
    u"VenMsg(01020304-0506-0708-090A-0B0C0D0E0F10,FF)",
    u"VenVt100()",
    u"VenVt100Plus()",
    u"VenUtf8()",
    u"DebugPort()",
    u"UartFlowCtrl(Hardware)",
    u"SAS(0x5000C500A1B2C3D4,0x0,0x0,0x0)",
    u"MAC(525400123456,0x1)",
    u"IPv4(192.168.1.10,TCP,Static,192.168.1.2,192.168.1.1,255.255.255.0)",
    u"IPv4(10.0.0.1:3260,TCP,DHCP,10.0.0.2:1024,0.0.0.0,0.0.0.0)",
    u"IPv6(FE80::1,UDP,StatelessAutoConfigure,2001:DB8::5,64,::)",
    u"IPv6([FE80::1]:69,UDP,Static,::,0,::)",
    u"Uart(9600,7,E,1.5)",
    u"UsbClass(0x46D,0xC52B,0xFF,0x1,0x2)",
    u"UsbHID(0x46D,0xC52B,0x1,0x1)",
    u"UsbMassStorage(0xFFFF,0xFFFF,0x6,0x50)",
    u"UsbDeviceFirmwareUpdate(0x1,0x2,0x1)",
    u"UsbWwid(0x46D,0xC52B,0x0,\"SN0001\")",
    u"Unit(0x0)",
    u"iSCSI(iqn.2024-01.org.example:disk1,0x1,0x0000000000000000,None,None,None,TCP)",
    u"iSCSI(iqn.x,0x0,0x0001000000000000,CRC32C,CRC32C,CHAP_UNI,TCP)",
    u"MAC(525400123456,0x1)/Vlan(100)",
    u"SasEx(0x5000C500A1B2C3D4,0x0000000000000000,0x0,0x0)",
    u"Uri(http://example.com/boot.efi)",
    u"UFS(0x0,0x1)",
    u"SD(0x0)",
    u"eMMC(0x1)",
    u"Bluetooth(001122334455)",
    u"BluetoothLE(001122334455,0x1)",
    u"Wi-Fi(HomeNet)",
    u"Dns(192.168.1.1,8.8.8.8)",
    u"Dns(2001:DB8::53)",
    u"HD(1,GPT,0A3B5C7D-1234-4321-ABCD-0123456789AB,0x800,0x100000)",
    u"HD(2,MBR,0x1234ABCD,0x3F,0x1F4000)",
    u"CDROM(0x0,0x10,0x2000)",
    u"VenMedia(01020304-0506-0708-090A-0B0C0D0E0F10)",
    u"HD(1,GPT,0A3B5C7D-1234-4321-ABCD-0123456789AB,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
    u"Media(01020304-0506-0708-090A-0B0C0D0E0F10)",
    u"Fv(01020304-0506-0708-090A-0B0C0D0E0F10)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)",
    u"Offset(0x0,0x1FF)",
    u"VirtualDisk(0x10000000,0x1FFFFFFF,0)",
    u"PersistentVirtualCD(0x10000000,0x1FFFFFFF,1)",
    u"RamDisk(0x10000000,0x1FFFFFFF,0,01020304-0506-0708-090A-0B0C0D0E0F10)",
    u"BBS(HD,\"Primary Master\",0x0)",
    u"BBS(0x80,\"Odd\",0x1)",
    u"HardwarePath(200,0102)",
    u"Msg(250,)",
    u"Path(16,1,AABB)",
    u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)",
    u"",
};
// The comparison is with the exact input, so each entry of TEXTS must be written as the printer
// writes it, with the same hex case, zero padding and optional arguments. Another accepted
// spelling would parse but fail here.
TEST_F(DevicePath, TextRoundTripsThroughBytesForEveryKindOfNode) {
  for (const auto& Text : TEXTS) {
    SCOPED_TRACE(Narrow(Text));
    const Bytes Binary = FromText(Text);
    // Ends the whole test at the first text that does not parse; the entries after it are not
    // tried.
    ASSERT_FALSE(Binary.empty());
    EXPECT_EQ(ToText(Binary), Text);
  }
}

TEST_F(DevicePath, NodesHoldTheStandardLayouts) {
  // PciRoot is the ACPI node for PNP0A03, whose packed id 0x0A0341D0 is stored low byte first,
  // followed by a zero UID. The PCI node stores the function before the device, the reverse of the
  // text.
  EXPECT_EQ(FromText(u"PciRoot(0x0)/Pci(0x1F,0x2)"),
            Path({Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}), Node(1, 1, {0x02, 0x1F})}));
  EXPECT_EQ(FromText(u"Ata(Secondary,Slave,0x3)"), Path({Node(3, 1, {1, 1, 3, 0})}));
  // Four reserved bytes come first, then the baud rate in eight: 115200 is 0x1C200, stored as 00
  // C2 01. Data bits, parity and stop bits take one byte each.
  EXPECT_EQ(FromText(u"Uart(115200,8,N,1)"),
            Path({Node(3, 14, {0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1})}));
  // A file path is kept as UTF-16 with its terminating zero, so two characters make a body of six
  // bytes.
  EXPECT_EQ(FromText(u"\\a"), Path({Node(4, 4, {'\\', 0, 'a', 0, 0, 0})}));
  const Bytes Hd = FromText(u"HD(1,MBR,0x1234ABCD,0x3F,0x100)");
  // A hard drive node is 42 bytes and the end node 4. The signature starts at offset 24, so the
  // low byte of 0x1234ABCD is there.
  ASSERT_EQ(Hd.size(), 42u + 4u);
  EXPECT_EQ(Hd[24], 0xCD);
  EXPECT_EQ(Hd[40], 1);  // the partition format follows the signature kind
  EXPECT_EQ(Hd[41], 1);
  // Omitted trailing arguments are zero, as the text forms allow.
  EXPECT_EQ(FromText(u"Sata(0x1)"), Path({Node(3, 18, {1, 0, 0, 0, 0, 0})}));
}

TEST_F(DevicePath, DisplayOnlyTextIsTheShortForm) {
  const Bytes Binary =
      FromText(u"IPv4(192.168.1.10,TCP,Static,192.168.1.2,192.168.1.1,255.255.255.0)/BBS(HD,\"X\",0x0)");
  ASSERT_FALSE(Binary.empty());
  // Display text keeps the remote address and drops the rest, and drops the BBS status flag. It
  // loses data, so it cannot stand in for the full text in a round trip.
  EXPECT_EQ(ToText(Binary, true), u"IPv4(192.168.1.10)/BBS(HD,\"X\")");
}

TEST_F(DevicePath, TextThatDoesNotParseGivesNull) {
  const std::u16string Texts[] = {
      u"Pci(0x1",
      u"Pci(0x1,0x2,0x3)",
      u"Pci(0xZZ,0x0)",
      u"Pci(0x100,0x0)",
      u"Pci(0x1,0x0))",
      u"NoSuchNode(0x1)",
      u"HD(1,GPT,not-a-guid,0x1,0x2)",
      u"IPv4(1.2.3)",
      u"IPv4(1.2.3.256)",
      u"IPv6(1:2:3:4:5:6:7:8:9)",
      u"IPv6(1::2::3)",
      u"MAC(123,0x1)",
      u"VenHw(1234)",
      u"VenHw(8BE4DF61-93CA-11D2-AA0D-00E098032B8C,ABC)",
      u"Uart(115200,8,N,1,9)",
      u"Ata(Tertiary,Master,0x0)",
      u"BBS(HD,\"unterminated,0x0)",
      u"Pci(0x1,0x0)//Pci(0x2,0x0)",
      u"Msg(300,00)",
      u"Path(1,2)",
  };
  // The cases cover structure, such as a missing or extra bracket and an empty node between
  // slashes, and values that do not fit, such as 0x100 and 300 in one-byte fields. Others are a
  // hex string with an odd number of digits, nine IPv6 groups, and two :: in one address.
  for (const auto& Text : Texts) {
    SCOPED_TRACE(Narrow(Text));
    EXPECT_EQ(DevicePathFromText.ConvertTextToDevicePath(Text.c_str()), nullptr);
  }
  EXPECT_EQ(DevicePathFromText.ConvertTextToDevicePath(nullptr), nullptr);
  // Empty text is a valid path, just the end node, but it names no single node.
  EXPECT_EQ(DevicePathFromText.ConvertTextToDeviceNode(u""), nullptr);
}

TEST_F(DevicePath, MalformedPathsAreRefusedWithoutReadingPastThem) {
  // Each buffer is exactly as long as its bytes, so that a read past it fails under the address sanitizer.
  const std::vector<Bytes> Malformed = {
      {0x01, 0x01, 0x00, 0x00},                          // length 0
      {0x01, 0x01, 0x03, 0x00, 0x7F, 0xFF, 0x04, 0x00},  // length 3
      {0x01, 0x01, 0x06, 0x00, 0x00, 0x01},              // no end node
      {0x01, 0x01, 0x08, 0x00, 0x00, 0x01},              // a node longer than the buffer
      {0x01, 0x01},                                      // not even a header
  };
  for (size_t Index = 0; Index < Malformed.size(); Index++) {
    SCOPED_TRACE(Index);
    const Bytes& Buffer = Malformed[Index];
    // The walk is told where the buffer ends.
    auto* Copy = static_cast<UINT8*>(malloc(Buffer.size()));
    // A block of exactly this size has no spare capacity that could hide an overread.
    memcpy(Copy, Buffer.data(), Buffer.size());
    auto* Raw = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy);
    EXPECT_EQ(DevicePathValidSize(Raw, Buffer.size()), 0u);
    // Only the first two cases are stopped by their own length field. The others lead past the
    // buffer, and these routines are not told where it ends, so they can be given only to the
    // bounded check above.
    if (Index < 2) {
      EXPECT_EQ(DevicePathUtilities.GetDevicePathSize(Raw), 0u);
      EXPECT_EQ(DevicePathUtilities.DuplicateDevicePath(Raw), nullptr);
      EXPECT_EQ(DevicePathUtilities.AppendDevicePath(Raw, Raw), nullptr);
      EXPECT_EQ(DevicePathToText.ConvertDevicePathToText(Raw, FALSE, FALSE), nullptr);
      EXPECT_FALSE(DevicePathUtilities.IsDevicePathMultiInstance(Raw));
    }
    free(Copy);
  }
  // Without a bound, the walk stops at the largest path any routine accepts.
  std::vector<UINT8> Endless(DEVICE_PATH_MAX_SIZE, 0);
  // Chains nodes of length 0x1000 (bytes 00 10) with no end node. Each length is valid in itself,
  // so a walk is not stopped by a bad header at any of them.
  for (size_t Offset = 0; Offset + 0x1000 <= Endless.size(); Offset += 0x1000) {
    Endless[Offset] = 1;
    Endless[Offset + 1] = 4;
    Endless[Offset + 3] = 0x10;
  }
  const auto* Long = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Endless.data());
  EXPECT_EQ(DevicePathUtilities.GetDevicePathSize(Long), 0u);
  EXPECT_EQ(DevicePathToText.ConvertDevicePathToText(Long, FALSE, FALSE), nullptr);
}

TEST_F(DevicePath, ShortOrOverlongNodesShowInTheGeneralFormAndComeBackUnchanged) {
  // A PCI body needs two bytes. With one, the printer falls back to the general form, which gives
  // the subtype and the raw bytes in hex, so nothing is lost on the way back.
  const Bytes Short = Path({Node(1, 1, {0x02})});  // a PCI node one byte short
  EXPECT_EQ(ToText(Short), u"HardwarePath(1,02)");
  EXPECT_EQ(FromText(u"HardwarePath(1,02)"), Short);
  // An ATA body is four bytes long, so the fifth forces the general form too.
  const Bytes Long = Path({Node(3, 1, {0, 0, 0, 0, 9})});
  EXPECT_EQ(ToText(Long), u"Msg(1,0000000009)");
  EXPECT_EQ(FromText(ToText(Long)), Long);
  // The body is 20 bytes where a hard drive node needs 38. Only the round trip is checked, not the
  // wording.
  const Bytes HdShort = Path({Node(4, 1, Bytes(20, 0))});
  EXPECT_EQ(FromText(ToText(HdShort)), HdShort);
}

TEST_F(DevicePath, UtilitiesAppendSplitAndMeasure) {
  // PathA and PathB point into these two vectors, which must therefore stay alive and unchanged
  // throughout the test.
  const Bytes A = FromText(u"PciRoot(0x0)/Pci(0x1,0x0)"), B = FromText(u"Pci(0x2,0x0)");
  auto* PathA = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(A.data());
  auto* PathB = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(B.data());
  // Takes ownership: it frees the path after printing it, so a path needed later must be passed as
  // a duplicate, as is done with Both below.
  auto Text = [&](EFI_DEVICE_PATH_PROTOCOL* Path) {
    std::u16string Result =
        Path ? ToText(Bytes(reinterpret_cast<UINT8*>(Path),
                            reinterpret_cast<UINT8*>(Path) + DevicePathUtilities.GetDevicePathSize(Path)))
             : u"<null>";
    if (Path) Fake.SystemTable.BootServices->FreePool(Path);
    return Result;
  };
  EXPECT_EQ(DevicePathUtilities.GetDevicePathSize(PathA), A.size());
  EXPECT_EQ(DevicePathUtilities.GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Text(DevicePathUtilities.AppendDevicePath(PathA, PathB)), u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x2,0x0)");
  // Two null paths still give a path, consisting of the end node alone, rather than null.
  EXPECT_EQ(Text(DevicePathUtilities.AppendDevicePath(nullptr, nullptr)), u"");
  EXPECT_EQ(Text(DevicePathUtilities.AppendDevicePath(nullptr, PathB)), u"Pci(0x2,0x0)");
  EXPECT_EQ(Text(DevicePathUtilities.AppendDeviceNode(PathA, PathB)), u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x2,0x0)");
  EXPECT_EQ(Text(DevicePathUtilities.AppendDeviceNode(nullptr, PathB)), u"Pci(0x2,0x0)");
  // A null node appends nothing, but the result is a new block all the same, and Text frees it.
  EXPECT_EQ(Text(DevicePathUtilities.AppendDeviceNode(PathA, nullptr)), u"PciRoot(0x0)/Pci(0x1,0x0)");
  EXPECT_EQ(Text(DevicePathUtilities.DuplicateDevicePath(PathA)), u"PciRoot(0x0)/Pci(0x1,0x0)");

  // Joins the two as alternatives rather than as one longer path; the text form separates
  // instances with a comma.
  EFI_DEVICE_PATH_PROTOCOL* Multi = DevicePathUtilities.AppendDevicePathInstance(PathA, PathB);
  ASSERT_NE(Multi, nullptr);
  EXPECT_TRUE(DevicePathUtilities.IsDevicePathMultiInstance(Multi));
  EXPECT_FALSE(DevicePathUtilities.IsDevicePathMultiInstance(PathA));
  EFI_DEVICE_PATH_PROTOCOL* Both = DevicePathUtilities.AppendDevicePathInstance(Multi, PathA);
  EXPECT_EQ(Text(DevicePathUtilities.DuplicateDevicePath(Both)),
            u"PciRoot(0x0)/Pci(0x1,0x0),Pci(0x2,0x0),PciRoot(0x0)/Pci(0x1,0x0)");
  std::vector<std::u16string> Instances;
  // A separate cursor is walked because the call moves it, and Both itself is needed again for
  // freeing.
  EFI_DEVICE_PATH_PROTOCOL* Cursor = Both;
  UINTN Size = 0;
  while (Cursor) {
    // Each call returns a new block and advances Cursor, setting it to null after the last
    // instance, which ends the loop.
    EFI_DEVICE_PATH_PROTOCOL* Instance = DevicePathUtilities.GetNextDevicePathInstance(&Cursor, &Size);
    ASSERT_NE(Instance, nullptr);
    // The reported size includes the instance's own end node. It must be checked before Text frees
    // the instance.
    EXPECT_EQ(Size, DevicePathUtilities.GetDevicePathSize(Instance));
    Instances.push_back(Text(Instance));
  }
  EXPECT_EQ(Instances,
            (std::vector<std::u16string>{u"PciRoot(0x0)/Pci(0x1,0x0)", u"Pci(0x2,0x0)", u"PciRoot(0x0)/Pci(0x1,0x0)"}));
  Fake.SystemTable.BootServices->FreePool(Multi);
  Fake.SystemTable.BootServices->FreePool(Both);

  // Three bytes cannot hold the four-byte header.
  EXPECT_EQ(DevicePathUtilities.CreateDeviceNode(1, 1, 3), nullptr);
  EFI_DEVICE_PATH_PROTOCOL* Created = DevicePathUtilities.CreateDeviceNode(1, 1, 6);
  ASSERT_NE(Created, nullptr);
  EXPECT_EQ(Created->Length[0], 6);
  // Created has no end node behind it, so it goes through the node conversion; the path conversion
  // would walk on past its six bytes. The zeros in the text show that the body was cleared.
  CHAR16* NodeText = DevicePathToText.ConvertDeviceNodeToText(Created, FALSE, FALSE);
  EXPECT_EQ(std::u16string(NodeText), u"Pci(0x0,0x0)");
  Fake.SystemTable.BootServices->FreePool(NodeText);
  Fake.SystemTable.BootServices->FreePool(Created);
}

TEST_F(DevicePath, AllThreeProtocolsAreInstalled) {
  ASSERT_EQ(DevicePathServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  // Compares addresses: the installed interface must be the very table the other tests call.
  EXPECT_EQ(Fake.Protocol(EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID), &DevicePathUtilities);
  EXPECT_EQ(Fake.Protocol(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID), &DevicePathToText);
  EXPECT_EQ(Fake.Protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID), &DevicePathFromText);
}
}  // namespace

namespace {
// Random nodes of every type in buffers of their exact size, and random damage to valid texts: the address
// sanitizer sees any read past a node or a text, and a damaged text that still parses must print back to itself.
TEST_F(DevicePath, RandomNodesAndDamagedTextsStayInsideTheirBuffers) {
  // A fixed seed repeats the same rounds on every run, so a failure can be reproduced. The shift
  // drops the low bits, which repeat after very few steps in a generator of this kind.
  UINT32 Seed = 12345;
  auto Random = [&Seed] {
    Seed = Seed * 1103515245 + 12345;
    return Seed >> 8;
  };
  const UINT8 Types[] = {1, 2, 3, 4, 5, 0x10};
  for (int Round = 0; Round < 4000; Round++) {
    const UINT8 Type = Types[Random() % 6];
    const UINT8 SubType = UINT8(Random() % 32);
    // Lengths run from 4, a bare header, to 73, so the high length byte is always 0.
    const UINT16 Length = UINT16(4 + Random() % 70);
    Bytes Node(Length);
    // About a quarter of the bytes take any value and the rest are 0 to 2, so that small type and
    // kind fields often hold meaningful values.
    for (auto& Byte : Node) Byte = UINT8(Random() % 4 == 0 ? Random() : (Random() % 3));
    // The header is written after the fill, which would otherwise overwrite it.
    Node[0] = Type;
    Node[1] = SubType;
    Node[2] = UINT8(Length);
    Node[3] = 0;
    Bytes Path = Node;
    Path.insert(Path.end(), END.begin(), END.end());
    auto* Exact = static_cast<UINT8*>(malloc(Path.size()));
    memcpy(Exact, Path.data(), Path.size());
    CHAR16* Text =
        DevicePathToText.ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Exact), FALSE, FALSE);
    // Any node with a sound length must have some text, because unknown or badly sized ones have
    // the general form.
    ASSERT_NE(Text, nullptr);
    CHAR16* Short =
        DevicePathToText.ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Exact), TRUE, FALSE);
    ASSERT_NE(Short, nullptr);
    // Parsing may fail here, and the bytes are not compared; the call only has to stay in bounds
    // and leave no pool behind.
    EFI_DEVICE_PATH_PROTOCOL* Back = DevicePathFromText.ConvertTextToDevicePath(Text);
    if (Back) Fake.SystemTable.BootServices->FreePool(Back);
    Fake.SystemTable.BootServices->FreePool(Text);
    Fake.SystemTable.BootServices->FreePool(Short);
    free(Exact);
  }
  const CHAR16 Pieces[] = {u'(', u')', u',', u'/', u'"', u':', u'[', u']', u'x', u'0', u' ', u'-', u'.', u'\\'};
  for (int Round = 0; Round < 20000; Round++) {
    std::u16string Text = TEXTS[Round % (sizeof(TEXTS) / sizeof(TEXTS[0]))];
    // An empty text has no position to damage, and the modulo below would divide by zero.
    if (Text.empty()) continue;
    for (int Damage = 0; Damage < 3; Damage++) {
      const size_t At = Random() % Text.size();
      switch (Random() % 3) {
        case 0: Text.erase(At, 1 + Random() % 4); break;
        // The remainder and the division run from left to right: a value from 0 to 27 is halved to
        // an index from 0 to 13, one for each of the 14 pieces.
        case 1: Text.insert(At, 1, Pieces[Random() % sizeof(Pieces) / sizeof(CHAR16)]); break;
        default: Text.resize(At); break;
      }
      // Leaves the damage loop before the next modulo by a zero size. The empty text is still
      // converted below.
      if (Text.empty()) break;
    }
    // The extra unit holds the terminating zero, which is the only mark of the text's end that the
    // parser gets.
    auto* Exact = static_cast<CHAR16*>(malloc((Text.size() + 1) * sizeof(CHAR16)));
    memcpy(Exact, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
    EFI_DEVICE_PATH_PROTOCOL* Path = DevicePathFromText.ConvertTextToDevicePath(Exact);
    if (Path) {
      // Whatever parses, prints as a text that parses to the same bytes.
      CHAR16* Again = DevicePathToText.ConvertDevicePathToText(Path, FALSE, FALSE);
      ASSERT_NE(Again, nullptr);
      const UINTN Size = DevicePathUtilities.GetDevicePathSize(Path);
      // The comparison is between bytes, not texts, since damage can leave a valid spelling that
      // prints differently. Path is still needed here, so it is freed only afterwards.
      EXPECT_EQ(FromText(Again), Bytes(reinterpret_cast<UINT8*>(Path), reinterpret_cast<UINT8*>(Path) + Size))
          << Narrow(Text) << " printed as " << Narrow(Again);
      Fake.SystemTable.BootServices->FreePool(Again);
      Fake.SystemTable.BootServices->FreePool(Path);
    }
    // The same text is tried as a single node, where success or failure are both fine as long as
    // no read leaves the block and no pool remains.
    EFI_DEVICE_PATH_PROTOCOL* Node = DevicePathFromText.ConvertTextToDeviceNode(Exact);
    if (Node) Fake.SystemTable.BootServices->FreePool(Node);
    free(Exact);
  }
}
}  // namespace
