#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/collections/sort.h"
#include "foundation/device-path/device_path.h"
#include "foundation/memory/pool.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path_to_text.h"
#include "uefi/device-path/device_path_utilities.h"
#include "uefi/unicode_collation.h"

namespace {
UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (!Path) return 0;
  const auto* Node = reinterpret_cast<const UINT8*>(Path);
  while (!DevPathIsEnd(Node)) Node += DevPathNodeLength(Node);
  return UINTN(Node - reinterpret_cast<const UINT8*>(Path)) + 4;
}

EFI_DEVICE_PATH_PROTOCOL* EFIAPI Append(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  const UINTN FirstSize = First ? PathSize(First) - 4 : 0;
  const UINTN SecondSize = Second ? PathSize(Second) : 4;
  auto* Result = static_cast<UINT8*>(PoolAlloc(FirstSize + SecondSize));
  if (First) std::memcpy(Result, First, FirstSize);
  if (Second) {
    std::memcpy(Result + FirstSize, Second, SecondSize);
  } else {
    DevPathSetEndNode(Result + FirstSize);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Result);
}

UINTN EFIAPI Size(const EFI_DEVICE_PATH_PROTOCOL* Path) { return PathSize(Path); }

// The text of a path: "T/S" for each node, joined by '/'.
CHAR16* EFIAPI ToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN, BOOLEAN) {
  std::u16string Text;
  for (const auto* Node = reinterpret_cast<const UINT8*>(Path); !DevPathIsEnd(Node); Node += DevPathNodeLength(Node)) {
    if (!Text.empty()) Text += u'/';
    for (const char Char : std::to_string(Node[0]) + "." + std::to_string(Node[1])) Text += CHAR16(Char);
  }
  return static_cast<CHAR16*>(PoolAllocCopy((Text.size() + 1) * 2, Text.c_str()));
}

struct DevicePathServices : testing::Test {
  FakeBootServices Fake;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities{};
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToTextProtocol{};

  void SetUp() override {
    Utilities.GetDevicePathSize = Size;
    Utilities.AppendDevicePath = Append;
    ToTextProtocol.ConvertDevicePathToText = ToText;
    Fake.AddProtocol(EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, &Utilities);
    LibDevPathToText = nullptr;
    LibCollation = nullptr;
  }
  void TearDown() override {
    LibDevPathUtilities = nullptr;
    LibDevPathToText = nullptr;
    LibCollation = nullptr;
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }
};
}  // namespace

TEST_F(DevicePathServices, BuildsAFilePathAloneOrBehindTheDevicesPath) {
  EXPECT_EQ(DevPathSupportInit(nullptr, &Fake.SystemTable), EFI_SUCCESS);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Alone(DevPathForFile(nullptr, uR"(\EFI\BOOT)"));
  ASSERT_TRUE(Alone);
  EXPECT_EQ(DevPathSize(Alone.Get()), 28u);
  EXPECT_EQ(DevPathNodeType(Alone.Get()), MEDIA_DEVICE_PATH);
  EXPECT_EQ(DevPathNodeSubType(Alone.Get()), MEDIA_FILEPATH_DP);
  EXPECT_EQ(DevPathNodeLength(Alone.Get()), 24);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16*>(reinterpret_cast<UINT8*>(Alone.Get()) + 4)),
            uR"(\EFI\BOOT)");
  EXPECT_TRUE(DevPathIsValid(Alone.Get(), 28));

  const UINT8 Pci[] = {1, 1, 6, 0, 0, 2, 0x7F, 0xFF, 4, 0};
  int Device;
  Fake.AddHandleProtocol(&Device, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(Pci));
  EXPECT_EQ(static_cast<const void*>(DevPathOfHandle(&Device)), Pci);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Behind(DevPathForFile(&Device, u"a"));
  ASSERT_TRUE(Behind);
  EXPECT_EQ(DevPathSize(Behind.Get()), 6u + 8u + 4u);
  EXPECT_EQ(std::memcmp(Behind.Get(), Pci, 6), 0);
  int Bare;
  EXPECT_EQ(DevPathOfHandle(&Bare), nullptr);
}

TEST_F(DevicePathServices, AnswerNothingWithoutTheFirmwaresProtocols) {
  Fake.Protocols.clear();
  EXPECT_EQ(DevPathSupportInit(nullptr, &Fake.SystemTable), EFI_NOT_FOUND);
  const UINT8 End[] = {0x7F, 0xFF, 4, 0};
  const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(End);
  EXPECT_EQ(DevPathSize(Path), 0u);
  EXPECT_EQ(DevPathDuplicate(Path), nullptr);
  EXPECT_EQ(DevPathForFile(nullptr, u"x"), nullptr);
  const long Before = Fake.LocateCalls;
  EXPECT_EQ(DevPathToText(Path, FALSE, FALSE), nullptr);
  EXPECT_EQ(DevPathToText(Path, FALSE, FALSE), nullptr);
  EXPECT_EQ(Fake.LocateCalls, Before + 2) << "a failed lookup is tried again";
  Fake.AddProtocol(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &ToTextProtocol);
  PoolPtr<CHAR16> Text(DevPathToText(Path, FALSE, FALSE));
  EXPECT_TRUE(Text);
  EXPECT_EQ(DevPathFromText(u"x"), nullptr);
}

namespace {
INTN EFIAPI CaseBlind(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* First, CHAR16* Second) {
  auto Lower = [](CHAR16 Char) { return Char >= u'A' && Char <= u'Z' ? CHAR16(Char + 32) : Char; };
  while (*First && Lower(*First) == Lower(*Second)) ++First, ++Second;
  return INTN(Lower(*First)) - INTN(Lower(*Second));
}
}  // namespace

TEST_F(DevicePathServices, SortsPathsByTheirTextWithNullPathsFirst) {
  EFI_UNICODE_COLLATION_PROTOCOL Collation{};
  Collation.StriColl = CaseBlind;
  Fake.AddProtocol(EFI_UNICODE_COLLATION_PROTOCOL2_GUID, &Collation);
  Fake.AddProtocol(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &ToTextProtocol);
  const UINT8 Usb[] = {3, 5, 6, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  const UINT8 Pci[] = {1, 1, 6, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  const EFI_DEVICE_PATH_PROTOCOL* Paths[] = {reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Usb), nullptr,
                                             reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Pci), nullptr};
  SortQuick(Paths, 4, sizeof(Paths[0]), SortCompareDevPathText);
  EXPECT_EQ(Paths[0], nullptr);
  EXPECT_EQ(Paths[1], nullptr);
  EXPECT_EQ(static_cast<const void*>(Paths[2]), Pci);
  EXPECT_EQ(static_cast<const void*>(Paths[3]), Usb);
}

TEST_F(DevicePathServices, SortsStringsWithAndWithoutRegardToCase) {
  EFI_UNICODE_COLLATION_PROTOCOL Collation{};
  Collation.StriColl = CaseBlind;
  const CHAR16* Strings[] = {u"b", u"A", u"a"};
  SortQuick(Strings, 3, sizeof(Strings[0]), SortCompareStr);
  EXPECT_EQ(std::u16string(Strings[0]), u"A");
  EXPECT_EQ(std::u16string(Strings[1]), u"a");
  EXPECT_EQ(std::u16string(Strings[2]), u"b");
  const CHAR16* Again[] = {u"b", u"A", u"a"};
  Fake.AddProtocol(EFI_UNICODE_COLLATION_PROTOCOL2_GUID, &Collation);
  SortQuick(Again, 3, sizeof(Again[0]), SortCompareStrNoCase);
  EXPECT_EQ(std::u16string(Again[2]), u"b");
  EXPECT_EQ(static_cast<void*>(LibCollation), &Collation) << "located on first use and kept";
  Fake.AllocationsLeft = 0;
  const CHAR16* Unsorted[] = {u"b", u"a"};
  SortQuick(Unsorted, 2, sizeof(Unsorted[0]), SortCompareStr);
  EXPECT_EQ(std::u16string(Unsorted[0]), u"b") << "nothing is sorted without a swap element";
}

TEST(SortQuick, SortsLargerRecordsAndLeavesShortArraysAlone) {
  struct RECORD {
    UINT32 Key;
    char Payload[13];
  };
  std::vector<RECORD> Records;
  for (UINT32 Index = 0; Index < 200; ++Index) Records.push_back({(Index * 7919) % 211, {char('a' + Index % 26)}});
  UINT8 Swap[sizeof(RECORD)];
  SortQuickWorker(
      Records.data(), Records.size(), sizeof(RECORD),
      [](const void* A, const void* B) {
        return INTN(static_cast<const RECORD*>(A)->Key) - INTN(static_cast<const RECORD*>(B)->Key);
      },
      Swap);
  for (UINTN Index = 1; Index < Records.size(); ++Index) EXPECT_LE(Records[Index - 1].Key, Records[Index].Key);
  int One = 5;
  SortQuickWorker(&One, 1, sizeof(One), nullptr, Swap);
  SortQuickWorker(&One, 5, 0, nullptr, Swap);
  EXPECT_EQ(One, 5);
}

TEST(SortQuick, IsNotStable) {
  struct RECORD {
    int Key;
    char Name;
  };
  RECORD Records[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}};
  UINT8 Swap[sizeof(RECORD)];
  SortQuickWorker(
      Records, 4, sizeof(RECORD),
      [](const void* A, const void* B) {
        return INTN(static_cast<const RECORD*>(A)->Key - static_cast<const RECORD*>(B)->Key);
      },
      Swap);
  std::string Order;
  for (const auto& Record : Records) Order += Record.Name;
  EXPECT_EQ(Order, "bdca") << "equal keys may change places";
}
