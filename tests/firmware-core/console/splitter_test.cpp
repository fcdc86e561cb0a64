// The splitter in the system table: keys from every input, notifications on every input, output to every output
// in the modes they share; and extended input over a console that has only simple input.
#include "firmware-core/console/splitter.h"

#include <deque>
#include <string>
#include <vector>

#include "firmware-core/console/text_input_ex.h"
#include "support/core_test.h"
#include "tolv/console_devices.h"
#include "uefi/console/simple_text.h"

namespace {
// An output that records what reaches it. The protocol table holds plain function pointers, so the
// handlers are static and find their object through the protocol pointer they are called with. A
// test then compares Text and Mode with what it sent through the splitter.
struct FAKE_OUTPUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  std::vector<std::pair<UINTN, UINTN>> Sizes;
  std::u16string Text;
  UINTN Clears = 0;

  // The cast holds only while Protocol is the first member, so that both have the same address.
  static FAKE_OUTPUT* Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return reinterpret_cast<FAKE_OUTPUT*>(This); }
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI String(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* Text) {
    auto* Self = Of(This);
    Self->Text += Text;
    // The column grows by the length of the string, with no wrap and no care for control
    // characters: "both" written at column 99 leaves it at 103, even in a mode 100 columns wide.
    Self->Mode.CursorColumn += INT32(std::u16string(Text).size());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Test(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode, UINTN* Columns, UINTN* Rows) {
    auto* Self = Of(This);
    // Mode numbers are indexes into Sizes, so each fake has its own numbering. A refused query
    // leaves Columns and Rows as they were.
    if (Mode >= Self->Sizes.size()) return EFI_UNSUPPORTED;
    *Columns = Self->Sizes[Mode].first;
    *Rows = Self->Sizes[Mode].second;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode) {
    auto* Self = Of(This);
    if (Mode >= Self->Sizes.size()) return EFI_UNSUPPORTED;
    Self->Mode.Mode = INT32(Mode);
    // As on a device, a new mode starts with an empty screen and the cursor at 0, 0.
    return Clear(This);
  }
  static EFI_STATUS EFIAPI Attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    Of(This)->Mode.Attribute = INT32(Attribute);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Clear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
    auto* Self = Of(This);
    ++Self->Clears;
    Self->Mode.CursorColumn = Self->Mode.CursorRow = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
    auto* Self = Of(This);
    Self->Mode.CursorColumn = INT32(Column);
    Self->Mode.CursorRow = INT32(Row);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Enable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    Of(This)->Mode.CursorVisible = Visible;
    return EFI_SUCCESS;
  }

  // Sizes is filled before the body runs, so its size can serve as MaxMode. Protocol points at the
  // Mode of this very object: a copy would still point at the old one, so pass a fake by
  // reference.
  explicit FAKE_OUTPUT(std::vector<std::pair<UINTN, UINTN>> Modes) : Sizes(std::move(Modes)) {
    Protocol = {Reset, String, Test, Query, SetMode, Attribute, Clear, Cursor, Enable, &Mode};
    Mode = {INT32(Sizes.size()), 0, 0x07, 0, 0, TRUE};
  }
};
// Keeps the cast in Of valid: a member put before Protocol stops the build here instead of
// corrupting memory in a test.
static_assert(offsetof(FAKE_OUTPUT, Protocol) == 0);

// An input with a queue that the test fills. It has no wait event, only a null pointer, so whoever
// wants to learn of a key must call Read and look. Protocol has to stay the first member here as
// well, for the casts below.
struct FAKE_TERMINAL {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  std::deque<EFI_INPUT_KEY> Keys;

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
    reinterpret_cast<FAKE_TERMINAL*>(This)->Keys.clear();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
    auto* Self = reinterpret_cast<FAKE_TERMINAL*>(This);
    // An empty queue leaves Key untouched, so callers must look at the status first.
    if (Self->Keys.empty()) return EFI_NOT_READY;
    *Key = Self->Keys.front();
    Self->Keys.pop_front();
    return EFI_SUCCESS;
  }
  FAKE_TERMINAL() { Protocol = {Reset, Read, nullptr}; }
};

// These are globals because the callback gets the key and no context pointer of its own.
UINTN NotifyCalls;
EFI_KEY_DATA NotifiedKey;
EFI_STATUS EFIAPI CountNotify(EFI_KEY_DATA* Key) {
  ++NotifyCalls;
  // Copied, so that the test can look at the key after the callback has returned.
  NotifiedKey = *Key;
  return EFI_SUCCESS;
}

// The tests compare the shift state for equality, so a further modifier bit, or a missing valid
// bit, fails them.
constexpr UINT32 CTRL = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;

class SplitterTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The count is a global and would otherwise carry over from an earlier test in the same
    // process.
    NotifyCalls = 0;
  }

  // A console on its own handle, marked as the boot manager marks one.
  EFI_HANDLE OutputJoin(FAKE_OUTPUT& Output, const EFI_GUID& Mark = EFI_CONSOLE_OUT_DEVICE_GUID) {
    // A null handle asks for a new one. Text output and mark go on in one call, and the splitter
    // is not called here: the tests expect the output to have joined by the time this returns.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Output.Protocol,
                                                      &Mark, nullptr, nullptr),
              EFI_SUCCESS);
    return Handle;
  }
  void OutputLeave(EFI_HANDLE Handle, FAKE_OUTPUT& Output, const EFI_GUID& Mark = EFI_CONSOLE_OUT_DEVICE_GUID) {
    // The splitter has to let go first, while the protocol is still installed and the caller's
    // Output still exists. The choice compares addresses, not GUID values: pass the named constant
    // itself, as an equal copy would go to the error output's splitter.
    EXPECT_EQ(&Mark == &EFI_CONSOLE_OUT_DEVICE_GUID ? ConSplitterOutputRemove(Handle) : ConSplitterErrorRemove(Handle),
              EFI_SUCCESS);
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Output.Protocol,
                                                        &Mark, nullptr, nullptr),
              EFI_SUCCESS);
  }
  EFI_HANDLE InputJoin(FAKE_TERMINAL& Terminal) {
    EFI_HANDLE Handle = nullptr;
    // Handle comes back from this call, and the mark then goes on that same handle. The mark is
    // last, so that the input protocols are in place when the handle becomes a console input.
    EXPECT_EQ(ConsoleInputExInstall(Bs(), &Handle, &Terminal.Protocol), EFI_SUCCESS);
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_CONSOLE_IN_DEVICE_GUID, EFI_NATIVE_INTERFACE, nullptr),
              EFI_SUCCESS);
    return Handle;
  }
  void InputLeave(EFI_HANDLE Handle) {
    // Undoes InputJoin from the outside in: first the splitter's use of the handle, then the mark,
    // then the input protocols. The caller's Terminal must live until this is done.
    EXPECT_EQ(ConSplitterInputRemove(Handle), EFI_SUCCESS);
    EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &EFI_CONSOLE_IN_DEVICE_GUID, nullptr), EFI_SUCCESS);
    EXPECT_EQ(ConsoleInputUninstall(Bs(), Handle), EFI_SUCCESS);
  }
  // Looks the protocol up anew on each call, on the handle that the system table names. If it is
  // missing, the expectation fails and the result is null.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* ConInEx() {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Ex = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(St()->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                   reinterpret_cast<void**>(&Ex)),
              EFI_SUCCESS);
    return Ex;
  }
  // Stall counts microseconds, so this is 60 ms. The tests rely on it being long enough for a lone
  // ESC or half a character to be given up on, and for notifications to arrive without a read.
  void LetTimePass() { Bs()->Stall(60000); }
};
}  // namespace

TEST_F(SplitterTest, SystemTableHoldsTheSplittersDevicesWithTheBoardsConsoleJoined) {
  EXPECT_NE(ConInEx(), nullptr);
  // Two separate devices, though the board's console has joined both and shows the text of each.
  EXPECT_NE(St()->ConOut, St()->StdErr);
  ASSERT_EQ(St()->ConOut->OutputString(St()->ConOut, u"to the screen"), EFI_SUCCESS);
  ASSERT_EQ(St()->StdErr->OutputString(St()->StdErr, u"and errors"), EFI_SUCCESS);
  EXPECT_NE(ConsoleOutput().find("to the screen"), std::string::npos);
  EXPECT_NE(ConsoleOutput().find("and errors"), std::string::npos);
  // The board's console keys come through it.
  TypeKeys("x\x1b[A\x1b[11~\x1b");
  // The last byte typed is an ESC, which could be the start of another sequence. Only the silence
  // after it makes it a key.
  LetTimePass();
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'x');
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_UP);
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_F1);
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_ESC);  // a lone one, once no more came
  // Exactly four keys came from the nine or so bytes: no '[' or '~' of a sequence is left over as
  // a character.
  EXPECT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_NOT_READY);
}

TEST_F(SplitterTest, OutputGoesToEveryOutputInTheModesAllShare) {
  // The board's console has 80x25, 80x50 and 100x31.
  FAKE_OUTPUT Wide({{80, 25}, {80, 50}, {100, 31}, {128, 40}});
  // Without 80x50, the 100x31 mode is number 1 here but number 2 on Wide and on the board's
  // console. The test needs this difference to see mode numbers translated.
  FAKE_OUTPUT Narrow({{80, 25}, {100, 31}});
  const EFI_HANDLE WideHandle = OutputJoin(Wide);
  auto* Out = St()->ConOut;
  // Wide has all three of the board's modes; its own 128x40 is dropped because the board lacks it.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  const EFI_HANDLE NarrowHandle = OutputJoin(Narrow);
  // Narrow takes 80x50 away, which leaves 80x25 as mode 0 and 100x31 as mode 1.
  ASSERT_EQ(Out->Mode->MaxMode, 2);
  UINTN Columns, Rows;
  ASSERT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(std::make_pair(Columns, Rows), std::make_pair(UINTN(100), UINTN(31)));
  EXPECT_EQ(Out->QueryMode(Out, 2, &Columns, &Rows), EFI_UNSUPPORTED);

  ASSERT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 1);
  // The splitter's mode 1 is 100x31, so each output must be set to its own number for that size,
  // not to 1.
  EXPECT_EQ(Wide.Mode.Mode, 2);
  EXPECT_EQ(Narrow.Mode.Mode, 1);

  // Yellow is 0x0E and blue 0x01, shifted up four bits as the background: the attribute is 0x1E.
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  // Positions count from zero, so this is the last cell of 100x31 and still allowed.
  ASSERT_EQ(Out->SetCursorPosition(Out, 99, 30), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"both"), EFI_SUCCESS);
  EXPECT_EQ(Wide.Text, u"both");
  EXPECT_EQ(Narrow.Text, u"both");
  EXPECT_EQ(Narrow.Mode.Attribute, INT32(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)));
  EXPECT_EQ(Out->Mode->Attribute, INT32(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)));

  // Off the screen of the current mode: refused, and nobody's cursor moves.
  ASSERT_EQ(Out->SetCursorPosition(Out, 3, 2), EFI_SUCCESS);
  // One past the end in each direction, with the other coordinate valid, so that each limit is
  // tested alone. The position 3, 2 set just before differs from 0, 0 and would show a reset as
  // well as a move.
  EXPECT_EQ(Out->SetCursorPosition(Out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(Narrow.Mode.CursorColumn, 3);
  EXPECT_EQ(Out->Mode->CursorColumn, 3);
  EXPECT_EQ(Out->Mode->CursorRow, 2);
  // Four bits of foreground and three of background make 0x7F the highest attribute; this is the
  // first value above it.
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);

  OutputLeave(NarrowHandle, Narrow);
  // With Narrow gone, 80x50 is shared again and returns as mode 1. The screen keeps its size, so
  // the number of the current mode has to move from 1 to 2.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  EXPECT_EQ(Out->Mode->Mode, 2);  // still 100x31
  ASSERT_EQ(Out->OutputString(Out, u"!"), EFI_SUCCESS);
  // The output that left gets nothing more, while the one that stayed goes on without a gap.
  EXPECT_EQ(Narrow.Text, u"both");
  EXPECT_EQ(Wide.Text, u"both!");
  OutputLeave(WideHandle, Wide);
}

TEST_F(SplitterTest, ErrorOutputJoinsOnlyHandlesMarkedForIt) {
  FAKE_OUTPUT Errors({{80, 25}});
  const EFI_HANDLE Handle = OutputJoin(Errors, EFI_STANDARD_ERROR_DEVICE_GUID);
  ASSERT_EQ(St()->StdErr->OutputString(St()->StdErr, u"oops"), EFI_SUCCESS);
  ASSERT_EQ(St()->ConOut->OutputString(St()->ConOut, u"fine"), EFI_SUCCESS);
  // Equality, not a search: text from ConOut that strayed here would fail it too.
  EXPECT_EQ(Errors.Text, u"oops");
  // The mark has to be given again, as it selects the splitter that the handle is removed from.
  OutputLeave(Handle, Errors, EFI_STANDARD_ERROR_DEVICE_GUID);
}

TEST_F(SplitterTest, WaitForKeyFiresOnlyWhenAWholeKeyIsReady) {
  FAKE_TERMINAL Terminal;
  const EFI_HANDLE Handle = InputJoin(Terminal);
  // Both inputs are empty, so a joined input without a wait event must not count as ready.
  EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_NOT_READY);
  // Half a UTF-8 character on the board's console is no key yet.
  TypeKeys("\xc3");
  EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_NOT_READY);
  TypeKeys("\xa9");
  LetTimePass();
  // Checking the event must not use the key up, as the read below still has to get it.
  EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  // 0xC3 gives the bits 3 and 0xA9 the bits 0x29: 3 shifted up by six is 0xC0, and together they
  // make 0xE9.
  EXPECT_EQ(Key.UnicodeChar, u'\u00e9');
  EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_NOT_READY);
  // One that never ends is the replacement character, not a control key made of its lead's bits.
  TypeKeys("\xc3");
  LetTimePass();
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  // The low five bits of 0xC3 are 3, which taken alone would read as Ctrl+C.
  EXPECT_EQ(Key.UnicodeChar, u'\ufffd');

  // Keys from the other input, through both kinds of wait.
  Terminal.Keys.push_back({SCAN_F7, 0});
  UINTN Index;
  // The fake terminal has no event to signal, so this returns only if the splitter's wait looks
  // for keys by reading.
  ASSERT_EQ(Bs()->WaitForEvent(1, &ConInEx()->WaitForKeyEx, &Index), EFI_SUCCESS);
  EFI_KEY_DATA Data;
  ASSERT_EQ(ConInEx()->ReadKeyStrokeEx(ConInEx(), &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.ScanCode, SCAN_F7);
  // The key was delivered once; waiting for it left no second copy.
  EXPECT_EQ(ConInEx()->ReadKeyStrokeEx(ConInEx(), &Data), EFI_NOT_READY);
  InputLeave(Handle);
}

TEST_F(SplitterTest, ControlBytesReadAsControlCharactersAndAsCtrlWithTheLetter) {
  FAKE_TERMINAL Terminal;
  const EFI_HANDLE Handle = InputJoin(Terminal);
  // Scan code first, then character: bytes 3 and 0x13 as a serial line sends them for Ctrl+C and
  // Ctrl+S.
  Terminal.Keys = {{0, 3}, {0, 0x13}};
  EFI_KEY_DATA Data;
  ASSERT_EQ(ConInEx()->ReadKeyStrokeEx(ConInEx(), &Data), EFI_SUCCESS);
  // Extended input adds 0x60 to the byte, 3 to 0x63, which is 'c', and reports Ctrl in the shift
  // state.
  EXPECT_EQ(Data.Key.UnicodeChar, u'c');
  EXPECT_EQ(Data.KeyState.KeyShiftState, CTRL);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  // The second key goes to the simple protocol, which has no shift state, so the control character
  // itself has to come through.
  EXPECT_EQ(Key.UnicodeChar, 0x13);
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
  InputLeave(Handle);
}

TEST_F(SplitterTest, NotifiesFireFromEveryInputWhileNobodyReads) {
  FAKE_TERMINAL Terminal;
  const EFI_HANDLE Early = InputJoin(Terminal);
  // Zeroed, so that scan code and toggle state ask for nothing. The key is named as extended input
  // reports byte 3: the letter with Ctrl.
  EFI_KEY_DATA CtrlC{};
  CtrlC.Key.UnicodeChar = u'c';
  CtrlC.KeyState.KeyShiftState = CTRL;
  void* First = nullptr;
  void* Second = nullptr;
  ASSERT_EQ(ConInEx()->RegisterKeyNotify(ConInEx(), &CtrlC, CountNotify, &First), EFI_SUCCESS);
  // A nested shell registers the same key and function again: still one call a key.
  ASSERT_EQ(ConInEx()->RegisterKeyNotify(ConInEx(), &CtrlC, CountNotify, &Second), EFI_SUCCESS);

  Terminal.Keys.push_back({0, 3});
  LetTimePass();
  // Nothing has read a key so far, so the call comes from polling in the background. Two
  // registrations exist, yet the count is one.
  EXPECT_EQ(NotifyCalls, 1u);
  TypeKeys("\x03");  // the board's console
  LetTimePass();
  EXPECT_EQ(NotifyCalls, 2u);
  // An input that joins later gets the registration too.
  FAKE_TERMINAL Later;
  const EFI_HANDLE LateHandle = InputJoin(Later);
  Later.Keys.push_back({0, 3});
  LetTimePass();
  EXPECT_EQ(NotifyCalls, 3u);
  EXPECT_EQ(NotifiedKey.Key.UnicodeChar, u'c');

  // Each registration has its own handle. Dropping the second must leave the first at work, so the
  // next key still counts.
  ASSERT_EQ(ConInEx()->UnregisterKeyNotify(ConInEx(), Second), EFI_SUCCESS);
  Terminal.Keys.push_back({0, 3});
  LetTimePass();
  EXPECT_EQ(NotifyCalls, 4u);
  ASSERT_EQ(ConInEx()->UnregisterKeyNotify(ConInEx(), First), EFI_SUCCESS);
  Terminal.Keys.push_back({0, 3});
  LetTimePass();
  // With both gone the key is no longer reported, but it still waits to be read.
  EXPECT_EQ(NotifyCalls, 4u);
  EXPECT_EQ(ConInEx()->UnregisterKeyNotify(ConInEx(), nullptr), EFI_INVALID_PARAMETER);
  // The keys are still there to read.
  EFI_INPUT_KEY Key;
  UINTN Read = 0;
  while (St()->ConIn->ReadKeyStroke(St()->ConIn, &Key) == EFI_SUCCESS) ++Read;
  // Three keys from Terminal, one from the board's console and one from Later. A notification does
  // not use up its key.
  EXPECT_EQ(Read, 5u);
  InputLeave(LateHandle);
  InputLeave(Early);
}

TEST_F(SplitterTest, AttachGivesASimpleOnlyConsoleExtendedInputInPlaceOfItsOwn) {
  FAKE_TERMINAL Terminal;
  EFI_HANDLE Handle = nullptr;
  // No console mark here, so the splitter stays out of it and the test talks to the handle's own
  // protocols.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &Terminal.Protocol),
            EFI_SUCCESS);
  ASSERT_EQ(ConsoleInputExAttach(Bs(), Handle), EFI_SUCCESS);
  EXPECT_EQ(ConsoleInputExAttach(Bs(), Handle), EFI_SUCCESS);  // it has input Ex now: left alone
  void* Simple = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Simple), EFI_SUCCESS);
  // The handle's simple input has been replaced too, so that both protocols can draw on the same
  // keys instead of competing for the terminal's.
  EXPECT_NE(Simple, &Terminal.Protocol);
  Terminal.Keys.push_back({0, 0x13});
  EFI_KEY_DATA Key;
  auto* Ex = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(nullptr);
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, reinterpret_cast<void**>(&Ex)),
            EFI_SUCCESS);
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);
  // 0x13 plus 0x60 is 0x73, 's'.
  EXPECT_EQ(Key.Key.UnicodeChar, u's');
  EXPECT_EQ(Key.KeyState.KeyShiftState, CTRL);

  // This has to put the terminal's own simple input back, not just take the extended one off. The
  // uninstall below names that pointer and would fail otherwise.
  ASSERT_EQ(ConsoleInputUninstall(Bs(), Handle), EFI_SUCCESS);
  ASSERT_EQ(Bs()->HandleProtocol(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Simple), EFI_SUCCESS);
  EXPECT_EQ(Simple, &Terminal.Protocol);
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Terminal.Protocol),
            EFI_SUCCESS);
}

TEST_F(SplitterTest, AMarkedConsoleWithSimpleInputAloneGetsNotificationsToo) {
  FAKE_TERMINAL Terminal;
  EFI_HANDLE Handle = nullptr;
  // The mark goes on a handle without extended input, and the test does not attach any: joining
  // has to provide it, or no notification could fire.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Terminal.Protocol,
                                                    &EFI_CONSOLE_IN_DEVICE_GUID, nullptr, nullptr),
            EFI_SUCCESS);
  EFI_KEY_DATA CtrlC{};
  CtrlC.Key.UnicodeChar = u'c';
  CtrlC.KeyState.KeyShiftState = CTRL;
  void* Notify;
  ASSERT_EQ(ConInEx()->RegisterKeyNotify(ConInEx(), &CtrlC, CountNotify, &Notify), EFI_SUCCESS);
  Terminal.Keys.push_back({0, 3});
  LetTimePass();
  EXPECT_EQ(NotifyCalls, 1u);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St()->ConIn->ReadKeyStroke(St()->ConIn, &Key), EFI_SUCCESS);
  // The notification matched 'c' with Ctrl, but a simple read still gives the byte 3.
  EXPECT_EQ(Key.UnicodeChar, 3);
  ASSERT_EQ(ConInEx()->UnregisterKeyNotify(ConInEx(), Notify), EFI_SUCCESS);

  ASSERT_EQ(ConSplitterInputRemove(Handle), EFI_SUCCESS);
  // Succeeds because joining attached extended input to this handle. It must come before the last
  // uninstall, which expects the terminal's own protocol back in place.
  ASSERT_EQ(ConsoleInputUninstall(Bs(), Handle), EFI_SUCCESS);
  ASSERT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &Terminal.Protocol,
                                                      &EFI_CONSOLE_IN_DEVICE_GUID, nullptr, nullptr),
            EFI_SUCCESS);
}
