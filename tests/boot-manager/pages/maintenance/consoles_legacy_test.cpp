// The console and terminal pages, and the legacy device order, through the form browser: a changed COM
// attribute reaches the terminal it names and leaves the other consoles alone; a legacy order edit moves and
// disables devices in "LegacyDevOrder" and in BootOrder, and nothing else.
#include <gmock/gmock.h>

#include "bmm_fixture.h"
#include "boot-manager/options/boot_extensions.h"
#include "pi/legacy_bios.h"
#include "tolv/boot_manager.h"
#include "uefi/console/serial_io.h"
#include "uefi/device-path/device_path.h"
#include "uefi/global_variable.h"

using testing::UnorderedElementsAre;

namespace {
// The terminal and hard-disk numbers are bases to which the tests add a place in the menu, counted
// from 0. The second terminal is thus 0x5001, with its baud question at 0x19E9 and its flow
// question at 0x1BDD, whatever the UID of its port.
constexpr EFI_QUESTION_ID BOOT_OPTIONS = 4116, CONSOLES = 4104, TERMINALS = 4119, COMMIT = 0x110B;
constexpr EFI_QUESTION_ID FIRST_TERMINAL = 0x5000, BAUD = 0x19E8, FLOW = 0x1BDC;
constexpr EFI_QUESTION_ID HARD_DISK_PAGE = 4122, HARD_DISK_POSITION = 0x1CA4;

using VARIABLES = std::map<std::pair<std::u16string, std::string>, Bytes>;

// The lowest byte comes first and bits above Width bytes are dropped: Le(0x050141D0, 4) gives D0
// 41 01 05. Width may be at most 8, the bytes of a UINT64.
Bytes Le(UINT64 Value, size_t Width) {
  Bytes Out(Width);
  for (size_t Index = 0; Index < Width; Index++) Out[Index] = UINT8(Value >> (8 * Index));
  return Out;
}
Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& Part : Parts) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}
// An ACPI node whose body is the hardware ID and then the UID, four bytes each. Two ports of these
// tests differ in the UID alone.
Bytes SerialNode(UINT32 Uid) { return Node(2, 1, Join({Le(0x050141D0, 4), Le(Uid, 4)})); }
// The body is four reserved bytes, an 8-byte baud rate, then data bits, parity and stop bits. The
// closing 8, 1, 1 agrees with the mode that AddSerialPort reports, so a path built here and a
// port's own mode describe the same line.
Bytes UartNode(UINT64 Baud) { return Node(3, 14, Join({Le(0, 4), Le(Baud, 8), {8, 1, 1}})); }
// A messaging vendor node that holds nothing but a GUID. In a console path this GUID names the
// terminal type and stands after the UART node.
Bytes VendorNode(const EFI_GUID& Guid) {
  Bytes Body(sizeof(Guid));
  std::memcpy(Body.data(), &Guid, sizeof(Guid));
  return Node(3, 10, Body);
}
Bytes FlowNode(UINT32 Map) {
  // The GUID is taken out of a finished vendor node by skipping its four header bytes. Node then
  // writes a new header, whose length has to cover the 16 GUID bytes and the 4-byte map together.
  const Bytes Vendor = VendorNode(DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL);
  return Node(3, 10, Join({Bytes(Vendor.begin() + 4, Vendor.end()), Le(Map, 4)}));
}

// Instances of a multi-instance path, each closed by an end node.
std::vector<Bytes> Instances(const Bytes& Multi) {
  std::vector<Bytes> Out;
  Bytes Current;
  for (size_t At = 0; At + 4 <= Multi.size();) {
    const size_t Length = Multi[At + 2] | Multi[At + 3] << 8;
    // A length below the four header bytes cannot be a node, and a length of 0 would keep the loop
    // at the same place for ever.
    if (Length < 4) break;
    if (Multi[At] == 0x7F) {
      // Both kinds of end node are stored as an end of the entire path, so an instance from the
      // middle of a variable compares equal to a path built on its own.
      Current.insert(Current.end(), {0x7F, 0xFF, 4, 0});
      Out.push_back(Current);
      Current.clear();
    } else {
      Current.insert(Current.end(), Multi.begin() + At, Multi.begin() + At + Length);
    }
    At += Length;
  }
  return Out;
}
// Takes complete paths, each closed by a 4-byte end node, and at least one of them. The subtype of
// an end node is its second byte, which is the third from the end of what has been joined so far.
Bytes Multi(std::initializer_list<Bytes> Paths) {
  Bytes Out;
  for (const Bytes& Path : Paths) {
    Out.insert(Out.end(), Path.begin(), Path.end());
    Out[Out.size() - 3] = 0x01;  // an end of instance, but for the last
  }
  Out[Out.size() - 3] = 0xFF;
  return Out;
}

// Protocol.Mode points at the Mode of the same object, so the object must stay where it is once
// AddSerialPort has linked the two.
struct FAKE_SERIAL {
  SERIAL_IO_MODE Mode{};
  EFI_SERIAL_IO_PROTOCOL Protocol{};
};

BBS_TABLE Disk(UINT16 Type) {
  BBS_TABLE Entry{};
  Entry.DeviceType = Type;
  Entry.BootPriority = BBS_UNPRIORITIZED_ENTRY;
  return Entry;
}
// GetBbsInfo has no context of its own and finds the table of the running test through this
// pointer, which BmmLegacy::SetUp sets.
std::vector<BBS_TABLE>* BbsTable;
// Reports no hard-disk information and hands out the test's own array, not a copy: whatever the
// code under test writes to an entry lands in the fixture's table.
EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL*, UINT16* HddCount, HDD_INFO** HddInfo, UINT16* BbsCount,
                             BBS_TABLE** Table) {
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = UINT16(BbsTable->size());
  *Table = BbsTable->data();
  return EFI_SUCCESS;
}
}  // namespace

// Adds serial ports made of a device path and a Serial I/O protocol, with no hardware behind them.
// The path says which port it is, and the mode gives the rate that counts when no console variable
// names the port.
class BmmConsoles : public BmmTest {
 protected:
  EFI_HANDLE AddSerialPort(const Bytes& Path, UINT64 Baud = 115200) {
    auto Port = std::make_unique<FAKE_SERIAL>();
    Port->Mode = {0, 0, Baud, 1, 8, NoParity, OneStopBit};
    Port->Protocol.Mode = &Port->Mode;
    // GetControl is the one function filled in, and it reports no control bits. The other function
    // pointers stay null.
    Port->Protocol.GetControl = [](EFI_SERIAL_IO_PROTOCOL*, UINT32* Control) EFIAPI -> EFI_STATUS {
      *Control = 0;
      return EFI_SUCCESS;
    };
    EFI_HANDLE Handle = NewHandleWithPath(Path);
    // The protocol joins the handle that already carries the path, since a port is found as one
    // handle with both.
    EXPECT_EQ(
        Bs()->InstallProtocolInterface(&Handle, &EFI_SERIAL_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Port->Protocol),
        EFI_SUCCESS);
    // Moving the unique_ptr leaves the object at its address, so the installed protocol stays
    // valid until the fixture is destroyed, which is after TearDown.
    Ports_.push_back(std::move(Port));
    return Handle;
  }
  // Without a Tail this is the port's own path. With a terminal type as Tail, or a flow node and a
  // type, it is the path a console variable holds for that port.
  static Bytes PortPath(UINT32 Uid, UINT64 Baud, const Bytes& Tail = {}) {
    Bytes Path = Join({PciRootNode(), PciNode(0x1F), SerialNode(Uid), UartNode(Baud), Tail, EndNode()});
    return Path;
  }

 private:
  std::vector<std::unique_ptr<FAKE_SERIAL>> Ports_;
};

TEST_F(BmmConsoles, AChangedComAttributeReachesItsTerminalAndKeepsTheKeyboardAndTheDisplay) {
  const Bytes Keyboard = PathOf({PciRootNode(), PciNode(1), Node(2, 1, Join({Le(0x030341D0, 4), Le(0, 4)}))});
  const Bytes Display = PathOf({PciRootNode(), PciNode(2)});
  const Bytes Ansi = VendorNode(EFI_PC_ANSI_GUID);
  // Two ports whose UIDs are not their places in the menu; the second is edited.
  AddSerialPort(PortPath(1, 115200));
  AddSerialPort(PortPath(3, 115200));
  // The second port is in all three console variables and the first in "ConOut" alone. An edit
  // that reached the wrong terminal, or missed one of the variables, would show in the comparisons
  // below.
  const Bytes First = PortPath(1, 115200, Ansi), Second = PortPath(3, 115200, Ansi);
  SetVar(u"ConIn", Multi({Keyboard, Second}));
  SetVar(u"ConOut", Multi({Display, First, Second}));
  SetVar(u"ErrOut", Multi({Second}));
  const VARIABLES Before = AllVariables();

  // The questions end in + 1 for the second place in the menu, which belongs to the port with UID
  // 3. Value 4 in the baud list is 9600, as the expected path below shows.
  Painter().Steps = {Choose(CONSOLES),
                     Choose(TERMINALS),
                     LookAt([](PAINTER_FORM* Form) {
                       EXPECT_NE(FindQuestion(Form, FIRST_TERMINAL), nullptr);
                       EXPECT_NE(FindQuestion(Form, FIRST_TERMINAL + 1), nullptr);
                     }),
                     Choose(FIRST_TERMINAL + 1),
                     Choose(BAUD + 1, [](PAINTER_VALUE& V) { SetNumber(V, 4); }),
                     Choose(FLOW + 1, [](PAINTER_VALUE& V) { SetNumber(V, 1); }),
                     PressKey(PAINTER_ACTION_SUBMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);

  // The new rate goes into the UART node, and the flow node stands between it and the terminal
  // type. A path with those two swapped would not compare equal.
  const Bytes Edited = PortPath(3, 9600, Join({FlowNode(1), Ansi}));
  EXPECT_THAT(Instances(GetVar(u"ConIn")), UnorderedElementsAre(Keyboard, Edited));
  EXPECT_THAT(Instances(GetVar(u"ConOut")), UnorderedElementsAre(Display, First, Edited));
  EXPECT_THAT(Instances(GetVar(u"ErrOut")), UnorderedElementsAre(Edited));
  // Gathers the names of variables that are new or hold other bytes than before the run, so a
  // write outside the three console variables fails the test.
  std::vector<std::u16string> Names;
  for (const auto& [Key, Value] : AllVariables())
    if (!Before.count(Key) || Before.at(Key) != Value) Names.push_back(Key.first);
  EXPECT_THAT(Names, UnorderedElementsAre(u"ConIn", u"ConOut", u"ErrOut"));
}

TEST_F(BmmConsoles, APortWhosePathEndsAtItsSerialNodeIsATerminalWithTheUartOfItsMode) {
  // This path has no UART node, while the console path below has one at 38400. The two match only
  // if the node is made from the port's mode before they are compared.
  const Bytes Port = Join({PciRootNode(), PciNode(0x1F), SerialNode(0), EndNode()});
  AddSerialPort(Port, 38400);
  const Bytes Console = PortPath(0, 38400, VendorNode(EFI_VT_100_GUID));
  SetVar(u"ConOut", Console);
  // The menus are loaded directly here, not through Run(), so the test itself has to set up the
  // strings before the menus and free both afterwards, menus first.
  BmmInitStringDepository();
  BmmLoadMenus(&Private());
  ASSERT_EQ(BmmSerialTermMenu.Count, 1u);
  auto* Terminal = static_cast<BMM_TERMINAL_DETAILS*>(BmmMenuEntryAt(&BmmSerialTermMenu, 0)->Context);
  EXPECT_TRUE(Terminal->ConOutMember) << "the console path holds the port with its UART node";
  EXPECT_EQ(Terminal->TermKind, 1);
  // Changing the rate in the loaded terminal and writing "ConOut" must replace the UART node in
  // the variable, even though the port's own path has none.
  Terminal->BaudRate = 19200;
  EXPECT_EQ(BmmWriteConOut(), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"ConOut"), PortPath(0, 19200, VendorNode(EFI_VT_100_GUID)));
  BmmFreeMenus();
  BmmFreeStringDepository();
}

TEST_F(BmmConsoles, ConsoleVariablesFromOtherDevicesAndBrokenPathsAreReadSafely) {
  AddSerialPort(PortPath(0, 57600), 57600);
  // A console variable that runs past its own end, and one naming a UID that no port has.
  SetVar(u"ConOut", {0x02, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  SetVar(u"ConIn", PortPath(7, 9600, VendorNode(EFI_VT_UTF8_GUID)));
  BmmInitStringDepository();
  BmmLoadMenus(&Private());
  ASSERT_EQ(BmmSerialTermMenu.Count, 1u);
  auto* Terminal = static_cast<BMM_TERMINAL_DETAILS*>(BmmMenuEntryAt(&BmmSerialTermMenu, 0)->Context);
  EXPECT_EQ(Terminal->BaudRate, 57600u) << "the port's own rate: no console path names UID 0";
  EXPECT_FALSE(Terminal->ConInMember);
  // Turns the loaded terminals into the values the form shows. The baud rate becomes a row number
  // counted from 0, so 57600 gives 1.
  BmmInitNvData(&Private());
  EXPECT_EQ(Private().BmmData.TermBaudSlot[0], 1) << "57600 is the table's second row";
  BmmFreeMenus();
  BmmFreeStringDepository();
}

// Builds a machine with a legacy BIOS of four devices and one file option. The tests then compare
// two views of the same devices: the hard-disk record of "LegacyDevOrder" and the load options
// that BootOrder names.
class BmmLegacy : public BmmTest {
 protected:
  void SetUp() override {
    BmmTest::SetUp();
    if (HasFatalFailure()) return;
    // The BBS index of a device is its place in this table: the hard disks are 0, 1 and 3, and 2
    // is the CD-ROM. The gap shows whether code mixes up a disk's index with its place among the
    // disks.
    Table_ = {Disk(BBS_HARDDISK), Disk(BBS_HARDDISK), Disk(BBS_CDROM), Disk(BBS_HARDDISK)};
    // Set before the protocol is installed, because GetBbsInfo reads through the pointer as soon
    // as it is called.
    BbsTable = &Table_;
    Bios_.GetBbsInfo = GetBbsInfo;
    ASSERT_EQ(
        Bs()->InstallProtocolInterface(&BiosHandle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Bios_),
        EFI_SUCCESS);
    AddBootOption(0x20, u"Shell");
    SetOrder({0x20});
    // The options come first and the device order after them. Together with the shell's option
    // this gives the starting BootOrder of shell, 0, 1, 2, 3.
    ASSERT_EQ(LegacyAddMissingOptions(), EFI_SUCCESS);
    ASSERT_EQ(LegacyUpdateDevOrder(), EFI_SUCCESS);
  }
  void TearDown() override {
    // The protocol lives in this fixture and has to leave the handle database before the fixture
    // goes. The handle is still null when SetUp stopped before the installation.
    if (BiosHandle_) Bs()->UninstallProtocolInterface(BiosHandle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, &Bios_);
    BmmTest::TearDown();
  }
  // The hard-disk record of "LegacyDevOrder".
  std::vector<UINT16> HardDisks() {
    const Bytes Value = GetVar(u"LegacyDevOrder", &LEGACY_DEV_ORDER_VARIABLE_GUID);
    // A record is a type byte, a 2-byte length and 2-byte entries, and the length counts its own
    // two bytes. Three disks give a length of 8 and a record of 9 bytes, with entries at offsets
    // 3, 5 and 7.
    for (size_t At = 0; At + 3 <= Value.size();) {
      const size_t Length = Value[At + 1] | Value[At + 2] << 8;
      if (Value[At] == BBS_HARDDISK) {
        std::vector<UINT16> Out;
        for (size_t Index = At + 3; Index + 1 < At + 1 + Length; Index += 2)
          Out.push_back(UINT16(Value[Index] | Value[Index + 1] << 8));
        return Out;
      }
      At += 1 + Length;
    }
    return {};
  }
  // The BBS index of each BootOrder entry (0xFFFF for a file option).
  std::vector<UINT16> OrderByBbsIndex() {
    std::vector<UINT16> Out;
    for (UINT16 Number : GetOrder()) {
      const char16_t Digits[] = u"0123456789ABCDEF";
      std::u16string Name = u"Boot";
      // Takes four hex digits from the top down, so 0x20 becomes "Boot0020".
      for (int Shift = 12; Shift >= 0; Shift -= 4) Name += Digits[(Number >> Shift) & 0xF];
      const Bytes Option = GetVar(Name);
      // The path starts after 4 bytes of attributes, 2 of path length and the description with its
      // null: at byte 18 for "Shell". Type 5 there marks a BBS path, and such an option ends with
      // its 2-byte BBS index.
      Out.push_back(Option.size() > sizeof(BBS_TABLE) + 2 && Option[6 + 2 * Description(Number).size() + 2] == 5
                        ? UINT16(Option[Option.size() - 2] | Option[Option.size() - 1] << 8)
                        : 0xFFFF);
    }
    return Out;
  }
  // Finds the first option in BootOrder that ends in this BBS index and returns bit 0 of its
  // attributes, the active flag. The answer is also false when no option matches.
  bool Active(UINT16 BbsIndex) {
    for (UINT16 Number : GetOrder()) {
      const char16_t Digits[] = u"0123456789ABCDEF";
      std::u16string Name = u"Boot";
      for (int Shift = 12; Shift >= 0; Shift -= 4) Name += Digits[(Number >> Shift) & 0xF];
      const Bytes Option = GetVar(Name);
      if (Option.size() > 2 && UINT16(Option[Option.size() - 2] | Option[Option.size() - 1] << 8) == BbsIndex)
        return Option[0] & 1;
    }
    return false;
  }
  static auto Positions(std::vector<UINT8> Expected) {
    // Expected is captured by value because the step runs later, from inside the form browser,
    // when the argument of this call is gone.
    return LookAt([Expected](PAINTER_FORM* Form) {
      std::vector<UINT8> Shown;
      for (size_t Place = 0; Place < Expected.size(); Place++) {
        PAINTER_STATEMENT* OneOf = FindQuestion(Form, EFI_QUESTION_ID(HARD_DISK_POSITION + Place));
        ASSERT_NE(OneOf, nullptr);
        Shown.push_back(OneOf->CurrentValue.Value.u8);
      }
      EXPECT_EQ(Shown, Expected);
    });
  }

  std::vector<BBS_TABLE> Table_;
  EFI_LEGACY_BIOS_PROTOCOL Bios_{};
  EFI_HANDLE BiosHandle_ = nullptr;
};

TEST_F(BmmLegacy, PositionEditsMoveAndDisableDevicesAsTheyAreShown) {
  const auto Edit = [](UINTN Place, UINT8 Value) {
    return Choose(EFI_QUESTION_ID(HARD_DISK_POSITION + Place), [Value](PAINTER_VALUE& V) { SetNumber(V, Value); });
  };
  // Each case starts from {0, 1, 3}. Disabling place 0 moves the others up and leaves 0xFF at the
  // end; putting 3 at place 0 moves 0 and 1 down. In the last case the first edit gives {1, 3, 0},
  // so the second takes 3 from place 1 and yields {3, 1, 0}.
  const struct {
    std::vector<ScriptedPainter::Step> Edits;
    std::vector<UINT8> Shown;
  } Cases[] = {
      {{Edit(0, 0xFF)}, {1, 3, 0xFF}},
      {{Edit(0, 3)}, {3, 0, 1}},
      {{Edit(0, 0xFF), Edit(1, 0)}, {1, 0, 0xFF}},  // a disabled device replaces the one at its new place
      {{Edit(2, 0), Edit(0, 3)}, {3, 1, 0}},        // the second edit is read against the order shown
  };
  for (const auto& [Edits, Shown] : Cases) {
    // The first look also proves that the edits of the case before were dropped, as none of these
    // runs commits.
    Painter().Steps = {Choose(BOOT_OPTIONS), Choose(HARD_DISK_PAGE), Positions({0, 1, 3})};
    for (const auto& Step : Edits) Painter().Steps.push_back(Step);
    Painter().Steps.push_back(Positions(Shown));
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_TRUE(Painter().Steps.empty()) << "every step was taken";
  }
  EXPECT_EQ(HardDisks(), (std::vector<UINT16>{0, 1, 3})) << "nothing was committed";
}

TEST_F(BmmLegacy, ACommitWritesTheRecordAndPermutesOnlyTheLegacyPlacesOfBootOrder) {
  const std::vector<UINT16> Start = OrderByBbsIndex();
  ASSERT_EQ(Start, (std::vector<UINT16>{0xFFFF, 0, 1, 2, 3}));
  const VARIABLES Before = AllVariables();
  Painter().Steps = {Choose(BOOT_OPTIONS), Choose(HARD_DISK_PAGE),
                     Choose(HARD_DISK_POSITION, [](PAINTER_VALUE& V) { SetNumber(V, 0xFF); }), Choose(COMMIT)};
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // A disabled device keeps its index in the low byte and has 0xFF in the high byte, so disk 0 is
  // written as 0xFF00.
  EXPECT_EQ(HardDisks(), (std::vector<UINT16>{1, 3, 0xFF00}));
  EXPECT_FALSE(Active(0));
  // The disks held places 1, 2 and 4 of BootOrder and the CD-ROM place 3. The record's order 1, 3,
  // 0 fills the three disk places, which gives shell, 1, 3, 2, 0.
  EXPECT_TRUE(Active(1));
  // The disks take the record's order in the places they held; the CD-ROM keeps its own.
  EXPECT_EQ(OrderByBbsIndex(), (std::vector<UINT16>{0xFFFF, 1, 3, 2, 0}));
  std::vector<std::u16string> Names;
  for (const auto& [Key, Value] : AllVariables())
    if (!Before.count(Key) || Before.at(Key) != Value) Names.push_back(Key.first);
  EXPECT_EQ(Names.size(), 3u) << "the record, the order, and the disabled disk's option";
  EXPECT_THAT(Names, testing::IsSupersetOf({std::u16string(u"LegacyDevOrder"), std::u16string(u"BootOrder")}));
}

TEST_F(BmmLegacy, GroupingPutsTheOptionsOfATypeTogetherAtItsFirstPlace) {
  std::vector<UINT16> Order = GetOrder();
  ASSERT_EQ(Order.size(), 5u);
  // shell, disk 0, CD, disk 1, disk 3
  std::vector<UINT16> Mixed = {Order[0], Order[1], Order[3], Order[2], Order[4]};
  SetOrder(Mixed);
  BmmGroupLegacyOptions();
  EXPECT_EQ(OrderByBbsIndex(), (std::vector<UINT16>{0xFFFF, 0, 1, 3, 2}));
}
