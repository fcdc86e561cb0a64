// The PS/2 keyboard: its scan codes as keys, and the driver on the board's fake i8042.
#include "firmware-core/console/ps2_keyboard.h"

#include <string>
#include <vector>

#include "firmware-core/boards/process/devices/i8042_device.h"
#include "firmware-core/console/console_keys.h"
#include "firmware-core/console/ps2_scan_codes.h"
#include "support/core_test.h"
#include "uefi/buses/pci_io.h"
#include "uefi/console/simple_text.h"
#include "uefi/driver-model/driver_model.h"

namespace {
constexpr UINT32 VALID = EFI_SHIFT_STATE_VALID;

struct TYPED {
  UINT16 Scan;
  CHAR16 Char;
  UINT32 Shift;
};

std::vector<TYPED> Decoded(const std::vector<UINT8>& Bytes, EFI_KEY_TOGGLE_STATE Toggles = 0) {
  PS2_KEY_STATE State{};
  State.Toggles = Toggles;
  std::vector<TYPED> Keys;
  for (const UINT8 Byte : Bytes) {
    EFI_KEY_DATA Key;
    if (Ps2KeyDecode(&State, Byte, &Key)) {
      Keys.push_back({Key.Key.ScanCode, Key.Key.UnicodeChar, Key.KeyState.KeyShiftState});
    }
  }
  return Keys;
}

std::string Describe(const std::vector<TYPED>& Keys) {
  std::string Text;
  for (const auto& Key : Keys) {
    Text += "{" + std::to_string(Key.Scan) + "," + std::to_string(Key.Char) + "," + std::to_string(Key.Shift) + "}";
  }
  return Text;
}
}  // namespace

TEST(Ps2ScanCodes, TurnSetOneIntoKeysWithShiftControlAltAndLocks) {
  constexpr EFI_KEY_TOGGLE_STATE CAPS = EFI_CAPS_LOCK_ACTIVE, NUM = EFI_NUM_LOCK_ACTIVE;
  const struct {
    const char* What;
    std::vector<UINT8> Bytes;
    EFI_KEY_TOGGLE_STATE Toggles;
    std::vector<TYPED> Keys;
  } Cases[] = {
      {"letter, press and release", {0x1E, 0x9E}, 0, {{0, u'a', VALID}}},
      {"shifted letter",
       {0x2A, 0x1E, 0x9E, 0xAA, 0x1E},
       0,
       {{0, u'A', VALID | EFI_LEFT_SHIFT_PRESSED}, {0, u'a', VALID}}},
      {"shifted digit", {0x36, 0x03}, 0, {{0, u'@', VALID | EFI_RIGHT_SHIFT_PRESSED}}},
      {"caps lock", {0x3A, 0xBA, 0x1E, 0x02}, 0, {{0, u'A', VALID}, {0, u'1', VALID}}},
      {"caps lock and shift", {0x2A, 0x1E}, CAPS, {{0, u'a', VALID | EFI_LEFT_SHIFT_PRESSED}}},
      {"ctrl-c", {0x1D, 0x2E, 0xAE, 0x9D, 0x2E}, 0, {{0, u'c', VALID | EFI_LEFT_CONTROL_PRESSED}, {0, u'c', VALID}}},
      {"right ctrl and alt",
       {0xE0, 0x1D, 0xE0, 0x38, 0x1F},
       0,
       {{0, u's', VALID | EFI_RIGHT_CONTROL_PRESSED | EFI_RIGHT_ALT_PRESSED}}},
      {"left alt", {0x38, 0x20}, 0, {{0, u'd', VALID | EFI_LEFT_ALT_PRESSED}}},
      {"enter, backspace, tab, esc",
       {0x1C, 0x0E, 0x0F, 0x01},
       0,
       {{0, CHAR_CARRIAGE_RETURN, VALID}, {0, CHAR_BACKSPACE, VALID}, {0, CHAR_TAB, VALID}, {SCAN_ESC, 0, VALID}}},
      {"function keys",
       {0x3B, 0x44, 0x41, 0x57, 0x58},
       0,
       {{SCAN_F1, 0, VALID}, {SCAN_F10, 0, VALID}, {SCAN_F7, 0, VALID}, {SCAN_F11, 0, VALID}, {SCAN_F12, 0, VALID}}},
      {"grey movement keys",
       {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x4B, 0xE0, 0x47, 0xE0, 0x4F, 0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x49, 0xE0, 0x51},
       0,
       {{SCAN_UP, 0, VALID},
        {SCAN_LEFT, 0, VALID},
        {SCAN_HOME, 0, VALID},
        {SCAN_END, 0, VALID},
        {SCAN_INSERT, 0, VALID},
        {SCAN_DELETE, 0, VALID},
        {SCAN_PAGE_UP, 0, VALID},
        {SCAN_PAGE_DOWN, 0, VALID}}},
      {"the keyboard's own shift around a grey key", {0xE0, 0x2A, 0xE0, 0x50, 0xE0, 0xAA}, 0, {{SCAN_DOWN, 0, VALID}}},
      {"keypad without num lock",
       {0x48, 0x4F, 0x53},
       0,
       {{SCAN_UP, 0, VALID}, {SCAN_END, 0, VALID}, {SCAN_DELETE, 0, VALID}}},
      {"keypad with num lock",
       {0x48, 0x4F, 0x53, 0x4E},
       NUM,
       {{0, u'8', VALID}, {0, u'1', VALID}, {0, u'.', VALID}, {0, u'+', VALID}}},
      {"keypad enter and slash", {0xE0, 0x1C, 0xE0, 0x35}, 0, {{0, CHAR_CARRIAGE_RETURN, VALID}, {0, u'/', VALID}}},
      {"pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E}, 0, {{SCAN_PAUSE, 0, VALID}, {0, u'a', VALID}}},
      {"unknown codes", {0x54, 0x59, 0x7F, 0xE0, 0x10}, 0, {}},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Describe(Decoded(Case.Bytes, Case.Toggles)), Describe(Case.Keys)) << Case.What;
  }
}

TEST(Ps2ScanCodes, LocksToggleAndShowInTheKeys) {
  PS2_KEY_STATE State{};
  EFI_KEY_DATA Key;
  for (const UINT8 Byte : {0x45, 0xC5, 0x3A, 0xBA, 0x46, 0xC6}) EXPECT_FALSE(Ps2KeyDecode(&State, Byte, &Key));
  ASSERT_TRUE(Ps2KeyDecode(&State, 0x10, &Key));
  EXPECT_EQ(Key.KeyState.KeyToggleState,
            EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE | EFI_SCROLL_LOCK_ACTIVE);
  EXPECT_FALSE(Ps2KeyDecode(&State, 0x3A, &Key));
  ASSERT_TRUE(Ps2KeyDecode(&State, 0x10, &Key));
  EXPECT_EQ(Key.Key.UnicodeChar, u'q');
}

namespace {
struct __attribute__((packed)) KEYBOARD_NODE_PATH {
  ACPI_HID_DEVICE_PATH Node;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constexpr KEYBOARD_NODE_PATH KeyboardRemaining(UINT32 Hid) {
  return {{{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, Hid, 0},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
}

UINTN NotifyCalls;
EFI_STATUS EFIAPI CountNotify(EFI_KEY_DATA*) {
  ++NotifyCalls;
  return EFI_SUCCESS;
}

class Ps2KeyboardTest : public CoreTest {
 protected:
  void SetUp() override {
    ProcessI8042Reset();
    CoreTest::SetUp();
    NotifyCalls = 0;
  }
  void TearDown() override {
    for (EFI_HANDLE Bridge : Bridges) {
      Bs()->DisconnectController(Bridge, nullptr, nullptr);
      EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(
                    Bridge, &EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<EFI_DEVICE_PATH_PROTOCOL*>(BridgePaths.front()),
                    &EFI_PCI_IO_PROTOCOL_GUID, BridgeIo(BridgeClasses.front()), nullptr),
                EFI_SUCCESS);
      BridgePaths.erase(BridgePaths.begin());
      BridgeClasses.erase(BridgeClasses.begin());
    }
    ProcessI8042Reset();
    CoreTest::TearDown();
  }

  // A PCI function's I/O that answers only the class code: an ISA bridge's, or a display's.
  static EFI_PCI_IO_PROTOCOL* BridgeIo(bool Isa) {
    static EFI_PCI_IO_PROTOCOL Ios[2];
    Ios[Isa].Pci.Read = Isa ? ConfigRead<0x06010000> : ConfigRead<0x03000000>;
    return &Ios[Isa];
  }
  template <UINT32 CLASS>
  static EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32 Offset, UINTN,
                                      void* Buffer) {
    if (Offset != 8) return EFI_UNSUPPORTED;
    *static_cast<UINT32*>(Buffer) = CLASS;
    return EFI_SUCCESS;
  }

  // The ISA bridge's handle, as the PCI bus driver makes it; with Isa false, the other machine's device at that
  // place.
  EFI_HANDLE Bridge(UINTN Machine, bool Isa = true) {
    EFI_HANDLE Handle = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL* Path = Ps2KeyboardBridgePath(Machine);
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                      const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path),
                                                      &EFI_PCI_IO_PROTOCOL_GUID, BridgeIo(Isa), nullptr),
              EFI_SUCCESS);
    Bridges.push_back(Handle);
    BridgePaths.push_back(Path);
    BridgeClasses.push_back(Isa);
    return Handle;
  }

  EFI_STATUS Connect(EFI_HANDLE Controller, UINT32 Hid = EISA_PNP_ID(0x0303)) {
    KEYBOARD_NODE_PATH Remaining = KeyboardRemaining(Hid);
    return Bs()->ConnectController(Controller, nullptr, &Remaining.Node.Header, FALSE);
  }

  // The keyboard's handle, found by its whole path.
  EFI_HANDLE KeyboardHandle(UINTN Machine) {
    const auto* Bridge = reinterpret_cast<const UINT8*>(Ps2KeyboardBridgePath(Machine));
    std::vector<UINT8> Path(Bridge, Bridge + 18);  // PciRoot and Pci nodes
    KEYBOARD_NODE_PATH Tail = KeyboardRemaining(EISA_PNP_ID(0x0303));
    const auto* TailBytes = reinterpret_cast<const UINT8*>(&Tail);
    Path.insert(Path.end(), TailBytes, TailBytes + sizeof(Tail));
    auto* Cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
    EFI_HANDLE Handle = nullptr;
    if (Bs()->LocateDevicePath(&EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, &Cursor, &Handle) != EFI_SUCCESS)
      return nullptr;
    return Cursor->Type == END_DEVICE_PATH_TYPE ? Handle : nullptr;
  }

  template <typename T>
  T* On(EFI_HANDLE Handle, const EFI_GUID& Guid) {
    void* Interface = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(Handle, &Guid, &Interface), EFI_SUCCESS);
    return static_cast<T*>(Interface);
  }

  void Type(std::vector<UINT8> Bytes) { ProcessI8042Type(Bytes.data(), Bytes.size()); }

  std::vector<EFI_HANDLE> Bridges;
  std::vector<const EFI_DEVICE_PATH_PROTOCOL*> BridgePaths;
  std::vector<bool> BridgeClasses;
};
}  // namespace

TEST_F(Ps2KeyboardTest, BindsBehindEitherMachinesBridgeAndTypes) {
  for (UINTN Machine = 0; Machine < Ps2KeyboardBridgeCount(); ++Machine) {
    SCOPED_TRACE(Machine);
    const EFI_HANDLE Controller = Bridge(Machine);
    ASSERT_EQ(Connect(Controller), EFI_SUCCESS);
    // Translation on, the interrupt off, the keyboard enabled.
    EXPECT_EQ(ProcessI8042Config() & 0x51, 0x40);
    const EFI_HANDLE Keyboard = KeyboardHandle(Machine);
    ASSERT_NE(Keyboard, nullptr);
    auto* Input = On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Keyboard, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID);
    EFI_INPUT_KEY Key;
    EXPECT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_NOT_READY);
    Type({0x23, 0xA3, 0x1D, 0x2E, 0xAE, 0x9D, 0xE0, 0x48, 0xE0, 0xC8});
    UINTN Index;
    ASSERT_EQ(Bs()->WaitForEvent(1, &Input->WaitForKey, &Index), EFI_SUCCESS);
    ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, u'h');
    ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.UnicodeChar, 3);  // Ctrl-C as its control character
    ASSERT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_SUCCESS);
    EXPECT_EQ(Key.ScanCode, SCAN_UP);
    EXPECT_EQ(Input->ReadKeyStroke(Input, &Key), EFI_NOT_READY);

    // A second connect finds it started and makes no second keyboard; disconnecting takes it away.
    EXPECT_EQ(Connect(Controller), EFI_SUCCESS);
    EXPECT_EQ(KeyboardHandle(Machine), Keyboard);
    ASSERT_EQ(Bs()->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(KeyboardHandle(Machine), nullptr);
  }
}

TEST_F(Ps2KeyboardTest, NotifiesFireWhileNobodyReadsAndLocksLight) {
  const EFI_HANDLE Controller = Bridge(0);
  ASSERT_EQ(Connect(Controller), EFI_SUCCESS);
  auto* Ex = On<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(KeyboardHandle(0), EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID);
  EFI_KEY_DATA CtrlS{};
  CtrlS.Key.UnicodeChar = u's';
  CtrlS.KeyState.KeyShiftState = VALID | EFI_LEFT_CONTROL_PRESSED;
  void* Handle;
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &CtrlS, CountNotify, &Handle), EFI_SUCCESS);
  Type({0x1D, 0x1F, 0x9F, 0x9D});
  Bs()->Stall(60000);
  EXPECT_EQ(NotifyCalls, 1u);
  EFI_KEY_DATA Key;
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u's');
  EXPECT_EQ(Key.KeyState.KeyShiftState, VALID | EFI_LEFT_CONTROL_PRESSED);
  ASSERT_EQ(Ex->UnregisterKeyNotify(Ex, Handle), EFI_SUCCESS);

  EFI_KEY_TOGGLE_STATE Locks = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(Ex->SetState(Ex, &Locks), EFI_SUCCESS);
  EXPECT_EQ(ProcessI8042Leds(), EFI_CAPS_LOCK_ACTIVE);
  // The keyboard's acknowledgements are no keys; caps lock now holds.
  Type({0x10});
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.Key.UnicodeChar, u'Q');
  EXPECT_EQ(Ex->ReadKeyStrokeEx(Ex, &Key), EFI_NOT_READY);

  // The keyboard driver's names, among those of the other console drivers.
  EFI_COMPONENT_NAME2_PROTOCOL* Names = nullptr;
  EFI_HANDLE Found[8];
  UINTN Size = sizeof(Found);
  ASSERT_EQ(Bs()->LocateHandle(ByProtocol, &EFI_COMPONENT_NAME2_PROTOCOL_GUID, nullptr, &Size, Found), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    auto* Candidate = On<EFI_COMPONENT_NAME2_PROTOCOL>(Found[Index], EFI_COMPONENT_NAME2_PROTOCOL_GUID);
    CHAR16* Driver = nullptr;
    if (Candidate->GetDriverName(Candidate, "en", &Driver) == EFI_SUCCESS &&
        std::u16string(Driver) == u"PS/2 Keyboard Driver") {
      Names = Candidate;
    }
  }
  ASSERT_NE(Names, nullptr);
  CHAR16* Name = nullptr;
  ASSERT_EQ(Names->GetControllerName(Names, Controller, KeyboardHandle(0), "en", &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"PS/2 Keyboard");
}

TEST_F(Ps2KeyboardTest, RefusesOtherDevicesOtherBridgesAndAnAbsentControllerAtOnce) {
  const EFI_HANDLE Controller = Bridge(0);
  EXPECT_EQ(Connect(Controller, EISA_PNP_ID(0x0501)), EFI_NOT_FOUND);
  EXPECT_EQ(KeyboardHandle(0), nullptr);

  // A handle with some other path.
  {
    KEYBOARD_NODE_PATH Path = KeyboardRemaining(EISA_PNP_ID(0x0A03));
    EFI_HANDLE Other = nullptr;
    ASSERT_EQ(Bs()->InstallProtocolInterface(&Other, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Path),
              EFI_SUCCESS);
    EXPECT_EQ(Connect(Other), EFI_NOT_FOUND);
    ASSERT_EQ(Bs()->UninstallProtocolInterface(Other, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path), EFI_SUCCESS);
  }
  // q35's display sits where the pc machine has its bridge: the path alone does not make a bridge.
  EXPECT_EQ(Connect(Bridge(1, false)), EFI_NOT_FOUND);
  EXPECT_EQ(KeyboardHandle(1), nullptr);

  ProcessI8042SetPresent(false);
  const UINT64 Before = ProcessClockNow();
  EXPECT_EQ(Connect(Controller), EFI_NOT_FOUND);
  EXPECT_LT(ProcessClockNow() - Before, 10000u);  // under a millisecond: nothing was waited for
  EXPECT_EQ(KeyboardHandle(0), nullptr);
}
