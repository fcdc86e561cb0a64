// The environment store against the core's variable services.
#include "shell/core/environment/environment_store.h"

#include <map>

#include "firmware-core/variables/variable_services.h"
#include "foundation/memory/pool.h"
#include "foundation/services/services.h"
#include "tests/shell/core/shell_fixture.h"

namespace {

// Runs the shell's environment functions against the real variable services and compares what the
// store then holds. Tests write variables through SetVariable or an assignment list and read them
// back as a linked list of entries, which the helpers turn into ordinary containers and free. The
// fixture installs the services first and takes a census of pool blocks after that, so a list or
// entry that a test or a function under test fails to free shows up at the end.
constexpr EFI_GUID OTHER_VENDOR = {0x2b7e1c55, 0x0d3a, 0x4c8e, {0x91, 0x6f, 0x5a, 0x20, 0xe4, 0x3b, 0x77, 0xc9}};

// The defaulted comparison lets a test compare whole maps, so a wrong attribute fails just as a
// wrong text does.
struct VALUE {
  std::u16string Text;
  UINT32 Attributes;
  bool operator==(const VALUE&) const = default;
};

class EnvironmentStore : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VariableServicesInstall(St()), EFI_SUCCESS);
    // Taken after the installation, so that what the services allocate for themselves is not
    // counted against the test.
    Baseline_ = CoreCensus();
  }
  // The variable store keeps its records for the life of the core: count only what the test left behind.
  void TearDown() override {
    // After a fatal failure the baseline may never have been taken, and a test that stopped
    // halfway has not freed its lists.
    if (!HasFatalFailure()) {
      EXPECT_EQ(CoreCensus().PoolBlocks, Baseline_.PoolBlocks) << "pool blocks left allocated";
    }
    ForgetLeaks();
    ShellTest::TearDown();
  }
  // The size counts bytes and includes the terminator. Even an empty value is therefore two bytes
  // long, which matters because SetVariable with size zero deletes.
  static EFI_STATUS Set(const std::u16string& Name, const std::u16string& Value, UINT32 Attributes,
                        const EFI_GUID& Vendor = SHELL_ENV_VARIABLE_GUID) {
    return LibRuntimeServices->SetVariable(Name.c_str(), &Vendor, Attributes, (Value.size() + 1) * 2, Value.c_str());
  }
  // The shell variables as the store lists them, in its order.
  static std::vector<std::pair<std::u16string, VALUE>> ReadAll() {
    LIST_LINK List;
    ListInit(&List);
    EXPECT_EQ(ShellEnvReadAll(&List), EFI_SUCCESS);
    std::vector<std::pair<std::u16string, VALUE>> Result;
    for (LIST_LINK* Link = List.Next; Link != &List; Link = Link->Next) {
      // The cast relies on the link being the first member of the entry.
      const auto* Entry = reinterpret_cast<SHELL_ENV_ENTRY*>(Link);
      Result.push_back({Entry->Name, {Entry->Value, Entry->Attributes}});
    }
    // The texts were copied into Result above, so the entries can go before it is returned.
    ShellEnvFreeList(&List);
    return Result;
  }
  // Use this when order does not matter. A name listed twice would collapse into one here, so the
  // count has to be checked on ReadAll's result.
  static std::map<std::u16string, VALUE> Sorted() {
    auto All = ReadAll();
    return {All.begin(), All.end()};
  }

 private:
  CORE_CENSUS Baseline_{};
};

TEST_F(EnvironmentStore, ReadsEveryShellVariableWholeAndOnlyThose) {
  const std::u16string LongName(70, u'n');
  const std::u16string LongValue(1500, u'v');
  ASSERT_EQ(Set(u"path", uR"(fs0:\efi)", SHELL_ENV_VOLATILE), EFI_SUCCESS);
  ASSERT_EQ(Set(LongName, u"x", SHELL_ENV_NON_VOLATILE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"big", LongValue, SHELL_ENV_VOLATILE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"other", u"o", SHELL_ENV_VOLATILE, OTHER_VENDOR), EFI_SUCCESS);
  const auto All = ReadAll();
  EXPECT_EQ(All.size(), 3u) << "each once, none of another vendor";
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"path", {uR"(fs0:\efi)", SHELL_ENV_VOLATILE}},
                                                       {LongName, {u"x", SHELL_ENV_NON_VOLATILE}},
                                                       {u"big", {LongValue, SHELL_ENV_VOLATILE}}}));
}

TEST_F(EnvironmentStore, GivesUnterminatedAndOddSizedValuesATerminator) {
  // Three bytes are one and a half characters. The missing high byte of 'b' is taken as zero, so
  // the text reads "ab".
  const UINT8 Odd[] = {'a', 0, 'b'};
  ASSERT_EQ(LibRuntimeServices->SetVariable(u"odd", &SHELL_ENV_VARIABLE_GUID, SHELL_ENV_VOLATILE, 3, Odd), EFI_SUCCESS);
  const UINT8 Bare[] = {'x', 0, 'y', 0};
  ASSERT_EQ(LibRuntimeServices->SetVariable(u"bare", &SHELL_ENV_VARIABLE_GUID, SHELL_ENV_VOLATILE, 4, Bare),
            EFI_SUCCESS);
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"odd", {std::u16string(u"a") + char16_t(u'b'), 2}},
                                                       {u"bare", {u"xy", 2}}}));
}

TEST_F(EnvironmentStore, RestoresASavedListWithItsOwnVolatility) {
  // Expected attributes are written as numbers below: 2 is SHELL_ENV_VOLATILE and 3 is
  // SHELL_ENV_NON_VOLATILE.
  ASSERT_EQ(Set(u"keep", u"1", SHELL_ENV_NON_VOLATILE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"other", u"o", SHELL_ENV_VOLATILE, OTHER_VENDOR), EFI_SUCCESS);
  LIST_LINK Saved;
  ListInit(&Saved);
  ASSERT_EQ(ShellEnvReadAll(&Saved), EFI_SUCCESS);

  // An assignment list ends with a null pointer. "e=" sets a variable with an empty value, which
  // is not the same as having none.
  CHAR16* Child[] = {const_cast<CHAR16*>(u"a=1"), const_cast<CHAR16*>(u"keep=child"), const_cast<CHAR16*>(u"e="),
                     nullptr};
  ASSERT_EQ(ShellEnvApplyAssignments(Child), EFI_SUCCESS);
  // Assignments are written as volatile, so "keep" loses its attribute along with its old value
  // until the saved list is restored.
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"a", {u"1", 2}}, {u"keep", {u"child", 2}}, {u"e", {u"", 2}}}));
  EXPECT_TRUE(ShellEnvIsVolatile(u"keep"));

  ASSERT_EQ(ShellEnvRestoreAll(&Saved), EFI_SUCCESS);
  // Restoring uses the list up: the entries are gone from it, and the census in TearDown would
  // show any that were not freed.
  EXPECT_TRUE(ListIsEmpty(&Saved));
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"keep", {u"1", 3}}}));
  EXPECT_FALSE(ShellEnvIsVolatile(u"keep"));
  // A name that does not exist counts as volatile.
  EXPECT_TRUE(ShellEnvIsVolatile(u"nosuch"));
  UINTN Size = 0;
  // A size of zero probes for existence: "too small" means the variable is there, where a deleted
  // one would give EFI_NOT_FOUND.
  EXPECT_EQ(LibRuntimeServices->GetVariable(u"other", &OTHER_VENDOR, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL)
      << "another vendor's variable is never deleted";
}

TEST_F(EnvironmentStore, WritesEveryEntryAndReportsTheFirstFailure) {
  LIST_LINK List;
  ListInit(&List);
  for (const std::u16string Name : {u"", u"good"}) {
    // An entry is three pool blocks: the record, its name and its value. The test never frees
    // them, so ShellEnvRestoreAll has to do it even when a write fails.
    auto* Entry = static_cast<SHELL_ENV_ENTRY*>(PoolAllocZeroed(sizeof(SHELL_ENV_ENTRY)));
    Entry->Name = static_cast<CHAR16*>(PoolAllocCopy((Name.size() + 1) * 2, Name.c_str()));
    Entry->Value = static_cast<CHAR16*>(PoolAllocCopy(4, u"v"));
    Entry->Attributes = SHELL_ENV_VOLATILE;
    ListInsertTail(&List, &Entry->Link);
  }
  EXPECT_EQ(ShellEnvRestoreAll(&List), EFI_INVALID_PARAMETER) << "an empty name cannot be written";
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"good", {u"v", 2}}})) << "the later entry still is";
}

TEST_F(EnvironmentStore, AssignmentsReplaceTheWholeEnvironmentOrNothing) {
  ASSERT_EQ(Set(u"old", u"1", SHELL_ENV_VOLATILE), EFI_SUCCESS);
  // The valid assignment stands before the broken one to show that the whole list is checked
  // before the old environment is touched.
  CHAR16* Broken[] = {const_cast<CHAR16*>(u"a=1"), const_cast<CHAR16*>(u"noequals"), nullptr};
  EXPECT_EQ(ShellEnvApplyAssignments(Broken), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"old", {u"1", 2}}})) << "nothing changed";
  // The first equals sign divides name from value; later ones belong to the value.
  CHAR16* Split[] = {const_cast<CHAR16*>(u"x=a=b"), nullptr};
  ASSERT_EQ(ShellEnvApplyAssignments(Split), EFI_SUCCESS);
  EXPECT_EQ(Sorted(), (std::map<std::u16string, VALUE>{{u"x", {u"a=b", 2}}}));
  // An empty list is valid and clears the environment, unlike a null pointer, which is refused
  // below.
  CHAR16* None[] = {nullptr};
  ASSERT_EQ(ShellEnvApplyAssignments(None), EFI_SUCCESS);
  EXPECT_TRUE(ReadAll().empty());
  EXPECT_EQ(ShellEnvApplyAssignments(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvReadAll(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
