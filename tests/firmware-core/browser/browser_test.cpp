// The form browser driven through SendForm: a form set with every kind of question, a driver whose store and
// callbacks the test watches, and a scripted presentation engine standing in for the real one.
#include "firmware-core/browser/browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "every_question_forms.h"
#include "every_question_strings.h"
#include "firmware-core/browser/form_model.h"
#include "firmware-core/hii/hii_services.h"
#include "foundation/hii/hii.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "libraries/hii-forms/ifr_builder.h"
#include "other_set_forms.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path.h"
#include "uefi/global_variable.h"

namespace {
// Names the package list, not a form set, so it also serves as a GUID that SendForm must fail to
// find.
constexpr EFI_GUID LIST_GUID = {0x4a1c0e6b, 0x7d32, 0x4f58, {0x9b, 0x1e, 0x2c, 0x3d, 0x4e, 0x5f, 0x6a, 0x7f}};

// What a form looked like at one Present call, copied out so that a test can check it after
// SendForm has returned.
struct Shown {
  EFI_FORM_ID FormId;
  UINT32 Status;
  BOOLEAN Changed;
};

// The presentation engine: each step looks at the form and fills the user input. With no step left it presses
// Esc, and after a hundred calls it asks to leave, so that a faulty browser ends the test instead of hanging it.
struct Painter {
  std::vector<std::function<void(PAINTER_FORM*, PAINTER_USER_INPUT*)>> Steps;
  std::vector<Shown> Forms;
  // What Ask answers when the browser wants to know about unsaved changes. A test that expects a
  // save on leaving has to set PAINTER_ACTION_SUBMIT.
  UINT32 SaveAnswer = PAINTER_ACTION_DISCARD;
  int AskCount = 0;
  int EndCount = 0;
  FORM_PRESENTATION_PROTOCOL Protocol{Present, End, Ask};

  // The protocol functions get no context pointer, so they reach their state through this one
  // instance. It outlives a test, which is why SetUp assigns a fresh Painter to it.
  static Painter& The() {
    static Painter Instance;
    return Instance;
  }
  static EFI_STATUS EFIAPI Present(PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    Painter& Self = The();
    Self.Forms.push_back({Form->FormId, Form->BrowserStatus, Form->SettingChangedFlag});
    EXPECT_EQ(Input->Action, 0u) << "the user input is zeroed before each call";
    if (Self.Forms.size() > 100) {
      Input->Action = PAINTER_ACTION_EXIT;
    } else if (Self.Steps.empty()) {
      Input->Action = PAINTER_ACTION_FORM_EXIT;
    } else {
      // The step is copied out before the erase, which destroys the element it came from. It is
      // removed before it runs, so a step whose assertion fails is not repeated.
      auto Step = Self.Steps.front();
      Self.Steps.erase(Self.Steps.begin());
      Step(Form, Input);
    }
    return EFI_SUCCESS;
  }
  static void EFIAPI End() { ++The().EndCount; }
  static UINT32 EFIAPI Ask() {
    ++The().AskCount;
    return The().SaveAnswer;
  }
};

struct Call {
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID Question;
  bool operator==(const Call&) const = default;
};

// The driver: its store as bytes, and every callback in order.
struct Driver {
  // Starts as zero bytes, as long as the buffer store of the form set. SetUp then fills in the
  // fields that the tests look at.
  std::vector<UINT8> Store = std::vector<UINT8>(sizeof(DATA_STORE));
  std::vector<Call> Calls;
  std::vector<std::u16string> Routed;
  UINT64 Speed = 0x1f;  // the one name of the name/value store
  EFI_STATUS ExtractStatus = EFI_SUCCESS;
  // Left empty, the driver answers EFI_UNSUPPORTED to each callback, and the browser still takes
  // the changes.
  std::function<EFI_STATUS(EFI_BROWSER_ACTION, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*)>
      OnCallback;
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol{Extract, Route, Callback};

  static Driver& The() {
    static Driver Instance;
    return Instance;
  }
  // Views the bytes of Store as the structure. Assigning a new Driver replaces the vector, so a
  // reference taken before that must not be used afterwards.
  DATA_STORE& Data() { return *reinterpret_cast<DATA_STORE*>(Store.data()); }
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request, EFI_STRING* Progress,
                                   EFI_STRING* Results) {
    Driver& Self = The();
    if (EFI_ERROR(Self.ExtractStatus)) return Self.ExtractStatus;
    // The request tells the two stores apart: one for the buffer store carries OFFSET and WIDTH
    // pairs, one for the name/value store carries bare names.
    const std::u16string Text(reinterpret_cast<const char16_t*>(Request));
    if (Text.find(u"&OFFSET=") == std::u16string::npos) {
      // A name/value request names Speed alone.
      EXPECT_EQ(Text.substr(Text.size() - 6), u"&Speed");
      // The answer repeats the request and adds the value, so 31 gives "...&Speed=31". It goes
      // into pool memory with its terminator, since the caller of ExtractConfig frees the result.
      std::u16string Answer = Text + u"=";
      for (const char C : std::to_string(Self.Speed)) Answer += char16_t(C);  // decimal digits read as hex
      *Results = static_cast<CHAR16*>(PoolAllocCopy((Answer.size() + 1) * 2, Answer.c_str()));
      return EFI_SUCCESS;
    }
    return LibHiiConfigRouting->BlockToConfig(LibHiiConfigRouting, Request, Self.Store.data(), Self.Store.size(),
                                              Results, Progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Config, EFI_STRING* Progress) {
    Driver& Self = The();
    // Recorded before anything is parsed, so Routed counts the attempts to save, whichever store
    // they are for.
    Self.Routed.emplace_back(reinterpret_cast<const char16_t*>(Config));
    const std::u16string& Text = Self.Routed.back();
    if (const size_t At = Text.find(u"&Speed="); At != std::u16string::npos) {
      // Skips the seven characters of "&Speed=" and reads the rest as hexadecimal: "&Speed=1234"
      // sets 0x1234. Extract writes decimal digits, so the two directions do not mirror each
      // other.
      Self.Speed = std::stoull(std::string(Text.begin() + At + 7, Text.end()), nullptr, 16);
      return EFI_SUCCESS;
    }
    // ConfigToBlock takes the size of the block here and writes through the pointer, so it gets a
    // local copy and not the size of the vector.
    UINTN Size = Self.Store.size();
    return LibHiiConfigRouting->ConfigToBlock(LibHiiConfigRouting, Config, Self.Store.data(), &Size, Progress);
  }
  static EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID Question, UINT8, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* Request) {
    EXPECT_NE(Value, nullptr);
    EXPECT_NE(Request, nullptr);
    Driver& Self = The();
    // Logged before OnCallback decides, so refused changes show up in Calls as well.
    Self.Calls.push_back({Action, Question});
    return Self.OnCallback ? Self.OnCallback(Action, Question, Value, Request) : EFI_UNSUPPORTED;
  }
};

// SetVariable is a plain function without context. This points it at the variables of the running
// test's fake, and SetUp has to set it again for each test.
decltype(FakeBootServices::Variables)* VariableStore;
// Replaces the whole value under its name and GUID and ignores the attributes. The browser's
// writes land in the same map that SetUp seeds and the tests read.
EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32, UINTN Size, const void* Data) {
  auto Key = std::make_pair(std::u16string(reinterpret_cast<const char16_t*>(Name)), *Guid);
  (*VariableStore)[Key] = std::vector<UINT8>(static_cast<const UINT8*>(Data), static_cast<const UINT8*>(Data) + Size);
  return EFI_SUCCESS;
}

// The statement of a question in the records shown, nested ones included.
PAINTER_STATEMENT* Find(EFI_LIST_ENTRY* Head, EFI_QUESTION_ID Question) {
  // The list is circular with the head as its end mark, so an empty list has a ForwardLink that
  // points back to Head and the loop does not run.
  for (EFI_LIST_ENTRY* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    // The link sits 0x10 bytes into the record; stepping back by that much gives the record
    // itself.
    auto* Statement = reinterpret_cast<PAINTER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - 0x10);
    // The low seven bits of the second byte are the opcode's length, the top bit tells whether it
    // opens a scope. A question id takes bytes 6 and 7, so shorter opcodes are passed over before
    // the read. Text and subtitle opcodes have no question id there and could match by chance.
    const UINT8* Op = reinterpret_cast<const UINT8*>(Statement->OpCode);
    if ((Op[1] & 0x7F) >= 8 && Op[0] != EFI_IFR_TEXT_OP && Op[0] != EFI_IFR_SUBTITLE_OP &&
        MemReadUnaligned16(Op + 6) == Question)
      return Statement;
    // Nested statements are searched right after their parent, so the first match in display order
    // is returned.
    if (PAINTER_STATEMENT* Nested = Find(&Statement->NestedStatements, Question)) return Nested;
  }
  return nullptr;
}

// Searches the statements of the form alone; those of the form set hang on StatementListOSF.
PAINTER_STATEMENT* Find(PAINTER_FORM* Form, EFI_QUESTION_ID Question) {
  return Find(&Form->StatementListHead, Question);
}

// Lists the opcodes in display order, with 0x80 set on nested ones: a subtitle holding a text
// gives the subtitle opcode, then the text opcode | 0x80. Deeper levels carry the same mark, so
// the result does not tell them apart.
std::vector<UINT8> OpCodesShown(EFI_LIST_ENTRY* Head) {
  std::vector<UINT8> Out;
  for (EFI_LIST_ENTRY* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    auto* Statement = reinterpret_cast<PAINTER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - 0x10);
    Out.push_back(reinterpret_cast<const UINT8*>(Statement->OpCode)[0]);
    for (UINT8 Nested : OpCodesShown(&Statement->NestedStatements)) Out.push_back(Nested | 0x80);
  }
  return Out;
}

// Counts the options present in the record. One that is suppressed is not in the list, so the
// count follows the conditions.
UINTN OptionCount(PAINTER_STATEMENT* Statement) {
  UINTN Count = 0;
  for (EFI_LIST_ENTRY* Link = Statement->Options.ForwardLink; Link != &Statement->Options; Link = Link->ForwardLink)
    ++Count;
  return Count;
}

// Copies exactly Count characters, zeros included, and looks for no terminator. That suits a text
// field that is filled to its last character, and the byte copy works at any alignment.
std::u16string Chars(const void* Bytes, size_t Count) {
  std::u16string Out(Count, u'\0');
  std::memcpy(Out.data(), Bytes, Count * sizeof(char16_t));
  return Out;
}

// The value field sits at an odd offset of the record: numbers go through copies.
UINT64 Number(const PAINTER_VALUE& Value) {
  UINT64 Out = 0;
  std::memcpy(&Out, &Value.Value, sizeof(Out));
  return Out;
}
void SetNumber(PAINTER_VALUE& Value, UINT64 Number) { std::memcpy(&Value.Value, &Number, sizeof(Number)); }

// Makes a step that picks a question and, with Set, enters a value for it. The step runs later,
// inside SendForm, so everything is captured by value. Action stays 0 from the zeroed input, which
// marks an entry and not a hot key.
auto Select(EFI_QUESTION_ID Question, std::function<void(PAINTER_VALUE&)> Set = nullptr) {
  return [Question, Set](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    PAINTER_STATEMENT* Statement = Find(Form, Question);
    // ASSERT_NE returns from the lambda when it fails. The input then stays empty and the browser
    // carries on with the next step.
    ASSERT_NE(Statement, nullptr) << "question " << Question << " is not shown";
    Input->SelectedStatement = Statement;
    // The entry starts as a copy of the current value, its Buffer pointer included. A Set for a
    // string or an ordered list therefore assigns a new pool buffer and does not write through the
    // one it finds.
    Input->InputValue = Statement->CurrentValue;
    if (Set) Set(Input->InputValue);
  };
}

// A step that acts on the whole form and selects no statement. DefaultId matters with
// PAINTER_ACTION_DEFAULT, where it names the default class to load.
auto Press(UINT32 Action, UINT16 DefaultId = 0) {
  return [Action, DefaultId](PAINTER_FORM*, PAINTER_USER_INPUT* Input) {
    Input->Action = Action;
    Input->DefaultId = DefaultId;
  };
}

// A step that checks the form and changes nothing, so the browser presents again and the next step
// follows. Effects of an earlier step are visible here, one call after it.
auto Look(std::function<void(PAINTER_FORM*)> Check) {
  return [Check](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    Check(Form);
    Input->Action = PAINTER_ACTION_NONE;
  };
}

// The machine's clock for the fake runtime services. It is global because the two functions below
// get no context, and SetUp resets it.
EFI_TIME Clock;
EFI_STATUS EFIAPI ClockGet(EFI_TIME* Time, EFI_TIME_CAPABILITIES*) {
  *Time = Clock;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ClockSet(EFI_TIME* Time) {
  Clock = *Time;
  return EFI_SUCCESS;
}

struct BrowserTest : testing::Test {
  FakeBootServices Fake;
  int DriverHandle = 0;
  std::vector<UINT8> DriverPath;
  EFI_HII_HANDLE Hii = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL* Browser = nullptr;
  Painter& Display = Painter::The();
  Driver& Owner = Driver::The();

  void SetUp() override {
    // The HII services come first, then the library pointers to them, then the browser. TearDown
    // goes the other way round.
    ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    HiiProtocolsInit(nullptr, &Fake.SystemTable);
    ASSERT_EQ(BrowserInstall(&Fake.SystemTable), EFI_SUCCESS);
    VariableStore = &Fake.Variables;
    Fake.RuntimeServices.SetVariable = SetVariable;
    Clock = {2025, 3, 4, 5, 6, 7};
    Fake.RuntimeServices.GetTime = ClockGet;
    Fake.RuntimeServices.SetTime = ClockSet;
    // Painter and Driver are shared by all tests in the process. Without these two assignments,
    // steps, counters and callbacks of one test would leak into the next.
    Display = Painter{};
    Display.Protocol = {Painter::Present, Painter::End, Painter::Ask};
    Owner = Driver{};
    Owner.Protocol = {Driver::Extract, Driver::Route, Driver::Callback};
    Fake.AddProtocol(FORM_PRESENTATION_PROTOCOL_GUID, &Display.Protocol);
    // A device path of a single end node. Its four bytes come back in the routed configuration as
    // PATH=7fff0400.
    DriverPath = {0x7f, 0xff, 0x04, 0x00};
    Fake.AddHandleProtocol(&DriverHandle, EFI_DEVICE_PATH_PROTOCOL_GUID, DriverPath.data());
    Fake.AddHandleProtocol(&DriverHandle, EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Owner.Protocol);
    void* Found = nullptr;
    ASSERT_EQ(Fake.BootServices.LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, nullptr, &Found), EFI_SUCCESS);
    Browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(Found);
    Hii = HiiPackageListAdd(&LIST_GUID, &DriverHandle, EveryQuestionStrings, EveryQuestionForms, nullptr);
    ASSERT_NE(Hii, nullptr);
    // Count and Mode differ from their standard defaults, 10 and 2, so a test can tell a value
    // read from the store from one that fell back to its default.
    DATA_STORE& Data = Owner.Data();
    Data.Flag = 1;
    Data.Count = 42;
    Data.Mode = 1;
    Data.Order[0] = 3, Data.Order[1] = 1, Data.Order[2] = 2;
    // Copies three characters without a terminator; the zeroed store behind them supplies it.
    std::memcpy(Data.Name, u"abc", 6);
    Data.Day = {2026, 12, 28};
    Data.Clock = {23, 59, 1};
    // The Level question lives in this variable, outside the driver's store: four little-endian
    // bytes holding 5.
    Fake.SetVariable(u"Config", VARSTORE_GUID_CONFIG, {5, 0, 0, 0});
  }
  // The browser goes before the services it uses, and the library pointers are cleared so that
  // none is left pointing at removed protocols. The block count comes last: a pool buffer that a
  // test handed over and the browser did not free fails that test here.
  void TearDown() override {
    BrowserRemove();
    HiiServicesRemove();
    LibHiiDatabase = nullptr;
    LibHiiConfigRouting = nullptr;
    LibHiiString = nullptr;
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }

  // Form 0 asks for no particular form, and the browser then starts with the first one. An id that
  // the set lacks makes SendForm return EFI_NOT_FOUND.
  EFI_STATUS Send(EFI_FORM_ID Form = 0, EFI_BROWSER_ACTION_REQUEST* Request = nullptr) {
    return Browser->SendForm(Browser, &Hii, 1, &FORMSET_GUID_EVERY, Form, nullptr, Request);
  }
  // Keeps the order of the calls, so tests can look at one kind of callback and leave out the
  // opening and retrieving around it.
  std::vector<Call> CallsOf(EFI_BROWSER_ACTION Action) {
    std::vector<Call> Out;
    for (const Call& Each : Owner.Calls)
      if (Each.Action == Action) Out.push_back(Each);
    return Out;
  }
};
}  // namespace

TEST_F(BrowserTest, ShowsEveryKindOfQuestionWithItsStoredValue) {
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Form->FormId, FORM_ID_MAIN);
    EXPECT_EQ(Form->FormTitle, STR_MAIN);
    EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &FORMSET_GUID_EVERY, 16), 0);
    // The text with 0x80 is nested in the subtitle. The second numeric is Level, and the two
    // references lead to the second form and to a form that does not exist.
    const std::vector<UINT8> Expected = {
        EFI_IFR_SUBTITLE_OP,     EFI_IFR_TEXT_OP | 0x80, EFI_IFR_CHECKBOX_OP, EFI_IFR_NUMERIC_OP, EFI_IFR_ONE_OF_OP,
        EFI_IFR_ORDERED_LIST_OP, EFI_IFR_STRING_OP,      EFI_IFR_PASSWORD_OP, EFI_IFR_DATE_OP,    EFI_IFR_TIME_OP,
        EFI_IFR_NUMERIC_OP,      EFI_IFR_ACTION_OP,      EFI_IFR_REF_OP,      EFI_IFR_REF_OP};
    EXPECT_EQ(OpCodesShown(&Form->StatementListHead), Expected) << "Mode is 1: the slow-mode text is suppressed";
    std::vector<UINT8> SetOps = OpCodesShown(&Form->StatementListOSF);
    EXPECT_EQ(SetOps, (std::vector<UINT8>{EFI_IFR_FORM_SET_OP, EFI_IFR_GUID_OP})) << "the form set and its banner";

    EXPECT_EQ(Find(Form, QUESTION_ID_FLAG)->CurrentValue.Value.b, 1);
    PAINTER_VALUE& Count = Find(Form, QUESTION_ID_COUNT)->CurrentValue;
    EXPECT_EQ(Count.Type, EFI_IFR_TYPE_NUM_SIZE_16);
    EXPECT_EQ(Number(Count), 42u) << "zero-extended to 8 bytes";
    EXPECT_EQ(Find(Form, QUESTION_ID_MODE)->CurrentValue.Value.u8, 1);
    EXPECT_EQ(OptionCount(Find(Form, QUESTION_ID_MODE)), 3u) << "the third option shows while Flag is set";
    PAINTER_VALUE& Order = Find(Form, QUESTION_ID_ORDER)->CurrentValue;
    // The list is kept in a buffer of its own, not in the 8-byte value, and a null one has to end
    // the test before it is read.
    ASSERT_NE(Order.Buffer, nullptr);
    EXPECT_EQ(std::vector<UINT8>(Order.Buffer, Order.Buffer + 3), (std::vector<UINT8>{3, 1, 2}));
    PAINTER_VALUE& Name = Find(Form, QUESTION_ID_NAME)->CurrentValue;
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(Name.Buffer)), u"abc");
    EXPECT_EQ(Find(Form, QUESTION_ID_DAY)->CurrentValue.Value.date.Year, 2026);
    EXPECT_EQ(Find(Form, QUESTION_ID_CLOCK)->CurrentValue.Value.time.Minute, 59);
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_LEVEL)->CurrentValue), 5u) << "read from its variable";
    EXPECT_EQ(Find(Form, QUESTION_ID_APPLY)->Attribute & PAINTER_STATEMENT_GRAYED_OUT, 0u);
    EXPECT_NE(Find(Form, QUESTION_ID_SECRET)->PasswordCheck, nullptr);
    EXPECT_FALSE(Form->SettingChangedFlag);
  }));
  // Any value other than NONE will do: it shows that SendForm writes the request even when nothing
  // is asked for.
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  EXPECT_EQ(Send(0, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_EQ(Display.EndCount, 1);
  EXPECT_EQ(Display.AskCount, 0) << "nothing changed: Esc leaves without asking";
}

TEST_F(BrowserTest, ChangedValuesReachTheDriverOnlyWhenSaved) {
  // The same edits are queued twice, once to be thrown away and once to be saved. When the steps
  // run out the painter presses Esc, and SaveAnswer decides what becomes of them.
  auto Changes = [&] {
    Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 300); }));
    Display.Steps.push_back(Select(QUESTION_ID_ORDER, [](PAINTER_VALUE& V) {
      const UINT8 Reordered[3] = {1, 2, 3};
      V.Buffer = static_cast<UINT8*>(PoolAllocCopy(sizeof(Reordered), Reordered));  // the browser frees it
    }));
    Display.Steps.push_back(Select(QUESTION_ID_NAME, [](PAINTER_VALUE& V) {
      const CHAR16 Text[] = u"xyzzy!";
      // 12 bytes are the six characters; the array has a seventh, its terminator, which is left
      // out.
      V.Buffer = static_cast<UINT8*>(PoolAllocCopy(12, Text));
      V.BufferLen = 12;  // fills the field, no terminator
    }));
    Display.Steps.push_back(Select(QUESTION_ID_DAY, [](PAINTER_VALUE& V) { V.Value.date.Day = 1; }));
    Display.Steps.push_back(Select(QUESTION_ID_LEVEL, [](PAINTER_VALUE& V) { SetNumber(V, 77); }));
    Display.Steps.push_back(Look([](PAINTER_FORM* Form) { EXPECT_TRUE(Form->SettingChangedFlag); }));
  };
  Changes();
  Display.SaveAnswer = PAINTER_ACTION_DISCARD;
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(Display.AskCount, 1);
  EXPECT_TRUE(Owner.Routed.empty()) << "discarded";
  // The conversion makes a copy to compare. EXPECT_EQ takes references, and Count lies at the odd
  // offset 1 of the store.
  EXPECT_EQ(UINT16(Owner.Data().Count), 42);

  Changes();
  Display.SaveAnswer = PAINTER_ACTION_SUBMIT;
  ASSERT_EQ(Send(), EFI_SUCCESS);
  // Three kinds of edit in one store still make one route call, which covers the whole block:
  // WIDTH is 0x2a, 42 bytes. Level does not add a call, since it is written as a variable.
  ASSERT_EQ(Owner.Routed.size(), 1u);
  EXPECT_NE(Owner.Routed[0].find(u"&PATH=7fff0400&OFFSET=0&WIDTH=000000000000002a"), std::u16string::npos)
      << "lower-case digits, with the driver's path";
  EXPECT_EQ(UINT16(Owner.Data().Count), 300);
  EXPECT_EQ(std::vector<UINT8>(Owner.Data().Order, Owner.Data().Order + 3), (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Chars(Owner.Data().Name, 6), u"xyzzy!");
  EXPECT_EQ(UINT8(Owner.Data().Day.Day), 1);
  // Only the day was edited; the month has to come through the save unchanged.
  EXPECT_EQ(UINT8(Owner.Data().Day.Month), 12);
  const auto& Level = Fake.Variables[std::make_pair(std::u16string(u"Config"), VARSTORE_GUID_CONFIG)];
  EXPECT_EQ(Level, (std::vector<UINT8>{77, 0, 0, 0}));
}

TEST_F(BrowserTest, HotKeysSaveDiscardAndLoadDefaults) {
  // Count goes through 42, 99, back to 42 by the discard, 20 with the manufacturing defaults and
  // 10 with the standard ones, which are then saved. Nothing is pending after that, so leaving
  // asks no question.
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 99); }));
  Display.Steps.push_back(Press(PAINTER_ACTION_DISCARD));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 42u);
    EXPECT_FALSE(Form->SettingChangedFlag);
  }));
  Display.Steps.push_back(Press(PAINTER_ACTION_DEFAULT, EFI_HII_DEFAULT_CLASS_MANUFACTURING));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 20u) << "the manufacturing default";
  }));
  Display.Steps.push_back(Press(PAINTER_ACTION_DEFAULT, EFI_HII_DEFAULT_CLASS_STANDARD));
  Display.Steps.push_back(Press(PAINTER_ACTION_SUBMIT));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) { EXPECT_FALSE(Form->SettingChangedFlag); }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(UINT16(Owner.Data().Count), 10);
  EXPECT_EQ(Owner.Data().Mode, 2) << "the option marked default";
  EXPECT_EQ(Owner.Data().Flag, 1);
  EXPECT_EQ(Display.AskCount, 0);
}

TEST_F(BrowserTest, CallbacksComeInOrderAroundChangesAndMoves) {
  // Mode and Apply are plain changes; the third selection moves to the second form. There the exit
  // action leads back to the main form, and the Esc after the last step then leaves the browser.
  Display.Steps.push_back(Select(QUESTION_ID_MODE, [](PAINTER_VALUE& V) { V.Value.u8 = 2; }));
  Display.Steps.push_back(Select(QUESTION_ID_APPLY));
  Display.Steps.push_back(Select(QUESTION_ID_TO_SECOND));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Form->FormId, FORM_ID_SECOND);
    EXPECT_EQ(Find(Form, QUESTION_ID_EXTRA)->CurrentValue.Value.b, 1) << "no storage: starts at its default";
  }));
  Display.Steps.push_back(Press(PAINTER_ACTION_FORM_EXIT));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) { EXPECT_EQ(Form->FormId, FORM_ID_MAIN); }));
  Display.SaveAnswer = PAINTER_ACTION_SUBMIT;
  EFI_BROWSER_ACTION_REQUEST Request = 0;
  ASSERT_EQ(Send(0, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET) << "Mode asks for a reset once saved";

  // Opening a form calls FORM_OPEN for its callback questions first and RETRIEVE for them
  // afterwards, as two full rounds. A change is a CHANGING and CHANGED pair, but for a reference
  // the CHANGED waits until the move is done.
  const std::vector<Call> Expected = {
      {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_FLAG},       {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_MODE},
      {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_APPLY},      {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_TO_SECOND},
      {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_TO_MISSING}, {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_FLAG},
      {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_MODE},        {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_APPLY},
      {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_TO_SECOND},   {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_TO_MISSING},
      {EFI_BROWSER_ACTION_CHANGING, QUESTION_ID_MODE},        {EFI_BROWSER_ACTION_CHANGED, QUESTION_ID_MODE},
      {EFI_BROWSER_ACTION_CHANGING, QUESTION_ID_APPLY},       {EFI_BROWSER_ACTION_CHANGED, QUESTION_ID_APPLY},
      {EFI_BROWSER_ACTION_CHANGING, QUESTION_ID_TO_SECOND},
  };
  // This check has to stop the test when calls are missing, because the ranges below would
  // otherwise run past the end of the vector.
  ASSERT_GE(Owner.Calls.size(), Expected.size());
  EXPECT_EQ(std::vector<Call>(Owner.Calls.begin(), Owner.Calls.begin() + Expected.size()), Expected);
  const std::vector<Call> Rest(Owner.Calls.begin() + Expected.size(), Owner.Calls.end());
  // The old form closes, the new one opens and retrieves, and then the reference that caused the
  // move gets its CHANGED. The last entry comes from leaving the second form again.
  const std::vector<Call> Move = {
      {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_FLAG},       {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_MODE},
      {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_APPLY},      {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_TO_SECOND},
      {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_TO_MISSING}, {EFI_BROWSER_ACTION_FORM_OPEN, QUESTION_ID_EXTRA},
      {EFI_BROWSER_ACTION_RETRIEVE, QUESTION_ID_EXTRA},        {EFI_BROWSER_ACTION_CHANGED, QUESTION_ID_TO_SECOND},
      {EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_EXTRA},
  };
  ASSERT_GE(Rest.size(), Move.size());
  EXPECT_EQ(std::vector<Call>(Rest.begin(), Rest.begin() + Move.size()), Move);
  // The calls between the return to the main form and this last close are not compared, so their
  // order is left open here.
  EXPECT_EQ(Rest.back(), (Call{EFI_BROWSER_ACTION_FORM_CLOSE, QUESTION_ID_TO_MISSING})) << "the first form closes";
  EXPECT_EQ(Owner.Data().Mode, 2);
}

TEST_F(BrowserTest, AReferenceToAFormTheSetLacksEndsSendFormAfterChanging) {
  Display.Steps.push_back(Select(QUESTION_ID_TO_MISSING));
  Display.Steps.push_back(Press(PAINTER_ACTION_EXIT));  // not reached
  ASSERT_EQ(Send(), EFI_SUCCESS);
  // One presentation means that the second step was not used: SendForm returned from the failed
  // move without showing the form again.
  EXPECT_EQ(Display.Forms.size(), 1u);
  EXPECT_EQ(CallsOf(EFI_BROWSER_ACTION_CHANGING),
            (std::vector<Call>{{EFI_BROWSER_ACTION_CHANGING, QUESTION_ID_TO_MISSING}}));
  EXPECT_TRUE(CallsOf(EFI_BROWSER_ACTION_CHANGED).empty());
}

TEST_F(BrowserTest, ACallbackRefusingAChangeKeepsTheOldValueAndOneChangingItIsTaken) {
  Owner.OnCallback = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE* Value,
                        EFI_BROWSER_ACTION_REQUEST*) {
    if (Action != EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
    if (Question == QUESTION_ID_FLAG) return EFI_ACCESS_DENIED;
    // Value works in both directions. The user entered 2, the driver puts 3 in its place during
    // CHANGING, and the form then shows 3.
    if (Question == QUESTION_ID_MODE) Value->u8 = 3;
    return EFI_SUCCESS;
  };
  // The refusal takes effect on this question alone; the next step still finds the form and
  // changes Mode.
  Display.Steps.push_back(Select(QUESTION_ID_FLAG, [](PAINTER_VALUE& V) { V.Value.b = 0; }));
  Display.Steps.push_back(Select(QUESTION_ID_MODE, [](PAINTER_VALUE& V) { V.Value.u8 = 2; }));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Find(Form, QUESTION_ID_FLAG)->CurrentValue.Value.b, 1);
    EXPECT_EQ(Find(Form, QUESTION_ID_MODE)->CurrentValue.Value.u8, 3);
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
}

TEST_F(BrowserTest, ConditionsFollowTheValuesOfOtherQuestions) {
  // Flag clear grays out Apply and hides the third Mode option, while Mode 2 lifts the suppression
  // of the slow-mode text.
  Display.Steps.push_back(Select(QUESTION_ID_FLAG, [](PAINTER_VALUE& V) { V.Value.b = 0; }));
  Display.Steps.push_back(Select(QUESTION_ID_MODE, [](PAINTER_VALUE& V) { V.Value.u8 = 2; }));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_NE(Find(Form, QUESTION_ID_APPLY)->Attribute & PAINTER_STATEMENT_GRAYED_OUT, 0u);
    EXPECT_EQ(OptionCount(Find(Form, QUESTION_ID_MODE)), 2u) << "the third option hides with Flag clear";
    // Eleven entries come before it, from the subtitle and its nested text to the Level numeric.
    // With Mode 1 the action stands at this index.
    EXPECT_EQ(OpCodesShown(&Form->StatementListHead)[11], EFI_IFR_TEXT_OP) << "slow mode shows its note";
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
}

TEST_F(BrowserTest, BrowserCallbackLendsTheStoreWithoutHeaderAndTakesItBack) {
  Owner.OnCallback = [this](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE*,
                            EFI_BROWSER_ACTION_REQUEST*) {
    // BrowserCallback needs a form set on show, so the test makes its calls from within the
    // driver's own CHANGED callback.
    if (Action != EFI_BROWSER_ACTION_CHANGED || Question != QUESTION_ID_APPLY) return EFI_UNSUPPORTED;
    // A size of 0 fails and reports the bytes needed; the second call then has a buffer of just
    // that size.
    UINTN Size = 0;
    EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &VARSTORE_GUID_DATA, u"Data"),
              EFI_BUFFER_TOO_SMALL);
    std::vector<CHAR16> Text(Size / sizeof(CHAR16));
    EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, Text.data(), TRUE, &VARSTORE_GUID_DATA, u"Data"), EFI_SUCCESS);
    const std::u16string Results(reinterpret_cast<char16_t*>(Text.data()));
    // Searching backwards from position 0 matches at the very start or not at all. The string thus
    // begins with the offset, with no GUID, NAME or PATH in front of it.
    EXPECT_EQ(Results.rfind(u"OFFSET=0&WIDTH=", 0), 0u);
    // Count (offset 1, two bytes) becomes 0x0102.
    std::u16string Change = u"OFFSET=1&WIDTH=2&VALUE=0102";
    // FALSE turns the call round: the browser takes the string into its own copy of the store. The
    // digits are a number, most significant first, so 0102 shows up in Count as 0x0102.
    EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, reinterpret_cast<CHAR16*>(Change.data()), FALSE,
                                       &VARSTORE_GUID_DATA, u"Data"),
              EFI_SUCCESS);
    EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &VARSTORE_GUID_DATA, u"Nothing"), EFI_NOT_FOUND);
    return EFI_SUCCESS;
  };
  Display.Steps.push_back(Select(QUESTION_ID_APPLY));
  // The form presented after the callback already has the value that the driver put in, without a
  // save.
  Display.Steps.push_back(
      Look([](PAINTER_FORM* Form) { EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 0x0102u); }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, nullptr, nullptr), EFI_NOT_FOUND)
      << "no form set is shown";
}

TEST_F(BrowserTest, ARewrittenFormIsReadAgainWithItsUnsavedValues) {
  Owner.OnCallback = [this](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, EFI_IFR_TYPE_VALUE*,
                            EFI_BROWSER_ACTION_REQUEST*) {
    if (Action != EFI_BROWSER_ACTION_CHANGED || Question != QUESTION_ID_APPLY) return EFI_UNSUPPORTED;
    IFR_OPCODE_BUFFER* Start = IfrOpBufferCreate();
    IFR_OPCODE_BUFFER* End = IfrOpBufferCreate();
    // A label opens each buffer, and the update looks for these labels in the form: what stands
    // between them is replaced by the opcodes that follow the first one.
    IfrOpAddLabel(Start, LABEL_DYNAMIC);
    IfrOpAddAction(Start, 0x500, STR_ADDED, STR_HELP, EFI_IFR_FLAG_CALLBACK, 0);
    IfrOpAddLabel(End, LABEL_END);
    EXPECT_EQ(IfrOpUpdateForm(Hii, &FORMSET_GUID_EVERY, FORM_ID_MAIN, Start, End), EFI_SUCCESS);
    // The update does not take over the buffers; they stay with the caller and are freed here.
    IfrOpBufferFree(Start);
    IfrOpBufferFree(End);
    return EFI_SUCCESS;
  };
  // This edit comes before the rewrite and is not saved. When the browser reads the form set again
  // it has to carry 123 over, along with the changed mark, and not fetch 42 from the driver.
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 123); }));
  Display.Steps.push_back(Select(QUESTION_ID_APPLY));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Form->FormId, FORM_ID_MAIN);
    EXPECT_NE(Find(Form, 0x500), nullptr) << "the added action";
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 123u);
    EXPECT_TRUE(Form->SettingChangedFlag);
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
}

TEST_F(BrowserTest, AStoreTheDriverCannotGiveStartsFromItsDefaults) {
  // The driver refuses to hand out its block, so the 42 and the Mode 1 that SetUp stored must not
  // appear.
  Owner.ExtractStatus = EFI_NOT_FOUND;
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 10u);
    EXPECT_EQ(Find(Form, QUESTION_ID_MODE)->CurrentValue.Value.u8, 2);
    EXPECT_FALSE(Form->SettingChangedFlag);
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  // One call for the check and one for Esc: values taken from defaults do not count as changes, so
  // nothing else is shown.
  EXPECT_EQ(Display.Forms.size(), 2u);
}

TEST_F(BrowserTest, HotKeysAddedByTheEngineReachEveryForm) {
  void* Found = nullptr;
  ASSERT_EQ(Fake.BootServices.LocateProtocol(&FORM_BROWSER_EXTRAS_PROTOCOL_GUID, nullptr, &Found), EFI_SUCCESS);
  auto* Extras = static_cast<FORM_BROWSER_EXTRAS_PROTOCOL*>(Found);
  // Scan code 0x14 is F10, and the character is 0 because function keys have none.
  EFI_INPUT_KEY F10 = {0x14, 0};
  CHAR16 Help[] = u"F10=Save";
  ASSERT_EQ(Extras->AddHotKey(&F10, PAINTER_ACTION_SUBMIT, 0, Help), EFI_SUCCESS);
  Display.Steps.push_back(Look([&](PAINTER_FORM* Form) {
    EFI_LIST_ENTRY* Link = Form->HotKeyListHead.ForwardLink;
    ASSERT_NE(Link, &Form->HotKeyListHead);
    // In a hot key record the link sits 8 bytes in, unlike the 0x10 of a statement.
    auto* Key = reinterpret_cast<PAINTER_HOT_KEY*>(reinterpret_cast<UINT8*>(Link) - 0x08);
    EXPECT_EQ(Key->KeyData->ScanCode, 0x14);
    EXPECT_EQ(Key->Action, PAINTER_ACTION_SUBMIT);
    // Both sides are pointers, so this compares addresses. The browser passes on the caller's
    // string, and Help has to live until SendForm returns.
    EXPECT_EQ(Key->HelpString, Help);
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
}

TEST_F(BrowserTest, DamagedFormPackagesAreRefusedWithoutReadingPastThem) {
  // The first four bytes of the generated array hold its total length, themselves included. The
  // forms package starts behind them, which is why the parser gets the pointer plus 4 and Length -
  // 4.
  const UINT32 Length = MemReadUnaligned32(EveryQuestionForms);
  const std::vector<UINT8> Good(EveryQuestionForms + 4, EveryQuestionForms + Length);
  BROWSER_FORM_SET Set{};
  // The undamaged package has to parse first; otherwise a refusal below would prove nothing about
  // the damage.
  ASSERT_EQ(FormSetParse(Good.data(), Good.size(), nullptr, &Set), EFI_SUCCESS);
  FormSetFree(&Set);
  const size_t FirstForm = 4 + 39 + 24;  // behind the form set and its banner
  // Damage edits a copy of the good package. Offset 4 + 39 + 1 is the length byte of the banner,
  // where a 0 would keep a reader on the same opcode. The last byte of the package is the length
  // of the closing end opcode, and dropping the last two bytes removes that opcode.
  const struct {
    const char* Name;
    EFI_STATUS Expected;
    std::function<void(std::vector<UINT8>&)> Damage;
  } Cases[] = {
      {"a zero length", EFI_VOLUME_CORRUPTED, [](std::vector<UINT8>& P) { P[4 + 39 + 1] = 0; }},
      {"a length past the end", EFI_VOLUME_CORRUPTED, [](std::vector<UINT8>& P) { P[P.size() - 1] = 0x7F; }},
      {"cut short", EFI_VOLUME_CORRUPTED, [](std::vector<UINT8>& P) { P.resize(P.size() / 2); }},
      {"no closing end", EFI_VOLUME_CORRUPTED, [](std::vector<UINT8>& P) { P.resize(P.size() - 2); }},
      {"a question cut to its header is passed over", EFI_SUCCESS,
       [&](std::vector<UINT8>& P) {
         // Steps from opcode to opcode by the low seven bits of the length, so a data byte that
         // equals the checkbox opcode is not taken for one.
         for (size_t At = FirstForm; At + 2 < P.size(); At += P[At + 1] & 0x7F) {
           if (P[At] == EFI_IFR_CHECKBOX_OP) {
             // Removes 10 of the 14 bytes, question id included, and sets the length to 4. The
             // scope bit is kept, so the end opcode that closes the checkbox still has its
             // partner.
             P.erase(P.begin() + At + 4, P.begin() + At + 14);
             P[At + 1] = 0x80 | 4;
             break;
           }
         }
       }},
      {"scopes nested too deep", EFI_VOLUME_CORRUPTED,
       [](std::vector<UINT8>& P) {
         std::vector<UINT8> Deep;
         // Each opcode is two bytes long with the scope bit set, so 200 of them open 200 scopes
         // inside one another, right behind the form set opcode.
         for (int Index = 0; Index < 200; ++Index) Deep.insert(Deep.end(), {EFI_IFR_SUPPRESS_IF_OP, 0x82});
         P.insert(P.begin() + 4 + 39, Deep.begin(), Deep.end());
       }},
  };
  for (const auto& Case : Cases) {
    std::vector<UINT8> Damaged = Good;
    Case.Damage(Damaged);
    // Rebuilds the package header, a 24-bit length with the type above it, so that the length
    // agrees with the damaged size and the parser gets as far as the damage itself.
    const UINT32 Header = UINT32(Damaged.size()) | UINT32{EFI_HII_PACKAGE_FORMS} << 24;
    std::memcpy(Damaged.data(), &Header, 4);
    std::vector<UINT8> Exact(Damaged);  // no slack behind the package for ASan to hide in
    BROWSER_FORM_SET Parsed{};
    const EFI_STATUS Status = FormSetParse(Exact.data(), Exact.size(), nullptr, &Parsed);
    EXPECT_EQ(Status, Case.Expected) << Case.Name;
    // A failed parse leaves nothing to free; if it did, the block count in TearDown would show it.
    if (EFI_ERROR(Status)) continue;
    // Just the shortened checkbox gets here. Flag is that checkbox and must be gone, while Count
    // behind it must have survived.
    EXPECT_EQ(FormSetFindQuestion(&Parsed, QUESTION_ID_FLAG), nullptr) << Case.Name;
    EXPECT_NE(FormSetFindQuestion(&Parsed, QUESTION_ID_COUNT), nullptr) << Case.Name;
    FormSetFree(&Parsed);
  }
}

TEST_F(BrowserTest, APoolThatRunsOutEndsAParseInAnErrorOrAWholeSet) {
  const UINT32 Length = MemReadUnaligned32(EveryQuestionForms);
  // Each round lets one more allocation succeed, so the parse fails at its first, second, third
  // allocation and so on until it gets through.
  for (long Left = 0;; ++Left) {
    SCOPED_TRACE(testing::Message() << Left << " allocations succeed");
    const long Live = Fake.LiveBlocks();
    Fake.AllocationsLeft = Left;
    BROWSER_FORM_SET Set{};
    const EFI_STATUS Status = FormSetParse(EveryQuestionForms + 4, Length - 4, nullptr, &Set);
    // Read before the limit is lifted with -1. If a parse needs N allocations, the round with N
    // also ends at 0 and counts as run out, so the loop does one more round with N + 1 and stops
    // there.
    const bool RanOut = Fake.AllocationsLeft == 0;
    Fake.AllocationsLeft = -1;
    if (EFI_ERROR(Status)) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    } else {
      // Strings, passwords and ordered lists take their values in buffers of their own.
      for (const EFI_QUESTION_ID Id : {QUESTION_ID_ORDER, QUESTION_ID_NAME, QUESTION_ID_SECRET}) {
        // A set reported as good must be whole. A missing buffer here would mean that a failed
        // allocation was passed over.
        const BROWSER_STATEMENT* Question = FormSetFindQuestion(&Set, Id);
        ASSERT_NE(Question, nullptr) << Id;
        EXPECT_NE(Question->ValueBuffer, nullptr) << Id;
      }
      FormSetFree(&Set);
    }
    EXPECT_EQ(Fake.LiveBlocks(), Live) << "pool left allocated";
    // A failure ends the loop too; otherwise a parse that always ran out would keep it going
    // forever.
    if (!RanOut || HasFailure()) break;
  }
}

TEST_F(BrowserTest, ACrossSetReferenceShowsTheOtherSetAndComesBack) {
  // The handle is just the address of this variable. No protocols are installed on it, so the
  // other set has to do without a driver.
  int OtherDriver = 0;
  constexpr EFI_GUID OTHER_LIST = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_HII_HANDLE Other = HiiPackageListAdd(&OTHER_LIST, &OtherDriver, EveryQuestionStrings, OtherSetForms, nullptr);
  ASSERT_NE(Other, nullptr);
  // The reference to the other set is on the second form, so the test goes there first. Leaving
  // the other set must lead back to this form and not to the main one.
  Display.Steps.push_back(Select(QUESTION_ID_TO_SECOND));
  Display.Steps.push_back(Select(QUESTION_ID_TO_OTHER));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &FORMSET_GUID_OTHER, 16), 0);
    EXPECT_EQ(Form->FormId, FORM_ID_ONLY);
    EXPECT_EQ(Find(Form, QUESTION_ID_LONELY)->CurrentValue.Value.b, 1);
  }));
  Display.Steps.push_back(Press(PAINTER_ACTION_FORM_EXIT));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(std::memcmp(&Form->FormSetGuid, &FORMSET_GUID_EVERY, 16), 0);
    EXPECT_EQ(Form->FormId, FORM_ID_SECOND);
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(Display.EndCount, 1) << "the presentation ends once, with the outer SendForm";
  // OtherDriver is a local variable, so its package list is removed before the handle goes out of
  // scope.
  EXPECT_EQ(LibHiiDatabase->RemovePackageList(LibHiiDatabase, Other), EFI_SUCCESS);
}

TEST_F(BrowserTest, APasswordIsCheckedAgainstTheStoreAndReplacedByTheEntry) {
  auto Check = [](PAINTER_FORM* Form, const CHAR16* Typed) {
    // Calls the check through the statement record, the way a presentation engine does, with the
    // form and statement it was shown.
    PAINTER_STATEMENT* Secret = Find(Form, QUESTION_ID_SECRET);
    return Secret->PasswordCheck(Form, Secret, const_cast<CHAR16*>(Typed));
  };
  Display.Steps.push_back([&](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    EXPECT_EQ(Check(Form, u""), EFI_SUCCESS) << "no password is set";
    // Select returns a step. Calling it at once on the same form and input lets this one step
    // check the empty password first and then enter a new one.
    Select(QUESTION_ID_SECRET, [](PAINTER_VALUE& V) {
      // 10 bytes are five characters, "hunte", with no terminator. BufferLen is in bytes and must
      // match.
      V.Buffer = static_cast<UINT8*>(PoolAllocCopy(10, u"hunter"));
      V.BufferLen = 10;
    })(Form, Input);
  });
  Display.Steps.push_back(Look([&](PAINTER_FORM* Form) {
    EXPECT_EQ(Check(Form, u""), EFI_NOT_READY) << "a password is set";
    EXPECT_EQ(Check(Form, u"hunte"), EFI_SUCCESS);
    EXPECT_EQ(Check(Form, u"hunter"), EFI_NOT_READY) << "only the five characters entered were taken";
    EXPECT_EQ(Check(Form, nullptr), EFI_SUCCESS);
  }));
  Display.SaveAnswer = PAINTER_ACTION_SUBMIT;
  ASSERT_EQ(Send(), EFI_SUCCESS);
  // The sixth character is compared too, so the save has to put a zero behind the five that were
  // entered.
  EXPECT_EQ(Chars(Owner.Data().Secret, 6), std::u16string(u"hunte\0", 6));
}

TEST_F(BrowserTest, ChecksInAQuestionsScopeRefuseWarnAndStopASave) {
  // Status and OpCode are parameters that are gone when the step runs, so the inner lambda copies
  // them. The highlighted statement is the check that fired, not the question it belongs to.
  auto StatusIs = [](UINT32 Status, UINT8 OpCode) {
    return Look([=](PAINTER_FORM* Form) {
      EXPECT_EQ(Form->BrowserStatus, Status);
      ASSERT_NE(Form->HighLightedStatement, nullptr);
      EXPECT_EQ(reinterpret_cast<const UINT8*>(Form->HighLightedStatement->OpCode)[0], OpCode);
    });
  };
  // 13 is refused and Count stays 42. The status comes with the next presentation and is cleared
  // by the one after that.
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 13); }));
  Display.Steps.push_back(StatusIs(PAINTER_STATUS_INCONSISTENT_IF, EFI_IFR_INCONSISTENT_IF_OP));
  Display.Steps.push_back(Look([](PAINTER_FORM* Form) {
    EXPECT_EQ(Form->BrowserStatus, 0u) << "shown once";
    EXPECT_EQ(Number(Find(Form, QUESTION_ID_COUNT)->CurrentValue), 42u) << "the refused value is not kept";
  }));
  // 450 only draws a warning and is kept. 444 is accepted as an entry but stops the save that
  // follows.
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 450); }));
  Display.Steps.push_back(StatusIs(PAINTER_STATUS_WARNING_IF, EFI_IFR_WARNING_IF_OP));
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 444); }));
  Display.Steps.push_back(Press(PAINTER_ACTION_SUBMIT));
  Display.Steps.push_back(StatusIs(PAINTER_STATUS_NO_SUBMIT_IF, EFI_IFR_NO_SUBMIT_IF_OP));
  // With 450 back in place the save goes through, warning or not. Nothing is left unsaved, so Esc
  // leaves without asking.
  Display.Steps.push_back(Select(QUESTION_ID_COUNT, [](PAINTER_VALUE& V) { SetNumber(V, 450); }));
  Display.Steps.push_back(Press(PAINTER_ACTION_SUBMIT));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  ASSERT_EQ(Owner.Routed.size(), 1u) << "only the second save went through";
  EXPECT_EQ(UINT16(Owner.Data().Count), 450);
}

TEST_F(BrowserTest, ADateWithoutAStoreIsTheClockAndChangesItAtOnce) {
  Display.Steps.push_back(Select(QUESTION_ID_TO_SECOND));
  // V holds a copy of the current value at this point, so the checks see the date from the clock
  // before the day is changed to 9.
  Display.Steps.push_back(Select(QUESTION_ID_TODAY, [](PAINTER_VALUE& V) {
    EXPECT_EQ(V.Value.date.Year, 2025);
    EXPECT_EQ(V.Value.date.Day, 4);
    V.Value.date.Day = 9;
  }));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  EXPECT_EQ(Clock.Day, 9);
  // SetTime replaces the whole time, so the hour can only still be 5 if the browser read the clock
  // first and changed the date alone.
  EXPECT_EQ(Clock.Hour, 5) << "the time of day is kept";
  EXPECT_TRUE(Owner.Routed.empty());
}

TEST_F(BrowserTest, SendFormFindsTheSetByItsGuidItsClassOrTheSetupClass) {
  for (const EFI_GUID* Guid :
       {&FORMSET_GUID_EVERY, &EFI_HII_PLATFORM_SETUP_FORMSET_GUID, static_cast<const EFI_GUID*>(nullptr)}) {
    // Without this, Forms[0] would still be the form from the first round and the later GUIDs
    // would pass unchecked.
    Display.Forms.clear();
    EXPECT_EQ(Browser->SendForm(Browser, &Hii, 1, Guid, 0, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_FALSE(Display.Forms.empty());
    EXPECT_EQ(Display.Forms[0].FormId, FORM_ID_MAIN);
  }
  EXPECT_EQ(Browser->SendForm(Browser, &Hii, 1, &LIST_GUID, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Send(0x4444), EFI_NOT_FOUND) << "no such form";
  EXPECT_EQ(Browser->SendForm(Browser, nullptr, 1, nullptr, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The engine is looked up when SendForm is called, not when the browser is installed; SetUp
  // likewise adds it after the installation.
  Fake.Protocols.erase(FORM_PRESENTATION_PROTOCOL_GUID);
  EXPECT_EQ(Send(), EFI_NOT_FOUND) << "no presentation engine";
}

TEST_F(BrowserTest, ANameValueStoreIsReadAndWrittenByName) {
  Owner.Speed = 31;  // "31" read as hexadecimal: 0x31
  Display.Steps.push_back(Select(QUESTION_ID_TO_SECOND));
  Display.Steps.push_back(Select(QUESTION_ID_SPEED, [](PAINTER_VALUE& V) {
    // The driver's answer "31" is read as hexadecimal digits, which makes 49 of the decimal 31 it
    // holds.
    EXPECT_EQ(Number(V), 0x31u);
    SetNumber(V, 0x1234);
  }));
  Display.Steps.push_back(Press(PAINTER_ACTION_SUBMIT));
  ASSERT_EQ(Send(), EFI_SUCCESS);
  // A single route call: the buffer store had no changes, so the save left it out.
  ASSERT_EQ(Owner.Routed.size(), 1u);
  EXPECT_NE(Owner.Routed[0].find(u"&Speed=1234"), std::u16string::npos);
  EXPECT_EQ(Owner.Speed, 0x1234u);
  EXPECT_EQ(Owner.Data().Flag, 1) << "the buffer store was not touched";
}
