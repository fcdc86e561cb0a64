// The iSCSI configuration form through its access protocol and a browser that holds the varstore: the port a
// start has seen, each question's checks with their messages, the ISID, secrets that are never shown, "Save
// Changes" and its writes, the stored list of controllers, and a port that goes while it is being edited; then
// the same form through the core's browser and FormPainter, as the keys and the screen show it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "firmware-core/boards/process/process_board.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/pool.h"
#include "libraries/hii-forms/config_string.h"
#include "network/iscsi/driver/driver_fixture.h"
#include "network/iscsi/session/iscsi_session.h"
#include "support/shell_session.h"
#include "tolv/iscsi_setup.h"
#include "uefi/hii/form_browser2.h"
#include "uefi/network/iscsi_initiator_name.h"

namespace {

// Plays the browser's part against the driver's form callbacks: a test puts text into BrowserData,
// the browser's copy of the page, runs a question's callback through Press, and then looks at the
// status, the console output and the stored variables. Each IscsiFormTest goes through ChoosePort,
// since the address questions and "Save Changes" answer EFI_NOT_FOUND while no port is chosen. Two
// further fixtures go other ways: one stores a controller list before the driver loads and looks
// at which settings are left, the other lets the core's browser draw to the console while an idle
// callback types the keys.
constexpr EFI_QUESTION_ID FIRST_PORT = 0x1000;
constexpr EFI_QUESTION_ID INITIATOR_ADDRESS = 0x103, MASK = 0x104, GATEWAY = 0x105, TARGET_ADDRESS = 0x106;
constexpr EFI_QUESTION_ID CHAP_SECRET = 0x108, REVERSE_SECRET = 0x10A, SAVE = 0x10B, TARGET_NAME = 0x10C;
constexpr EFI_QUESTION_ID BOOT_LUN = 0x10D, ISID = 0x10E, INITIATOR_NAME = 0x101;

// A record of the wrong size is reported as a failure and comes back as all zeros, so the caller's
// own checks still run and nothing is copied past either buffer.
ISCSI_PORT_CONFIG StoredConfig(const std::vector<UINT8>& Bytes) {
  ISCSI_PORT_CONFIG Config{};
  EXPECT_EQ(Bytes.size(), sizeof(Config));
  if (Bytes.size() == sizeof(Config)) std::memcpy(&Config, Bytes.data(), sizeof(Config));
  return Config;
}

// Works as StoredConfig does, for the CHAP record that is stored under its own GUID.
ISCSI_CHAP_SETTINGS StoredChap(const std::vector<UINT8>& Bytes) {
  ISCSI_CHAP_SETTINGS Chap{};
  EXPECT_EQ(Bytes.size(), sizeof(Chap));
  if (Bytes.size() == sizeof(Chap)) std::memcpy(&Chap, Bytes.data(), sizeof(Chap));
  return Chap;
}

class IscsiFormTest : public IscsiDriverTest {
 protected:
  // The driver has seen the controller (its start fails without an initiator name) and the port is chosen.
  void ChoosePort() {
    LoadDriver();
    ASSERT_EQ(Binding->Supported(Binding, Nic, nullptr), EFI_SUCCESS);
    // Start fails here and yet registers the port: that is what lets a user enter the name that is
    // asked for. The tests below rely on the port staying after this failure.
    ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_NOT_FOUND) << "no initiator name";
    ASSERT_EQ(Press(FIRST_PORT, EFI_BROWSER_ACTION_CHANGING), EFI_SUCCESS);
  }
  // Types Value into a question: the browser's copy changes, then the question's callback runs.
  template <size_t N>
  EFI_STATUS Enter(CHAR16 (&Field)[N], const std::u16string& Value, EFI_QUESTION_ID Question) {
    // Field is taken as a reference to an array, so its length N comes with it and a plain pointer
    // does not compile. The text has to be in place before Press, because the callback judges what
    // the browser holds at that moment.
    SetText(Field, Value);
    TypeKeys("\r");  // for a pop-up, should one come
    return Press(Question);
  }
  // Searches everything printed since the test began, so it only proves something for a message
  // that could not have come earlier. Tests that expect the same message again note the output's
  // size first and search from there.
  bool Shown(const std::string& Message) { return ConsoleOutput().find(Message) != std::string::npos; }
};

TEST_F(IscsiFormTest, APortSeenByStartGetsItsLinkAndItsDefaults) {
  ChoosePort();
  EXPECT_TRUE(FormSetHolds(ISCSI_CONFIG_FORMSET_GUID, u"Port D2-16-3E-11-22-33"));
  EXPECT_TRUE(FormSetHolds(ISCSI_CONFIG_FORMSET_GUID, u"Set the iSCSI parameters on port D2-16-3E-11-22-33"));
  // The first byte is 0xD2, binary 11010010; without its top two bits it is 00010010, or 0x12. The
  // other five bytes are taken over as they are.
  EXPECT_EQ(Text(BrowserData.Isid), u"12163E112233") << "the MAC's first six bytes, the top two bits cleared";
  EXPECT_EQ(Text(BrowserData.BootLun), u"0");
  EXPECT_EQ(Text(BrowserData.LocalIp), u"0.0.0.0");
  EXPECT_EQ(Extract().Isid[0], u'1') << "ExtractConfig serves the chosen port";
  EXPECT_EQ(Press(FIRST_PORT + 1, EFI_BROWSER_ACTION_CHANGING), EFI_SUCCESS) << "no second port: nothing happens";
  // Only the CHANGING action chooses a port; opening the form with the same question id is turned
  // down.
  EXPECT_EQ(Press(FIRST_PORT, EFI_BROWSER_ACTION_FORM_OPEN), EFI_UNSUPPORTED);
}

TEST_F(IscsiFormTest, EachQuestionIsCheckedAsItChanges) {
  ChoosePort();
  const struct {
    CHAR16* Field;
    // Counted in characters, not bytes: the loop clears this many CHAR16 before it copies Value
    // in. It must not exceed the field's array, and Value must be shorter, so that a zero is left
    // to end the text.
    size_t Size;
    std::u16string Value;
    EFI_QUESTION_ID Question;
    const char* Message;  // nullptr: accepted
  } Cases[] = {
      {BrowserData.LocalIp, 16, u"192.168.1.300", INITIATOR_ADDRESS, "Invalid IP address!"},
      {BrowserData.LocalIp, 16, u"224.0.0.1", INITIATOR_ADDRESS, "Invalid IP address!"},
      {BrowserData.LocalIp, 16, u"192.168.1.10", INITIATOR_ADDRESS, nullptr},
      {BrowserData.SubnetMask, 16, u"255.0.255.0", MASK, "Invalid Subnet Mask!"},
      {BrowserData.SubnetMask, 16, u"255.255.255.0", MASK, nullptr},
      {BrowserData.Gateway, 16, u"192.168.1.255", GATEWAY, "Invalid Gateway!"},
      {BrowserData.Gateway, 16, u"0.0.0.0", GATEWAY, nullptr},
      {BrowserData.TargetIp, 16, u"0.0.0.0", TARGET_ADDRESS, "Invalid IP address!"},
      {BrowserData.TargetIp, 16, u"192.168.1.2", TARGET_ADDRESS, nullptr},
      {BrowserData.TargetName, 224, u"eui.0123456789abcdef", TARGET_NAME, "Invalid iSCSI Name!"},
      {BrowserData.TargetName, 224, u"IQN.2026-01.Test:Disk", TARGET_NAME, nullptr},
      {BrowserData.BootLun, 21, u"1--2", BOOT_LUN, "Invalid LUN string!"},
      {BrowserData.BootLun, 21, u"4752-3A4F", BOOT_LUN, nullptr},
  };
  for (const auto& Case : Cases) {
    // Taken so that a refused value can be undone. Accepted values stay in BrowserData from row to
    // row, and they are what "Save Changes" stores after the loop.
    const ISCSI_FORM_DATA Before = BrowserData;
    // Clearing the whole field first removes the tail of a longer text and supplies the
    // terminator, which the copy below does not bring along.
    std::fill(Case.Field, Case.Field + Case.Size, 0);
    std::copy(Case.Value.begin(), Case.Value.end(), Case.Field);
    // Output is judged from here on. Without this mark the "Invalid IP address!" of the first row
    // would also satisfy the second.
    const size_t Seen = ConsoleOutput().size();
    TypeKeys("\r");
    const EFI_STATUS Status = Press(Case.Question);
    const std::string Output = ConsoleOutput().substr(Seen);
    if (Case.Message) {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << Case.Message;
      EXPECT_NE(Output.find(Case.Message), std::string::npos) << Case.Message;
      BrowserData = Before;
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      // Each message in the table ends with an exclamation mark, so output without one shows that
      // none of them was drawn.
      EXPECT_EQ(Output.find('!'), std::string::npos) << "no pop-up";
    }
  }
  // Nothing is stored before "Save Changes"; then the accepted values are.
  EFI_STATUS Status;
  Variable(MAC_TEXT, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  // Starts as NONE, so that the FORM_APPLY seen afterwards can only have been set by the callback.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  ASSERT_EQ(Press(SAVE, EFI_BROWSER_ACTION_CHANGED, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY);
  const ISCSI_PORT_CONFIG Config = StoredConfig(Variable(MAC_TEXT, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID));
  EXPECT_EQ(Config.InitiatorAddress.Addr[3], 10);
  EXPECT_EQ(Config.SubnetMask.Addr[2], 255);
  EXPECT_EQ(Config.TargetAddress.Addr[3], 2);
  // Typed as "IQN.2026-01.Test:Disk": capitals are accepted and stored in lower case.
  EXPECT_EQ(std::string(Config.TargetName), "iqn.2026-01.test:disk");
  // "4752-3A4F" is read as hex groups of two bytes each, in the order typed: 47 52 3A 4F. Byte 0
  // is thus 0x47 and byte 3 is 0x4F.
  EXPECT_EQ(Config.BootLun[0], 0x47);
  EXPECT_EQ(Config.BootLun[3], 0x4F);
  EXPECT_EQ(UINT16(Config.TargetPort), 3260) << "port 0 is stored as 3260";
}

TEST_F(IscsiFormTest, SaveChecksTheWholePageWhenEnabled) {
  ChoosePort();
  BrowserData.Enabled = 1;
  ASSERT_EQ(Enter(BrowserData.LocalIp, u"192.168.1.10", INITIATOR_ADDRESS), EFI_SUCCESS);
  // On its own this gateway passes, although it lies in another /24 than the local address: no
  // mask has been entered yet, and how the fields fit together is judged when the page is saved.
  ASSERT_EQ(Enter(BrowserData.Gateway, u"192.168.2.1", GATEWAY), EFI_SUCCESS);
  // Each step mends what the one before was refused for, and meets the next check.
  const struct {
    std::function<void()> Change;
    const char* Message;
  } Steps[] = {
      {[] {}, "Gateway address is set but subnet mask is zero."},
      {[&] { Enter(BrowserData.SubnetMask, u"255.255.255.0", MASK); },
       "Local IP and Gateway are not in the same subnet."},
      {[&] { Enter(BrowserData.SubnetMask, u"255.255.0.0", MASK); }, "Target IP is invalid!"},
      {[&] { Enter(BrowserData.TargetIp, u"192.168.1.2", TARGET_ADDRESS); }, "iSCSI target name is NULL!"},
      {[&] {
         Enter(BrowserData.TargetName, u"iqn.t", TARGET_NAME);
         BrowserData.ChapType = 1;
       },
       "CHAP Name or CHAP Secret is invalid!"},
      {[&] {
         // 0x107 is the question of the CHAP name, the one id here that has no constant.
         Enter(BrowserData.ChapName, u"user", 0x107);
         Enter(BrowserData.ChapSecret, u"secret123456", CHAP_SECRET);
         BrowserData.ChapType = 2;
       },
       "Reverse CHAP Name or Reverse CHAP Secret is invalid!"},
  };
  for (const auto& Step : Steps) {
    Step.Change();
    // Noted after Change has run, so a pop-up raised while typing cannot be taken for the one that
    // the save raises.
    const size_t Seen = ConsoleOutput().size();
    TypeKeys("\r");
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    EXPECT_EQ(Press(SAVE, EFI_BROWSER_ACTION_CHANGED, &Request), EFI_INVALID_PARAMETER) << Step.Message;
    // A refused save must leave the browser's request alone; FORM_APPLY would tell the browser to
    // take the page as submitted.
    EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE) << Step.Message;
    EXPECT_NE(ConsoleOutput().find(Step.Message, Seen), std::string::npos) << Step.Message;
    EFI_STATUS Status;
    // Looked up after each refusal, since a save that wrote first and checked later would leave
    // the record behind.
    Variable(MAC_TEXT, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &Status);
    EXPECT_EQ(Status, EFI_NOT_FOUND) << Step.Message;
  }
  // With one-way CHAP the reverse name and secret are no longer wanted, and the name and secret
  // typed in the fifth step are still there, so the same page now passes.
  BrowserData.ChapType = 1;
  EXPECT_EQ(Press(SAVE), EFI_SUCCESS);
  EXPECT_EQ(StoredChap(Variable(MAC_TEXT, ISCSI_CHAP_CONFIG_GUID)).ChapType, 1);
}

TEST_F(IscsiFormTest, TheIsidTakesExactlySixHexDigitsForItsLastThreeBytes) {
  ChoosePort();
  // One digit short, one too many, a letter beyond F, and six characters of which two are blanks:
  // counting characters alone would let the last two through.
  for (const std::u16string Wrong : {u"F0790", u"F079012", u"F0790G", u"  F079"}) {
    const size_t Seen = ConsoleOutput().size();
    // The callback reports success even for a wrong text, so the refusal shows only in the pop-up
    // and in the field being put back.
    EXPECT_EQ(Enter(BrowserData.Isid, Wrong, ISID), EFI_SUCCESS);
    EXPECT_NE(ConsoleOutput().find("please input 6 hex numbers", Seen), std::string::npos);
    EXPECT_EQ(Text(BrowserData.Isid), u"12163E112233") << "the ISID is kept and shown again";
  }
  EXPECT_EQ(Enter(BrowserData.Isid, u"f07901", ISID), EFI_SUCCESS);
  // The first three bytes, 12163E, stay, and the six typed digits replace 112233. The field is
  // shown again in capitals.
  EXPECT_EQ(Text(BrowserData.Isid), u"12163EF07901");
  ASSERT_EQ(Press(SAVE), EFI_SUCCESS);
  const ISCSI_PORT_CONFIG Config = StoredConfig(Variable(MAC_TEXT, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID));
  EXPECT_EQ(std::vector<UINT8>(Config.Isid, Config.Isid + 6), (std::vector<UINT8>{0x12, 0x16, 0x3E, 0xF0, 0x79, 0x01}));
}

TEST_F(IscsiFormTest, StoredSecretsAreShownAsAsterisksAndKeptWhenLeft) {
  ISCSI_CHAP_SETTINGS Chap{};
  Chap.ChapType = ISCSI_CHAP_MUTUAL;
  std::strcpy(Chap.ChapName, "user");
  std::strcpy(Chap.ChapSecret, "oldsecret1234");
  std::strcpy(Chap.ReverseChapName, "target");
  std::strcpy(Chap.ReverseChapSecret, "oldreverse123");
  // Has to be stored before ChoosePort, which is where the driver meets the port and the page is
  // filled from the stored settings.
  ASSERT_EQ(SetVariable(MAC_TEXT, ISCSI_CHAP_CONFIG_GUID, &Chap, sizeof(Chap)), EFI_SUCCESS);
  ChoosePort();
  EXPECT_EQ(Text(BrowserData.ChapName), u"user");
  // Twelve asterisks stand for a secret of thirteen characters, so the page does not give away its
  // length either.
  EXPECT_EQ(Text(BrowserData.ChapSecret), u"************");
  EXPECT_EQ(Text(BrowserData.ReverseChapSecret), u"************");
  const ISCSI_FORM_DATA Extracted = Extract();
  EXPECT_EQ(Text(Extracted.ChapSecret), u"************") << "the browser never receives a secret";

  // The callback receives the asterisks themselves as the field's text. They must count as
  // "unchanged"; taken literally, they would replace the stored secret, which the check on
  // Saved.ChapSecret below would show.
  EXPECT_EQ(Press(CHAP_SECRET), EFI_SUCCESS) << "the field left as shown";
  EXPECT_EQ(Enter(BrowserData.ReverseChapSecret, u"newreverse12", REVERSE_SECRET), EFI_SUCCESS);
  EXPECT_EQ(Text(BrowserData.ReverseChapSecret), u"************") << "a typed secret is hidden once taken";
  ASSERT_EQ(Press(SAVE), EFI_SUCCESS);
  const ISCSI_CHAP_SETTINGS Saved = StoredChap(Variable(MAC_TEXT, ISCSI_CHAP_CONFIG_GUID));
  EXPECT_EQ(std::string(Saved.ChapSecret), "oldsecret1234");
  EXPECT_EQ(std::string(Saved.ReverseChapSecret), "newreverse12");
  EXPECT_EQ(Saved.ChapType, ISCSI_CHAP_MUTUAL);
}

// Takes the place of the runtime service in the system table, so that a write fails without a real
// variable store being damaged.
EFI_STATUS EFIAPI FailingSetVariable(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(IscsiFormTest, SaveReturnsAFailedWriteAndAsksTheBrowserForNothing) {
  ChoosePort();
  auto* const Saved = St()->RuntimeServices->SetVariable;
  St()->RuntimeServices->SetVariable = FailingSetVariable;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = Press(SAVE, EFI_BROWSER_ACTION_CHANGED, &Request);
  // Put back before anything is checked, and no ASSERT stands between the swap and this line:
  // leaving early would keep the failing service in the table for the teardown.
  St()->RuntimeServices->SetVariable = Saved;
  EXPECT_EQ(Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST_F(IscsiFormTest, TheInitiatorNameGoesThroughTheNameProtocol) {
  ChoosePort();
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  SetText(BrowserData.InitiatorName, u"IQN.2026-01.Test:Initiator");
  EXPECT_EQ(Press(INITIATOR_NAME, EFI_BROWSER_ACTION_CHANGED, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_FORM_APPLY);
  // Read back through Extract without "Save Changes" having been pressed: this question writes at
  // once, unlike the port's settings.
  EXPECT_EQ(Text(Extract().InitiatorName), u"iqn.2026-01.test:initiator");
  // The key for the pop-up has to be queued before Press, which does not return until the pop-up
  // has been answered.
  TypeKeys("\r");
  SetText(BrowserData.InitiatorName, u"eui.1234");
  EXPECT_EQ(Press(INITIATOR_NAME), EFI_PROTOCOL_ERROR);
  EXPECT_TRUE(Shown("Invalid iSCSI Name!"));
  EXPECT_EQ(Text(Extract().InitiatorName), u"iqn.2026-01.test:initiator");
}

TEST_F(IscsiFormTest, APortRemovedWhileChosenLeavesNoCurrentPort) {
  ChoosePort();
  ASSERT_FALSE(Tcp4Children.empty());
  // Stopping the driver on its TCP4 child is what takes the port away, while BrowserData still
  // holds the port's page.
  ASSERT_EQ(Bs()->DisconnectController(Tcp4Children[0], Driver, nullptr), EFI_SUCCESS);
  SetText(BrowserData.LocalIp, u"192.168.1.10");
  EXPECT_EQ(Press(INITIATOR_ADDRESS), EFI_NOT_FOUND);
  EXPECT_EQ(Press(SAVE), EFI_NOT_FOUND);
  // The old link id is still accepted but chooses nothing, which the next line shows: the address
  // question goes on answering EFI_NOT_FOUND.
  EXPECT_EQ(Press(FIRST_PORT, EFI_BROWSER_ACTION_CHANGING), EFI_SUCCESS) << "no link there any more";
  EXPECT_EQ(Press(INITIATOR_ADDRESS), EFI_NOT_FOUND);
  EXPECT_EQ(Extract().Isid[0], 0) << "no port is shown";
}

// The stored list of controllers is read the first time a boot reads the form's settings.
class IscsiDeviceListTest : public IscsiDriverTest {
 protected:
  // Both records are all zeros, since the tests with this fixture ask only whether the variables
  // exist and not what they hold.
  void StoreGoneSettings(const std::u16string& Name) {
    const UINT8 Record[259] = {};
    ASSERT_EQ(SetVariable(Name, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, Record, sizeof(Record)), EFI_SUCCESS);
    const UINT8 Chap[289] = {};
    ASSERT_EQ(SetVariable(Name, ISCSI_CHAP_CONFIG_GUID, Chap, sizeof(Chap)), EFI_SUCCESS);
  }
  bool HasSettings(const std::u16string& Name) {
    EFI_STATUS First, Second;
    Variable(Name, EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID, &First);
    Variable(Name, ISCSI_CHAP_CONFIG_GUID, &Second);
    // True only while both variables exist, so one of them deleted is enough for false.
    return !EFI_ERROR(First) && !EFI_ERROR(Second);
  }
  // Builds one 35-byte entry of the list: the address padded with zeros to 32 bytes, its length,
  // then the VLAN id with the low byte first (0x0102 becomes 02 01). Mac is passed by value
  // because it is grown here into the result.
  static std::vector<UINT8> Entry(std::vector<UINT8> Mac, UINT8 Size, UINT16 Vlan = 0) {
    Mac.resize(32, 0);
    Mac.push_back(Size);
    Mac.push_back(UINT8(Vlan));
    Mac.push_back(UINT8(Vlan >> 8));
    return Mac;
  }
  std::vector<UINT8> StoredList() { return Variable(u"iSCSIDeviceList", ISCSI_CONFIG_FORMSET_GUID); }
};

TEST_F(IscsiDeviceListTest, AControllerThatWentLosesItsSettingsAndTheListFollowsThePresentOnes) {
  StoreGoneSettings(u"AA-BB-CC-DD-EE-FF");
  StoreGoneSettings(MAC_TEXT);
  // The list begins with its count and then holds the entries without gaps. The second entry
  // claims a 40-byte address, more than the 32 bytes its field has, and the valid entry after it
  // must still be handled properly.
  std::vector<UINT8> List = {3};
  for (const auto& Part : {Entry({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 6), Entry({0xAA}, 40),
                           Entry({0xD2, 0x16, 0x3E, 0x11, 0x22, 0x33}, 6)})
    List.insert(List.end(), Part.begin(), Part.end());
  ASSERT_EQ(SetVariable(u"iSCSIDeviceList", ISCSI_CONFIG_FORMSET_GUID, List.data(), List.size()), EFI_SUCCESS);
  // Loading the driver triggers the reading and rewriting of the list, so settings and list have
  // to be stored before this line.
  LoadDriver();
  EXPECT_FALSE(HasSettings(u"AA-BB-CC-DD-EE-FF"));
  EXPECT_TRUE(HasSettings(MAC_TEXT));
  // One controller is present, so the new list is the count 1 and one entry, 36 bytes in all. The
  // entry with the impossible length is gone too.
  std::vector<UINT8> Expected = {1};
  const auto Present = Entry({0xD2, 0x16, 0x3E, 0x11, 0x22, 0x33}, 6);
  Expected.insert(Expected.end(), Present.begin(), Present.end());
  EXPECT_EQ(StoredList(), Expected);
}

TEST_F(IscsiDeviceListTest, AListThatDoesNotHoldItsCountDeletesNothing) {
  StoreGoneSettings(u"AA-BB-CC-DD-EE-FF");
  // Nine entries would need 1 + 9 * 35 = 316 bytes, but only 36 are stored. Such a list cannot say
  // which controllers have gone, so its one entry must not cost anyone their settings.
  std::vector<UINT8> List = {9};
  const auto Gone = Entry({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 6);
  List.insert(List.end(), Gone.begin(), Gone.end());
  ASSERT_EQ(SetVariable(u"iSCSIDeviceList", ISCSI_CONFIG_FORMSET_GUID, List.data(), List.size()), EFI_SUCCESS);
  LoadDriver();
  EXPECT_TRUE(HasSettings(u"AA-BB-CC-DD-EE-FF"));
  EXPECT_EQ(StoredList()[0], 1) << "the list is written afresh";
}

// The highest string id that the form set's package list holds.
EFI_STRING_ID LastStringId() {
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListHandles(&ISCSI_CONFIG_FORMSET_GUID));
  // Id 0 tells the caller that no package list was found; the test asserts against it, since 0
  // compared with 0 would pass for nothing.
  if (!Handles || !Handles[0]) return 0;
  EFI_STRING_ID Last = 0;
  // Goes through the whole range instead of stopping at the first id without a string, so a gap
  // among the ids does not hide later ones.
  for (EFI_STRING_ID Id = 1; Id < 2000; ++Id) {
    PoolPtr<CHAR16> Text(HiiStringGetBestLang(Handles[0], Id, nullptr));
    if (Text) Last = Id;
  }
  return Last;
}

TEST_F(IscsiFormTest, APortThatGoesAndComesAgainAddsNoStrings) {
  ChoosePort();
  const EFI_STRING_ID Last = LastStringId();
  ASSERT_NE(Last, 0);
  for (int Round = 0; Round < 3; ++Round) {
    ASSERT_FALSE(Tcp4Children.empty());
    // The newest child belongs to the latest Start; the list may still hold children from earlier
    // rounds.
    ASSERT_EQ(Bs()->DisconnectController(Tcp4Children.back(), Driver, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_NOT_FOUND) << "no initiator name";
    // An unchanged highest id means the returning port uses the string ids it had before. Adding
    // them anew would raise it every round.
    EXPECT_EQ(LastStringId(), Last) << "round " << Round;
  }
  EXPECT_TRUE(FormSetHolds(ISCSI_CONFIG_FORMSET_GUID, u"Port D2-16-3E-11-22-33"));
  ASSERT_EQ(Press(FIRST_PORT, EFI_BROWSER_ACTION_CHANGING), EFI_SUCCESS);
  EXPECT_EQ(Text(BrowserData.Isid), u"12163E112233") << "the port comes back with its defaults";
}

// The form set as the user meets it: the core's form browser with FormPainter, each key typed when the
// firmware has waited a while for one.
class IscsiFormByKeys : public IscsiDriverTest {
 protected:
  void TearDown() override {
    // The idle callback holds a pointer to this test object, so it is removed before anything else
    // is taken down.
    ProcessOnIdle(nullptr, nullptr);
    if (Painter_) EXPECT_EQ(Bs()->UnloadImage(Painter_), EFI_SUCCESS);
    IscsiDriverTest::TearDown();
  }
  void StartPainter() {
    UseCoreBrowser();
    Painter_ = LoadImageFile(std::string(TOLV_IMAGES) + "/libFormPainter.so");
    ASSERT_NE(Painter_, nullptr);
    ASSERT_EQ(Bs()->StartImage(Painter_, nullptr, nullptr), EFI_SUCCESS);
    // Started and unloaded, FormPainter leaves pool blocks behind by itself, with or without a form shown.
    ForgetLeaks();
  }
  // Sends the form set with Keys typed one group at a time; what was drawn after each group is in Drawn.
  void Browse(std::vector<std::string> Keys) {
    Keys_ = std::move(Keys);
    Marks_.clear();
    // The callback is a plain function pointer with a context, so the lambda captures nothing and
    // gets the test object through that argument.
    ProcessOnIdle([](void* Test) { static_cast<IscsiFormByKeys*>(Test)->Idle(); }, this);
    EFI_FORM_BROWSER2_PROTOCOL* Browser = nullptr;
    ASSERT_EQ(Bs()->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Browser)),
              EFI_SUCCESS);
    PoolPtr<EFI_HII_HANDLE> Handles(HiiListHandles(&ISCSI_CONFIG_FORMSET_GUID));
    ASSERT_TRUE(Handles && Handles[0]);
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    // Does not come back until the form set has been left. All typing happens inside this call,
    // from Idle, and what the forms looked like is worked out afterwards.
    Browser->SendForm(Browser, Handles.Get(), 1, &ISCSI_CONFIG_FORMSET_GUID, 0, nullptr, &Request);
    ProcessOnIdle(nullptr, nullptr);
    ASSERT_GE(Marks_.size(), Keys_.size()) << "the form set ended before all keys were typed";
    EXPECT_LT(Marks_.size(), Keys_.size() + 20) << "the form set did not end";
    // A last mark at the end of the output closes the final stretch, so every earlier mark has a
    // successor to cut at.
    Marks_.push_back(ConsoleOutput().size());
    const std::string Output = ConsoleOutput();
    Drawn.clear();
    // Mark i is taken just before key group i is typed, so Drawn[i] is what appeared between that
    // group and the next one.
    for (size_t Index = 0; Index + 1 < Marks_.size(); ++Index)
      Drawn.push_back(ShellScreenText(Output.substr(Marks_[Index], Marks_[Index + 1] - Marks_[Index])));
  }
  std::vector<std::string> Drawn;

 private:
  // Past the last key, Escape leaves the forms one by one ("n" declines to save), so that a wrong turn ends
  // the test instead of hanging it.
  void Idle() {
    // Waiting is counted only while no typed key is unread, and the fiftieth such call types the
    // next group. This gives the form time to draw before its output is cut off at the next mark.
    if (KeysUnread() != 0 || ++Waited_ < 50) return;
    Waited_ = 0;
    if (Marks_.size() >= Keys_.size() + 20) return;
    const size_t Next = Marks_.size();
    Marks_.push_back(ConsoleOutput().size());
    // Past the last group, even steps send Escape and odd ones "n": Escape, n, Escape, n, and so
    // on, up to twenty keys.
    TypeKeys(Next < Keys_.size() ? Keys_[Next] : (Next - Keys_.size()) % 2 ? "n" : "\x1b");
  }
  std::vector<std::string> Keys_;
  // Sizes of the console output, one for each key group typed. Their number also tells Idle which
  // group comes next.
  std::vector<size_t> Marks_;
  size_t Waited_ = 0;
  EFI_HANDLE Painter_ = nullptr;
};

TEST_F(IscsiFormByKeys, APortsPageSaysConfigurationChangedOnlyOnceSomethingIsChanged) {
  LoadDriver();
  ASSERT_EQ(Binding->Start(Binding, Nic, nullptr), EFI_NOT_FOUND) << "no initiator name";
  StartPainter();
  // Three groups give Drawn[0] after the cursor moved down, Drawn[1] with the port's page, and
  // Drawn[2] after the toggle.
  Browse({"\x1b[B", "\r", " "});  // down to the port's link, open it, toggle "Enable iSCSI"
  ASSERT_GE(Drawn.size(), 3u);
  const std::string& Opened = Drawn[1];
  EXPECT_NE(Opened.find("Port D2-16-3E-11-22-33"), std::string::npos) << Opened;
  EXPECT_NE(Opened.find("12163E112233"), std::string::npos) << "the port's ISID is shown\n" << Opened;
  // Opening the page fills it from the driver, and this must not count as a change by the user.
  // Only the toggle in the next group may bring up the notice.
  EXPECT_EQ(Opened.find("Configuration changed"), std::string::npos) << Opened;
  EXPECT_NE(Drawn[2].find("Configuration changed"), std::string::npos) << Drawn[2];
}

}  // namespace
