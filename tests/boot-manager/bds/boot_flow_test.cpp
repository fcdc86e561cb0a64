// The boot flow: the order in which the loop tries options, what it does with "BootNext", and the checks on
// the global variables, the languages and the console variables at start-up.
#include <gmock/gmock.h>

#include <csetjmp>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "boot-manager/consoles/consoles.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_database.h"

// The front page of the boot flow, in this test: it counts its visits and leaves the loop at the first one.
namespace {
// OnePass arms this jump target just before it enters the loop, and FrontPageRun jumps to it. The
// target is good only while OnePass is still running, so a test must reach the loop through
// OnePass.
std::jmp_buf FrontPageExit;
int FrontPageVisits = 0;
}  // namespace

// These three functions stand outside the unnamed namespace because the boot code, built as other
// translation units, has to link to them.
EFI_STATUS FrontPageInit(BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS BdsSwitchConsoleMode(BOOLEAN) { return EFI_SUCCESS; }
// The visit is counted before the jump, because longjmp does not return. The value 1 makes setjmp
// in OnePass come back non-zero, so the loop is not entered a second time.
void FrontPageRun(UINT16, BOOLEAN) {
  FrontPageVisits++;
  std::longjmp(FrontPageExit, 1);
}

namespace {

// Nothing answers on these paths, so every boot fails.
const Bytes NOWHERE_1 = PathOf({PciRootNode(), PciNode(9), FileNode(u"\\one.efi")});
const Bytes NOWHERE_2 = PathOf({PciRootNode(), PciNode(10), FileNode(u"\\two.efi")});
const Bytes NOWHERE_3 = PathOf({PciRootNode(), PciNode(11), FileNode(u"\\three.efi")});

class BootFlowTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    FrontPageVisits = 0;
    // The first argument of LoadOption becomes the option's attributes, where bit 0 marks it
    // active. Boot0002 gets 0 and still stands in BootOrder, so its absence from the results shows
    // that the loop skips it.
    SetVar(u"Boot0001", LoadOption(1, u"First", NOWHERE_1));
    SetVar(u"Boot0002", LoadOption(0, u"Inactive", NOWHERE_2));
    SetVar(u"Boot0003", LoadOption(1, u"Third", NOWHERE_3));
    SetOrder({1, 2, 3});
  }
  // Runs one pass of the loop up to the front page, with BootNext as given (none when empty).
  std::vector<std::string> OnePass(const Bytes& BootNext) {
    // An empty argument writes no variable at all, which is a different case from a BootNext of
    // the wrong size.
    if (!BootNext.empty()) SetVar(u"BootNext", BootNext);
    // The loop is entered directly here, so the value and its size must be put in the two globals
    // first. A BootNext written after this line would not be in them for the pass.
    BdsBootNext = BootOptReadVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, &BdsBootNextSize);
    SkipCensus();  // the jump out of the loop leaves its list behind
    // The first return of setjmp is 0 and starts the loop; the jump from the front page returns 1
    // and falls through to the code below. Failed and Screen are built only after that, so the
    // jump does not cross their lifetimes.
    if (setjmp(FrontPageExit) == 0) BdsBootLoop();
    std::vector<std::string> Failed;
    const std::string Screen = ConsoleOutput();
    // Each failed boot leaves its description on the screen after this text. The text is 13
    // characters long, so for "Boot Failed. First" followed by a carriage return the name starts
    // at At + 13 and ends before the return, giving "First".
    for (size_t At = Screen.find("Boot Failed. "); At != std::string::npos; At = Screen.find("Boot Failed. ", At + 1)) {
      const size_t Start = At + 13;
      Failed.push_back(Screen.substr(Start, Screen.find('\r', Start) - Start));
    }
    return Failed;
  }
};

TEST_F(BootFlowTest, TriesActiveOptionsInOrderThenShowsTheFrontPage) {
  // All three options are in BootOrder, but the inactive second one is never attempted.
  EXPECT_THAT(OnePass({}), testing::ElementsAre("First", "Third"));
  EXPECT_EQ(FrontPageVisits, 1);
  // BootCurrent names the option being booted, so it must be gone once every attempt has failed.
  EXPECT_FALSE(HasVar(u"BootCurrent"));
}

TEST_F(BootFlowTest, BootNextGoesFirstAndIsDeleted) {
  // The bytes 3, 0 are the little-endian option number 3. BootNext does not take Boot0003 out of
  // the normal order: it is tried first, and again when its turn in BootOrder comes.
  EXPECT_THAT(OnePass({3, 0}), testing::ElementsAre("Third", "First", "Third"));
  EXPECT_FALSE(HasVar(u"BootNext"));
}

TEST_F(BootFlowTest, UnusableBootNextIsDeletedAndIgnored) {
  // Read as a load option, these bytes are attributes 1, a device path list of length 0 and an
  // empty description. The option exists and is active, yet has no path to boot from.
  SetVar(u"Boot0009", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    const char* Name;
    Bytes BootNext;
  } Cases[] = {{"one byte", {3}}, {"three bytes", {3, 0, 0}}, {"missing option", {7, 0}}, {"malformed option", {9, 0}}};
  // Expected grows with the screen: two names after the first case, four after the second, eight
  // after the last. An extra attempt caused by a bad BootNext would show up as an additional name.
  std::vector<std::string> Expected;
  for (const auto& Case : Cases) {
    // Every pass walks BootOrder alone; the screen keeps the lines of the passes before.
    Expected.insert(Expected.end(), {"First", "Third"});
    EXPECT_EQ(OnePass(Case.BootNext), Expected) << Case.Name;
    EXPECT_FALSE(HasVar(u"BootNext")) << Case.Name;
  }
  // SetUp zeroes the counter once per test, so the four cases add up to one visit each.
  EXPECT_EQ(FrontPageVisits, 4);
}

class StartupTest : public BootTest {};

TEST_F(StartupTest, OsIndicationsSurvivesOnlyWhenAcceptable) {
  const struct {
    const char* Name;
    Bytes Value;
    // Attribute value 7 is non-volatile, boot-service and runtime access together; 6 is the same
    // without non-volatile, which is enough to have the variable deleted.
    UINT32 Attributes;
    bool Survives;
  } Cases[] = {
      {"boot to firmware UI, 8 bytes, non-volatile", {1, 0, 0, 0, 0, 0, 0, 0}, 7, true},
      {"volatile", {1, 0, 0, 0, 0, 0, 0, 0}, 6, false},
      {"unsupported bit 1", {2, 0, 0, 0, 0, 0, 0, 0}, 7, false},
      {"4 bytes", {1, 0, 0, 0}, 7, false},
      {"16 bytes cannot be read into 8", Bytes(16, 0xFF), 7, true},
  };
  // The value is judged against the supported mask 9, bits 0 and 3. Value 1 lies inside the mask
  // and stays; value 2 sets bit 1, which lies outside it, and goes.
  for (const auto& Case : Cases) {
    SetVar(u"OsIndications", Case.Value, Case.Attributes);
    BdsSanitizeGlobalVariables();
    EXPECT_EQ(HasVar(u"OsIndications"), Case.Survives) << Case.Name;
    // A variable that survived is removed here, so that the next case starts from nothing.
    DeleteVar(u"OsIndications");
  }
  EXPECT_EQ(GetVar(u"OsIndicationsSupported"), (Bytes{9, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StartupTest, DamagedConsoleVariablesAreDeleted) {
  const Bytes Good = PathOf({PciRootNode(), PciNode(1)});
  SetVar(u"ConOut", Good);
  // The first node gives its length as 2, less than the 4 bytes of its own header, so no walk can
  // step over it properly even though an end node follows.
  SetVar(u"ConIn", Bytes{1, 1, 2, 0, 0x7F, 0xFF, 4, 0});
  // This node's length of 6 fills the variable exactly, leaving no end node. A walk that trusted
  // the length would go on past the data.
  SetVar(u"ErrOut", Bytes{1, 1, 6, 0, 0, 1});
  BdsSanitizeGlobalVariables();
  EXPECT_EQ(GetVar(u"ConOut"), Good);
  EXPECT_FALSE(HasVar(u"ConIn"));
  EXPECT_FALSE(HasVar(u"ErrOut"));
}

TEST_F(StartupTest, LanguagesAreRepairedToTheirDefaults) {
  // The two variables are matched differently. PlatformLang must equal a whole code, so "en-U" is
  // replaced although "en-US" starts with it. Lang is accepted on its first three letters, so
  // "engl" stays as it is, while "deu" falls back to "eng".
  const struct {
    const char* Name;
    std::u16string Variable;
    std::string Value;
    std::string After;
  } Cases[] = {
      {"listed short code", u"PlatformLang", "fr", "fr"},
      {"listed regional code", u"PlatformLang", "fr-FR", "fr-FR"},
      {"unlisted regional code", u"PlatformLang", "fr-CA", "en-US"},
      {"prefix of a code", u"PlatformLang", "en-U", "en-US"},
      {"iso code", u"Lang", "fra", "fra"},
      {"four letters starting with a code", u"Lang", "engl", "engl"},
      {"unknown iso code", u"Lang", "deu", "eng"},
  };
  for (const auto& Case : Cases) {
    SetVar(Case.Variable, Bytes(Case.Value.begin(), Case.Value.end() + 1));
    BdsInitLanguages(TRUE);
    const Bytes After = GetVar(Case.Variable);
    // The comparison includes the terminating NUL, so a repaired value must be stored with it.
    EXPECT_EQ(std::string(After.begin(), After.end()), Case.After + '\0') << Case.Name;
  }
  // Without a NUL inside the variable the value is not read past its end.
  SetVar(u"PlatformLang", Bytes{'e', 'n'});
  BdsInitLanguages(TRUE);
  EXPECT_EQ(GetVar(u"PlatformLang"), (Bytes{'e', 'n'}));
  const Bytes Codes = GetVar(u"LangCodes");
  // The three-letter codes are packed without separators, and a repeated code is kept: "eng" and
  // "fra" both appear twice. One NUL ends the whole list.
  EXPECT_EQ(std::string(Codes.begin(), Codes.end()), std::string("engfraengfra") + '\0');
}

TEST(Languages, NextCodeWalksTheList) {
  const CHAR8* Cursor = "en;fr;en-US;fr-FR";
  // The longest code in the list, "en-US", needs 6 bytes with its NUL, so 8 are enough.
  CHAR8 Code[8];
  std::vector<std::string> Codes;
  // Each call must move the cursor past the code and its semicolon. The loop ends only when the
  // cursor stands on the NUL after the last code.
  while (*Cursor) {
    BdsLangNextCode(&Cursor, Code);
    Codes.push_back(Code);
  }
  EXPECT_THAT(Codes, testing::ElementsAre("en", "fr", "en-US", "fr-FR"));
}

class ConsoleVariableTest : public BootTest {};

TEST_F(ConsoleVariableTest, AddReplacesPrefixesAndRemoveDeletesTheLastInstance) {
  // This is a messaging node of the UART kind: 15 data bytes after the 4-byte header. Its path
  // begins with the same nodes as SerialPrefix, which makes the shorter path a prefix of it.
  const Bytes Serial = PathOf({PciRootNode(), PciNode(1), Node(3, 0x0E, Bytes(15))});
  const Bytes SerialPrefix = PathOf({PciRootNode(), PciNode(1)});
  // The cast only views the bytes where they are, so the Bytes object must outlive the call.
  auto Path = [](const Bytes& B) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(B.data()); };
  // The second argument is the path to add and the third the path to remove. Giving the same path
  // as both is refused.
  EXPECT_EQ(ConsoleUpdateVariable(u"ConOut", Path(Serial), Path(Serial)), EFI_UNSUPPORTED);

  ASSERT_EQ(ConsoleUpdateVariable(u"ConOut", Path(SerialPrefix), nullptr), EFI_SUCCESS);
  ASSERT_EQ(ConsoleUpdateVariable(u"ConOut", Path(Serial), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"ConOut"), Serial);  // the prefix instance was replaced
  // Adding a path that is already there must leave one instance, not two.
  ASSERT_EQ(ConsoleUpdateVariable(u"ConOut", Path(Serial), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"ConOut"), Serial);

  ASSERT_EQ(ConsoleUpdateVariable(u"ConOutDev", Path(Serial), nullptr), EFI_SUCCESS);
  UINT32 Attributes = 0;
  UINTN Size = 0;
  // With a size of 0 this call only reports how many bytes are needed; the second call fetches the
  // data together with the attributes.
  St()->RuntimeServices->GetVariable(u"ConOutDev", &EFI_GLOBAL_VARIABLE, &Attributes, &Size, nullptr);
  Bytes Scratch(Size);
  St()->RuntimeServices->GetVariable(u"ConOutDev", &EFI_GLOBAL_VARIABLE, &Attributes, &Size, Scratch.data());
  // The value 6 is boot-service and runtime access without non-volatile, so this variable does not
  // outlast a reset.
  EXPECT_EQ(Attributes, 6u);

  // Removing the only instance deletes the variable instead of leaving an empty one. Removing it
  // once more still succeeds, so a caller need not check first.
  ASSERT_EQ(ConsoleUpdateVariable(u"ConOut", nullptr, Path(Serial)), EFI_SUCCESS);
  EXPECT_FALSE(HasVar(u"ConOut"));
  EXPECT_EQ(ConsoleUpdateVariable(u"ConOut", nullptr, Path(Serial)), EFI_SUCCESS);
}

TEST_F(ConsoleVariableTest, UnreachableInstancesLeaveTheVariable) {
  const Bytes Gone = PathOf({PciRootNode(), PciNode(30)});
  SetVar(u"ConOut", Gone);
  // A variable whose instances all fail to connect gives a different status from a variable that
  // does not exist. The second call below gets the latter, because the first one removed the dead
  // instance and with it the variable.
  EXPECT_EQ(ConsoleConnectVariable(u"ConOut"), EFI_NOT_FOUND);
  EXPECT_FALSE(HasVar(u"ConOut"));
  EXPECT_EQ(ConsoleConnectVariable(u"ConOut"), EFI_UNSUPPORTED);
}

}  // namespace

namespace {

TEST_F(StartupTest, FontPackageHoldsTheHebrewLetters) {
  // Registered by the fixture as BdsInitLanguages does: one simple-font package of 3,484 bytes.
  EFI_HII_DATABASE_PROTOCOL* Database = nullptr;
  ASSERT_EQ(Bs()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Database)),
            EFI_SUCCESS);
  UINTN Size = 0;
  // Size counts bytes, not handles. The first call, with no buffer, asks for the size, and the
  // second fills an array of that many bytes.
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Size, Handles.data()),
            EFI_SUCCESS);
  ASSERT_EQ(Handles.size(), 1u);
  Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, Handles[0], &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The list header is a 16-byte GUID and a 4-byte length; the end package is a bare 4-byte
  // package header.
  ASSERT_EQ(Size, 20u + 3484u + 4u);  // list header, the package, the end package
  Bytes List(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, Handles[0], &Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data())),
            EFI_SUCCESS);
  const UINT8* Package = List.data() + 20;
  // A package header holds a 24-bit length and then the type, so the type is byte 3; 0x07 is the
  // simple-font type.
  EXPECT_EQ(Package[3], 0x07);
  EXPECT_EQ(Package[4] | Package[5] << 8, 8);  // narrow glyphs
  EXPECT_EQ(Package[6] | Package[7] << 8, 0);  // wide glyphs
  for (int Glyph = 1; Glyph < 8; Glyph++) {
    // The glyphs start after the 4-byte package header and two 16-bit counts. A narrow glyph takes
    // 22 bytes: a 16-bit character, an attribute byte and 19 rows. Glyph 1 is therefore at offset
    // 30 and must be 0x05D0, the letter alef; glyph 7 must be 0x05D6. Glyph 0 is not compared.
    const UINT8* At = Package + 8 + 22 * Glyph;
    EXPECT_EQ(At[0] | At[1] << 8, 0x05CF + Glyph);
  }
}

}  // namespace
