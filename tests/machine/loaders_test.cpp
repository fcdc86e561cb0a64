// Boot loaders written without this firmware judge it: Debian's systemd-boot and GRUB, each on a GPT disk with an
// EFI system partition (behind virtio, AHCI and IDE), and GRUB on a CD image, boot the Linux of the host-kernel
// test into its init. QEMU's bootindex decides between two disks, and a blank disk and a damaged loader fall
// through to the next disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& Command) {
  std::vector<std::string> Result;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return Result;
  char Line[512];
  while (fgets(Line, sizeof(Line), Pipe)) {
    std::string Text(Line);
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
    Result.push_back(Text);
  }
  pclose(Pipe);
  return Result;
}

struct DEBIAN {
  std::string Kernel, Initrd, SystemdBoot, Grub, GrubCd;
};

DEBIAN Debian() {
  const auto Linux = Lines(std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + TOLV_DEBIAN_DIR);
  const auto Loaders = Lines(std::string(TOLV_SOURCE_DIR) + "/tools/debian-loaders " + TOLV_DEBIAN_DIR + "-loaders");
  if (Linux.size() < 2 || Loaders.size() < 3) return {};
  return {Linux[0], Linux[1], Loaders[0], Loaders[1], Loaders[2]};
}

class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    Linux_ = Debian();
    ASSERT_FALSE(Linux_.Kernel.empty() || Linux_.SystemdBoot.empty()) << "no kernel or loaders from Debian";
    Folder_ = testing::TempDir() + "/loader-test-" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf " + Folder_ + " && mkdir -p " + Folder_).c_str()), 0);
  }
  void TearDown() override { system(("rm -rf " + Folder_).c_str()); }

  std::string Write(const std::string& Name, const std::string& Text) {
    const std::string Path = Folder_ + "/" + Name;
    std::ofstream(Path) << Text;
    return Path;
  }
  // A GPT disk whose ESP holds Files (path on the disk = file here) and the kernel and initrd.
  std::string Disk(const std::string& Name, const std::vector<std::string>& Files, bool Blank = false) {
    std::string Command = std::string(PYTHON3) + " " + TOLV_SOURCE_DIR + "/tests/machine/esp_disk.py " + Folder_ + "/" +
                          Name + " --size 96" + (Blank ? " --blank" : "");
    if (!Blank) Command += " vmlinuz=" + Linux_.Kernel + " initrd.gz=" + Linux_.Initrd;
    for (const auto& File : Files) Command += " " + File;
    EXPECT_EQ(system(Command.c_str()), 0) << Command;
    return Folder_ + "/" + Name;
  }
  std::string Arguments(const std::string& Marker) { return "console=ttyS0 panic=-1 tolv.disk=" + Marker; }
  std::string SystemdBootDisk(const std::string& Name, const std::string& Marker) {
    const std::string Loader = Write(Name + "-loader.conf", "default linux.conf\ntimeout 0\n");
    const std::string Entry = Write(
        Name + "-entry.conf", "title Linux\nlinux /vmlinuz\ninitrd /initrd.gz\noptions " + Arguments(Marker) + "\n");
    return Disk(Name, {"EFI/BOOT/BOOTX64.EFI=" + Linux_.SystemdBoot, "loader/loader.conf=" + Loader,
                       "loader/entries/linux.conf=" + Entry});
  }
  std::string GrubConfig(const std::string& Name, const std::string& Marker) {
    return Write(Name + "-grub.cfg", "set timeout=0\nmenuentry Linux {\n  linux /vmlinuz " + Arguments(Marker) +
                                         "\n  initrd /initrd.gz\n}\n");
  }
  std::string GrubDisk(const std::string& Name, const std::string& Marker) {
    return Disk(Name, {"EFI/BOOT/BOOTX64.EFI=" + Linux_.Grub, "EFI/debian/grub.cfg=" + GrubConfig(Name, Marker)});
  }
  std::vector<std::string> Machine(const std::string& Type) {
    const std::string Variables = Folder_ + "/variables-" + Type + ".rom";
    EXPECT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
    return {"-M",     Type,
            "-m",     "1G",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
            "-drive", "if=pflash,format=raw,unit=1,file=" + Variables};
  }
  static void AddVirtio(std::vector<std::string>* Arguments, const std::string& Image, int Id, int BootIndex = -1) {
    const std::string Drive = "d" + std::to_string(Id);
    Arguments->insert(Arguments->end(), {"-drive", "if=none,id=" + Drive + ",format=raw,file=" + Image, "-device",
                                         "virtio-blk-pci,drive=" + Drive +
                                             (BootIndex >= 0 ? ",bootindex=" + std::to_string(BootIndex) : "")});
  }
  // Boots and says which disk's Linux reached its init.
  static std::string ExpectBooted(const std::vector<std::string>& Arguments, const std::string& Marker) {
    QemuMachine Qemu(Arguments);
    EXPECT_TRUE(Qemu.WaitFor("init: reached, efi yes", 120s)) << Qemu.Output();
    EXPECT_NE(Qemu.Output().find("tolv.disk=" + Marker), std::string::npos) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0) << "init powers the machine off";
    return Qemu.Output();
  }

  // An initrd of busybox and efivarfs whose init mounts efivarfs, runs Script and powers off; Files are put beside
  // init.
  std::string EfivarsInitrd(const std::string& Name, const std::string& Script,
                            const std::vector<std::pair<std::string, std::string>>& Files = {}) {
    const std::string Root = Folder_ + "/" + Name;
    const std::string Debian = TOLV_DEBIAN_DIR;
    const std::string Make = "mkdir -p " + Root + "/bin " + Root + "/proc " + Root + "/sys && cp " + Debian +
                             "/unpacked/bin/busybox " + Root + "/bin/ && cp $(ls " + Debian +
                             "/unpacked/lib/modules/*/kernel/fs/efivarfs/efivarfs.ko | head -1) " + Root + "/";
    EXPECT_EQ(system(Make.c_str()), 0);
    for (const auto& [File, Bytes] : Files) std::ofstream(Root + "/" + File, std::ios::binary) << Bytes;
    std::ofstream(Root + "/init") << "#!/bin/busybox sh\nB=/bin/busybox\n$B mount -t proc proc /proc\n"
                                     "$B mount -t sysfs sys /sys\n$B insmod /efivarfs.ko\n"
                                     "$B mount -t efivarfs efivarfs /sys/firmware/efi/efivars\n"
                                     "V=/sys/firmware/efi/efivars\nG=8be4df61-93ca-11d2-aa0d-00e098032b8c\n"
                                  << Script << "\n$B poweroff -f\n";
    const std::string Initrd = Folder_ + "/" + Name + ".gz";
    EXPECT_EQ(
        system(("chmod +x " + Root + "/init && " + TOLV_SOURCE_DIR + "/tools/initrd " + Root + " " + Initrd).c_str()),
        0);
    return Initrd;
  }

  DEBIAN Linux_;
  std::string Folder_;
};

TEST_F(LoaderTest, SystemdBootAndGrubEachBootLinuxFromAGptDisk) {
  {
    SCOPED_TRACE("systemd-boot on q35");
    auto Arguments = Machine("q35");
    AddVirtio(&Arguments, SystemdBootDisk("sd.img", "systemd-boot"), 0);
    ExpectBooted(Arguments, "systemd-boot");
  }
  {
    SCOPED_TRACE("GRUB on pc");
    auto Arguments = Machine("pc");
    AddVirtio(&Arguments, GrubDisk("grub.img", "grub"), 0);
    ExpectBooted(Arguments, "grub");
  }
}

TEST_F(LoaderTest, SystemdBootBootsLinuxFromAnAhciDiskOnQ35AndAnIdeDiskOnPc) {
  {
    SCOPED_TRACE("AHCI on q35");
    auto Arguments = Machine("q35");
    Arguments.insert(Arguments.end(), {"-drive", "if=none,id=a,format=raw,file=" + SystemdBootDisk("ahci.img", "ahci"),
                                       "-device", "ide-hd,drive=a,bus=ide.2"});
    ExpectBooted(Arguments, "ahci");
  }
  {
    SCOPED_TRACE("IDE on pc");
    auto Arguments = Machine("pc");
    Arguments.insert(Arguments.end(),
                     {"-drive", "if=ide,index=1,format=raw,file=" + SystemdBootDisk("ide.img", "ide")});
    ExpectBooted(Arguments, "ide");
  }
}

TEST_F(LoaderTest, GrubBootsLinuxFromACdImage) {
  const std::string Root = Folder_ + "/iso";
  const std::string Efi = Folder_ + "/efi.img";
  const std::string Iso = Folder_ + "/cd.iso";
  const std::string Make =
      "mkdir -p " + Root + "/.disk " + Root + "/boot/grub && echo Tolv > " + Root + "/.disk/info && cp " +
      GrubConfig("cd", "grub-cd") + " " + Root + "/boot/grub/grub.cfg && cp " + Linux_.Kernel + " " + Root +
      "/vmlinuz && cp " + Linux_.Initrd + " " + Root + "/initrd.gz && mkfs.fat -C " + Efi +
      " 4096 >/dev/null && mmd -i " + Efi + " ::/EFI ::/EFI/BOOT && mcopy -i " + Efi + " " + Linux_.GrubCd +
      " ::/EFI/BOOT/BOOTX64.EFI && cp " + Efi + " " + Root + "/efi.img && xorriso -as mkisofs -quiet -R -J -e efi.img" +
      " -no-emul-boot -o " + Iso + " " + Root;
  ASSERT_EQ(system(Make.c_str()), 0) << Make;
  auto Arguments = Machine("q35");
  Arguments.insert(Arguments.end(), {"-cdrom", Iso});
  ExpectBooted(Arguments, "grub-cd");
}

TEST_F(LoaderTest, BootindexDecidesBetweenTwoDisks) {
  const std::string First = SystemdBootDisk("a.img", "a");
  const std::string Second = GrubDisk("b.img", "b");
  for (const auto& [IndexA, IndexB, Marker] : {std::tuple{0, 1, "a"}, std::tuple{1, 0, "b"}}) {
    SCOPED_TRACE(Marker);
    auto Arguments = Machine("q35");
    AddVirtio(&Arguments, First, 0, IndexA);
    AddVirtio(&Arguments, Second, 1, IndexB);
    ExpectBooted(Arguments, Marker);
  }
}

TEST_F(LoaderTest, ABlankDiskAndADamagedLoaderFallThroughToTheNextDisk) {
  const std::string Damaged = Write("damaged.efi", std::string("MZ") + std::string(4000, '\x5A'));
  auto Arguments = Machine("q35");
  AddVirtio(&Arguments, Disk("blank.img", {}, true), 0, 0);
  AddVirtio(&Arguments, Disk("damaged.img", {"EFI/BOOT/BOOTX64.EFI=" + Damaged}), 1, 1);
  AddVirtio(&Arguments, SystemdBootDisk("good.img", "good"), 2, 2);
  const std::string Output = ExpectBooted(Arguments, "good");
  size_t Failures = 0;
  for (size_t At = Output.find("Boot Failed. "); At != std::string::npos; At = Output.find("Boot Failed. ", At + 1))
    Failures++;
  EXPECT_EQ(Failures, 2u) << "the blank disk and the damaged loader were tried first\n" << Output;
}
// Linux, handed over by the host, spoils the boot variables through efivarfs: a "BootNext" that names no option,
// a "Boot0001" too short to be an option, and a "BootOrder" of those two. The next boot still finds the disk.
TEST_F(LoaderTest, ADanglingBootNextAndMalformedBootVariablesFallThrough) {
  const std::string Spoil = EfivarsInitrd("spoil", R"($B printf '\007\000\000\000\104\104' > $V/BootNext-$G
$B printf '\007\000\000\000\001\000\000' > $V/Boot0001-$G
$B printf '\007\000\000\000\001\000\104\104' > $V/BootOrder-$G
$B ls $V | $B grep -q Boot0001 && echo "init: spoiled")");
  auto Arguments = Machine("q35");
  {
    auto Spoiling = Arguments;
    Spoiling.insert(Spoiling.end(), {"-kernel", Linux_.Kernel, "-initrd", Spoil, "-append", "console=ttyS0 panic=-1"});
    QemuMachine Qemu(Spoiling);
    ASSERT_TRUE(Qemu.WaitFor("init: spoiled", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  AddVirtio(&Arguments, SystemdBootDisk("good.img", "good"), 0);
  ExpectBooted(Arguments, "good");
}
// Without a second flash unit the variables live in the file "NvVars" of the first writable volume: a variable
// added to that file between two boots is there for Linux at the next one.
TEST_F(LoaderTest, WithoutAVariableFlashVariablesComeBackFromTheNvVarsFile) {
  const std::string Volume = Folder_ + "/volume.img";
  ASSERT_EQ(system(("mkfs.fat -C -n DATA " + Volume + " 32768 >/dev/null").c_str()), 0);
  const std::vector<std::string> Machine = {"-M",      "q35",
                                            "-m",      "1G",
                                            "-bios",   FirmwareBuildFile("tolv.rom"),
                                            "-drive",  "if=none,id=d0,format=raw,file=" + Volume,
                                            "-device", "virtio-blk-pci,drive=d0"};
  auto WithKernel = [&](const std::string& Initrd) {
    auto Arguments = Machine;
    Arguments.insert(Arguments.end(),
                     {"-kernel", Linux_.Kernel, "-initrd", Initrd, "-append", "console=ttyS0 panic=-1"});
    return Arguments;
  };
  {
    QemuMachine Qemu(WithKernel(Linux_.Initrd));
    ASSERT_TRUE(Qemu.WaitFor("init: reached, efi yes", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  const std::string File = Folder_ + "/NvVars";
  ASSERT_EQ(system(("mcopy -n -i " + Volume + " ::/NvVars " + File).c_str()), 0) << "the firmware wrote NvVars";
  {
    // One more record: name size, name, vendor, attributes (non-volatile, boot and runtime), data size, data.
    std::ofstream Out(File, std::ios::binary | std::ios::app);
    const std::u16string Name = u"TolvProbe";
    const uint32_t NameSize = uint32_t((Name.size() + 1) * 2), Attributes = 7, DataSize = 8;
    const uint8_t Vendor[16] = {0x61, 0xdf, 0xe4, 0x8b, 0xca, 0x93, 0xd2, 0x11,
                                0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c};
    Out.write(reinterpret_cast<const char*>(&NameSize), 4);
    Out.write(reinterpret_cast<const char*>(Name.c_str()), NameSize);
    Out.write(reinterpret_cast<const char*>(Vendor), 16);
    Out.write(reinterpret_cast<const char*>(&Attributes), 4);
    Out.write(reinterpret_cast<const char*>(&DataSize), 4);
    Out.write("restored", 8);
  }
  ASSERT_EQ(system(("mcopy -o -i " + Volume + " " + File + " ::/NvVars").c_str()), 0);
  const std::string Probe =
      EfivarsInitrd("probe", R"([ -e $V/TolvProbe-$G ] && echo "init: $($B tail -c 8 $V/TolvProbe-$G) from NvVars")");
  QemuMachine Qemu(WithKernel(Probe));
  EXPECT_TRUE(Qemu.WaitFor("init: restored from NvVars", 120s)) << Qemu.Output();
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
}
// A boot option whose path starts at the partition (the short form of a hard-drive path) boots the file it names,
// on whichever controller the disk now hangs: systemd-boot, beside the disk's default loader GRUB.
TEST_F(LoaderTest, AShortFormHardDrivePathBootsTheFileItNames) {
  const std::string Loader = Write("short-loader.conf", "default linux.conf\ntimeout 0\n");
  const std::string Entry =
      Write("short-entry.conf", "title Linux\nlinux /vmlinuz\ninitrd /initrd.gz\noptions " + Arguments("short") + "\n");
  const std::string Image =
      Disk("short.img", {"EFI/BOOT/BOOTX64.EFI=" + Linux_.Grub, "EFI/debian/grub.cfg=" + GrubConfig("short", "grub"),
                         "EFI/short/loader.efi=" + Linux_.SystemdBoot, "loader/loader.conf=" + Loader,
                         "loader/entries/linux.conf=" + Entry});
  // The partition as the GPT's first entry names it.
  std::string Gpt(128, '\0');
  std::ifstream(Image, std::ios::binary).seekg(1024).read(Gpt.data(), Gpt.size());
  auto Bytes = [](uint64_t Value, int Size) {
    std::string Text;
    for (int Index = 0; Index < Size; ++Index) Text += char(Value >> (8 * Index));
    return Text;
  };
  auto Utf16 = [](const std::string& Text) {
    std::string Wide;
    for (char Character : Text + std::string(1, '\0')) Wide += std::string{Character, '\0'};
    return Wide;
  };
  uint64_t First, Last;
  memcpy(&First, Gpt.data() + 32, 8);
  memcpy(&Last, Gpt.data() + 40, 8);
  const std::string HardDrive = std::string{4, 1, 42, 0} + Bytes(1, 4) + Bytes(First, 8) + Bytes(Last - First + 1, 8) +
                                Gpt.substr(16, 16) + std::string{2, 2};
  const std::string FileName = Utf16("\\EFI\\short\\loader.efi");
  const std::string FilePath = std::string{4, 4} + Bytes(4 + FileName.size(), 2) + FileName;
  const std::string Path = HardDrive + FilePath + std::string{0x7F, char(0xFF), 4, 0};
  const std::string Attributes = Bytes(7, 4);  // non-volatile, boot and runtime access
  const std::string Option = Attributes + Bytes(1, 4) + Bytes(Path.size(), 2) + Utf16("Short form") + Path;
  const std::string Initrd = EfivarsInitrd("short", R"($B cat /option > $V/Boot0005-$G
$B printf '\007\000\000\000\005\000' > $V/BootNext-$G
$B ls $V | $B grep -q Boot0005 && echo "init: option written")",
                                           {{"option", Option}});
  auto Machine = this->Machine("q35");
  {
    auto Writing = Machine;
    Writing.insert(Writing.end(), {"-kernel", Linux_.Kernel, "-initrd", Initrd, "-append", "console=ttyS0 panic=-1"});
    QemuMachine Qemu(Writing);
    ASSERT_TRUE(Qemu.WaitFor("init: option written", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  Machine.insert(Machine.end(),
                 {"-drive", "if=none,id=a,format=raw,file=" + Image, "-device", "ide-hd,drive=a,bus=ide.1"});
  ExpectBooted(Machine, "short");
}

}  // namespace
