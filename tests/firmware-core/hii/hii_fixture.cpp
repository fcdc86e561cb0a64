// The package builders and the fixture of the HII tests.
#include "tests/firmware-core/hii/hii_fixture.h"

#include <cstring>

#include "foundation/services/services.h"

// Packages are built as plain byte vectors, low byte first, and registered through the real
// protocols. The Append functions write numbers and text, StringPackage and the builder's methods
// wrap them in package headers, and Build joins the packages into a list. Lengths known only at
// the end are written as zero and patched afterwards. SetUp installs the services on a fake system
// table, and TearDown removes them and checks that no allocation is left.
void Append16(Bytes& Out, UINT16 Value) {
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}

void Append32(Bytes& Out, UINT32 Value) {
  Append16(Out, UINT16(Value));
  Append16(Out, UINT16(Value >> 16));
}

void AppendText(Bytes& Out, const std::u16string& Text) {
  for (CHAR16 Unit : Text) Append16(Out, Unit);
  Append16(Out, 0);
}

Bytes Ucs2Block(const std::u16string& Text) {
  Bytes Block = {EFI_HII_SIBT_STRING_UCS2};
  AppendText(Block, Text);
  return Block;
}

Bytes StringPackage(const std::string& Language, const Bytes& Blocks, EFI_STRING_ID LanguageName) {
  // The fixed part is 46 bytes: package header 4, two sizes 8, language window 32, name id 2. The
  // language tag and its terminator follow, so "en-US" gives 52.
  const UINT32 HdrSize = UINT32(46 + Language.size() + 1);
  Bytes Package;
  Append32(Package, 0);  // length, below
  Append32(Package, HdrSize);
  // Offset of the string blocks, equal to the header size because they follow at once.
  Append32(Package, HdrSize);
  for (int Index = 0; Index < 16; Index++) Append16(Package, 0);
  Append16(Package, LanguageName);
  Package.insert(Package.end(), Language.begin(), Language.end());
  Package.push_back(0);
  Package.insert(Package.end(), Blocks.begin(), Blocks.end());
  // The length takes the low 24 bits and the type the top 8.
  const UINT32 Header = UINT32(Package.size()) | UINT32(EFI_HII_PACKAGE_STRINGS) << 24;
  std::memcpy(Package.data(), &Header, 4);
  return Package;
}

// The caller supplies the node's header, whose third and fourth bytes hold its length: {1, 4, 5,
// 0, Tag} is a node of 5 bytes.
Bytes DevicePathBytes(std::initializer_list<UINT8> Node) {
  Bytes Path(Node);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

PackageListBuilder& PackageListBuilder::Strings(const std::string& Language, const std::vector<std::u16string>& Texts,
                                                EFI_STRING_ID LanguageName) {
  Bytes Blocks;
  // Blocks carry no ids: the reader counts them from 1, so their order here decides each text's
  // id.
  for (const auto& Text : Texts) {
    const Bytes Block = Ucs2Block(Text);
    Blocks.insert(Blocks.end(), Block.begin(), Block.end());
  }
  Blocks.push_back(EFI_HII_SIBT_END);
  Packages.push_back(StringPackage(Language, Blocks, LanguageName));
  return *this;
}

PackageListBuilder& PackageListBuilder::Raw(UINT8 Type, const Bytes& Body) {
  Bytes Whole;
  // The length includes this 4-byte header.
  Append32(Whole, UINT32(Body.size() + 4) | UINT32(Type) << 24);
  Whole.insert(Whole.end(), Body.begin(), Body.end());
  Packages.push_back(Whole);
  return *this;
}

PackageListBuilder& PackageListBuilder::Package(const Bytes& Whole) {
  Packages.push_back(Whole);
  return *this;
}

Bytes PackageListBuilder::Build() const {
  Bytes List(sizeof(EFI_GUID));
  std::memcpy(List.data(), &Guid, sizeof(Guid));
  // Room for the list length, at offset 16 behind the GUID.
  Append32(List, 0);
  for (const auto& Package : Packages) List.insert(List.end(), Package.begin(), Package.end());
  Append32(List, 4 | UINT32(EFI_HII_PACKAGE_END) << 24);
  // Taken after the end package is added, since the length covers it too.
  const UINT32 Length = UINT32(List.size());
  std::memcpy(List.data() + 16, &Length, 4);
  return List;
}

void HiiTest::SetUp() {
  ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  const EFI_HANDLE Services = Fake.HandleOf(EFI_HII_DATABASE_PROTOCOL_GUID);
  Db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(Fake.Find(Services, EFI_HII_DATABASE_PROTOCOL_GUID));
  Str = static_cast<EFI_HII_STRING_PROTOCOL*>(Fake.Find(Services, EFI_HII_STRING_PROTOCOL_GUID));
  Routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(Fake.Find(Services, EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID));
  Font = static_cast<EFI_HII_FONT_PROTOCOL*>(Fake.Find(Services, EFI_HII_FONT_PROTOCOL_GUID));
  ASSERT_TRUE(Db && Str && Routing && Font) << "the protocols share one handle";
}

void HiiTest::TearDown() {
  // Must come before the count, as the database holds its blocks until then.
  HiiServicesRemove();
  EXPECT_EQ(Fake.LiveBlocks(), 0u) << "the database frees all it allocated";
}

// Tests pass temporary lists, so the database has to keep its own copy.
EFI_HII_HANDLE HiiTest::Add(const Bytes& List, EFI_HANDLE Driver) {
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()), Driver, &Handle),
            EFI_SUCCESS);
  return Handle;
}

EFI_STATUS HiiTest::GetStatus(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char* Language) {
  // Texts of 256 characters or more would give EFI_BUFFER_TOO_SMALL here.
  CHAR16 Buffer[256];
  UINTN Size = sizeof(Buffer);
  return Str->GetString(Str, Language, Handle, Id, Buffer, &Size, nullptr);
}

std::u16string HiiTest::Get(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const char* Language) {
  UINTN Size = 0;
  // Failures come back as marker texts, so a comparison shows them.
  if (Str->GetString(Str, Language, Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return u"<none>";
  std::vector<CHAR16> Buffer(Size / 2);
  if (EFI_ERROR(Str->GetString(Str, Language, Handle, Id, Buffer.data(), &Size, nullptr))) return u"<error>";
  return std::u16string(Buffer.data());
}

std::string HiiTest::Languages(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  if (Str->GetLanguages(Str, Handle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return "<none>";
  std::vector<char> Buffer(Size);
  if (EFI_ERROR(Str->GetLanguages(Str, Handle, Buffer.data(), &Size))) return "<error>";
  return std::string(Buffer.data());
}

Bytes HiiTest::Export(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes Buffer(Size);
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Buffer.data())),
            EFI_SUCCESS);
  // The probe and the real export must agree on the size.
  EXPECT_EQ(Size, Buffer.size());
  return Buffer;
}
