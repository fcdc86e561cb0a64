// Suspend to RAM and wake, judged by Linux: Debian's kernel with a busybox initrd fills half its memory, sleeps
// in S3 twice on both machines with two processors, is woken through QMP and finds its data unchanged; its EFI
// variables still work and the next reset is a normal boot. The resume's own memory is measured at the moment
// it enters the waking vector, and the machine shows what it does without S3 and with an empty lock box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine/fixtures/qemu_control.h"
#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The fixed ranges of the early phase: SEC's stack and heap, then the permanent memory of a resume, whose
// lower half is its stack and whose upper half its HOBs (from the bottom) and pages (from the top).
constexpr size_t TEMPORARY = 0x810000, PERMANENT = 0x818000, HALF = 0x4000, LOCK_BOX = 0x806000;
constexpr uint8_t PAINT = 0xA5;

std::string Run(const std::string& Command) {
  std::string Output;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return {};
  char Line[512];
  while (fgets(Line, sizeof(Line), Pipe)) Output += Line;
  pclose(Pipe);
  return Output;
}

struct Folder {
  Folder() : Path(testing::TempDir() + "/wake-test-" + std::to_string(getpid())) { Run("mkdir -p " + Path); }
  ~Folder() { Run("rm -rf " + Path); }
  std::string Path;
};

void WriteFile(const std::string& Path, const Bytes& Content) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Content.data()), Content.size());
}

// The kernel, and an initrd whose init reports the fixed ranges of the memory map, fills half the memory, sleeps
// twice, writes and reads two variables and resets. "tolv.list" stops after the memory map, "tolv.nofill"
// sleeps without filling.
struct Guest {
  explicit Guest(const std::string& Folder) {
    const std::string Debian = TOLV_DEBIAN_DIR;
    const std::string Lines = Run(std::string(TOLV_SOURCE_DIR) + "/tools/debian-kernel " + Debian);
    Kernel = Lines.substr(0, Lines.find('\n'));
    const std::string Root = Folder + "/root";
    if (Run("mkdir -p " + Root + "/bin " + Root + "/proc " + Root + "/sys " + Root + "/dev && cp " + Debian +
            "/unpacked/bin/busybox " + Root + "/bin/ && cp $(ls " + Debian +
            "/unpacked/lib/modules/*/kernel/fs/efivarfs/efivarfs.ko | head -1) " + Root + "/ && echo copied") !=
        "copied\n")
      return;
    std::ofstream(Root + "/init") << R"INIT(#!/bin/busybox sh
B=/bin/busybox
# Through the kernel's log, so that its own messages, flushed as it wakes, cannot break a line up.
say() { echo "init: $*" > /dev/kmsg; }
$B mount -t proc proc /proc
$B mount -t sysfs sys /sys
$B mount -t devtmpfs dev /dev
$B insmod /efivarfs.ko
$B mount -t efivarfs efivarfs /sys/firmware/efi/efivars
G=3c6e5c42-8f3b-4a0e-9d5e-2b7c1a4f6d90
V=/sys/firmware/efi/efivars/TolvWake-$G
W=/sys/firmware/efi/efivars/TolvAgain-$G
for F in /sys/firmware/memmap/*; do
  S=$($B cat $F/start); E=$($B cat $F/end)
  if [ $((S)) -lt $((0x900000)) ] && [ $((E)) -ge $((0x800000)) ]; then say "memmap $S-$E $($B cat $F/type)."; fi
done
if $B grep -q tolv.list /proc/cmdline; then say "listed"; $B poweroff -f; fi
SUM=none
if ! $B grep -q tolv.nofill /proc/cmdline; then
  $B dd if=/dev/urandom of=/data bs=1M count=$($B awk '/MemTotal/ { printf "%d", $2 / 2048 }' /proc/meminfo) 2>/dev/null
  SUM=$($B md5sum /data)
  say "filled $($B du -m /data)"
fi
for R in 1 2; do
  say "suspending $R"
  echo mem > /sys/power/state || say "suspend refused"
  if [ "$SUM" = none ] || { [ -n "$SUM" ] && [ "$($B md5sum /data)" = "$SUM" ]; }; then say "data unchanged $R"; else say "data changed $R"; fi
done
$B printf '\007\000\000\000woke' > $V && say "variable reads back $($B od -An -tx1 $V | $B tr -d ' \n')"
$B printf '\007\000\000\000again' > $W && say "variable reads back $($B od -An -tx1 $W | $B tr -d ' \n')"
$B reboot -f
)INIT";
    Initrd = Folder + "/wake.gz";
    if (Run("chmod +x " + Root + "/init && " + TOLV_SOURCE_DIR + "/tools/initrd " + Root + " " + Initrd +
            " && echo made") != "made\n")
      Initrd.clear();
  }
  std::string Kernel, Initrd;
};

struct Machine {
  Machine(const std::string& Folder, const std::string& Name, const std::string& Append,
          const std::vector<std::string>& Extra = {})
      : Qmp(Folder + "/" + Name + ".qmp"), Gdb(Folder + "/" + Name + ".gdb") {
    const std::string Variables = Folder + "/" + Name + "-variables.rom";
    Run("cp " + FirmwareBuildFile("variables.rom") + " " + Variables);
    const Guest Linux(Folder);
    std::vector<std::string> Arguments = {
        "-M",      Name.substr(0, Name.find('-')),
        "-m",      "512",
        "-smp",    "2",
        "-drive",  "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"),
        "-drive",  "if=pflash,format=raw,unit=1,file=" + Variables,
        "-qmp",    "unix:" + Qmp + ",server=on,wait=off",
        "-gdb",    "unix:" + Gdb + ",server=on,wait=off",
        "-kernel", Linux.Kernel,
        "-initrd", Linux.Initrd,
        "-append", "console=ttyS0 panic=-1 no_timer_check printk.devkmsg=on " + Append};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    Usable = !Linux.Kernel.empty() && !Linux.Initrd.empty();
    if (Usable) Qemu = std::make_unique<QemuMachine>(Arguments);
  }
  std::string Qmp, Gdb;
  bool Usable = false;
  std::unique_ptr<QemuMachine> Qemu;
};

// Little-endian fields of dumped memory.
uint64_t Field(const Bytes& Memory, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Size && Offset + Index < Memory.size(); ++Index)
    Value |= uint64_t(Memory[Offset + Index]) << (8 * Index);
  return Value;
}

// The S3 context that the lock box names: its copy's address, found by the entry's GUID.
struct CONTEXT {
  uint64_t Facs = 0, StackBase = 0, StackSize = 0;
};
CONTEXT WakeContext(QmpMonitor& Qmp) {
  static const uint8_t NAME[16] = {0xe6, 0xb3, 0x77, 0x65, 0xbe, 0xf2, 0xf0, 0x4c,
                                   0xbc, 0xc9, 0x9b, 0xa0, 0x2f, 0x89, 0x22, 0x9a};
  const Bytes Box = Qmp.Memory(LOCK_BOX, 0x1000);
  for (size_t Entry = 12; Entry + 44 <= Box.size() && Field(Box, Entry + 32, 4) != 0; Entry += 44) {
    if (std::memcmp(Box.data() + Entry, NAME, 16) != 0) continue;
    const Bytes Context = Qmp.Memory(Field(Box, Entry + 24, 8), 40);
    return {Field(Context, 0, 8), Field(Context, 24, 8), Field(Context, 32, 8)};
  }
  return {};
}

// Bytes used at the top of a downward stack of [Base, Base + Size), judged by Untouched.
template <typename Untouched>
size_t StackUse(const Bytes& Memory, size_t Base, size_t Size, Untouched IsUntouched) {
  size_t Low = Base;
  while (Low < Base + Size && IsUntouched(Memory[Low])) ++Low;
  return Base + Size - Low;
}

size_t UntouchedRun(const Bytes& Memory, size_t Base, size_t Size) {
  size_t Longest = 0, Run = 0;
  for (size_t Index = Base; Index < Base + Size; ++Index) {
    Run = Memory[Index] == PAINT ? Run + 1 : 0;
    Longest = std::max(Longest, Run);
  }
  return Longest;
}

// The host's word that the guest sleeps. Init's "init: suspending" line is not waited for: the kernel's own
// messages as it enters the sleep can break it up. A second round is only asked for once the guest, awake again,
// has printed that its data survived the first.
bool Asleep(QmpMonitor& Qmp) { return Qmp.WaitForStatus("suspended", 180s); }

void Wake(QmpMonitor& Qmp) { Qmp.Execute(R"({"execute": "system_wakeup"})"); }

TEST(Wake, LinuxSleepsTwiceAndWakesWithItsDataOnBothMachinesAndTheNextResetBootsNormally) {
  const Folder Scratch;
  for (const char* Name : {"q35", "pc"}) {
    SCOPED_TRACE(Name);
    // A reset boots again here, where the other QEMU tests end.
    Machine Guest(Scratch.Path, Name, "", {"-action", "reboot=reset"});
    ASSERT_TRUE(Guest.Usable) << "no kernel or initrd from Debian's packages";
    QemuMachine& Qemu = *Guest.Qemu;
    QmpMonitor Qmp(Guest.Qmp);
    ASSERT_TRUE(Qmp.Connected());
    ASSERT_TRUE(Qemu.WaitFor("init: filled", 240s)) << Qemu.Output();
    EXPECT_TRUE(Qemu.WaitFor("\t/data", 10s)) << "the data file was written: " << Qemu.Output();
    for (const char* Range : {"init: memmap 0x800000-0x807fff ACPI Non-volatile Storage.",
                              "init: memmap 0x810000-0x8fffff ACPI Non-volatile Storage."}) {
      EXPECT_NE(Qemu.Output().find(Range), std::string::npos) << Range << "\n" << Qemu.Output();
    }
    for (int Round = 1; Round <= 2; ++Round) {
      ASSERT_TRUE(Asleep(Qmp)) << Qemu.Output();
      Wake(Qmp);
      ASSERT_TRUE(Qemu.WaitFor("init: data unchanged " + std::to_string(Round), 60s)) << Qemu.Output();
    }
    EXPECT_EQ(Qemu.Output().find("init: data changed"), std::string::npos) << Qemu.Output();
    EXPECT_TRUE(Qemu.WaitFor("init: variable reads back 07000000776f6b65", 30s)) << Qemu.Output();
    EXPECT_TRUE(Qemu.WaitFor("init: variable reads back 07000000616761696e", 30s)) << Qemu.Output();
    // The reset after the wakes is a full boot again: a new memory map with the S3 ranges, and Linux's init.
    ASSERT_TRUE(Qemu.WaitFor("reboot: Restarting system", 30s)) << Qemu.Output();
    const size_t Reset = Qemu.Output().size();
    EXPECT_TRUE(Qemu.WaitFor("init: memmap 0x800000-0x807fff ACPI Non-volatile Storage.", 180s, Reset))
        << Qemu.Output().substr(Reset);
    EXPECT_TRUE(Qemu.WaitFor("init: filled", 180s, Reset)) << Qemu.Output().substr(Reset);
  }
}

// The wake stops where the operating system's waking vector begins, before Linux puts its own copy of the NVS
// ranges back: what the resume wrote is still there to see. The loader paints SEC's ranges and the resume's
// permanent memory on every reset, the wake's too; the executor's stack was zeroed by the boot.
TEST(Wake, TheResumeStaysInsideItsStacksAndHeapsOnBothMachines) {
  const Folder Scratch;
  const std::string Paint = Scratch.Path + "/paint.bin";
  WriteFile(Paint, Bytes(0x10000, PAINT));
  for (const char* Name : {"q35", "pc"}) {
    SCOPED_TRACE(Name);
    Machine Guest(Scratch.Path, Name, "tolv.nofill",
                  {"-device", "loader,file=" + Paint + ",addr=" + std::to_string(TEMPORARY) + ",force-raw=on"});
    ASSERT_TRUE(Guest.Usable) << "no kernel or initrd from Debian's packages";
    QemuMachine& Qemu = *Guest.Qemu;
    QmpMonitor Qmp(Guest.Qmp);
    ASSERT_TRUE(Qmp.Connected());
    // Linux sets its waking vector as it sleeps and clears it once awake.
    ASSERT_TRUE(Asleep(Qmp)) << Qemu.Output();
    const CONTEXT Context = WakeContext(Qmp);
    ASSERT_NE(Context.Facs, 0u);
    const uint64_t Vector = Field(Qmp.Memory(Context.Facs, 16), 12, 4);
    ASSERT_NE(Vector, 0u);
    GdbStub Gdb(Guest.Gdb);
    ASSERT_TRUE(Gdb.Connected());
    ASSERT_TRUE(Gdb.HardwareBreakpoint(Vector));
    Wake(Qmp);
    const std::string Stop = Gdb.WaitForStop(60s);
    ASSERT_EQ(Stop.substr(0, 1), "T") << "the wake never reached the waking vector: " << Stop;
    const Bytes Early = Qmp.Memory(TEMPORARY, 0x10000);
    const Bytes Stack = Qmp.Memory(Context.StackBase, Context.StackSize);
    ASSERT_EQ(Early.size(), 0x10000u);
    ASSERT_EQ(Stack.size(), Context.StackSize);
    const auto Painted = [](uint8_t Byte) { return Byte == PAINT; };
    const auto Zero = [](uint8_t Byte) { return Byte == 0; };
    const size_t SecStack = StackUse(Early, 0, HALF, Painted);
    const size_t SecHeapFree = UntouchedRun(Early, HALF, HALF);
    const size_t Permanent = PERMANENT - TEMPORARY;
    const size_t PeiStack = StackUse(Early, Permanent, HALF, Painted);
    const size_t PeiHeapFree = UntouchedRun(Early, Permanent + HALF, HALF);
    const size_t ExecutorStack = StackUse(Stack, 0, Stack.size(), Zero);
    std::printf(
        "[ %s ] resume memory: temporary stack %zu of %zu bytes, temporary heap %zu bytes free of %zu; "
        "permanent stack %zu of %zu, permanent heap and pages %zu bytes free of %zu; executor stack %zu "
        "of %zu\n",
        Name, SecStack, HALF, SecHeapFree, HALF, PeiStack, HALF, PeiHeapFree, HALF, ExecutorStack, Stack.size());
    EXPECT_LT(SecStack, HALF - 0x400) << "the temporary stack keeps a margin";
    EXPECT_GT(SecHeapFree, 0x400u) << "the temporary heap keeps a margin";
    EXPECT_GT(PeiStack, 0u) << "the resume ran on its permanent stack";
    EXPECT_LT(PeiStack, HALF - 0x400) << "the permanent stack keeps a margin";
    EXPECT_GT(PeiHeapFree, 0x400u) << "HOBs and pages never met";
    EXPECT_GT(ExecutorStack, 0u);
    EXPECT_LT(ExecutorStack, Stack.size() - 0x400) << "the executor's stack keeps a margin";
  }
}

TEST(Wake, WithoutS3TheResumesRangesAreOrdinaryMemory) {
  const Folder Scratch;
  const struct {
    const char* Name;
    const char* Switch;
  } Machines[] = {{"q35", "ICH9-LPC.disable_s3=1"}, {"pc", "PIIX4_PM.disable_s3=1"}};
  for (const auto& [Name, Switch] : Machines) {
    SCOPED_TRACE(Name);
    Machine Guest(Scratch.Path, Name, "tolv.list", {"-global", Switch});
    ASSERT_TRUE(Guest.Usable);
    QemuMachine& Qemu = *Guest.Qemu;
    ASSERT_TRUE(Qemu.WaitFor("init: listed", 180s)) << Qemu.Output();
    EXPECT_EQ(Qemu.WaitForExit(60s), 0);
    EXPECT_EQ(Qemu.Output().find("Non-volatile"), std::string::npos) << Qemu.Output();
    EXPECT_NE(Qemu.Output().find("init: memmap 0x100000-"), std::string::npos)
        << "one stretch of RAM runs through 8 MiB and on\n"
        << Qemu.Output();
  }
}

TEST(Wake, AResumeWithAnEmptyLockBoxReportsItsErrorAndHalts) {
  const Folder Scratch;
  const std::string Zeros = Scratch.Path + "/zeros.bin";
  WriteFile(Zeros, Bytes(0x1000, 0));
  // The loader empties the lock box at the wake's reset, after the boot had filled it.
  Machine Guest(Scratch.Path, "q35", "tolv.nofill",
                {"-device", "loader,file=" + Zeros + ",addr=" + std::to_string(LOCK_BOX) + ",force-raw=on"});
  ASSERT_TRUE(Guest.Usable);
  QemuMachine& Qemu = *Guest.Qemu;
  QmpMonitor Qmp(Guest.Qmp);
  ASSERT_TRUE(Qmp.Connected());
  ASSERT_TRUE(Asleep(Qmp)) << Qemu.Output();
  Wake(Qmp);
  // The error code 0x03031004 of type major error, as ProgressRelay records it in its HOB.
  const uint8_t Record[] = {0x02, 0x00, 0x00, 0x80, 0x04, 0x10, 0x03, 0x03};
  bool Reported = false, Halted = false;
  for (int Try = 0; Try < 600 && !(Reported && Halted); ++Try) {
    const Bytes Early = Qmp.Memory(TEMPORARY, 0x10000);
    Reported = std::search(Early.begin(), Early.end(), std::begin(Record), std::end(Record)) != Early.end();
    Halted = Qmp.Human("info registers").find("HLT=1") != std::string::npos;
    if (!(Reported && Halted)) usleep(100000);
  }
  EXPECT_TRUE(Reported) << "no wake error in the status-code record";
  EXPECT_TRUE(Halted);
  EXPECT_EQ(Qemu.Output().find("init: data unchanged 1"), std::string::npos) << "Linux did not wake";
}
}  // namespace
