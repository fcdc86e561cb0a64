// Disks on QEMU: virtio-blk, AHCI and the pc machine's IDE, with ATAPI CD-ROMs, each read in requests of a
// mebibyte, with the paths the host's boot order names, and with a FAT volume found on every GPT partition and
// El Torito image.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

// A scratch folder with the disks of make_disks.py, removed at the end.
class DiskFolder {
 public:
  // mkdtemp writes the folder's real name over the X's, so the template has to be a local array
  // and not a literal. When it fails, Path_ stays empty.
  DiskFolder() {
    char Template[] = "/tmp/tolv-disks-XXXXXX";
    Path_ = mkdtemp(Template) ? Template : "";
    const std::string Command = "python3 " + std::string(TOLV_SOURCE_DIR) + "/tests/machine/fixtures/make_disks.py " +
                                Path_ + " virtio ahci ide modern --cd cd";
    // The empty path is tested first, so without a folder the script does not run. Otherwise Made_
    // holds only when the script exits with 0, which each test asserts before it starts QEMU.
    Made_ = !Path_.empty() && system(Command.c_str()) == 0;
  }
  // Runs after a failed script too, so a half-filled folder is removed as well; an empty path
  // means that there is no folder.
  ~DiskFolder() {
    if (!Path_.empty()) system(("rm -rf " + Path_).c_str());
  }
  bool Made() const { return Made_; }
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
  bool Made_ = false;
};

// Gives QEMU a drive that no device uses yet: with if=none, a later -device has to claim it by
// drive=Id. Extra is appended as it stands, so it must begin with a comma: ",readonly=on" turns
// "file=x.img" into "file=x.img,readonly=on".
std::vector<std::string> Drive(const std::string& Id, const std::string& File, const std::string& Extra = "") {
  return {"-drive", "if=none,format=raw,id=" + Id + ",file=" + File + Extra};
}

// What one disk must show. The first three texts are searched for anywhere in the output, so each
// may stop where the rest of its line varies, as the GPT paths do after "HD(1,GPT,".
struct EXPECTED {
  std::string Disk;        // the start of the disk's report line
  std::string FileSystem;  // the start of its file system's line
  std::string Written;     // its line on the write, flush and read back
  std::string Image;       // the image file, which must then hold the bytes written; empty for a read-only one
};

// What the probe wrote at 0x6000: "tolv-written" and its NUL, then the pattern.
bool HoldsWhatWasWritten(const std::string& Image) {
  FILE* File = fopen(Image.c_str(), "rb");
  if (!File) return false;
  // The block compared is 0x1000 bytes, from 0x6000 up to 0x7000 in the image.
  std::vector<unsigned char> Bytes(0x1000);
  // Seeking past the end of a short image can succeed, so it is the full count from fread that
  // proves the block is there.
  const bool Read = fseek(File, 0x6000, SEEK_SET) == 0 && fread(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  fclose(File);
  // 13 bytes are the 12 letters and the NUL after them.
  if (!Read || memcmp(Bytes.data(), "tolv-written", 13) != 0) return false;
  // The pattern counts from the start of the block, not from the end of the text: byte 13 is 13 *
  // 5 + 1 = 66, and byte 51 is 256, which the cast wraps to 0.
  for (size_t Index = 13; Index < Bytes.size(); ++Index)
    if (Bytes[Index] != static_cast<unsigned char>(Index * 5 + 1)) return false;
  return true;
}

// Runs the probe on Machine with Devices; BlockDevices counts disks and partitions, which disconnecting the
// controllers must take away and connecting them again bring back.
void RunMachine(const std::string& Machine, const std::vector<std::string>& Devices,
                const std::vector<EXPECTED>& Expected, int BlockDevices) {
  SCOPED_TRACE(Machine);
  std::vector<std::string> Arguments = {
      "-M", Machine, "-m", "256", "-bios", FirmwareBuildFile("tests/machine/disk-probe.rom"), "-vga", "none"};
  Arguments.insert(Arguments.end(), Devices.begin(), Devices.end());
  {
    // The inner block destroys the machine before the image files are opened below, so they are
    // read after the run and not during it.
    QemuMachine Qemu(Arguments);
    // A failed ASSERT returns from this function only, which gtest allows because it returns void.
    // The image checks below are then skipped.
    ASSERT_TRUE(Qemu.WaitFor("disk: done", 120s)) << Qemu.Output();
    for (const auto& Disk : Expected)
      for (const std::string* Text : {&Disk.Disk, &Disk.FileSystem, &Disk.Written})
        EXPECT_NE(Qemu.Output().find(*Text), std::string::npos) << *Text << "\n" << Qemu.Output();
    // With 6 the line sought is "disk: stop Success block devices 6 left 0 again 6": all present,
    // none after the disconnect, and the same number after connecting again.
    const std::string Count = std::to_string(BlockDevices);
    EXPECT_NE(Qemu.Output().find("disk: stop Success block devices " + Count + " left 0 again " + Count),
              std::string::npos)
        << Qemu.Output();
    EXPECT_EQ(Qemu.Output().find("Processor exception"), std::string::npos) << Qemu.Output();
  }
  // An empty Image marks a disk whose write had to be refused, so there are no bytes to look for.
  for (const auto& Disk : Expected)
    if (!Disk.Image.empty()) EXPECT_TRUE(HoldsWhatWasWritten(Disk.Image)) << Disk.Image;
}

// The device paths follow from the options: addr=0x5 becomes Pci(0x5,0x0), and the AHCI buses
// ide.0 and ide.2 become Sata(0x0,...) and Sata(0x2,...). Moving a device means changing its
// expected lines too.
TEST(DisksOnQemu, Q35ReadsVirtioAndAhciDisksAndAnAhciCd) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  // Each Part is a run of arguments, and the loop flattens them into one list. The ids v, a and c
  // tie each drive to its device.
  for (const auto& Part : {Drive("v", Disks.File("virtio.img")), Drive("a", Disks.File("ahci.img")),
                           Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
                           std::vector<std::string>{"-device", "virtio-blk-pci,drive=v,addr=0x5", "-device",
                                                    "ide-hd,drive=a,bus=ide.0", "-device", "ide-cd,drive=c,bus=ide.2"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  // The sizes follow from the last block: 16384 blocks of 512 bytes are 8 MiB, and 1536 of 2048
  // bytes are 3 MiB. The CD's image starts at block 0x200 and is 0x400 long, so it ends at block
  // 1535, the disc's last. Three disks with one partition or boot image each make the 6 block
  // devices.
  RunMachine("q35", Devices,
             {{"disk: PciRoot(0x0)/Pci(0x5,0x0) block 512 last 16383 removable 0 ro 0 read Success marks "
               "tolv-virtio-near tolv-virtio-far",
               "fs: PciRoot(0x0)/Pci(0x5,0x0)/HD(1,GPT,", "disk: PciRoot(0x0)/Pci(0x5,0x0) written Success",
               Disks.File("virtio.img")},
              {"disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0) block 512 last 16383 removable 0 ro 0 read Success "
               "marks tolv-ahci-near tolv-ahci-far",
               "fs: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0)/HD(1,GPT,",
               "disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0x0,0x0) written Success", Disks.File("ahci.img")},
              {"disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0) block 2048 last 1535 removable 1 ro 1 read Success "
               "marks tolv-cd-near tolv-cd-far",
               "fs: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd",
               "disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0x0,0x0) written Write Protected", ""}},
             6);
}

// The virtio disk is attached with disable-legacy=on, so it offers only the modern interface, and
// its drive is read-only. It must therefore report ro 1 and refuse the write with Write Protected,
// while its GPT partition is still found.
TEST(DisksOnQemu, PcReadsIdeDiskAndCdAndAReadOnlyModernVirtioDisk) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  // On this machine the bus picks the channel and the unit the position: ide.0 with unit 0 is
  // Ata(Primary,Master), and ide.1 with unit 0 is Ata(Secondary,Master).
  for (const auto& Part :
       {Drive("i", Disks.File("ide.img")), Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
        Drive("m", Disks.File("modern.img"), ",readonly=on"),
        std::vector<std::string>{"-device", "ide-hd,drive=i,bus=ide.0,unit=0", "-device",
                                 "ide-cd,drive=c,bus=ide.1,unit=0", "-device",
                                 "virtio-blk-pci,drive=m,addr=0x6,disable-legacy=on"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  RunMachine(
      "pc", Devices,
      {{"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0) block 512 last 16383 removable 0 ro 0 read "
        "Success marks tolv-ide-near tolv-ide-far",
        "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)/HD(1,GPT,",
        "disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0) written Success", Disks.File("ide.img")},
       {"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0) block 2048 last 1535 removable 1 ro 1 read "
        "Success marks tolv-cd-near tolv-cd-far",
        "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd",
        "disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Master,0x0) written Write Protected", ""},
       {"disk: PciRoot(0x0)/Pci(0x6,0x0) block 512 last 16383 removable 0 ro 1 read Success marks "
        "tolv-modern-near tolv-modern-far",
        "fs: PciRoot(0x0)/Pci(0x6,0x0)/HD(1,GPT,", "disk: PciRoot(0x0)/Pci(0x6,0x0) written Write Protected", ""}},
      6);
}
// Each channel has only unit 1 filled, so a driver that gives up on a channel when its master does
// not answer would miss both devices. Disk and CD also change channels compared with the test
// above.
TEST(DisksOnQemu, PcFindsIdeDevicesOnSlavePositionsWithoutAMaster) {
  const DiskFolder Disks;
  ASSERT_TRUE(Disks.Made());
  std::vector<std::string> Devices;
  for (const auto& Part :
       {Drive("i", Disks.File("ide.img")), Drive("c", Disks.File("cd.iso"), ",media=cdrom,readonly=on"),
        std::vector<std::string>{"-device", "ide-hd,drive=i,bus=ide.1,unit=1", "-device",
                                 "ide-cd,drive=c,bus=ide.0,unit=1"}})
    Devices.insert(Devices.end(), Part.begin(), Part.end());
  // Two devices, with one partition and one boot image, make 4.
  RunMachine("pc", Devices,
             {{"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0) block 512 last 16383 removable 0 ro 0 read "
               "Success marks tolv-ide-near tolv-ide-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0)/HD(1,GPT,",
               "disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Secondary,Slave,0x0) written Success", Disks.File("ide.img")},
              {"disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0) block 2048 last 1535 removable 1 ro 1 read "
               "Success marks tolv-cd-near tolv-cd-far",
               "fs: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0)/CDROM(0x0,0x200,0x400) file tolv-fat-cd",
               "disk: PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Slave,0x0) written Write Protected", ""}},
             4);
}
}  // namespace
