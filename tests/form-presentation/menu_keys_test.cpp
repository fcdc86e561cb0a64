// The menu's keys and the popups around a form: hot keys and their confirmation, Esc, the browser status popups,
// the question before leaving, the refresh event and the highlight memory.
#include <cstring>
#include <string>
#include <vector>

#include "form-presentation/painter.h"
#include "foundation/services/services.h"
#include "painter_test.h"

class MenuKeys : public PainterTest {
 protected:
  // Adds three check boxes whose question ids come from the form id and the running count: with
  // form id 2 and Count_ at 4 they get 24, 25 and 26.
  void SomeLines() {
    for (const char16_t* Name : {u"First", u"Second", u"Third"}) {
      AddStatement(Question(EFI_IFR_CHECKBOX_OP, Text(Name), 0, UINT16(Form.FormId * 10 + Count_++), 0, {0}));
    }
  }
  // NewForm does not reset this, so forms built in one test under the same form id still get
  // different question ids.
  UINTN Count_ = 1;
};

TEST_F(MenuKeys, HotKeysAreConfirmedWithTheirActionsJoined) {
  // In "xn" the x is no answer and leaves the popup open, then n declines. A declined action
  // returns to the form, so that row expects the exit caused by the Esc added below.
  const struct {
    UINT32 Action;
    std::u16string Answer;
    UINT32 Expected;
    const char* Message;
  } Cases[] = {
      {PAINTER_ACTION_SUBMIT, u"y", PAINTER_ACTION_SUBMIT, "Save configuration changes?"},
      {PAINTER_ACTION_DISCARD | PAINTER_ACTION_SUBMIT, u"Y", PAINTER_ACTION_DISCARD | PAINTER_ACTION_SUBMIT,
       "Discard configuration changes and save configuration changes?"},
      {PAINTER_ACTION_DEFAULT | PAINTER_ACTION_RESET | PAINTER_ACTION_EXIT, u"y",
       PAINTER_ACTION_DEFAULT | PAINTER_ACTION_RESET | PAINTER_ACTION_EXIT,
       "Load default configuration and reset and exit?"},
      {PAINTER_ACTION_SUBMIT, u"xn", PAINTER_ACTION_FORM_EXIT, "Save configuration changes?"},
      {PAINTER_ACTION_GOTO, u"", PAINTER_ACTION_GOTO, nullptr},  // no confirmation at all
  };
  for (const auto& [Action, Answer, Expected, Message] : Cases) {
    NewForm();
    SomeLines();
    AddHotKey(SCAN_F10, Action, u"F10=Save", 3);
    Press(SCAN_F10);
    // Armed between F10 and the answer, so the copy is taken when the painter asks for the
    // answer's first key, while the popup is still on the screen.
    if (Message != nullptr) SnapshotAtNextKey();
    Type(Answer);
    if (Expected == PAINTER_ACTION_FORM_EXIT) Press(SCAN_ESC);
    EXPECT_EQ(Present(), EFI_SUCCESS);
    EXPECT_EQ(Input.Action, Expected) << Message;
    if (Message != nullptr) EXPECT_TRUE(Snapshot.Shows(Message)) << Snapshot.All();
    // The hot key carries default id 3 in each row, but it is reported only when the action loads
    // defaults; otherwise the field stays 0.
    EXPECT_EQ(Input.DefaultId, (Expected & PAINTER_ACTION_DEFAULT) != 0 ? 3 : 0);
  }
}

TEST_F(MenuKeys, EscLeavesAFormButNotAFrontPageNorAModalForm) {
  SomeLines();
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);

  // A modal form ignores Esc; Enter on an action line ends it.
  NewForm(2);
  Form.Attribute = PAINTER_FORM_MODAL;
  AddStatement(Question(EFI_IFR_ACTION_OP, Text(u"Close"), 0, 50, 0, {0, 0}));
  // Esc must be read and ignored. Action 0 shows that Enter ended the form, and the empty queue
  // shows that Esc was not simply left unread.
  Press(SCAN_ESC);
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, 0u);
  EXPECT_EQ(KeysLeft(), 0u);

  // A form set whose class marks a front page stays on Esc.
  NewForm(3);
  Bytes Class = Header(EFI_IFR_GUID_OP, {0x35, 0x17, 0x0b, 0x0f, 0xa0, 0x87, 0x93, 0x41, 0xb2, 0x66, 0x53, 0x8c, 0x38,
                                         0xaf, 0x48, 0xce, 4, 2, 0});
  AddStatement(Class);
  AddStatement(Question(EFI_IFR_ACTION_OP, Text(u"Continue"), 0, 51, 0, {0, 0}));
  Press(SCAN_ESC);
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, 0u);
  EXPECT_EQ(Screen.Find("Continue").second, 7);  // the statements start below the banner rows
}

TEST_F(MenuKeys, BrowserStatusPopupsTakeTheirAnswers) {
  // Keys that are no answer must leave the popup open: x before g, and y where only Enter closes
  // it. The rows with 0x1234 are popups that just inform and leave the caller's action as it was.
  const struct {
    UINT32 Status;
    std::u16string Keys;
    UINT32 Action;
    const char* Message;
  } Cases[] = {
      {PAINTER_STATUS_SUBMIT_FAIL, u"xg", PAINTER_ACTION_GOTO, "Failed to Save"},
      {PAINTER_STATUS_SUBMIT_FAIL, u"D", PAINTER_ACTION_DISCARD, "Failed to Save"},
      {PAINTER_STATUS_RECONNECT_CHANGES, u"y", PAINTER_ACTION_GOTO, "confirm the changes"},
      {PAINTER_STATUS_RECONNECT_CHANGES, u"n", PAINTER_ACTION_DISCARD, "confirm the changes"},
      {PAINTER_STATUS_FORM_NOT_FOUND, u"y\r", 0x1234, "Form not found, return!"},
      {PAINTER_STATUS_NO_SUBMIT_IF, u"\r", 0x1234, "Browser met some error, return!"},
  };
  for (const auto& [Status, Keys, Action, Message] : Cases) {
    NewForm();
    SomeLines();
    Form.BrowserStatus = Status;
    SnapshotAtNextKey();
    Type(Keys);
    // Present would clear Input and with it the marker in Action, so the form is shown by a direct
    // call here. A marker that survives proves that the popup did not write to Action.
    std::memset(&Input, 0, sizeof(Input));
    Input.Action = 0x1234;
    EXPECT_EQ(Painter->PresentForm(&Form, &Input), EFI_SUCCESS);
    EXPECT_EQ(Input.Action, Action) << Message;
    EXPECT_TRUE(Snapshot.Shows(Message)) << Message << "\n" << Snapshot.All();
    EXPECT_EQ(KeysLeft(), 0u);
  }
  // The error text of the browser stands in for a condition without a message.
  NewForm();
  Form.BrowserStatus = PAINTER_STATUS_INCONSISTENT_IF;
  // ErrorString takes a pointer to writable text and does not own it, so the string is a named
  // variable that outlives Present.
  std::u16string Error = u"Ports must differ";
  Form.ErrorString = Error.data();
  SnapshotAtNextKey();
  Type(u"\r");
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_TRUE(Snapshot.Shows("Ports must differ"));
}

TEST_F(MenuKeys, AWarningClosesItselfAfterItsSeconds) {
  NewForm();
  // Only the low byte of the string id is filled in and the high byte is 0, so this works for ids
  // below 256. Header adds its two bytes, giving an opcode of 5 bytes.
  Bytes Warning = Header(0x63, {UINT8(Text(u"Check the cable")), 0, 2});  // warning-if: text, time-out 2 s
  auto* Condition = AddStatement(Warning);
  Form.BrowserStatus = PAINTER_STATUS_WARNING_IF;
  // The text and the time-out are in this opcode, which the painter is given as the highlighted
  // statement.
  Form.HighLightedStatement = Condition;
  ExpectRefresh = true;  // no key comes: the count-down ends the wait
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_TRUE(Screen.Shows("Check the cable"));
  EXPECT_TRUE(Screen.Shows("1"));
}

TEST_F(MenuKeys, AskSaveOnExitAnswersSubmitDiscardOrNothing) {
  // In "?qN" the ? is dropped, q is no answer and N discards. In the last row Esc alone follows
  // the dropped key and leaves the choice open.
  const struct {
    std::u16string Keys;
    bool Esc;
    UINT32 Expected;
  } Cases[] = {
      {u"?y", false, PAINTER_ACTION_SUBMIT},
      {u"?Y", false, PAINTER_ACTION_SUBMIT},
      {u"?qN", false, PAINTER_ACTION_DISCARD},
      {u"?", true, PAINTER_ACTION_NONE},
  };
  for (const auto& [Keys, Esc, Expected] : Cases) {
    Type(Keys);  // the first key is dropped as pending
    if (Esc) Press(SCAN_ESC);
    EXPECT_EQ(Painter->AskSaveOnExit(), Expected);
    EXPECT_EQ(KeysLeft(), 0u);
  }
  EXPECT_TRUE(Screen.Shows("Changes have not saved. Save Changes and exit?"));
}

TEST_F(MenuKeys, TheRefreshEventKeepsTheHighlightForTheNextDisplay) {
  SomeLines();
  EFI_EVENT Refresh = nullptr;
  // A plain event without a notify function: it stays signalled until a wait or a check consumes
  // it.
  ASSERT_EQ(LibBootServices->CreateEvent(0, 0, nullptr, nullptr, &Refresh), EFI_SUCCESS);
  Form.FormRefreshEvent = Refresh;
  Press(SCAN_DOWN);
  Press(SCAN_DOWN);
  // Once the two Downs are read, Read reports no key and KeyNotify stays silent, so only the
  // refresh event can end the wait. The event is signalled before the form is shown, and the test
  // counts on both keys being taken first.
  ExpectRefresh = true;
  ASSERT_EQ(LibBootServices->SignalEvent(Refresh), EFI_SUCCESS);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_NONE);
  PAINTER_STATEMENT* Third = Input.SelectedStatement;

  // From here on, running out of keys is a failure again.
  ExpectRefresh = false;
  Press(SCAN_ESC);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.SelectedStatement, Third);
  // The third line's check box, in the option column, is the one lit.
  const auto Line = Screen.Find("Third");
  ASSERT_GE(Line.second, 0);
  // Column 30 is where the option column starts at 80 columns. 0x07 is light grey on black, the
  // highlight, and 0x70 is black on light grey, as on the unlit line above.
  EXPECT_EQ(Screen.AttributeAt(30, UINTN(Line.second)), 0x07);
  EXPECT_EQ(Screen.AttributeAt(30, UINTN(Line.second) - 1), 0x70);
  // TearDown compares the number of open events with the count taken in SetUp, so the test closes
  // its own.
  LibBootServices->CloseEvent(Refresh);
}

TEST_F(MenuKeys, StatementsWithoutQuestionIdAreRememberedByPosition) {
  // Two identical texts: the second one highlighted comes back highlighted.
  const EFI_STRING_ID Same = Text(u"Same text");
  // Both lines share one string id and have no question id, so only their position can tell them
  // apart.
  for (int I = 0; I < 2; I++) AddStatement(Header(EFI_IFR_TEXT_OP, {UINT8(Same), 0, 0, 0, 0, 0}));
  Press(SCAN_DOWN);
  Press(SCAN_ESC);
  Present();
  PAINTER_STATEMENT* Second = Input.SelectedStatement;
  Form.HighLightedStatement = Second;
  Press(SCAN_ESC);
  Present();
  EXPECT_EQ(Input.SelectedStatement, Second);
}

TEST_F(MenuKeys, EndPresentationClearsTheScreenForAFullRedraw) {
  SomeLines();
  Press(SCAN_ESC);
  Present();
  Painter->EndPresentation();
  EXPECT_FALSE(Screen.Shows("Test Settings"));
  Press(SCAN_ESC);
  // Nothing in the form has changed, so the frame and the lines return only if the painter draws
  // everything again rather than just the differences.
  Present();
  EXPECT_TRUE(Screen.Shows("Test Settings"));
  EXPECT_TRUE(Screen.Shows("Second"));
}

TEST_F(MenuKeys, AnEmptyFormIsDrawnWithNothingSelected) {
  Press(SCAN_ESC);
  Input.SelectedStatement = reinterpret_cast<PAINTER_STATEMENT*>(&Form);
  EXPECT_EQ(Present(), EFI_SUCCESS);
  EXPECT_EQ(Input.SelectedStatement, nullptr);
  EXPECT_EQ(Input.Action, PAINTER_ACTION_FORM_EXIT);
  EXPECT_TRUE(Screen.Shows("Test Settings"));
  // Present passes the fixture's form, so a null form needs the direct call.
  EXPECT_EQ(Painter->PresentForm(nullptr, &Input), EFI_INVALID_PARAMETER);
}

namespace {
// One registration as the driver made it. Help is a copy, because the text passed in is freed by
// the callback.
struct ADDED_HOT_KEY {
  UINT16 ScanCode;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
};
// The callback has no context argument, so it finds the list through this pointer. It refers to a
// local of the test and must be set before the driver's entry runs.
std::vector<ADDED_HOT_KEY>* AddedHotKeys;
EFI_STATUS EFIAPI RecordHotKey(EFI_INPUT_KEY* Key, UINT32 Action, UINT16 DefaultId, CHAR16* HelpText) {
  // The text has to be copied before the free on the next line.
  AddedHotKeys->push_back({Key->ScanCode, Action, DefaultId, std::u16string(HelpText)});
  LibBootServices->FreePool(HelpText);  // the browser owns the text it was given
  return EFI_SUCCESS;
}
}  // namespace

TEST_F(MenuKeys, TheEntryGivesTheBrowserF10ThenF9) {
  std::vector<ADDED_HOT_KEY> Added;
  AddedHotKeys = &Added;
  FORM_BROWSER_EXTRAS_PROTOCOL Extras{nullptr, nullptr, RecordHotKey};
  // The core's browser has installed its own: the recording one stands in for it while the entry runs.
  EFI_HANDLE Handle = nullptr;
  void* Browser = nullptr;
  UINTN Size = sizeof(Handle);
  // Size has room for one handle, so this succeeds when exactly one handle carries the protocol.
  // Otherwise Handle stays null and the other branch creates a new handle.
  if (Bs()->LocateHandle(ByProtocol, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, nullptr, &Size, &Handle) == EFI_SUCCESS) {
    ASSERT_EQ(Bs()->HandleProtocol(Handle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, &Browser), EFI_SUCCESS);
    // Replacing the interface on the same handle leaves a single instance, so a search by GUID
    // finds the recorder.
    ASSERT_EQ(Bs()->ReinstallProtocolInterface(Handle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, Browser, &Extras),
              EFI_SUCCESS);
  } else {
    ASSERT_EQ(
        Bs()->InstallProtocolInterface(&Handle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Extras),
        EFI_SUCCESS);
  }
  // SetUp has already run the entry with the former browser. It is unloaded and entered again to
  // register with the recorder, which also leaves a loaded driver for TearDown to unload.
  ASSERT_EQ(PainterDriverUnload(CoreImage()), EFI_SUCCESS);
  ASSERT_EQ(PainterDriverEntry(CoreImage(), St()), EFI_SUCCESS);
  ASSERT_EQ(Added.size(), 2u);
  EXPECT_EQ(Added[0].ScanCode, SCAN_F10);
  EXPECT_EQ(Added[0].Action, PAINTER_ACTION_SUBMIT);
  EXPECT_EQ(Added[0].Help, u"F10=Save");
  EXPECT_EQ(Added[1].ScanCode, SCAN_F9);
  EXPECT_EQ(Added[1].Action, PAINTER_ACTION_DEFAULT);
  EXPECT_EQ(Added[1].DefaultId, 0);
  EXPECT_EQ(Added[1].Help, u"F9=Reset to Defaults");
  // Browser is set only when an interface was replaced, so it tells which of the two ways to undo.
  // Extras is a local and must be out of the protocol database before the test returns.
  if (Browser) {
    Bs()->ReinstallProtocolInterface(Handle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, &Extras, Browser);
  } else {
    Bs()->UninstallProtocolInterface(Handle, &FORM_BROWSER_EXTRAS_PROTOCOL_GUID, &Extras);
  }
  AddedHotKeys = nullptr;
}
