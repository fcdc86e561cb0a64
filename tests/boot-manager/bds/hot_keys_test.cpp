// Hot keys: which Key#### options load, which keys every new input device is given, and which strokes select
// the option that the front page then boots.
#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "uefi/console/simple_text.h"
#include "uefi/global_variable.h"

namespace {

constexpr UINT16 SCAN_F1 = 0x0B;
// Bit 9 of a Key#### option's key data asks for a control key; the top two bits, from bit 30, hold
// the number of keys.
constexpr UINT32 CONTROL = 1u << 9;

struct FAKE_INPUT {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
  std::vector<EFI_KEY_DATA> Registered;
};
// The registration callback gets only the protocol pointer, so it finds the running test's
// recorder here. SetUp must set it before a device is plugged in.
FAKE_INPUT* Input = nullptr;

EFI_STATUS EFIAPI RecordKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION,
                                  void** Handle) {
  Input->Registered.push_back(*Key);
  *Handle = Input;
  return EFI_SUCCESS;
}

class HotKeyTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    // Hot-key state lives outside the fixture, so it is cleared both before and after each test.
    HotKeyReset();
    Input_.Protocol.RegisterKeyNotify = RecordKeyNotify;
    Input = &Input_;
    SetVar(u"Boot0001", LoadOption(1, u"Target", PathOf({PciRootNode(), PciNode(20), FileNode(u"\\x.efi")})));
  }
  void TearDown() override {
    HotKeyReset();
    BootTest::TearDown();
  }
  // Key####: key data, the CRC of Boot0001 (or a wrong one), option 1, then the keys.
  void SetKey(const std::u16string& Name, UINT32 KeyData, std::vector<EFI_INPUT_KEY> Keys, bool RightCrc = true,
              size_t Cut = 0) {
    // The checksum is taken over Boot0001 as it stands now, so that variable must exist before
    // SetKey is called and stay unchanged afterwards.
    const Bytes Boot = GetVar(u"Boot0001");
    UINT32 Crc = 0;
    Bs()->CalculateCrc32(const_cast<UINT8*>(Boot.data()), Boot.size(), &Crc);
    if (!RightCrc) Crc ^= 1;
    // The fixed part is 4 bytes of key data, 4 of checksum and 2 of option number. Byte 8 becomes
    // 1 and byte 9 stays 0, giving option 1; each key then adds 4 bytes.
    Bytes Option(10);
    std::memcpy(&Option[0], &KeyData, 4);
    std::memcpy(&Option[4], &Crc, 4);
    Option[8] = 1;
    for (const EFI_INPUT_KEY& Key : Keys) {
      const auto* Raw = reinterpret_cast<const UINT8*>(&Key);
      Option.insert(Option.end(), Raw, Raw + 4);
    }
    // Cut takes bytes off the end. Three keys make 10 + 12 = 22 bytes, and a cut of 1 leaves 21,
    // so the third key is incomplete.
    Option.resize(Option.size() - Cut);
    SetVar(Name, Option);
  }
  void Plug() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID,
                                                      &Input_.Protocol, nullptr),
              EFI_SUCCESS);
  }
  // The stroke goes straight to the notify function, so the fake device needs no key queue.
  static void Type(UINT16 Scan, CHAR16 Char, UINT32 Shift) {
    EFI_KEY_DATA Stroke{};
    Stroke.Key = {Scan, Char};
    Stroke.KeyState.KeyShiftState = Shift;
    HotKeyNotify(&Stroke);
  }
  // Nothing answers on Boot0001's path, so its failure message is the proof that it was attempted.
  // Success from HotKeyBootSelected means that an option was chosen, not that it started.
  bool Booted() {
    const bool Chosen = HotKeyBootSelected() == EFI_SUCCESS;
    return Chosen && ConsoleOutput().find("Boot Failed. Target") != std::string::npos;
  }

  FAKE_INPUT Input_{};
};

TEST_F(HotKeyTest, ControlF1WorksWithEitherControlKey) {
  SetKey(u"Key0000", CONTROL | 1u << 30, {{SCAN_F1, 0}});
  ASSERT_EQ(HotKeyInit(), EFI_SUCCESS);
  // As a little-endian number this is 0x0303: the two low bits announce hot-key and application
  // support, and bits 8 and 9 say that up to 3 keys are handled.
  EXPECT_EQ(GetVar(u"BootOptionSupport"), (Bytes{0x03, 0x03, 0, 0}));
  Plug();
  // The option does not say which control key, while a device registers exact shift states, so one
  // key becomes a left and a right registration.
  ASSERT_EQ(Input_.Registered.size(), 2u);
  EXPECT_EQ(Input_.Registered[0].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  EXPECT_EQ(Input_.Registered[1].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);

  EXPECT_EQ(HotKeyBootSelected(), EFI_NOT_FOUND);
  Type(SCAN_F1, 0, EFI_SHIFT_STATE_VALID);  // F1 alone
  EXPECT_EQ(HotKeyBootSelected(), EFI_NOT_FOUND);
  Type(SCAN_F1, 0, EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
  EXPECT_TRUE(Booted());
}

TEST_F(HotKeyTest, SequenceResetsOnAWrongKeyAndIgnoresShiftWithoutValidState) {
  SetKey(u"Key0001", 2u << 30, {{0, u'a'}, {0, u'b'}});
  ASSERT_EQ(HotKeyInit(), EFI_SUCCESS);
  Plug();
  EXPECT_EQ(Input_.Registered.size(), 2u);
  // With a shift state of 0 the valid flag is absent, and the strokes must still match. The "x"
  // then throws away the progress made by "a", so the "b" after it completes nothing.
  Type(0, u'a', 0);
  Type(0, u'x', 0);
  Type(0, u'b', 0);
  EXPECT_EQ(HotKeyBootSelected(), EFI_NOT_FOUND);
  Type(0, u'a', 0);
  Type(0, u'b', 0);
  EXPECT_TRUE(Booted());
}

TEST_F(HotKeyTest, DamagedOrStaleKeyOptionsAreIgnored) {
  SetKey(u"Key0002", 0, {{SCAN_F1, 0}});                                     // no keys
  SetKey(u"Key0003", 2u << 30, {{SCAN_F1, 0}});                              // fewer keys than it claims
  SetKey(u"Key0004", 1u << 30, {{SCAN_F1, 0}}, false);                       // Boot0001 changed since
  SetKey(u"Key000a", 1u << 30, {{SCAN_F1, 0}});                              // lower-case name
  SetKey(u"Key0005", 3u << 30, {{0, u'a'}, {0, u'b'}, {0, u'c'}}, true, 1);  // cut inside the last key
  // Bad options do not make the start-up fail; they only leave nothing to register.
  ASSERT_EQ(HotKeyInit(), EFI_SUCCESS);
  Plug();
  EXPECT_TRUE(Input_.Registered.empty());
}

}  // namespace
