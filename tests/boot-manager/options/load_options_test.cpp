// Load-option records: which variables are well formed, how records are loaded and lists built, and how
// registering a path creates, keeps or renames an option.
#include <gmock/gmock.h>

#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_extensions.h"
#include "boot-manager/options/boot_options.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"

namespace {

const Bytes DISK = PathOf({PciRootNode(), PciNode(2), SataNode(0)});
const Bytes LOADER = PathOf({PciRootNode(), PciNode(2), SataNode(0), FileNode(u"\\EFI\\BOOT\\BOOTX64.EFI")});

class LoadOptionTest : public BootTest {};

TEST(LoadOptionRule, AcceptsOnlyWellFormedOptions) {
  Bytes Good = LoadOption(1, u"Disk", DISK);
  Bytes NoNul = {1, 0, 0, 0, 8, 0, 'A', 0, 'B', 0};
  Bytes ZeroListLength = Good;
  ZeroListLength[4] = ZeroListLength[5] = 0;
  Bytes ListPastEnd = Good;
  ListPastEnd[4] = UINT8(DISK.size() + 1);
  Bytes ShortNode = LoadOption(1, u"X", Bytes{1, 1, 3, 0, 0x7F, 0xFF, 4, 0});
  Bytes NoEndNode = LoadOption(1, u"X", PciNode(2));
  Bytes InstanceEndOnly = LoadOption(1, u"X", Bytes{0x7F, 0x01, 4, 0});
  Bytes TrailingListBytes = LoadOption(1, u"X", [] {
    Bytes Two = DISK;
    Two.insert(Two.end(), {0xAA, 0xBB});
    return Two;
  }());
  const struct {
    const char* Name;
    Bytes Option;
    bool Valid;
  } Cases[] = {
      {"well formed", Good, true},
      {"with optional data", LoadOption(1, u"Disk", DISK, {1, 2, 3}), true},
      {"single NUL description", LoadOption(0, u"", DISK), true},
      {"path list with bytes after the first path", TrailingListBytes, true},
      {"six bytes", Bytes(Good.begin(), Good.begin() + 6), false},
      {"description without NUL", NoNul, false},
      {"file path list length 0", ZeroListLength, false},
      {"file path list past the end", ListPastEnd, false},
      {"node of length 3", ShortNode, false},
      {"no end node", NoEndNode, false},
      {"end of instance only", InstanceEndOnly, false},
      {"cut inside the path", Bytes(Good.begin(), Good.end() - 2), false},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(bool(BootOptIsValidLoadOption(Case.Option.data(), Case.Option.size())), Case.Valid) << Case.Name;
  }
}

TEST(LoadOptionRule, HexDigitsCountOnlyUpperCase) {
  const struct {
    char16_t Digit;
    UINTN Value;
  } Cases[] = {{u'0', 0}, {u'9', 9}, {u'A', 10}, {u'F', 15}, {u'a', 0}, {u'G', 0}};
  for (const auto& [Digit, Value] : Cases) EXPECT_EQ(BootOptHexDigit(Digit), Value) << char(Digit);
}

TEST_F(LoadOptionTest, RecordCarriesTheOptionsFieldsAndItsNumber) {
  SetVar(u"Boot00AB", LoadOption(0x9, u"Disk", DISK, {7, 8}));
  SetVar(u"Boot00ab", LoadOption(1, u"Lower", DISK));
  LIST_LINK List;
  ListInit(&List);
  BOOT_OPTION_RECORD* Upper = BootOptLoadRecord(&List, u"Boot00AB");
  BOOT_OPTION_RECORD* Lower = BootOptLoadRecord(&List, u"Boot00ab");
  ASSERT_NE(Upper, nullptr);
  ASSERT_NE(Lower, nullptr);
  EXPECT_EQ(Upper->BootCurrent, 0x00AB);
  EXPECT_EQ(Lower->BootCurrent, 0x0000);  // 'a' and 'b' count as 0
  EXPECT_EQ(Upper->Attribute, 0x9u);
  EXPECT_EQ(std::u16string(Upper->Description), u"Disk");
  EXPECT_EQ(Bytes((UINT8*)Upper->DevicePath, (UINT8*)Upper->DevicePath + DISK.size()), DISK);
  ASSERT_EQ(Upper->LoadOptionsSize, 2u);
  EXPECT_EQ(((UINT8*)Upper->LoadOptions)[1], 8);
  EXPECT_EQ(Upper->StatusString, nullptr);
  BootOptFreeList(&List);
}

TEST_F(LoadOptionTest, BuildListSkipsMissingAndMalformedEntries) {
  SetVar(u"Boot0001", LoadOption(1, u"One", DISK));
  SetVar(u"Boot0003", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  SetVar(u"Boot000A", LoadOption(1, u"Ten", LOADER));
  SetOrder({0x000A, 0x0002, 0x0003, 0x0001});
  LIST_LINK List;
  ListInit(&List);
  EXPECT_EQ(BootOptBuildList(&List, u"BootOrder"), EFI_SUCCESS);
  std::vector<std::pair<UINT16, std::u16string>> Found;
  for (LIST_LINK* Link = ListFirst(&List); !ListIsHead(&List, Link); Link = ListNext(&List, Link)) {
    Found.emplace_back(BootOptFromLink(Link)->BootCurrent, BootOptFromLink(Link)->Description);
  }
  EXPECT_THAT(Found, testing::ElementsAre(testing::Pair(0x000A, u"Ten"), testing::Pair(0x0001, u"One")));
  BootOptFreeList(&List);

  DeleteVar(u"BootOrder");
  EXPECT_EQ(BootOptBuildList(&List, u"BootOrder"), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(ListIsEmpty(&List));
}

TEST_F(LoadOptionTest, RegisterCreatesKeepsAndRenames) {
  SetVar(u"Boot0000", LoadOption(1, u"Zero", LOADER));
  SetVar(u"Boot0001", LoadOption(1, u"One", LOADER));
  LIST_LINK Unused;
  ListInit(&Unused);
  auto* Disk = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(DISK.data());

  // No BootOrder: the lowest free number, and an order holding only it.
  ASSERT_EQ(BootOptRegister(&Unused, Disk, u"Disk", u"BootOrder"), EFI_SUCCESS);
  EXPECT_EQ(Description(2), u"Disk");
  EXPECT_EQ(GetOrder(), std::vector<UINT16>{2});

  // The same again writes nothing: the optional data added by hand stays.
  SetVar(u"Boot0002", LoadOption(0, u"Disk", DISK, {5}));
  ASSERT_EQ(BootOptRegister(&Unused, Disk, u"Disk", u"BootOrder"), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"Boot0002"), LoadOption(0, u"Disk", DISK, {5}));

  // Another description rewrites the option under its number, active and without optional data.
  ASSERT_EQ(BootOptRegister(&Unused, Disk, u"Renamed", u"BootOrder"), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"Boot0002"), LoadOption(1, u"Renamed", DISK));
  EXPECT_EQ(GetOrder(), std::vector<UINT16>{2});

  // A path that is a prefix of a stored one is another path.
  Bytes Shorter = PathOf({PciRootNode(), PciNode(2)});
  ASSERT_EQ(BootOptRegister(&Unused, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Shorter.data()), u"Renamed",
                            u"BootOrder"),
            EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), (std::vector<UINT16>{2, 3}));
  EXPECT_EQ(BootOptRegister(&Unused, nullptr, u"X", u"BootOrder"), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionTest, OptionNumbersArePrintedInUpperCase) {
  CHAR16 Name[BOOT_OPTION_NAME_BYTES / 2];
  BootOptFormatName(Name, u"BootOrder", 0x00AB);
  EXPECT_EQ(std::u16string(Name), u"Boot00AB");
  BootOptFormatName(Name, u"DriverOrder", 10);
  EXPECT_EQ(std::u16string(Name), u"Driver000A");
}

TEST_F(LoadOptionTest, InstancesAreDeletedOverTheShorterLength) {
  const Bytes Serial = PathOf({PciRootNode(), PciNode(1), Node(2, 1, {0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0})});
  const Bytes Display = PathOf({PciRootNode(), PciNode(3)});
  auto Join = [](const Bytes& First, const Bytes& Second) {
    Bytes Multi(First.begin(), First.end() - 4);
    Multi.insert(Multi.end(), {0x7F, 0x01, 4, 0});
    Multi.insert(Multi.end(), Second.begin(), Second.end());
    return Multi;
  };
  const Bytes Multi = Join(Serial, Display);
  auto Path = [](const Bytes& B) { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(B.data()); };

  EXPECT_TRUE(DevPathHasInstance(Path(Multi), Path(Display)));
  EXPECT_TRUE(DevPathHasInstance(Path(Multi), Path(Serial)));
  const Bytes Prefix = PathOf({PciRootNode(), PciNode(1)});
  EXPECT_FALSE(DevPathHasInstance(Path(Multi), Path(Prefix)));

  // A prefix of an instance removes it; so does a longer path that has the instance as its prefix.
  const Bytes Longer = PathOf({PciRootNode(), PciNode(3), PciNode(0)});
  for (const Bytes* Single : {&Prefix, &Longer}) {
    EFI_DEVICE_PATH_PROTOCOL* Rest = DevPathDeleteInstance(Path(Multi), Path(*Single));
    ASSERT_NE(Rest, nullptr);
    const Bytes Expected = Single == &Prefix ? Display : Serial;
    EXPECT_EQ(Bytes((UINT8*)Rest, (UINT8*)Rest + DevPathSize(Rest)), Expected);
    PoolFree(Rest);
  }
  EXPECT_EQ(DevPathDeleteInstance(Path(Display), Path(Display)), nullptr);
}

}  // namespace

namespace {

TEST(MemoryTypeInfo, ReservationGrowsWithUseAndShrinksOnlyWithDefaults) {
  const struct {
    UINT32 Previous, Current;
    BOOLEAN Defaults;
    UINT32 Next;
  } Cases[] = {
      {100, 120, FALSE, 150}, {300, 100, FALSE, 300}, {300, 100, TRUE, 125}, {1, 2, FALSE, 4},
      {100, 80, FALSE, 100},  {0, 0, FALSE, 0},       {50, 50, TRUE, 50},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(MemoryTypeInfoReservation(Case.Previous, Case.Current, Case.Defaults), Case.Next)
        << Case.Previous << " -> " << Case.Current;
  }
}

}  // namespace
