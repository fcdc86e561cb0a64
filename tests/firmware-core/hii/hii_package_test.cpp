// String blocks of every type read into strings, and damaged packages refused without a read past their end.
#include <random>

#include "tests/firmware-core/hii/hii_fixture.h"

namespace {

// Feeds hand-made package lists to the database and checks both what is accepted and what is
// refused. The small builders here join string blocks, which the fixture's helpers wrap into
// packages and lists. One test reads block types back by string id, also after an export and
// update; the others damage lists on purpose, by hand, by cutting at each length and by random
// bytes. Damaged lists are passed in heap blocks of their exact size, so that a sanitizer build
// reports a read past the end even where the returned status looks right.
Bytes Concat(std::initializer_list<Bytes> Pieces) {
  Bytes Out;
  for (const auto& Piece : Pieces) Out.insert(Out.end(), Piece.begin(), Piece.end());
  return Out;
}

// Head is the block type with whatever fields come before the text; an empty Head gives a bare
// string, as the blocks with several strings need after their first.
Bytes Ucs2(std::initializer_list<UINT8> Head, const std::u16string& Text) {
  Bytes Block(Head);
  AppendText(Block, Text);
  return Block;
}

Bytes FontBlock(UINT8 FontId, UINT16 Size, const std::u16string& Name) {
  Bytes Block = {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT};
  // The length covers the whole block: 11 bytes of fields before the name, then the name with its
  // NUL. For "sys" that is 11 + 8 = 19.
  Append16(Block, UINT16(11 + 2 * (Name.size() + 1)));
  Block.push_back(FontId);
  Append16(Block, Size);
  Append32(Block, EFI_HII_FONT_STYLE_BOLD);
  AppendText(Block, Name);
  return Block;
}

TEST_F(HiiTest, EveryStringBlockTypeIsRead) {
  // Ids start at 1 and follow block order, so inserting or moving a block shifts the ids of those
  // after it. Font and extension blocks take no id. The SKIP2 count is little-endian, 0x0100 = 256
  // ids, which makes 14 to 269. In the SCSU strings, 0xD0 in the window at U+0400 is 0x400 + 0x50
  // = U+0450, while the two-byte text after 0x0F is big-endian and ends in two zero bytes.
  const Bytes Blocks = Concat({
      FontBlock(0, 19, u"sys"),
      Ucs2({EFI_HII_SIBT_STRING_UCS2}, u"one"),                                            // 1
      Ucs2({EFI_HII_SIBT_STRING_UCS2_FONT, 0}, u"two"),                                    // 2
      Concat({{EFI_HII_SIBT_STRINGS_UCS2, 2, 0}, Ucs2({}, u"three"), Ucs2({}, u"four")}),  // 3, 4
      Concat({{EFI_HII_SIBT_STRINGS_UCS2_FONT, 0, 1, 0}, Ucs2({}, u"five")}),              // 5
      {EFI_HII_SIBT_SKIP1, 2},                                                             // 6, 7
      {EFI_HII_SIBT_DUPLICATE, 2, 0},                                                      // 8
      {EFI_HII_SIBT_EXT1, 0x77, 5, 0xAA, 0xBB},                                            // ignored
      {EFI_HII_SIBT_STRING_SCSU, 'A', 'b', 0xE9 - 0x80 + 0x80, 0},                         // 9: window 0 is U+0080
      {EFI_HII_SIBT_STRING_SCSU_FONT, 0, 0x12, 0xD0, 0},                                   // 10: SC2 selects U+0400
      {EFI_HII_SIBT_STRINGS_SCSU, 2, 0, 'x', 0, 0x0F, 0x30, 0x42, 0x00, 0x00},  // 11, 12: SCU, then UCS-2 bytes
      {EFI_HII_SIBT_STRINGS_SCSU_FONT, 0, 1, 0, 0x0E, 0x20, 0xAC, 0},           // 13: SQU quotes U+20AC
      {EFI_HII_SIBT_SKIP2, 0x00, 0x01},                                         // 14 .. 269
      {EFI_HII_SIBT_END},
  });
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Package(StringPackage("en-US", Blocks)).Build());
  const struct {
    EFI_STRING_ID Id;
    std::u16string Text;
  } Cases[] = {
      {1, u"one"},      {2, u"two"},     {3, u"three"}, {4, u"four"},    {5, u"five"},    {8, u"two"},
      {9, u"Ab\u00e9"}, {10, u"\u0450"}, {11, u"x"},    {12, u"\u3042"}, {13, u"\u20ac"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Get(Handle, Case.Id), Case.Text) << Case.Id;
  // 14 and 269 are the two ends of the long skip, so a count wrong by one at the far end shows up
  // in the new string's id below.
  for (EFI_STRING_ID Skipped : {6, 7, 14, 269}) EXPECT_EQ(GetStatus(Handle, Skipped, "en-US"), EFI_NOT_FOUND);

  CHAR16 Text[8];
  // Size goes in as the room in the buffer and comes out as the size of the string, so it is set
  // again before each later call.
  UINTN Size = sizeof(Text);
  EFI_FONT_INFO* Info = nullptr;
  // String 2 names font id 0, which the font block at the front defined; the font information
  // arrives in a pool block that the caller frees.
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 2, Text, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontSize, 19);
  EXPECT_EQ(Info->FontStyle, EFI_HII_FONT_STYLE_BOLD);
  EXPECT_EQ(std::u16string(Info->FontName), u"sys");
  Fake.SystemTable.BootServices->FreePool(Info);

  // Skipped ids stay reserved through an export: the next new string comes after them.
  const Bytes Exported = Export(Handle);
  // The list is replaced by its own export, so the reads that follow check what the export wrote
  // and not the original blocks.
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Exported.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(Handle, 10), u"\u0450");
  Info = nullptr;
  Size = sizeof(Text);
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 8, Text, &Size, &Info), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr) << "font 0 is a font too, and a duplicate keeps it";
  Fake.SystemTable.BootServices->FreePool(Info);
  Size = sizeof(Text);
  // Info still holds the freed address from the call before, so the null expected next can only
  // come from GetString itself.
  ASSERT_EQ(Str->GetString(Str, "en-US", Handle, 1, Text, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info, nullptr);
  EFI_STRING_ID Id;
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "en-US", nullptr, const_cast<CHAR16*>(u"new"), nullptr), EFI_SUCCESS);
  // 13 ids before the long skip and 256 in it make 269 the last one taken.
  EXPECT_EQ(Id, 270);
}

// A package list made of exactly the given bytes, so that a read past them is a sanitizer report.
EFI_STATUS AddExact(EFI_HII_DATABASE_PROTOCOL* Db, const Bytes& List) {
  // A vector may own more memory than its size, which would hide a short overrun; this block ends
  // exactly with the list. It is freed on return, so an accepted list has to live on as the
  // database's own copy.
  auto Exact = std::make_unique<UINT8[]>(List.size());
  std::memcpy(Exact.get(), List.data(), List.size());
  EFI_HII_HANDLE Handle;
  return Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Exact.get()), nullptr, &Handle);
}

Bytes WithStrings(const Bytes& Blocks) { return PackageListBuilder().Package(StringPackage("en-US", Blocks)).Build(); }

TEST_F(HiiTest, DamagedPackagesAreRefused) {
  Bytes ShortHeader = StringPackage("en-US", {EFI_HII_SIBT_END});
  // Byte 4 is the low byte of HdrSize and byte 8 that of the offset to the string blocks. The
  // language starts at byte 46, so a header of 20 stops before it and one of 48 holds just "en".
  ShortHeader[4] = 20;  // HdrSize inside the fixed fields
  Bytes NoLanguageEnd = StringPackage("en-US", {EFI_HII_SIBT_END});
  NoLanguageEnd[4] = 48;  // the header ends inside "en-US"
  NoLanguageEnd[8] = 48;
  Bytes InfoPastEnd = StringPackage("en-US", {EFI_HII_SIBT_END});
  // 0xF0 is 240, far past a package of 53 bytes: a 52-byte header and one end block.
  InfoPastEnd[8] = 0xF0;
  Bytes LengthPastList = PackageListBuilder().Strings("en-US", {u"a"}).Build();
  // The first package starts at byte 20, after the GUID and the list length; its own length is the
  // low 24 bits, so this is the middle byte.
  LengthPastList[20 + 1] = 0x10;  // the string package claims 4 KiB more than the list holds
  Bytes PackageTooShort = PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, {}).Build();
  // A length of 2 does not even cover the 4-byte package header, and a walk that trusted it would
  // step into the middle of that header.
  PackageTooShort[20] = 2;
  Bytes NoEndPackage = PackageListBuilder().Strings("en-US", {u"a"}).Build();
  // The end package is the last 4 bytes. The list length at byte 16 is lowered to match, so that
  // the missing end is the only defect.
  NoEndPackage.resize(NoEndPackage.size() - 4);
  const UINT32 Shorter = UINT32(NoEndPackage.size());
  std::memcpy(NoEndPackage.data() + 16, &Shorter, 4);

  // Each entry is meant to carry one defect, so a refusal can be tied to its name. Some sit right
  // at a limit: the skips use up ids 1 to 65535 and then ask for one more, and the font block's
  // length of 13 leaves 2 bytes after the 11 of fields, room for the 'a' but not for its NUL. In
  // the form opcodes the top bit of the second byte opens a scope and the other seven are the
  // length, so 0x82 is a 2-byte opcode whose scope stays open.
  const struct {
    const char* Name;
    Bytes List;
  } Cases[] = {
      {"package length below its header", PackageTooShort},
      {"package longer than its list", LengthPastList},
      {"no end package", NoEndPackage},
      {"string header shorter than its fields", PackageListBuilder().Package(ShortHeader).Build()},
      {"language without its NUL", PackageListBuilder().Package(NoLanguageEnd).Build()},
      {"string blocks start past the package", PackageListBuilder().Package(InfoPastEnd).Build()},
      {"no end block", WithStrings(Ucs2({EFI_HII_SIBT_STRING_UCS2}, u"a"))},
      {"unterminated UCS-2 string", WithStrings({EFI_HII_SIBT_STRING_UCS2, 'a', 0, 'b'})},
      {"unterminated SCSU string", WithStrings({EFI_HII_SIBT_STRING_SCSU, 'a', 'b'})},
      {"SCSU reserved tag", WithStrings({EFI_HII_SIBT_STRING_SCSU, 0x0C, 0, EFI_HII_SIBT_END})},
      {"SCSU window quote cut short", WithStrings({EFI_HII_SIBT_STRING_SCSU, 0x0E, 0x20})},
      {"string count past the package", WithStrings({EFI_HII_SIBT_STRINGS_UCS2, 0xFF, 0xFF, 'a', 0, 0, 0, 0})},
      {"unknown block type", WithStrings({0x55, EFI_HII_SIBT_END})},
      {"duplicate of a later string", WithStrings({EFI_HII_SIBT_DUPLICATE, 5, 0, EFI_HII_SIBT_END})},
      {"duplicate of id 0", WithStrings({EFI_HII_SIBT_DUPLICATE, 0, 0, EFI_HII_SIBT_END})},
      {"extended block shorter than its header", WithStrings({EFI_HII_SIBT_EXT2, 0x40, 2, 0, EFI_HII_SIBT_END})},
      {"extended block past the package", WithStrings({EFI_HII_SIBT_EXT4, 0x40, 0xFF, 0, 0, 0, EFI_HII_SIBT_END})},
      {"font block with an unterminated name",
       WithStrings({EFI_HII_SIBT_EXT2, 0x40, 13, 0, 1, 19, 0, 0, 0, 0, 0, 'a', 0, EFI_HII_SIBT_END})},
      {"skips past the last id",
       WithStrings({EFI_HII_SIBT_SKIP2, 0xFF, 0xFF, EFI_HII_SIBT_SKIP1, 1, EFI_HII_SIBT_END})},
      {"opcode shorter than its header", PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, {0x0E, 0x01}).Build()},
      {"opcode past the package", PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, {0x0E, 0x10, 0, 0}).Build()},
      {"end opcode without a scope", PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, {0x29, 0x02}).Build()},
      {"scope never closed", PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, {0x0E, 0x82}).Build()},
      {"more glyphs than bytes", PackageListBuilder().Raw(EFI_HII_PACKAGE_SIMPLE_FONTS, {2, 0, 0, 0}).Build()},
      {"device path node below 4 bytes", PackageListBuilder().Raw(EFI_HII_PACKAGE_DEVICE_PATH, {1, 1, 2, 0}).Build()},
      {"device path without its end", PackageListBuilder().Raw(EFI_HII_PACKAGE_DEVICE_PATH, {1, 4, 4, 0}).Build()},
      {"keyboard layout past the package",
       PackageListBuilder().Raw(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, {1, 0, 0xFF, 0}).Build()},
      {"font header past the package",
       PackageListBuilder().Raw(EFI_HII_PACKAGE_FONTS, {0x40, 0, 0, 0, 0x40, 0, 0, 0}).Build()},
      {"image offsets past the package",
       PackageListBuilder().Raw(EFI_HII_PACKAGE_IMAGES, {0x40, 0, 0, 0, 0, 0, 0, 0}).Build()},
      {"GUID package without its GUID", PackageListBuilder().Raw(EFI_HII_PACKAGE_TYPE_GUID, {1, 2, 3}).Build()},
  };
  for (const auto& Case : Cases) EXPECT_EQ(AddExact(Db, Case.List), EFI_INVALID_PARAMETER) << Case.Name;
  // With no room offered, even one list left behind would be answered with a buffer that is too
  // small, so not found means the database is empty.
  UINTN Size = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr), EFI_NOT_FOUND)
      << "nothing half-registered stays behind";
}

// A valid list that mixes package kinds, so that damage reaches several parsers. The first opcode
// is 6 bytes long and opens a scope, which 0x29 closes. String 1 uses the font, 2 to 4 are
// skipped, 5 repeats 1 and 6 is SCSU text in two-byte mode.
Bytes RichList() {
  Bytes Forms = {0x0E, 0x80 | 6, 1, 2, 3, 4, 0x29, 0x02};
  return PackageListBuilder()
      .Raw(EFI_HII_PACKAGE_FORMS, Forms)
      .Package(StringPackage("en-US", Concat({FontBlock(1, 19, u"f"),
                                              Ucs2({EFI_HII_SIBT_STRING_UCS2_FONT, 1}, u"ab"),
                                              {EFI_HII_SIBT_SKIP1, 3, EFI_HII_SIBT_DUPLICATE, 1, 0},
                                              {EFI_HII_SIBT_STRING_SCSU, 0x0F, 0, 'q', 0, 0, EFI_HII_SIBT_END}})))
      .Raw(EFI_HII_PACKAGE_DEVICE_PATH, DevicePathBytes({1, 4, 4, 0}))
      .Raw(EFI_HII_PACKAGE_SIMPLE_FONTS, Bytes(4 + 22, 0))
      .Build();
}

TEST_F(HiiTest, EveryTruncationOfAPackageListIsRefused) {
  const Bytes Whole = RichList();
  // The whole list has to pass first; otherwise the refusals below would prove nothing about the
  // cuts.
  ASSERT_EQ(AddExact(Db, Whole), EFI_SUCCESS);
  // Installing again starts from an empty database. Db is not looked up anew, so this relies on
  // the protocol keeping its address.
  HiiServicesRemove();
  ASSERT_EQ(HiiServicesInstall(&Fake.SystemTable), EFI_SUCCESS);
  for (UINTN Cut = 0; Cut < Whole.size(); Cut++) {
    Bytes Truncated(Whole.begin(), Whole.begin() + Cut);
    // The list length is set to the cut, so the header agrees with the buffer and the refusal has
    // to come from reading the packages. A cut that falls between two packages fails for lack of
    // an end package.
    if (Cut >= 20) {
      const UINT32 Length = UINT32(Cut);
      std::memcpy(Truncated.data() + 16, &Length, 4);
    } else {
      Truncated.resize(20, 0);  // a header must be there to be read; its length then covers nothing
      Truncated[16] = UINT8(Cut);
    }
    EXPECT_NE(AddExact(Db, Truncated), EFI_SUCCESS) << "cut at " << Cut;
  }
}

TEST_F(HiiTest, CorruptedBytesNeverCrashTheDatabase) {
  const Bytes Whole = RichList();
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 Random(7);
  for (int Round = 0; Round < 3000; Round++) {
    Bytes Damaged = Whole;
    const int Flips = 1 + Round % 4;
    for (int Flip = 0; Flip < Flips; Flip++) {
      // The 20 header bytes are spared: the list length is all the database knows of the buffer's
      // size, and a larger one would send it past the block through no error of its own. A new
      // value may equal the old one, so some rounds can leave the list intact.
      Damaged[20 + Random() % (Damaged.size() - 20)] = UINT8(Random());
    }
    auto Exact = std::make_unique<UINT8[]>(Damaged.size());
    std::memcpy(Exact.get(), Damaged.data(), Damaged.size());
    EFI_HII_HANDLE Handle;
    if (Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Exact.get()), nullptr, &Handle) ==
        EFI_SUCCESS) {
      // Whatever was accepted must export and read back.
      Export(Handle);
      // The text is not compared, since the damage may have changed or removed string 1; reading
      // it must merely end cleanly.
      Get(Handle, 1);
      // Removing each accepted list keeps the rounds independent of one another.
      ASSERT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
    }
  }
}

}  // namespace
