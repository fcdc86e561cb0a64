// The setup pages on QEMU, typed at over the serial line: the launcher's --setup opens the front page; a
// resolution chosen on the platform settings form is the display's after a reset, as a screendump shows; and the
// boot options edited in the boot maintenance manager are the ones booted after a reset, with nothing else in
// the variable store changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

constexpr const char* DOWN = "\x1b[B";
constexpr const char* UP = "\x1b[A";
constexpr const char* ENTER = "\r";
constexpr const char* ESC = "\x1b";

std::string Base() { return testing::TempDir() + "/setup-test-" + std::to_string(getpid()); }

// Width and height of a screendump.
std::pair<int, int> PictureSize(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  std::string Magic;
  int Width = 0, Height = 0;
  In >> Magic >> Width >> Height;
  return Magic == "P6" ? std::make_pair(Width, Height) : std::make_pair(0, 0);
}

TEST(SetupOnQemu, AResolutionChosenOnThePlatformSettingsIsTheDisplaysAfterAReset) {
  const std::string Variables = Base() + "-variables.rom", Monitor_ = Base() + "-monitor.sock",
                    Picture = Base() + "-screen.ppm";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  QemuMachine Qemu(
      {"--setup", "--no-network", "--rom", FirmwareBuildFile("tolv.rom"), "--vars", Variables, "--", "-chardev",
       "socket,id=monitor,path=" + Monitor_ + ",server=on,wait=off", "-mon", "chardev=monitor,mode=readline"},
      true, TOLV_SOURCE_DIR "/tools/run-qemu");
  ASSERT_TRUE(Qemu.WaitFor("Boot Maintenance Manager", 180s)) << "the front page opens at once\n" << Qemu.Output();
  size_t From = Qemu.Output().size();
  Qemu.Send(std::string(DOWN) + DOWN + DOWN + ENTER);
  ASSERT_TRUE(Qemu.WaitFor("TOLV Platform Configuration", 60s, From)) << Qemu.Output().substr(From);
  From = Qemu.Output().size();
  Qemu.Send(std::string(DOWN) + ENTER);  // the platform's form comes second, after iSCSI
  ASSERT_TRUE(Qemu.WaitFor("640x480", 60s, From)) << "the display's modes are offered\n" << Qemu.Output().substr(From);
  From = Qemu.Output().size();
  Qemu.Send(ENTER);
  ASSERT_TRUE(Qemu.WaitFor("1280x1024", 60s, From)) << Qemu.Output().substr(From);
  From = Qemu.Output().size();
  Qemu.Send(std::string(DOWN) + DOWN + ENTER);
  ASSERT_TRUE(Qemu.WaitFor("1024x768", 60s, From)) << Qemu.Output().substr(From);
  From = Qemu.Output().size();
  Qemu.Send(std::string(DOWN) + ENTER);
  ASSERT_TRUE(Qemu.WaitFor("Devices List", 60s, From)) << "committed, back in the device manager\n"
                                                       << Qemu.Output().substr(From);
  From = Qemu.Output().size();
  Qemu.Send(std::string(DOWN) + ENTER);
  ASSERT_TRUE(Qemu.WaitFor("1024x768", 60s, From)) << "the form shows the stored choice\n"
                                                   << Qemu.Output().substr(From);

  From = Qemu.Output().size();
  ASSERT_TRUE(QemuMonitor(Monitor_, "system_reset"));
  ASSERT_TRUE(Qemu.WaitFor("startup.nsh", 180s, From)) << "the next boot reaches the shell\n"
                                                       << Qemu.Output().substr(From);
  ASSERT_TRUE(QemuMonitor(Monitor_, "screendump " + Picture));
  EXPECT_EQ(PictureSize(Picture), std::make_pair(1024, 768));
  Qemu.Send(ESC);
  unlink(Picture.c_str());
  unlink(Variables.c_str());
}

// The text without the terminal's control sequences: escape, '[', parameters and a final letter.
std::string PlainText(const std::string& Output) {
  std::string Text;
  for (size_t At = 0; At < Output.size(); ++At) {
    if (Output[At] != '\x1b') {
      Text += Output[At];
      continue;
    }
    if (At + 1 < Output.size() && Output[At + 1] == '[') {
      At += 2;
      while (At < Output.size() && !isalpha(static_cast<unsigned char>(Output[At]))) ++At;
    }
  }
  return Text;
}

// One variable of the store: its attributes and its data, both in hexadecimal.
struct STORED {
  std::string Attributes, Data;
  bool operator==(const STORED&) const = default;
};
using VARIABLES = std::map<std::string, STORED>;  // keyed by "vendor-guid name"

// The variables that the store file holds, as the store tool lists them.
VARIABLES ReadStore(const std::string& File) {
  VARIABLES Result;
  const std::string Command = "python3 " TOLV_SOURCE_DIR "/tools/variable_store.py --list " + File;
  FILE* Pipe = popen(Command.c_str(), "r");
  if (!Pipe) return Result;
  char Line[8192];
  while (fgets(Line, sizeof(Line), Pipe)) {
    std::istringstream Fields(Line);
    std::string Vendor, Name;
    STORED Value;
    Fields >> Vendor >> Name >> Value.Attributes >> Value.Data;
    Result[Vendor + " " + Name] = Value;
  }
  pclose(Pipe);
  return Result;
}

constexpr const char* GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c ";

// The description of a stored Boot#### option (ASCII characters only), after its attributes and path length.
std::string DescriptionOf(const STORED& Option) {
  const std::vector<uint8_t> Bytes = FromHex(Option.Data);
  std::string Text;
  for (size_t At = 6; At + 1 < Bytes.size() && (Bytes[At] || Bytes[At + 1]); At += 2) Text += char(Bytes[At]);
  return Text;
}

// The number of the Boot#### option with this description, or -1.
int OptionNamed(const VARIABLES& Store, const std::string& Description) {
  for (const auto& [Key, Value] : Store) {
    const std::string Prefix = std::string(GLOBAL) + "Boot";
    if (Key.size() == Prefix.size() + 4 && Key.starts_with(Prefix) && isxdigit(Key.back()) &&
        DescriptionOf(Value) == Description) {
      return std::stoi(Key.substr(Prefix.size()), nullptr, 16);
    }
  }
  return -1;
}

std::string OptionKey(int Number) {
  char Name[16];
  snprintf(Name, sizeof(Name), "Boot%04X", Number);
  return std::string(GLOBAL) + Name;
}

std::vector<uint16_t> OrderOf(const VARIABLES& Store) {
  std::vector<uint16_t> Order;
  const auto Found = Store.find(std::string(GLOBAL) + "BootOrder");
  if (Found == Store.end()) return Order;
  const std::vector<uint8_t> Bytes = FromHex(Found->second.Data);
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) Order.push_back(Bytes[At] | Bytes[At + 1] << 8);
  return Order;
}

TEST(SetupOnQemu, BootOptionsEditedByKeysAreBootedAfterAResetAndNothingElseInTheStoreChanges) {
  const std::string Variables = Base() + "-edit-variables.rom", Monitor_ = Base() + "-edit-monitor.sock",
                    Disk = Base() + "-edit-disk";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables + " && mkdir -p " + Disk + " && cp " +
                    FirmwareBuildFile("images/Shell.efi") + " " + Disk + "/Shell.efi && cp " +
                    FirmwareBuildFile("images/Shell.efi") + " " + Disk + "/Spare.efi")
                       .c_str()),
            0);
  QemuMachine Qemu({"--setup", "--no-network", "--rom", FirmwareBuildFile("tolv.rom"), "--vars", Variables, "--disk",
                    Disk, "--", "-chardev", "socket,id=monitor,path=" + Monitor_ + ",server=on,wait=off", "-mon",
                    "chardev=monitor,mode=readline"},
                   true, TOLV_SOURCE_DIR "/tools/run-qemu");
  ASSERT_TRUE(Qemu.WaitFor("Boot Maintenance Manager", 180s)) << "the front page opens at once\n" << Qemu.Output();
  // The store as the machine left it before any page was used: options enumerated, front page requested.
  const VARIABLES Before = ReadStore(Variables);
  const int Shell = OptionNamed(Before, "EFI Internal Shell");
  ASSERT_GE(Shell, 0) << "the internal shell has an option";
  const std::vector<uint16_t> OldOrder = OrderOf(Before);
  ASSERT_FALSE(OldOrder.empty());

  // TRUE once the output from From holds the texts, one after the other, read without the terminal's control
  // sequences.
  auto WaitForText = [&](const std::vector<std::string>& Texts, std::chrono::milliseconds Limit, size_t From) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    auto Holds = [&] {
      const std::string Plain = PlainText(Qemu.Output().substr(From));
      size_t At = 0;
      for (const std::string& Text : Texts) {
        At = Plain.find(Text, At);
        if (At == std::string::npos) return false;
        At += Text.size();
      }
      return true;
    };
    while (!Holds()) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      Qemu.WaitFor("\x1b", 500ms, Qemu.Output().size());  // more output, in short turns
    }
    return true;
  };
  // Keys, then the text that the next page shows.
  auto Step = [&](const std::string& Keys, const std::string& Shows, const char* What) {
    const size_t From = Qemu.Output().size();
    Qemu.Send(Keys);
    return WaitForText({Shows}, 60s, From) ? testing::AssertionSuccess()
                                           : testing::AssertionFailure() << What << "\n"
                                                                         << PlainText(Qemu.Output().substr(From));
  };
  // Adds an option for a file of the disk, the n-th in its root folder, from the boot options page, and comes
  // back to that page.
  auto AddOption = [&](int Downs, const std::string& File, const std::string& Description) {
    if (auto Result = Step(std::string(DOWN) + ENTER, "TOLVDISK", "Add Boot Option lists the volume"); !Result)
      return Result;
    if (auto Result = Step(ENTER, File, "the volume's root folder"); !Result) return Result;
    std::string Keys;
    for (int I = 0; I < Downs; ++I) Keys += DOWN;
    if (auto Result = Step(Keys + ENTER, "Input the description", "the description page"); !Result) return Result;
    if (auto Result = Step(ENTER, "Please type in your data", "the text entry"); !Result) return Result;
    if (auto Result = Step(Description + ENTER, Description, "the description typed"); !Result) return Result;
    if (auto Result = Step(std::string(DOWN) + DOWN + ENTER, "Set Time Out Value", "committed, on the main page");
        !Result)
      return Result;
    return Step(ENTER, "Change Boot Order", "the boot options page");
  };

  // The shell's prompt, once a boot reaches it.
  auto ShellPrompt = [&](size_t From) { return WaitForText({"Mapping table", "Shell> "}, 180s, From); };

  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + DOWN + DOWN + ENTER, "Set Time Out Value", "the maintenance manager"));
  ASSERT_TRUE(Step(ENTER, "Change Boot Order", "the boot options page"));
  ASSERT_TRUE(AddOption(0, "Shell.efi", "Disk Shell"));
  ASSERT_TRUE(AddOption(1, "Spare.efi", "Spare Shell"));
  // Change Boot Order: the new options stand last; Disk Shell moves to the top and the order is committed.
  ASSERT_TRUE(
      Step(std::string(DOWN) + DOWN + DOWN + ENTER, "<Spare Shell>", "the order page lists the new options last"));
  ASSERT_TRUE(Step(ENTER, "Move Selection Up", "the order's list"));
  std::string ToDiskShell;
  for (size_t I = 0; I < OldOrder.size(); ++I) ToDiskShell += DOWN;
  ASSERT_TRUE(Step(ToDiskShell + std::string(OldOrder.size(), '+') + ENTER, "<Disk Shell>", "the list reordered"));
  ASSERT_TRUE(Step(std::string(DOWN) + ENTER, "Delete Boot Option", "committed, back on the boot options page"));
  // Delete Boot Option: tick Spare Shell, the last one, and commit.
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + ENTER, "Toggle Checkbox", "the delete page"));
  std::string ToSpare;
  for (size_t I = 0; I < OldOrder.size() + 1; ++I) ToSpare += DOWN;
  ASSERT_TRUE(Step(ToSpare + " ", "[X]", "Spare Shell ticked"));
  ASSERT_TRUE(Step(std::string(DOWN) + ENTER, "Change Boot Order", "committed, back on the boot options page"));
  // Back on the main page: BootNext is the internal shell, one above NONE at the end of the list.
  ASSERT_TRUE(Step(ENTER, "Set Boot Next Value", "the maintenance manager"));
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + DOWN + DOWN + ENTER, "Boot Next Value", "the BootNext page"));
  ASSERT_TRUE(Step(ENTER, "NONE", "the BootNext list"));
  ASSERT_TRUE(Step(std::string(UP) + ENTER, "<EFI Internal Shell>", "the internal shell chosen"));
  ASSERT_TRUE(Step(std::string(DOWN) + ENTER, "Set Time Out Value", "committed, back on the maintenance manager"));
  // Set Time Out Value: 2 seconds.
  ASSERT_TRUE(Step(std::string(DOWN) + DOWN + DOWN + DOWN + DOWN + ENTER, "Auto Boot Time-out", "the time-out page"));
  ASSERT_TRUE(Step(ENTER, "are valid input", "the number entry"));
  ASSERT_TRUE(Step(std::string("2") + ENTER, "[2]", "the time-out typed"));
  ASSERT_TRUE(Step(std::string(DOWN) + ENTER, "Set Time Out Value", "committed, back on the maintenance manager"));

  // After a reset BootNext is booted, once: the shell says which option it runs as.
  size_t From = Qemu.Output().size();
  ASSERT_TRUE(QemuMonitor(Monitor_, "system_reset"));
  ASSERT_TRUE(ShellPrompt(From)) << PlainText(Qemu.Output().substr(From));
  char Current[32];
  snprintf(Current, sizeof(Current), "00000000: %02X %02X", Shell & 0xFF, Shell >> 8);
  ASSERT_TRUE(Step("dmpstore BootCurrent\r", Current, "BootNext, the internal shell, is booted first"));
  // The next reset boots the first option of the new order.
  const VARIABLES Edited = ReadStore(Variables);
  const int DiskShell = OptionNamed(Edited, "Disk Shell");
  ASSERT_GE(DiskShell, 0) << "the added option is stored";
  From = Qemu.Output().size();
  Qemu.Send("reset\r");
  ASSERT_TRUE(ShellPrompt(From)) << PlainText(Qemu.Output().substr(From));
  snprintf(Current, sizeof(Current), "00000000: %02X %02X", DiskShell & 0xFF, DiskShell >> 8);
  ASSERT_TRUE(Step("dmpstore BootCurrent\r", Current, "then the new order's first option, Disk Shell"));
  ASSERT_TRUE(QemuMonitor(Monitor_, "quit"));
  Qemu.WaitForExit(60s);

  // The store: the new option, the new order, the time-out; the deleted option and BootNext are gone. The
  // monotonic counter counts the boots and is left out.
  VARIABLES After = ReadStore(Variables);
  VARIABLES Expected = Before;
  const std::string Counter = "b53777dc-5b1f-4f63-911f-195682018cd5 MonotonicCounter";
  After.erase(Counter);
  Expected.erase(Counter);
  EXPECT_EQ(OptionNamed(After, "Spare Shell"), -1) << "the deleted option is gone";
  ASSERT_TRUE(After.contains(OptionKey(DiskShell)));
  EXPECT_NE(After[OptionKey(DiskShell)].Data.find(HexOf({'\\', 0, 'S', 0, 'h', 0, 'e', 0, 'l', 0, 'l', 0, '.', 0})),
            std::string::npos)
      << "the option points at the file chosen";
  Expected[OptionKey(DiskShell)] = After[OptionKey(DiskShell)];
  std::vector<uint8_t> Order = {uint8_t(DiskShell), uint8_t(DiskShell >> 8)};
  for (uint16_t Number : OldOrder) Order.insert(Order.end(), {uint8_t(Number), uint8_t(Number >> 8)});
  Expected[std::string(GLOBAL) + "BootOrder"] = {"0x7", HexOf(Order)};
  Expected[std::string(GLOBAL) + "Timeout"] = {"0x7", "0200"};
  // The maintenance manager enumerates the devices when it opens, which notes the language of the options'
  // names.
  Expected["6b800394-f327-4a14-a83e-f01a0a8a8e71 LastEnumLang"] = {"0x3", HexOf({'e', 'n', '-', 'U', 'S', 0})};
  for (const auto& [Key, Value] : Expected) {
    EXPECT_TRUE(After.contains(Key) && After[Key] == Value)
        << Key << ": " << Value.Data << " before, " << (After.contains(Key) ? After[Key].Data : "none") << " after";
  }
  for (const auto& [Key, Value] : After) EXPECT_TRUE(Expected.contains(Key)) << Key << " is new";
  system(("rm -rf " + Disk).c_str());
  unlink(Variables.c_str());
}

}  // namespace
