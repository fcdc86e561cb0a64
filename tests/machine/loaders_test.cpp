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
#include <iterator>
#include <string>
#include <vector>

#include "machine/fixtures/qemu_machine.h"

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
    std::string Command = std::string(PYTHON3) + " " + TOLV_SOURCE_DIR + "/tests/machine/fixtures/esp_disk.py " +
                          Folder_ + "/" + Name + " --size 96" + (Blank ? " --blank" : "");
    if (!Blank) Command += " vmlinuz=" + Linux_.Kernel + " initrd.gz=" + Linux_.Initrd;
    for (const auto& File : Files) Command += " " + File;
    EXPECT_EQ(system(Command.c_str()), 0) << Command;
    return Folder_ + "/" + Name;
  }
  std::string Arguments(const std::string& Marker) {
    return "console=ttyS0 panic=-1 no_timer_check tolv.disk=" + Marker;
  }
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
    Spoiling.insert(Spoiling.end(),
                    {"-kernel", Linux_.Kernel, "-initrd", Spoil, "-append", "console=ttyS0 panic=-1 no_timer_check"});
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
                     {"-kernel", Linux_.Kernel, "-initrd", Initrd, "-append", "console=ttyS0 panic=-1 no_timer_check"});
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
    Writing.insert(Writing.end(),
                   {"-kernel", Linux_.Kernel, "-initrd", Initrd, "-append", "console=ttyS0 panic=-1 no_timer_check"});
    QemuMachine Qemu(Writing);
    ASSERT_TRUE(Qemu.WaitFor("init: option written", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }
  Machine.insert(Machine.end(),
                 {"-drive", "if=none,id=a,format=raw,file=" + Image, "-device", "ide-hd,drive=a,bus=ide.1"});
  ExpectBooted(Machine, "short");
}

}  // namespace

namespace {
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(File), {});
}

void WriteBytes(const std::string& Path, const Bytes& Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), Data.size());
}

// osslsigncode's Authenticode SHA-256 of a loader: over a signed copy for an unsigned file, else its own.
std::string LoaderHash(const std::string& Folder, const std::string& Path, bool Signed) {
  std::string Judged = Path;
  if (!Signed) {
    Judged = Folder + "/judged.efi";
    unlink(Judged.c_str());
    Lines("osslsigncode sign -certs " + Folder + "/db.crt -key " + Folder + "/db.key -h sha256 -in " + Path + " -out " +
          Judged + " 2>&1");
  }
  for (const auto& Line : Lines("osslsigncode verify -in " + Judged + " 2>&1")) {
    const std::string Label = Signed ? "Calculated message digest" : "Current message digest";
    if (Line.find(Label) != 0) continue;
    std::string Hash;
    for (char Char : Line.substr(Line.find(':') + 1)) {
      if (isxdigit(static_cast<unsigned char>(Char))) Hash += char(tolower(Char));
    }
    return Hash;
  }
  return "";
}

// One signature list of SHA-256 entries, each owned by Owner.
Bytes HashList(const std::vector<std::string>& Hashes, const Bytes& Owner) {
  const uint32_t Entry = 16 + 32, Size = uint32_t(28 + Entry * Hashes.size());
  Bytes List = {0x26, 0x16, 0xc4, 0xc1, 0x4c, 0x50, 0x92, 0x40, 0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28};
  for (uint32_t Value : {Size, 0u, Entry}) {
    for (int Shift = 0; Shift < 32; Shift += 8) List.push_back(uint8_t(Value >> Shift));
  }
  for (const auto& Hash : Hashes) {
    List.insert(List.end(), Owner.begin(), Owner.end());
    const Bytes Digest = FromHex(Hash);
    List.insert(List.end(), Digest.begin(), Digest.end());
  }
  return List;
}

// What efivarfs takes for a time-based authenticated write: the attributes, the 40-byte descriptor with an
// empty PKCS#7 certificate, then the lists.
Bytes AuthenticatedWrite(const Bytes& Lists) {
  Bytes Data = {0x27, 0, 0, 0, 0xea, 0x07, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Data.insert(Data.end(), {24,   0,    0,    0,    0x00, 0x02, 0xf1, 0x0e, 0x9d, 0xd2, 0xaf, 0x4a,
                           0xdf, 0x68, 0xee, 0x49, 0x8a, 0xa9, 0x34, 0x7d, 0x37, 0x56, 0x65, 0xa7});
  Data.insert(Data.end(), Lists.begin(), Lists.end());
  return Data;
}

// The value after "init: NAME " in Output, up to the end of its line.
std::string Reported(const std::string& Output, const std::string& Name) {
  const std::string Key = "init: " + Name + " ";
  const size_t At = Output.find(Key);
  if (At == std::string::npos) return "";
  const size_t End = Output.find_first_of("\r\n", At);
  return Output.substr(At + Key.size(), End - At - Key.size());
}

// The init lines that report the mode variables and the key lists, each as "init: NAME HEX" of its efivarfs
// file; db is that of the image-security GUID Db.
std::string ReportKeyLists(const std::string& Db) {
  return R"SH(H() { $B od -An -tx1 -v "$1" | $B tr -d ' \n'; }
echo "init: SecureBoot $(H $V/SecureBoot-$G)"
echo "init: SetupMode $(H $V/SetupMode-$G)"
echo "init: PK $(H $V/PK-$G)"
echo "init: KEK $(H $V/KEK-$G)"
echo "init: db $(H $V/db-)SH" +
         Db + ")\"\n";
}

// Output reports user mode with secure boot on, and the lists Pk, Kek and Db stored with attributes 0x27.
void ExpectUserModeLists(const std::string& Output, const Bytes& Pk, const Bytes& Kek, const Bytes& Db) {
  EXPECT_EQ(Reported(Output, "SecureBoot"), "0600000001");
  EXPECT_EQ(Reported(Output, "SetupMode"), "0600000000");
  EXPECT_EQ(Reported(Output, "PK"), "27000000" + HexOf(Pk));
  EXPECT_EQ(Reported(Output, "KEK"), "27000000" + HexOf(Kek));
  EXPECT_EQ(Reported(Output, "db"), "27000000" + HexOf(Db));
}
}  // namespace

// Linux, handed over by the host in setup mode, enrols through efivarfs a PK, a KEK and a db certificate made
// by openssl (and GRUB's and the kernel's hashes in db, the CD GRUB's also in dbx); the lists read back after a
// reset are sbsiglist's, secure boot is on, and Linux can no longer change db. Then only the loader whose hash
// is enrolled and not forbidden starts: GRUB changed in one byte, and the forbidden one, fail before it.
TEST_F(LoaderTest, UnderSecureBootOnlyALoaderEnrolledByItsHashStarts) {
  const std::string D = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";
  for (const char* Name : {"pk", "kek", "db"}) {
    Lines(std::string("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=") + Name + " -days 2 -keyout " + Folder_ +
          "/" + Name + ".key -outform DER -out " + Folder_ + "/" + Name + ".crt 2>&1");
    Lines(std::string("sbsiglist --owner 11111111-2222-3333-4444-1234567890ab --type x509 --output ") + Folder_ + "/" +
          Name + ".esl " + Folder_ + "/" + Name + ".crt 2>&1");
    ASSERT_FALSE(ReadBytes(Folder_ + "/" + Name + ".esl").empty()) << "openssl or sbsiglist failed for " << Name;
  }
  const std::string Grub = LoaderHash(Folder_, Linux_.Grub, false);
  const std::string GrubCd = LoaderHash(Folder_, Linux_.GrubCd, false);
  const std::string Kernel = LoaderHash(Folder_, Linux_.Kernel, true);
  ASSERT_EQ(Grub.size(), 64u);
  ASSERT_EQ(GrubCd.size(), 64u);
  ASSERT_EQ(Kernel.size(), 64u);
  const Bytes Owner(16, 0x5A);
  Bytes Db = ReadBytes(Folder_ + "/db.esl");
  const Bytes Hashes = HashList({Grub, Kernel, GrubCd}, Owner);
  Db.insert(Db.end(), Hashes.begin(), Hashes.end());
  const std::string Root = Folder_ + "/enrol";
  ASSERT_EQ(system(("mkdir -p " + Root).c_str()), 0);
  WriteBytes(Root + "/pk.auth", AuthenticatedWrite(ReadBytes(Folder_ + "/pk.esl")));
  WriteBytes(Root + "/kek.auth", AuthenticatedWrite(ReadBytes(Folder_ + "/kek.esl")));
  WriteBytes(Root + "/db.auth", AuthenticatedWrite(Db));
  WriteBytes(Root + "/dbx.auth", AuthenticatedWrite(HashList({GrubCd}, Owner)));
  const std::string Enrol = EfivarsInitrd("enrol", R"SH($B cat /kek.auth > $V/KEK-$G && echo "init: KEK enrolled"
$B cat /db.auth > $V/db-)SH" + D + R"SH( && echo "init: db enrolled"
$B cat /dbx.auth > $V/dbx-)SH" + D + R"SH( && echo "init: dbx enrolled"
$B cat /pk.auth > $V/PK-$G && echo "init: PK enrolled")SH");
  auto Arguments = Machine("q35");
  {
    auto Enrolling = Arguments;
    Enrolling.insert(Enrolling.end(),
                     {"-kernel", Linux_.Kernel, "-initrd", Enrol, "-append", "console=ttyS0 panic=-1 no_timer_check"});
    QemuMachine Qemu(Enrolling);
    ASSERT_TRUE(Qemu.WaitFor("init: PK enrolled", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
    for (const char* Step : {"KEK", "db", "dbx"}) {
      EXPECT_NE(Qemu.Output().find(std::string("init: ") + Step + " enrolled"), std::string::npos) << Step;
    }
  }

  ASSERT_EQ(system(("mkdir -p " + Folder_ + "/check").c_str()), 0);
  WriteBytes(Folder_ + "/check/db.auth", AuthenticatedWrite(HashList({Grub}, Bytes(16, 0x77))));
  const std::string Check = EfivarsInitrd(
      "check", ReportKeyLists(D) + R"SH($B chattr -i $V/db-)SH" + D + R"SH( 2>/dev/null
if $B cat /db.auth > $V/db-)SH" +
                   D + R"SH( 2>/dev/null; then echo "init: dbwrite taken"; else echo "init: dbwrite refused"; fi
if $B printf '\007\000\000\000\001' > $V/db-)SH" +
                   D + R"SH( 2>/dev/null; then echo "init: dbplain taken"; else echo "init: dbplain refused"; fi
echo "init: dbafter $(H $V/db-)SH" +
                   D + R"SH()"
echo "init: checked")SH");
  {
    auto Checking = Arguments;
    // Quiet: a kernel message must not land inside a reported line.
    Checking.insert(Checking.end(), {"-kernel", Linux_.Kernel, "-initrd", Check, "-append",
                                     "console=ttyS0 panic=-1 no_timer_check quiet loglevel=0"});
    QemuMachine Qemu(Checking);
    ASSERT_TRUE(Qemu.WaitFor("init: checked", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
    const std::string Output = Qemu.Output();
    ExpectUserModeLists(Output, ReadBytes(Folder_ + "/pk.esl"), ReadBytes(Folder_ + "/kek.esl"), Db);
    EXPECT_EQ(Reported(Output, "dbwrite"), "refused");
    EXPECT_EQ(Reported(Output, "dbplain"), "refused");
    EXPECT_EQ(Reported(Output, "dbafter"), "27000000" + HexOf(Db));
  }

  Bytes Changed = ReadBytes(Linux_.Grub);
  ASSERT_GT(Changed.size(), 0x200000u);
  Changed[0x200000] ^= 0x01;
  WriteBytes(Folder_ + "/changed.efi", Changed);
  const std::string Config = Write("grub.cfg", "echo tolv: grub started\nset timeout=0\n");
  AddVirtio(&Arguments,
            Disk("forbidden.img", {"EFI/BOOT/BOOTX64.EFI=" + Linux_.GrubCd, "EFI/debian/grub.cfg=" + Config}), 0, 0);
  AddVirtio(&Arguments,
            Disk("changed.img", {"EFI/BOOT/BOOTX64.EFI=" + Folder_ + "/changed.efi", "EFI/debian/grub.cfg=" + Config}),
            1, 1);
  AddVirtio(&Arguments, Disk("enrolled.img", {"EFI/BOOT/BOOTX64.EFI=" + Linux_.Grub, "EFI/debian/grub.cfg=" + Config}),
            2, 2);
  QemuMachine Qemu(Arguments);
  ASSERT_TRUE(Qemu.WaitFor("tolv: grub started", 180s)) << Qemu.Output();
  const std::string Output = Qemu.Output();
  size_t Failures = 0;
  for (size_t At = Output.find("Boot Failed. "); At != std::string::npos; At = Output.find("Boot Failed. ", At + 1))
    Failures++;
  EXPECT_EQ(Failures, 2u) << "the forbidden and the changed loader were refused first\n" << Output;
}

namespace {
constexpr const char* DOWN = "\x1b[B";
constexpr const char* ENTER = "\r";

// A machine typed at on its serial console: each step sends keys and waits for a text that only the screen
// after them shows.
class CONSOLE {
 public:
  explicit CONSOLE(QemuMachine& Qemu) : Qemu_(Qemu) {}
  bool Step(const std::string& Keys, const std::string& Text, std::chrono::milliseconds Limit = 60s) {
    From_ = Qemu_.Output().size();
    if (!Keys.empty()) Qemu_.Send(Keys);
    const bool Seen = Qemu_.WaitFor(Text, Limit, From_);
    EXPECT_TRUE(Seen) << "waiting for \"" << Text << "\"\n" << Qemu_.Output().substr(From_);
    return Seen;
  }
  // Waits for a further text of the screen that the last step drew.
  bool Also(const std::string& Text, std::chrono::milliseconds Limit = 60s) {
    const bool Seen = Qemu_.WaitFor(Text, Limit, From_);
    EXPECT_TRUE(Seen) << "waiting for \"" << Text << "\" as well\n" << Qemu_.Output().substr(From_);
    return Seen;
  }

 private:
  QemuMachine& Qemu_;
  size_t From_ = 0;
};

std::string Repeat(const char* Key, int Count) {
  std::string Keys;
  for (int I = 0; I < Count; ++I) Keys += Key;
  return Keys;
}
}  // namespace

// By keys on the serial console alone: the device manager leads to the secure boot form, which enrols a PK, a
// KEK and a db certificate made by openssl from files on a FAT disk. After a reset the form says user mode and
// secure boot is on, and Linux reads through efivarfs the lists that sbsiglist makes of the same certificates.
// Deleting the PK on the form returns the platform to setup mode.
TEST_F(LoaderTest, KeysEnrolledOnTheSecureBootFormAreTheListsLinuxReads) {
  const std::string Owner = "11111111-2222-3333-4444-1234567890ab", Global = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
  const std::string Keys = Folder_ + "/keys.img", Variables = Folder_ + "/variables.rom",
                    Monitor_ = Folder_ + "/monitor.sock";
  for (const char* Name : {"pk", "kek", "db"}) {
    Lines(std::string("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=") + Name + " -days 2 -keyout " + Folder_ +
          "/" + Name + ".key -outform DER -out " + Folder_ + "/" + Name + ".cer 2>&1");
    Lines("sbsiglist --owner " + (Name == std::string("pk") ? Global : Owner) + " --type x509 --output " + Folder_ +
          "/" + Name + ".esl " + Folder_ + "/" + Name + ".cer 2>&1");
    ASSERT_FALSE(ReadBytes(Folder_ + "/" + Name + ".esl").empty()) << "openssl or sbsiglist failed for " << Name;
  }
  // The files in this order on the disk, so the file explorer lists them so.
  const std::string MakeDisk = "mkfs.fat -C -n KEYS " + Keys + " 8192 >/dev/null && mcopy -i " + Keys + " " + Folder_ +
                               "/db.cer " + Folder_ + "/kek.cer " + Folder_ + "/pk.cer ::";
  ASSERT_EQ(system(MakeDisk.c_str()), 0) << MakeDisk;
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  std::vector<std::string> Setup = {"--setup", "--no-network", "--rom",  FirmwareBuildFile("tolv.rom"),
                                    "--vars",  Variables,      "--disk", Keys};
  Setup.insert(Setup.end(), {"--", "-chardev", "socket,id=monitor,path=" + Monitor_ + ",server=on,wait=off", "-mon",
                             "chardev=monitor,mode=readline"});
  const std::string Launcher = TOLV_SOURCE_DIR "/tools/run-qemu";
  // From the front page to the secure boot form, the third of the device list (after iSCSI and the platform).
  auto OpenForm = [](CONSOLE& Console) {
    return Console.Step(Repeat(DOWN, 3) + ENTER, "Secure Boot Configuration") &&
           Console.Step(Repeat(DOWN, 2) + ENTER, "Customize Secure Boot");
  };
  // From the form's first row to the custom options; "Attempt Secure Boot" is grayed in setup mode.
  auto CustomOptions = [](CONSOLE& Console, bool UserMode) {
    return Console.Step(Repeat(DOWN, UserMode ? 3 : 2) + ENTER, "Customized") &&
           Console.Step(std::string(DOWN) + ENTER, "Custom Secure Boot Options") &&
           Console.Step(std::string(DOWN) + ENTER, "Tranistion");
  };
  // On an enrol form whose first row opens the file explorer: picks the disk's file at Position, types the
  // owner and commits.
  auto PickTypeAndCommit = [&](CONSOLE& Console, int Position, const std::string& File) {
    return Console.Step(ENTER, "KEYS") && Console.Step(ENTER, File) &&
           Console.Step(Repeat(DOWN, Position) + ENTER, "Signature GUID") &&
           Console.Step(std::string(DOWN) + ENTER, "Please type in your data") &&
           Console.Step(Owner + ENTER, "Commit Changes and Exit") &&
           Console.Step(std::string(DOWN) + ENTER, "Tranistion");
  };
  {
    QemuMachine Qemu(Setup, true, Launcher);
    CONSOLE Console(Qemu);
    ASSERT_TRUE(Console.Step("", "Boot Maintenance Manager", 180s)) << "the front page opens at once";
    ASSERT_TRUE(OpenForm(Console));
    EXPECT_TRUE(Console.Also("SetupMode"));
    ASSERT_TRUE(CustomOptions(Console, false));
    // PK: its own page; committing it leaves the form set, and CustomMode with it.
    ASSERT_TRUE(Console.Step(std::string(DOWN) + ENTER, "Enroll PK"));
    ASSERT_TRUE(Console.Step(ENTER, "Enroll PK Using File"));
    ASSERT_TRUE(Console.Step(ENTER, "KEYS"));
    ASSERT_TRUE(Console.Step(ENTER, "pk.cer"));
    ASSERT_TRUE(Console.Step(Repeat(DOWN, 2) + ENTER, "Save PK file"));
    ASSERT_TRUE(Console.Step(ENTER, "Devices List")) << "committed, back in the device manager";
    ASSERT_TRUE(Console.Step(Repeat(DOWN, 2) + ENTER, "UserMode")) << "a PK ends setup mode";
    ASSERT_TRUE(CustomOptions(Console, true));
    ASSERT_TRUE(Console.Step(Repeat(DOWN, 2) + ENTER, "Enroll KEK"));
    ASSERT_TRUE(Console.Step(ENTER, "Enroll KEK using File"));
    ASSERT_TRUE(PickTypeAndCommit(Console, 1, "kek.cer"));
    ASSERT_TRUE(Console.Step(Repeat(DOWN, 3) + ENTER, "Enroll Signature"));
    ASSERT_TRUE(Console.Step(ENTER, "Enroll Signature Using File"));
    ASSERT_TRUE(PickTypeAndCommit(Console, 0, "db.cer"));

    ASSERT_TRUE(QemuMonitor(Monitor_, "system_reset"));
    ASSERT_TRUE(Console.Step("", "Shell>", 180s)) << "the next boot reaches the shell";
    ASSERT_TRUE(Console.Step(std::string("exit") + ENTER, "Boot Maintenance Manager"));
    ASSERT_TRUE(OpenForm(Console));
    EXPECT_TRUE(Console.Also("UserMode"));
    EXPECT_TRUE(Console.Also("Enabled")) << "secure boot is on";
    QemuMonitor(Monitor_, "quit");
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
  }

  const std::string D = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";
  const std::string Check = EfivarsInitrd("check", ReportKeyLists(D) + "echo \"init: checked\"");
  {
    QemuMachine Qemu({"-M", "q35", "-m", "1G", "-drive",
                      "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                      "if=pflash,format=raw,unit=1,file=" + Variables, "-kernel", Linux_.Kernel, "-initrd", Check,
                      "-append", "console=ttyS0 panic=-1 no_timer_check quiet loglevel=0"});
    ASSERT_TRUE(Qemu.WaitFor("init: checked", 120s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
    const std::string Output = Qemu.Output();
    ExpectUserModeLists(Output, ReadBytes(Folder_ + "/pk.esl"), ReadBytes(Folder_ + "/kek.esl"),
                        ReadBytes(Folder_ + "/db.esl"));
  }

  QemuMachine Qemu(Setup, true, Launcher);
  CONSOLE Console(Qemu);
  ASSERT_TRUE(Console.Step("", "Boot Maintenance Manager", 180s));
  ASSERT_TRUE(OpenForm(Console));
  ASSERT_TRUE(CustomOptions(Console, true));
  // Enroll PK is grayed while a PK is there, so the page opens on "Delete Pk".
  ASSERT_TRUE(Console.Step(std::string(DOWN) + ENTER, "Delete Pk"));
  ASSERT_TRUE(Console.Step(ENTER, "Are you sure you want to delete PK?"));
  ASSERT_TRUE(Console.Step("Y", "Devices List"));
  ASSERT_TRUE(Console.Step(Repeat(DOWN, 2) + ENTER, "SetupMode")) << "no PK, setup mode again";
  EXPECT_TRUE(Console.Also("Disabled")) << "secure boot is off";
  QemuMonitor(Monitor_, "quit");
  EXPECT_EQ(Qemu.WaitForExit(60s), 0);
}
