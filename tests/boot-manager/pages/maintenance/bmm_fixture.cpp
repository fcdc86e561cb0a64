// The maintenance pages' fixture: the scripted presentation engine, a token store, and variable helpers.
#include "bmm_fixture.h"

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "tolv/pcd.h"
#include "uefi/global_variable.h"
#include "uefi/hii/hii_ifr.h"

namespace {
constexpr size_t MOST_STEPS = 200;  // a browser that never leaves ends the test instead of hanging it

// The list links point at the Link member inside a statement; taking off its offset gives the
// statement.
PAINTER_STATEMENT* StatementOf(EFI_LIST_ENTRY* Link) {
  return reinterpret_cast<PAINTER_STATEMENT*>(reinterpret_cast<UINT8*>(Link) - offsetof(PAINTER_STATEMENT, Link));
}

EFI_QUESTION_ID QuestionOf(PAINTER_STATEMENT* Statement) {
  const auto* Op = reinterpret_cast<const UINT8*>(Statement->OpCode);
  // The low seven bits of the second byte are the opcode's length; the top bit is the scope flag.
  // An id at bytes 6 and 7 needs a length of at least 8. Text, subtitle and GUID opcodes can be
  // that long but carry no question id, and 0 stands for none.
  if ((Op[1] & 0x7F) < 8 || Op[0] == EFI_IFR_TEXT_OP || Op[0] == EFI_IFR_SUBTITLE_OP || Op[0] == EFI_IFR_GUID_OP)
    return 0;
  // Opcodes are packed without padding, so the id may lie at an odd address.
  return MemReadUnaligned16(Op + 6);
}

template <typename Visit>
void Walk(EFI_LIST_ENTRY* Head, Visit&& Each) {
  // The list is a ring closed by its head, so an empty one visits nothing. A statement comes
  // before those nested in it, which gives display order.
  for (EFI_LIST_ENTRY* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    PAINTER_STATEMENT* Statement = StatementOf(Link);
    Each(Statement);
    Walk(&Statement->NestedStatements, Each);
  }
}

std::u16string Refused;
using SET_VARIABLE = decltype(EFI_RUNTIME_SERVICES::SetVariable);
SET_VARIABLE RealSetVariable = nullptr;
EFI_STATUS EFIAPI RefusingSetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size,
                                      const void* Data) {
  // Only the name is compared, so the GUID makes no difference to the refusal.
  if (std::u16string(reinterpret_cast<const char16_t*>(Name)) == Refused) return EFI_WRITE_PROTECTED;
  return RealSetVariable(Name, Guid, Attributes, Size, Data);
}

// Read at the time of the call: a test can change TimeoutToken after SetUp and before Run.
UINT16 Get16(UINTN Token) { return Token == 6 ? BmmTest::TimeoutToken : 0; }
}  // namespace

ScriptedPainter& ScriptedPainter::The() {
  // The protocol's functions get no context pointer, so they find the script through this one
  // instance. It outlives each test, and SetUp has to clear it.
  static ScriptedPainter Instance;
  return Instance;
}

EFI_STATUS EFIAPI ScriptedPainter::Present(PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
  ScriptedPainter& Self = The();
  Self.Forms.push_back(Form->FormId);
  // Forms grows by one for each form shown, so its size serves as the step counter.
  if (Self.Forms.size() > MOST_STEPS) {
    Input->Action = PAINTER_ACTION_EXIT;
  } else if (Self.Steps.empty()) {
    // With the script used up, each further form is left in turn until the browser returns.
    Input->Action = PAINTER_ACTION_FORM_EXIT;
  } else {
    Step Next = Self.Steps.front();
    // The step is copied out and removed before it runs, so it is not run twice and may itself
    // change Steps.
    Self.Steps.erase(Self.Steps.begin());
    Next(Form, Input);
  }
  return EFI_SUCCESS;
}

PAINTER_STATEMENT* FindQuestion(PAINTER_FORM* Form, EFI_QUESTION_ID Question) {
  PAINTER_STATEMENT* Found = nullptr;
  Walk(&Form->StatementListHead, [&](PAINTER_STATEMENT* Statement) {
    // The walk goes on to the end, but the first match is kept; null means the form lacks the
    // question.
    if (!Found && QuestionOf(Statement) == Question) Found = Statement;
  });
  return Found;
}

std::vector<EFI_QUESTION_ID> QuestionsShown(PAINTER_FORM* Form) {
  std::vector<EFI_QUESTION_ID> Out;
  Walk(&Form->StatementListHead, [&](PAINTER_STATEMENT* Statement) {
    if (EFI_QUESTION_ID Id = QuestionOf(Statement)) Out.push_back(Id);
  });
  return Out;
}

std::vector<UINT64> OptionValues(PAINTER_STATEMENT* Statement) {
  std::vector<UINT64> Out;
  for (EFI_LIST_ENTRY* Link = Statement->Options.ForwardLink; Link != &Statement->Options; Link = Link->ForwardLink) {
    auto* Option = reinterpret_cast<PAINTER_OPTION*>(reinterpret_cast<UINT8*>(Link) - offsetof(PAINTER_OPTION, Link));
    const auto* Op = reinterpret_cast<const UINT8*>(Option->OptionOpCode);
    UINT64 Value = 0;
    // The value starts at byte 6 of the option's opcode and fills the rest, at most 8 bytes. An
    // opcode of 10 bytes holds a value of 4; the zeroed Value supplies the upper bytes.
    std::memcpy(&Value, Op + 6, (Op[1] & 0x7F) - 6 < 8 ? (Op[1] & 0x7F) - 6 : 8);
    Out.push_back(Value);
  }
  return Out;
}

ScriptedPainter::Step Choose(EFI_QUESTION_ID Question, std::function<void(PAINTER_VALUE&)> Set) {
  // Question and Set are captured by value because the step runs long after Choose has returned.
  return [Question, Set](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    PAINTER_STATEMENT* Statement = FindQuestion(Form, Question);
    // A failed assertion leaves only this lambda: the test is marked as failed, but the browser
    // carries on with Input as it was.
    ASSERT_NE(Statement, nullptr) << "question 0x" << std::hex << Question << " is not on form " << std::dec
                                  << Form->FormId;
    Input->SelectedStatement = Statement;
    // Starting from the current value keeps its other fields, so Set changes only what it needs
    // to.
    Input->InputValue = Statement->CurrentValue;
    if (Set) Set(Input->InputValue);
  };
}

ScriptedPainter::Step PressKey(UINT32 Action) {
  return [Action](PAINTER_FORM*, PAINTER_USER_INPUT* Input) { Input->Action = Action; };
}

ScriptedPainter::Step LookAt(std::function<void(PAINTER_FORM*)> Check) {
  // No statement is chosen and no key given, so the next step finds the same form.
  return [Check](PAINTER_FORM* Form, PAINTER_USER_INPUT* Input) {
    Check(Form);
    Input->Action = PAINTER_ACTION_NONE;
  };
}

// All eight bytes are written; in little-endian order a narrower field of the union then reads the
// low part.
void SetNumber(PAINTER_VALUE& Value, UINT64 Number) { std::memcpy(&Value.Value, &Number, sizeof(Number)); }

void SetOrdered32(PAINTER_VALUE& Value, const std::vector<UINT32>& Elements) {
  std::vector<UINT32> Padded(Elements);
  // The list value covers all the slots: {4, 1, 2} is followed by zeros up to BMM_SLOTS. BufferLen
  // counts bytes, not elements.
  Padded.resize(BMM_SLOTS, 0);
  Value.Buffer = static_cast<UINT8*>(PoolAllocCopy(Padded.size() * 4, Padded.data()));  // the browser frees it
  Value.BufferLen = UINT16(Padded.size() * 4);
}

void BmmTest::SetUp() {
  BootTest::SetUp();
  // A fatal failure in the base SetUp only returns from there, so it has to be asked for here.
  if (HasFatalFailure()) return;
  ScriptedPainter& Script = Painter();
  Script.Steps.clear();
  Script.Forms.clear();
  Script.SaveAnswer = PAINTER_ACTION_DISCARD;
  Script.Protocol = {ScriptedPainter::Present, ScriptedPainter::End, ScriptedPainter::Ask};
  ASSERT_EQ(Bs()->InstallProtocolInterface(&PainterHandle_, &FORM_PRESENTATION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &Script.Protocol),
            EFI_SUCCESS);
  // Static, because TearDown does not uninstall this table and it must outlast the fixture object.
  static PCD_TOKEN_PROTOCOL Pcd = [] {
    PCD_TOKEN_PROTOCOL Protocol{};
    Protocol.Get16 = [](UINTN Token) EFIAPI -> UINT16 { return Get16(Token); };
    // The variable store tells the token store where non-volatile variables live.
    Protocol.SetBool = [](UINTN, BOOLEAN) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; };
    Protocol.Get64 = [](UINTN) EFIAPI -> UINT64 { return 0; };
    return Protocol;
  }();
  ASSERT_EQ(Bs()->InstallProtocolInterface(&PcdHandle_, &PCD_TOKEN_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Pcd),
            EFI_SUCCESS);
  TimeoutToken = 5;
  FakeExplorer = FAKE_EXPLORER{};
  RebaseCensus();  // the variable store stopped waiting for the token store
  // Comes last, once the presentation engine and the token store are installed.
  ASSERT_EQ(BmmInstall(), EFI_SUCCESS);
}

void BmmTest::FailWritesOf(const std::u16string& Name) {
  Refused = Name;
  // Saved only once: a second call would otherwise save RefusingSetVariable itself, which would
  // then call itself without end.
  if (!RealSetVariable) RealSetVariable = St()->RuntimeServices->SetVariable;
  St()->RuntimeServices->SetVariable = RefusingSetVariable;
}

void BmmTest::TearDown() {
  // Put back first, so that no write during the rest of the teardown is refused.
  if (RealSetVariable) St()->RuntimeServices->SetVariable = RealSetVariable;
  RealSetVariable = nullptr;
  BmmUninstall();
  // The handle is still null when SetUp stopped before the installation.
  if (PainterHandle_)
    Bs()->UninstallProtocolInterface(PainterHandle_, &FORM_PRESENTATION_PROTOCOL_GUID, &Painter().Protocol);
  BootTest::TearDown();
}

EFI_STATUS BmmTest::Run() { return BmmInitialize(); }

std::map<std::pair<std::u16string, std::string>, Bytes> BmmTest::AllVariables() {
  std::map<std::pair<std::u16string, std::string>, Bytes> Out;
  // An empty name starts the enumeration. After that Name and Guid hold the last variable found
  // and are the input for the next, so both live outside the loop.
  std::vector<CHAR16> Name(512, 0);
  EFI_GUID Guid{};
  for (;;) {
    // The call overwrites Size with the length of the name found, so the full size is set again
    // each time.
    UINTN Size = Name.size() * sizeof(CHAR16);
    if (St()->RuntimeServices->GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) break;
    std::string GuidText(reinterpret_cast<const char*>(&Guid), sizeof(Guid));
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    // The first call has no room and only learns the length; the second fetches the bytes behind
    // four reserved for the attributes. A change of attributes alone thus shows in a comparison.
    St()->RuntimeServices->GetVariable(Name.data(), &Guid, &Attributes, &DataSize, nullptr);
    Bytes Data(DataSize + 4);
    St()->RuntimeServices->GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data.data() + 4);
    std::memcpy(Data.data(), &Attributes, 4);
    Out[{std::u16string(reinterpret_cast<const char16_t*>(Name.data())), GuidText}] = Data;
  }
  return Out;
}

void BmmTest::AddBootOption(UINT16 Number, const std::u16string& Description, UINT32 Attributes) {
  const char16_t Digits[] = u"0123456789ABCDEF";
  std::u16string Name = u"Boot";
  // Four upper-case hex digits, highest first: 0x1A gives "Boot001A".
  for (int Shift = 12; Shift >= 0; Shift -= 4) Name += Digits[(Number >> Shift) & 0xF];
  SetVar(Name, LoadOption(Attributes, Description, PathOf({FileNode(u"\\" + Description + u".efi")})));
}
