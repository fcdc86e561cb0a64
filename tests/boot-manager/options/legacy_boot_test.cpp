// Legacy boot options against a fake legacy BIOS: descriptions, the options kept for the BBS table, the device
// order of "LegacyDevOrder", and the priorities a legacy boot hands out.
#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/memory/pool.h"
#include "pi/legacy_bios.h"
#include "tolv/boot_manager.h"

namespace {

struct FAKE_BIOS {
  EFI_LEGACY_BIOS_PROTOCOL Protocol{};
  std::vector<BBS_TABLE> Table;
  std::vector<UINT16> PrioritiesAtBoot;
  int Boots = 0;
};
FAKE_BIOS* Bios;

EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                             BBS_TABLE** BbsTable) {
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = UINT16(Bios->Table.size());
  *BbsTable = Bios->Table.data();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeLegacyBoot(EFI_LEGACY_BIOS_PROTOCOL*, BBS_BBS_DEVICE_PATH*, UINT32, void*) {
  Bios->Boots++;
  Bios->PrioritiesAtBoot.clear();
  for (const auto& Entry : Bios->Table) Bios->PrioritiesAtBoot.push_back(UINT16(Entry.BootPriority));
  return EFI_DEVICE_ERROR;  // as a legacy boot that came back
}

BBS_TABLE Entry(UINT16 Type, UINT16 Priority = BBS_UNPRIORITIZED_ENTRY) {
  BBS_TABLE Out{};
  Out.DeviceType = Type;
  Out.BootPriority = Priority;
  return Out;
}

class LegacyTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    Bios = &Bios_;
    Bios_.Protocol.GetBbsInfo = GetBbsInfo;
    Bios_.Protocol.LegacyBoot = FakeLegacyBoot;
  }
  void InstallBios() {
    ASSERT_EQ(
        Bs()->InstallProtocolInterface(&Handle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Bios_.Protocol),
        EFI_SUCCESS);
  }
  void TearDown() override {
    if (Handle_) Bs()->UninstallProtocolInterface(Handle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, &Bios_.Protocol);
    BootTest::TearDown();
  }
  // "LegacyDevOrder" as (type, indices) records.
  std::vector<std::pair<UINT8, std::vector<UINT16>>> DevOrder() {
    const Bytes Value = GetVar(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID);
    std::vector<std::pair<UINT8, std::vector<UINT16>>> Records;
    for (size_t At = 0; At + 3 <= Value.size();) {
      const UINT16 Length = UINT16(Value[At + 1] | Value[At + 2] << 8);
      std::vector<UINT16> Indices;
      for (size_t Index = At + 3; Index + 1 < At + 1 + Length; Index += 2)
        Indices.push_back(UINT16(Value[Index] | Value[Index + 1] << 8));
      Records.push_back({Value[At], Indices});
      At += 1 + Length;
    }
    return Records;
  }
  static Bytes DevOrderBytes(const std::vector<std::pair<UINT8, std::vector<UINT16>>>& Records) {
    Bytes Out;
    for (const auto& [Type, Indices] : Records) {
      const UINT16 Length = UINT16(2 + 2 * Indices.size());
      Out.insert(Out.end(), {Type, UINT8(Length), UINT8(Length >> 8)});
      for (UINT16 Index : Indices) Out.insert(Out.end(), {UINT8(Index), UINT8(Index >> 8)});
    }
    return Out;
  }

  FAKE_BIOS Bios_;
  EFI_HANDLE Handle_ = nullptr;
};

std::u16string Describe(const BBS_TABLE& Bbs, UINT16 Index) {
  CHAR16 Buffer[64];
  LegacyBuildDescription(&Bbs, Index, sizeof(Buffer), Buffer);
  return std::u16string(Buffer);
}

TEST_F(LegacyTest, DescriptionsFollowTheIndexAndTheDeviceType) {
  const struct {
    UINT16 Type, Index;
    std::u16string Text;
  } Cases[] = {
      {BBS_HARDDISK, 3, u"Secondary Master Harddisk"},
      {BBS_CDROM, 7, u"CDROM 2"},
      {BBS_HARDDISK, 5, u"Harddisk 0"},
      {BBS_FLOPPY, 1, u"Primary Master Floppy"},
      {BBS_CDROM, 2, u"Primary Slave CDROM"},
      {BBS_PCMCIA, 0, u"PCMCIAe"},
      {BBS_BEV_DEVICE, 9, u"BEVe"},
      {BBS_EMBED_NETWORK, 17, u"Network"},
      {0x42, 4, u"Secondary Slave Unknown"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Describe(Entry(Case.Type), Case.Index), Case.Text) << Case.Index;
}

TEST_F(LegacyTest, WithoutALegacyBiosNothingChanges) {
  SetOrder({0x0001});
  EXPECT_EQ(LegacyDeleteInvalidOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(LegacyAddMissingOptions(), EFI_NOT_FOUND);
  EXPECT_EQ(LegacyUpdateDevOrder(), EFI_NOT_FOUND);
  BOOT_OPTION_RECORD Record{};
  EXPECT_EQ(LegacyBoot(&Record), EFI_UNSUPPORTED);
  EXPECT_EQ(GetOrder(), std::vector<UINT16>{0x0001});
  EXPECT_FALSE(HasVar(u"LegacyDevOrder"));
}

TEST_F(LegacyTest, BootableEntriesGetOptionsUnderFreeNumbersAndLoseThemWhenTheyStopBeingBootable) {
  Bios_.Table = {Entry(BBS_FLOPPY, BBS_IGNORE_ENTRY), Entry(BBS_HARDDISK), Entry(BBS_CDROM, BBS_DO_NOT_BOOT_FROM),
                 Entry(BBS_HARDDISK)};
  InstallBios();
  const Bytes Uefi = LoadOption(1, u"Disk", PathOf({PciRootNode(), PciNode(4)}));
  SetVar(u"Boot0000", Uefi);
  SetVar(u"Boot0001", Uefi);  // not listed, but taken
  SetOrder({0x0000});
  EXPECT_EQ(LegacyAddMissingOptions(), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0x0000, 0x0002, 0x0003}));
  EXPECT_EQ(GetVar(u"Boot0001"), Uefi) << "an unlisted option is not overwritten";
  EXPECT_EQ(Description(2), u"Primary Master Harddisk");
  EXPECT_EQ(Description(3), u"Secondary Master Harddisk");
  const Bytes Option = GetVar(u"Boot0002");
  ASSERT_GE(Option.size(), 71u);
  EXPECT_EQ(Option[Option.size() - 2], 1) << "the stored BBS index";
  EXPECT_EQ(UINT16(Bios_.Table[1].BootPriority), 0);
  EXPECT_EQ(LegacyAddMissingOptions(), EFI_SUCCESS);
  EXPECT_EQ(GetOrder().size(), 3u) << "nothing new the second time";

  // The second disk may no longer be booted, and a legacy option's optional data is cut short.
  Bios_.Table[3].BootPriority = BBS_DO_NOT_BOOT_FROM;
  Bytes Short = Option;
  Short.resize(Short.size() - 1);
  SetVar(u"Boot0004", Short);
  SetOrder({0x0000, 0x0002, 0x0003, 0x0004, 0x0009});
  EXPECT_EQ(LegacyDeleteInvalidOptions(), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0x0000, 0x0002}));
  EXPECT_FALSE(HasVar(u"Boot0003"));
  EXPECT_FALSE(HasVar(u"Boot0004"));
  EXPECT_TRUE(HasVar(u"Boot0000")) << "options that are not legacy stay";
}

TEST_F(LegacyTest, TheDeviceOrderKeepsUserChoicesAndPutsNewDevicesBeforeDisabledOnes) {
  Bios_.Table = {Entry(BBS_FLOPPY), Entry(BBS_HARDDISK), Entry(BBS_CDROM, BBS_DO_NOT_BOOT_FROM), Entry(BBS_HARDDISK)};
  InstallBios();
  EXPECT_EQ(LegacyUpdateDevOrder(), EFI_SUCCESS);
  using RECORDS = std::vector<std::pair<UINT8, std::vector<UINT16>>>;
  EXPECT_EQ(DevOrder(), (RECORDS{{1, {0}}, {2, {1, 3}}, {3, {2}}, {6, {}}, {0x80, {}}}));

  // The user disabled the first disk; a third disk appears; the CD-ROM may not be booted.
  Bios_.Table.push_back(Entry(BBS_HARDDISK));
  const Bytes Stored = DevOrderBytes({{1, {0}}, {2, {3, 0xFF01}}, {3, {2}}, {6, {}}, {0x80, {}}});
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, 3, Stored.size(),
                                               const_cast<UINT8*>(Stored.data())),
            EFI_SUCCESS);
  EXPECT_EQ(LegacyUpdateDevOrder(), EFI_SUCCESS);
  EXPECT_EQ(DevOrder(), (RECORDS{{1, {0}}, {2, {3, 4, 0xFF01}}, {3, {}}, {6, {}}, {0x80, {}}}));

  // A record that runs past the variable: the order is built afresh.
  Bytes Broken = Stored;
  Broken[1] = 0x40;
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, 3, Broken.size(),
                                               Broken.data()),
            EFI_SUCCESS);
  EXPECT_EQ(LegacyUpdateDevOrder(), EFI_SUCCESS);
  EXPECT_EQ(DevOrder(), (RECORDS{{1, {0}}, {2, {1, 3, 4}}, {3, {2}}, {6, {}}, {0x80, {}}}));
}

TEST_F(LegacyTest, BootingADiskPutsItFirstThenItsTypeInOrderThenTheOtherTypes) {
  Bios_.Table = {Entry(BBS_HARDDISK), Entry(BBS_HARDDISK), Entry(BBS_CDROM), Entry(BBS_HARDDISK),
                 Entry(BBS_FLOPPY, BBS_IGNORE_ENTRY)};
  InstallBios();
  ASSERT_EQ(LegacyAddMissingOptions(), EFI_SUCCESS) << "without a BootOrder";
  ASSERT_EQ(GetOrder(), (std::vector<UINT16>{0, 1, 2, 3}));
  // Disk 3 first among the disks, disk 0 disabled by the user; index 9 lies beyond the table.
  const Bytes Order = DevOrderBytes({{1, {}}, {2, {3, 0xFF00, 9, 1}}, {3, {2}}, {6, {}}, {0x80, {}}});
  ASSERT_EQ(St()->RuntimeServices->SetVariable(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID, 3, Order.size(),
                                               const_cast<UINT8*>(Order.data())),
            EFI_SUCCESS);
  LIST_LINK List;
  ListInit(&List);
  BOOT_OPTION_RECORD* Record = BootOptLoadRecord(&List, u"Boot0001");  // the disk at index 1
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(LegacyBoot(Record), EFI_DEVICE_ERROR) << "the legacy BIOS's own answer";
  BootOptFreeList(&List);
  ASSERT_EQ(Bios_.Boots, 1);
  EXPECT_EQ(Bios_.PrioritiesAtBoot, (std::vector<UINT16>{BBS_UNPRIORITIZED_ENTRY, 0, 2, 1, BBS_IGNORE_ENTRY}))
      << "the booted disk, then disk 3, then the CD-ROM; the disabled disk gets none";
}

}  // namespace
