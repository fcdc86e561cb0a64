// Short forms: the "HDDP" cache of hard-drive expansions (a hit connects only the cached disk, the most recent
// comes first, twelve are kept, a damaged cache is rebuilt) and the matching of USB devices by class and WWID.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <set>

#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "tolv/boot_manager.h"
#include "uefi/buses/usb_io.h"
#include "uefi/storage/block_io.h"

namespace {

Bytes operator+(Bytes First, const Bytes& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

Bytes GptPartition(UINT8 Signature) {
  Bytes Body(38, 0);
  Body[0] = 1;  // partition 1
  Body[20] = Signature;
  Body[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Body[37] = SIGNATURE_TYPE_GUID;
  return Node(4, 1, Body);
}

// The disk's partition at PCI device Slot.
Bytes PartitionPath(UINT8 Slot, UINT8 Signature) {
  return PathOf({PciRootNode(), PciNode(Slot), GptPartition(Signature)});
}

Bytes Body(const Bytes& Path) { return Bytes(Path.begin(), Path.end() - 4); }

std::set<EFI_HANDLE>* Connected;
decltype(EFI_BOOT_SERVICES::ConnectController) RealConnect;
EFI_STATUS EFIAPI CountingConnect(EFI_HANDLE Controller, EFI_HANDLE* Drivers, EFI_DEVICE_PATH_PROTOCOL* Remaining,
                                  BOOLEAN Recursive) {
  Connected->insert(Controller);
  return RealConnect(Controller, Drivers, Remaining, Recursive);
}

class ShortFormTest : public BootTest {
 protected:
  // The expansion of HD(signature)/\a.efi, as bytes; empty when there is none.
  Bytes Expand(UINT8 Signature) {
    const Bytes Short = PathOf({GptPartition(Signature), FileNode(u"\\a.efi")});
    EFI_DEVICE_PATH_PROTOCOL* Full =
        BootOptExpandHardDrivePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Short.data()));
    if (!Full) return {};
    Bytes Result(reinterpret_cast<UINT8*>(Full), reinterpret_cast<UINT8*>(Full) + DevPathSize(Full));
    PoolFree(Full);
    return Result;
  }
  // The instances of "HDDP", each without its end node.
  std::vector<Bytes> Cache() {
    const Bytes Value = GetVar(u"HDDP", &HDDP_VARIABLE_GUID);
    std::vector<Bytes> Instances;
    Bytes Current;
    for (size_t At = 0; At + 4 <= Value.size();) {
      const UINT16 Length = UINT16(Value[At + 2] | Value[At + 3] << 8);
      if (Value[At] == 0x7F) {
        Instances.push_back(Current);
        Current.clear();
        if (Value[At + 1] == 0xFF) break;
      } else {
        Current.insert(Current.end(), Value.begin() + At, Value.begin() + At + Length);
      }
      At += Length;
    }
    return Instances;
  }
};

TEST_F(ShortFormTest, AMissSearchesEveryDiskAndAHitConnectsOnlyTheCachedOne) {
  AddDisk(PartitionPath(3, 0x11));
  EFI_HANDLE Second = AddDisk(PartitionPath(4, 0x22));
  EXPECT_EQ(Expand(0x22), Body(PartitionPath(4, 0x22)) + FileNode(u"\\a.efi") + EndNode());
  EXPECT_EQ(Expand(0x11), Body(PartitionPath(3, 0x11)) + FileNode(u"\\a.efi") + EndNode());
  EXPECT_THAT(Cache(), testing::ElementsAre(Body(PartitionPath(3, 0x11)), Body(PartitionPath(4, 0x22))));

  std::set<EFI_HANDLE> Seen;
  Connected = &Seen;
  RealConnect = Bs()->ConnectController;
  Bs()->ConnectController = CountingConnect;
  const Bytes Hit = Expand(0x22);
  Bs()->ConnectController = RealConnect;
  EXPECT_EQ(Hit, Body(PartitionPath(4, 0x22)) + FileNode(u"\\a.efi") + EndNode());
  EXPECT_TRUE(Seen.count(Second)) << "the cached disk is connected";
  EXPECT_LE(Seen.size(), 3u) << "only the handles on the cached path are connected, not every handle";
  EXPECT_THAT(Cache(), testing::ElementsAre(Body(PartitionPath(4, 0x22)), Body(PartitionPath(3, 0x11))))
      << "the disk booted last comes first";
  EXPECT_EQ(Expand(0x33), Bytes{}) << "no disk has that partition";
}

TEST_F(ShortFormTest, TheCacheKeepsTheTwelveMostRecentDisks) {
  for (UINT8 Slot = 1; Slot <= 13; Slot++) AddDisk(PartitionPath(Slot, UINT8(0x40 + Slot)));
  for (UINT8 Slot = 1; Slot <= 13; Slot++) ASSERT_FALSE(Expand(UINT8(0x40 + Slot)).empty());
  std::vector<Bytes> Expected;
  for (UINT8 Slot = 13; Slot >= 2; Slot--) Expected.push_back(Body(PartitionPath(Slot, UINT8(0x40 + Slot))));
  EXPECT_EQ(Cache(), Expected) << "the twelve disks booted last, the latest first";
}

TEST_F(ShortFormTest, AStaleOrDamagedCacheIsReplacedByTheSearch) {
  AddDisk(PartitionPath(21, 0x77));
  const struct {
    const char* Name;
    Bytes Cache;
  } Cases[] = {
      {"a disk that moved away", PartitionPath(20, 0x77)},
      {"not a device path", Bytes{1, 2, 3}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Bytes Value = Case.Cache;
    const EFI_GUID Vendor = HDDP_VARIABLE_GUID;
    ASSERT_EQ(St()->RuntimeServices->SetVariable(u"HDDP", &Vendor, 3, Value.size(), Value.data()), EFI_SUCCESS);
    EXPECT_EQ(Expand(0x77), Body(PartitionPath(21, 0x77)) + FileNode(u"\\a.efi") + EndNode());
    EXPECT_EQ(Cache().front(), Body(PartitionPath(21, 0x77)));
  }
}

// A USB device behind a fake USB I/O protocol.
struct FAKE_USB {
  EFI_USB_IO_PROTOCOL Protocol{};
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  std::u16string Serial;
  UINT16 Languages[2] = {0x0409, 0x0407};
};
FAKE_USB* Usb;

EFI_STATUS EFIAPI GetDevice(EFI_USB_IO_PROTOCOL*, EFI_USB_DEVICE_DESCRIPTOR* Descriptor) {
  *Descriptor = Usb->Device;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInterface(EFI_USB_IO_PROTOCOL*, EFI_USB_INTERFACE_DESCRIPTOR* Descriptor) {
  *Descriptor = Usb->Interface;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetLanguages(EFI_USB_IO_PROTOCOL*, UINT16** Table, UINT16* Size) {
  *Table = Usb->Languages;
  *Size = sizeof(Usb->Languages);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetString(EFI_USB_IO_PROTOCOL*, UINT16 Language, UINT8, CHAR16** String) {
  // The second language gives the full serial; the first a different one.
  const std::u16string Text = Language == 0x0407 ? Usb->Serial : u"other";
  *String = static_cast<CHAR16*>(PoolAlloc((Text.size() + 1) * sizeof(CHAR16)));
  std::memcpy(*String, Text.c_str(), (Text.size() + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}

Bytes ClassNode(UINT16 Vendor, UINT16 Product, UINT8 Class, UINT8 SubClass, UINT8 Protocol) {
  return Node(3, 0x0F,
              {UINT8(Vendor), UINT8(Vendor >> 8), UINT8(Product), UINT8(Product >> 8), Class, SubClass, Protocol});
}
Bytes WwidNode(UINT16 Interface, UINT16 Vendor, UINT16 Product, const std::u16string& Serial, bool Nul) {
  Bytes Body = {UINT8(Interface),   UINT8(Interface >> 8), UINT8(Vendor),
                UINT8(Vendor >> 8), UINT8(Product),        UINT8(Product >> 8)};
  for (CHAR16 Character : Serial) Body.insert(Body.end(), {UINT8(Character), UINT8(Character >> 8)});
  if (Nul) Body.insert(Body.end(), {0, 0});
  return Node(3, 0x10, Body);
}

TEST_F(ShortFormTest, UsbDevicesMatchByClassWithWildcardsAndByTheEndOfTheirSerial) {
  FAKE_USB Device;
  Usb = &Device;
  Device.Protocol.UsbGetDeviceDescriptor = GetDevice;
  Device.Protocol.UsbGetInterfaceDescriptor = GetInterface;
  Device.Protocol.UsbGetSupportedLanguages = GetLanguages;
  Device.Protocol.UsbGetStringDescriptor = GetString;
  Device.Device.IdVendor = 0x46F4;
  Device.Device.IdProduct = 0x0001;
  Device.Device.StrSerialNumber = 3;
  Device.Interface.InterfaceNumber = 0;
  Device.Interface.InterfaceClass = 0x08;  // the device class is 0: the interface's class counts
  Device.Interface.InterfaceSubClass = 0x06;
  Device.Interface.InterfaceProtocol = 0x50;
  Device.Serial = u"QM00001-1234";
  const struct {
    const char* Name;
    Bytes Node;
    bool Matches;
  } Cases[] = {
      {"any device", ClassNode(0xFFFF, 0xFFFF, 0xFF, 0xFF, 0xFF), true},
      {"mass storage of that vendor", ClassNode(0x46F4, 0xFFFF, 0x08, 0x06, 0xFF), true},
      {"another vendor", ClassNode(0x1234, 0xFFFF, 0xFF, 0xFF, 0xFF), false},
      {"another class", ClassNode(0xFFFF, 0xFFFF, 0x03, 0xFF, 0xFF), false},
      {"class node cut short", Node(3, 0x0F, {0xFF, 0xFF, 0xFF}), false},
      {"the last four of the serial", WwidNode(0, 0x46F4, 0x0001, u"1234", false), true},
      {"the whole serial with its NUL", WwidNode(0, 0x46F4, 0x0001, u"QM00001-1234", true), true},
      {"another serial", WwidNode(0, 0x46F4, 0x0001, u"9999", false), false},
      {"a serial longer than the device's", WwidNode(0, 0x46F4, 0x0001, u"XQM00001-1234", false), false},
      {"another interface", WwidNode(1, 0x46F4, 0x0001, u"1234", false), false},
      {"wwid without wildcards", WwidNode(0, 0xFFFF, 0x0001, u"1234", false), false},
      {"wwid node cut short", Node(3, 0x10, {0, 0}), false},
  };
  for (const auto& Case : Cases) {
    const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Case.Node.data());
    const bool Matches = Case.Node[1] == 0x0F ? BootOptUsbShortFormMatch(&Device.Protocol, Path)
                                              : BootOptUsbWwidMatch(&Device.Protocol, Path);
    EXPECT_EQ(Matches, Case.Matches) << Case.Name;
  }
  Device.Device.StrSerialNumber = 0;
  const Bytes Serial = WwidNode(0, 0x46F4, 0x0001, u"1234", false);
  EXPECT_FALSE(BootOptUsbWwidMatch(&Device.Protocol, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Serial.data())))
      << "a device without a serial string";
}

TEST_F(ShortFormTest, AUsbShortFormThatNoDeviceAnswersLoadsNothing) {
  FAKE_USB Device;
  Usb = &Device;
  Device.Protocol.UsbGetDeviceDescriptor = GetDevice;
  Device.Protocol.UsbGetInterfaceDescriptor = GetInterface;
  Device.Device.DeviceClass = 0x03;
  EFI_HANDLE Handle = NewHandleWithPath(PathOf({PciRootNode(), PciNode(5), Node(3, 5, {1, 0})}));
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_USB_IO_PROTOCOL_GUID, &Device.Protocol, nullptr),
            EFI_SUCCESS);
  const Bytes Storage = PathOf({ClassNode(0xFFFF, 0xFFFF, 0x08, 0xFF, 0xFF), FileNode(u"\\a.efi")});
  EXPECT_EQ(BootOptFindLoadedImage(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Storage.data())), nullptr);
  const Bytes Plain = PathOf({PciRootNode(), FileNode(u"\\a.efi")});
  EXPECT_EQ(BootOptFindLoadedImage(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Plain.data())), nullptr)
      << "a path without a short form is the caller's to load";
  Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_USB_IO_PROTOCOL_GUID, &Device.Protocol, nullptr);
}

}  // namespace
