// The setup pages on QEMU, typed at over the serial line: the launcher's --setup opens the front page, and a
// resolution chosen on the platform settings form is the display's after a reset, as a screendump shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "machine/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

constexpr const char* DOWN = "\x1b[B";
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
  Qemu.Send(ENTER);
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
  Qemu.Send(ENTER);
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

}  // namespace
