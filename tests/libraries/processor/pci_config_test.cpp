#include "libraries/processor/pci_config.h"

#include <gtest/gtest.h>

#include "support/fake_machine.h"

namespace {
constexpr UINT32 SOMEONE_ELSES_ADDRESS = 0x8000F840;
}

TEST(PciConfig, ReadsTheLaneOfEachWidthAndRestoresTheAddressPort) {
  FakeMachine& Machine = FakeMachine::Reset();
  auto& HostBridge = Machine.PciConfig(0, 0, 0);
  const UINT8 Header[] = {0x86, 0x80, 0xC0, 0x29, 0x07, 0x00, 0x10, 0x00};
  std::copy(std::begin(Header), std::end(Header), HostBridge.begin());
  Machine.ConfigAddress = SOMEONE_ELSES_ADDRESS;

  EXPECT_EQ(PciCfgRead16(0x2), 0x29C0) << "the device id: the high half of register 0";
  EXPECT_EQ(PciCfgRead8(0x3), 0x29);
  EXPECT_EQ(PciCfgRead32(0x4), 0x00100007u);
  EXPECT_EQ(PciCfgRead32(PCI_LIBRARY_ADDRESS(0, 3, 0, 0)), 0xFFFFFFFFu) << "no device answers with all ones";
  EXPECT_EQ(Machine.ConfigAddress, SOMEONE_ELSES_ADDRESS);
  EXPECT_TRUE(Machine.Interrupts);
  for (const auto& Access : Machine.Log) EXPECT_FALSE(Access.InterruptsEnabled) << "port " << Access.Port;
}

TEST(PciConfig, WritesThroughTheDeviceFunctionAndRegisterOfTheAddress) {
  FakeMachine& Machine = FakeMachine::Reset();
  auto& Bridge = Machine.PciConfig(0, 0x1F, 0);
  Machine.Interrupts = false;
  EXPECT_EQ(PciCfgWrite8(PCI_LIBRARY_ADDRESS(0, 0x1F, 0, 0x45), 0xAB), 0xAB);
  EXPECT_EQ(Bridge[0x45], 0xAB);
  EXPECT_EQ(PciCfgWrite32(0xF8040, 0x0000B001), 0xB001u) << "00:1f.0 register 0x40 is 0xF8040";
  EXPECT_EQ(Bridge[0x40], 0x01);
  EXPECT_EQ(Bridge[0x41], 0xB0);
  EXPECT_EQ(PciCfgAndThenOr32(0xF8040, 0xFFFF003F, 0xC000), 0xC001u);
  EXPECT_EQ(PciCfgOr8(0xF8044, 0x80), 0x80);
  EXPECT_EQ(PciCfgOr16(0xF8046, 0x0101), 0x0101);
  EXPECT_EQ(Bridge[0x47], 0x01);
  EXPECT_EQ(PciPortWrite8(0xF8048, 7), 7) << "the port-level name is the same routine";
  EXPECT_EQ(Bridge[0x48], 7);
  EXPECT_FALSE(Machine.Interrupts) << "interrupts stay off when they were off";
  EXPECT_EQ(Machine.PciConfig(0, 0, 0)[0x45], 0) << "no other device was touched";
}
