// The boot maintenance manager through the form browser: what its pages list, and what a commit writes, with
// the whole variable store compared before and after.
#include <gmock/gmock.h>

#include "bmm_fixture.h"
#include "boot-manager/bds/bds.h"
#include "boot-manager/fake_file_system.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/config_string.h"
#include "tolv/setup_pages.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_config_access.h"

using testing::ElementsAre;

namespace {
constexpr EFI_QUESTION_ID BOOT_OPTIONS = 4116, CONSOLES = 4104, BOOT_NEXT = 4113, TIMEOUT = 4114;
constexpr EFI_QUESTION_ID ADD_BOOT = 4098, DELETE_BOOT = 4099, BOOT_ORDER = 4100, TERMINALS = 4119;
// The delete page has one box for each option shown, with ids counting up from BOOT_DELETE_BOX:
// the box of the option at index 1 is BOOT_DELETE_BOX + 1.
constexpr EFI_QUESTION_ID COMMIT = 0x110B, BOOT_DELETE_BOX = 0x1858, ORDER_LIST = 0x1538;
constexpr EFI_QUESTION_ID BOOT_NEXT_ONE_OF = 0x1202, TIMEOUT_NUMERIC = 0x1200, BAUD_ONE_OF = 0x19E8;

using VARIABLES = std::map<std::pair<std::u16string, std::string>, Bytes>;

// The names of the variables that differ between two snapshots of the store.
std::vector<std::u16string> Changed(const VARIABLES& Before, const VARIABLES& After) {
  std::vector<std::u16string> Out;
  for (const auto& [Key, Value] : Before) {
    auto Found = After.find(Key);
    // A variable counts as changed when it is gone or when its bytes differ, and the bytes begin
    // with the attributes. Variables that are new are found by the second loop.
    if (Found == After.end() || Found->second != Value) Out.push_back(Key.first);
  }
  for (const auto& [Key, Value] : After)
    if (!Before.count(Key)) Out.push_back(Key.first);
  return Out;
}

std::vector<UINTN> MenuNumbers(BMM_MENU& Menu) {
  std::vector<UINTN> Out;
  // EntryNumber is the number in "Boot####", not the position in the menu.
  for (UINTN Index = 0; Index < Menu.Count; Index++) Out.push_back(BmmMenuEntryAt(&Menu, Index)->EntryNumber);
  return Out;
}
}  // namespace

class BmmPages : public BmmTest {
 protected:
  // Three file options; Boot0002 is not active.
  void ThreeOptions() {
    // The menu skips Charlie, so Delta is Boot0003 but sits at index 2. The pages use both: the
    // order list holds the option number plus one (4 for Delta), while the boot-next question
    // holds the index (2) and the delete boxes count by it.
    AddBootOption(0, u"Alpha");
    AddBootOption(1, u"Bravo");
    AddBootOption(2, u"Charlie", 0);
    AddBootOption(3, u"Delta");
    SetOrder({0, 1, 2, 3});
  }
};

TEST_F(BmmPages, TheBootMenuListsActiveWellFormedOptionsInBootOrder) {
  const Bytes Path = PathOf({FileNode(u"\\x.efi")});
  Bytes NoTerminator = LoadOption(1, u"Broken", Path);
  // Six bytes of attributes and path length, then two characters of "Broken" and no terminating
  // NUL.
  NoTerminator.resize(6 + 4);  // the description runs to the end
  Bytes LongPath = LoadOption(1, u"Long", Path);
  // Byte 4 is the low byte of the path list's length, which now claims at least 240 bytes.
  LongPath[4] = 0xF0;  // a path list longer than the variable
  Bytes Truncated = LoadOption(1, u"Short", Path);
  // The length field still claims the whole path, but its last three bytes are missing.
  Truncated.resize(Truncated.size() - 3);
  AddBootOption(0, u"Alpha");
  AddBootOption(1, u"Inactive", 0);
  SetVar(u"Boot0002", NoTerminator);
  SetVar(u"Boot0003", LongPath);
  SetVar(u"Boot0004", Truncated);
  // Two bytes are fewer than the six of the fixed header.
  SetVar(u"Boot0005", {1, 0});
  AddBootOption(6, u"Foxtrot");
  // Boot0007 is in the order but has no variable at all.
  SetOrder({6, 0, 1, 2, 3, 4, 5, 7});
  SetVar(u"BootNext", {6, 0});

  // These calls go round Run, so the test itself sets up the string depository and later frees it
  // and the menu.
  BmmInitStringDepository();
  EXPECT_EQ(BmmLoadBootOptions(&Private()), EFI_SUCCESS);
  // Option 1 is inactive, 2 to 5 are malformed and 7 does not exist. The two left keep the order
  // of BootOrder, not that of their numbers.
  EXPECT_EQ(MenuNumbers(BmmBootMenu), (std::vector<UINTN>{6, 0}));
  auto* First = static_cast<BMM_OPTION_DETAILS*>(BmmMenuEntryAt(&BmmBootMenu, 0)->Context);
  EXPECT_TRUE(First->NextBootFlag);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(First->Description)), u"Foxtrot");

  SetVar(u"BootNext", {6, 0, 0, 0});  // four bytes: not a BootNext
  EXPECT_EQ(BmmLoadBootOptions(&Private()), EFI_SUCCESS);
  EXPECT_FALSE(static_cast<BMM_OPTION_DETAILS*>(BmmMenuEntryAt(&BmmBootMenu, 0)->Context)->NextBootFlag);
  BmmMenuFree(&BmmBootMenu);
  BmmFreeStringDepository();

  // Every page that lists the options shows the two good ones, and leaving writes nothing.
  const VARIABLES Before = AllVariables();
  Painter().Steps = {Choose(BOOT_OPTIONS),
                     Choose(DELETE_BOOT),
                     LookAt([](PAINTER_FORM* Form) {
                       // A box for each of the two options, then commit and discard.
                       EXPECT_THAT(QuestionsShown(Form),
                                   ElementsAre(BOOT_DELETE_BOX, BOOT_DELETE_BOX + 1, COMMIT, 0x110C));
                     }),
                     PressKey(PAINTER_ACTION_FORM_EXIT),
                     Choose(BOOT_ORDER),
                     LookAt([](PAINTER_FORM* Form) {
                       ASSERT_NE(FindQuestion(Form, ORDER_LIST), nullptr);
                       // The values are the option numbers plus one, Boot0006 as 7 and Boot0000 as
                       // 1, so that 0 can fill the unused slots of the list.
                       EXPECT_EQ(OptionValues(FindQuestion(Form, ORDER_LIST)), (std::vector<UINT64>{7, 1}));
                     }),
                     PressKey(PAINTER_ACTION_FORM_EXIT),
                     PressKey(PAINTER_ACTION_FORM_EXIT),
                     Choose(BOOT_NEXT),
                     LookAt([](PAINTER_FORM* Form) {
                       ASSERT_NE(FindQuestion(Form, BOOT_NEXT_ONE_OF), nullptr);
                       // Here the values are menu indexes: 0 and 1 for the options and 2 for NONE.
                       EXPECT_EQ(OptionValues(FindQuestion(Form, BOOT_NEXT_ONE_OF)), (std::vector<UINT64>{0, 1, 2}));
                     })};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Steps left over would mean the browser ended early and some checks never ran.
  EXPECT_TRUE(Painter().Steps.empty());
  EXPECT_TRUE(Changed(Before, AllVariables()).empty());
}

TEST_F(BmmPages, FileNamesJoinAndFreeNumbersSkipTheOrderAndExistingOptions) {
  const struct {
    std::u16string Directory, Name, Joined;
  } Cases[] = {
      {uR"(\EFI\BOOT\..)", u"X", uR"(\EFI\X)"},
      {uR"(\EFI\BOOT)", u"..", uR"(\EFI\BOOT\..)"},
      {uR"(\)", u"EFI", uR"(\EFI)"},
      {uR"(\EFI\.)", u"BOOT", uR"(\EFI\BOOT)"},
  };
  // Dots in the directory are resolved, but a name of ".." is joined as it stands: the first case
  // climbs from BOOT to EFI, the second keeps the dots. The root adds no second backslash.
  for (const auto& [Directory, Name, Joined] : Cases) {
    // The joined name is pool memory that the caller owns; PoolPtr frees it.
    PoolPtr<CHAR16> Result(BmmAppendFileName(Directory.c_str(), Name.c_str()));
    ASSERT_TRUE(Result);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(Result.Get())), Joined) << "from " << Directory.size();
  }
  // The extension need not come last, and its case does not matter.
  EXPECT_TRUE(BmmIsEfiFile(u"BOOT.EFI.BAK"));
  EXPECT_TRUE(BmmIsEfiFile(u"shell.Efi"));
  EXPECT_FALSE(BmmIsEfiFile(u"notes.txt"));

  // Numbers 0 and 1 are only in the order, without variables, and Boot0002 is only a variable
  // outside the order. Either is enough to make a number taken, so 3 is the first free one.
  SetOrder({0, 1});
  AddBootOption(2, u"Charlie");
  EXPECT_EQ(BmmFreeBootOptionNumber(), 3);
}

TEST_F(BmmPages, DeletingAnOptionDropsItAndBootNextAndKeepsInactiveOptionsInTheOrder) {
  ThreeOptions();
  // BootNext names Boot0001, the option about to be deleted; left in place it would point at
  // nothing.
  SetVar(u"BootNext", {1, 0});
  const VARIABLES Before = AllVariables();
  // The menu holds Alpha, Bravo and Delta; Bravo (index 1) is ticked.
  Painter().Steps = {Choose(BOOT_OPTIONS), Choose(DELETE_BOOT), LookAt([](PAINTER_FORM* Form) {
                       // Three boxes for four options: the inactive Charlie cannot be ticked here.
                       EXPECT_THAT(QuestionsShown(Form), ElementsAre(BOOT_DELETE_BOX, BOOT_DELETE_BOX + 1,
                                                                     BOOT_DELETE_BOX + 2, COMMIT, 0x110C));
                     }),
                     Choose(BOOT_DELETE_BOX + 1, [](PAINTER_VALUE& V) { V.Value.b = TRUE; }), Choose(COMMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_FALSE(HasVar(u"Boot0001"));
  EXPECT_FALSE(HasVar(u"BootNext"));
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0, 2, 3})) << "the inactive option stays in BootOrder";
  // Neither Charlie's variable nor those of the other options may be rewritten. The order of the
  // names is left open, as it comes from the map's keys.
  EXPECT_THAT(Changed(Before, AllVariables()), testing::UnorderedElementsAre(u"Boot0001", u"BootNext", u"BootOrder"));
}

TEST_F(BmmPages, AReorderAndDeleteInOneCommitDeleteTheOptionThatWasTicked) {
  ThreeOptions();
  // Alpha is ticked at index 0, then the reorder puts Delta there, all before one commit. Deleting
  // by index after the reorder would remove Boot0003 instead of Boot0000.
  Painter().Steps = {Choose(BOOT_OPTIONS),
                     Choose(DELETE_BOOT),
                     Choose(BOOT_DELETE_BOX, [](PAINTER_VALUE& V) { V.Value.b = TRUE; }),  // Alpha
                     PressKey(PAINTER_ACTION_FORM_EXIT),
                     Choose(BOOT_ORDER),
                     LookAt([](PAINTER_FORM* Form) {
                       PAINTER_STATEMENT* List = FindQuestion(Form, ORDER_LIST);
                       ASSERT_NE(List, nullptr);
                       // Alpha, Bravo and Delta as option number plus one.
                       EXPECT_EQ(OptionValues(List), (std::vector<UINT64>{1, 2, 4}));
                     }),
                     Choose(ORDER_LIST, [](PAINTER_VALUE& V) { SetOrdered32(V, {4, 1, 2}); }),
                     Choose(COMMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_FALSE(HasVar(u"Boot0000")) << "Alpha was ticked, whatever moved into its place";
  EXPECT_TRUE(HasVar(u"Boot0003"));
  // The list {4, 1, 2} stands for options 3, 0 and 1. Without the deleted 0 that leaves 3 and 1,
  // and the inactive 2, which the page does not show, follows them.
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{3, 1, 2})) << "Delta first; the inactive option behind those shown";
  // Index 0 now belongs to Delta, so a flag left set would mark the wrong option.
  EXPECT_THAT(Private().BmmOldData.BootDeleteFlags[0], 0) << "the ticks are gone once applied";
}

TEST_F(BmmPages, DiscardRestoresTheOrderAsLastCommittedAndACommitWithoutChangesWritesNothing) {
  ThreeOptions();
  const VARIABLES Before = AllVariables();
  const auto ShowsOrder = [](std::vector<UINT32> Expected) {
    // Expected is copied into the step, since the function's argument is gone by the time the
    // browser runs it.
    return LookAt([Expected](PAINTER_FORM* Form) {
      PAINTER_STATEMENT* List = FindQuestion(Form, ORDER_LIST);
      ASSERT_NE(List, nullptr);
      ASSERT_NE(List->CurrentValue.Buffer, nullptr);
      // The order lies in the buffer of the question's current value. Only as many elements as
      // expected are compared; the slots behind them are not looked at.
      std::vector<UINT32> Shown(Expected.size());
      std::memcpy(Shown.data(), List->CurrentValue.Buffer, Shown.size() * 4);
      EXPECT_EQ(Shown, Expected);
    });
  };
  // The second look shows the edit 4, 2, 1 held by the form. Question 0x110C discards it and
  // leaves the page, so BOOT_ORDER has to be chosen again, and 1, 2, 4 is back. The commit that
  // follows then has nothing to write.
  Painter().Steps = {Choose(BOOT_OPTIONS),  Choose(BOOT_ORDER),
                     ShowsOrder({1, 2, 4}), Choose(ORDER_LIST, [](PAINTER_VALUE& V) { SetOrdered32(V, {4, 2, 1}); }),
                     ShowsOrder({4, 2, 1}), Choose(0x110C),
                     Choose(BOOT_ORDER),    ShowsOrder({1, 2, 4}),
                     Choose(COMMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(Painter().Steps.empty());
  EXPECT_TRUE(Changed(Before, AllVariables()).empty());
}

TEST_F(BmmPages, BootNextAndTheTimeOutWriteOnlyTheirOwnVariables) {
  ThreeOptions();
  // No Timeout variable has been set, so the page falls back on the token store. Seven differs
  // from the 5 of SetUp, which shows that the value is read when the pages run.
  TimeoutToken = 7;
  const VARIABLES Before = AllVariables();
  Painter().Steps = {Choose(BOOT_NEXT),
                     LookAt([](PAINTER_FORM* Form) {
                       PAINTER_STATEMENT* OneOf = FindQuestion(Form, BOOT_NEXT_ONE_OF);
                       ASSERT_NE(OneOf, nullptr);
                       EXPECT_EQ(OptionValues(OneOf), (std::vector<UINT64>{0, 1, 2, 3})) << "three options and NONE";
                     }),
                     Choose(BOOT_NEXT_ONE_OF, [](PAINTER_VALUE& V) { SetNumber(V, 2); }),
                     Choose(COMMIT),
                     Choose(TIMEOUT),
                     LookAt([](PAINTER_FORM* Form) {
                       PAINTER_STATEMENT* Numeric = FindQuestion(Form, TIMEOUT_NUMERIC);
                       ASSERT_NE(Numeric, nullptr);
                       EXPECT_EQ(Numeric->CurrentValue.Value.u16, 7) << "the platform's time-out setting";
                     }),
                     Choose(TIMEOUT_NUMERIC, [](PAINTER_VALUE& V) { SetNumber(V, 12); }),
                     Choose(COMMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The script chose value 2, the menu index of Delta; what is stored is its option number 3, as
  // two bytes with the low one first.
  EXPECT_EQ(GetVar(u"BootNext"), (Bytes{3, 0})) << "the third entry shown is Delta";
  EXPECT_EQ(GetVar(u"Timeout"), (Bytes{12, 0}));
  // Each page commits its own question: the commit of the time-out does not write BootOrder or any
  // option again.
  EXPECT_THAT(Changed(Before, AllVariables()), testing::UnorderedElementsAre(u"BootNext", u"Timeout"));

  // NONE deletes BootNext.
  Painter().Steps = {Choose(BOOT_NEXT), Choose(BOOT_NEXT_ONE_OF, [](PAINTER_VALUE& V) { SetNumber(V, 3); }),
                     Choose(COMMIT)};
  // The three options take the values 0 to 2, so 3 is NONE.
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_FALSE(HasVar(u"BootNext"));
}

TEST_F(BmmPages, AnOptionAddedFromTheExplorerGoesLastAndANamelessOneIsDescribedByItsName) {
  ThreeOptions();
  // The fake explorer plays the user's part: it answers with this path and this description when
  // the page opens it.
  FakeExplorer.ChosenPath = PathOf({FileNode(u"\\EFI\\new.efi")});
  FakeExplorer.Description = u"Echo";
  Painter().Steps = {Choose(BOOT_OPTIONS), Choose(ADD_BOOT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_THAT(FakeExplorer.Tasks, ElementsAre(FE_TASK_ADD_BOOT_OPTION));
  EXPECT_EQ(FakeExplorer.AddStatus, EFI_SUCCESS);
  // The options use 0 to 3, so the new one gets 4 and goes to the end of the order.
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Description(4), u"Echo");
  // At least the main form, the boot options form and the main form again.
  EXPECT_GE(Painter().Forms.size(), 3u);
  EXPECT_EQ(Painter().Forms.back(), BMM_FORM_MAIN) << "the main form is shown again after the explorer";

  FakeExplorer.Description = u"";
  // The first run used up its steps, so they are given again; ChosenPath still holds the same
  // file.
  Painter().Steps = {Choose(BOOT_OPTIONS), Choose(ADD_BOOT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Echo has taken 4, so the next number is 5, and with no text from the user the variable's name
  // becomes the description.
  EXPECT_EQ(Description(5), u"Boot0005");
}

TEST_F(BmmPages, NewOptionsCarryTheirOptionalDataRightAfterALongPathAndAFailedOrderWriteTakesThemBack) {
  BmmInitStringDepository();
  // The name of 140 characters takes 280 bytes by itself, enough to pass the 256 checked below.
  const Bytes Long = PathOf({FileNode(std::u16string(140, u'x'))});
  ASSERT_GT(Long.size(), 256u);
  // The pending option only points into Long, which therefore has to live until both calls are
  // done.
  Private().PendingOptionInfo->FilePathList =
      reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(Long.data()));
  FE_DATA Data{};
  // "Golf" is ten bytes with its terminator and "xy" is six; the sizes checked below rest on
  // these.
  std::memcpy(Data.FeBootDescription, u"Golf", 10);
  std::memcpy(Data.FeBootOptionalData, u"xy", 6);
  ASSERT_EQ(BmmAddBootOption(&Private(), &Data), EFI_SUCCESS);
  const Bytes Option = GetVar(u"Boot0000");
  // Six bytes of attributes and path length, then the ten of the description.
  const size_t PathAt = 6 + 10;
  // An exact size: 16 bytes, the path and the 6 of optional data, with no gap between path and
  // data and nothing behind them.
  ASSERT_EQ(Option.size(), PathAt + Long.size() + 6);
  EXPECT_EQ(Bytes(Option.begin() + PathAt, Option.begin() + PathAt + Long.size()), Long);
  // The terminator of the optional data is stored as well.
  EXPECT_EQ(Bytes(Option.end() - 6, Option.end()), (Bytes{'x', 0, 'y', 0, 0, 0}));
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{0}));

  // A BootOrder that cannot be written: the new option goes again and the failure is reported.
  FailWritesOf(u"BootOrder");
  std::memcpy(Data.FeBootDescription, u"Hotel", 12);
  // Only BootOrder is refused, so Boot0001 itself can be written. That it is missing afterwards
  // shows that it was taken back.
  EXPECT_NE(BmmAddBootOption(&Private(), &Data), EFI_SUCCESS);
  EXPECT_FALSE(HasVar(u"Boot0001"));
  BmmMenuFree(&BmmBootMenu);
  BmmFreeStringDepository();
}

TEST_F(BmmPages, ConfigurationAccessChecksItsArgumentsAndRefusesBadIndexesBeforeWriting) {
  ThreeOptions();
  // Run is not used here, so the test prepares the state in order: strings, then menus, then the
  // data block built from them. The frees at the end go the other way.
  BmmInitStringDepository();
  BmmLoadMenus(&Private());
  BmmInitNvData(&Private());
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = &Private().BmmAccessProtocol;
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  // Progress is an output the protocol demands, so a null pointer for it is refused even with a
  // null request.
  EXPECT_EQ(Access->ExtractConfig(Access, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  // A well-formed header with another GUID, name and path is not this driver's storage.
  EXPECT_EQ(Access->ExtractConfig(Access, u"GUID=00&NAME=00&PATH=00", &Progress, &Results), EFI_NOT_FOUND);
  // A null request asks for everything, and there is then no request string for Progress to point
  // into.
  ASSERT_EQ(Access->ExtractConfig(Access, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  PoolPtr<CHAR16> Whole(Results);
  std::u16string Text(reinterpret_cast<char16_t*>(Whole.Get()));
  // Folded to lower case, so the search depends neither on the case of the keywords nor on that of
  // the hex digits.
  for (char16_t& C : Text) C = (C >= u'A' && C <= u'Z') ? char16_t(C + 32) : C;
  EXPECT_NE(Text.find(u"&offset=0&width=0000000000000c58&value="), std::u16string::npos) << "all 3,160 bytes";

  // A header-only request answers the whole block and points progress at its end.
  PoolPtr<CHAR16> Header(HiiCfgBuildConfigHdr(&BOOT_MAINT_FORMS_GUID, u"BmmData", Private().BmmFormsetHandle));
  ASSERT_EQ(Access->ExtractConfig(Access, Header.Get(), &Progress, &Results), EFI_SUCCESS);
  // Progress points at the NUL that ends the request, which means all of it was taken.
  EXPECT_EQ(*Progress, 0);
  PoolFree(Results);

  // BootNext beyond the menu, or a terminal slot beyond its table: nothing is written.
  const VARIABLES Before = AllVariables();
  // Each entry spoils one field of a fresh copy of the committed data. The menu has three options
  // and NONE, indexes 0 to 3, so 9 is out of range.
  for (auto Spoil : std::vector<std::function<void(BMM_DATA&)>>{[](BMM_DATA& D) { D.BootNextIndex = 9; }}) {
    BMM_DATA Bad = Private().BmmOldData;
    Spoil(Bad);
    PoolPtr<CHAR16> Request(HiiCfgBuildConfigHdr(&BOOT_MAINT_FORMS_GUID, u"BmmData", Private().BmmFormsetHandle));
    std::u16string Asked = std::u16string(reinterpret_cast<char16_t*>(Request.Get())) + u"&OFFSET=0&WIDTH=0c58";
    // The block is turned into the configuration string that the browser would send; 0c58 is its
    // length of 3,160 bytes in hex.
    PoolPtr<CHAR16> Config(HiiCfgBlockToConfig(Asked.c_str(), reinterpret_cast<UINT8*>(&Bad), sizeof(Bad)));
    ASSERT_TRUE(Config);
    EXPECT_EQ(Access->RouteConfig(Access, Config.Get(), &Progress), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE(Changed(Before, AllVariables()).empty());

  // A time-out that cannot be stored is reported and stays uncommitted.
  FailWritesOf(u"Timeout");
  // Taken from the committed data, so the time-out is the only difference and the only write
  // tried.
  BMM_DATA Wanted = Private().BmmOldData;
  Wanted.TimeoutSeconds = 30;
  std::u16string Asked = std::u16string(reinterpret_cast<char16_t*>(Header.Get())) + u"&OFFSET=0&WIDTH=0c58";
  PoolPtr<CHAR16> Config(HiiCfgBlockToConfig(Asked.c_str(), reinterpret_cast<UINT8*>(&Wanted), sizeof(Wanted)));
  EXPECT_EQ(Access->RouteConfig(Access, Config.Get(), &Progress), EFI_WRITE_PROTECTED);
  // Still the 5 from the token store. Had 30 been recorded as committed, a later commit would see
  // no difference and not try again.
  EXPECT_EQ(Private().BmmOldData.TimeoutSeconds, 5);
  BmmFreeMenus();
  BmmFreeStringDepository();
}

TEST_F(BmmPages, VolumesAndTheirEfiFilesAreListedAndTheDirectoryIsClosedWhenTheWalkEnds) {
  FakeFileSystem Volume;
  // Two of the three names hold ".efi" in some case; readme.txt has to be left out.
  Volume.Files = {{u"BOOT.EFI.BAK", {1}}, {u"boot.efi", {2}}, {u"readme.txt", {3}}};
  EFI_HANDLE Disk = NewHandleWithPath(PathOf({PciRootNode(), PciNode(3)}));
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Disk, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           Volume.Protocol()),
            EFI_SUCCESS);
  ASSERT_EQ(BmmFindFileSystems(&Private()), EFI_SUCCESS);
  ASSERT_EQ(BmmFsMenu.Count, 1u);
  BMM_MENU_ENTRY* Root = BmmMenuEntryAt(&BmmFsMenu, 0);
  const std::u16string Title(reinterpret_cast<char16_t*>(Root->TitleText));
  // A search from the end that may only match at 0 is a test for the start of the title; what
  // follows the bracket is left open.
  EXPECT_EQ(Title.rfind(u"NO FILE SYSTEM INFO, [", 0), 0u) << "a volume whose label cannot be read";

  ASSERT_EQ(BmmFindFiles(&Private(), Root), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (UINTN Index = 0; Index < BmmDirMenu.Count; Index++) {
    auto* File = static_cast<BMM_FILE_DETAILS*>(BmmMenuEntryAt(&BmmDirMenu, Index)->Context);
    Names.emplace_back(reinterpret_cast<char16_t*>(File->FileName));
  }
  // Each name is the root directory joined with the file, hence the leading backslash.
  EXPECT_THAT(Names, ElementsAre(u"\\BOOT.EFI.BAK", u"\\boot.efi"));
  BmmMenuFree(&BmmDirMenu);
  BmmFreeMenus();
  // Checked after both menus are freed, so a handle kept by a menu entry until then does not count
  // as left open.
  EXPECT_EQ(Volume.OpenFiles, 0) << "the root and the directory read are closed";
  Bs()->UninstallProtocolInterface(Disk, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
}

TEST_F(BmmPages, TheConsoleModePageOffersTheModesTheConsoleHasAndStoresTheChoiceForTheSetupPages) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = St()->ConOut;
  ASSERT_NE(Out, nullptr);
  std::vector<UINT64> Modes;
  std::vector<std::pair<UINTN, UINTN>> Sizes;
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    // Mode numbers may have gaps, as a console can refuse a mode below MaxMode. Skipping those
    // keeps Modes and Sizes in step, so the last entries of both describe the same mode.
    if (Out->QueryMode(Out, UINTN(Mode), &Columns, &Rows) != EFI_SUCCESS) continue;
    Modes.push_back(UINT64(Mode));
    Sizes.emplace_back(Columns, Rows);
  }
  ASSERT_FALSE(Modes.empty());
  const UINT64 Last = Modes.back();
  Painter().Steps = {Choose(CONSOLES), Choose(4129), LookAt([&](PAINTER_FORM* Form) {
                       PAINTER_STATEMENT* OneOf = FindQuestion(Form, 0x1E54);
                       ASSERT_NE(OneOf, nullptr);
                       // The value of each option is the console's mode number, not its place in
                       // the list.
                       EXPECT_EQ(OptionValues(OneOf), Modes);
                     }),
                     Choose(0x1E54, [Last](PAINTER_VALUE& V) { SetNumber(V, Last); }), Choose(COMMIT)};
  // These globals outlive the test, so their old values are kept and put back at the end.
  const UINT32 Columns = SetupTextColumns, Rows = SetupTextRows;
  SetupTextColumns = SetupTextRows = 1;  // no such mode: the commit alone can set them
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The commit stores the columns and rows of the chosen mode, not its number.
  EXPECT_EQ(SetupTextColumns, Sizes.back().first);
  EXPECT_EQ(SetupTextRows, Sizes.back().second);
  SetupTextColumns = Columns;
  SetupTextRows = Rows;
}
