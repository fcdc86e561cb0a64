// The setup pages through the real form browser and form painter: keys typed at the console when the pages
// wait for them, and the screens read back through a terminal emulator.
#include "boot-manager/pages/setup_pages.h"

#include <gmock/gmock.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "fake_tree_file_system.h"
#include "firmware-core/boards/process/process_board.h"
#include "firmware-core/dxe/dxe_core.h"
#include "form-presentation/painter.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/print/print.h"
#include "foundation/services/services.h"
#include "questions_forms.h"
#include "setup_pages_test_strings.h"
#include "tolv/setup_pages.h"
#include "uefi/driver-model/driver_health.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_routing.h"
#include "uefi/hii/hii_ifr.h"
#include "uefi/tables/smbios.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// The byte sequences a terminal sends for these keys. An arrow begins with the same byte as Esc,
// so Esc has to be typed as a group of its own.
constexpr const char* UP = "\x1b[A";
constexpr const char* DOWN = "\x1b[B";
constexpr const char* ENTER = "\r";
constexpr const char* ESC = "\x1b";
// Ticks of quiet before the next keys: a lone Esc is told from a sequence by the wait after it.
constexpr int PATIENCE = 30;
// Counted in idle calls. Divided by PATIENCE it allows 666 quiet spells, or 19980 idle calls,
// after the last keys before the test is ended.
constexpr int GIVE_UP = 20000;

// Runs the pages on the test's own thread. A test gives its keys to Script and calls FrontPageRun,
// which returns when Continue is chosen. While the pages wait for a key, the idle hook saves the
// screen and types the next group. The checks then read the saved screens, the variables and the
// console output.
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
    // The painter is started and stopped once between two censuses, so their difference is what a
    // single start leaves behind.
    const CORE_CENSUS Before = CoreCensus();
    StartPainter();
    StopPainter();
    Baseline_ = CoreCensus();
    // With 100 blocks before and 103 after the first round, the baseline becomes 106: the three
    // left by that round and three more for the painter started next.
    Baseline_.PoolBlocks += Baseline_.PoolBlocks - Before.PoolBlocks;
    StartPainter();
    ASSERT_EQ(FrontPageInit(TRUE), EFI_SUCCESS);
    // The idle hook is installed last, when the front page exists and is ready to be driven.
    ProcessOnIdle(OnIdle, this);
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture, so it goes first. The front page is then forgotten
    // while the painter is still loaded, and the census is taken when both have released their
    // memory.
    ProcessOnIdle(nullptr, nullptr);
    FrontPageForget();
    StopPainter();
    // After a fatal failure the set-up may have stopped before the baseline was taken, and the
    // counts would tell nothing.
    if (!HasFatalFailure()) {
      const CORE_CENSUS Now = CoreCensus();
      EXPECT_EQ(Now.PoolBlocks, Baseline_.PoolBlocks) << "pool blocks left allocated";
      EXPECT_EQ(Now.Events, Baseline_.Events) << "events left open";
    }
    BootTest::TearDown();
  }
  // The library constructor has to run before the driver's entry point, and StopPainter undoes the
  // two in the opposite order.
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
    // Starts again at the first group and drops the saved screens, so one test can script several
    // runs of the front page.
    Steps_ = std::move(Steps);
    Next_ = 0;
    Screens.clear();
  }
  // Screens[N] is what stood there just before group N was typed, so the effect of group N shows
  // in Screens[N + 1]. What the last group did is not kept here and has to be checked by other
  // means.
  std::vector<std::string> Screens;

  // The screen as a terminal of the console's size shows the output so far.
  std::string Screen() const {
    // Replays the whole output into a new terminal at each call, since the pages redraw just parts
    // of the screen and the last bytes alone would not show it.
    const std::string Output = ConsoleOutput();
    VTerm* Terminal = vterm_new(25, 80);
    vterm_set_utf8(Terminal, 1);
    VTermScreen* Cells = vterm_obtain_screen(Terminal);
    // libvterm needs this reset before the screen is used; the 1 asks for a hard reset, which
    // starts from empty cells.
    vterm_screen_reset(Cells, 1);
    vterm_input_write(Terminal, Output.data(), Output.size());
    std::string All;
    for (int Row = 0; Row < 25; ++Row) {
      std::string Line;
      for (int Column = 0; Column < 80; ++Column) {
        VTermScreenCell Cell;
        vterm_screen_get_cell(Cells, {Row, Column}, &Cell);
        // The first code point of the cell, 0 where nothing was drawn. It is put back into UTF-8
        // by hand, for example U+00E9 as C3 A9, so that tests can look for plain strings.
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
      // Trailing spaces are gone by now, so a blank row is just a newline and two equal screens
      // give equal strings.
      All += Line + "\n";
    }
    vterm_free(Terminal);
    return All;
  }

  // The raw bytes of a variable as a string, with a terminating null kept if the value has one.
  std::string Variable(const std::u16string& Name) {
    const Bytes Value = GetVar(Name);
    return std::string(Value.begin(), Value.end());
  }

 private:
  // The hook is a plain function with a context pointer, which leads back to the fixture.
  static void OnIdle(void* Context) { static_cast<SetupPagesTest*>(Context)->Idle(); }
  void Idle() {
    // Keys still in the queue mean that the pages have not read the last group, so the quiet time
    // does not count yet.
    if (KeysUnread() != 0) return;
    if (++Quiet_ < PATIENCE) return;
    Quiet_ = 0;
    // The screen is saved before the keys are typed; the other way round it could already show
    // their effect.
    if (Next_ < Steps_.size()) {
      Screens.push_back(Screen());
      TypeKeys(Steps_[Next_++]);
      Waited_ = 0;
    } else if (++Waited_ == GIVE_UP / PATIENCE) {
      // The script is used up and the pages still wait. FrontPageRun would not return, so the test
      // prints the screens it has and aborts the process, as a failure alone would leave it
      // hanging.
      std::string Before;
      for (size_t Index = 0; Index < Screens.size(); ++Index)
        Before += "before keys " + std::to_string(Index) + ":\n" + Screens[Index];
      ADD_FAILURE() << Before << "the pages still wait for keys after the script:\n" << Screen();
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
  // Esc is typed first and must change nothing; Enter on the highlighted Continue then ends the
  // run. Two groups of keys give two screens.
  Script({ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_EQ(Screens.size(), 2u);
  for (const char* Choice :
       {"Continue", "Select Language", "<English>", "Boot Manager", "Device Manager", "Boot Maintenance Manager"})
    EXPECT_THAT(Screens[0], HasSubstr(Choice)) << Screens[0];
  EXPECT_EQ(Screens[1], Screens[0]) << "Esc leaves the front page as it was";
}

TEST_F(SetupPagesTest, ChoosingALanguageWritesItAndShowsThePageInIt) {
  // Select Language, the fourth name (fr-FR), then Continue on the page shown again.
  Script({DOWN, ENTER, std::string(DOWN) + DOWN + DOWN, ENTER, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  // The length of 6 is given because the variable holds the terminating null, which a string made
  // from the literal alone would lose.
  EXPECT_EQ(Variable(u"PlatformLang"), std::string("fr-FR\0", 6));
  ASSERT_EQ(Screens.size(), 5u);
  // The text stops before the first letter outside ASCII, so the check does not depend on how that
  // letter is encoded.
  EXPECT_THAT(Screens[2], HasSubstr("Standard Fran")) << Screens[2];
  EXPECT_THAT(Screens[4], HasSubstr("Choisir la langue")) << Screens[4];
  EXPECT_THAT(Screens[4], HasSubstr("<Fran")) << Screens[4];
  EXPECT_THAT(Screens[4], HasSubstr("Continuer"));
  EXPECT_THAT(Screens[4], Not(HasSubstr("!"))) << "every text of the page has a French form";
}

TEST_F(SetupPagesTest, TheBootManagerListsActiveVisibleOptionsAndBootsTheOneChosen) {
  // No file exists at this path, so booting an option fails and control comes back to the pages.
  const Bytes Nowhere = PathOf({PciRootNode(), PciNode(9), FileNode(u"\\nowhere.efi")});
  SetVar(u"Boot0001", LoadOption(LOAD_OPTION_ACTIVE, u"First Disk", Nowhere));
  SetVar(u"Boot0002", LoadOption(0, u"Switched Off", Nowhere));
  SetVar(u"Boot0003", LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Hidden One", Nowhere));
  SetVar(u"Boot0004", LoadOption(LOAD_OPTION_ACTIVE, u"Second Disk", Nowhere));
  Bytes Truncated = LoadOption(LOAD_OPTION_ACTIVE, u"Cut Short", Nowhere);
  // Nine bytes less cut off the end node and part of the file node, so the path list is shorter
  // than the option's header says.
  Truncated.resize(Truncated.size() - 9);
  SetVar(u"Boot0005", Truncated);
  SetOrder({5, 1, 2, 3, 4});
  // Boot Manager, the second option shown, any key after the failed boot, Continue.
  Script({std::string(DOWN) + DOWN, ENTER, DOWN, ENTER, "x", ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 5u);
  EXPECT_THAT(Screens[2], HasSubstr("First Disk")) << Screens[2];
  EXPECT_THAT(Screens[2], HasSubstr("Second Disk"));
  EXPECT_THAT(Screens[2], Not(HasSubstr("Switched Off")));
  EXPECT_THAT(Screens[2], Not(HasSubstr("Hidden One")));
  EXPECT_THAT(Screens[2], Not(HasSubstr("Cut Short"))) << "a malformed option is left out";
  EXPECT_THAT(Screens[2], HasSubstr("Device Path :"));
  EXPECT_THAT(Screens[4], HasSubstr("Boot Failed. Second Disk")) << Screens[4];
  EXPECT_THAT(Screens[4], HasSubstr("Press any key to continue..."));
  // Option 5 stood first in BootOrder and is gone, while the inactive option 2 and the hidden
  // option 3 stay: being left out of the menu does not remove an option from the order.
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{1, 2, 3, 4}))
      << "the menu boots without changing the order; the enumeration drops the malformed option";
  EXPECT_FALSE(HasVar(u"BootNext"));
}

TEST_F(SetupPagesTest, LegacyOptionsStandUnderAHeadingPerDeviceType) {
  auto Bbs = [](UINT16 Type) {
    // The body of a BBS node: a 2-byte device type, a 2-byte status flag and an empty description,
    // which is a single null.
    Bytes Body = {UINT8(Type), UINT8(Type >> 8), 0, 0, 0};
    return PathOf({Node(BBS_DEVICE_PATH, BBS_BBS_DP, Body)});
  };
  SetVar(u"Boot0001", LoadOption(LOAD_OPTION_ACTIVE, u"Disk A", Bbs(2)));
  SetVar(u"Boot0002", LoadOption(LOAD_OPTION_ACTIVE, u"Disk B", Bbs(2)));
  SetVar(u"Boot0003", LoadOption(LOAD_OPTION_ACTIVE, u"Disc", Bbs(3)));
  // 0xFF is a type without a name of its own, and must fall under the heading for unknown devices.
  SetVar(u"Boot0004", LoadOption(LOAD_OPTION_ACTIVE, u"Odd Device", Bbs(0xFF)));
  SetOrder({1, 2, 3, 4});
  Script({std::string(DOWN) + DOWN, ENTER, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 3u);
  const std::string& Menu = Screens[2];
  const auto Order = {"Legacy Hard Drive",     "Disk A",    "Disk B", "Legacy CD ROM", "Disc",
                      "Legacy Unknown Device", "Odd Device"};
  // Each search starts where the text before was found, so a heading or an option in the wrong
  // place is reported as missing. Both disks have to come between their own heading and the one
  // for CD-ROMs.
  size_t At = 0;
  for (const char* Text : Order) {
    const size_t Found = Menu.find(Text, At);
    ASSERT_NE(Found, std::string::npos) << Text << " is missing or out of order in\n" << Menu;
    At = Found;
  }
}

// A driver with a package list of its own: form sets of the setup class and of another one, as the device
// manager finds them.
struct DRIVER_FORMS {
  EFI_HANDLE Handle = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
};

// Builds the opening opcode of a form set: two header bytes, the GUID, the title, the same string
// again as help, the flags and, if Class is given, one class GUID. The flags byte holds the number
// of class GUIDs.
Bytes FormSetOp(const EFI_GUID& Guid, EFI_STRING_ID Title, const EFI_GUID* Class) {
  Bytes Op = {EFI_IFR_FORM_SET_OP, 0};
  const auto* G = reinterpret_cast<const UINT8*>(&Guid);
  Op.insert(Op.end(), G, G + 16);
  Op.insert(Op.end(), {UINT8(Title), UINT8(Title >> 8), UINT8(Title), UINT8(Title >> 8), UINT8(Class ? 1 : 0)});
  if (Class) Op.insert(Op.end(), reinterpret_cast<const UINT8*>(Class), reinterpret_cast<const UINT8*>(Class) + 16);
  // The length is known only now. It is 23 bytes without a class and 39 with one; bit 7 opens a
  // scope, so 39 is stored as 0xA7 and an end opcode has to follow later.
  Op[1] = UINT8(Op.size() | 0x80);
  return Op;
}

Bytes FormSetWithForm(const EFI_GUID& Guid, EFI_STRING_ID Title, const EFI_GUID* Class) {
  Bytes Set = FormSetOp(Guid, Title, Class);
  // A form with ID 1 and no questions. 0x86 is its length of 6 with the scope bit; the first end
  // opcode closes the form and the second the form set. The title must fit in one byte, because
  // the high byte is written as 0.
  const Bytes Form = {EFI_IFR_FORM_OP, 0x86, 1, 0, UINT8(STR_FORM_TITLE), 0, EFI_IFR_END_OP, 2, EFI_IFR_END_OP, 2};
  Set.insert(Set.end(), Form.begin(), Form.end());
  return Set;
}

// The forms package of Sets, as a blob for HiiPackageListAdd.
Bytes FormsBlob(const Bytes& Opcodes) {
  // The package length covers its own 4-byte header, and the blob begins with a 4-byte total that
  // covers itself as well. For one form set with a class, 49 bytes of opcodes give a package
  // length of 53 and a total of 57. The total is written in two bytes, so a blob must stay below
  // 64 KiB.
  const UINT32 Length = UINT32(Opcodes.size() + 4);
  Bytes Blob = {UINT8(Length + 4), UINT8((Length + 4) >> 8), 0, 0};
  Blob.insert(Blob.end(), {UINT8(Length), UINT8(Length >> 8), UINT8(Length >> 16), EFI_HII_PACKAGE_FORMS});
  Blob.insert(Blob.end(), Opcodes.begin(), Opcodes.end());
  return Blob;
}

// These GUIDs differ in the last byte alone, so a comparison that stops early would take one form
// set for another.
constexpr EFI_GUID NETWORK_SET = {0x1d1e1f20, 0x2122, 0x4324, {0x85, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x01}};
constexpr EFI_GUID HIDDEN_SET = {0x1d1e1f20, 0x2122, 0x4324, {0x85, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x02}};
constexpr EFI_GUID STORAGE_SET = {0x1d1e1f20, 0x2122, 0x4324, {0x85, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x03}};
constexpr EFI_GUID OTHER_CLASS = {0x1d1e1f20, 0x2122, 0x4324, {0x85, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x04}};
constexpr EFI_GUID DRIVER_LIST = {0x1d1e1f20, 0x2122, 0x4324, {0x85, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x05}};

// Stands in for drivers that publish forms. The package lists it adds are removed in TearDown,
// before the base class counts pool blocks; a list left in the database would be reported as a
// leak.
class DeviceManagerTest : public SetupPagesTest {
 protected:
  // NULL when the database refuses the package.
  EFI_HII_HANDLE AddDriverForms(const Bytes& Opcodes) {
    // The blob is added to Blobs_ before the path is made, so the first driver gets PCI device 6,
    // the next 7 and so on. Each one has a path of its own.
    Blobs_.push_back(FormsBlob(Opcodes));
    EFI_HANDLE Handle = NewHandleWithPath(PathOf({PciRootNode(), PciNode(UINT8(5 + Blobs_.size()))}));
    EFI_HII_HANDLE Hii = HiiPackageListAdd(&DRIVER_LIST, Handle, SetupPagesTestStrings, Blobs_.back().data(), nullptr);
    // A refused package leaves nothing to remove, so just the accepted lists are remembered.
    if (Hii) Lists_.push_back(Hii);
    return Hii;
  }
  void TearDown() override {
    for (EFI_HII_HANDLE Hii : Lists_) HiiPackageListRemove(Hii);
    SetupPagesTest::TearDown();
  }

 private:
  std::vector<Bytes> Blobs_;
  std::vector<EFI_HII_HANDLE> Lists_;
};

TEST_F(DeviceManagerTest, ListsEverySetupFormSetOnceAndOpensTheChosenOne) {
  // Three form sets go into one package, with the one of another class in the middle. A walk that
  // stopped at it would miss the storage settings behind it.
  Bytes Sets = FormSetWithForm(NETWORK_SET, STR_NETWORK_SETTINGS, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  const Bytes Hidden = FormSetWithForm(HIDDEN_SET, STR_HIDDEN_SET, &OTHER_CLASS);
  const Bytes Storage = FormSetWithForm(STORAGE_SET, STR_STORAGE_SETTINGS, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  Sets.insert(Sets.end(), Hidden.begin(), Hidden.end());
  Sets.insert(Sets.end(), Storage.begin(), Storage.end());
  ASSERT_NE(AddDriverForms(Sets), nullptr);
  // Device Manager, the second link (a form set behind one of another class), back, back, Continue.
  Script({std::string(DOWN) + DOWN + DOWN, ENTER, DOWN, ENTER, ESC, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 6u);
  const std::string& List = Screens[2];
  EXPECT_THAT(List, HasSubstr("Network Settings")) << List;
  EXPECT_THAT(List, Not(HasSubstr("Hidden Diagnostics")));
  // A second search behind the first hit makes sure that the form set is not listed again, for
  // example once for each form set in the package.
  const size_t First = List.find("Storage Settings");
  ASSERT_NE(First, std::string::npos) << List;
  EXPECT_EQ(List.find("Storage Settings", First + 1), std::string::npos) << "listed once";
  EXPECT_THAT(Screens[4], HasSubstr("Driver Form")) << "the second form set opened by its GUID:\n" << Screens[4];
  EXPECT_THAT(Screens[5], HasSubstr("Devices List")) << "leaving it returns to the device manager";
}

TEST_F(DeviceManagerTest, NetworkFormSetsStandUnderTheirCardsMacAddress) {
  // A MAC address node has a 32-byte address field, of which Ethernet uses the first 6 bytes,
  // followed by the interface type.
  Bytes Mac(32, 0);
  const UINT8 Address[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0xAB};
  std::copy(Address, Address + 6, Mac.begin());
  Mac.push_back(1);  // Ethernet
  // The last node is a VLAN with the ID 5, which the page adds to the address as "\0005".
  const Bytes Card = PathOf({PciRootNode(), PciNode(3), Node(3, 0x0B, Mac), Node(3, 0x14, {5, 0})});
  EFI_HANDLE Handle = NewHandleWithPath(Card);
  Bytes Blob = FormsBlob(FormSetWithForm(NETWORK_SET, STR_NETWORK_SETTINGS, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID));
  EFI_HII_HANDLE Hii = HiiPackageListAdd(&DRIVER_LIST, Handle, SetupPagesTestStrings, Blob.data(), nullptr);
  ASSERT_NE(Hii, nullptr);
  // Device Manager, the network device list, the card, its form set; back three times; Continue.
  Script({std::string(DOWN) + DOWN + DOWN, ENTER, ENTER, ENTER, ENTER, ESC, ESC, ESC, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  // This list was added without AddDriverForms, because the handle needs the card's path, so the
  // test has to remove it before the fixture takes its census.
  HiiPackageListRemove(Hii);
  ASSERT_EQ(Screens.size(), 10u);
  EXPECT_THAT(Screens[2], HasSubstr("Network Device List")) << Screens[2];
  EXPECT_THAT(Screens[2], Not(HasSubstr("Network Settings"))) << "the card's form set is behind its address";
  EXPECT_THAT(Screens[3], HasSubstr("MAC:52:54:00:12:34:AB\\0005")) << Screens[3];
  EXPECT_THAT(Screens[4], HasSubstr("Network Settings")) << Screens[4];
  EXPECT_THAT(Screens[5], HasSubstr("Driver Form")) << Screens[5];
  EXPECT_THAT(Screens[6], HasSubstr("Network Settings")) << "back at the card\n" << Screens[6];
  EXPECT_THAT(Screens[7], HasSubstr("MAC:52:54:00:12:34:AB")) << "back at the list\n" << Screens[7];
  EXPECT_THAT(Screens[8], HasSubstr("Devices List")) << Screens[8];
}

TEST_F(DeviceManagerTest, MalformedFormPackagesEndTheWalkWithoutHangingOrOverrunning) {
  const Bytes Good = FormSetWithForm(NETWORK_SET, STR_NETWORK_SETTINGS, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID);
  // A walk that moves on by the opcode's length would stay on a length of 0 for ever. The bad
  // opcode follows a complete form set, which must still be found.
  Bytes ZeroLength = Good;
  ZeroLength.insert(ZeroLength.end(), {EFI_IFR_TEXT_OP, 0x00, 0, 0});
  // This opcode claims 127 bytes where 5 are left in the package.
  Bytes TooLong = Good;
  TooLong.insert(TooLong.end(), {EFI_IFR_FORM_SET_OP, 0x7F, 1, 2, 3});
  // 0x84 is a length of 4 with the scope bit. That is a complete opcode by its own account, but a
  // form set needs 23 bytes, so there is no GUID or class to read.
  const Bytes ShortFormSet = {EFI_IFR_FORM_SET_OP, 0x84, 1, 2};
  // The database may refuse such packages; whatever it keeps, the device manager reads within its bounds.
  for (const Bytes& Opcodes : {Good, ZeroLength, TooLong, ShortFormSet}) AddDriverForms(Opcodes);
  Script({std::string(DOWN) + DOWN + DOWN, ENTER, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 3u);
  EXPECT_THAT(Screens[2], HasSubstr("Network Settings")) << Screens[2];
}

// A driver whose health the test sets, and that repairs nothing.
struct FAKE_HEALTH {
  EFI_DRIVER_HEALTH_PROTOCOL Protocol{GetHealthStatus, Repair};
  EFI_DRIVER_HEALTH_STATUS Status = EfiDriverHealthStatusHealthy;
  int Repairs = 0;
  // The protocol functions find the test's object through this pointer, so a test sets it before
  // it installs the protocol.
  static FAKE_HEALTH* The;
  static EFI_STATUS EFIAPI GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
                                           EFI_DRIVER_HEALTH_STATUS* Status, EFI_DRIVER_HEALTH_HII_MESSAGE** Messages,
                                           EFI_HII_HANDLE* Form) {
    // The driver reports no child devices.
    if (Child) return EFI_UNSUPPORTED;
    // A null controller asks about the driver as a whole and gets the same status as the
    // controller the test has set.
    if (Controller && Controller != The->Controller) return EFI_UNSUPPORTED;
    *Status = The->Status;
    if (Messages) *Messages = nullptr;
    if (Form) *Form = nullptr;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Repair(EFI_DRIVER_HEALTH_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                  EFI_DRIVER_HEALTH_REPAIR_NOTIFY Notify) {
    // Counts the attempt and leaves Status alone, so the driver still asks for repair when its
    // status is read next. The page has to limit the attempts itself.
    ++The->Repairs;
    // The second argument is the limit of the progress. At 0 no percentage can be worked out, and
    // the page shows the progress as undefined.
    if (Notify) Notify(The->Repairs, 0);
    return EFI_SUCCESS;
  }
  EFI_HANDLE Controller = nullptr;
};
FAKE_HEALTH* FAKE_HEALTH::The = nullptr;

TEST_F(SetupPagesTest, DriverHealthShowsEachStateAndGivesUpOnARepairThatNeverTakes) {
  FAKE_HEALTH Health;
  FAKE_HEALTH::The = &Health;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Driver, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Health.Protocol),
      EFI_SUCCESS);
  // The controller gets a path so that the health page has a device to name. It is set after the
  // installation, but before the pages ask.
  Health.Controller = NewHandleWithPath(PathOf({PciRootNode(), PciNode(7)}));
  Health.Status = EfiDriverHealthStatusRepairRequired;
  // Device Manager, Driver Health, the controller's line, back from the page, back, Continue.
  Script({std::string(DOWN) + DOWN + DOWN, ENTER, DOWN, ENTER, DOWN, ENTER, ESC, ESC, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 6u);
  // Screens[2] is the device manager with its summary line, and Screens[4] the health page with
  // the controller's state and the command to repair the platform.
  EXPECT_THAT(Screens[2], HasSubstr("Some drivers are not healthy")) << Screens[2];
  EXPECT_THAT(Screens[4], HasSubstr("Repair Required.")) << Screens[4];
  EXPECT_THAT(Screens[4], HasSubstr("Repair the whole platform"));
  // At least one repair was tried and at most eight, although the driver reports the same state
  // after each of them.
  EXPECT_GT(Health.Repairs, 0);
  EXPECT_LE(Health.Repairs, 8) << "a repair that never takes is given up";
  // The progress text comes and goes while the repair runs, between two saved screens, so it is
  // looked for in the complete output.
  EXPECT_THAT(ConsoleOutput(), HasSubstr("Repair Progress Undefined"));
  // Health lives on this function's stack, so its protocol has to be taken out before the test
  // returns.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Driver, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, &Health.Protocol), EFI_SUCCESS);
}

TEST_F(SetupPagesTest, WithEveryDriverHealthyThePlatformSaysSo) {
  // Controller stays null here, so a question about a particular controller is answered as
  // unsupported, and the healthy state comes from the driver as a whole.
  FAKE_HEALTH Health;
  FAKE_HEALTH::The = &Health;
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Driver, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Health.Protocol),
      EFI_SUCCESS);
  Script({std::string(DOWN) + DOWN + DOWN, ENTER, DOWN, ENTER, ESC, ESC, ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 5u);
  EXPECT_THAT(Screens[2], HasSubstr("The platform is healthy")) << Screens[2];
  EXPECT_THAT(Screens[4], HasSubstr("Healthy.")) << Screens[4];
  EXPECT_THAT(Screens[4], Not(HasSubstr("Repair the whole platform")));
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Driver, &EFI_DRIVER_HEALTH_PROTOCOL_GUID, &Health.Protocol), EFI_SUCCESS);
}

// The machine facts of the banner, from records the test gives.
struct FAKE_SMBIOS {
  // GetNext is the one function the fake offers; the three for adding and changing records are
  // null. The version is 3.0.
  EFI_SMBIOS_PROTOCOL Protocol{nullptr, nullptr, nullptr, GetNext, 3, 0};
  std::vector<Bytes> Records;
  static FAKE_SMBIOS* The;
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE* Handle, EFI_SMBIOS_TYPE*,
                                   EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE*) {
    // A handle is a place in Records. The reserved handle starts the walk at 0, a later call goes
    // on with the record behind the one named, and EFI_NOT_FOUND ends the walk. The type filter is
    // ignored, so records of all types come back in the order given.
    const UINTN Next = *Handle == SMBIOS_HANDLE_PI_RESERVED ? 0 : *Handle + 1;
    if (Next >= The->Records.size()) return EFI_NOT_FOUND;
    *Handle = EFI_SMBIOS_HANDLE(Next);
    *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(The->Records[Next].data());
    return EFI_SUCCESS;
  }
};
FAKE_SMBIOS* FAKE_SMBIOS::The = nullptr;

// Lays out one SMBIOS record: type, length, a 2-byte handle, the formatted fields and the strings.
// The length counts the 4-byte header and the fields but not the strings, which a reader finds
// right behind them.
Bytes Record(UINT8 Type, Bytes Formatted, const std::vector<std::string>& Strings) {
  Bytes Out = {Type, UINT8(Formatted.size() + 4), 0, 0};
  Out.insert(Out.end(), Formatted.begin(), Formatted.end());
  for (const std::string& Text : Strings) {
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.push_back(0);
  }
  // Each string ends in a null and one more null ends the set. A record without strings needs two
  // nulls as well, and this adds the first.
  if (Strings.empty()) Out.push_back(0);
  Out.push_back(0);
  return Out;
}

Bytes Le(UINT64 Value, int Bytes_) {
  Bytes Out;
  for (int I = 0; I < Bytes_; ++I) Out.push_back(UINT8(Value >> (8 * I)));
  return Out;
}

TEST_F(SetupPagesTest, TheBannerShowsTheMachineAndAllItsMemory) {
  FAKE_SMBIOS Smbios;
  FAKE_SMBIOS::The = &Smbios;
  // The record reaches to the end of the 2-byte speed field at offset 0x16. Offsets count from the
  // start of the record, so the 4 bytes that Record() puts in front are taken off.
  Bytes Processor(0x16 + 2 - 4, 0);
  Processor[0x10 - 4] = 1;     // version: string 1
  // The low byte comes first: 60 09 is 0x0960, or 2400.
  Processor[0x16 - 4] = 0x60;  // 2400 MHz
  Processor[0x17 - 4] = 0x09;
  // Builds a record of type 19, a mapped address range. Start and end are in KiB, the extended
  // pair in bytes, and the end belongs to the range.
  auto MemoryRange = [](UINT32 StartKiB, UINT32 EndKiB, UINT64 ExtendedStart, UINT64 ExtendedEnd) {
    Bytes Body = Le(StartKiB, 4);
    for (UINT8 B : Le(EndKiB, 4)) Body.push_back(B);
    for (UINT8 B : Le(0, 3)) Body.push_back(B);  // array handle, partition width
    for (UINT8 B : Le(ExtendedStart, 8)) Body.push_back(B);
    for (UINT8 B : Le(ExtendedEnd, 8)) Body.push_back(B);
    return Record(19, Body, {});
  };
  // The first range runs from 0 to 2097151 KiB, which is 2048 MB. The second has 0xFFFFFFFF in
  // both short fields, so its extended fields count: 0x80000000 bytes, another 2048 MB. The last
  // record of type 1 names string 9 but has one string, which must give the "Missing String" text.
  Smbios.Records = {
      Record(0, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Vendor", "Firmware 1.0"}),
      Record(1, {0, 1, 0, 0}, {"Model 7"}),
      Record(4, Processor, {"Quick Processor"}),
      MemoryRange(0, 2 * 1024 * 1024 - 1, 0, 0),
      MemoryRange(0xFFFFFFFF, 0xFFFFFFFF, 0x100000000ull, 0x17FFFFFFFull),
      Record(1, {0, 9, 0, 0}, {"short"}),
  };
  EFI_HANDLE Producer = nullptr;
  ASSERT_EQ(
      Bs()->InstallProtocolInterface(&Producer, &EFI_SMBIOS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Smbios.Protocol),
      EFI_SUCCESS);
  // One Enter on Continue is enough, as the banner already stands on the first screen.
  Script({ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_GE(Screens.size(), 1u);
  const std::string& Page = Screens[0];
  EXPECT_THAT(Page, HasSubstr("Missing String")) << "a string number beyond the record's strings\n" << Page;
  EXPECT_THAT(Page, HasSubstr("Quick Processor"));
  EXPECT_THAT(Page, HasSubstr("2.40 GHz"));
  EXPECT_THAT(Page, HasSubstr("Firmware 1.0"));
  EXPECT_THAT(Page, HasSubstr("4096 MB RAM")) << "2 GiB below 4 GiB and 2 GiB above";
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Producer, &EFI_SMBIOS_PROTOCOL_GUID, &Smbios.Protocol), EFI_SUCCESS);
}

TEST(FrontPageTexts, FrequenciesAndMemorySizes) {
  // The value times ten to the exponent is the frequency in hertz: 2400e6 and 24e8 are both 2.40
  // GHz. 2050e6 checks that the zero after the point is kept, and 999e3, below one megahertz,
  // becomes 0.00.
  const struct {
    UINT16 Value, Exponent;
    std::u16string Expected;
  } Frequencies[] = {{2400, 6, u"2.40 GHz"}, {2050, 6, u"2.05 GHz"}, {24, 8, u"2.40 GHz"}, {999, 3, u"0.00 GHz"}};
  for (const auto& [Value, Exponent, Expected] : Frequencies) {
    CHAR16* Text = FrontPageFreqToStr(Value, Exponent);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(Text)), Expected) << Value << "e" << Exponent;
    // The text comes from the pool and belongs to the caller. The same holds for the memory size
    // below.
    PoolFree(Text);
  }
  CHAR16* Memory = FrontPageMemSizeToStr(2048);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(Memory)), u"2048 MB RAM");
  PoolFree(Memory);
}

TEST_F(SetupPagesTest, TheSharedRouteConfigTakesOnlyTheMaintenanceStores) {
  // A store is picked by GUID and name together. The second case has the GUID of the third with
  // another name, and the fourth the name of the first with another GUID; both are turned down.
  const struct {
    const char16_t* Configuration;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"GUID=4b0eb825d45ef74089da11bb0f3f0ecc&NAME=0042006d006d0044006100740061&PATH=00&OFFSET=0&WIDTH=2&VALUE=0005",
       EFI_SUCCESS},
      {u"GUID=6f8a6f66ba2f02438d1275169f22ba7c&NAME=0046006500440061007400610&PATH=00", EFI_NOT_FOUND},
      {u"GUID=6f8a6f66ba2f02438d1275169f22ba7c&NAME=004600650044006100740061&PATH=00", EFI_SUCCESS},
      {u"GUID=00000000000000000000000000000000&NAME=0042006d006d0044006100740061&PATH=00", EFI_NOT_FOUND},
  };
  for (const auto& [Configuration, Expected] : Cases) {
    const auto* Text = reinterpret_cast<const CHAR16*>(Configuration);
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(FrontPageRouteConfig(nullptr, Text, &Progress), Expected)
        << testing::PrintToString(std::u16string(Configuration));
    // After a success Progress points at the null that ends the text, after a refusal at its
    // beginning.
    EXPECT_EQ(Progress, Expected == EFI_SUCCESS ? Text + std::u16string(Configuration).size() : Text);
  }
  const auto* Request = reinterpret_cast<const CHAR16*>(u"GUID=0&NAME=0&PATH=0");
  EFI_STRING Progress = nullptr, Results = nullptr;
  // Reading the configuration through this function finds no store for such a request, and
  // Progress goes back to the start of it.
  EXPECT_EQ(FrontPageExtractConfig(nullptr, Request, &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(FrontPageRouteConfig(nullptr, nullptr, &Progress), EFI_INVALID_PARAMETER);
}

// The file explorer, reached from the boot maintenance manager, over a volume with folders.
class FileExplorerTest : public SetupPagesTest {
 protected:
  void SetUp() override {
    SetupPagesTest::SetUp();
    if (HasFatalFailure()) return;
    // One loader lies two folders deep and one at the root. The other two files test the filter:
    // "notes.txt" must not be listed, while "old.EFI.bak" has the extension in the middle of its
    // name and in capitals.
    Volume.Files = {
        {u"EFI\\BOOT\\bootx64.efi", {1, 2, 3}}, {u"tool.efi", {4, 5}}, {u"notes.txt", {6}}, {u"old.EFI.bak", {7}}};
    Device = NewHandleWithPath(PathOf({PciRootNode(), PciNode(6)}));
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             Volume.Protocol()),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // Volume is a member of this fixture, so its protocol has to be uninstalled while the fixture
    // still exists.
    if (Device) Bs()->UninstallProtocolInterface(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
    SetupPagesTest::TearDown();
  }
  FakeTreeFileSystem Volume;
  EFI_HANDLE Device = nullptr;
};

// Four steps down from Continue, past the language, the Boot Manager and the Device Manager.
const std::string TO_MAINTENANCE = std::string(DOWN) + DOWN + DOWN + DOWN;

TEST_F(FileExplorerTest, BootFromFileWalksIntoFoldersListsLoadersAndBootsTheOneChosen) {
  // The maintenance manager, Boot From File, the volume, the folder EFI, back up with ".." (the highlight keeps
  // its place in each new list), then tool.efi; the failed boot ends the walk.
  Script({TO_MAINTENANCE, ENTER, std::string(DOWN) + DOWN + DOWN, ENTER, ENTER, ENTER, DOWN, ENTER, DOWN, ENTER, ESC,
          ENTER});
  FrontPageRun(0xFFFF, TRUE);
  ASSERT_EQ(Screens.size(), 12u);
  EXPECT_THAT(Screens[4], HasSubstr("TOOLS, [PciRoot(0x0)/Pci(0x6,0x0)]")) << Screens[4];
  const std::string& Root = Screens[5];
  EXPECT_THAT(Root, HasSubstr("<EFI>")) << Root;
  EXPECT_THAT(Root, HasSubstr("tool.efi"));
  EXPECT_THAT(Root, HasSubstr("old.EFI.bak")) << "any name with .efi in it is listed";
  EXPECT_THAT(Root, Not(HasSubstr("notes.txt")));
  EXPECT_THAT(Screens[7], HasSubstr("<BOOT>")) << Screens[7];
  EXPECT_THAT(Screens[7], HasSubstr("<..>"));
  EXPECT_THAT(Screens[8], HasSubstr("tool.efi")) << "back at the root\n" << Screens[8];
  EXPECT_THAT(Screens[10], HasSubstr("Boot From File")) << "the maintenance manager again\n" << Screens[10];
  // The count goes up and down as the walk opens and closes files, so anything but 0 means that a
  // folder was left open.
  EXPECT_EQ(Volume.OpenFiles, 0) << "every folder the walk opened is closed again";
}

TEST_F(FileExplorerTest, AnOptionIsAddedForTheChosenFileOnlyWhenCommitted) {
  const auto NewOptions = [&] {
    std::vector<UINT16> Order = GetOrder();
    return Order;
  };
  const std::vector<UINT16> Before = NewOptions();
  // Boot Options, Add Boot Option, the volume, tool.efi, its description, then Commit (or, one further down,
  // Discard); the maintenance manager's main page again, the front page, Continue.
  auto Steps = [&](const std::string& Last) {
    return std::vector<std::string>{TO_MAINTENANCE,
                                    ENTER,
                                    ENTER,
                                    DOWN,
                                    ENTER,
                                    ENTER,
                                    std::string(DOWN) + DOWN,
                                    ENTER,
                                    ENTER,
                                    "My Tool\r",
                                    std::string(DOWN) + DOWN + Last,
                                    ENTER,
                                    ESC,
                                    ENTER};
  };
  // The discarding run comes first, so BootOrder is unchanged when the second run starts, and
  // Before serves both comparisons.
  Script(Steps(DOWN));  // Discard
  FrontPageRun(0xFFFF, TRUE);
  EXPECT_EQ(NewOptions(), Before) << "a discarded description adds nothing";
  ASSERT_EQ(Screens.size(), 14u);
  EXPECT_THAT(Screens[10], HasSubstr("Modify Boot Option Description")) << Screens[10];
  EXPECT_THAT(Screens[10], HasSubstr("tool.efi")) << "the page names the file chosen";
  EXPECT_THAT(Screens[10], HasSubstr("Input the description      My Tool"));
  Script(Steps(""));  // Commit
  FrontPageRun(0xFFFF, TRUE);
  const std::vector<UINT16> After = NewOptions();
  ASSERT_EQ(After.size(), Before.size() + 1) << "\n" << (Screens.size() > 8 ? Screens[8] : "");
  // The new option is expected at the end of BootOrder, behind the options that were there
  // already.
  const UINT16 Added = After.back();
  EXPECT_EQ(Description(Added), u"My Tool");
  // Nine characters hold "Boot", four hex digits and the null.
  CHAR16 Name[9];
  FormatSPrint(Name, sizeof(Name), u"Boot%04X", Added);
  const Bytes Option = GetVar(reinterpret_cast<const char16_t*>(Name));
  const Bytes File = FileNode(u"\\tool.efi");
  // The file node is looked for at any place in the option, as the header, the description and the
  // volume's part of the path may stand before it.
  EXPECT_NE(std::search(Option.begin(), Option.end(), File.begin(), File.end() - 4), Option.end())
      << "the option points at the chosen file";
}

// A driver whose form set holds a question of every kind, with its store and every configuration it was given.
struct QUESTIONS_DRIVER {
  // The block that the form's questions read and write. The browser works on its own copy, and
  // this one changes when a configuration is routed, so its fields show what was really saved.
  ANSWERS_STORE Store{};
  std::vector<std::u16string> Routed;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access{Extract, Route, Callback};
  static QUESTIONS_DRIVER* The;
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request, EFI_STRING* Progress,
                                   EFI_STRING* Results) {
    // The form browser asks for the current answers here: the store is turned into a configuration
    // string with the parts that Request names.
    return LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Request, reinterpret_cast<UINT8*>(&The->Store),
                                              sizeof(The->Store), Results, Progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                                 EFI_STRING* Progress) {
    // Recorded before it is applied, so the number of entries tells how often the browser saved,
    // even if applying a string were to fail.
    The->Routed.emplace_back(reinterpret_cast<const char16_t*>(Configuration));
    // ConfigToBlock takes the size of the store here and writes a value back to it, so it needs a
    // variable of its own.
    UINTN Size = sizeof(The->Store);
    return LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&The->Store),
                                              &Size, Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                    EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
};
QUESTIONS_DRIVER* QUESTIONS_DRIVER::The = nullptr;

class QuestionsTest : public SetupPagesTest {
 protected:
  void SetUp() override {
    SetupPagesTest::SetUp();
    if (HasFatalFailure()) return;
    // Set before the protocol is installed, because its functions reach the driver through this
    // pointer.
    QUESTIONS_DRIVER::The = &Driver;
    Driver.Store.Count = 10;
    for (UINT8 Index = 0; Index < 3; ++Index) Driver.Store.Order[Index] = UINT8(Index + 1);
    // These values sit at edges that the key test crosses: 31 March becomes a date in April, which
    // has 30 days, and the hour 23 is raised by one.
    Driver.Store.Day = {2024, 3, 31};
    Driver.Store.Clock = {23, 59, 7};
    Handle = NewHandleWithPath(PathOf({PciRootNode(), PciNode(8)}));
    // The config access protocol goes on the same handle that the package list is added for. This
    // is how the browser gets from the questions to this store, so it is in place before the forms
    // are.
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             &Driver.Access),
              EFI_SUCCESS);
    Hii = HiiPackageListAdd(&DRIVER_LIST, Handle, SetupPagesTestStrings, QuestionsForms, nullptr);
    ASSERT_NE(Hii, nullptr);
  }
  void TearDown() override {
    // The forms go before the protocol they depend on, and both before the base class counts pool
    // blocks. The checks for null cover a set-up that stopped halfway.
    if (Hii) HiiPackageListRemove(Hii);
    if (Handle) Bs()->UninstallProtocolInterface(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Driver.Access);
    SetupPagesTest::TearDown();
  }
  QUESTIONS_DRIVER Driver;
  EFI_HANDLE Handle = nullptr;
  EFI_HII_HANDLE Hii = nullptr;
};

// Three steps down from Continue is the Device Manager, which lists the driver's form set.
const std::string TO_QUESTIONS = std::string(DOWN) + DOWN + DOWN;

TEST_F(QuestionsTest, EveryKindOfQuestionIsEnteredByKeysAndF10SavesThem) {
  // After the form set is opened, each DOWN moves to the next question, or the next field. A count
  // of 160 brings up a warning, which takes an Enter of its own. For the order list, two steps
  // down reach the third entry and "+" moves it up by one, so {1, 2, 3} becomes {1, 3, 2}.
  Script({TO_QUESTIONS, ENTER, ENTER,
          " ",  // Flag
          DOWN,         ENTER, "160\r",
          ENTER,                          // Count, past the warning
          DOWN,         ENTER, "Disk\r",  // Name
          DOWN,         ENTER, "4\r",     // Day: the month
          DOWN,         "+",              // Clock: the hour
          DOWN,         ENTER, std::string(DOWN) + DOWN,
          "+\r",  // Order: Shell before Network
          DOWN,         ENTER, "word1\r",
          "word1\r",          // Secret, twice
          "\x1b[21~",   "y",  // F10 and its confirmation
          ESC,          ESC,   ENTER});
  FrontPageRun(0xFFFF, TRUE);
  // The screens joined with their numbers, for the message if nothing was saved and for the checks
  // on the whole run below.
  std::string All;
  for (size_t Index = 0; Index < Screens.size(); ++Index) All += std::to_string(Index) + ":\n" + Screens[Index];
  ASSERT_FALSE(Driver.Routed.empty()) << All;
  // The store is packed: its fields are read through copies.
  const ANSWERS_STORE Saved = Driver.Store;
  UINT16 Count;
  std::memcpy(&Count, &Saved.Count, sizeof(Count));
  // Copies a fixed number of characters out of the packed store and cuts them at the first null. A
  // field that is full and has no null comes back whole.
  auto Text = [](const void* Field, size_t Chars) {
    std::u16string Out(Chars, u'\0');
    std::memcpy(Out.data(), Field, Chars * sizeof(char16_t));
    return Out.substr(0, Out.find(u'\0'));
  };
  EXPECT_EQ(Saved.Flag, 1);
  EXPECT_EQ(Count, 160);
  EXPECT_EQ(Text(reinterpret_cast<const UINT8*>(&Saved) + offsetof(ANSWERS_STORE, Name), 9), u"Disk");
  EXPECT_EQ(Saved.Day.Month, 4);
  // The keys changed the month alone. The day went from 31 to 30 because April has no 31st.
  EXPECT_EQ(Saved.Day.Day, 30) << "the day kept within its month";
  // One step up from 23 wraps to 0.
  EXPECT_EQ(Saved.Clock.Hour, 0);
  EXPECT_EQ(std::vector<UINT8>(Saved.Order, Saved.Order + 3), (std::vector<UINT8>{1, 3, 2}));
  EXPECT_EQ(Text(reinterpret_cast<const UINT8*>(&Saved) + offsetof(ANSWERS_STORE, Secret), 9), u"word1");
  EXPECT_THAT(All, HasSubstr("That is a lot"));
  // Looked for on all saved screens, since the password could show while it is typed, when it is
  // repeated or in the form afterwards.
  EXPECT_THAT(All, Not(HasSubstr("word1"))) << "a password shows as stars";
}

TEST_F(QuestionsTest, EscWithUnsavedChangesAsksAndF9PutsTheDefaultsBack) {
  const char* F9 = "\x1b[20~";
  // Reads the store at the time of the call, through a copy because the structure is packed.
  auto Count = [&] {
    UINT16 Value;
    std::memcpy(&Value, &Driver.Store.Count, sizeof(Value));
    return Value;
  };
  // The store starts at 33, which is neither the default nor a value typed below. A 10 at the end
  // can therefore come from F9 alone, and not from the stored value being loaded again.
  Driver.Store.Count = 33;
  // Count 50, Esc and No: nothing is saved. Count 70, F9 (confirmed): 10 again; Esc and Yes: saved.
  Script({TO_QUESTIONS, ENTER, ENTER, DOWN, ENTER, "50\r", ESC, "n", ENTER, DOWN, ENTER, "70\r", F9, "y", ESC, "y", ESC,
          ENTER});
  FrontPageRun(0xFFFF, TRUE);
  std::string All;
  for (size_t Index = 0; Index < Screens.size(); ++Index) All += std::to_string(Index) + ":\n" + Screens[Index];
  ASSERT_EQ(Screens.size(), 18u) << All;
  EXPECT_THAT(Screens[7], HasSubstr("Changes have not saved.")) << Screens[7];
  // Had the answer "n" saved as well, two configurations would have been routed.
  EXPECT_EQ(Driver.Routed.size(), 1u) << "only the second exit saved\n" << All;
  EXPECT_EQ(Count(), 10) << "the default that F9 put back";
  EXPECT_THAT(Screens[14], HasSubstr("[10]")) << Screens[14];
}

}  // namespace
