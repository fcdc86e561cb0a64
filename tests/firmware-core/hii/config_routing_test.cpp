// Configuration strings routed to the drivers that their PATH names, and converted to and from blocks.
#include "tests/firmware-core/hii/hii_fixture.h"

namespace {

// Fake drivers with a small block behind their config access protocol are installed on handles,
// and the routing protocol is asked to find them by device path. The drivers answer through the
// same protocol's BlockToConfig and ConfigToBlock, so a routed request passes through it twice.
// The expected strings are built by Header and Hex, which must match the service digit for digit.
// Strings the service returns are handed to Take, because the fixture's TearDown counts blocks
// still allocated.
constexpr EFI_GUID VARSTORE_GUID = {0x9e0c30bc, 0x3f06, 0x4ba6, {0x82, 0x88, 0x09, 0x17, 0x9b, 0x85, 0x5d, 0xbe}};

// Writes the high digit first and in lower case: 0xAB gives "ab". Results are compared as exact
// text, so the case matters.
std::u16string Hex(const UINT8* Bytes, UINTN Size) {
  static const char16_t Digits[] = u"0123456789abcdef";
  std::u16string Text;
  for (UINTN Index = 0; Index < Size; Index++) {
    Text += Digits[Bytes[Index] >> 4];
    Text += Digits[Bytes[Index] & 0xF];
  }
  return Text;
}

std::u16string Header(const Bytes& Path, const std::u16string& Name = u"Data") {
  std::u16string Text = u"GUID=" + Hex(reinterpret_cast<const UINT8*>(&VARSTORE_GUID), 16) + u"&NAME=";
  for (char16_t Character : Name) {
    // Each character of the name becomes four digits with the high byte first, so "Data" gives
    // 0044006100740061. The GUID and the path are written in memory order instead.
    const UINT8 Pair[2] = {UINT8(Character >> 8), UINT8(Character)};
    Text += Hex(Pair, 2);
  }
  return Text + u"&PATH=" + Hex(Path.data(), Path.size());
}

// A driver whose configuration is a 4-byte block, served through the routing protocol's conversions.
struct FAKE_DRIVER {
  // Must stay the first member: Of casts a pointer to it straight back to the whole driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing;
  Bytes Path;
  std::u16string Whole;  // the request for the whole block
  UINT8 Block[4];
  std::vector<std::u16string> Requests;

  static FAKE_DRIVER* Of(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
    return reinterpret_cast<FAKE_DRIVER*>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(This));
  }
  static EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                   EFI_STRING* Progress, EFI_STRING* Results) {
    FAKE_DRIVER* Driver = Of(This);
    // A null request is logged as "<all>", which lets a test tell it from a request spelled out in
    // full.
    Driver->Requests.push_back(Request ? Request : u"<all>");
    const CHAR16* Asked = Request ? Request : Driver->Whole.data();
    // A request for some other path is refused with Progress at its first character, meaning that
    // nothing was taken.
    if (!ConfigHas(Asked, Driver->Path)) {
      *Progress = const_cast<CHAR16*>(Asked);
      return EFI_NOT_FOUND;
    }
    // Results comes before Progress here, the reverse of Extract's own parameters.
    return Driver->Routing->BlockToConfig(Driver->Routing, Asked, Driver->Block, 4, Results, Progress);
  }
  static EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                 EFI_STRING* Progress) {
    FAKE_DRIVER* Driver = Of(This);
    // Tells ConfigToBlock how many bytes Block can take; a response reaching past them is refused
    // instead of written.
    UINTN Size = 4;
    return Driver->Routing->ConfigToBlock(Driver->Routing, Configuration, Driver->Block, &Size, Progress);
  }
  // A plain search for the path's digits is enough, as the test drivers' paths differ in their tag
  // byte.
  static bool ConfigHas(const CHAR16* Text, const Bytes& Path) {
    return std::u16string(Text).find(Hex(Path.data(), Path.size())) != std::u16string::npos;
  }
};

class ConfigRoutingTest : public HiiTest {
 protected:
  FAKE_DRIVER* Driver(UINT8 Tag) {
    // Tag is both the last byte of the vendor node and the first byte of the block, so each driver
    // has its own path and its own value.
    auto* Made = new FAKE_DRIVER{{FAKE_DRIVER::Extract, FAKE_DRIVER::Route, nullptr},
                                 Routing,
                                 DevicePathBytes({HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 5, 0, Tag}),
                                 u"",
                                 {UINT8(Tag), 0x22, 0x33, 0x44},
                                 {}};
    // Filled in afterwards because Header needs the finished path.
    Made->Whole = Header(Made->Path) + u"&OFFSET=0&WIDTH=4";
    // Drivers owns the object from here on. The handle's protocols point into it, so it has to
    // live as long as the fixture uses them.
    Drivers.emplace_back(Made);
    // Each call replaces Handle, so a test that needs an earlier driver's handle must use it
    // before making the next driver.
    Handle = Fake.NewHandle();
    Fake.AddHandleProtocol(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Made->Path.data());
    Fake.AddHandleProtocol(Handle, EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &Made->Access);
    return Made;
  }
  // Copies a string the service allocated and frees the original. A null pointer reads as
  // "<null>", which the case tables use for "no result".
  std::u16string Take(EFI_STRING Text) {
    std::u16string Copy = Text ? Text : u"<null>";
    if (Text) Fake.SystemTable.BootServices->FreePool(Text);
    return Copy;
  }

  std::vector<std::unique_ptr<FAKE_DRIVER>> Drivers;
  EFI_HANDLE Handle = nullptr;
};

TEST_F(ConfigRoutingTest, BlockToConfigWritesEachValueAsANumber) {
  // Values are little-endian numbers: bytes 0 and 1 read as 1234, all three as ab1234. Offset 2
  // with width 2 runs past the end, and the offset of all f digits must not wrap round to a valid
  // one.
  const UINT8 Block[] = {0x34, 0x12, 0xAB};
  const std::u16string Hdr = Header(DevicePathBytes({1, 4, 4, 0}));
  const struct {
    std::u16string Request;
    EFI_STATUS Status;
    std::u16string Config;
    // On success this is the whole length. On failure it is the place of the "&" before the
    // element that failed: "&OFFSET=0&WIDTH=1" has 17 characters, so a bad second element gives 17
    // past the header.
    UINTN Progress;  // characters into the request
  } Cases[] = {
      {Hdr + u"&OFFSET=0&WIDTH=2&OFFSET=2&WIDTH=1", EFI_SUCCESS,
       Hdr + u"&OFFSET=0&WIDTH=2&VALUE=1234&OFFSET=2&WIDTH=1&VALUE=ab", Hdr.size() + 34},
      {u"OFFSET=0&WIDTH=0000000000000003", EFI_SUCCESS, u"OFFSET=0&WIDTH=0000000000000003&VALUE=ab1234", 31},
      {Hdr + u"&OFFSET=2&WIDTH=2", EFI_DEVICE_ERROR, u"<null>", Hdr.size()},
      {Hdr + u"&OFFSET=ffffffffffffffff&WIDTH=2", EFI_DEVICE_ERROR, u"<null>", Hdr.size()},
      {Hdr + u"&OFFSET=0&WIDTH=1&OFFSET=x&WIDTH=1", EFI_INVALID_PARAMETER, u"<null>", Hdr.size() + 17},
      {Hdr + u"&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, u"<null>", Hdr.size()},
      {Hdr + u"&OFFSET=0", EFI_INVALID_PARAMETER, u"<null>", Hdr.size()},
  };
  for (const auto& Case : Cases) {
    std::u16string Request = Case.Request;
    EFI_STRING Config = nullptr, Progress = nullptr;
    EXPECT_EQ(Routing->BlockToConfig(Routing, Request.data(), Block, sizeof(Block), &Config, &Progress), Case.Status);
    EXPECT_EQ(UINTN(Progress - Request.data()), Case.Progress);
    EXPECT_EQ(Take(Config), Case.Config);
  }
}

TEST_F(ConfigRoutingTest, ConfigToBlockProbesTheSizeThenFills) {
  std::u16string Response =
      Header(DevicePathBytes({1, 4, 4, 0})) + u"&OFFSET=1&WIDTH=2&VALUE=abcd&OFFSET=4&WIDTH=2&VALUE=5";
  UINT8 Block[6] = {};
  // A size of zero asks for the room needed: the furthest element ends at 4 + 2 = 6. The second
  // call passes that answer back in.
  UINTN Size = 0;
  EFI_STRING Progress;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.data(), Block, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6u);
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Response.data(), Block, &Size, &Progress), EFI_SUCCESS);
  // The value abcd lands low byte first at offset 1, and the short value 5 is padded with zeros to
  // its width of 2. Bytes 0 and 3, which no element names, keep their zeros.
  EXPECT_EQ(Bytes(Block, Block + 6), (Bytes{0, 0xCD, 0xAB, 0, 0x05, 0}));
  EXPECT_EQ(*Progress, 0);

  // In turn: more digits than the width holds, no digits, digits that are not hexadecimal, and no
  // value at all.
  for (std::u16string Bad :
       {u"OFFSET=0&WIDTH=1&VALUE=123", u"OFFSET=0&WIDTH=1&VALUE=", u"OFFSET=0&WIDTH=1&VALUE=zz", u"OFFSET=0&WIDTH=1"}) {
    UINT8 Untouched[2] = {7, 7};
    Size = 2;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Bad.data(), Untouched, &Size, &Progress), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Untouched[0], 7) << "nothing is written before the whole response checks";
  }
}

TEST_F(ConfigRoutingTest, ExtractConfigRoutesEachConfigurationByItsPath) {
  FAKE_DRIVER* First = Driver(0x11);
  FAKE_DRIVER* Second = Driver(0x22);
  std::u16string Request = First->Whole + u"&" + Second->Whole;
  EFI_STRING Results = nullptr, Progress = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(*Progress, 0);
  // The block 11 22 33 44 read as a little-endian number is 44332211; the second driver's first
  // byte makes it 44332222.
  EXPECT_EQ(Take(Results), First->Whole + u"&VALUE=44332211&" + Second->Whole + u"&VALUE=44332222");
  EXPECT_EQ(First->Requests, std::vector<std::u16string>{First->Whole}) << "each driver sees only its own";

  std::u16string Unknown = First->Whole + u"&" + Header(DevicePathBytes({1, 4, 5, 0, 0x99})) + u"&OFFSET=0&WIDTH=1";
  EXPECT_EQ(Routing->ExtractConfig(Routing, Unknown.data(), &Progress, &Results), EFI_NOT_FOUND);
  // One past the first configuration skips the joining "&", so Progress points at the
  // configuration that has no driver.
  EXPECT_EQ(UINTN(Progress - Unknown.data()), First->Whole.size() + 1);
  // Results still held the pointer that Take freed, so the call itself must have set it to null,
  // and no partial answer comes back.
  EXPECT_EQ(Results, nullptr);

  // Without a GUID, NAME and PATH header there is nothing to route by.
  std::u16string NotAConfig = u"OFFSET=0&WIDTH=1";
  EXPECT_EQ(Routing->ExtractConfig(Routing, NotAConfig.data(), &Progress, &Results), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, RouteConfigHandsTheDriverItsResponse) {
  FAKE_DRIVER* Target = Driver(0x11);
  std::u16string Response = Header(Target->Path) + u"&OFFSET=2&WIDTH=2&VALUE=beef";
  EFI_STRING Progress;
  ASSERT_EQ(Routing->RouteConfig(Routing, Response.data(), &Progress), EFI_SUCCESS);
  // Only bytes 2 and 3 change, with beef stored low byte first.
  EXPECT_EQ(Bytes(Target->Block, Target->Block + 4), (Bytes{0x11, 0x22, 0xEF, 0xBE}));

  std::u16string Bad = Header(Target->Path) + u"&OFFSET=2&WIDTH=2&VALUE=xx";
  EXPECT_EQ(Routing->RouteConfig(Routing, Bad.data(), &Progress), EFI_INVALID_PARAMETER);
  // The driver's Progress comes back as a place in the caller's own string.
  EXPECT_EQ(UINTN(Progress - Bad.data()), Header(Target->Path).size()) << "where the driver stopped";
}

TEST_F(ConfigRoutingTest, ExportConfigAsksEachDriverOfAPackageListOnce) {
  FAKE_DRIVER* Target = Driver(0x11);
  // Handle is still the first driver's here; the later Driver call replaces it.
  Add(PackageListBuilder().Strings("en-US", {u"a"}).Build(), Handle);
  PackageListBuilder Second;
  // A second list on the same driver handle needs a GUID of its own, or the database refuses it.
  Second.Guid = VARSTORE_GUID;
  Add(Second.Strings("en-US", {u"b"}).Build(), Handle);
  Driver(0x22);  // registers no package list
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results), Target->Whole + u"&VALUE=44332211");
  // Two lists on one handle still lead to one call, made with a null request.
  EXPECT_EQ(Target->Requests, std::vector<std::u16string>{u"<all>"});
}

TEST_F(ConfigRoutingTest, GetAltConfigPicksTheConfigurationAsked) {
  const Bytes Path = DevicePathBytes({1, 4, 4, 0});
  const std::u16string Hdr = Header(Path);
  std::u16string Response = Hdr + u"&OFFSET=0&WIDTH=1&VALUE=01&" + Hdr + u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02&" +
                            Hdr + u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=03&" + Header(Path, u"Other") +
                            u"&OFFSET=0&WIDTH=1&VALUE=04";
  const UINT16 Standard = 0, Manufacturing = 1, Missing = 2;
  const struct {
    const CHAR16* Name;
    // Null asks for the configuration that carries no ALTCFG.
    const UINT16* Id;
    // The ALTCFG element is left out of the result. "<null>" also selects EFI_NOT_FOUND as the
    // expected status below.
    std::u16string Expected;
  } Cases[] = {
      {u"Data", nullptr, Hdr + u"&OFFSET=0&WIDTH=1&VALUE=01"},
      {u"Data", &Standard, Hdr + u"&OFFSET=0&WIDTH=1&VALUE=02"},
      {u"Data", &Manufacturing, Hdr + u"&OFFSET=0&WIDTH=1&VALUE=03"},
      {u"Other", nullptr, Header(Path, u"Other") + u"&OFFSET=0&WIDTH=1&VALUE=04"},
      {u"Data", &Missing, u"<null>"},
      {u"None", nullptr, u"<null>"},
  };
  for (const auto& Case : Cases) {
    EFI_STRING Found = nullptr;
    const EFI_STATUS Status =
        Routing->GetAltConfig(Routing, Response.data(), &VARSTORE_GUID, const_cast<CHAR16*>(Case.Name),
                              reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), Case.Id, &Found);
    EXPECT_EQ(Status, Case.Expected == u"<null>" ? EFI_NOT_FOUND : EFI_SUCCESS);
    EXPECT_EQ(Take(Found), Case.Expected);
  }
}

}  // namespace
