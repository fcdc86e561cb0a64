// DxeCore.efi on the QEMU board: entered with a HOB list as the early phase would, it starts its services
// over the board's devices and timer, and ends, with no boot manager in the volume, in its reported halt.
#include <gtest/gtest.h>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

TEST(DxeCoreOnQemu, StartsOverTheBoardAndReportsThatNoBootManagerCame) {
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    QemuMachine Core({"-M", Machine, "-m", "256", "-bios", FirmwareBuildFile("tests/machine/dxe-core.rom"), "-fw_cfg",
                      "name=opt/tolv/sec-probe-dxe,string=1"});
    EXPECT_TRUE(Core.WaitFor("DXE core: no boot manager was dispatched; halted.", 30s)) << Core.Output();
    EXPECT_EQ(Core.Output().find("Processor exception"), std::string::npos) << Core.Output();
  }
}
}  // namespace
