#include "libraries/fw-cfg/fw_cfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/fake_fw_cfg.h"

namespace {

using Bytes = std::vector<UINT8>;

}  // namespace

TEST(FwCfg, ProbeNeedsTheSignatureAndANonZeroInterface) {
  const struct {
    const char* Name;
    Bytes Signature;
    UINT32 InterfaceId;
    bool Present;
  } Cases[] = {
      {"QEMU with interface 1", {'Q', 'E', 'M', 'U'}, 1, true},
      {"right signature, interface 0", {'Q', 'E', 'M', 'U'}, 0, false},
      {"wrong signature", {'U', 'M', 'E', 'Q'}, 3, false},
  };
  for (const auto& Case : Cases) {
    FakeFwCfg Device(Case.InterfaceId);
    Device.Items[0] = Case.Signature;
    FwCfgAvailableFlag = !Case.Present;
    EXPECT_EQ(FwCfgProbe(nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(FwCfgIsAvailable(), Case.Present) << Case.Name;
  }
}

TEST(FwCfg, ReadsContinueWhereTheLastStoppedUntilTheNextSelect) {
  FakeFwCfg Device;
  Device.Items[FW_CFG_ITEM_KERNEL_SIZE] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xAA, 0xBB};
  FwCfgProbe(nullptr, nullptr);
  FwCfgSelect(FW_CFG_ITEM_KERNEL_SIZE);
  EXPECT_EQ(FwCfgReadU16(), 0x3210);
  EXPECT_EQ(FwCfgReadU32(), 0xBA987654u);
  FwCfgSelect(0x10000 | FW_CFG_ITEM_KERNEL_SIZE);
  EXPECT_EQ(FwCfgReadU64(), 0xFEDCBA9876543210u) << "the item number is cut to 16 bits and rewinds";
  UINT8 Rest[2];
  FwCfgRead(2, Rest);
  EXPECT_EQ(Rest[1], 0xBB);
}

TEST(FwCfg, WithoutTheDeviceReadsGiveZerosAndTouchNoDataPort) {
  FakeFwCfg Device(0);
  Device.Items[FW_CFG_ITEM_KERNEL_SIZE] = Bytes(8, 0x11);
  FwCfgProbe(nullptr, nullptr);
  FakeMachine::Get().Log.clear();
  FwCfgSelect(FW_CFG_ITEM_KERNEL_SIZE);
  EXPECT_EQ(FwCfgReadU64(), 0u);
  UINT8 Buffer[3] = {1, 2, 3};
  FwCfgRead(3, Buffer);
  EXPECT_EQ(Buffer[0] | Buffer[1] | Buffer[2], 0);
  EXPECT_TRUE(FakeMachine::Get().AccessesOf(FW_CFG_DATA_PORT).empty());
  EXPECT_EQ(FakeMachine::Get().AccessesOf(FW_CFG_SELECTOR_PORT).size(), 1u) << "the select is done all the same";
  UINT32 Item = 7;
  UINTN Size = 9;
  EXPECT_EQ(FwCfgLookupFile("bootorder", &Item, &Size), EFI_UNSUPPORTED);
  EXPECT_EQ(Item, 7u);
  EXPECT_FALSE(FwCfgS3Supported());
}

TEST(FwCfg, LooksUpFilesByExactNameFirstEntryFirst) {
  FakeFwCfg Device;
  Device.AddFile("bootorder", Bytes(0x123, 'a'));
  Device.AddFile("etc/boot-menu-wait", {0x10, 0x27});
  Device.AddFile("bootorder", Bytes(5, 'b'));
  Device.AddFile(std::string(56, 'n'), {1});
  FwCfgProbe(nullptr, nullptr);

  UINT32 Item = 0;
  UINTN Size = 0;
  ASSERT_EQ(FwCfgLookupFile("bootorder", &Item, &Size), EFI_SUCCESS);
  EXPECT_EQ(Item, 0x20u);
  EXPECT_EQ(Size, 0x123u);
  ASSERT_EQ(FwCfgLookupFile("etc/boot-menu-wait", &Item, &Size), EFI_SUCCESS);
  FwCfgSelect(Item);
  EXPECT_EQ(FwCfgReadU16(), 10000);
  EXPECT_EQ(FwCfgLookupFile("bootorde", &Item, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(FwCfgLookupFile(std::string(56, 'n').c_str(), &Item, &Size), EFI_SUCCESS)
      << "a name that fills all 56 bytes";
  EXPECT_EQ(Item, 0x23u);

  FakeFwCfg Empty;
  Empty.Items[FW_CFG_ITEM_FILE_DIR] = {0, 0, 0, 0};
  FwCfgProbe(nullptr, nullptr);
  EXPECT_EQ(FwCfgLookupFile("bootorder", &Item, &Size), EFI_NOT_FOUND);
}

TEST(FwCfg, S3NeedsSixStateBytesWithTheS3EntryEnabled) {
  const struct {
    Bytes States;
    bool Expected;
  } Cases[] = {
      {{0x80, 0, 0, 0x80, 0, 0x80}, true},
      {{0x80, 0, 0, 0x00, 0, 0x80}, false},
      {{0x80, 0, 0, 0x80, 0}, false},
      {{0x80, 0, 0, 0x80, 0, 0x80, 0}, false},
  };
  for (const auto& Case : Cases) {
    FakeFwCfg Device;
    Device.AddFile("etc/system-states", Case.States);
    FwCfgProbe(nullptr, nullptr);
    EXPECT_EQ(FwCfgS3Supported(), Case.Expected) << Case.States.size();
  }
}
