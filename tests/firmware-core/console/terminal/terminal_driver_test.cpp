// The terminal driver in a fresh core over a fake serial port: the child it makes from a console path, keys of
// a long paste with nothing lost, the FIFO that fills while nobody reads, Ctrl keys for notifications, the
// console marks, and a Stop that takes everything away again.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/core_test.h"
#include "tolv/console_devices.h"
#include "uefi/console/serial_io.h"
#include "uefi/console/simple_text.h"
#include "uefi/device-path/device_path.h"
#include "uefi/driver-model/driver_model.h"
#include "uefi/global_variable.h"

namespace {
#pragma pack(push, 1)
// Device path nodes follow each other byte by byte, and a reader steps by the length in each
// header, so these structures must have no padding. This one is 12 + 4 = 16 bytes.
struct PORT_PATH {
  ACPI_HID_DEVICE_PATH Port;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The part of the path below the port, which is what a caller passes to connect one console. The
// UART node is 19 bytes long, so without packing the next node would not start where its length
// says.
struct CONSOLE_REMAINING {
  UART_DEVICE_PATH Uart;
  VENDOR_DEVICE_PATH Type;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The full path of the child: 12 bytes for the port, then 19 + 20 + 4, which makes 55.
struct CONSOLE_PATH {
  ACPI_HID_DEVICE_PATH Port;
  CONSOLE_REMAINING Rest;
};
#pragma pack(pop)

// Lengths are stored low byte first, so {4, 0} is 4: the header alone.
constexpr EFI_DEVICE_PATH_PROTOCOL END = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
// The last number is the unit, 0. A later test builds a different port by changing only that to 1.
constexpr PORT_PATH PORT = {{{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP_ID(0x0501), 0}, END};

// The lengths 19 and 20 must match the packed node sizes. Type selects the terminal type, and Baud
// is the rate the driver is to ask the port for.
CONSOLE_REMAINING Remaining(const EFI_GUID& Type, UINT64 Baud = 115200) {
  return {{{MESSAGING_DEVICE_PATH, MSG_UART_DP, {19, 0}}, 0, Baud, 8, 1, 1},
          {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {20, 0}}, Type},
          END};
}

// A serial port whose bytes come only as fast as they are polled for.
struct FAKE_SERIAL {
  EFI_SERIAL_IO_PROTOCOL Io;
  SERIAL_IO_MODE Mode;
  std::deque<UINT8> Typed;
  std::string Sent;
  UINT64 Baud = 0;
  UINT8 DataBits = 0;
};
// The serial functions below ignore their protocol pointer and use this instead, so there can be
// one fake port at a time. SetUp points it at the fixture's own.
FAKE_SERIAL* Port;

EFI_STATUS EFIAPI FakeReset(EFI_SERIAL_IO_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakeSetAttributes(EFI_SERIAL_IO_PROTOCOL*, UINT64 Baud, UINT32, UINT32, EFI_PARITY_TYPE, UINT8 Bits,
                                    EFI_STOP_BITS_TYPE) {
  // Recorded before the answer, so a refused rate is stored as well. 1234 is the one rate this
  // port turns down.
  Port->Baud = Baud;
  Port->DataBits = Bits;
  return Baud == 1234 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeSetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32) { return EFI_SUCCESS; }
// Tells the caller whether a read would find a byte, without taking one.
EFI_STATUS EFIAPI FakeGetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32* Control) {
  *Control = Port->Typed.empty() ? EFI_SERIAL_INPUT_BUFFER_EMPTY : 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeWrite(EFI_SERIAL_IO_PROTOCOL*, UINTN* Size, void* Buffer) {
  // Size is the length in bytes; the buffer needs no terminator, and zeros in it are kept.
  Port->Sent.append(static_cast<const char*>(Buffer), *Size);
  return EFI_SUCCESS;
}
// A short read is a timeout that still delivers: with two bytes typed and four asked for, Size
// becomes 2, both bytes are in Buffer and the status is EFI_TIMEOUT. Only a full read returns
// success.
EFI_STATUS EFIAPI FakeRead(EFI_SERIAL_IO_PROTOCOL*, UINTN* Size, void* Buffer) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < *Size; ++Index) {
    if (Port->Typed.empty()) {
      *Size = Index;
      return EFI_TIMEOUT;
    }
    Bytes[Index] = Port->Typed.front();
    Port->Typed.pop_front();
  }
  return EFI_SUCCESS;
}

// Each test starts with a port that no driver has been connected to and calls Connect for the
// console it wants. Typed is the line's input, Sent its output.
class TerminalDriver : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Fake = {};
    Fake.Io = {EFI_SERIAL_IO_PROTOCOL_REVISION,
               FakeReset,
               FakeSetAttributes,
               FakeSetControl,
               FakeGetControl,
               FakeWrite,
               FakeRead,
               &Fake.Mode,
               nullptr};
    // Has to be set before a driver can find the port, since all of the fake's functions that
    // touch data go through it.
    Port = &Fake;
    // Path and serial protocol go on together: the driver needs the port's path to build that of
    // its child.
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      const_cast<PORT_PATH*>(&PORT), &EFI_SERIAL_IO_PROTOCOL_GUID,
                                                      &Fake.Io, nullptr),
              EFI_SUCCESS);
  }
  void TearDown() override {
    // The driver must stop before the port's protocols go, as it uses Fake through them. The
    // uninstall that follows is checked.
    Bs()->DisconnectController(Controller, nullptr, nullptr);
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                        const_cast<PORT_PATH*>(&PORT), &EFI_SERIAL_IO_PROTOCOL_GUID,
                                                        &Fake.Io, nullptr),
              EFI_SUCCESS);
    CoreTest::TearDown();
  }

  // Passes only the part of the path below the port. FALSE keeps the connection to this one
  // controller, with no recursion into its children.
  EFI_STATUS Connect(const EFI_GUID& Type, UINT64 Baud = 115200) {
    CONSOLE_REMAINING Rest = Remaining(Type, Baud);
    return Bs()->ConnectController(Controller, nullptr, &Rest.Uart.Header, FALSE);
  }
  // The console child by its whole path, as the boot manager finds it.
  EFI_HANDLE Console(const EFI_GUID& Type, UINT64 Baud = 115200) {
    CONSOLE_PATH Path = {PORT.Port, Remaining(Type, Baud)};
    auto* Cursor = &Path.Port.Header;
    EFI_HANDLE Handle = nullptr;
    // Finds the handle whose path matches the longest beginning of this one and moves Cursor to
    // what is left over.
    if (Bs()->LocateDevicePath(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &Cursor, &Handle) != EFI_SUCCESS) return nullptr;
    // Only when nothing but the end node is left did the whole path match. A handle for a shorter
    // path is not the console asked for, so the answer is null.
    return Cursor->Type == END_DEVICE_PATH_TYPE && Handle != Controller ? Handle : nullptr;
  }
  template <typename T>
  T* On(EFI_HANDLE Handle, const EFI_GUID& Guid) {
    // Starts as null and the status is ignored, so a missing protocol comes back as null for the
    // test to check.
    void* Interface = nullptr;
    Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&Guid), &Interface);
    return static_cast<T*>(Interface);
  }
  bool Marked(EFI_HANDLE Handle, const EFI_GUID& Mark) {
    void* Interface;
    // A mark carries no interface that matters, so the status decides; On could not tell a null
    // interface from a missing mark.
    return Bs()->HandleProtocol(Handle, const_cast<EFI_GUID*>(&Mark), &Interface) == EFI_SUCCESS;
  }
  // Only queues the bytes. The driver sees them when it next reads the port, during a stall or a
  // read by the test.
  void Type(const std::string& Bytes) { Fake.Typed.insert(Fake.Typed.end(), Bytes.begin(), Bytes.end()); }

  FAKE_SERIAL Fake;
  EFI_HANDLE Controller = nullptr;
};

TEST_F(TerminalDriver, MakesTheConsoleThatItsPathNamesAndTakesItAwayOnStop) {
  ASSERT_EQ(Connect(EFI_VT_UTF8_GUID, 9600), EFI_SUCCESS);
  // The rate comes from the UART node of the path, not from a default: 9600 was asked for.
  EXPECT_EQ(Fake.Baud, 9600u);
  EXPECT_EQ(Fake.DataBits, 8);
  const EFI_HANDLE Child = Console(EFI_VT_UTF8_GUID, 9600);
  ASSERT_NE(Child, nullptr);
  auto* Out = On<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Child, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  ASSERT_NE(Out, nullptr);
  // The one child carries output and both kinds of input.
  EXPECT_NE(On<void>(Child, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID), nullptr);
  EXPECT_NE(On<void>(Child, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID), nullptr);
  // Start resets the screen.
  EXPECT_EQ(Fake.Sent, "\x1b[?25h\x1b[0;37;40m\x1b[2J\x1b[H");
  // Drops the start sequence, so that the next comparison sees only the string written.
  Fake.Sent.clear();
  Out->OutputString(Out, reinterpret_cast<const CHAR16*>(u"\u2500 ok"));
  // U+2500 needs three bytes in UTF-8, E2 94 80; the space and letters stay one byte each.
  EXPECT_EQ(Fake.Sent, "\xe2\x94\x80 ok");

  // Connecting the same path again succeeds and makes nothing new; another type is not a second console.
  EXPECT_EQ(Connect(EFI_VT_UTF8_GUID, 9600), EFI_SUCCESS);
  EXPECT_EQ(Console(EFI_VT_UTF8_GUID, 9600), Child);
  EXPECT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  // The status above was success although no such console was made, so only a search by path shows
  // it.
  EXPECT_EQ(Console(EFI_PC_ANSI_GUID), nullptr);

  // Takes the child away and frees the port, which is what lets the other terminal type start
  // below.
  EXPECT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Console(EFI_VT_UTF8_GUID, 9600), nullptr);
  // And again after a Stop.
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  EXPECT_NE(Console(EFI_PC_ANSI_GUID), nullptr);
}

TEST_F(TerminalDriver, RefusesPathsItCannotServe) {
  const EFI_GUID Unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  // No driver accepts a path with this terminal type, so the connection itself reports that
  // nothing was found.
  EXPECT_EQ(Connect(Unknown), EFI_NOT_FOUND);
  // A rate the port refuses: Start fails and leaves nothing behind.
  Connect(EFI_PC_ANSI_GUID, 1234);
  // The status of that connection is not checked; what counts is that no child exists.
  EXPECT_EQ(Console(EFI_PC_ANSI_GUID, 1234), nullptr);
  // Succeeds only if the failed start has let go of the port.
  EXPECT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  EXPECT_NE(Console(EFI_PC_ANSI_GUID), nullptr);
}

TEST_F(TerminalDriver, LosesNoKeyOfALongPasteAndFillsItsFifoWhileNobodyReads) {
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  auto* In = On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Console(EFI_PC_ANSI_GUID), EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID);
  ASSERT_NE(In, nullptr);
  std::string Paste;
  // Gives the characters from space (0x20) to 'y' (0x79), so no control byte or ESC can be taken
  // for a key. As 7 and 90 have no common factor, all 90 appear before any repeats, and a lost or
  // swapped one shows up in the comparison.
  for (int Index = 0; Index < 6000; ++Index) Paste += char(' ' + (Index * 7) % 90);
  Type(Paste);
  // Nobody reads for a while: the timer moves what the port has into the FIFO, as far as it holds.
  Bs()->Stall(200000);
  // The paste has 6000 bytes, so more than 3000 must have left the port in these 200 ms without a
  // single read.
  EXPECT_LT(Fake.Typed.size(), Paste.size() - 3000);
  std::string Read;
  // The limit ends the loop if a key is lost; the comparison after it then fails instead of the
  // test hanging.
  for (int Wait = 0; Wait < 100000 && Read.size() < Paste.size(); ++Wait) {
    EFI_INPUT_KEY Key;
    if (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) {
      EXPECT_EQ(Key.ScanCode, SCAN_NULL);
      Read += char(Key.UnicodeChar);
    } else {
      // Nothing ready: lets 1 ms pass, so that the driver can fetch more from the port.
      Bs()->Stall(1000);
    }
  }
  // Compares the whole text, so order counts as well as number, also across the point where the
  // FIFO was full.
  EXPECT_EQ(Read, Paste);
}

TEST_F(TerminalDriver, ReportsControlBytesAsControlKeysAndALoneEscAfterAWait) {
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  auto* Ex = On<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(Console(EFI_PC_ANSI_GUID), EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID);
  ASSERT_NE(Ex, nullptr);
  // Seven bytes for five keys: Ctrl+C, Ctrl+S, DEL, the three-byte Up sequence and an ESC with
  // nothing after it.
  Type("\x03\x13\x7f\x1b[A\x1b");
  std::vector<EFI_KEY_DATA> Keys;
  for (int Wait = 0; Wait < 100 && Keys.size() < 5; ++Wait) {
    EFI_KEY_DATA Key;
    if (Ex->ReadKeyStrokeEx(Ex, &Key) == EFI_SUCCESS) {
      Keys.push_back(Key);
    } else {
      // Time has to pass for the last ESC: until then it may be the start of a sequence. At most
      // 100 rounds of 10 ms are spent waiting.
      Bs()->Stall(10000);
    }
  }
  // Stops here if a key is missing, as the checks below index all five.
  ASSERT_EQ(Keys.size(), 5u);
  constexpr UINT32 CONTROL = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  // Byte 3 plus 0x60 is 'c', and 0x13 plus 0x60 is 's'; Ctrl moves into the shift state.
  EXPECT_EQ(Keys[0].Key.UnicodeChar, u'c');
  EXPECT_EQ(Keys[0].KeyState.KeyShiftState, CONTROL);
  EXPECT_EQ(Keys[1].Key.UnicodeChar, u's');
  EXPECT_EQ(Keys[1].KeyState.KeyShiftState, CONTROL);
  // DEL, 0x7F, is what many terminals send for the backspace key, so it is reported as that.
  EXPECT_EQ(Keys[2].Key.UnicodeChar, CHAR_BACKSPACE);
  EXPECT_EQ(Keys[3].Key.ScanCode, SCAN_UP);
  EXPECT_EQ(Keys[4].Key.ScanCode, SCAN_ESC);
}

TEST_F(TerminalDriver, MarksItselfAsTheConsolesThatTheVariablesName) {
  // No variable yet: the first boot's console is every console.
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  EFI_HANDLE Child = Console(EFI_PC_ANSI_GUID);
  ASSERT_NE(Child, nullptr);
  EXPECT_TRUE(Marked(Child, EFI_CONSOLE_IN_DEVICE_GUID));
  EXPECT_TRUE(Marked(Child, EFI_CONSOLE_OUT_DEVICE_GUID));
  EXPECT_TRUE(Marked(Child, EFI_STANDARD_ERROR_DEVICE_GUID));
  // Stopped here so that the console starts again below, with the variables in place.
  ASSERT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);

  // "ConOut" names another device and then this console (as a second instance); "ErrOut" names only the other.
  constexpr UINT32 ATTRIBUTES =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  // Differs from the fixture's port only in its unit number, 1 instead of 0, so a match must
  // compare the whole node.
  const ACPI_HID_DEVICE_PATH Other = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, EISA_PNP_ID(0x0501), 1};
  // Ends one path in a list and says that another follows.
  const EFI_DEVICE_PATH_PROTOCOL EndInstance = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {4, 0}};
  const CONSOLE_PATH Mine = {PORT.Port, Remaining(EFI_PC_ANSI_GUID)};
  std::vector<UINT8> ConOut, ErrOut;
  auto Append = [](std::vector<UINT8>& To, const void* Bytes, size_t Size) {
    To.insert(To.end(), static_cast<const UINT8*>(Bytes), static_cast<const UINT8*>(Bytes) + Size);
  };
  Append(ConOut, &Other, sizeof(Other));
  Append(ConOut, &EndInstance, sizeof(EndInstance));
  // Mine brings its own end node, which closes the list: 12 + 4 + 55 = 71 bytes. ErrOut has no
  // such path last and needs END added.
  Append(ConOut, &Mine, sizeof(Mine));
  Append(ErrOut, &Other, sizeof(Other));
  Append(ErrOut, &END, sizeof(END));
  EFI_RUNTIME_SERVICES* Rt = St()->RuntimeServices;
  ASSERT_EQ(Rt->SetVariable(const_cast<CHAR16*>(u"ConOut"), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), ATTRIBUTES,
                            ConOut.size(), ConOut.data()),
            EFI_SUCCESS);
  ASSERT_EQ(Rt->SetVariable(const_cast<CHAR16*>(u"ErrOut"), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), ATTRIBUTES,
                            ErrOut.size(), ErrOut.data()),
            EFI_SUCCESS);
  // A damaged "ConIn" names nothing.
  const UINT8 Damaged[] = {0x02, 0x01, 0xFF, 0x00};
  // The header claims a length of 255 (0xFF, 0x00), but the variable holds four bytes, so
  // following it would run past the end.
  ASSERT_EQ(Rt->SetVariable(const_cast<CHAR16*>(u"ConIn"), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), ATTRIBUTES,
                            sizeof(Damaged), const_cast<UINT8*>(Damaged)),
            EFI_SUCCESS);
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  Child = Console(EFI_PC_ANSI_GUID);
  ASSERT_NE(Child, nullptr);
  // A variable that exists but cannot be read marks nothing, unlike a missing one, which made this
  // console an input above.
  EXPECT_FALSE(Marked(Child, EFI_CONSOLE_IN_DEVICE_GUID));
  EXPECT_TRUE(Marked(Child, EFI_CONSOLE_OUT_DEVICE_GUID));
  EXPECT_FALSE(Marked(Child, EFI_STANDARD_ERROR_DEVICE_GUID));
  for (const CHAR16* Name : {u"ConOut", u"ErrOut", u"ConIn"}) {
    // Setting a variable with size 0 deletes it, so that none of the three is left behind.
    Rt->SetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), 0, 0, nullptr);
  }
}

// The setup pages offer the devices of "ConInDev", "ConOutDev" and "ErrOutDev": every console that has started
// joins each list once, after what was there; a damaged list is replaced.
TEST_F(TerminalDriver, ListsItselfOnceAmongTheAvailableConsoles) {
  EFI_RUNTIME_SERVICES* Rt = St()->RuntimeServices;
  // Returns the exact bytes of a variable, or an empty vector on any error, which cannot equal the
  // expected list. The 512 bytes are ample for two paths of 55.
  auto Read = [&](const CHAR16* Name) {
    std::vector<UINT8> Value(512);
    UINTN Size = Value.size();
    if (Rt->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), nullptr, &Size,
                        Value.data()) != EFI_SUCCESS) {
      return std::vector<UINT8>();
    }
    Value.resize(Size);
    return Value;
  };
  auto Bytes = [](const auto& Path, UINT8 EndSubType) {
    std::vector<UINT8> Value(reinterpret_cast<const UINT8*>(&Path), reinterpret_cast<const UINT8*>(&Path + 1));
    // The last four bytes are the end node: type, subtype and two of length. Third from last is
    // the subtype, at index 52 of 55, and changing it turns a complete path into one instance of a
    // list.
    Value[Value.size() - 3] = EndSubType;
    return Value;
  };
  const UINT8 Damaged[] = {0x02, 0x01, 0xFF, 0x00};
  // Set before the first start, so one list begins damaged and the other two missing; all three
  // must end up the same.
  ASSERT_EQ(Rt->SetVariable(const_cast<CHAR16*>(u"ErrOutDev"), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
                            EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Damaged),
                            const_cast<UINT8*>(Damaged)),
            EFI_SUCCESS);

  const CONSOLE_PATH Ansi = {PORT.Port, Remaining(EFI_PC_ANSI_GUID)};
  const CONSOLE_PATH Utf8 = {PORT.Port, Remaining(EFI_VT_UTF8_GUID, 9600)};
  // The same console starts twice, to show that it is listed once. Each stop in between frees the
  // port, which holds one console at a time.
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  ASSERT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Connect(EFI_PC_ANSI_GUID), EFI_SUCCESS);
  ASSERT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Connect(EFI_VT_UTF8_GUID, 9600), EFI_SUCCESS);

  // The first path ends as an instance and the second ends the list, 110 bytes in all. The first
  // console must still be there although it is no longer running.
  std::vector<UINT8> Both = Bytes(Ansi, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  const std::vector<UINT8> Second = Bytes(Utf8, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  Both.insert(Both.end(), Second.begin(), Second.end());
  for (const CHAR16* Name : {u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    EXPECT_EQ(Read(Name), Both) << "each console once, in the order they started";
  }
}

TEST_F(TerminalDriver, NamesItselfAndItsConsole) {
  ASSERT_EQ(Connect(EFI_VT_100_PLUS_GUID), EFI_SUCCESS);
  EFI_HANDLE Child = Console(EFI_VT_100_PLUS_GUID);
  ASSERT_NE(Child, nullptr);
  EFI_HANDLE Found[16];
  // In bytes, both ways: the room on the way in, the space used on the way out. More than 16
  // handles would not fit, and the assertion would fail.
  UINTN Size = sizeof(Found);
  ASSERT_EQ(Bs()->LocateHandle(ByProtocol, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, nullptr, &Size, Found), EFI_SUCCESS);
  std::u16string ControllerName;
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    auto* Names = On<EFI_COMPONENT_NAME2_PROTOCOL>(Found[Index], EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    CHAR16* Name = nullptr;
    // Other drivers may offer names too, so this looks for the one by its own. Name is compared
    // only after the call has succeeded.
    if (Names->GetDriverName(Names, "en", &Name) != EFI_SUCCESS || std::u16string(Name) != u"Serial Terminal Driver")
      continue;
    // With the child given, the name is that of the console and tells its terminal type.
    ASSERT_EQ(Names->GetControllerName(Names, Controller, Child, "en", &Name), EFI_SUCCESS);
    ControllerName = Name;
    EXPECT_EQ(Names->GetControllerName(Names, Controller, Child, "fr", &Name), EFI_UNSUPPORTED);
  }
  // Checked outside the loop, so the test also fails if the driver was not found: the name is then
  // still empty.
  EXPECT_EQ(ControllerName, u"VT100+ Serial Console");
}
}  // namespace
