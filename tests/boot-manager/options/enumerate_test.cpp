// Boot-option enumeration: names by kind and counter in the platform language, device classification, and the
// clean-up of options that can no longer work.
#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "tolv/boot_manager.h"
#include "uefi/global_variable.h"
#include "uefi/storage/block_io.h"

namespace {

class EnumerateTest : public BootTest {
 protected:
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> Found;
    for (UINT16 Number : GetOrder()) Found.push_back(Description(Number));
    return Found;
  }
};

const Bytes SATA0 = PathOf({PciRootNode(), PciNode(0x1F, 2), SataNode(0)});
const Bytes SATA1 = PathOf({PciRootNode(), PciNode(0x1F, 2), SataNode(1)});
const Bytes SATA2 = PathOf({PciRootNode(), PciNode(0x1F, 2), SataNode(2)});

TEST_F(EnumerateTest, NamesRemovableDevicesFirstAndCountsEachKind) {
  AddDisk(SATA0, false);
  AddDisk(SATA1, false);
  AddDisk(SATA2, true);
  LIST_LINK List;
  ListInit(&List);
  EXPECT_EQ(BootOptEnumerateAll(&List), EFI_SUCCESS);
  EXPECT_THAT(Names(), testing::ElementsAre(u"EFI DVD/CDROM", u"EFI Hard Drive", u"EFI Hard Drive 1"));
  UINTN Records = 0;
  for (LIST_LINK* Link = ListFirst(&List); !ListIsHead(&List, Link); Link = ListNext(&List, Link)) Records++;
  EXPECT_EQ(Records, 3u);
  BootOptFreeList(&List);
}

TEST_F(EnumerateTest, LanguageChangeRenamesOptionsOnceAndRecordsTheLanguage) {
  AddDisk(SATA0, false);
  LIST_LINK List;
  ListInit(&List);
  BootOptEnumerateAll(&List);
  BootOptFreeList(&List);
  EXPECT_THAT(Names(), testing::ElementsAre(u"EFI Hard Drive"));

  const Bytes French = {'f', 'r', '-', 'F', 'R', 0};
  SetVar(u"PlatformLang", French);
  BootOptEnumerateAll(&List);
  BootOptFreeList(&List);
  EXPECT_THAT(Names(), testing::ElementsAre(u"fr-FR: EFI Hard Drive"));
  EXPECT_EQ(GetVar(u"LastEnumLang", &LAST_ENUM_LANG_VARIABLE_GUID), French);

  // Same language: only the list is rebuilt, even for a device that came since.
  AddDisk(SATA1, false);
  BootOptEnumerateAll(&List);
  BootOptFreeList(&List);
  EXPECT_EQ(GetOrder().size(), 1u);
}

TEST_F(EnumerateTest, ClassifiesByTheNodeThatDecides) {
  const Bytes LogicalUnit = Node(3, 0x11, {0});
  const Bytes Usb = Node(3, 5, {0, 0});
  const Bytes Atapi = Node(3, 1, {0, 0, 0, 0});
  const Bytes Mac = Node(3, 0x0B, Bytes(33));
  const Bytes Floppy = Node(2, 1, {0xD0, 0x41, 0x04, 0x06, 0, 0, 0, 0});
  const Bytes ShortAcpi = Node(2, 1, {0xD0, 0x41});
  const Bytes Hd = Node(4, 1, Bytes(38));
  const struct {
    const char* Name;
    Bytes Path;
    BOOT_DEVICE_KIND Kind;
  } Cases[] = {
      {"sata at the end", SATA0, BOOT_DEVICE_SATA},
      {"usb before a logical unit", PathOf({PciRootNode(), PciNode(1), Usb, LogicalUnit}), BOOT_DEVICE_USB},
      {"atapi", PathOf({PciRootNode(), PciNode(1, 1), Atapi}), BOOT_DEVICE_ATAPI},
      {"network", PathOf({PciRootNode(), PciNode(3), Mac}), BOOT_DEVICE_NETWORK},
      {"messaging not at the end", PathOf({PciRootNode(), Usb, Usb, Usb}), BOOT_DEVICE_USB},
      {"partition", PathOf({PciRootNode(), PciNode(1), SataNode(0), Hd}), BOOT_DEVICE_HARD_DRIVE},
      {"floppy", PathOf({PciRootNode(), Floppy}), BOOT_DEVICE_FLOPPY},
      {"acpi node too short for its id", PathOf({ShortAcpi}), BOOT_DEVICE_UNSUPPORTED},
      {"bbs", PathOf({Node(5, 1, Bytes(4))}), BOOT_DEVICE_LEGACY},
      {"pci only", PathOf({PciRootNode(), PciNode(1)}), BOOT_DEVICE_UNSUPPORTED},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(BootOptDeviceType(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Case.Path.data())), Case.Kind)
        << Case.Name;
  }
}

TEST_F(EnumerateTest, DeleteInvalidDropsBrokenOptionsAndMissingEntriesAndKeepsBootFFFF) {
  AddDisk(SATA0, false);
  const Bytes Gone = PathOf({PciRootNode(), PciNode(9), SataNode(0)});
  SetVar(u"Boot0001", LoadOption(1, u"Disk", SATA0));
  SetVar(u"Boot0002", LoadOption(1, u"Gone", Gone));
  SetVar(u"Boot0003", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  SetVar(u"BootFFFF", LoadOption(1, u"Last", SATA0));
  SetVar(u"Boot0005", LoadOption(1, u"Legacy", PathOf({Node(5, 1, Bytes(4))})));
  SetOrder({0x0001, 0x0004, 0x0002, 0x0003, 0xFFFF, 0x0005});
  EXPECT_EQ(BootOptDeleteInvalid(), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0x0001, 0xFFFF, 0x0005}));
  EXPECT_FALSE(HasVar(u"Boot0002"));
  EXPECT_FALSE(HasVar(u"Boot0003"));
  EXPECT_TRUE(HasVar(u"BootFFFF"));
}

TEST_F(EnumerateTest, DeleteForHandleRemovesItsFirstOptionAndMalformedOnes) {
  EFI_HANDLE Disk = AddDisk(SATA0, false);
  SetVar(u"Boot0001", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  SetVar(u"Boot0002", LoadOption(1, u"Disk", SATA0));
  SetVar(u"Boot0003", LoadOption(1, u"Disk again", SATA0));
  SetOrder({0x0007, 0x0001, 0x0002, 0x0003});
  EXPECT_EQ(BootOptDeleteForHandle(Disk), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), std::vector<UINT16>{0x0003});
  EXPECT_FALSE(HasVar(u"Boot0002"));
  EXPECT_TRUE(HasVar(u"Boot0003"));
}

}  // namespace

namespace {

Bytes operator+(Bytes First, const Bytes& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

Bytes HardDriveNode(UINT32 Partition, UINT8 SignatureType, UINT8 SignatureByte) {
  Bytes Body(38, 0);
  std::memcpy(Body.data(), &Partition, 4);
  Body[20] = SignatureByte;
  Body[36] = SignatureType == 1 ? 1 : 2;
  Body[37] = SignatureType;
  return Node(4, 1, Body);
}

TEST_F(EnumerateTest, HardDriveShortFormsExpandToTheirOwnPartition) {
  auto Partition = [&](UINT32 Number, UINT8 Type, UINT8 Signature) {
    return PathOf({PciRootNode(), PciNode(4), HardDriveNode(Number, Type, Signature)});
  };
  const Bytes Second = Partition(2, 1, 0x5A);
  AddDisk(Partition(1, 1, 0x5A), false);
  AddDisk(Partition(2, 1, 0x5A), false);
  AddDisk(Partition(1, 2, 0x77), false);
  const struct {
    const char* Name;
    Bytes Short;
    Bytes Expanded;  // empty: no match
  } Cases[] = {
      {"mbr partition 2", PathOf({HardDriveNode(2, 1, 0x5A), FileNode(u"\\a.efi")}),
       Bytes(Second.begin(), Second.end() - 4) + FileNode(u"\\a.efi") + EndNode()},
      {"mbr partition 3 falls back to the disk", PathOf({HardDriveNode(3, 1, 0x5A)}), Partition(1, 1, 0x5A)},
      {"gpt", PathOf({HardDriveNode(9, 2, 0x77)}), Partition(1, 2, 0x77)},
      {"unknown signature", PathOf({HardDriveNode(1, 2, 0x11)}), {}},
      {"node too short", PathOf({Node(4, 1, Bytes(20))}), {}},
  };
  for (const auto& Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL* Full =
        BootOptExpandHardDrivePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Case.Short.data()));
    if (Case.Expanded.empty()) {
      EXPECT_EQ(Full, nullptr) << Case.Name;
      continue;
    }
    ASSERT_NE(Full, nullptr) << Case.Name;
    EXPECT_EQ(Bytes((UINT8*)Full, (UINT8*)Full + DevPathSize(Full)), Case.Expanded) << Case.Name;
    PoolFree(Full);
  }
}

}  // namespace
