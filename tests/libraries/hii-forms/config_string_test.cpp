// The configuration-header helpers against the core's HII database and routing protocol, and a browser stand-in
// that keeps the results string it was given.
#include "libraries/hii-forms/config_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware-core/hii/hii_services.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "support/fake_boot_services.h"
#include "uefi/device-path/device_path.h"

namespace {
// Text form 9e0c30bc-3f06-4ba6-8288-09179b855dbe.
constexpr EFI_GUID STORE_GUID = {0x9e0c30bc, 0x3f06, 0x4ba6, {0x82, 0x88, 0x09, 0x17, 0x9b, 0x85, 0x5d, 0xbe}};
constexpr EFI_GUID OTHER_GUID = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr char16_t STORE_HEADER_GUID[] = u"GUID=bc300c9e063fa64b828809179b855dbe";

// The browser's copy of one varstore, as a results string without header.
struct BrowserStandIn {
  std::u16string Held;
  bool HoldsNothing = false;
  std::vector<std::u16string> Calls;
  EFI_FORM_BROWSER2_PROTOCOL Protocol{nullptr, Callback};

  static BrowserStandIn& The() {
    static BrowserStandIn Instance;
    return Instance;
  }
  static EFI_STATUS EFIAPI Callback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* Size, EFI_STRING Results,
                                    BOOLEAN Retrieve, const EFI_GUID*, const CHAR16* Name) {
    auto& Self = The();
    Self.Calls.push_back(std::u16string(Retrieve ? u"get " : u"set ") + (Name ? Name : u""));
    if (!Retrieve) {
      Self.Held = Results;
      return EFI_SUCCESS;
    }
    if (Self.HoldsNothing) return EFI_SUCCESS;
    const UINTN Needed = (Self.Held.size() + 1) * sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(Self.Held.c_str(), Self.Held.c_str() + Self.Held.size() + 1, Results);
    return EFI_SUCCESS;
  }
};

std::u16string Taken(CHAR16* Text) {
  if (!Text) return u"(null)";
  std::u16string Copy = Text;
  PoolFree(Text);
  return Copy;
}

struct ConfigString : testing::Test {
  FakeBootServices Fake;
  void SetUp() override {
    ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
    HiiProtocolsInit(nullptr, &Fake.SystemTable);
    Fake.AddProtocol(EFI_FORM_BROWSER2_PROTOCOL_GUID, &BrowserStandIn::The().Protocol);
    BrowserStandIn::The() = {};
    BrowserStandIn::The().Protocol = {nullptr, BrowserStandIn::Callback};
  }
  void TearDown() override {
    HiiServicesRemove();
    LibHiiDatabase = nullptr;
    LibHiiConfigRouting = nullptr;
    EXPECT_EQ(Fake.LiveBlocks(), 0);
  }

  EFI_HII_HANDLE Register(const EFI_GUID& Guid, EFI_HANDLE Driver) {
    std::vector<UINT8> List(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4);
    std::memcpy(List.data(), &Guid, sizeof(Guid));
    const UINT32 Length = UINT32(List.size());
    std::memcpy(List.data() + 16, &Length, 4);
    const UINT32 End = 4 | UINT32{EFI_HII_PACKAGE_END} << 24;
    std::memcpy(List.data() + 20, &End, 4);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(LibHiiDatabase->NewPackageList(
                  LibHiiDatabase, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(List.data()), Driver, &Handle),
              EFI_SUCCESS);
    return Handle;
  }
};
}  // namespace

TEST_F(ConfigString, HeaderHoldsGuidBytesNameCharactersAndPathBytesInLowerCase) {
  // A vendor node of 20 bytes and the end node.
  std::vector<UINT8> Path = {0x01, 0x04, 0x14, 0x00};
  Path.insert(Path.end(), reinterpret_cast<const UINT8*>(&OTHER_GUID),
              reinterpret_cast<const UINT8*>(&OTHER_GUID) + 16);
  Path.insert(Path.end(), {0x7f, 0xff, 0x04, 0x00});
  int Driver = 0;
  Fake.AddHandleProtocol(&Driver, EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());

  EXPECT_EQ(Taken(HiiCfgBuildConfigHdr(&STORE_GUID, u"FeData", &Driver)),
            std::u16string(STORE_HEADER_GUID) +
                u"&NAME=004600650044006100740061&PATH=01041400111111112222333344445555555555557fff0400");
  EXPECT_EQ(Taken(HiiCfgBuildConfigHdr(nullptr, nullptr, nullptr)), u"GUID=&NAME=&PATH=");
  int NoPath = 0;
  EXPECT_EQ(Taken(HiiCfgBuildConfigHdr(&STORE_GUID, u"x", &NoPath)), u"(null)") << "a handle without a device path";
}

TEST_F(ConfigString, LowerHexChangesOnlyTheValues) {
  std::u16string Text = u"GUID=ABCDEF&NAME=00FA&OFFSET=A&WIDTH=FF&VALUE=0A0B";
  HiiCfgLowerHex(Text.data());
  EXPECT_EQ(Text, u"GUID=abcdef&NAME=00fa&OFFSET=a&WIDTH=ff&VALUE=0a0b");
}

TEST_F(ConfigString, HeaderMatchesComparesGuidAndNameExactlyAndNeverThePath) {
  const std::u16string Own = std::u16string(STORE_HEADER_GUID) + u"&NAME=004600650044006100740061&PATH=0102";
  const std::u16string Upper = u"GUID=BC300C9E063FA64B828809179B855DBE&NAME=004600650044006100740061&PATH=00";
  const std::u16string NoPath = std::u16string(STORE_HEADER_GUID) + u"&NAME=004600650044006100740061&OFFSET=0";
  const std::u16string OtherName = std::u16string(STORE_HEADER_GUID) + u"&NAME=0046&PATH=00";
  const struct {
    const std::u16string& Text;
    const EFI_GUID* Guid;
    const CHAR16* Name;
    bool Expected;
  } Cases[] = {
      {Own, &STORE_GUID, u"FeData", true},     {Own, &OTHER_GUID, u"FeData", false},
      {Upper, &STORE_GUID, u"FeData", false},  {Upper, nullptr, u"FeData", true},
      {OtherName, &STORE_GUID, nullptr, true}, {OtherName, &STORE_GUID, u"FeData", false},
      {NoPath, &STORE_GUID, u"FeData", false}, {NoPath, nullptr, nullptr, true},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(bool(HiiCfgHeaderMatches(reinterpret_cast<const CHAR16*>(Case.Text.c_str()), Case.Guid, Case.Name)),
              Case.Expected)
        << std::string(Case.Text.begin(), Case.Text.end());
}

TEST_F(ConfigString, WholeBufferGoesToTheBrowserAndComesBack) {
  std::vector<UINT8> Store(812);
  for (size_t Index = 0; Index < Store.size(); ++Index) Store[Index] = UINT8(Index * 7);
  ASSERT_TRUE(HiiCfgWriteBrowserBuffer(&STORE_GUID, u"BmmData", Store.size(), Store.data(), nullptr));
  const std::u16string& Held = BrowserStandIn::The().Held;
  ASSERT_EQ(Held.rfind(u"OFFSET=0&WIDTH=000000000000032", 0), 0u) << std::string(Held.begin(), Held.end());
  EXPECT_TRUE(Held[30] == u'c' || Held[30] == u'C');

  std::vector<UINT8> Read(812, 0xEE);
  ASSERT_TRUE(HiiCfgReadBrowserBuffer(&STORE_GUID, u"BmmData", Read.size(), Read.data()));
  EXPECT_EQ(Read, Store);
  EXPECT_EQ(BrowserStandIn::The().Calls, (std::vector<std::u16string>{u"set BmmData", u"get BmmData", u"get BmmData"}))
      << "a size probe, then the real read";
}

TEST_F(ConfigString, AnElementOfTheBufferGoesAloneAndOnlyItChangesOnReading) {
  std::vector<UINT8> Store = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(HiiCfgWriteBrowserBuffer(&STORE_GUID, u"S", Store.size(), Store.data(), u"&OFFSET=2&WIDTH=2"));
  const std::u16string& Held = BrowserStandIn::The().Held;
  EXPECT_EQ(Held.rfind(u"OFFSET=2&WIDTH=2&VALUE=", 0), 0u) << std::string(Held.begin(), Held.end());

  std::vector<UINT8> Read(8, 0);
  ASSERT_TRUE(HiiCfgReadBrowserBuffer(&STORE_GUID, u"S", Read.size(), Read.data()));
  EXPECT_EQ(Read, (std::vector<UINT8>{0, 0, 3, 4, 0, 0, 0, 0}));
}

TEST_F(ConfigString, ABrowserHoldingNothingGivesAnEmptyResultsString) {
  BrowserStandIn::The().HoldsNothing = true;
  EXPECT_EQ(Taken(HiiCfgBrowserCallback(&STORE_GUID, u"S", nullptr)), u"");
  std::vector<UINT8> Read(4, 0x5A);
  HiiCfgReadBrowserBuffer(&STORE_GUID, u"S", Read.size(), Read.data());
  EXPECT_EQ(Read, (std::vector<UINT8>(4, 0x5A))) << "the zero header alone names no bytes";
}

TEST_F(ConfigString, HandlesAreListedByPackageListGuid) {
  int DriverA = 0, DriverB = 0;
  EFI_HII_HANDLE First = Register(STORE_GUID, &DriverA);
  EFI_HII_HANDLE Other = Register(OTHER_GUID, &DriverA);
  EFI_HII_HANDLE Second = Register(STORE_GUID, &DriverB);

  EFI_GUID Guid{};
  ASSERT_EQ(HiiGetPackageListGuid(Other, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Guid, &OTHER_GUID, sizeof(Guid)), 0);

  PoolPtr<EFI_HII_HANDLE> Matching(HiiListHandles(&STORE_GUID));
  ASSERT_TRUE(Matching);
  EXPECT_EQ(Matching[0], First);
  EXPECT_EQ(Matching[1], Second);
  EXPECT_EQ(Matching[2], nullptr);

  PoolPtr<EFI_HII_HANDLE> All(HiiListHandles(nullptr));
  ASSERT_TRUE(All);
  EXPECT_NE(All[2], nullptr);
  EXPECT_EQ(All[3], nullptr);

  constexpr EFI_GUID NONE = {0xdead, 0, 0, {}};
  EXPECT_EQ(HiiListHandles(&NONE), nullptr) << "no list bears it: NULL, not an empty array";
}
