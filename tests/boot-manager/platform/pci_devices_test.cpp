// Platform PCI devices: the interrupt line a device is told, by host bridge, pin and position.
#include "boot-manager/platform/pci_devices.h"

#include <gtest/gtest.h>

#include "boot-manager/boot_test.h"

namespace {

TEST(PciInterruptLine, FollowsTheRoutingOfEachHostBridge) {
  const struct {
    const char* Name;
    UINT16 Bridge;
    UINT8 Pin;
    Bytes Path;
    EFI_STATUS Status;
    UINT8 Line;
  } Cases[] = {
      // i440FX: index = pin - 1 + device - 1, lines as its routing registers 0B 0B 0A 0A.
      {"pc slot 1 pin A", 0x1237, 1, PathOf({PciRootNode(), PciNode(1, 1)}), EFI_SUCCESS, 0x0B},
      {"pc slot 3 pin A", 0x1237, 1, PathOf({PciRootNode(), PciNode(3)}), EFI_SUCCESS, 0x0A},
      {"pc slot 4 pin B", 0x1237, 2, PathOf({PciRootNode(), PciNode(4)}), EFI_SUCCESS, 0x0B},
      {"pc behind a bridge", 0x1237, 1, PathOf({PciRootNode(), PciNode(2), PciNode(1)}), EFI_SUCCESS, 0x0A},
      // Q35: index = pin - 1 + devices, less the root device when it is above 24.
      {"q35 slot 2 pin A", 0x29C0, 1, PathOf({PciRootNode(), PciNode(2)}), EFI_SUCCESS, 0x0B},
      {"q35 device 24", 0x29C0, 1, PathOf({PciRootNode(), PciNode(24)}), EFI_SUCCESS, 0x0A},
      {"q35 device 31 pin B", 0x29C0, 2, PathOf({PciRootNode(), PciNode(31, 2)}), EFI_SUCCESS, 0x0A},
      {"q35 device 28 bridge, device 0", 0x29C0, 1, PathOf({PciRootNode(), PciNode(28), PciNode(0)}), EFI_SUCCESS,
       0x0A},
      {"no PCI node", 0x29C0, 1, PathOf({PciRootNode()}), EFI_NOT_FOUND, 0},
      {"damaged path", 0x29C0, 1, Bytes{1, 1, 2, 0, 0x7F, 0xFF, 4, 0}, EFI_NOT_FOUND, 0},
  };
  for (const auto& Case : Cases) {
    UINT8 Line = 0;
    EXPECT_EQ(PlatformPciIrqLineFor(Case.Bridge, Case.Pin,
                                    reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Case.Path.data()), &Line),
              Case.Status)
        << Case.Name;
    if (Case.Status == EFI_SUCCESS) EXPECT_EQ(Line, Case.Line) << Case.Name;
  }
}

}  // namespace
