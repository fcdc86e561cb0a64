// Mapping names: the encoders, hardware prefixes, consistent names of synthetic device paths, and the initial
// mappings with the "path" they set up.
#include <cstring>
#include <list>

#include "firmware-core/device-path/device_path_services.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "shell/core/mapping/map_names.h"
#include "shell/core/registry/command_registry.h"
#include "tests/shell/core/shell_fixture.h"
#include "uefi/buses/usb_io.h"
#include "uefi/storage/block_io.h"
#include "uefi/storage/simple_file_system.h"

namespace {

using Bytes = std::vector<UINT8>;

// Device paths are built node by node: type, subtype, then the node's fields as bytes.
Bytes Node(UINT8 Type, UINT8 SubType, Bytes Fields) {
  Bytes Result = {Type, SubType, UINT8(Fields.size() + 4), UINT8((Fields.size() + 4) >> 8)};
  Result.insert(Result.end(), Fields.begin(), Fields.end());
  return Result;
}
Bytes Le32(UINT32 Value) { return {UINT8(Value), UINT8(Value >> 8), UINT8(Value >> 16), UINT8(Value >> 24)}; }
Bytes Join(std::initializer_list<Bytes> Nodes) {
  Bytes Result;
  for (const Bytes& One : Nodes) Result.insert(Result.end(), One.begin(), One.end());
  Result.insert(Result.end(), {0x7F, 0xFF, 4, 0});
  return Result;
}
Bytes operator+(Bytes First, const Bytes& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

const Bytes PCI_ROOT = Node(2, 1, Le32(0x0A0341D0) + Le32(0));
Bytes Pci(UINT8 Device, UINT8 Function) { return Node(1, 1, {Function, Device}); }
const Bytes FLOPPY = Node(2, 1, Le32(0x060441D0) + Le32(1));
Bytes Ata(UINT8 Secondary, UINT8 Slave) { return Node(3, 1, {Secondary, Slave, 0, 0}); }
Bytes Sata(UINT8 Port) { return Node(3, 18, {Port, 0, 0xFF, 0xFF, 0, 0}); }
Bytes Usb(UINT8 Port, UINT8 Interface) { return Node(3, 5, {Port, Interface}); }
Bytes HardDisk(UINT32 Partition) { return Node(4, 1, Le32(Partition) + Bytes(34, 0)); }
Bytes CdRom(UINT32 Entry) { return Node(4, 2, Le32(Entry) + Bytes(16, 0)); }

const EFI_DEVICE_PATH_PROTOCOL* Path(const Bytes& Data) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data.data());
}

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

std::u16string Text(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  return Taken(DevPathToText(DevicePath, FALSE, FALSE));
}

// A USB mass-storage interface whose subclass says floppy.
EFI_STATUS EFIAPI FloppyInterface(EFI_USB_IO_PROTOCOL*, EFI_USB_INTERFACE_DESCRIPTOR* Descriptor) {
  *Descriptor = {.Length = 9, .DescriptorType = 4, .InterfaceClass = 8, .InterfaceSubClass = 4};
  return EFI_SUCCESS;
}

class Mapping : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(DevicePathServicesInstall(St()), EFI_SUCCESS);
    ASSERT_EQ(DevPathSupportInit(Image, St()), EFI_SUCCESS);
    ASSERT_EQ(CmdRegConstruct(Image, St()), EFI_SUCCESS);
  }
  void TearDown() override {
    for (auto& [Device, Guid] : Protocols_) Bs()->UninstallProtocolInterface(Device, Guid, &Fake_);
    if (UsbDevice_) Bs()->UninstallProtocolInterface(UsbDevice_, &EFI_USB_IO_PROTOCOL_GUID, &UsbIo_);
    for (UINTN Index = 0; Index < Devices_.size(); ++Index) {
      Bs()->UninstallProtocolInterface(Devices_[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                       const_cast<UINT8*>(DeviceData_[Index]));
    }
    CmdRegDestruct(Image, St());
    RemoveDevicePathServices();
    ShellTest::TearDown();
  }
  // A device handle with Data as its path and, as asked, a file system and block I/O (presence is all that
  // the mapping code looks for).
  void AddDevice(const Bytes& Data, bool FileSystem, bool Block) {
    Paths_.push_back(Data);
    EFI_HANDLE Device = nullptr;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Device, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             Paths_.back().data()),
              EFI_SUCCESS);
    if (FileSystem) Install(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
    if (Block) Install(Device, &EFI_BLOCK_IO_PROTOCOL_GUID);
    Devices_.push_back(Device);
    DeviceData_.push_back(Paths_.back().data());
  }
  void AddUsbFloppy(const Bytes& Data) {
    AddDevice(Data, false, false);
    UsbIo_.UsbGetInterfaceDescriptor = FloppyInterface;
    EFI_HANDLE Device = Devices_.back();
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Device, &EFI_USB_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &UsbIo_),
              EFI_SUCCESS);
    UsbDevice_ = Device;
  }
  std::vector<std::pair<std::u16string, std::u16string>> Mappings() const {
    std::vector<std::pair<std::u16string, std::u16string>> Result;
    for (LIST_LINK* Link = CmdRegMapList.Next; Link != &CmdRegMapList; Link = Link->Next) {
      const auto* Entry = reinterpret_cast<SHELL_MAP_ENTRY*>(Link);
      Result.emplace_back(Entry->MapName, Text(Entry->DevicePath));
    }
    return Result;
  }

 private:
  void Install(EFI_HANDLE Device, const EFI_GUID* Guid) {
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Device, Guid, EFI_NATIVE_INTERFACE, &Fake_), EFI_SUCCESS);
    Protocols_.emplace_back(Device, Guid);
  }
  void RemoveDevicePathServices() {
    EFI_HANDLE Handle;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(Bs()->LocateHandle(ByProtocol, &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, nullptr, &Size, &Handle)))
      return;
    Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, &DevicePathUtilities,
                                              &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &DevicePathToText,
                                              &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &DevicePathFromText, nullptr);
  }
  std::list<Bytes> Paths_;
  std::vector<EFI_HANDLE> Devices_;
  std::vector<const UINT8*> DeviceData_;
  std::vector<std::pair<EFI_HANDLE, const EFI_GUID*>> Protocols_;
  UINT64 Fake_ = 0;
  EFI_USB_IO_PROTOCOL UsbIo_{};
  EFI_HANDLE UsbDevice_ = nullptr;
};

TEST_F(Mapping, EncodesNumbersAsLettersAndDigitsInTurn) {
  const struct {
    UINT64 Value;
    std::u16string Letters;
  } Letters[] = {{0, u"a"}, {24, u"y"}, {25, u"ba"}, {624, u"yy"}, {625, u"baa"}};
  for (const auto& Case : Letters) {
    MAP_NAME_STRING Name{};
    ASSERT_EQ(MapNameAppendLetters(&Name, Case.Value), EFI_SUCCESS);
    EXPECT_EQ(Taken(Name.Str), Case.Letters);
  }
  CONSIST_MAP_INFO Info{};
  MapNameAppendNumber(&Info, 3);
  MapNameAppendNumber(&Info, 3);
  MapNameAppendHexString(&Info, u"1A");
  MapNameAppendHexString(&Info, u"1A-z");
  const EFI_GUID Guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  MapNameAppendGuid(&Info, &Guid);
  EXPECT_EQ(Taken(Info.Serial.Str),
            u"d3"
            u"bk"
            u"1610"
            u"bcdefghi"
            u"jklm"
            u"nopa"
            u"abac"
            u"adaeafagahai");
  EXPECT_EQ(MapNameAppendNumber(nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MapNameAppendLetters(nullptr, 1), EFI_INVALID_PARAMETER);
}

TEST_F(Mapping, TheHardwarePrefixKeepsOnlyHardwareNodes) {
  const struct {
    Bytes Device;
    std::u16string Prefix;
  } Cases[] = {
      {Join({PCI_ROOT, Pci(1, 1), Sata(0), HardDisk(1)}), u"PciRoot(0x0)/Pci(0x1,0x1)"},
      {Join({PCI_ROOT, Pci(1, 0), FLOPPY}), u"PciRoot(0x0)/Pci(0x1,0x0)"},
      {Join({Sata(0), Pci(2, 0)}), u"/Pci(0x0,0x2)"},
  };
  EXPECT_TRUE(MapNameIsHardwareNode(Path(Pci(1, 1) + Bytes{0x7F, 0xFF, 4, 0})));
  EXPECT_TRUE(MapNameIsHardwareNode(Path(PCI_ROOT)));
  EXPECT_FALSE(MapNameIsHardwareNode(Path(FLOPPY)));
  EXPECT_FALSE(MapNameIsHardwareNode(Path(Sata(0))));
  for (const auto& Case : Cases) {
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Prefix(MapNameGetHardwarePrefix(Path(Case.Device)));
    ASSERT_TRUE(Prefix);
    if (Case.Prefix[0] == u'/') {
      EXPECT_EQ(DevPathNodeSubType(Prefix.Get()), END_INSTANCE_DEVICE_PATH_SUBTYPE)
          << "one instance end per earlier non-hardware node";
    } else {
      EXPECT_EQ(Text(Prefix.Get()), Case.Prefix);
    }
  }
}

TEST_F(Mapping, NamesDevicesByPrefixIndexMediaAndSerial) {
  const Bytes Disk = Join({PCI_ROOT, Pci(1, 1), Ata(0, 0), HardDisk(1)});
  const Bytes Cd = Join({PCI_ROOT, Pci(2, 0), Usb(1, 0), CdRom(0)});
  const Bytes Floppy = Join({PCI_ROOT, Pci(1, 0), FLOPPY});
  AddDevice(Join({PCI_ROOT, Pci(1, 1)}), false, true);
  AddDevice(Join({PCI_ROOT, Pci(2, 0)}), false, true);
  AddDevice(Join({PCI_ROOT, Pci(1, 0)}), true, false);
  AddDevice(Join({PCI_ROOT, Pci(7, 0)}), false, false);  // neither: not in the table
  AddUsbFloppy(Join({PCI_ROOT, Pci(2, 0), Usb(1, 0)}));
  MAP_NAME_TABLE Table;
  ASSERT_EQ(MapNameInitTable(&Table), EFI_SUCCESS);
  const struct {
    Bytes Device;
    std::u16string Name;
  } Cases[] = {
      {Disk, u"HD1a1:"},  // prefixes by text: Pci(0x1,0x0), Pci(0x1,0x1), Pci(0x2,0x0)
      {Cd, u"CD2b0a:"},   // the CD-ROM node overrides the USB interface's floppy
      {Join({PCI_ROOT, Pci(2, 0), Usb(1, 0), HardDisk(1)}), u"FP2b0b:"},  // which a partition does not
      {Floppy, u"FP0b:"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Taken(MapNameGetConsistentName(Path(Case.Device), Table)), Case.Name);
  EXPECT_EQ(Taken(MapNameGetConsistentName(Path(Join({PCI_ROOT, Pci(7, 0), HardDisk(1)})), Table)), u"(null)");
  MapNameFreeTable(Table);
}

TEST_F(Mapping, InitialMappingsNameFileSystemsAndBlockDevicesAndSetUpThePath) {
  EXPECT_EQ(MapNameCreateInitial(), EFI_NOT_FOUND);
  EXPECT_TRUE(Mappings().empty());
  EXPECT_EQ(Environment.count(u"path"), 0u);

  const Bytes DiskB = Join({PCI_ROOT, Pci(2, 0), Sata(0), HardDisk(1)});
  const Bytes DiskA = Join({PCI_ROOT, Pci(1, 0), Sata(0), HardDisk(2)});
  AddDevice(Join({PCI_ROOT, Pci(2, 0), Sata(0)}), false, true);
  AddDevice(DiskB, true, true);
  AddDevice(DiskA, true, true);
  ASSERT_EQ(MapNameCreateInitial(), EFI_SUCCESS);
  EXPECT_EQ(Environment[u"path"], uR"(.\;FS0:\efi\tools\;FS0:\efi\boot\;FS0:\;FS1:\efi\tools\;FS1:\efi\boot\;FS1:\)");
  const auto Names = Mappings();
  std::vector<std::u16string> Only;
  for (const auto& [Name, Device] : Names) Only.push_back(Name);
  EXPECT_EQ(Only, (std::vector<std::u16string>{u"FS0:", u"HD0a65535a2:", u"FS1:", u"HD1a65535a1:", u"BLK0:", u"BLK1:",
                                               u"BLK2:"}));
  EXPECT_EQ(Names[0].second, Text(Path(DiskA))) << "file systems in the order of their paths' texts";
  ASSERT_NE(MapNameFindEntry(u"fs1:"), nullptr);
  EXPECT_EQ(std::u16string(MapNameFindEntry(u"fs1:")->MapName), u"FS1:");
  EXPECT_EQ(MapNameFindEntry(u"fs9:"), nullptr);
}

TEST_F(Mapping, ARebuildKeepsTheCurrentMappingOnItsDevice) {
  const Bytes Disk = Join({PCI_ROOT, Pci(1, 0), Sata(0), HardDisk(1)});
  AddDevice(Disk, true, false);
  ASSERT_EQ(MapNameCreateInitial(), EFI_SUCCESS);
  CmdRegCurrentMap = MapNameFindEntry(u"FS0:");
  ASSERT_NE(CmdRegCurrentMap, nullptr);
  CmdRegCurrentMap->CurrentDirectory = static_cast<CHAR16*>(PoolAllocCopy(10, u"\\efi"));
  Environment[u"cwd"] = uR"(FS0:\efi)";

  ASSERT_EQ(MapNameCreateInitial(), EFI_SUCCESS);
  ASSERT_NE(CmdRegCurrentMap, nullptr);
  EXPECT_EQ(CmdRegCurrentMap, MapNameFindEntry(u"FS0:")) << "the new entry of the same device";
  EXPECT_EQ(std::u16string(CmdRegCurrentMap->CurrentDirectory), u"\\efi");
  EXPECT_EQ(Environment[u"cwd"], uR"(FS0:\efi)");

  CmdRegCurrentMap = MapNameFindEntry(u"FS0:");
  auto* Gone = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(CmdRegCurrentMap->DevicePath);
  reinterpret_cast<UINT8*>(Gone)[4 + 4] = 9;  // the current device's path no longer matches any device
  ASSERT_EQ(MapNameCreateInitial(), EFI_SUCCESS);
  EXPECT_EQ(CmdRegCurrentMap, nullptr);
  EXPECT_EQ(Environment.count(u"cwd"), 0u);
}

TEST_F(Mapping, DefaultNamesCountUpPerKind) {
  EXPECT_EQ(Taken(MapNameNextDefault(FALSE)), u"FS0:");
  EXPECT_EQ(Taken(MapNameNextDefault(FALSE)), u"FS1:");
  EXPECT_EQ(Taken(MapNameNextDefault(TRUE)), u"BLK0:");
}

}  // namespace
