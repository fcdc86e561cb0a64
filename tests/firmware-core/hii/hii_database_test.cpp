// What the images expect of the HII database and strings, called through the protocols' function tables.
#include "tests/firmware-core/hii/hii_fixture.h"

namespace {

// Package lists built byte by byte are registered through the fixture's Add and then read back,
// changed, exported and removed through the database and string protocols. Many checks rest on
// string ids, which count from 1 within a package, so the position of a text in the builder call
// is its id. Several tests feed an export back through UpdatePackageList to show that the exported
// bytes hold the full state. Lists added without a driver need different GUIDs to stand side by
// side, which is what this second GUID is for.
constexpr EFI_GUID OTHER_GUID = {0xabcdef01, 0x2345, 0x6789, {9, 8, 7, 6, 5, 4, 3, 2}};

// Count is inclusive and numbering starts at 1, so each text carries its own string id: the text
// with id 172 in the "f" set is "f172".
std::vector<std::u16string> Numbered(const char16_t* Prefix, int Count) {
  std::vector<std::u16string> Texts;
  for (int Index = 1; Index <= Count; Index++) {
    std::u16string Text = Prefix;
    for (char Digit : std::to_string(Index)) Text += char16_t(Digit);
    Texts.push_back(Text);
  }
  return Texts;
}

// A forms package of one form set opcode and its end.
Bytes FormsBody() {
  // The second byte holds the opcode's length, 24, and in its top bit the scope that the closing
  // 0x29 opcode ends.
  Bytes Body = {0x0E, 0x80 | 24};
  // Pads the opcode to the 24 bytes its length states; the filler has no meaning to these tests.
  Body.resize(24, 0x11);
  Body.insert(Body.end(), {0x29, 0x02});
  return Body;
}

// Asks for the size first, then fetches the handles. Any first answer other than
// EFI_BUFFER_TOO_SMALL, such as EFI_NOT_FOUND, comes back as an empty vector.
std::vector<EFI_HII_HANDLE> List(EFI_HII_DATABASE_PROTOCOL* Db, UINT8 Type, const EFI_GUID* Guid = nullptr) {
  UINTN Size = 0;
  if (Db->ListPackageLists(Db, Type, Guid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Db->ListPackageLists(Db, Type, Guid, &Size, Handles.data()), EFI_SUCCESS);
  return Handles;
}

TEST_F(HiiTest, OneListGuidRegistersOnceForEachDriverHandle) {
  const Bytes List = PackageListBuilder().Strings("en-US", {u"english", u"Driver Health"}).Build();
  const EFI_HANDLE First = Fake.NewHandle(), Second = Fake.NewHandle();
  EFI_HII_HANDLE A = Add(List, First), B = Add(List, Second);
  // The list's GUID and the driver handle together identify a registration, so the same bytes
  // under another driver make a new list.
  EXPECT_NE(A, B);
  EFI_HII_HANDLE Again;
  // The same GUID under the same driver is refused. NewPackageList is called directly because Add
  // expects success.
  EXPECT_EQ(Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()), First, &Again),
            EFI_INVALID_PARAMETER);

  EFI_HANDLE Driver;
  EXPECT_EQ(Db->GetPackageListHandle(Db, B, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, Second);
  EXPECT_EQ(Get(A, 2), u"Driver Health");
}

TEST_F(HiiTest, RemovedListIsGoneFromEveryService) {
  EFI_HII_HANDLE Kept = Add(PackageListBuilder().Strings("en-US", {u"a"}).Build());
  PackageListBuilder Other;
  // Both lists go in with the same default driver, so they must differ in their GUID.
  Other.Guid = OTHER_GUID;
  EFI_HII_HANDLE Gone = Add(Other.Strings("en-US", {u"b"}).Build());
  ASSERT_EQ(Db->RemovePackageList(Db, Gone), EFI_SUCCESS);

  EXPECT_EQ(Db->RemovePackageList(Db, Gone), EFI_NOT_FOUND);
  EXPECT_EQ(GetStatus(Gone, 1, "en-US"), EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, Gone, &Size, nullptr), EFI_NOT_FOUND);
  EFI_HANDLE Driver;
  EXPECT_EQ(Db->GetPackageListHandle(Db, Gone, &Driver), EFI_NOT_FOUND);
  // Removing one list leaves the other registered under its old handle.
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_TYPE_ALL), std::vector<EFI_HII_HANDLE>{Kept});
}

TEST_F(HiiTest, ListPackageListsProbesSizeAndFiltersByType) {
  PackageListBuilder WithForms;
  WithForms.Guid = OTHER_GUID;
  EFI_HII_HANDLE Strings = Add(PackageListBuilder().Strings("en-US", {u"a"}).Build());
  EFI_HII_HANDLE Forms = Add(WithForms.Raw(EFI_HII_PACKAGE_FORMS, FormsBody()).Build());

  UINTN Size = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_TYPE_ALL), (std::vector<EFI_HII_HANDLE>{Strings, Forms})) << "in order";
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_FORMS), std::vector<EFI_HII_HANDLE>{Forms});
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_STRINGS), std::vector<EFI_HII_HANDLE>{Strings});
  // The earlier probe left the needed size here. Back at zero, the call still answers
  // EFI_NOT_FOUND and not EFI_BUFFER_TOO_SMALL, because no list has a fonts package.
  Size = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FONTS, nullptr, &Size, nullptr), EFI_NOT_FOUND);
  // Packages of the GUID type are told apart by a GUID, so asking for them without one is an
  // error.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, ExportGivesBackWhatWasRegistered) {
  const Bytes Original = PackageListBuilder()
                             .Raw(EFI_HII_PACKAGE_FORMS, FormsBody())
                             .Strings("en-US", {u"english", u"Hello"})
                             .Strings("fr-FR", {u"français", u"Bonjour"})
                             .Build();
  EFI_HII_HANDLE Handle = Add(Original);
  // The match is byte for byte, so package order, lengths and the end package must all survive.
  EXPECT_EQ(Export(Handle), Original);

  // A null buffer is accepted as a size probe only while the size is zero; claiming 10 bytes
  // without a buffer is the caller's error.
  UINTN Size = 10;
  EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_INVALID_PARAMETER);
  PackageListBuilder Second;
  Second.Guid = OTHER_GUID;
  const Bytes Other = Second.Strings("en-US", {u"x"}).Build();
  Add(Other);
  Bytes Both = Original;
  // Lists follow one another in registration order, each with its own header and end package.
  Both.insert(Both.end(), Other.begin(), Other.end());
  EXPECT_EQ(Export(nullptr), Both) << "a NULL handle exports every list";
}

TEST_F(HiiTest, DriverDevicePathBecomesAPackage) {
  const Bytes Path = DevicePathBytes({HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 4, 0});
  const EFI_HANDLE Driver = Fake.NewHandle();
  Fake.AddHandleProtocol(Driver, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<UINT8*>(Path.data()));
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Strings("en-US", {u"a"}).Build(), Driver);
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_DEVICE_PATH), std::vector<EFI_HII_HANDLE>{Handle});
  const Bytes Exported = Export(Handle);
  // The last 4 bytes are the end package, so the path must sit right before it: the device path
  // package comes after those of the driver's list.
  const Bytes Tail(Exported.end() - 4 - Path.size(), Exported.end() - 4);
  EXPECT_EQ(Tail, Path);
}

TEST_F(HiiTest, UpdateReplacesOnlyThePackageTypesGiven) {
  EFI_HII_HANDLE Handle =
      Add(PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, FormsBody()).Strings("en-US", {u"old"}).Build());
  EFI_STRING_ID Added;
  // This string exists only in the database, not in the list registered above, and gets id 2 after
  // "old".
  ASSERT_EQ(Str->NewString(Str, Handle, &Added, "en-US", nullptr, const_cast<CHAR16*>(u"added"), nullptr), EFI_SUCCESS);

  const Bytes StringsOnly = PackageListBuilder().Strings("en-US", {u"new"}).Build();
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(StringsOnly.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(Handle, 1), u"new");
  // The new strings package holds id 1 alone. The added string was part of the replaced package
  // and is not carried over.
  EXPECT_EQ(GetStatus(Handle, Added, "en-US"), EFI_NOT_FOUND) << "added strings go with their package";
  EXPECT_EQ(List(Db, EFI_HII_PACKAGE_FORMS), std::vector<EFI_HII_HANDLE>{Handle}) << "the forms stay";
  const Bytes Exported = Export(Handle);
  // The builder's first package, with its 4-byte header, is searched for in the export to show
  // that the forms came through unchanged.
  const Bytes Forms = PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, FormsBody()).Packages[0];
  EXPECT_TRUE(std::search(Exported.begin(), Exported.end(), Forms.begin(), Forms.end()) != Exported.end());
}

TEST_F(HiiTest, GetStringWantsTheExactLanguageAndProbesSize) {
  EFI_HII_HANDLE Handle =
      Add(PackageListBuilder().Strings("en-US", {u"English", u"Hello"}).Strings("fr-FR", {u"Français"}).Build());
  // Language tags match without regard to case, but "en" does not stand for "en-US". An id that
  // exists in another language of the list gives EFI_INVALID_LANGUAGE, as id 2 does for fr-FR. An
  // id that no language has gives EFI_NOT_FOUND, and so does 0.
  const struct {
    const char* Language;
    EFI_STRING_ID Id;
    EFI_STATUS Expected;
  } Cases[] = {
      {"en-US", 2, EFI_SUCCESS},          {"en-us", 2, EFI_SUCCESS},          {"en", 2, EFI_INVALID_LANGUAGE},
      {"fr-FR", 2, EFI_INVALID_LANGUAGE}, {"de-DE", 1, EFI_INVALID_LANGUAGE}, {"en-US", 3, EFI_NOT_FOUND},
      {"en-US", 0, EFI_NOT_FOUND},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(GetStatus(Handle, Case.Id, Case.Language), Case.Expected) << Case.Language << " " << Case.Id;
  }
  CHAR16 Small[3];
  UINTN Size = sizeof(Small);
  EXPECT_EQ(Str->GetString(Str, "en-US", Handle, 2, Small, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes and count the terminator: "Hello" takes (5 + 1) * 2 = 12, while Small has
  // 6.
  EXPECT_EQ(Size, 12u);
  Size = 4;
  EXPECT_EQ(Str->GetString(Str, "en-US", Handle, 2, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, LanguagesComeInRegistrationOrder) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder()
                                  .Strings("en-US", Numbered(u"e", 172))
                                  .Strings("fr-FR", Numbered(u"f", 172))
                                  .Strings("en", {u"Standard English"})
                                  .Strings("fr", {u"Standard Français"})
                                  .Build());
  // The order is neither alphabetical nor by number of strings: "en" stays behind "fr-FR", as it
  // was added.
  EXPECT_EQ(Languages(Handle), "en-US;fr-FR;en;fr");
  UINTN Size = 5;
  char Short[5];
  EXPECT_EQ(Str->GetLanguages(Str, Handle, Short, &Size), EFI_BUFFER_TOO_SMALL);
  // The four tags and three semicolons make 17 characters, and the terminator makes 18.
  EXPECT_EQ(Size, 18u);
}

TEST_F(HiiTest, NewIdsAreUniqueAcrossTheListAndSurviveExportAndUpdate) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder()
                                  .Strings("en-US", Numbered(u"e", 172))
                                  .Strings("fr-FR", Numbered(u"f", 172))
                                  .Strings("en", {u"Standard English"})
                                  .Strings("fr", {u"Standard Français"})
                                  .Build());
  // As a page adds one string in every language: create in the first, set in the others.
  EFI_STRING_ID First, Second;
  ASSERT_EQ(Str->NewString(Str, Handle, &First, "en", nullptr, const_cast<CHAR16*>(u"one"), nullptr), EFI_SUCCESS);
  // The "en" package holds one string, yet the new id is 173: it must lie above the highest id of
  // any language in the list, which is 172.
  EXPECT_EQ(First, 173);
  EXPECT_EQ(GetStatus(Handle, First, "fr"), EFI_INVALID_LANGUAGE) << "reserved, not filled, elsewhere";
  // SetString may fill an id that is reserved in this language, so one id can carry the same text
  // in every language.
  ASSERT_EQ(Str->SetString(Str, Handle, First, "fr", const_cast<CHAR16*>(u"un"), nullptr), EFI_SUCCESS);
  ASSERT_EQ(Str->NewString(Str, Handle, &Second, "en-US", nullptr, const_cast<CHAR16*>(u"two"), nullptr), EFI_SUCCESS);
  // The next id follows 173, although en-US itself has no text there.
  EXPECT_EQ(Second, 174);
  EXPECT_EQ(Get(Handle, 172, "fr-FR"), u"f172");

  const Bytes Exported = Export(Handle);
  // The list is replaced by its own export, so what follows must be found in the exported bytes.
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Exported.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Get(Handle, First, "en"), u"one");
  EXPECT_EQ(Get(Handle, First, "fr"), u"un");
  EXPECT_EQ(Get(Handle, Second, "en-US"), u"two");
  EFI_STRING_ID Third;
  ASSERT_EQ(Str->NewString(Str, Handle, &Third, "fr", nullptr, const_cast<CHAR16*>(u"trois"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Third, 175) << "ids reserved before the export stay taken";
  EXPECT_EQ(Languages(Handle), "en-US;fr-FR;en;fr");
}

TEST_F(HiiTest, SetStringNeedsAKnownLanguageAndId) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Strings("en-US", {u"a", u"b"}).Build());
  // SetString changes existing strings only. An unknown language gives EFI_NOT_FOUND here, where
  // GetString answers EFI_INVALID_LANGUAGE.
  const struct {
    const char* Language;
    EFI_STRING_ID Id;
    EFI_STATUS Expected;
  } Cases[] = {
      {"en-US", 2, EFI_SUCCESS}, {"en-US", 3, EFI_NOT_FOUND}, {"de-DE", 1, EFI_NOT_FOUND}, {"en-US", 0, EFI_NOT_FOUND}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(Str->SetString(Str, Handle, Case.Id, Case.Language, const_cast<CHAR16*>(u"z"), nullptr), Case.Expected)
        << Case.Language << " " << Case.Id;
  }
  EXPECT_EQ(Get(Handle, 2), u"z");
}

TEST_F(HiiTest, NewStringInAnUnknownLanguageAddsItsPackage) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Strings("en-US", {u"English"}).Build());
  EFI_STRING_ID Id;
  // The language name is needed because the new package has to name its language; it takes the id
  // just before the one returned.
  ASSERT_EQ(Str->NewString(Str, Handle, &Id, "de-DE", u"Deutsch", const_cast<CHAR16*>(u"Hallo"), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Languages(Handle), "en-US;de-DE");
  EXPECT_EQ(Get(Handle, Id, "de-DE"), u"Hallo");
  EXPECT_EQ(Get(Handle, Id - 1, "de-DE"), u"Deutsch") << "the language's name is a string of its own";
  // The id is known to the list but has no text in en-US, hence the language error and not
  // EFI_NOT_FOUND.
  EXPECT_EQ(GetStatus(Handle, Id, "en-US"), EFI_INVALID_LANGUAGE);
}

TEST_F(HiiTest, SecondaryLanguagesFollowThePrimaryOne) {
  // One package may serve several languages: the first tag is the primary one, and GetLanguages
  // reports it alone.
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Strings("en-US;en-GB;en-AU", {u"a"}).Build());
  EXPECT_EQ(Languages(Handle), "en-US");
  char Buffer[32];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, Handle, "en-US", Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-GB;en-AU");
  EXPECT_EQ(Get(Handle, 1, "en-GB"), u"a") << "a secondary language finds the package too";
  Size = sizeof(Buffer);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, Handle, "fr-FR", Buffer, &Size), EFI_INVALID_LANGUAGE);
}

// The callback is a plain function and gets no context pointer, so what it sees goes into a static
// list. The list outlives a test and has to be cleared before use.
struct NOTIFY_LOG {
  static inline std::vector<std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>> Calls;
  static EFI_STATUS EFIAPI Record(UINT8 Type, const EFI_GUID*, const EFI_HII_PACKAGE_HEADER* Package, EFI_HII_HANDLE,
                                  EFI_HII_DATABASE_NOTIFY_TYPE Notify) {
    EXPECT_EQ(Package->Type, Type);
    Calls.push_back({Type, Notify});
    return EFI_SUCCESS;
  }
};

TEST_F(HiiTest, NotificationsFollowTheirPackageType) {
  NOTIFY_LOG::Calls.clear();
  EFI_HANDLE Notify;
  // Registered for string packages only, so the forms package added below must leave no entry.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, NOTIFY_LOG::Record,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK |
                                          EFI_HII_DATABASE_NOTIFY_ADD_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK,
                                      &Notify),
            EFI_SUCCESS);
  EFI_HII_HANDLE Handle =
      Add(PackageListBuilder().Raw(EFI_HII_PACKAGE_FORMS, FormsBody()).Strings("en-US", {u"a"}).Build());
  const Bytes Update = PackageListBuilder().Strings("en-US", {u"b"}).Build();
  // Replacing a package is reported as a removal followed by an addition, not as a new package.
  Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Update.data()));
  // Export calls the service twice, once for the size and once for the bytes, but one entry is
  // expected: the size probe does not notify.
  Export(Handle);
  Db->RemovePackageList(Db, Handle);
  using Call = std::pair<UINT8, EFI_HII_DATABASE_NOTIFY_TYPE>;
  EXPECT_EQ(NOTIFY_LOG::Calls, (std::vector<Call>{{EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                                                  {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                                                  {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                                                  {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK},
                                                  {EFI_HII_PACKAGE_STRINGS, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK}}));
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Notify), EFI_SUCCESS);
  // The handle is dead after the first call, and using it again is reported as not found.
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, Notify), EFI_NOT_FOUND);
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, NOTIFY_LOG::Record,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Notify),
            EFI_INVALID_PARAMETER);
}

// One layout of one key, with no descriptions.
Bytes KeyboardBody(const EFI_GUID& Guid) {
  Bytes Body;
  Append16(Body, 1);
  // The layout's own length: 23 bytes of fixed fields (length 2, GUID 16, offset 4, count 1), one
  // 16-byte key descriptor, and the 2-byte count of descriptions, 41 in all.
  Append16(Body, 23 + 16 + 2);
  Body.insert(Body.end(), reinterpret_cast<const UINT8*>(&Guid), reinterpret_cast<const UINT8*>(&Guid) + 16);
  // Offset of the descriptions from the start of the layout, just past the fixed fields and the
  // key. It must change if keys are added.
  Append32(Body, 23 + 16);
  Body.push_back(1);
  // The descriptor is this 4-byte key and six 16-bit fields: four characters, the modifier and the
  // attributes.
  Append32(Body, EfiKeyC1);
  Append16(Body, u'a');
  Append16(Body, u'A');
  Append16(Body, 0);
  Append16(Body, 0);
  Append16(Body, EFI_NULL_MODIFIER);
  Append16(Body, EFI_AFFECTED_BY_STANDARD_SHIFT);
  Append16(Body, 0);
  return Body;
}

TEST_F(HiiTest, KeyboardLayoutsAreFoundAndChosen) {
  Add(PackageListBuilder().Raw(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, KeyboardBody(OTHER_GUID)).Build());
  UINT16 Length = 0;
  // Length counts bytes, not layouts. The failed probe leaves the needed size in it for the next
  // call.
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  EFI_GUID Found;
  ASSERT_EQ(Db->FindKeyboardLayouts(Db, &Length, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, OTHER_GUID);

  Length = 0;
  // A null GUID means the current layout; adding a layout does not make it current.
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr), EFI_NOT_FOUND) << "none chosen yet";
  // Any GUID that names no registered layout will do here.
  EXPECT_EQ(Db->SetKeyboardLayout(Db, &EFI_HII_DATABASE_PROTOCOL_GUID), EFI_NOT_FOUND);
  ASSERT_EQ(Db->SetKeyboardLayout(Db, &OTHER_GUID), EFI_SUCCESS);
  // One signal after two calls: the refused choice above does not signal.
  EXPECT_EQ(Fake.SignalledCount(EFI_HII_SET_KEYBOARD_LAYOUT_EVENT_GUID), 1u);
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 41);
  Bytes Layout(Length);
  ASSERT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Length, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT*>(Layout.data())),
            EFI_SUCCESS);
  // Skips the 23 fixed bytes and the 4-byte key to reach the low byte of the key's plain
  // character.
  EXPECT_EQ(Layout[23 + 4], 'a');
}

TEST_F(HiiTest, StringsKeepTheFontTheyWereGiven) {
  EFI_HII_HANDLE Handle = Add(PackageListBuilder().Strings("en-US", {u"English"}).Build());
  // The structure ends in a name of one character, so 8 more bytes make room for the rest of
  // "mono" and its terminator.
  alignas(EFI_FONT_INFO) UINT8 Storage[sizeof(EFI_FONT_INFO) + 8] = {};
  auto* Wanted = reinterpret_cast<EFI_FONT_INFO*>(Storage);
  Wanted->FontStyle = EFI_HII_FONT_STYLE_ITALIC;
  Wanted->FontSize = 19;
  // Four characters and the terminator, 2 bytes each.
  std::memcpy(Wanted->FontName, u"mono", 10);
  EFI_STRING_ID First, Second;
  ASSERT_EQ(Str->NewString(Str, Handle, &First, "en-US", nullptr, u"a", Wanted), EFI_SUCCESS);
  ASSERT_EQ(Str->NewString(Str, Handle, &Second, "en-US", nullptr, u"b", Wanted), EFI_SUCCESS);
  const Bytes Exported = Export(Handle);
  // Going through an export shows that the font is held in the package bytes and not only in
  // memory.
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Exported.data())),
            EFI_SUCCESS);
  for (EFI_STRING_ID Id : {First, Second}) {
    CHAR16 Text[4];
    UINTN Size = sizeof(Text);
    EFI_FONT_INFO* Info = nullptr;
    ASSERT_EQ(Str->GetString(Str, "en-US", Handle, Id, Text, &Size, &Info), EFI_SUCCESS);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->FontStyle, EFI_HII_FONT_STYLE_ITALIC);
    EXPECT_EQ(std::u16string(Info->FontName), u"mono");
    // GetString allocates the font information for its caller; left alone, it would show up in
    // TearDown's count of live blocks.
    Fake.SystemTable.BootServices->FreePool(Info);
  }
  const Bytes& Once = Exported;
  const std::u16string Name = u"mono";
  const auto* NameBytes = reinterpret_cast<const UINT8*>(Name.data());
  // The first and the last occurrence of the name fall at the same place, so it is stored once.
  // The 8 bytes are the four characters without the terminator.
  EXPECT_EQ(std::search(Once.begin(), Once.end(), NameBytes, NameBytes + 8) - Once.begin(),
            std::find_end(Once.begin(), Once.end(), NameBytes, NameBytes + 8) - Once.begin())
      << "one font block serves both strings";
}

}  // namespace
