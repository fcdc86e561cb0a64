// Disks on QEMU: virtio-blk, AHCI and the pc machine's IDE, with ATAPI CD-ROMs, each read in requests of a
// mebibyte, with the paths the host's boot order names, and with a FAT volume found on every GPT partition and
// El Torito image.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// A scratch folder with the disks of make_disks.py, removed at the end.
class DiskFolder {
 public:
  DiskFolder() {
    char Template[] = "/tmp/tolv-disks-XXXXXX";
    Path_ = mkdtemp(Template) ? Template : "";
    const std::string Command = "python3 " + std::string(TOLV_SOURCE_DIR) + "/tests/machine/make_disks.py " + Path_ +
                                " virtio ahci ide modern --cd cd";
    Made_ = !Path_.empty() && system(Command.c_str()) == 0;
  }
  ~DiskFolder() {
    if (!Path_.empty()) system(("rm -rf " + Path_).c_str());
  }
  bool Made() const { return Made_; }
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
  bool Made_ = false;
};

std::vector<std::string> Drive(const std::string& Id, const std::string& File, const std::string& Extra = "") {
  return {"-drive", "if=none,format=raw,id=" + Id + ",file=" + File + Extra};
}

struct EXPECTED {
  std::string Disk;        // the start of the disk's report line
  std::string FileSystem;  // the start of its file system's line
};

void RunMachine(const std::string& Machine, const std::vector<std::string>& Devices,
                const std::vector<EXPECTED>& Expected) {
  SCOPED_TRACE(Machine);
  std::vector<std::string> Arguments = {
      "-M", Machine, "-m", "256", "-bios", FirmwareBuildFile("tests/machine/disk-probe.rom"), "-vga", "none"};
  Arguments.insert(Arguments.end(), Devices.begin(), Devices.end());
  QemuMachine Qemu(Arguments);
  ASSERT_TRUE(Qemu.WaitFor("disk: done", 120s)) << Qemu.Output();
  for (const auto& [Disk, FileSystem] : Expected) {
    EXPECT_NE(Qemu.Output().find(Disk), std::string::npos) << Disk << "\n" << Qemu.Output();
    EXPECT_NE(Qemu.Output().find(FileSystem), std::string::npos) << FileSystem << "\n" << Qemu.Output();
  }
  EXPECT_EQ(Qemu.Output().find("Processor exception"), std::string::npos) << Qemu.Output();
}

TEST(DisksOnQemu, Q35ReadsVirtioAndAhciDisksAndAnAhciCd) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  for (const auto& Part : {Drive("v", Disks.File("virtio.img")), Drive("a", Disks.File("ahci.img")),
                           Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
                           std::vector<std::string>{"-device", "virtio-blk-pci,drive=v,addr=0x5", "-device",
                                                    "ide-hd,drive=a,bus=ide.0", "-device", "ide-cd,drive=c,bus=ide.2"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  RunMachine("q35", Devices,
             {{"disk: PciRoot(0x0)/Pci(0x5,0x0) block 512 last 16383 removable 0 ro 0 read Success marks "
               "tolv-virtio-near tolv-virtio-far",
               "fs: PciRoot(0x0)/Pci(0x5,0x0)/HD(1,GPT,"},
              {"disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0) block 512 last 16383 removable 0 ro 0 read Success "
               "marks tolv-ahci-near tolv-ahci-far",
               "fs: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)/HD(1,GPT,"},
              {"disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0) block 2048 last 1535 removable 1 ro 1 read Success "
               "marks tolv-cd-near tolv-cd-far",
               "fs: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd"}});
}

TEST(DisksOnQemu, PcReadsIdeDiskAndCdAndAReadOnlyModernVirtioDisk) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  for (const auto& Part :
       {Drive("i", Disks.File("ide.img")), Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
        Drive("m", Disks.File("modern.img"), ",readonly=on"),
        std::vector<std::string>{"-device", "ide-hd,drive=i,bus=ide.0,unit=0", "-device",
                                 "ide-cd,drive=c,bus=ide.1,unit=0", "-device",
                                 "virtio-blk-pci,drive=m,addr=0x6,disable-legacy=on"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  RunMachine("pc", Devices,
             {{"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0) block 512 last 16383 removable 0 ro 0 read "
               "Success marks tolv-ide-near tolv-ide-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,GPT,"},
              {"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0) block 2048 last 1535 removable 1 ro 1 read "
               "Success marks tolv-cd-near tolv-cd-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd"},
              {"disk: PciRoot(0x0)/Pci(0x6,0x0) block 512 last 16383 removable 0 ro 1 read Success marks "
               "tolv-modern-near tolv-modern-far",
               "fs: PciRoot(0x0)/Pci(0x6,0x0)/HD(1,GPT,"}});
}
TEST(DisksOnQemu, PcFindsIdeDevicesOnSlavePositionsWithoutAMaster) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  for (const auto& Part :
       {Drive("i", Disks.File("ide.img")), Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
        std::vector<std::string>{"-device", "ide-hd,drive=i,bus=ide.1,unit=1", "-device",
                                 "ide-cd,drive=c,bus=ide.0,unit=1"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  RunMachine("pc", Devices,
             {{"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0) block 512 last 16383 removable 0 ro 0 read "
               "Success marks tolv-ide-near tolv-ide-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0)/HD(1,GPT,"},
              {"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0) block 2048 last 1535 removable 1 ro 1 read "
               "Success marks tolv-cd-near tolv-cd-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd"}});
}
}  // namespace
