// The setup pages through the real form browser and form painter: keys typed at the console when the pages
// wait for them, and the screens read back through a terminal emulator.
#include "boot-manager/pages/setup_pages.h"

#include <gmock/gmock.h>
#include <vterm.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot-manager/bds/bds.h"
#include "boot_test.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/dxe/dxe_core.h"
#include "form-presentation/painter.h"
#include "uefi/global_variable.h"

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* UP = "\x1b[A";
constexpr const char* DOWN = "\x1b[B";
constexpr const char* ENTER = "\r";
constexpr const char* ESC = "\x1b";
// Ticks of quiet before the next keys: a lone Esc is told from a sequence by the wait after it.
constexpr int PATIENCE = 30;
constexpr int GIVE_UP = 20000;

class SetupPagesTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    if (HasFatalFailure()) return;
    // The painter's hot keys stay registered in the browser after it is unloaded: a first start and unload
    // tells how many blocks that is, and the census allows them once more for the painter of the test.
    SkipCensus();
    FrontPageStateReset();
    BdsInitLanguages(TRUE);
    const CORE_CENSUS Before = CoreCensus();
    StartPainter();
    StopPainter();
    Baseline_ = CoreCensus();
    Baseline_.PoolBlocks += Baseline_.PoolBlocks - Before.PoolBlocks;
    StartPainter();
    ASSERT_EQ(FrontPageInit(TRUE), EFI_SUCCESS);
    ProcessOnIdle(OnIdle, this);
  }
  void TearDown() override {
    ProcessOnIdle(nullptr, nullptr);
    FrontPageForget();
    StopPainter();
    if (!HasFatalFailure()) {
      const CORE_CENSUS Now = CoreCensus();
      EXPECT_EQ(Now.PoolBlocks, Baseline_.PoolBlocks) << "pool blocks left allocated";
      EXPECT_EQ(Now.Events, Baseline_.Events) << "events left open";
    }
    BootTest::TearDown();
  }
  void StartPainter() {
    ASSERT_EQ(PainterLibConstructor(CoreImage(), St()), EFI_SUCCESS);
    ASSERT_EQ(PainterDriverEntry(CoreImage(), St()), EFI_SUCCESS);
  }
  void StopPainter() {
    PainterDriverUnload(CoreImage());
    PainterLibDestructor(CoreImage(), St());
  }

  // Keys typed, one group each time the pages have waited a while for a key; the screen as it stood before
  // each group is kept in Screens.
  void Script(std::vector<std::string> Steps) {
    Steps_ = std::move(Steps);
    Next_ = 0;
    Screens.clear();
  }
  std::vector<std::string> Screens;

  // The screen as a terminal of the console's size shows the output so far.
  std::string Screen() const {
    const std::string Output = ConsoleOutput();
    VTerm* Terminal = vterm_new(25, 80);
    vterm_set_utf8(Terminal, 1);
    VTermScreen* Cells = vterm_obtain_screen(Terminal);
    vterm_screen_reset(Cells, 1);
    vterm_input_write(Terminal, Output.data(), Output.size());
    std::string All;
    for (int Row = 0; Row < 25; ++Row) {
      std::string Line;
      for (int Column = 0; Column < 80; ++Column) {
        VTermScreenCell Cell;
        vterm_screen_get_cell(Cells, {Row, Column}, &Cell);
        const uint32_t Char = Cell.chars[0];
        if (Char == 0)
          Line += ' ';
        else if (Char < 0x80)
          Line += char(Char);
        else if (Char < 0x800)
          Line += {char(0xC0 | Char >> 6), char(0x80 | (Char & 0x3F))};
        else
          Line += {char(0xE0 | Char >> 12), char(0x80 | (Char >> 6 & 0x3F)), char(0x80 | (Char & 0x3F))};
      }
      while (!Line.empty() && Line.back() == ' ') Line.pop_back();
      All += Line + "\n";
    }
    vterm_free(Terminal);
    return All;
  }

  std::string Variable(const std::u16string& Name) {
    const Bytes Value = GetVar(Name);
    return std::string(Value.begin(), Value.end());
  }

 private:
  static void OnIdle(void* Context) { static_cast<SetupPagesTest*>(Context)->Idle(); }
  void Idle() {
    if (KeysUnread() != 0) return;
    if (++Quiet_ < PATIENCE) return;
    Quiet_ = 0;
    if (Next_ < Steps_.size()) {
      Screens.push_back(Screen());
      TypeKeys(Steps_[Next_++]);
      Waited_ = 0;
    } else if (++Waited_ == GIVE_UP / PATIENCE) {
      ADD_FAILURE() << "the pages still wait for keys after the script:\n" << Screen();
      std::abort();
    }
  }

  CORE_CENSUS Baseline_{};
  std::vector<std::string> Steps_;
  size_t Next_ = 0;
  int Quiet_ = 0;
  int Waited_ = 0;
};

TEST_F(SetupPagesTest, TheFrontPageOffersItsChoicesAndOnlyContinueLeavesIt) {
  Script({ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_EQ(Screens.size(), 2u);
  for (const char* Choice :
       {"Continue", "Select Language", "<English>", "Boot Manager", "Device Manager", "Boot Maintenance Manager"})
    EXPECT_THAT(Screens[0], HasSubstr(Choice)) << Screens[0];
  EXPECT_EQ(Screens[1], Screens[0]) << "Esc leaves the front page as it was";
}

}  // namespace
