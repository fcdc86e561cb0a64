// The network stack on QEMU with user networking: virtio-net, in its transitional and its modern form, carries
// ARP to QEMU's gateway and a DHCP exchange with its server.
#include <gtest/gtest.h>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

TEST(NetworkOnQemu, VirtioNetResolvesTheGatewayOverArpAndTakesALease) {
  for (const char* Device : {"virtio-net-pci,netdev=n0", "virtio-net-pci,netdev=n0,disable-legacy=on"}) {
    SCOPED_TRACE(Device);
    QemuMachine Qemu({"-M", "q35", "-m", "256", "-bios", FirmwareBuildFile("tests/machine/network-probe.rom"), "-vga",
                      "none", "-netdev", "user,id=n0,restrict=on", "-device", Device});
    ASSERT_TRUE(Qemu.WaitFor("net: done", 120s)) << Qemu.Output();
    const std::string& Output = Qemu.Output();
    EXPECT_NE(Output.find("/MAC(525400123456,0x1) state 2 media 1"), std::string::npos) << Output;
    EXPECT_NE(Output.find("net: arp 10.0.2.2 Success is 52:55:0A:00:02:02"), std::string::npos) << Output;
    // Restricted user networking offers no router.
    EXPECT_NE(
        Output.find("net: dhcp Success state 4 address 10.0.2.15 server 10.0.2.2 router 0.0.0.0 mask 255.255.255.0"),
        std::string::npos)
        << Output;
    EXPECT_NE(Output.find("net: option 51 length 4"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("Processor exception"), std::string::npos) << Output;
  }
}
}  // namespace
