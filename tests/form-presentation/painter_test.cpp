// The form painter's test fixture.
#include "painter_test.h"

#include <cstring>

#include "firmware-core/hii/hii_services.h"
#include "form-presentation/painter.h"
#include "foundation/hii/hii.h"
#include "foundation/services/services.h"
#include "painter_test_strings.h"
#include "uefi/hii/hii_database.h"

namespace {
constexpr EFI_GUID TEST_FORM_PACKAGE_GUID = {
    0x5d3f1a52, 0x8c41, 0x4e0b, {0x9a, 0x6e, 0x21, 0x7b, 0x04, 0xc3, 0x8f, 0x19}};
constexpr EFI_GUID TEST_FORM_SET_GUID = {0x2b7e93c4, 0x61d0, 0x4f8a, {0xb5, 0x3c, 0x0e, 0x94, 0x7a, 0x12, 0xd6, 0x58}};

// Encodes one UTF-16 unit by itself, without joining surrogate pairs. The box side U+2502 becomes
// E2 94 82, three bytes for one screen cell, which is why Find has to map bytes back to columns.
std::string Utf8(char16_t C) {
  std::string Out;
  if (C < 0x80) {
    Out += char(C);
  } else if (C < 0x800) {
    Out += char(0xC0 | (C >> 6)), Out += char(0x80 | (C & 0x3F));
  } else {
    Out += char(0xE0 | (C >> 12)), Out += char(0x80 | ((C >> 6) & 0x3F)), Out += char(0x80 | (C & 0x3F));
  }
  return Out;
}
}  // namespace

// A fake terminal that takes the place of the system table's console. Its functions ignore the
// protocol pointer and reach their state through the static Console pointer, so only one can be in
// use at a time.
struct PainterTest::CONSOLE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  // The screen, the queued keys and the snapshot belong to the fixture; this struct only works on
  // them.
  PainterTest* Test;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* SavedOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* SavedIn;
  int Starved = 0;
  // Counts writes that run past the end of the screen. TearDown expects 0, so each test also
  // checks that the drawing stayed inside.
  int Scrolls = 0;

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* String) {
    FAKE_SCREEN& S = Console->Test->Screen;
    SIMPLE_TEXT_OUTPUT_MODE& M = Console->Mode;
    for (; *String != 0; String++) {
      // A carriage return changes only the column and a line feed only the row, so starting a new
      // row at its left edge takes both.
      if (*String == u'\r') {
        M.CursorColumn = 0;
        continue;
      }
      if (*String == u'\n') {
        M.CursorRow++;
        continue;
      }
      // Line feeds can move the cursor below the last row. The rest of the string is then dropped,
      // since its cells would lie outside the arrays.
      if (UINTN(M.CursorRow) >= S.Rows) {
        Console->Scrolls++;
        return EFI_SUCCESS;
      }
      // The cells are stored row by row: at 80 columns, row 2 and column 5 give cell 165.
      const UINTN Cell = UINTN(M.CursorRow) * S.Columns + UINTN(M.CursorColumn);
      S.Chars[Cell] = *String;
      S.Attributes[Cell] = UINT8(M.Attribute & 0x7F);
      // A full row continues at the start of the next one. After the last cell the cursor goes
      // back to the last row, which keeps the index in range for further text.
      if (UINTN(++M.CursorColumn) >= S.Columns) {
        M.CursorColumn = 0;
        if (UINTN(++M.CursorRow) >= S.Rows) {
          Console->Scrolls++;  // writing the last cell scrolls a real terminal
          M.CursorRow = INT32(S.Rows - 1);
        }
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }
  // Mode 0 is the only one. Its size is read from Screen at each call, so UseScreen takes effect
  // without building the console again.
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Number, UINTN* Columns, UINTN* Rows) {
    if (Number != 0) return EFI_UNSUPPORTED;
    *Columns = Console->Test->Screen.Columns;
    *Rows = Console->Test->Screen.Rows;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Number) {
    return Number == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) {
    Console->Mode.Attribute = INT32(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Clear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
    FAKE_SCREEN& S = Console->Test->Screen;
    std::fill(S.Chars.begin(), S.Chars.end(), u' ');
    // Blanks take the current attribute, so a caller that wants a certain background must set it
    // before clearing.
    std::fill(S.Attributes.begin(), S.Attributes.end(), UINT8(Console->Mode.Attribute));
    Console->Mode.CursorColumn = Console->Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column, UINTN Row) {
    FAKE_SCREEN& S = Console->Test->Screen;
    // A position off the screen is refused and the cursor stays where it was. Output relies on the
    // column being in range.
    if (Column >= S.Columns || Row >= S.Rows) return EFI_UNSUPPORTED;
    Console->Mode.CursorColumn = INT32(Column);
    Console->Mode.CursorRow = INT32(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) {
    Console->Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    auto& Keys = Console->Test->Keys_;
    if (!Keys.empty()) {
      // KeysRead_ counts the keys handed out so far, and the copy is made before the next one is
      // delivered. With SnapshotAt_ at 1 and F10 and y queued, it shows the screen as it was when
      // y was asked for.
      if (Console->Test->KeysRead_++ == Console->Test->SnapshotAt_) {
        Console->Test->Snapshot = Console->Test->Screen;
        Console->Test->SnapshotCursorColumn = Console->Mode.CursorColumn;
      }
      *Key = Keys.front();
      Keys.pop_front();
      return EFI_SUCCESS;
    }
    // A test that waits for an event or a time-out has no more keys to give, so an empty queue is
    // no mistake there.
    if (Console->Test->ExpectRefresh) return EFI_NOT_READY;
    // A test that typed too few keys fails instead of hanging: Esc and Enter end every dialog and the form.
    if (Console->Starved++ == 0) ADD_FAILURE() << "the painter read more keys than the test typed";
    // If 200 made-up keys do not end the form, the painter is stuck in a loop and the process
    // stops instead of hanging.
    if (Console->Starved > 200) abort();
    *Key = Console->Starved % 2 != 0 ? EFI_INPUT_KEY{SCAN_ESC, 0} : EFI_INPUT_KEY{0, u'\r'};
    return EFI_SUCCESS;
  }
  // Called while the key event is waited for or checked. It signals when a key is queued, and also
  // when the queue is empty but no refresh is expected, so that Read gets called and reports the
  // shortage. Otherwise it stays silent and something else must end the wait.
  static void EFIAPI KeyNotify(EFI_EVENT Event, void*) {
    if (!Console->Test->Keys_.empty() || !Console->Test->ExpectRefresh) LibBootServices->SignalEvent(Event);
  }
};

// Null while no fixture is set up; TearDown uses this to see whether SetUp got as far as creating
// the console.
PainterTest::CONSOLE* PainterTest::Console = nullptr;

void FAKE_SCREEN::Reset(UINTN NewColumns, UINTN NewRows) {
  Columns = NewColumns, Rows = NewRows;
  Chars.assign(Columns * Rows, u' ');
  Attributes.assign(Columns * Rows, 0);
}

// Blanks at the end are dropped, so expected texts need no padding. The result is UTF-8, where a
// box character counts as three bytes. R must be below Rows.
std::string FAKE_SCREEN::Row(UINTN R) const {
  std::u16string Line(Chars.begin() + long(R * Columns), Chars.begin() + long((R + 1) * Columns));
  while (!Line.empty() && Line.back() == u' ') Line.pop_back();
  std::string Out;
  for (char16_t C : Line) Out += Utf8(C);
  return Out;
}

std::string FAKE_SCREEN::All() const {
  std::string Out;
  for (UINTN R = 0; R < Rows; R++) Out += Row(R) + "\n";
  return Out;
}

// Returns column and row of the first match from the top, or -1 for both. A text that runs over
// two rows is not found.
std::pair<int, int> FAKE_SCREEN::Find(const std::string& Text) const {
  for (UINTN R = 0; R < Rows; R++) {
    std::string Line;
    std::vector<int> ColumnOf;
    for (UINTN C = 0; C < Columns; C++) {
      const std::string Piece = Utf8(Chars[R * Columns + C]);
      // Remembers the column of each byte. In a row that starts with a box side and "ab", the a is
      // byte 3 but column 1.
      for (size_t I = 0; I < Piece.size(); I++) ColumnOf.push_back(int(C));
      Line += Piece;
    }
    const size_t At = Line.find(Text);
    if (At != std::string::npos) return {ColumnOf[At], int(R)};
  }
  return {-1, -1};
}

void PainterTest::SetUp() {
  CoreTest::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so it has to be checked
  // before going on.
  if (HasFatalFailure()) return;
  BootServicesTableInit(CoreImage(), St());
  RuntimeServicesTableInit(CoreImage(), St());
  void* Probe = nullptr;
  // The HII services are installed only when the database is missing. Installed_ records this, so
  // TearDown removes only what was added here.
  if (EFI_ERROR(Bs()->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, &Probe))) {
    ASSERT_EQ(HiiServicesInstall(St()), EFI_SUCCESS);
    Installed_ = true;
  }
  HiiProtocolsInit(CoreImage(), St());
  ForgetLeaks();

  Console = new CONSOLE{};
  Console->Test = this;
  Console->Out = {CONSOLE::Reset,        CONSOLE::Output, CONSOLE::TestString, CONSOLE::Query,        CONSOLE::SetMode,
                  CONSOLE::SetAttribute, CONSOLE::Clear,  CONSOLE::SetCursor,  CONSOLE::EnableCursor, &Console->Mode};
  Console->Mode = {1, 0, 0x07, 0, 0, TRUE};
  Console->In.Reset = CONSOLE::InReset;
  Console->In.ReadKeyStroke = CONSOLE::Read;
  // KeyNotify reads Console, so the console must exist before anything can wait on this event.
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CONSOLE::KeyNotify, nullptr, &Console->In.WaitForKey),
            EFI_SUCCESS);
  Console->SavedOut = St()->ConOut;
  Console->SavedIn = St()->ConIn;
  St()->ConOut = &Console->Out;
  St()->ConIn = &Console->In;
  // The screen needs its size before the driver starts, since both Query and the drawing functions
  // use it.
  UseScreen(80, 25);

  Strings = HiiPackageListAdd(&TEST_FORM_PACKAGE_GUID, CoreImage(), PainterTestStrings, nullptr);
  ASSERT_NE(Strings, nullptr);
  ASSERT_EQ(PainterLibConstructor(CoreImage(), St()), EFI_SUCCESS);
  ASSERT_EQ(PainterDriverEntry(CoreImage(), St()), EFI_SUCCESS);
  ASSERT_EQ(Bs()->LocateProtocol(&FORM_PRESENTATION_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&Painter)),
            EFI_SUCCESS);
  NewForm();
  // Taken last, so that the loaded driver, the strings and the console's event are all part of the
  // baseline that TearDown compares with.
  Start_ = CoreCensus();
}

void PainterTest::TearDown() {
  if (Console != nullptr) {
    // The buffer of the last answer is left to the caller. It is freed before the census, or it
    // would be counted as a leaked block.
    if (Input.InputValue.Buffer != nullptr) LibBootServices->FreePool(Input.InputValue.Buffer);
    Input.InputValue.Buffer = nullptr;
    const CORE_CENSUS Before = Start_;
    PainterDriverUnload(CoreImage());
    PainterLibDestructor(CoreImage(), St());
    // The engine's own strings and package lists were there before the census was taken.
    const CORE_CENSUS Now = CoreCensus();
    // Unloading may free blocks that were already there when the baseline was taken, so fewer
    // blocks are fine and only more are a leak.
    EXPECT_LE(Now.PoolBlocks, Before.PoolBlocks) << "pool blocks left allocated";
    EXPECT_EQ(Now.Events, Before.Events) << "events left open";
    if (Strings != nullptr) HiiPackageListRemove(Strings);
    EXPECT_EQ(Console->Scrolls, 0) << "the painter wrote past the screen's last cell";
    // The system table must stop pointing into the console before it is deleted.
    St()->ConOut = Console->SavedOut;
    St()->ConIn = Console->SavedIn;
    Bs()->CloseEvent(Console->In.WaitForKey);
    delete Console;
    Console = nullptr;
  }
  if (Installed_) HiiServicesRemove();
  CoreTest::TearDown();
}

void PainterTest::UseScreen(UINTN Columns, UINTN Rows) { Screen.Reset(Columns, Rows); }

// Queues characters with scan code 0, while Press queues a scan code with character 0. Both add to
// the same queue, so the order of calls is the order of typing.
void PainterTest::Type(const std::u16string& Text) {
  for (char16_t C : Text) Keys_.push_back({0, C});
}

void PainterTest::Press(UINT16 ScanCode) { Keys_.push_back({ScanCode, 0}); }

EFI_STRING_ID PainterTest::Text(const std::u16string& Value) {
  // String id 0 asks for a new string; the id returned is what the opcodes refer to.
  const EFI_STRING_ID Id = HiiStringSetAllLangs(Strings, 0, Value.c_str(), nullptr);
  EXPECT_NE(Id, 0);
  return Id;
}

PainterTest::Bytes PainterTest::Header(UINT8 OpCode, Bytes Fields) {
  // The length byte counts the two header bytes too, so 3 bytes of fields give 5. Only its low 7
  // bits are length and the top bit opens a scope, so Fields may hold at most 125 bytes.
  Bytes Op = {OpCode, UINT8(Fields.size() + 2)};
  Op.insert(Op.end(), Fields.begin(), Fields.end());
  return Op;
}

// Puts the 11 bytes common to questions in front of Tail, which holds what is special to the
// opcode. Ids are stored low byte first.
PainterTest::Bytes PainterTest::Question(UINT8 OpCode, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId,
                                         UINT8 Flags, Bytes Tail) {
  // Prompt, help, question id, varstore id 1, offset 0, question flags.
  Bytes Fields = {UINT8(Prompt),
                  UINT8(Prompt >> 8),
                  UINT8(Help),
                  UINT8(Help >> 8),
                  UINT8(QuestionId),
                  UINT8(QuestionId >> 8),
                  1,
                  0,
                  0,
                  0,
                  Flags};
  Fields.insert(Fields.end(), Tail.begin(), Tail.end());
  return Header(OpCode, Fields);
}

PainterTest::Bytes PainterTest::NumericOp(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 QuestionId,
                                          UINT8 NumericFlags, UINT64 Min, UINT64 Max, UINT64 Step) {
  // The low two bits of the flags choose 1, 2, 4 or 8 bytes for each of the three limits. Flags
  // 0x13 give 8, so the tail is 1 + 3 * 8 = 25 bytes.
  const UINTN Width = UINTN(1) << (NumericFlags & 3);
  Bytes Tail = {NumericFlags};
  for (UINT64 Value : {Min, Max, Step}) {
    for (UINTN I = 0; I < Width; I++) Tail.push_back(UINT8(Value >> (8 * I)));
  }
  return Question(EFI_IFR_NUMERIC_OP, Prompt, Help, QuestionId, 0, Tail);
}

PainterTest::Bytes PainterTest::OptionOp(EFI_STRING_ID Text, UINT8 Type, UINT64 Value) {
  // The value is as wide as its type: 1, 2 or 4 bytes for types 0 to 2 and 8 for any other. With
  // type 1, the value 0x0102 is stored as 02 01.
  const UINTN Width = Type == 0 ? 1 : Type == 1 ? 2 : Type == 2 ? 4 : 8;
  Bytes Fields = {UINT8(Text), UINT8(Text >> 8), 0, Type};
  for (UINTN I = 0; I < Width; I++) Fields.push_back(UINT8(Value >> (8 * I)));
  return Header(EFI_IFR_ONE_OF_OPTION_OP, Fields);
}

namespace {
// An empty list points to itself. Append follows BackLink without a check, so a head that was
// merely zeroed would crash it.
void InitHead(EFI_LIST_ENTRY* Head) { Head->ForwardLink = Head->BackLink = Head; }
void Append(EFI_LIST_ENTRY* Head, EFI_LIST_ENTRY* Link) {
  Link->ForwardLink = Head;
  // The old last entry is read from the head here, before the head's BackLink is overwritten
  // below.
  Link->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Link;
  Head->BackLink = Link;
}
}  // namespace

// Builds a statement at the end of Parent's nested list, or of the form's own list without a
// parent. The fixture owns both the statement and its opcode bytes, so the pointer returned must
// not be freed.
PAINTER_STATEMENT* PainterTest::AddStatement(Bytes OpCode, PAINTER_STATEMENT* Parent) {
  OpCodes_.push_back(std::move(OpCode));
  auto Statement = std::make_unique<PAINTER_STATEMENT>();
  std::memset(Statement.get(), 0, sizeof(PAINTER_STATEMENT));
  Statement->OpCode = reinterpret_cast<EFI_IFR_OP_HEADER*>(OpCodes_.back().data());
  // Must follow the memset, which would wipe the links.
  InitHead(&Statement->NestedStatements);
  InitHead(&Statement->Options);
  Append(Parent != nullptr ? &Parent->NestedStatements : &Form.StatementListHead, &Statement->Link);
  Statements_.push_back(std::move(Statement));
  return Statements_.back().get();
}

void PainterTest::AddOption(PAINTER_STATEMENT* Statement, Bytes OptionOpCode) {
  OpCodes_.push_back(std::move(OptionOpCode));
  auto Option = std::make_unique<PAINTER_OPTION>();
  std::memset(Option.get(), 0, sizeof(PAINTER_OPTION));
  Option->OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION*>(OpCodes_.back().data());
  Append(&Statement->Options, &Option->Link);
  Options_.push_back(std::move(Option));
}

void PainterTest::AddHotKey(UINT16 ScanCode, UINT32 Action, const std::u16string& Help, UINT16 DefaultId) {
  HotKeyKeys_.push_back(std::make_unique<EFI_INPUT_KEY>(EFI_INPUT_KEY{ScanCode, 0}));
  HelpTexts_.push_back(Help);
  auto HotKey = std::make_unique<PAINTER_HOT_KEY>();
  std::memset(HotKey.get(), 0, sizeof(PAINTER_HOT_KEY));
  HotKey->KeyData = HotKeyKeys_.back().get();
  HotKey->Action = Action;
  HotKey->DefaultId = DefaultId;
  // The hot key points into the stored string. A short string may keep its characters inside the
  // object itself, so the elements must not move while the form is in use.
  HotKey->HelpString = HelpTexts_.back().data();
  Append(&Form.HotKeyListHead, &HotKey->Link);
  HotKeys_.push_back(std::move(HotKey));
}

void PainterTest::SetNumber(PAINTER_STATEMENT* Statement, UINT8 Type, UINT64 Value) {
  Statement->CurrentValue.Type = Type;
  // Writes all 8 bytes whatever the type. On a little-endian machine a narrower reader finds its
  // value in the first bytes, so 0xFF in a one-byte number can show as -1 or FF, depending on the
  // question's flags.
  std::memcpy(&Statement->CurrentValue.Value, &Value, sizeof(Value));
}

void PainterTest::SetBuffer(PAINTER_STATEMENT* Statement, UINT8 Type, Bytes Value) {
  Buffers_.push_back(std::move(Value));
  Statement->CurrentValue.Type = Type;
  Statement->CurrentValue.Buffer = Buffers_.back().data();
  Statement->CurrentValue.BufferLen = UINT16(Buffers_.back().size());
}

void PainterTest::SetString(PAINTER_STATEMENT* Statement, const std::u16string& Value, UINTN BufferChars) {
  // The buffer is zeroed and has a fixed size: 8 characters give 16 bytes even for an empty value.
  // A value that fills it or is cut to fit has no terminator.
  Bytes Buffer(BufferChars * 2, 0);
  std::memcpy(Buffer.data(), Value.data(), std::min(Value.size(), BufferChars) * 2);
  SetBuffer(Statement, EFI_IFR_TYPE_STRING, Buffer);
}

// Starts an empty form but keeps the storage of earlier statements, so pointers to them stay
// valid. Queued keys and Input are left alone.
void PainterTest::NewForm(UINT16 FormId) {
  std::memset(&Form, 0, sizeof(Form));
  InitHead(&Form.StatementListHead);
  InitHead(&Form.StatementListOSF);
  InitHead(&Form.HotKeyListHead);
  Form.FormSetGuid = TEST_FORM_SET_GUID;
  Form.HiiHandle = Strings;
  Form.FormId = FormId;
  Form.FormTitle = STR_TEST_TITLE;
}

EFI_STATUS PainterTest::Present() {
  // The last answer's buffer must be freed before Input is cleared, or its pointer would be lost.
  // A test therefore has to read InputString before it presents again.
  for (auto& Buffer : {Input.InputValue.Buffer}) {
    if (Buffer != nullptr) LibBootServices->FreePool(Buffer);
  }
  std::memset(&Input, 0, sizeof(Input));
  const EFI_STATUS Status = Painter->PresentForm(&Form, &Input);
  return Status;
}

std::u16string PainterTest::InputString() const {
  const auto* Chars = reinterpret_cast<const char16_t*>(Input.InputValue.Buffer);
  if (Chars == nullptr) return u"";
  std::u16string Out;
  // BufferLen is in bytes, hence the halving. The length check comes first, so a buffer without a
  // terminator is not read past its end.
  for (UINTN I = 0; I < Input.InputValue.BufferLen / 2 && Chars[I] != 0; I++) Out += Chars[I];
  return Out;
}
