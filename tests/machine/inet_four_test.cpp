// InetFour on QEMU with user networking, on the real images: a lease taken through the configuration protocol,
// echo replies from the gateway up to a full frame, and a static address kept across a reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

TEST(InetFourOnQemu, TakesALeasePingsTheGatewayAndKeepsAStaticAddressAcrossAReset) {
  const std::string Variables = testing::TempDir() + "/inet-four-" + std::to_string(getpid()) + "-variables.rom";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  const std::vector<std::string> Arguments = {
      "-M",
      "q35",
      "-m",
      "256",
      "-vga",
      "none",
      "-drive",
      "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tests/machine/inet-four-probe.rom"),
      "-drive",
      "if=pflash,format=raw,unit=1,file=" + Variables,
      "-netdev",
      "user,id=n0,restrict=on",
      "-device",
      "virtio-net-pci,netdev=n0"};
  {
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(Qemu.WaitFor("inet: done", 180s)) << Qemu.Output();
    const std::string& Output = Qemu.Output();
    EXPECT_NE(Output.find("inet: configure No mapping"), std::string::npos) << Output;
    EXPECT_NE(Output.find("inet: lease 10.0.2.15 configured 1"), std::string::npos) << Output;
    EXPECT_NE(Output.find("inet: ping 10.0.2.2 with 56 bytes: Success, type 0, 64 bytes back"), std::string::npos)
        << Output;
    EXPECT_NE(Output.find("inet: ping 10.0.2.2 with 1472 bytes: Success, type 0, 1480 bytes back"), std::string::npos)
        << Output;
    EXPECT_NE(Output.find("inet: static set Success"), std::string::npos) << Output;
  }
  {
    QemuMachine Qemu(Arguments);
    ASSERT_TRUE(Qemu.WaitFor("inet: done", 180s)) << Qemu.Output();
    EXPECT_NE(Qemu.Output().find("inet: static kept 10.0.2.77"), std::string::npos) << Qemu.Output();
  }
  unlink(Variables.c_str());
}
}  // namespace
