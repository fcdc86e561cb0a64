// The consoles on QEMU: a probe connects every controller, so that the serial terminal and the graphics console
// on the standard VGA both join the splitter; what it writes must reach the serial line as UTF-8 and the screen
// as the font's glyphs (read back with the monitor's screendump), and what the serial line types must arrive as
// keys, a long paste whole, as must the PS/2 keyboard's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware-core/console/graphics/glyphs.h"
#include "machine/fixtures/qemu_machine.h"

namespace {
using namespace std::chrono_literals;

std::string MonitorPath(const char* Machine) {
  return "/tmp/tolv-console-test-" + std::to_string(getpid()) + "-" + Machine + ".sock";
}

std::vector<std::string> ProbeArguments(const char* Machine) {
  return {"-M",       Machine,
          "-m",       "256",
          "-bios",    FirmwareBuildFile("tests/machine/console-probe.rom"),
          "-chardev", "socket,id=monitor,path=" + MonitorPath(Machine) + ",server=on,wait=off",
          "-mon",     "chardev=monitor,mode=readline"};
}

// Gives the monitor one command and waits for its next prompt, which comes once the command is done.
bool Monitor(const char* Machine, const std::string& Command) { return QemuMonitor(MonitorPath(Machine), Command); }

struct PICTURE {
  size_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  uint32_t At(size_t X, size_t Y) const {
    const uint8_t* P = &Rgb[(Y * Width + X) * 3];
    return uint32_t(P[0]) << 16 | uint32_t(P[1]) << 8 | P[2];
  }
};

PICTURE ReadPpm(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  std::string Magic;
  PICTURE Picture;
  int Maximum = 0;
  In >> Magic >> Picture.Width >> Picture.Height >> Maximum;
  In.get();
  if (Magic != "P6" || Maximum != 255) return {};
  Picture.Rgb.resize(Picture.Width * Picture.Height * 3);
  In.read(reinterpret_cast<char*>(Picture.Rgb.data()), std::streamsize(Picture.Rgb.size()));
  return In ? Picture : PICTURE{};
}

// Whether a row of the 80x25 text screen in the middle of the picture shows Text from its first column: each cell
// exactly its character's glyph from the font, in light grey on black.
::testing::AssertionResult RowShows(const PICTURE& Picture, size_t Row, const std::u16string& Text) {
  const size_t OriginX = (Picture.Width - 80 * GLYPH_WIDTH) / 2, OriginY = (Picture.Height - 25 * GLYPH_HEIGHT) / 2;
  for (size_t Column = 0; Column < Text.size(); ++Column) {
    const UINT8* Glyph = ConsoleGlyphFind(Text[Column]);
    if (!Glyph) return ::testing::AssertionFailure() << "the font has no glyph for column " << Column;
    for (size_t Y = 0; Y < GLYPH_HEIGHT; ++Y) {
      for (size_t X = 0; X < GLYPH_WIDTH; ++X) {
        const uint32_t Want = (Glyph[Y] & (0x80 >> X)) ? 0xAAAAAA : 0;
        const uint32_t Have = Picture.At(OriginX + Column * GLYPH_WIDTH + X, OriginY + Row * GLYPH_HEIGHT + Y);
        if (Have != Want) {
          return ::testing::AssertionFailure()
                 << "row " << Row << " column " << Column << " pixel " << X << "," << Y << " is " << std::hex << Have;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

bool Holds(const std::string& Output, const std::string& Text) { return Output.find(Text) != std::string::npos; }

TEST(ConsolesOnQemu, TheScreenAndTheSerialLineShowTheSameFrameArrowsAndAccents) {
  for (const char* Machine : {"q35", "pc"}) {
    SCOPED_TRACE(Machine);
    QemuMachine Probe(ProbeArguments(Machine));
    ASSERT_TRUE(Probe.WaitFor("probe: ready", 60s)) << Probe.Output();
    // PC-ANSI, the type of a console path's default: UTF-8 on the line, no byte of another code page.
    EXPECT_TRUE(Holds(Probe.Output(),
                      "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90\r\n"
                      "\xe2\x94\x82\xe2\x86\x90\xc3\xa9\xc3\xa8\xc3\xa0\xe2\x86\x92\xe2\x94\x82 Fen\xc3\xaatre\r\n"))
        << Probe.Output();

    // The splitter writes the serial line before the screen: take pictures until the last line is drawn.
    const std::string File = "/tmp/tolv-console-test-" + std::to_string(getpid()) + ".ppm";
    PICTURE Picture;
    for (const auto Until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < Until;) {
      unlink(File.c_str());
      ASSERT_TRUE(Monitor(Machine, "screendump " + File));
      Picture = ReadPpm(File);
      unlink(File.c_str());
      if (Picture.Width == 800 && RowShows(Picture, 3, u"probe: ready ")) break;
    }
    ASSERT_EQ(Picture.Width, 800u);
    ASSERT_EQ(Picture.Height, 600u);
    EXPECT_TRUE(RowShows(Picture, 0, u"\u250c\u2500\u2500\u2500\u2500\u2500\u2510 "));
    EXPECT_TRUE(RowShows(Picture, 1, u"\u2502\u2190\u00e9\u00e8\u00e0\u2192\u2502 Fen\u00eatre "));
    EXPECT_TRUE(RowShows(Picture, 2, u"\u2514\u2500\u2500\u2500\u2500\u2500\u2518 "));
    EXPECT_TRUE(RowShows(Picture, 3, u"probe: ready "));
    // A cell that differs fails: the last row is blank, not a letter.
    EXPECT_FALSE(RowShows(Picture, 3, u"probe: readY"));
  }
}

TEST(ConsolesOnQemu, TheSerialLineAndTheKeyboardTypeKeysAndALongPasteArrivesWhole) {
  QemuMachine Probe(ProbeArguments("q35"));
  ASSERT_TRUE(Probe.WaitFor("probe: ready", 60s)) << Probe.Output();
  // Up, F1 in xterm's and in the Linux console's spelling, Delete, Backspace as 127, Ctrl-C, an accent.
  Probe.Send("\x1b[A\x1bOP\x1b[[A\x1b[3~\x7f\x03\xc3\xa9");
  ASSERT_TRUE(Probe.WaitFor("key: 0 E9", 30s)) << Probe.Output();
  EXPECT_TRUE(Holds(Probe.Output(), "key: 1 0\r\nkey: B 0\r\nkey: B 0\r\nkey: 8 0\r\nkey: 0 8\r\nkey: 0 3\r\n"))
      << Probe.Output();
  // A lone Esc, after its short wait.
  Probe.Send("\x1b");
  ASSERT_TRUE(Probe.WaitFor("key: 17 0", 30s)) << Probe.Output();

  std::string Paste;
  std::mt19937 Random(7);
  uint64_t Sum = 0;
  for (int Index = 0; Index < 5000; ++Index) {
    const char Byte = char('%' + Random() % 80);  // printable, neither '#' nor '$'
    Paste += Byte;
    Sum += uint8_t(Byte);
  }
  Probe.Send("#" + Paste + "$");
  const std::string Expected = "paste: count=5000 sum=" + std::to_string(Sum);
  EXPECT_TRUE(Probe.WaitFor(Expected, 60s))
      << Probe.Output().substr(Probe.Output().size() > 300 ? Probe.Output().size() - 300 : 0);
  // The PS/2 keyboard types into the same console.
  ASSERT_TRUE(Monitor("q35", "sendkey x"));
  EXPECT_TRUE(Probe.WaitFor("key: 0 78", 30s))
      << Probe.Output().substr(Probe.Output().size() > 300 ? Probe.Output().size() - 300 : 0);
  Probe.Send("q");
  EXPECT_TRUE(Probe.WaitFor("probe: done", 30s));
}
// The real ROM on the display: the logo while the boot manager counts down the three seconds the host asks for
// (TOLV in 51 squares of 12 x 12 pixels, all of its colour, in a picture whose progress bar at the foot of the
// screen has grown, so not only in the moment before the devices are connected), then the shell, into which the
// serial line and the PS/2 keyboard both type.
TEST(ConsolesOnQemu, TheRomShowsItsLogoAndThenTheShellThatBothConsolesTypeInto) {
  const std::string Variables = "/tmp/tolv-console-test-" + std::to_string(getpid()) + "-variables.rom";
  ASSERT_EQ(system(("cp " + FirmwareBuildFile("variables.rom") + " " + Variables).c_str()), 0);
  QemuMachine Rom({"-M", "q35", "-m", "512", "-drive",
                   "if=pflash,format=raw,unit=0,readonly=on,file=" + FirmwareBuildFile("tolv.rom"), "-drive",
                   "if=pflash,format=raw,unit=1,file=" + Variables, "-chardev",
                   "socket,id=monitor,path=" + MonitorPath("rom") + ",server=on,wait=off", "-mon",
                   "chardev=monitor,mode=readline", "-boot", "menu=on,splash-time=3000"});
  const std::string File = "/tmp/tolv-console-test-" + std::to_string(getpid()) + "-rom.ppm";
  auto Picture = [&] {
    unlink(File.c_str());
    if (!Monitor("rom", "screendump " + File)) return PICTURE{};
    PICTURE Taken = ReadPpm(File);
    unlink(File.c_str());
    return Taken;
  };
  constexpr uint32_t LOGO_INK = 0x30B0E0, BAR_INK = 0xFFFFFF;
  constexpr size_t LOGO_PIXELS = 51 * 12 * 12;
  size_t Best = 0;
  const auto Until = std::chrono::steady_clock::now() + 60s;
  while (Best != LOGO_PIXELS && std::chrono::steady_clock::now() < Until && !Holds(Rom.Output(), "Shell> ")) {
    const PICTURE Taken = Picture();
    size_t Ink = 0, Bar = 0;
    for (size_t Y = 0; Y < Taken.Height; ++Y)
      for (size_t X = 0; X < Taken.Width; ++X) {
        Ink += Taken.At(X, Y) == LOGO_INK;
        Bar += Y >= Taken.Height * 48 / 50 && Taken.At(X, Y) == BAR_INK;
      }
    if (Bar > 0) Best = std::max(Best, Ink);
    Rom.WaitFor("Shell> ", 5ms);
  }
  EXPECT_EQ(Best, LOGO_PIXELS) << "the logo, whole, while the countdown's bar grows";

  ASSERT_TRUE(Rom.WaitFor("Shell> ", 60s)) << Rom.Output();
  Rom.Send("echo line\r");
  ASSERT_TRUE(Rom.WaitFor("line\r\n", 30s)) << Rom.Output();
  for (const char* Key : {"e", "c", "h", "o", "spc", "k", "b", "d", "ret"})
    ASSERT_TRUE(Monitor("rom", std::string("sendkey ") + Key));
  ASSERT_TRUE(Rom.WaitFor("kbd\r\n", 30s)) << Rom.Output();
  const PICTURE Shell = Picture();
  ASSERT_EQ(Shell.Width, 800u);
  bool Line = false, Keyboard = false;
  for (size_t Row = 0; Row < 25; ++Row) {
    Line |= bool(RowShows(Shell, Row, u"line "));
    Keyboard |= bool(RowShows(Shell, Row, u"kbd "));
  }
  EXPECT_TRUE(Line) << "what the serial line typed, on the screen";
  EXPECT_TRUE(Keyboard) << "what the keyboard typed, on the screen";
  unlink(Variables.c_str());
}
}  // namespace
