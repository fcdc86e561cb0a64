// The driver-model commands in the real shell, over a FAT disk and a small driver with a controller, a child,
// diagnostics, configuration and an HII package list of its own: what they print and leave in "lasterror".
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/shell_session.h"

using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

constexpr EFI_GUID FAKE_CONTROLLER_PROTOCOL_GUID = {
    0x3c1f6a2e, 0x8b47, 0x4d15, {0x9e, 0x63, 0x0a, 0x7d, 0x52, 0xc8, 0x14, 0xb9}};

std::string Hex(size_t Index) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "%02zX", Index);
  return Text;
}

// A package list header of the given length, followed by Rest.
std::string PackageList(UINT32 Length, const std::string& Rest) {
  std::string Bytes(16, 'G');
  for (int Shift = 0; Shift < 32; Shift += 8) Bytes += char(Length >> Shift);
  return Bytes + Rest;
}

class Driver1Session : public ShellSession {
 protected:
  // Loads the fake driver; its image and controller get the handle indexes Driver and Controller.
  void LoadFakeDriver() {
    std::ifstream File(std::string(TOLV_TEST_IMAGES) + "/libFakeConfigDriver.so", std::ios::binary);
    std::vector<UINT8> Bytes{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(Bytes.empty());
    ASSERT_EQ(Bs()->LoadImage(FALSE, CoreImage(), nullptr, Bytes.data(), Bytes.size(), &Image), EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    ASSERT_EQ(Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
    void* Interface = nullptr;
    for (UINTN Index = 0; Index < Count; ++Index) {
      if (Handles[Index] == Image) Driver = Hex(Index + 1);
      if (!EFI_ERROR(Bs()->HandleProtocol(Handles[Index], &FAKE_CONTROLLER_PROTOCOL_GUID, &Interface)))
        Controller = Hex(Index + 1);
    }
    Bs()->FreePool(Handles);
  }
  // Unless a test unloaded it through the shell.
  void TearDown() override {
    if (Image && !Unloaded) EXPECT_EQ(Bs()->UnloadImage(Image), EFI_SUCCESS);
    ShellSession::TearDown();
  }
  EFI_HANDLE Image = nullptr;
  bool Unloaded = false;
  std::string Driver, Controller;
};

// The index as drivers prints it: three columns.
std::string Column3(const std::string& Index) {
  std::string Trimmed = Index[0] == '0' ? Index.substr(1) : Index;
  return std::string(3 - Trimmed.size(), ' ') + Trimmed;
}

TEST_F(Driver1Session, TheDriverModelCommandsShowAndChangeTheFakeDriver) {
  AddFatDisk({{"a.txt", "x"}});
  LoadFakeDriver();
  const std::string D = Driver, X = Controller;
  const auto Lines =
      RunShell({"connect " + X, "devtree " + X, "devices", "drivers", "openinfo " + X, "dh -d " + X,
                "disconnect " + X + " " + D, "devtree " + X, "reconnect " + X, "disconnect " + X + " " + X,
                "unload -n " + D, "dh " + D, "connect", "devtree", "connect -c"});
  EXPECT_EQ(Lines[0].Shown, "Connect - Handle [" + X + "] Result Success.\n");
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_THAT(Lines[1].Shown,
              MatchesRegex(" Ctrl\\[" + X + "\\] Fake Controller\n   Ctrl\\[[0-9A-F]+\\] Fake Child\n"));
  const std::string Child = Lines[1].Shown.substr(Lines[1].Shown.rfind('[') + 1, 2);
  EXPECT_THAT(Lines[2].Shown, HasSubstr("  " + X + " R - X  0  1   1 Fake Controller\n"));
  // The child is no driver's controller: one parent, no driver.
  EXPECT_THAT(Lines[2].Shown, HasSubstr("  " + Child + " D - -  1  0   0 Fake Child\n"));
  EXPECT_THAT(Lines[3].Shown, HasSubstr(Column3(D) + " 00000017 B N Y   1   1 Fake Configurable Driver            \n"));
  EXPECT_THAT(Lines[4].Shown,
              HasSubstr("  Drv[" + D + "] Ctrl[" + X + "] Cnt(01) Driver    Image(Fake Configurable Driver)\n"));
  EXPECT_THAT(Lines[4].Shown,
              HasSubstr("  Drv[" + D + "] Ctrl[" + Child + "] Cnt(01) Child     Image(Fake Configurable Driver)\n"));
  EXPECT_THAT(Lines[5].Shown, HasSubstr("   Controller Name    : Fake Controller\n"));
  EXPECT_THAT(Lines[5].Shown, HasSubstr("   Controller Type    : ROOT\n"));
  EXPECT_THAT(Lines[5].Shown,
              HasSubstr("   Managed by         : \n     Drv[" + D + "]          : Fake Configurable Driver\n"));
  EXPECT_THAT(Lines[5].Shown, HasSubstr("     Child[" + Child + "]        : Fake Child\n"));
  EXPECT_EQ(Lines[6].Shown, "Disconnect - (" + X + "," + D + ",00) Result Success.\n");
  // Without its driver the controller has only its device path for a name.
  EXPECT_EQ(Lines[7].Shown, " Ctrl[" + X + "] VenHw(3C1F6A2E-8B47-4D15-9E63-0A7D52C814B9)\n");
  EXPECT_THAT(Lines[8].Shown, HasSubstr("Connect - Handle [" + X + "] Result Success.\n"));
  EXPECT_EQ(Lines[9].Shown, "disconnect: Handle [" + X + "] is not a valid driver handle\n");
  EXPECT_EQ(Lines[9].LastError, "0x2");
  EXPECT_EQ(Lines[10].Shown, "Unload - Handle [" + D + "] Result Success.\n");
  Unloaded = Lines[10].LastError == "0x0";
  EXPECT_EQ(Lines[11].Shown, "dh: Handle - '" + D + "' not found\n");
  EXPECT_EQ(Lines[12].Shown, "Connect No drivers could be connected.\n");
  EXPECT_EQ(Lines[12].LastError, "0x7");
  // The unloaded driver took its controller's handle along; the roots after that index are still shown.
  EXPECT_THAT(Lines[13].Shown, testing::Not(HasSubstr("VenHw(")));
  EXPECT_THAT(Lines[13].Shown, HasSubstr("] Disk I/O\n"));
  // The session's machine has no console variables: nothing is said, the result tells.
  EXPECT_EQ(Lines[14].Shown, "");
  EXPECT_EQ(Lines[14].LastError, "0x7");
}

TEST_F(Driver1Session, UnloadAsksFirstAndANoKeepsTheImage) {
  AddFatDisk({});
  LoadFakeDriver();
  const auto Lines = RunShell({"unload -v " + Driver, "n", "dh " + Driver});
  EXPECT_THAT(Lines[0].Shown, HasSubstr("Unload - Handle [" + Driver + "].  [y/n]?\n"));
  EXPECT_THAT(Lines[0].Shown, testing::Not(HasSubstr("Result")));
  EXPECT_EQ(Lines[0].LastError, "0x0");
  EXPECT_THAT(Lines[2].Shown, testing::StartsWith(Driver + ": "));
}

TEST_F(Driver1Session, DiagnosticsRunOnTheFakeDriverAndNeverWidenToEveryDriver) {
  AddFatDisk({});
  LoadFakeDriver();
  const std::string D = Driver, X = Controller;
  const auto Lines =
      RunShell({"connect " + X, "drvdiag", "drvdiag -c", "drvdiag -s " + D + " " + X, "drvdiag -e " + D + " " + X,
                "drvdiag -s -l eng " + D + " " + X, "drvdiag -s -l en-US " + D + " " + X, "drvdiag -m 999",
                "drvdiag -s -e", "drvdiag -c -s " + D + " " + X + " " + X, "drvdiag -q"});
  const std::string Head = "Available Diagnostics.\nDriver [" + D + "]: \n  Drv[" + D + "] Ctrl[" + X + "] Child[";
  EXPECT_EQ(Lines[1].Shown, Head + "00]\n");
  EXPECT_THAT(Lines[2].Shown, testing::StartsWith(Head));
  EXPECT_THAT(Lines[2].Shown, testing::Not(HasSubstr("Child[00]")));
  const std::string Result = "DrvDiag - (" + D + "," + X + ",00) Result ";
  const struct {
    size_t Line;
    std::string Shown, LastError;
  } Cases[] = {
      {3, Result + "Success.\n", "0x0"},
      {4, Result + "Device Error.\n", "0xE"},
      {5, Result + "Access Denied.\n", "0xE"},  // "eng" runs the older protocol
      {6, Result + "Success.\n", "0x0"},
      {7, "drvdiag: Handle - '999' not found\n", "0x2"},
      {8, "drvdiag: Too many arguments\n", "0x2"},
      {9, "", "0x2"},  // a child together with -c
      {10, "drvdiag: Unknown flag - '-q'\n", "0x2"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Lines[Case.Line].Shown, Case.Shown) << Lines[Case.Line].Typed;
    EXPECT_EQ(Lines[Case.Line].LastError, Case.LastError) << Lines[Case.Line].Typed;
  }
}

TEST_F(Driver1Session, ConfigurationRunsOnTheFakeDriverAndABrokenFileChangesNothing) {
  AddFatDisk({{"zero.bin", PackageList(0, std::string(8, '\0'))},
              {"long.bin", PackageList(0x1000, std::string("\x04\x00\x00\xDF", 4))},
              {"node.bin", PackageList(32, std::string("\x08\x00\x00\x08\x01\x04\x00\x00\x04\x00\x00\xDF", 12))},
              {"unended.bin", PackageList(24, std::string("\x04\x00\x00\x08", 4))}});
  LoadFakeDriver();
  const std::string D = Driver, X = Controller;
  const std::string Line = "Driver[" + D + "]  Ctrl[" + X + "]  Lang[en-US]    Driver Configuration";
  const auto Lines = RunShell({"connect " + X,
                               "drvcfg",
                               "drvcfg -f 0 " + D + " " + X,
                               "drvcfg -v " + D + " " + X,
                               "drvcfg -s " + D,
                               "drvcfg -f 0 zz",
                               "drvcfg -s -f 0",
                               "drvcfg -i a -o b",
                               "fs0:",
                               "drvcfg -o one.bin " + X,
                               "drvcfg -o one.bin " + X,
                               "drvcfg -i one.bin",
                               "drvcfg -i zero.bin",
                               "drvcfg -i long.bin " + X,
                               "drvcfg -i node.bin",
                               "drvcfg -i unended.bin",
                               "drvcfg -o after.bin " + X,
                               "drvcfg -i nosuch.bin",
                               "drvcfg -o all.bin",
                               "drvcfg -c " + D + " " + X,
                               "drvcfg -v -c " + D + " " + X});
  const struct {
    size_t Line;
    std::string Shown, LastError;
  } Cases[] = {
      {1, "Handle[" + X + "]                        HII Config Access\n" + Line + "\n", "0x0"},
      {2,
       "Force Default Configuration to DefaultType 00000000\n" + Line +
           " - Defaults forced.  Action Required is None\n",
       "0x0"},
      {3, "Validate Configuration Options\n" + Line + " - Options valid\n", "0x0"},
      {4,
       "Set Configuration Options\nDriver[" + D + "]  Ctrl[--]  Lang[en-US]    Driver Configuration" +
           " - Options not set. Status = Device Error\n",
       "0x7"},
      {5, "drvcfg: Handle - 'zz' not found\n", "0x2"},
      {6, "drvcfg: Flags conflict with - '-s' and '-f'\n", "0x2"},
      {7, "drvcfg: Flags conflict with - '-i' and '-o'\n", "0x2"},
      {9, "DrvCfg - operation complete.\n", "0x0"},
      {10, "drvcfg: File already exists - 'one.bin'\n", "0x2"},
      {11, "Handle[" + X + "] successfully updated from file.\nDrvCfg - operation complete.\n", "0x0"},
      {12, "drvcfg: Read file error - 'zero.bin'\n", "0x7"},
      {13, "drvcfg: Read file error - 'long.bin'\n", "0x7"},
      {14, "drvcfg: Read file error - 'node.bin'\n", "0x7"},
      {15, "drvcfg: Read file error - 'unended.bin'\n", "0x7"},
      {16, "DrvCfg - operation complete.\n", "0x0"},
      {17, "drvcfg: File not found - 'nosuch.bin'\n", "0x2"},
      {18, "DrvCfg - operation complete.\n", "0x0"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Lines[Case.Line].Shown, Case.Shown) << Lines[Case.Line].Typed;
    EXPECT_EQ(Lines[Case.Line].LastError, Case.LastError) << Lines[Case.Line].Typed;
  }
  // With -c each child of the controller gets its own line; the fake driver finds its child's options invalid.
  const std::string ChildLine =
      "Driver\\[" + D + "\\]  Ctrl\\[" + X + "\\]  Child\\[[0-9A-F]{2}\\]  Lang\\[en-US\\]    Driver Configuration";
  EXPECT_THAT(Lines[19].Shown, MatchesRegex(ChildLine + "\n"));
  EXPECT_THAT(Lines[20].Shown, MatchesRegex("Validate Configuration Options\n" + ChildLine +
                                            " - Options not valid. Status = Device Error\n"));
  EXPECT_EQ(Lines[20].LastError, "0x7");
  const std::string One = DiskFile(0, "one.bin");
  EXPECT_GT(One.size(), 24u);
  EXPECT_EQ(DiskFile(0, "after.bin"), One);
  EXPECT_GT(DiskFile(0, "all.bin").size(), One.size());
}

TEST_F(Driver1Session, HandleWordsAndFlagsAreCheckedFirst) {
  AddFatDisk({});
  LoadFakeDriver();
  const std::string D = Driver, X = Controller;
  const auto Lines = RunShell({"connect -r -c", "connect -r " + X, "connect zz", "connect " + X + " " + X,
                               "connect " + X + " " + D + " " + X, "disconnect", "disconnect -r " + X, "disconnect 999",
                               "openinfo", "openinfo zz", "devices -l", "devices x", "drivers x", "devtree 999",
                               "dh -p Nothing", "dh -p DevicePath 5", "dh -l", "unload", "connect -q"});
  const struct {
    std::string Shown, LastError;
  } Expected[] = {
      {"connect: Too many arguments\n", "0x2"},
      {"connect: Too many arguments\n", "0x2"},
      {"connect: Handle - 'zz' not found\n", "0x2"},
      {"connect: Handle - '" + X + "' not found\n", "0x2"},  // the second handle is no driver
      {"connect: Too many arguments\n", "0x2"},
      {"disconnect: Too few arguments\n", "0x2"},
      {"disconnect: Too many arguments\n", "0x2"},
      {"disconnect: Handle - '999' not found\n", "0x2"},
      {"openinfo: Too few arguments\n", "0x2"},
      {"openinfo: Handle - 'zz' not found\n", "0x2"},
      {"devices: Missing argument for flag - '-l'\n", "0x2"},
      {"devices: Too many arguments\n", "0x2"},
      {"drivers: Too many arguments\n", "0x2"},
      {"devtree: Handle - '999' not found\n", "0x2"},
      {"Protocol ID 'Nothing' could not be identified.\n", "0x2"},
      {"dh: Too many arguments\n", "0x2"},
      {"dh: Missing argument for flag - '-l'\n", "0x2"},
      {"unload: Too few arguments\n", "0x2"},
      {"connect: Unknown flag - '-q'\n", "0x2"},
  };
  for (size_t Index = 0; Index < std::size(Expected); ++Index) {
    EXPECT_EQ(Lines[Index].Shown, Expected[Index].Shown) << Lines[Index].Typed;
    EXPECT_EQ(Lines[Index].LastError, Expected[Index].LastError) << Lines[Index].Typed;
  }
}

TEST_F(Driver1Session, StandardFormatOutputHasOneQuotedRecordPerLine) {
  AddFatDisk({});
  LoadFakeDriver();
  const auto Lines = RunShell({"connect " + Controller, "drivers -sfo", "devices -sfo", "dh -sfo " + Controller});
  EXPECT_THAT(Lines[1].Shown, testing::StartsWith("ShellCommand,\"drivers\"\n"));
  EXPECT_THAT(Lines[1].Shown, MatchesRegex("ShellCommand,\"drivers\"\n(DriversInfo(,\"[^\"\n]*\"){9}\n)+"));
  EXPECT_THAT(Lines[1].Shown, HasSubstr(",\"17\",\"B\",\"N\",\"Y\",\"1\",\"1\",\"Fake Configurable Driver\",\"\"\n"));
  EXPECT_THAT(Lines[2].Shown, MatchesRegex("ShellCommand,\"devices\"\n(DevicesInfo(,\"[^\"\n]*\"){8}\n)+"));
  EXPECT_THAT(Lines[2].Shown, HasSubstr(",\"R\",\"N\",\"Y\",\"0\",\"1\",\"1\",\"Fake Controller\"\n"));
  EXPECT_THAT(Lines[3].Shown,
              MatchesRegex("HandleInfo, DriverName, ControllerName, " + Controller + ", DevPath, .*DevicePath.*\n"));
}

// Every driver off and on again, ten times: the console still answers, the volume still reads, and the
// census at the end finds nothing left allocated.
TEST_F(Driver1Session, ReconnectEverythingTenTimesLeaksNothing) {
  AddFatDisk({{"a.txt", "still here\n"}});
  std::vector<std::string> Typed(10, "reconnect -r");
  Typed.insert(Typed.end(), {"fs0:", "type a.txt"});
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < 10; ++Index) EXPECT_EQ(Lines[Index].LastError, "0x0") << Index;
  EXPECT_EQ(Lines[11].Shown, "still here\n\n");
}

TEST_F(Driver1Session, EveryCommandTakesTheHelpSwitch) {
  AddFatDisk({});
  const char* const Commands[] = {"connect", "devices", "openinfo", "disconnect", "reconnect", "unload",
                                  "drvdiag", "dh",      "drivers",  "devtree",    "drvcfg",    "bcfg"};
  std::vector<std::string> Typed = {"help"};
  for (const char* Command : Commands) Typed.push_back(std::string(Command) + " -?");
  const auto Lines = RunShell(Typed);
  for (size_t Index = 0; Index < std::size(Commands); ++Index) {
    std::string Column = Commands[Index];
    Column.resize(14, ' ');
    EXPECT_THAT("\n" + Lines[0].Shown, HasSubstr("\n" + Column + "- ")) << Commands[Index];
    // The synopsis starts a line with the command's name.
    EXPECT_THAT(Lines[Index + 1].Shown, HasSubstr("\n" + std::string(Commands[Index]) + " ")) << Lines[Index + 1].Typed;
    EXPECT_THAT(Lines[Index + 1].Shown, testing::Not(HasSubstr("No help"))) << Lines[Index + 1].Typed;
  }
}

}  // namespace
