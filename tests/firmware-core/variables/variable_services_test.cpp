// The variable services through the runtime-services table, over memory, a flash-like medium and a CFI part.
#include "firmware-core/variables/variable_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "firmware-core/boards/process/variable_file.h"
#include "firmware-core/variables/flash_fakes.h"
#include "firmware-core/variables/store.h"
#include "support/fake_boot_services.h"
#include "tolv/variable_lock.h"

namespace {
// The helpers default to this vendor, and Names() lists it alone unless told otherwise. Variables
// that the services create for themselves, such as SetupMode under GLOBAL, therefore stay out of
// the expected lists.
constexpr EFI_GUID VENDOR = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID OTHER_VENDOR = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr EFI_GUID GLOBAL = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID IMAGE_SECURITY = {0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};
constexpr EFI_GUID CUSTOM_MODE = {0xc076ec0c, 0x7028, 0x4399, {0xa0, 0x72, 0x71, 0xee, 0x5c, 0x44, 0x8b, 0x9f}};
constexpr EFI_GUID END_OF_DXE = EFI_END_OF_DXE_EVENT_GROUP_GUID;
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Goes on top of NV_BS_RT for writes whose data begins with the descriptor that Authenticated()
// builds. The same write without this bit is refused for PK and db.
constexpr UINT32 AUTH = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

using Bytes = std::vector<UINT8>;

// Gives each test its own fake boot environment with the services installed in it, and calls them
// through the runtime-services table as a caller of the firmware would. Derived fixtures may put
// off the installation by overriding SetUp.
class Variables : public ::testing::Test {
 protected:
  // Calling this again stands for a restart: emplace destroys the old fake and builds a new one,
  // so only what lies in Storage can carry over. The status is kept and not asserted here, because
  // one test expects the installation to fail and still goes on to use the services.
  void Install(VARIABLE_STORAGE* Storage = nullptr) {
    Fake_.emplace();
    InstallStatus = VariableServicesInstall(&Fake_->SystemTable, Storage);
    // Rt points into the object that emplace has just replaced, so it has to be taken again after
    // each installation.
    Rt = &Fake_->RuntimeServices;
  }
  void SetUp() override { Install(); }

  // Empty Data goes down as size 0 with a null pointer. That asks for a deletion, except with the
  // append attribute, where it changes nothing.
  EFI_STATUS Set(const std::u16string& Name, UINT32 Attributes, const Bytes& Data, const EFI_GUID& Guid = VENDOR) {
    return Rt->SetVariable(Name.c_str(), &Guid, Attributes, Data.size(), Data.empty() ? nullptr : Data.data());
  }
  // Reads in two calls: a probe with size 0 to learn the length, then the real read into a buffer
  // of that length. Any status other than EFI_BUFFER_TOO_SMALL from the probe is returned as it
  // is, and Data then still holds what it held before, so callers check the status first.
  EFI_STATUS Get(const std::u16string& Name, Bytes* Data, UINT32* Attributes = nullptr, const EFI_GUID& Guid = VENDOR) {
    UINTN Size = 0;
    EFI_STATUS Status = Rt->GetVariable(Name.c_str(), &Guid, Attributes, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    Data->assign(Size, 0);
    return Rt->GetVariable(Name.c_str(), &Guid, Attributes, &Size, Data->data());
  }
  // Every variable name of a vendor, in enumeration order, growing the buffer as the service asks.
  std::vector<std::u16string> Names(const EFI_GUID& Only = VENDOR) {
    std::vector<std::u16string> Found;
    // A lone NUL is the empty name that starts an enumeration. The buffer is 2 bytes long, so the
    // first real name already takes the path that grows it.
    std::vector<CHAR16> Buffer(1, 0);
    EFI_GUID Guid{};
    for (;;) {
      UINTN Size = Buffer.size() * sizeof(CHAR16);
      EFI_STATUS Status = Rt->GetNextVariableName(&Size, Buffer.data(), &Guid);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        // Size is in bytes: 86 bytes give 43 characters. The resize keeps the current name at the
        // front of the buffer, and the repeated call needs that name, because it marks where the
        // walk continues.
        Buffer.resize(Size / sizeof(CHAR16));
        Status = Rt->GetNextVariableName(&Size, Buffer.data(), &Guid);
      }
      if (Status == EFI_NOT_FOUND) return Found;
      EXPECT_EQ(Status, EFI_SUCCESS);
      // An unexpected status ends the walk after it has been recorded as a failure. Going on would
      // ask the same question for ever.
      if (Status != EFI_SUCCESS) return Found;
      if (Guid == Only) Found.push_back(Buffer.data());
    }
  }

  std::optional<FakeBootServices> Fake_;

 public:
  // Public because the free function Modes() reads variables through it. It is null until the
  // first Install.
  EFI_RUNTIME_SERVICES* Rt = nullptr;

 protected:
  EFI_STATUS InstallStatus = EFI_SUCCESS;
};

// Byte number Index is Seed + 7 * Index modulo 256, so Pattern(3, 1) is 1, 8, 15. Different seeds
// differ in each byte, which lets a mixture of two values be told from either one. Seeds that are
// 256 apart give the same bytes.
Bytes Pattern(size_t Size, UINT8 Seed) {
  Bytes Data(Size);
  for (size_t Index = 0; Index < Size; Index++) Data[Index] = UINT8(Seed + Index * 7);
  return Data;
}

TEST_F(Variables, GetProbesTheSizeAndReturnsTheAttributes) {
  ASSERT_EQ(Set(u"Probe", NV_BS_RT, {1, 2, 3}), EFI_SUCCESS);
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // Size 0 with a null buffer is the legal probe, and it reports the attributes as well as the
  // size. Further down, a null buffer with a size of 8, which would hold the 3 bytes, is an
  // invalid argument instead.
  EXPECT_EQ(Rt->GetVariable(u"Probe", &VENDOR, &Attributes, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Attributes, NV_BS_RT);
  UINT8 Buffer[8] = {};
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"Probe", &VENDOR, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(u"Probe", &VENDOR, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(Buffer[2], 3);
  EXPECT_EQ(Rt->GetVariable(u"Probe", &OTHER_VENDOR, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  // Names are compared with their case, so "probe" is another variable than "Probe". An empty name
  // counts as not found, while a null name is an invalid parameter.
  EXPECT_EQ(Rt->GetVariable(u"probe", &VENDOR, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(u"", &VENDOR, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Rt->GetVariable(nullptr, &VENDOR, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(u"Probe", nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(u"Probe", &VENDOR, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, DeletesBySizeZeroOrAttributesZeroAndReportsMissingOnes) {
  // The pair {BS, 0} shows that a deletion need not repeat the stored attributes, which are
  // NV_BS_RT here. The pair {0, 4} shows that attributes of 0 delete even when data comes along.
  const struct {
    UINT32 Attributes;
    size_t Size;
  } Deletions[] = {{0, 0}, {BS, 0}, {NV_BS_RT, 0}, {0, 4}};
  for (const auto& [Attributes, Size] : Deletions) {
    SCOPED_TRACE(testing::Message() << "attributes " << Attributes << " size " << Size);
    // Deleting before the variable exists must report EFI_NOT_FOUND. From the second round on,
    // this also shows that the round before left nothing behind.
    EXPECT_EQ(Set(u"Gone", Attributes, Bytes(Size, 9)), EFI_NOT_FOUND);
    ASSERT_EQ(Set(u"Gone", NV_BS_RT, {1}), EFI_SUCCESS);
    EXPECT_EQ(Set(u"Gone", Attributes, Bytes(Size, 9)), EFI_SUCCESS);
    Bytes Data;
    EXPECT_EQ(Get(u"Gone", &Data), EFI_NOT_FOUND);
  }
}

TEST_F(Variables, RefusesBadArgumentsAndAttributes) {
  ASSERT_EQ(Set(u"Kept", NV_BS_RT, {1}), EFI_SUCCESS);
  // Each case tries to write one byte. Those for "Kept" are valid attribute sets in themselves and
  // fail only because they differ from the stored ones: a write cannot change the attributes of an
  // existing variable.
  const struct {
    const char16_t* Name;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"A", EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {u"A", EFI_VARIABLE_NON_VOLATILE, EFI_INVALID_PARAMETER},
      {u"A", NV_BS_RT | 0x100, EFI_INVALID_PARAMETER},
      {u"A", NV_BS_RT | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {u"A", NV_BS_RT | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, EFI_UNSUPPORTED},
      {u"A", BS_RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, EFI_INVALID_PARAMETER},
      {u"Kept", BS_RT, EFI_INVALID_PARAMETER},
      {u"Kept", NV_BS, EFI_INVALID_PARAMETER},
      {u"", NV_BS_RT, EFI_INVALID_PARAMETER},
      {u"SetupMode", BS_RT, EFI_WRITE_PROTECTED},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "attributes " << Case.Attributes);
    // SetupMode is read-only only under the global vendor, so that one case has to use GLOBAL.
    const EFI_GUID& Guid = std::u16string(Case.Name) == u"SetupMode" ? GLOBAL : VENDOR;
    EXPECT_EQ(Set(Case.Name, Case.Attributes, {5}, Guid), Case.Expected);
  }
  UINT8 Byte = 0;
  EXPECT_EQ(Rt->SetVariable(nullptr, &VENDOR, NV_BS_RT, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"A", nullptr, NV_BS_RT, 1, &Byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"A", &VENDOR, NV_BS_RT, 1, nullptr), EFI_INVALID_PARAMETER);
  Bytes Data;
  // A refused write must leave no trace: "Kept" still holds its first byte, and "A" was not
  // created by any of the attempts.
  ASSERT_EQ(Get(u"Kept", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{1});
  EXPECT_EQ(Get(u"A", &Data), EFI_NOT_FOUND);
}

TEST_F(Variables, AppendsCreatesAndReplaces) {
  // Appending to a variable that does not exist creates it.
  ASSERT_EQ(Set(u"List", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, {1, 2}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"List", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_SUCCESS);
  // An append of nothing succeeds and leaves the value alone, whereas a plain write of size 0
  // would delete the variable.
  ASSERT_EQ(Set(u"List", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
  Bytes Data;
  UINT32 Attributes;
  ASSERT_EQ(Get(u"List", &Data, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Data, (Bytes{1, 2, 3}));
  // The append bit describes the write and is not stored, so the attributes read back are those
  // without it.
  EXPECT_EQ(Attributes, NV_BS_RT);
  ASSERT_EQ(Set(u"List", NV_BS_RT, {7}), EFI_SUCCESS);
  ASSERT_EQ(Get(u"List", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{7});
}

TEST_F(Variables, EnumeratesInCreationOrderAndGrowsTheNameBuffer) {
  const std::vector<std::u16string> Created = {u"Zeta", u"A", u"AVeryLongVariableNameThatNeedsAGrownBuffer", u"Mid"};
  // "Mid" is volatile and is created last. Volatile variables are listed after the non-volatile
  // ones, so here the expected list is the same as the order of creation.
  for (const auto& Name : Created) ASSERT_EQ(Set(Name, Name == u"Mid" ? BS : NV_BS_RT, {1}), EFI_SUCCESS);
  std::vector<std::u16string> Expected = {u"Zeta", u"A", u"AVeryLongVariableNameThatNeedsAGrownBuffer", u"Mid"};
  EXPECT_EQ(Names(), Expected);

  CHAR16 Small[2] = {0, 0};
  UINTN Size = sizeof(Small);
  EFI_GUID Guid{};
  // Past the store's own variables to the first of ours, then ask with a buffer too small.
  std::u16string Name = u"A";
  Guid = VENDOR;
  std::vector<CHAR16> Current(Name.begin(), Name.end());
  Current.push_back(0);
  Size = Current.size() * sizeof(CHAR16);
  // The buffer holds "A" and its NUL, 4 bytes, and the walk is asked for the name after it. That
  // name has 42 characters, so the size reported must be 42 * 2 + 2 = 86 bytes.
  std::vector<CHAR16> Buffer = Current;
  Size = Buffer.size() * sizeof(CHAR16);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Buffer.data(), &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Created[2].size() * 2 + 2);

  Size = sizeof(Small);
  // The 4 bytes contain no NUL. The service has to stop at the given size and refuse the name, not
  // look for its end beyond the array.
  CHAR16 NoTerminator[2] = {u'A', u'B'};
  EXPECT_EQ(Rt->GetNextVariableName(&Size, NoTerminator, &Guid), EFI_INVALID_PARAMETER);
  CHAR16 Unknown[] = u"Nobody";
  Size = sizeof(Unknown);
  // A name that is not in the store gives no place to continue from. The answer is
  // EFI_INVALID_PARAMETER, which a caller can tell from EFI_NOT_FOUND, the normal end of the list.
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextVariableName(nullptr, Unknown, &Guid), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, EnumerationVisitsEachVariableOnceWhileTheyAreRewritten) {
  std::vector<std::u16string> Created;
  for (int Index = 0; Index < 50; Index++) {
    // The two letters make 50 different names: index 27 gives "ItemBb". Odd indexes are
    // non-volatile and even ones volatile, so neighbours in creation order lie in different
    // groups.
    Created.push_back(u"Item" + std::u16string(1, char16_t(u'A' + Index % 26)) +
                      std::u16string(1, char16_t(u'a' + Index / 26)));
    ASSERT_EQ(Set(Created.back(), Index % 2 ? NV_BS_RT : BS, {UINT8(Index)}), EFI_SUCCESS);
  }
  // Rewrite every variable as the walk reaches it: the walk must neither repeat nor skip one.
  std::vector<std::u16string> Visited;
  std::vector<CHAR16> Buffer(64, 0);
  EFI_GUID Guid{};
  // The limit ends the test if the walk starts to go round in circles; the comparison of the
  // visited names then fails.
  for (int Steps = 0; Steps < 1000; Steps++) {
    UINTN Size = Buffer.size() * 2;
    const EFI_STATUS Status = Rt->GetNextVariableName(&Size, Buffer.data(), &Guid);
    if (Status == EFI_NOT_FOUND) break;
    ASSERT_EQ(Status, EFI_SUCCESS);
    // Variables of other vendors are passed over, but Buffer and Guid stay as returned, since they
    // are the position of the walk.
    if (!(Guid == VENDOR)) continue;
    Visited.push_back(Buffer.data());
    Bytes Data;
    UINT32 Attributes;
    ASSERT_EQ(Get(Visited.back(), &Data, &Attributes), EFI_SUCCESS);
    // The value grows from one byte to two. It goes back under the attributes just read, because a
    // write with other attributes would be refused.
    ASSERT_EQ(Set(Visited.back(), Attributes, {UINT8(Data[0] + 100), 1}), EFI_SUCCESS);
  }
  // Non-volatile variables come first, each group in creation order.
  std::vector<std::u16string> Expected;
  // Pass 1 collects the odd, non-volatile indexes and pass 0 the even, volatile ones.
  for (int Pass = 1; Pass >= 0; Pass--) {
    for (size_t Index = 0; Index < Created.size(); Index++) {
      if (int(Index % 2) == Pass) Expected.push_back(Created[Index]);
    }
  }
  EXPECT_EQ(Visited, Expected);
}

TEST_F(Variables, ReclaimsSpaceUnderChurnOfTwoRewrittenVariables) {
  Bytes Data;
  // The rounds write about 1.85 million bytes of data in all, for two variables that together
  // never hold more than 137 bytes. The writes go on succeeding only if the space of replaced
  // values is used again.
  for (int Round = 0; Round < 20000; Round++) {
    const Bytes Cwd = Pattern(40 + Round % 90, UINT8(Round));
    ASSERT_EQ(Set(u"cwd", BS, Cwd), EFI_SUCCESS) << "round " << Round;
    ASSERT_EQ(Set(u"lasterror", BS, Pattern(8, UINT8(Round * 3))), EFI_SUCCESS);
    // Reading back in every 997th round gives 21 checks, which keeps the test quick while still
    // sampling values written early and late.
    if (Round % 997 == 0) {
      ASSERT_EQ(Get(u"cwd", &Data), EFI_SUCCESS);
      ASSERT_EQ(Data, Cwd);
    }
  }
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"cwd", u"lasterror"}));
}

TEST_F(Variables, HoldsVariablesOf32KiBAndMore) {
  for (UINT32 Attributes : {BS, NV_BS_RT}) {
    for (size_t Size : {size_t(0x8000), size_t(0xF000)}) {
      // The seed is 0x80 or 0xF0, never the 1 of the second write, so reading the first value back
      // by mistake would show.
      const Bytes Big = Pattern(Size, UINT8(Size >> 8));
      ASSERT_EQ(Set(u"Big", Attributes, Big), EFI_SUCCESS);
      // A second write of the same size must find room while the first still stands.
      ASSERT_EQ(Set(u"Big", Attributes, Pattern(Size, 1)), EFI_SUCCESS);
      Bytes Data;
      ASSERT_EQ(Get(u"Big", &Data), EFI_SUCCESS);
      EXPECT_EQ(Data, Pattern(Size, 1));
      // The deletion gives the space back before the next, larger size is tried twice in the same
      // store.
      ASSERT_EQ(Set(u"Big", 0, {}), EFI_SUCCESS);
    }
  }
  // A value of 64 KiB is over the limit for a single variable. It is refused as an invalid
  // parameter, not as a lack of space.
  EXPECT_EQ(Set(u"Huge", BS, Bytes(0x10000, 1)), EFI_INVALID_PARAMETER);
  UINT64 Maximum, Remaining, Largest;
  ASSERT_EQ(Rt->QueryVariableInfo(NV_BS_RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_GE(Largest, 0x8000u);
  EXPECT_LE(Remaining, Maximum);
}

TEST_F(Variables, QueryVariableInfoChecksAttributesAndCountsSpace) {
  UINT64 Maximum, Remaining, Largest;
  EXPECT_EQ(Rt->QueryVariableInfo(0, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->QueryVariableInfo(EFI_VARIABLE_RUNTIME_ACCESS, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->QueryVariableInfo(NV_BS_RT | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, &Maximum, &Remaining, &Largest),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->QueryVariableInfo(NV_BS_RT, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Rt->QueryVariableInfo(NV_BS_RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  const UINT64 Before = Remaining;
  ASSERT_EQ(Set(u"Space", NV_BS_RT, Bytes(1000, 1)), EFI_SUCCESS);
  ASSERT_EQ(Rt->QueryVariableInfo(NV_BS_RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // The room left must fall by at least the 1000 data bytes; the record's header and name take
  // some more, hence an inequality.
  EXPECT_LE(Remaining + 1000, Before);
  ASSERT_EQ(Set(u"Space", NV_BS_RT, {}), EFI_SUCCESS);
  ASSERT_EQ(Rt->QueryVariableInfo(NV_BS_RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // The space of a deleted variable counts as free at once, with no other write needed in between.
  EXPECT_EQ(Remaining, Before);
}

TEST_F(Variables, ThousandsOfVariablesAreEachFoundAndEnumeratedOnce) {
  // Three letters serve as digits in base 26, the lowest first, so names stay unique up to 3000:
  // index 2999 gives "VariableJLE".
  auto NameOf = [](int Index) {
    return u"Variable" + std::u16string(1, char16_t(u'A' + Index % 26)) +
           std::u16string(1, char16_t(u'A' + Index / 26 % 26)) + std::u16string(1, char16_t(u'A' + Index / 676));
  };
  for (int Index = 0; Index < 3000; Index++)
    ASSERT_EQ(Set(NameOf(Index), Index % 2 ? NV_BS_RT : BS, {UINT8(Index), 2, 3, UINT8(Index >> 8)}), EFI_SUCCESS);
  for (int Index = 0; Index < 3000; Index++) {
    Bytes Data;
    ASSERT_EQ(Get(NameOf(Index), &Data), EFI_SUCCESS) << Index;
    // The data carries both bytes of the index, so a look-up that lands on another variable's
    // record is noticed, even one whose index is 256 away.
    EXPECT_EQ(Data, Bytes({UINT8(Index), 2, 3, UINT8(Index >> 8)})) << Index;
  }
  EXPECT_EQ(Names().size(), 3000u);
}

// The index is open addressing with linear probes: a look-up (found or not) visits slots from the key's own
// until it meets its record or an empty slot, so the longest run of slots in use bounds what any look-up visits.
UINT32 LongestProbeRun(const VARIABLE_STORE& Store) {
  UINT32 Longest = 0, Run = 0;
  // Twice round, for a run that wraps from the last slot to the first.
  for (UINT32 Step = 0; Step < 2 * Store.SlotCount; Step++) {
    // A slot of 0 is empty and ends a run. Slots of removed variables are not 0 and count as in
    // use, because a look-up has to step over them too.
    Run = Store.Slots[Step % Store.SlotCount] == 0 ? 0 : Run + 1;
    // With 8 slots of which 6, 7 and 0 are in use, the first round sees runs of 1 and 2 and the
    // second joins them to 3. A completely full index would count to twice its size, so the run is
    // capped at SlotCount.
    Longest = std::max(Longest, std::min(Run, Store.SlotCount));
  }
  return Longest;
}

TEST(VariableIndex, ALookUpVisitsAFewSlotsHoweverManyVariablesTheStoreHolds) {
  FakeBootServices Fake;
  UINT64 Order = 1;
  VARIABLE_STORE Store{};
  ASSERT_EQ(VarStoreCreate(&Store, VARIABLE_BANK_SIZE, &Order), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (int Index = 0; Index < 3000; Index++)
    Names.push_back(u"V" + std::u16string(1, char16_t(u'A' + Index % 26)) +
                    std::u16string(1, char16_t(u'A' + Index / 26 % 26)) +
                    std::u16string(1, char16_t(u'A' + Index / 676)));
  auto Key = [&](int Index) {
    // The key borrows the characters of Names, so that vector must not change while a key is in
    // use. NameSize is in bytes and includes the NUL: "VAAA" gives 10.
    return VARIABLE_KEY{.Name = Names[Index].c_str(), .NameSize = (Names[Index].size() + 1) * 2, .Guid = &VENDOR};
  };
  auto Write = [&](int Index) {
    const UINT8 Data[4] = {UINT8(Index), UINT8(Index >> 8), 3, 4};
    const VARIABLE_CONTENT Content = {.Attributes = NV_BS_RT, .TimeStamp = nullptr, .Append = false, .Data = Data};
    // The look-up tells the write which record it replaces. It gives 0 for a variable that does
    // not exist yet, which is the case for each first write here.
    return VarStoreWrite(&Store, Key(Index), VarStoreFind(&Store, Key(Index)), Content);
  };
  // Each variable is found at its own record, which holds its data.
  auto FoundAll = [&](int From, int To) {
    for (int Index = From; Index < To; Index++) {
      // Offset 0 means not found and has to be tested before the record's data is touched.
      const UINT32 Offset = VarStoreFind(&Store, Key(Index));
      if (Offset == 0 || VarStoreRecordData(&Store, Offset)[0] != UINT8(Index) ||
          VarStoreRecordData(&Store, Offset)[1] != UINT8(Index >> 8))
        return false;
    }
    return true;
  };

  for (int Index = 0; Index < 100; Index++) ASSERT_EQ(Write(Index), EFI_SUCCESS);
  EXPECT_TRUE(FoundAll(0, 100));
  // Measured only to be reported beside the figure for 3000 variables. The test sets no bound on
  // it, as the fixed limit of 64 slots applies to the full store.
  const UINT32 Few = LongestProbeRun(Store);
  for (int Index = 100; Index < 3000; Index++) ASSERT_EQ(Write(Index), EFI_SUCCESS);
  EXPECT_TRUE(FoundAll(0, 3000));
  const UINT32 Many = LongestProbeRun(Store);
  RecordProperty("LongestProbeRun",
                 std::to_string(Few) + " with 100 variables, " + std::to_string(Many) + " with 3000");
  EXPECT_LE(Many, 64u) << "a look-up among 3000 variables may visit " << Many << " slots";

  // Deleted variables leave removed slots behind, which lengthen the runs until the index is rebuilt.
  for (int Index = 0; Index < 2500; Index++)
    ASSERT_EQ(VarStoreDelete(&Store, VarStoreFind(&Store, Key(Index))), EFI_SUCCESS);
  // After 2500 deletions, removed slots may make up at most a quarter of the index. This bounds
  // how far they can stretch the runs, so the limit of 64 slots must still hold below.
  EXPECT_LE(Store.RemovedSlots, Store.SlotCount / 4);
  EXPECT_EQ(VarStoreFind(&Store, Key(0)), 0u);
  EXPECT_TRUE(FoundAll(2500, 3000));
  EXPECT_LE(LongestProbeRun(Store), 64u);
  VarStoreDestroy(&Store);
}

// A store on a flash medium, mounted as a start mounts it, for tests that damage the medium between mounts.
class MountedStore {
 public:
  // The tests give a medium of two such banks, so that a reclaim has another bank to copy into.
  static constexpr UINT32 BANK = 4 * VARIABLE_STORE_BLOCK_SIZE;
  // Creates the store in memory and then attaches it to the medium. Flash is owned by the test and
  // outlives this object, so a second MountedStore on the same Flash behaves like the next start.
  explicit MountedStore(MemoryFlash& Flash) {
    EXPECT_EQ(VarStoreCreate(&Store, BANK, &Order), EFI_SUCCESS);
    EXPECT_EQ(VarStoreAttach(&Store, Flash.Storage()), EFI_SUCCESS);
  }
  ~MountedStore() { VarStoreDestroy(&Store); }
  static VARIABLE_KEY Key(const char16_t* Name) {
    return {.Name = Name, .NameSize = (std::char_traits<char16_t>::length(Name) + 1) * 2, .Guid = &VENDOR};
  }
  EFI_STATUS Write(const char16_t* Name) {
    const UINT8 Data[2] = {1, 2};
    const VARIABLE_CONTENT Content = {.Attributes = NV_BS_RT, .TimeStamp = nullptr, .Append = false, .Data = Data};
    return VarStoreWrite(&Store, Key(Name), VarStoreFind(&Store, Key(Name)), Content);
  }
  // Gives 0 when the variable is absent. Otherwise it is an offset within the bank, to which
  // OnMedium adds the start of the active bank.
  UINT32 Find(const char16_t* Name) { return VarStoreFind(&Store, Key(Name)); }
  // Where a variable's record lies on the medium.
  UINT64 OnMedium(const char16_t* Name) { return UINT64(Store.ActiveBank) * BANK + Find(Name); }
  // The names met by a walk in creation order.
  std::vector<std::u16string> Walk() {
    std::vector<std::u16string> Names;
    // The limit of 10 names stops a walk that would go round for ever. No test here stores more
    // than two variables, so a correct walk never reaches it.
    for (UINT32 At = VarStoreFirst(&Store); At != 0 && Names.size() < 10; At = VarStoreNext(&Store, At))
      Names.push_back(VarStoreRecordName(&Store, At));
    return Names;
  }

  UINT64 Order = 1;
  VARIABLE_STORE Store{};
};

void PutOrder(MemoryFlash& Flash, UINT64 Record, UINT64 Order) {
  // Changes the bytes of the medium directly, not through its Write routine. It can therefore set
  // bits that flash could not, and it adds nothing to the counts of writes or of bits set. Record
  // is counted from the start of the medium.
  memcpy(Flash.Bytes.data() + Record + offsetof(VARIABLE_RECORD_HEADER, Order), &Order, sizeof(Order));
}

// Orders that a damaged medium gives: one at the top of the range, after which a new variable's order is lower
// than an older one's; and two added copies of one variable with the orders of two different places.
TEST(VariableIndex, ADamagedMediumsOrdersNeitherBringBackADeletedVariableNorListOneTwice) {
  FakeBootServices Fake;
  {
    SCOPED_TRACE("an order at the top");
    MemoryFlash Flash(2 * MountedStore::BANK);
    {
      MountedStore Mounted(Flash);
      ASSERT_EQ(Mounted.Write(u"Top"), EFI_SUCCESS);
      // The mounted store is gone at the end of this block, so it is the next mount that meets the
      // changed order.
      PutOrder(Flash, Mounted.OnMedium(u"Top"), ~UINT64(0));
    }
    {
      MountedStore Mounted(Flash);
      ASSERT_EQ(Mounted.Write(u"New"), EFI_SUCCESS);
      // "New" was written later but is listed first, because the walk goes by the order numbers
      // and not by the position in the bank.
      EXPECT_EQ(Mounted.Walk(), (std::vector<std::u16string>{u"New", u"Top"}));
      ASSERT_EQ(VarStoreDelete(&Mounted.Store, Mounted.Find(u"New")), EFI_SUCCESS);
      EXPECT_EQ(Mounted.Walk(), std::vector<std::u16string>{u"Top"});
      // The reclaim copies the live records to the other bank. The mount after it must find "Top"
      // there and no trace of the deleted "New".
      ASSERT_EQ(VarStoreReclaim(&Mounted.Store), EFI_SUCCESS);
    }
    MountedStore Mounted(Flash);
    EXPECT_EQ(Mounted.Find(u"New"), 0u) << "the deleted variable came back";
    EXPECT_EQ(Mounted.Walk(), std::vector<std::u16string>{u"Top"});
  }
  {
    SCOPED_TRACE("two added copies");
    MemoryFlash Flash(2 * MountedStore::BANK);
    UINT64 Old = 0;
    {
      MountedStore Mounted(Flash);
      ASSERT_EQ(Mounted.Write(u"Twin"), EFI_SUCCESS);
      // The offset has to be noted before "Twin" is written again, since afterwards OnMedium would
      // give the newer copy.
      Old = Mounted.OnMedium(u"Twin");
      ASSERT_EQ(Mounted.Write(u"Middle"), EFI_SUCCESS);
      ASSERT_EQ(Mounted.Write(u"Twin"), EFI_SUCCESS);
    }
    // The replaced copy added again, with an order after the variable written between the two copies.
    Flash.Bytes[Old + offsetof(VARIABLE_RECORD_HEADER, State)] = VARIABLE_STATE_ADDED;
    // The counter starts at 1 and "Twin" and "Middle" are the first two variables, so 3 puts the
    // old copy after "Middle" while the newer copy keeps its place before it. The walk must still
    // list "Twin" once, at that first place.
    PutOrder(Flash, Old, 3);
    MountedStore Mounted(Flash);
    EXPECT_EQ(Mounted.Walk(), (std::vector<std::u16string>{u"Twin", u"Middle"}));
  }
}

TEST_F(Variables, LocksTakeEffectAtTheEndOfDxe) {
  auto* Lock = static_cast<VARIABLE_LOCK_PROTOCOL*>(Fake_->Protocol(VARIABLE_LOCK_PROTOCOL_GUID));
  ASSERT_NE(Lock, nullptr);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"Locked", &VENDOR), EFI_SUCCESS);
  // Asking twice for the same lock is no error, and a lock may also name a variable that does not
  // exist yet. Such a lock later prevents its creation.
  EXPECT_EQ(Lock->RequestToLock(Lock, u"Locked", &VENDOR), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"NotYetThere", &VENDOR), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"", &VENDOR), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lock->RequestToLock(Lock, nullptr, &VENDOR), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Locked", NV_BS_RT, {1}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Locked", NV_BS_RT, {2}), EFI_SUCCESS);
  // Until this event the locked variable can still be written. From here on its value is fixed at
  // {2}, and a deletion is refused like a write.
  Fake_->SignalGroup(END_OF_DXE);
  EXPECT_EQ(Set(u"Locked", NV_BS_RT, {3}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Locked", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"NotYetThere", BS, {3}), EFI_WRITE_PROTECTED);
  // A lock holds for the name together with the vendor, so the same name under another vendor
  // stays writable.
  EXPECT_EQ(Set(u"Locked", NV_BS_RT, {3}, OTHER_VENDOR), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestToLock(Lock, u"Later", &VENDOR), EFI_ACCESS_DENIED);
  Bytes Data;
  ASSERT_EQ(Get(u"Locked", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{2});
}

TEST_F(Variables, ServicesRunAtNotifyAndRestoreTheCallersPriority) {
  Fake_->SystemTable.BootServices->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Set(u"AtNotify", BS, {1}), EFI_SUCCESS);
  Bytes Data;
  EXPECT_EQ(Get(u"AtNotify", &Data), EFI_SUCCESS);
  // The services have to put back the level they were called at, whether that was TPL_NOTIFY here
  // or TPL_APPLICATION further down.
  EXPECT_EQ(Fake_->Tpl, TPL_NOTIFY);
  Fake_->SystemTable.BootServices->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Set(u"AtApplication", BS, {1}), EFI_SUCCESS);
  EXPECT_EQ(Fake_->Tpl, TPL_APPLICATION);
  // The highest level reached is TPL_NOTIFY, so no call went above it.
  EXPECT_EQ(Fake_->HighestTpl, TPL_NOTIFY);
}

TEST_F(Variables, AtRuntimeOnlyRuntimeVariablesShowAndOnlyNonVolatileOnesChange) {
  ASSERT_EQ(Set(u"BootOnly", NV_BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Both", NV_BS_RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"VolatileRt", BS_RT, {1}), EFI_SUCCESS);
  // From this event on the services behave as they do for a running operating system: "BootOnly"
  // can no longer be read, listed or deleted, and a deletion reports it as not found.
  Fake_->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  Bytes Data;
  EXPECT_EQ(Get(u"BootOnly", &Data), EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"Both", &Data), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Both", NV_BS_RT, {2}), EFI_SUCCESS);
  // Rewriting a volatile variable at runtime is an invalid parameter, while deleting it is
  // reported as write protected. Callers see two different codes for the same rule.
  EXPECT_EQ(Set(u"VolatileRt", BS_RT, {2}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"VolatileRt", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"BootOnly", 0, {}), EFI_NOT_FOUND);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Both", u"VolatileRt"}));
  UINT64 Maximum, Remaining, Largest;
  EXPECT_EQ(Rt->QueryVariableInfo(BS_RT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Rt->QueryVariableInfo(NV_BS, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

// The descriptor of a time-based authenticated write, with an empty certificate of the right type.
Bytes Authenticated(UINT16 Year, const Bytes& Payload) {
  // The 40 bytes are a 16-byte time stamp and a 24-byte certificate header that ends in its type
  // GUID; the payload follows at offset 40. The year is stored low byte first, so 2024 becomes
  // 0xE8, 0x07.
  Bytes Data(40, 0);
  Data[0] = UINT8(Year);
  Data[1] = UINT8(Year >> 8);
  Data[2] = 1;    // month
  Data[3] = 1;    // day
  // The length covers the certificate header alone, which means that no signature follows it. An
  // empty payload after it makes the write a deletion.
  Data[16] = 24;  // certificate length
  Data[20] = 0x00;
  Data[21] = 0x02;
  Data[22] = 0xF1;
  Data[23] = 0x0E;
  const UINT8 Pkcs7[16] = {0x9d, 0xd2, 0xaf, 0x4a, 0xdf, 0x68, 0xee, 0x49,
                           0x8a, 0xa9, 0x34, 0x7d, 0x37, 0x56, 0x65, 0xa7};
  std::copy(std::begin(Pkcs7), std::end(Pkcs7), Data.begin() + 24);
  Data.insert(Data.end(), Payload.begin(), Payload.end());
  return Data;
}

TEST_F(Variables, AuthenticatedWritesPassOnlyInSetupOrCustomMode) {
  Bytes Data;
  ASSERT_EQ(Get(u"SetupMode", &Data, nullptr, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{1});
  EXPECT_EQ(Set(u"PK", NV_BS_RT, {1, 2}, GLOBAL), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"KEK", NV_BS_RT | AUTH, {1, 2, 3}, GLOBAL), EFI_SECURITY_VIOLATION);  // no descriptor
  // KEK is written before PK because the store is still in setup mode. Enrolling PK ends that
  // mode, as the change of SetupMode from 1 to 0 shows.
  ASSERT_EQ(Set(u"KEK", NV_BS_RT | AUTH, Authenticated(2024, {7}), GLOBAL), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2024, {1, 2}), GLOBAL), EFI_SUCCESS);
  ASSERT_EQ(Get(u"PK", &Data, nullptr, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Data, (Bytes{1, 2}));
  ASSERT_EQ(Get(u"SetupMode", &Data, nullptr, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{0});
  // User mode: nothing can be verified, so nothing passes.
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2025, {3}), IMAGE_SECURITY), EFI_SECURITY_VIOLATION);
  // Custom mode waives the signature, but not the time stamp order: a replacement may come in the same second,
  // never earlier.
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {1}, CUSTOM_MODE), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2025, {4}), IMAGE_SECURITY), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2025, {3}), IMAGE_SECURITY), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2024, {5}), IMAGE_SECURITY), EFI_SECURITY_VIOLATION);
  // The year 2020 lies before the stored 2025, yet the append passes: the order of time stamps is
  // enforced for replacements only. The result is the old {3} followed by {4}.
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH | EFI_VARIABLE_APPEND_WRITE, Authenticated(2020, {4}), IMAGE_SECURITY),
            EFI_SUCCESS);
  ASSERT_EQ(Get(u"db", &Data, nullptr, IMAGE_SECURITY), EFI_SUCCESS);
  EXPECT_EQ(Data, (Bytes{3, 4}));
  // The empty payload deletes PK, and SetupMode goes back to 1 without a restart.
  EXPECT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2030, {}), GLOBAL), EFI_SUCCESS);
  ASSERT_EQ(Get(u"SetupMode", &Data, nullptr, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{1});
  EXPECT_EQ(Set(u"SecureBoot", BS_RT, {1}, GLOBAL), EFI_WRITE_PROTECTED);
  Bytes Broken = Authenticated(2031, {1});
  // The certificate claims 200 bytes where the whole data has 41. The store is in setup mode again
  // and asks for no signature, so the malformed length alone causes the refusal.
  Broken[16] = 200;  // a certificate longer than the data
  EXPECT_EQ(Set(u"KEK", NV_BS_RT | AUTH, Broken, GLOBAL), EFI_SECURITY_VIOLATION);
}

class NonVolatileVariables : public Variables {
 protected:
  // Installs nothing, so that each test can first prepare its medium. Rt stays null until the test
  // calls Install, which has to come before any use of Set, Get or Names.
  void SetUp() override {}
  // Belongs to the test object and not to the fake firmware, so its bytes remain through each
  // further Install. The store finds them again as it would after a reset.
  MemoryFlash Flash{VARIABLE_STORE_SIZE};
};

constexpr EFI_GUID SECURE_BOOT_ENABLE = {0xf0a30bc7, 0xaf08, 0x4556, {0x99, 0xc4, 0x00, 0x10, 0x09, 0xc9, 0x3a, 0x44}};

// The one-byte values of the mode variables, in the order SetupMode, SecureBoot, AuditMode, DeployedMode.
Bytes Modes(Variables& Test) {
  Bytes All;
  for (const auto* Name : {u"SetupMode", u"SecureBoot", u"AuditMode", u"DeployedMode"}) {
    // A failed read leaves 0xEE in place, which matches neither 0 nor 1 in the expected lists.
    // Size is set afresh for each name because the call writes to it.
    UINT8 Value = 0xEE;
    UINTN Size = 1;
    EXPECT_EQ(Test.Rt->GetVariable(Name, &GLOBAL, nullptr, &Size, &Value), EFI_SUCCESS) << int(All.size());
    All.push_back(Value);
  }
  return All;
}

TEST_F(NonVolatileVariables, SecureBootComesOnAtTheResetAfterAPkIsEnrolledAndCustomModeEndsThere) {
  Install(Flash.Storage());
  EXPECT_EQ(Modes(*this), (Bytes{1, 0, 0, 0}));
  Bytes Data;
  EXPECT_EQ(Get(u"SecureBootEnable", &Data, nullptr, SECURE_BOOT_ENABLE), EFI_NOT_FOUND);
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2024, {1, 2}), GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Modes(*this), (Bytes{0, 0, 0, 0}));  // on only from the next boot
  UINT32 Attributes = 0;
  // Enrolling PK creates SecureBootEnable with the value 1. SecureBoot itself still reads 0 until
  // the services are installed again.
  ASSERT_EQ(Get(u"SecureBootEnable", &Data, &Attributes, SECURE_BOOT_ENABLE), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{1});
  EXPECT_EQ(Attributes, NV_BS);
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {1}, CUSTOM_MODE), EFI_SUCCESS);

  // The restart turns SecureBoot on and sets CustomMode back to 0, although the 1 was written as a
  // non-volatile variable. The unsigned write of db below is refused for that reason.
  Install(Flash.Storage());
  EXPECT_EQ(Modes(*this), (Bytes{0, 1, 0, 0}));
  ASSERT_EQ(Get(u"CustomMode", &Data, nullptr, CUSTOM_MODE), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{0});
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2025, {3}), IMAGE_SECURITY), EFI_SECURITY_VIOLATION);

  // The switch is an ordinary one-byte write before the operating system runs, and like the
  // enrolment it takes effect at the next installation.
  ASSERT_EQ(Set(u"SecureBootEnable", NV_BS, {0}, SECURE_BOOT_ENABLE), EFI_SUCCESS);
  Install(Flash.Storage());
  EXPECT_EQ(Modes(*this), (Bytes{0, 0, 0, 0}));

  // Deleting PK (in custom mode) returns to setup mode at once.
  ASSERT_EQ(Set(u"SecureBootEnable", NV_BS, {1}, SECURE_BOOT_ENABLE), EFI_SUCCESS);
  Install(Flash.Storage());
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {1}, CUSTOM_MODE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2030, {}), GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Modes(*this), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(Get(u"SecureBootEnable", &Data, nullptr, SECURE_BOOT_ENABLE), EFI_NOT_FOUND);
}

TEST_F(Variables, AnOperatingSystemCannotEnterCustomModeNorUseIt) {
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2024, {1}), GLOBAL), EFI_SUCCESS);
  // These writes come before the end of boot services and break the required form: a wrong
  // attribute set, a value other than 0 or 1, two bytes instead of one, or an append.
  const struct {
    const char16_t* Name;
    const EFI_GUID& Guid;
    UINT32 Attributes;
    Bytes Data;
    EFI_STATUS Expected;
  } Refused[] = {
      {u"CustomMode", CUSTOM_MODE, NV_BS_RT, {1}, EFI_INVALID_PARAMETER},
      {u"CustomMode", CUSTOM_MODE, NV_BS, {2}, EFI_INVALID_PARAMETER},
      {u"CustomMode", CUSTOM_MODE, NV_BS, {1, 0}, EFI_INVALID_PARAMETER},
      {u"SecureBootEnable", SECURE_BOOT_ENABLE, NV_BS | EFI_VARIABLE_APPEND_WRITE, {1}, EFI_INVALID_PARAMETER},
      {u"AuditMode", GLOBAL, NV_BS_RT, {1}, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Refused) EXPECT_EQ(Set(Case.Name, Case.Attributes, Case.Data, Case.Guid), Case.Expected);
  // Custom mode is entered legitimately before the operating system starts. The writes of db after
  // the event show that it no longer waives the signature there.
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {1}, CUSTOM_MODE), EFI_SUCCESS);
  Fake_->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_EQ(Set(u"db", NV_BS_RT | AUTH, Authenticated(2025, {3}), IMAGE_SECURITY), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"db", NV_BS_RT, {3}, IMAGE_SECURITY), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"CustomMode", NV_BS_RT, {1}, CUSTOM_MODE), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"SecureBootEnable", NV_BS_RT, {0}, SECURE_BOOT_ENABLE), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"DeployedMode", BS_RT, {1}, GLOBAL), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, AuditAndDeployedModesMoveOnlyAlongTheirTransitions) {
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2024, {1}), GLOBAL), EFI_SUCCESS);
  ASSERT_EQ(Set(u"DeployedMode", BS_RT, {1}, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Modes(*this), (Bytes{0, 0, 0, 1}));
  // In deployed mode neither variable can be changed by a plain write. Only custom mode, entered
  // next, allows the way back to user mode.
  EXPECT_EQ(Set(u"AuditMode", BS_RT, {1}, GLOBAL), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"DeployedMode", BS_RT, {0}, GLOBAL), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {1}, CUSTOM_MODE), EFI_SUCCESS);
  ASSERT_EQ(Set(u"DeployedMode", BS_RT, {0}, GLOBAL), EFI_SUCCESS);
  // Custom mode is left again so that the remaining transitions are tested without its help.
  ASSERT_EQ(Set(u"CustomMode", NV_BS, {0}, CUSTOM_MODE), EFI_SUCCESS);
  // Audit mode removes PK; a PK enrolled there leads to deployed mode.
  ASSERT_EQ(Set(u"AuditMode", BS_RT, {1}, GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Modes(*this), (Bytes{1, 0, 1, 0}));
  Bytes Data;
  EXPECT_EQ(Get(u"PK", &Data, nullptr, GLOBAL), EFI_NOT_FOUND);
  // Audit mode cannot be left by writing 0. Enrolling a new PK is the way out, and it ends in
  // deployed mode, not in user mode.
  EXPECT_EQ(Set(u"AuditMode", BS_RT, {0}, GLOBAL), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Set(u"PK", NV_BS_RT | AUTH, Authenticated(2025, {2}), GLOBAL), EFI_SUCCESS);
  EXPECT_EQ(Modes(*this), (Bytes{0, 0, 0, 1}));
}

TEST_F(NonVolatileVariables, SurviveAReinstallInTheirOrderAndVolatileOnesDoNot) {
  Install(Flash.Storage());
  ASSERT_EQ(InstallStatus, EFI_SUCCESS);
  for (const auto* Name : {u"Third", u"First", u"Second"}) ASSERT_EQ(Set(Name, NV_BS_RT, Pattern(300, 1)), EFI_SUCCESS);
  // The newest record of "First" is now written after that of "Second". The list must still show
  // "First" in second place, because a rewrite keeps the variable's place in the order.
  ASSERT_EQ(Set(u"First", NV_BS_RT, {9}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Fleeting", BS, {1}), EFI_SUCCESS);
  Install(Flash.Storage());
  ASSERT_EQ(InstallStatus, EFI_SUCCESS);
  Bytes Data;
  ASSERT_EQ(Get(u"First", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{9});
  EXPECT_EQ(Get(u"Fleeting", &Data), EFI_NOT_FOUND);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Third", u"First", u"Second"}));
  // A variable created after the restart must come last, so the order numbers have to continue
  // from those found on the medium.
  ASSERT_EQ(Set(u"Later", NV_BS_RT, {1}), EFI_SUCCESS);
  EXPECT_EQ(Names().back(), u"Later");
  EXPECT_EQ(Flash.SetBitWrites, 0);
}

TEST_F(NonVolatileVariables, ReclaimsAcrossBanksWithoutSettingBitsAndKeepsEverything) {
  Install(Flash.Storage());
  for (int Round = 0; Round < 3000; Round++) {
    ASSERT_EQ(Set(u"BootOrder", NV_BS_RT, Pattern(200 + Round % 50, UINT8(Round))), EFI_SUCCESS) << Round;
    ASSERT_EQ(Set(u"Timeout", NV_BS_RT, {UINT8(Round)}), EFI_SUCCESS);
  }
  EXPECT_EQ(Flash.SetBitWrites, 0);
  Install(Flash.Storage());
  Bytes Data;
  ASSERT_EQ(Get(u"BootOrder", &Data), EFI_SUCCESS);
  // The last round is 2999: 200 + 49 = 249 bytes with the seed 2999 modulo 256 = 183.
  EXPECT_EQ(Data, Pattern(200 + 2999 % 50, UINT8(2999)));
  ASSERT_EQ(Get(u"Timeout", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, Bytes{UINT8(2999)});
}

TEST_F(NonVolatileVariables, APowerCutLeavesTheOldValueOrTheNewOne) {
  // Fill the bank up to just short of a reclaim, so that the cuts below land in the copy to the other bank too.
  Install(Flash.Storage());
  // The first loop runs until an erase shows that a reclaim has happened. That gives a freshly
  // compacted bank as a known start, and the 725 rounds after it bring the bank close to the next
  // reclaim.
  const int Erased = Flash.Erases;
  for (int Round = 0; Flash.Erases == Erased; Round++)
    ASSERT_EQ(Set(u"Filler", NV_BS_RT, Pattern(280, UINT8(Round))), EFI_SUCCESS);
  for (int Round = 0; Round < 725; Round++)
    ASSERT_EQ(Set(u"Filler", NV_BS_RT, Pattern(280, UINT8(Round))), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Target", NV_BS_RT, Pattern(100, 1)), EFI_SUCCESS);
  const std::vector<UINT8> Image = Flash.Bytes;
  auto Churn = [&] {
    // The loop stops once the medium is dead. The statuses are ignored, since the write hit by the
    // cut is expected to fail.
    for (int Round = 0; Round < 60 && !Flash.Dead(); Round++) {
      Set(u"Filler", NV_BS_RT, Pattern(280, UINT8(Round + 100)));
      Set(u"Target", NV_BS_RT, Pattern(100, UINT8(Round + 2)));
      Set(u"Created" + std::u16string(1, char16_t(u'A' + Round)), NV_BS_RT, {1});
    }
  };
  // A run without a cut shows how many writes come before the churn reclaims into the other bank.
  Install(Flash.Storage());
  // The flash still equals Image here, so this run starts from the same bytes as each run with a
  // cut.
  const int WritesBefore = Flash.Writes, ErasesBefore = Flash.Erases;
  int WritesToReclaim = -1;
  for (int Round = 0; Round < 60 && WritesToReclaim < 0; Round++) {
    Set(u"Filler", NV_BS_RT, Pattern(280, UINT8(Round + 100)));
    Set(u"Target", NV_BS_RT, Pattern(100, UINT8(Round + 2)));
    Set(u"Created" + std::u16string(1, char16_t(u'A' + Round)), NV_BS_RT, {1});
    if (Flash.Erases != ErasesBefore) WritesToReclaim = Flash.Writes - WritesBefore;
  }
  // The 725 rounds above depend on the sizes of the bank and of a record. If those change so much
  // that 60 rounds no longer reach a reclaim, this line fails instead of letting the test pass
  // without covering one.
  ASSERT_GT(WritesToReclaim, 0) << "the churn never reached a reclaim";
  // The count is taken after a whole round and so includes the writes of the reclaim. The 6 extra
  // cuts reach a little beyond it.
  for (int Cut = 0; Cut < WritesToReclaim + 6; Cut++) {
    SCOPED_TRACE(testing::Message() << "power cut after " << Cut << " writes");
    Flash.Bytes = Image;
    Flash.PowerOn();
    Install(Flash.Storage());
    Flash.CutPowerAfter(Cut);
    Churn();
    ASSERT_TRUE(Flash.Dead());
    Flash.PowerOn();
    Install(Flash.Storage());
    ASSERT_EQ(InstallStatus, EFI_SUCCESS);
    Bytes Data;
    ASSERT_EQ(Get(u"Target", &Data), EFI_SUCCESS);
    bool Known = false;
    // Image holds "Target" with seed 1 and the churn writes seeds 2 to 61, so these are all the
    // values that may be found. Any other content is a mixture or a damaged value.
    for (int Seed = 1; Seed < 62; Seed++) Known |= Data == Pattern(100, UINT8(Seed));
    EXPECT_TRUE(Known);
    ASSERT_EQ(Get(u"Filler", &Data), EFI_SUCCESS);
    EXPECT_EQ(Data.size(), 280u);
    const auto All = Names();
    EXPECT_EQ(std::count(All.begin(), All.end(), u"Target"), 1);
    EXPECT_EQ(Set(u"AfterCut", NV_BS_RT, {1}), EFI_SUCCESS);
    EXPECT_EQ(Flash.SetBitWrites, 0);
  }
}

TEST_F(NonVolatileVariables, ACorruptOrForeignStoreIsRebuiltNeverReadPastItsEnd) {
  Install(Flash.Storage());
  ASSERT_EQ(Set(u"Before", NV_BS_RT, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Damaged", NV_BS_RT, {2}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"After", NV_BS_RT, {3}), EFI_SUCCESS);
  const std::vector<UINT8> Image = Flash.Bytes;
  // The second record starts after the first: header, "Before" (14 bytes) and one data byte, aligned.
  const size_t Second = VARIABLE_RECORDS_OFFSET + VarStoreRecordSize(14, 1);
  // Damage to the second record must leave "Before", which lies in front of it, readable. Damage
  // to the volume or store header costs the whole bank, so "Before" is gone and an empty store
  // takes its place. "Damaged" takes 16 bytes with its NUL, so offset 14 in its name is that NUL.
  const struct {
    const char* What;
    size_t Offset;
    std::vector<UINT8> Bytes;
    bool BeforeSurvives;
  } Damages[] = {
      {"name size beyond the bank", Second + 8, {0xF0, 0xFF, 0xFF, 0x7F}, true},
      {"data size beyond the bank", Second + 12, {0x00, 0x00, 0x00, 0x80}, true},
      {"broken start id", Second, {0x12, 0x34}, true},
      {"name without its NUL", Second + sizeof(VARIABLE_RECORD_HEADER) + 14, {0x41, 0x00}, true},
      {"volume header checksum", 0x32, {0x01}, false},
      {"store signature", 0x48, {0x00}, false},
  };
  for (const auto& Damage : Damages) {
    SCOPED_TRACE(Damage.What);
    Flash.Bytes = Image;
    // The other bank is erased, so nothing stands in for the damaged one.
    for (size_t Index = 0; Index < Damage.Bytes.size(); Index++)
      Flash.Bytes[Damage.Offset + Index] = Damage.Bytes[Index];
    Install(Flash.Storage());
    EXPECT_EQ(InstallStatus, EFI_SUCCESS);
    Bytes Data;
    EXPECT_EQ(Get(u"Before", &Data) == EFI_SUCCESS, Damage.BeforeSurvives);
    // Whatever was damaged, the store must accept a new variable and still have it after another
    // restart.
    EXPECT_EQ(Set(u"Fresh", NV_BS_RT, {4}), EFI_SUCCESS);
    Install(Flash.Storage());
    EXPECT_EQ(Get(u"Fresh", &Data), EFI_SUCCESS);
  }
  // Random bytes and a medium too small for two banks.
  Flash.Bytes.assign(Flash.Bytes.size(), 0x5A);
  Install(Flash.Storage());
  EXPECT_EQ(InstallStatus, EFI_SUCCESS);
  EXPECT_EQ(Names().size(), 0u);
  // With 8 KiB the medium cannot hold the store and the installation reports an error. The
  // services must work all the same, holding non-volatile variables in memory.
  MemoryFlash Tiny(0x2000);
  Install(Tiny.Storage());
  EXPECT_TRUE(EFI_ERROR(InstallStatus));
  EXPECT_EQ(Set(u"InMemory", NV_BS_RT, {1}), EFI_SUCCESS);
}

TEST_F(NonVolatileVariables, TheChangeToVirtualAddressesConvertsEveryKeptPointer) {
  FakeCfiPart Part(VARIABLE_STORE_SIZE, 0x1000);
  CFI_FLASH Cfi;
  ASSERT_EQ(CfiFlashOpen(&Cfi, Part.Bus()), EFI_SUCCESS);
  Install(&Cfi.Storage);
  auto* Lock = static_cast<VARIABLE_LOCK_PROTOCOL*>(Fake_->Protocol(VARIABLE_LOCK_PROTOCOL_GUID));
  ASSERT_EQ(Lock->RequestToLock(Lock, u"Locked", &VENDOR), EFI_SUCCESS);
  Fake_->SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  Fake_->SignalGroup(EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);
  // The list of pointers the firmware asked to have converted. A stored pointer missing from it
  // would still hold its old physical address once the operating system has switched to virtual
  // ones.
  const auto& Converted = Fake_->Converted();
  auto Has = [&](const void* Pointer) {
    return std::find(Converted.begin(), Converted.end(), Pointer) != Converted.end();
  };
  EXPECT_TRUE(Has(Cfi.Bus.Context));
  EXPECT_TRUE(Has(reinterpret_cast<void*>(Cfi.Bus.Read8)));
  EXPECT_TRUE(Has(reinterpret_cast<void*>(Cfi.Storage.Write)));
  EXPECT_TRUE(Has(&Cfi.Storage));
  // The store's images and indexes, the lock list and its names, the medium and its routines.
  EXPECT_GE(Converted.size(), 4u + 4u + 2u + 3u + 6u);
  ASSERT_EQ(Set(u"AfterTheChange", NV_BS_RT, {1}), EFI_SUCCESS);
  // The end-of-DXE event was not signalled in this test, yet the lock holds after the exit from
  // boot services. The check also reads the lock list and its names after the address change.
  EXPECT_EQ(Set(u"Locked", NV_BS_RT, {1}), EFI_WRITE_PROTECTED);
}

TEST_F(NonVolatileVariables, TheBuiltEmptyStoreIsAcceptedAsItIs) {
  std::ifstream File(TOLV_EMPTY_VARIABLE_STORE, std::ios::binary);
  ASSERT_TRUE(File.good()) << TOLV_EMPTY_VARIABLE_STORE;
  std::vector<UINT8> Image((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_EQ(Image.size(), VARIABLE_STORE_SIZE);
  EXPECT_TRUE(VarStoreBankIsValid(Image.data(), VARIABLE_BANK_SIZE));
  Flash.Bytes = Image;
  Install(Flash.Storage());
  ASSERT_EQ(InstallStatus, EFI_SUCCESS);
  // Compares all bytes of the medium, so even a harmless rewrite during the installation would be
  // noticed.
  EXPECT_EQ(Flash.Bytes, Image) << "a valid empty store must be used, not rewritten";
}

TEST_F(NonVolatileVariables, LiveOnACfiFlashPartWithOrWithoutAWriteBuffer) {
  // A shift of 8 gives the part write buffers of 256 bytes. With 0 it has none, and each byte has
  // to be programmed singly.
  for (UINT8 BufferShift : {UINT8(8), UINT8(0)}) {
    SCOPED_TRACE(testing::Message() << "write buffer shift " << int(BufferShift));
    FakeCfiPart Part(VARIABLE_STORE_SIZE, 0x1000, BufferShift);
    CFI_FLASH Cfi;
    ASSERT_EQ(CfiFlashOpen(&Cfi, Part.Bus()), EFI_SUCCESS);
    EXPECT_EQ(Cfi.Storage.Size, VARIABLE_STORE_SIZE);
    EXPECT_EQ(Cfi.Storage.EraseBlockSize, 0x1000u);
    Install(&Cfi.Storage);
    ASSERT_EQ(InstallStatus, EFI_SUCCESS);
    for (int Round = 0; Round < 2500; Round++) {
      ASSERT_EQ(Set(u"Churn", NV_BS_RT, Pattern(300, UINT8(Round))), EFI_SUCCESS);
    }
    ASSERT_EQ(Set(u"Kept", NV_BS_RT, {5, 6}), EFI_SUCCESS);
    // Ties the path taken to the part: the buffer command must be used when the part offers it and
    // must not be sent when it does not.
    EXPECT_EQ(Part.BufferWrites > 0, BufferShift != 0);
    Install(&Cfi.Storage);
    Bytes Data;
    ASSERT_EQ(Get(u"Kept", &Data), EFI_SUCCESS);
    EXPECT_EQ(Data, (Bytes{5, 6}));
    ASSERT_EQ(Get(u"Churn", &Data), EFI_SUCCESS);
    EXPECT_EQ(Data, Pattern(300, UINT8(2499)));

    Part.WriteProtected = true;
    EXPECT_EQ(Set(u"Kept", NV_BS_RT, {7}), EFI_DEVICE_ERROR);
    Part.WriteProtected = false;
    // The part now reports success and changes nothing. Its status cannot reveal this, so the
    // error must come from reading the data back.
    Part.DropWrites = true;
    Install(&Cfi.Storage);
    EXPECT_EQ(Set(u"Dropped", NV_BS_RT, {7}), EFI_DEVICE_ERROR);
    Install(&Cfi.Storage);
    EXPECT_EQ(Set(u"Kept", NV_BS_RT, {9}), EFI_DEVICE_ERROR);
    Part.DropWrites = false;
    Install(&Cfi.Storage);
    ASSERT_EQ(Get(u"Kept", &Data), EFI_SUCCESS);
    EXPECT_EQ(Data, (Bytes{5, 6})) << "a dropped update must not retire the old value";
  }
}

TEST_F(NonVolatileVariables, OnACfiPartEachStepOfAWriteReturnsToReadArrayModeOnce) {
  // A write is one step on the medium (the retirement a previous update left, old copy in transition, new
  // record, new copy added), read back in read-array mode once it is all written.
  const struct {
    // The cases run in this order on one variable, and each needs the one before: the update
    // replaces the new value, the append extends it and the delete removes the result.
    const char* What;
    UINT32 Attributes;
    Bytes Data;
    int Turns;
  } Cases[] = {
      {"a new variable", NV_BS_RT, Pattern(300, 1), 1},
      {"an update", NV_BS_RT, Pattern(300, 2), 1},
      {"an append", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, Pattern(40, 3), 1},
      {"a delete", NV_BS_RT, {}, 1},
  };
  for (UINT8 BufferShift : {UINT8(8), UINT8(0)}) {
    FakeCfiPart Part(VARIABLE_STORE_SIZE, 0x1000, BufferShift);
    CFI_FLASH Cfi;
    ASSERT_EQ(CfiFlashOpen(&Cfi, Part.Bus()), EFI_SUCCESS);
    Install(&Cfi.Storage);
    ASSERT_EQ(InstallStatus, EFI_SUCCESS);
    for (const auto& [What, Attributes, Data, Turns] : Cases) {
      SCOPED_TRACE(testing::Message() << What << ", write buffer shift " << int(BufferShift));
      const int Before = Part.ReadArrayCommands;
      ASSERT_EQ(Set(u"Fresh", Attributes, Data), EFI_SUCCESS);
      EXPECT_EQ(Part.ReadArrayCommands - Before, Turns);
    }
    // The restart shows that the deletion reached the medium and did not only change the copy in
    // memory.
    Install(&Cfi.Storage);
    Bytes Data;
    EXPECT_EQ(Get(u"Fresh", &Data), EFI_NOT_FOUND);
  }
}

TEST(CfiFlash, RefusesWhatDoesNotAnswerTheQuery) {
  UINT8 Nothing[16];
  std::fill(std::begin(Nothing), std::end(Nothing), 0xFF);
  // Each read gives 0xFF and writes do nothing, as on an address where no part answers. The
  // letters of the query reply never appear, and the open must report EFI_NOT_FOUND.
  CFI_BUS Absent = {[](CFI_BUS*, UINT64) -> UINT8 { return 0xFF; }, [](CFI_BUS*, UINT64, UINT8) {}, Nothing};
  CFI_FLASH Flash;
  EXPECT_EQ(CfiFlashOpen(&Flash, Absent), EFI_NOT_FOUND);
}
}  // namespace

namespace {
TEST_F(NonVolatileVariables, PersistInAHostFileThatIsMadeWholeFirst) {
  // mkstemp puts the chosen name into this array in place of the X characters, so it has to be
  // writable and not a pointer to a literal.
  char Path[] = "/tmp/tolv-variables-XXXXXX";
  const int Descriptor = mkstemp(Path);
  ASSERT_GE(Descriptor, 0);
  // Nine bytes are far too short for a store. Opening the file has to bring it to its full size,
  // which the check of st_size at the end confirms.
  ASSERT_EQ(write(Descriptor, "truncated", 9), 9);
  close(Descriptor);
  PROCESS_VARIABLE_FILE File;
  ASSERT_EQ(ProcessVariableFileOpen(&File, Path), EFI_SUCCESS);
  Install(&File.Storage);
  ASSERT_EQ(InstallStatus, EFI_SUCCESS);
  ASSERT_EQ(Set(u"Saved", NV_BS_RT, {4, 2}), EFI_SUCCESS);
  // The file is closed and opened again before the second installation, so "Saved" can only come
  // from the file.
  ProcessVariableFileClose(&File);
  ASSERT_EQ(ProcessVariableFileOpen(&File, Path), EFI_SUCCESS);
  Install(&File.Storage);
  Bytes Data;
  EXPECT_EQ(Get(u"Saved", &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, (Bytes{4, 2}));
  ProcessVariableFileClose(&File);
  struct stat Status;
  ASSERT_EQ(stat(Path, &Status), 0);
  EXPECT_EQ(UINT64(Status.st_size), VARIABLE_STORE_SIZE);
  unlink(Path);
}
}  // namespace

namespace {
// Random writes, appends and deletions against a model, with restarts from the medium: what is read, and the
// order of enumeration, always match the model.
TEST_F(NonVolatileVariables, RandomChurnMatchesAModelAcrossRestarts) {
  struct ENTRY {
    std::u16string Name;
    Bytes Data;
  };
  // Two lists because enumeration gives the non-volatile variables first, and because a restart
  // empties only the volatile one.
  std::vector<ENTRY> NonVolatile, Volatile;  // each in creation order
  auto Lookup = [](std::vector<ENTRY>& List, const std::u16string& Name) {
    return std::find_if(List.begin(), List.end(), [&](const ENTRY& Entry) { return Entry.Name == Name; });
  };
  UINT32 Seed = 99;
  auto Random = [&Seed] {
    // A fixed seed and unsigned arithmetic that wraps give the same steps in each run, so a
    // failure can be repeated. The low 8 bits are dropped because they vary the least in such a
    // generator.
    Seed = Seed * 1103515245 + 12345;
    return Seed >> 8;
  };
  Install(Flash.Storage());
  for (int Step = 0; Step < 6000; Step++) {
    const int Index = int(Random() % 40);
    const std::u16string Name = u"Churn" + std::u16string(1, char16_t(u'A' + Index));
    // The index decides whether the name is persistent, so a name keeps its attributes for the
    // whole test. Otherwise writes would be refused for a change of attributes.
    const bool Persistent = Index % 2;
    auto& List = Persistent ? NonVolatile : Volatile;
    const UINT32 Attributes = Persistent ? NV_BS_RT : BS;
    auto Found = Lookup(List, Name);
    // One draw in four deletes, one appends and the other two replace the value.
    switch (Random() % 4) {
      case 0: {
        const EFI_STATUS Status = Set(Name, Attributes, {});
        EXPECT_EQ(Status, Found == List.end() ? EFI_NOT_FOUND : EFI_SUCCESS);
        // The others move up and keep their order. If the name is created again later, it goes to
        // the end of the list, as it must in the store.
        if (Found != List.end()) List.erase(Found);
        break;
      }
      case 1: {
        const Bytes More = Pattern(1 + Random() % 700, UINT8(Step));
        const EFI_STATUS Status = Set(Name, Attributes | EFI_VARIABLE_APPEND_WRITE, More);
        const size_t Total = (Found == List.end() ? 0 : Found->Data.size()) + More.size();
        // Repeated appends can outgrow the largest record. The write must then be refused, and the
        // model stays as it was, so the next comparison shows whether the old value survived.
        if (VarStoreRecordSize(Name.size() * 2 + 2, Total) > VARIABLE_MAX_RECORD_SIZE) {
          EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
        } else {
          ASSERT_EQ(Status, EFI_SUCCESS) << Step;
          if (Found == List.end()) {
            List.push_back({Name, More});
          } else {
            Found->Data.insert(Found->Data.end(), More.begin(), More.end());
          }
        }
        break;
      }
      default: {
        const Bytes Data = Pattern(1 + Random() % 3000, UINT8(Step * 7));
        ASSERT_EQ(Set(Name, Attributes, Data), EFI_SUCCESS) << Step;
        if (Found == List.end()) {
          List.push_back({Name, Data});
        } else {
          // Replaces the data in place: a rewritten variable keeps its position in the
          // enumeration.
          Found->Data = Data;
        }
      }
    }
    // Steps 499, 999 and so on end with a restart. The non-volatile model is kept and has to match
    // what the store reads back from the medium.
    if (Step % 500 == 499) {
      Install(Flash.Storage());
      ASSERT_EQ(InstallStatus, EFI_SUCCESS);
      Volatile.clear();
    }
    // 97 does not divide 500, so the full comparisons fall at varying distances from the restarts.
    if (Step % 97 == 0) {
      std::vector<std::u16string> Expected;
      for (const auto& Entry : NonVolatile) Expected.push_back(Entry.Name);
      for (const auto& Entry : Volatile) Expected.push_back(Entry.Name);
      ASSERT_EQ(Names(), Expected) << Step;
      for (const auto* Model : {&NonVolatile, &Volatile}) {
        for (const auto& Entry : *Model) {
          Bytes Data;
          ASSERT_EQ(Get(Entry.Name, &Data), EFI_SUCCESS);
          ASSERT_EQ(Data, Entry.Data) << Step;
        }
      }
    }
  }
  EXPECT_EQ(Flash.SetBitWrites, 0);
}
}  // namespace
