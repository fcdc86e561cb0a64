/*
 * Tests the driver-side helpers of the network library: deferred calls, the TPL lock, driver
 * binding installation, child detection, name tables and the text pop-up. Each test puts fake
 * functions into the service tables and then checks what they recorded or what the helper
 * returned. Those fakes have no context argument, so they share file-level variables with the
 * tests, which must reset them where an earlier value would matter. Tests that allocate also end
 * by requiring zero live blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/services/services.h"
#include "libraries/net/dpc.h"
#include "libraries/net/driver_support.h"
#include "libraries/net/name_table.h"
#include "libraries/net/popup.h"
#include "libraries/net/tpl_lock.h"
#include "support/fake_boot_services.h"

namespace {

// --- Deferred procedure calls --------------------------------------------------------------------------------

struct QUEUED_CALL {
  EFI_TPL Tpl;
  DPC_PROCEDURE Procedure;
  void* Context;
};
// Calls wait here between FakeQueue and FakeDispatch; nothing runs at the time of queueing.
std::vector<QUEUED_CALL> Queued;

EFI_STATUS EFIAPI FakeQueue(DPC_PROTOCOL*, EFI_TPL Tpl, DPC_PROCEDURE Procedure, void* Context) {
  Queued.push_back({Tpl, Procedure, Context});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeDispatch(DPC_PROTOCOL*) {
  // The list is taken away before anything runs. A procedure that queues another call then adds to
  // a fresh list, for the next dispatch, and does not disturb the loop.
  auto Calls = std::move(Queued);
  Queued.clear();
  for (const auto& Call : Calls) Call.Procedure(Call.Context);
  // An empty queue is reported as not found, so a caller can tell whether anything ran.
  return Calls.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void EFIAPI CountCall(void* Context) { ++*static_cast<int*>(Context); }

TEST(Dpc, QueuesAndRunsThroughTheProtocolTheConstructorFound) {
  FakeBootServices Services;
  // Clears what an earlier test may have left, so the first half really runs without the protocol.
  DpcLibProtocol = nullptr;
  // A missing protocol does not fail the constructor; the error appears only when a call is queued
  // or run.
  EXPECT_EQ(DpcLibInit(nullptr, &Services.SystemTable), EFI_SUCCESS);
  int Runs = 0;
  EXPECT_EQ(DpcQueue(TPL_CALLBACK, CountCall, &Runs), EFI_NOT_READY) << "without the protocol nothing is queued";
  EXPECT_EQ(DpcRunQueued(), EFI_NOT_READY);

  DPC_PROTOCOL Dpc = {FakeQueue, FakeDispatch};
  Services.Protocols[DPC_PROTOCOL_GUID] = &Dpc;
  // The protocol is looked up only in the constructor, so it has to run again after the
  // installation.
  EXPECT_EQ(DpcLibInit(nullptr, &Services.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(DpcQueue(TPL_CALLBACK, CountCall, &Runs), EFI_SUCCESS);
  ASSERT_EQ(Queued.size(), 1u);
  EXPECT_EQ(Queued[0].Tpl, TPL_CALLBACK);
  EXPECT_EQ(DpcRunQueued(), EFI_SUCCESS);
  EXPECT_EQ(Runs, 1);
  // Dpc is a local variable, so the library must not keep its address.
  DpcLibProtocol = nullptr;
}

// --- Locks -----------------------------------------------------------------------------------------------------

TEST(TplLock, ASecondAcquireIsRefusedAndRaisesNothing) {
  FakeBootServices Services;
  TPL_LOCK Lock;
  UefiLockInit(&Lock, TPL_NOTIFY);
  EXPECT_EQ(Lock.State, TPL_LOCK_RELEASED);
  // Set after the lock is made and below the lock's own level, so that both the raise and the
  // return can be seen.
  Services.Tpl = TPL_CALLBACK;
  EXPECT_EQ(UefiLockTryAcquire(&Lock), EFI_SUCCESS);
  EXPECT_EQ(Services.Tpl, TPL_NOTIFY);
  EXPECT_EQ(UefiLockTryAcquire(&Lock), EFI_ACCESS_DENIED);
  // The refused attempt must leave the level alone. A second raise would have no matching restore,
  // because the owner releases once.
  EXPECT_EQ(Services.Raises, 1u);
  UefiLockRelease(&Lock);
  EXPECT_EQ(Services.Tpl, TPL_CALLBACK) << "the owner's level comes back";
  EXPECT_EQ(UefiLockTryAcquire(&Lock), EFI_SUCCESS);
  UefiLockRelease(&Lock);
}

// --- Driver binding and children -------------------------------------------------------------------------------

struct INSTALLED {
  EFI_HANDLE* Handle;
  std::vector<std::pair<EFI_GUID, void*>> Interfaces;
};
INSTALLED LastInstall;
int NewHandle;

EFI_STATUS EFIAPI FakeInstallMultiple(EFI_HANDLE* Handle, ...) {
  // Each call replaces the previous record, so the checks always concern the latest installation.
  LastInstall = {Handle, {}};
  // A null handle asks for a new one, as the real service does; an existing handle is left
  // unchanged.
  if (*Handle == nullptr) *Handle = &NewHandle;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  // The arguments are pairs of GUID and interface, ended by a null GUID. The interface is read
  // only after a GUID was found, or the read would pass the end of the list.
  while (const EFI_GUID* Guid = VA_ARG(Arguments, const EFI_GUID*)) {
    LastInstall.Interfaces.push_back({*Guid, VA_ARG(Arguments, void*)});
  }
  VA_END(Arguments);
  return EFI_SUCCESS;
}

TEST(DriverSupport, InstallsTheBindingWithTheNamesGivenOnItsHandle) {
  FakeBootServices Services;
  Services.BootServices.InstallMultipleProtocolInterfaces = FakeInstallMultiple;
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name2{};
  int Image;
  // No handle and one name out of two. The absent name must be skipped, not passed as a null GUID
  // or interface, so two pairs arrive.
  EXPECT_EQ(UefiInstallDriverBindingNames(&Image, &Services.SystemTable, &Binding, nullptr, nullptr, &Name2),
            EFI_SUCCESS);
  EXPECT_EQ(Binding.ImageHandle, &Image);
  EXPECT_EQ(Binding.DriverBindingHandle, &NewHandle) << "the new handle is the binding's";
  ASSERT_EQ(LastInstall.Interfaces.size(), 2u);
  EXPECT_EQ(LastInstall.Interfaces[0].first, EFI_DRIVER_BINDING_PROTOCOL_GUID);
  EXPECT_EQ(LastInstall.Interfaces[0].second, &Binding);
  EXPECT_EQ(LastInstall.Interfaces[1].first, EFI_COMPONENT_NAME2_PROTOCOL_GUID);

  EFI_COMPONENT_NAME_PROTOCOL Name{};
  int Existing;
  UefiInstallDriverBindingNames(&Image, &Services.SystemTable, &Binding, &Existing, &Name, &Name2);
  EXPECT_EQ(Binding.DriverBindingHandle, &Existing);
  EXPECT_EQ(LastInstall.Interfaces.size(), 3u);
  // With neither name only the binding itself is installed.
  UefiInstallDriverBindingNames(&Image, &Services.SystemTable, &Binding, &Existing, nullptr, nullptr);
  EXPECT_EQ(LastInstall.Interfaces.size(), 1u);
}

// At file level because the fake function compares and returns their addresses.
int Controller, Child, Other;

EFI_STATUS EFIAPI FakeOpenInformation(EFI_HANDLE Handle, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
                                      UINTN* Count) {
  if (Handle != &Controller) return EFI_NOT_FOUND;
  // Two records are handed out: Child opened the protocol by driver, Other as a child controller.
  // The caller owns the buffer and must free it, which the live-block check confirms.
  void* Buffer;
  LibBootServices->AllocatePool(EfiBootServicesData, 2 * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Buffer);
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Buffer);
  (*Entries)[0] = {&Other, &Child, EFI_OPEN_PROTOCOL_BY_DRIVER, 1};
  (*Entries)[1] = {&Other, &Other, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, 1};
  *Count = 2;
  return EFI_SUCCESS;
}

TEST(DriverSupport, AChildIsOneThatOpenedTheProtocolAsAChild) {
  FakeBootServices Services;
  Services.BootServices.OpenProtocolInformation = FakeOpenInformation;
  EXPECT_EQ(UefiIsChildHandle(&Controller, &Other, &EFI_DRIVER_BINDING_PROTOCOL_GUID), EFI_SUCCESS);
  EXPECT_EQ(UefiIsChildHandle(&Controller, &Child, &EFI_DRIVER_BINDING_PROTOCOL_GUID), EFI_UNSUPPORTED)
      << "opened by a driver, not as a child";
  // This handle has no open records at all, and the service's error also comes out as unsupported.
  EXPECT_EQ(UefiIsChildHandle(&Other, &Child, &EFI_DRIVER_BINDING_PROTOCOL_GUID), EFI_UNSUPPORTED);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

// --- Name tables ---------------------------------------------------------------------------------------------

struct NameTable : ::testing::Test {
  FakeBootServices Services;
  NAME_TABLE_ENTRY* Table = nullptr;
  // Runs after every name table test, so the entries, their copied strings and the table block
  // must all be freed by the one call.
  void TearDown() override {
    EXPECT_EQ(UefiNameTableFree(Table), EFI_SUCCESS);
    EXPECT_EQ(Services.LiveBlocks(), 0u);
  }
};

TEST_F(NameTable, LooksUpByTagInEitherLanguageForm) {
  // The entry keeps a list of language tags, so one entry serves both the two-letter and the
  // three-letter form.
  ASSERT_EQ(UefiNameTableAdd("eng;en", "eng;en", &Table, u"Driver", FALSE), EFI_SUCCESS);
  CHAR16* Name = nullptr;
  EXPECT_EQ(UefiNameTableLookup("en", "en", Table, &Name, FALSE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Driver");
  Name = nullptr;
  // With TRUE the supported languages are read as groups of three letters without separators; with
  // FALSE they are separated by semicolons.
  EXPECT_EQ(UefiNameTableLookup("eng", "eng", Table, &Name, TRUE), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"Driver");
  EXPECT_EQ(UefiNameTableLookup("fr", "en;fr", Table, &Name, FALSE), EFI_UNSUPPORTED) << "no entry for fr";
  EXPECT_EQ(UefiNameTableLookup("fr", "en", Table, &Name, FALSE), EFI_UNSUPPORTED) << "fr is not supported";
  EXPECT_EQ(UefiNameTableLookup("en-US", "en", Table, &Name, FALSE), EFI_UNSUPPORTED)
      << "a lookup needs the language itself in the list";
  EXPECT_EQ(UefiNameTableLookup("fra", "engfr", Table, &Name, TRUE), EFI_UNSUPPORTED)
      << "a two-letter tail is no ISO 639-2 group";
  // A missing language is a wrong argument, while a missing list just means that nothing is
  // supported.
  EXPECT_EQ(UefiNameTableLookup(nullptr, "en", Table, &Name, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(UefiNameTableLookup("en", nullptr, Table, &Name, FALSE), EFI_UNSUPPORTED);
}

TEST_F(NameTable, AddingACoveredLanguageAgainIsRefused) {
  // The empty item between the two semicolons is skipped and does not end the list.
  ASSERT_EQ(UefiNameTableAdd("en", "en;;fr", &Table, u"One", FALSE), EFI_SUCCESS);
  EXPECT_EQ(UefiNameTableAdd("en", "en;;fr", &Table, u"Two", FALSE), EFI_ALREADY_STARTED);
  // Adding is more lenient than looking up: en in the list accepts en-US here, where a lookup
  // refuses it.
  EXPECT_EQ(UefiNameTableAdd("en-US", "en", &Table, u"Two", FALSE), EFI_ALREADY_STARTED) << "en covers en-US";
  ASSERT_EQ(UefiNameTableAdd("fr", "en;;fr", &Table, u"Un", FALSE), EFI_SUCCESS);
  // The table is closed by an entry with a null language, so two names occupy indexes 0 and 1 and
  // the end mark is at 2.
  EXPECT_EQ(Table[2].Language, nullptr);
  EXPECT_EQ(std::u16string(Table[1].Name), u"Un");
  EXPECT_EQ(UefiNameTableAdd("de", "en;fr", &Table, u"Eins", FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(UefiNameTableAdd("de", "de", &Table, u"", FALSE), EFI_INVALID_PARAMETER);

  NAME_TABLE_ENTRY* Before = Table;
  // Two allocations succeed and a later one fails. The new table may replace the old one only once
  // everything is in hand, and the tear-down check shows that the two blocks were given back.
  Services.AllocationsLeft = 2;
  EXPECT_EQ(UefiNameTableAdd("de", "de", &Table, u"Eins", FALSE), EFI_OUT_OF_RESOURCES);
  Services.AllocationsLeft = -1;
  EXPECT_EQ(Table, Before) << "the table stays as it was";
  EXPECT_EQ(Table[2].Language, nullptr);
}

// --- Display width and the pop-up ------------------------------------------------------------------------------

TEST(DisplayWidth, CountsTwoColumnsForWideGlyphsAndNoneForTheSwitches) {
  const CHAR16 Mixed[] = {u'a', DISPLAY_WIDE_CHAR, u'b', u'c', DISPLAY_NARROW_CHAR, u'd', 0};
  // The result is in bytes, two for each column. a and d take one column, b and c two each between
  // the switches, and the switches none: 6 columns, 12 bytes.
  EXPECT_EQ(UefiStringDisplayWidth(Mixed, FALSE, 0, nullptr), 2u * 6);
  UINTN Index = 99;
  // a makes one column and b brings it to three, past the limit of 2. The character that crosses
  // the limit is still counted, hence 3 columns.
  EXPECT_EQ(UefiStringDisplayWidth(Mixed, TRUE, 2, &Index), 2u * 3);
  EXPECT_EQ(Index, 2u) << "b is the character that passes two columns";
  EXPECT_EQ(UefiStringDisplayWidth(nullptr, FALSE, 0, nullptr), 0u);
}

// A console of Columns x Rows cells.
struct FakeScreen {
  static constexpr UINTN COLUMNS = 20, ROWS = 7;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  SIMPLE_TEXT_OUTPUT_MODE Mode{
      .MaxMode = 1, .Mode = 0, .Attribute = 0x07, .CursorColumn = 3, .CursorRow = 4, .CursorVisible = TRUE};
  // Dots stand for cells that nothing was written to, so blanks drawn by the pop-up can be told
  // from an untouched screen.
  std::vector<std::u16string> Cells = std::vector<std::u16string>(ROWS, std::u16string(COLUMNS, u'.'));
  UINTN Attribute = 0;
  // The output callback needs the cells, which the protocol structure does not hold; only one
  // screen can be in use at a time.
  static FakeScreen* Current;

  FakeScreen() {
    Current = this;
    Out.Mode = &Mode;
    Out.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns, UINTN* Rows) EFIAPI {
      *Columns = COLUMNS;
      *Rows = ROWS;
      return EFI_SUCCESS;
    };
    Out.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) EFIAPI {
      This->Mode->CursorVisible = Visible;
      return EFI_SUCCESS;
    };
    Out.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) EFIAPI {
      This->Mode->Attribute = INT32(Attribute);
      return EFI_SUCCESS;
    };
    Out.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) EFIAPI {
      This->Mode->CursorColumn = INT32(Column);
      This->Mode->CursorRow = INT32(Row);
      return EFI_SUCCESS;
    };
    Out.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, const CHAR16* Text) EFIAPI {
      for (; *Text != 0; Text++) {
        // The at calls throw when the cursor is outside the screen, so a box that is too wide or
        // too tall fails the test. The cursor does not wrap at the end of a row.
        auto& Row = Current->Cells.at(UINTN(This->Mode->CursorRow));
        Row.at(UINTN(This->Mode->CursorColumn)) = *Text;
        This->Mode->CursorColumn++;
      }
      return EFI_SUCCESS;
    };
  }
};
FakeScreen* FakeScreen::Current = nullptr;

// Strips untouched cells from both ends of a row; a row that was never written comes back empty.
std::u16string Trimmed(const std::u16string& Row) {
  const auto First = Row.find_first_not_of(u'.');
  const auto Last = Row.find_last_not_of(u'.');
  return First == std::u16string::npos ? u"" : Row.substr(First, Last - First + 1);
}

TEST(PopUp, CentresLinesBetweenBordersAndRestoresTheConsole) {
  FakeBootServices Services;
  FakeScreen Screen;
  Services.SystemTable.ConOut = &Screen.Out;
  // The longest line has 11 characters, so the box is 13 wide and starts at column (20 - 13) / 2 =
  // 3. Its four rows start at (7 - 4) / 2 = 1. The null key means that it returns without waiting.
  UefiShowPopUp(0x1F, nullptr, u"Saved", u"Press a key", nullptr);
  EXPECT_EQ(Screen.Cells[1], u"...┌───────────┐....");
  EXPECT_EQ(Screen.Cells[2], u"...│   Saved   │....");
  EXPECT_EQ(Screen.Cells[3], u"...│Press a key│....");
  EXPECT_EQ(Screen.Cells[4], u"...└───────────┘....");
  // The screen started with these values, so attribute, cursor position and visibility must all
  // have been saved before drawing.
  EXPECT_EQ(Screen.Mode.Attribute, 0x07);
  EXPECT_EQ(Screen.Mode.CursorColumn, 3);
  EXPECT_EQ(Screen.Mode.CursorRow, 4);
  EXPECT_TRUE(Screen.Mode.CursorVisible);
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

TEST(PopUp, CutsWideLinesAndDropsLinesTheScreenCannotHold) {
  FakeBootServices Services;
  FakeScreen Screen;
  Services.SystemTable.ConOut = &Screen.Out;
  UefiShowPopUp(0x1F, nullptr, u"A line much wider than the screen", u"2", u"3", u"4", u"5", u"6", nullptr);
  // Rows - 3 = 4 lines fit; the width is the screen's less the borders.
  EXPECT_EQ(Screen.Cells[0], u"┌──────────────────┐");
  // The inside is 18 columns wide: 15 characters of the text are kept and three dots fill the
  // rest.
  EXPECT_EQ(Screen.Cells[1], u"│A line much wid...│");
  // A single character leaves 17 blanks; the halves are 8 and 9, with the odd one on the right.
  EXPECT_EQ(Trimmed(Screen.Cells[4]), u"│        4         │");
  EXPECT_EQ(Screen.Cells[5], u"└──────────────────┘");
  EXPECT_EQ(Trimmed(Screen.Cells[6]), u"") << "nothing below the box";
  EXPECT_EQ(Services.LiveBlocks(), 0u);
}

int KeyReads;

TEST(PopUp, WaitsForAKeyWhenAskedTo) {
  FakeBootServices Services;
  FakeScreen Screen;
  Services.SystemTable.ConOut = &Screen.Out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  In.ReadKeyStroke = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) EFIAPI {
    // The first read finds no key, the second fails and the third delivers one. The pop-up has to
    // keep reading through both results.
    if (++KeyReads < 3) return KeyReads == 1 ? EFI_NOT_READY : EFI_DEVICE_ERROR;
    *Key = {0, u'y'};
    return EFI_SUCCESS;
  };
  Services.SystemTable.ConIn = &In;
  // Static, so that the lambda without captures can count in it.
  static int Waits;
  Waits = 0;
  Services.BootServices.WaitForEvent = [](UINTN Count, EFI_EVENT*, UINTN* Index) EFIAPI {
    Waits++;
    *Index = 0;
    return EFI_SUCCESS;
  };
  EFI_INPUT_KEY Key{};
  // The counter is shared at file level and selects the answer in ReadKeyStroke, so it must start
  // from 0.
  KeyReads = 0;
  UefiShowPopUp(0x1F, &Key, u"Continue?", nullptr);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  EXPECT_EQ(KeyReads, 3);
  EXPECT_EQ(Waits, 1) << "only a key not ready yet is waited for";
}

}  // namespace
