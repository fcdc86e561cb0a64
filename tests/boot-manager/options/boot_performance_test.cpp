// The boot performance table: reserved below 4 GiB and named by "PerfDataMemAddr", then filled from the
// measurements just before a loader starts, its header as one block and at most 460 records behind it.
#include <cstring>
#include <string>
#include <vector>

#include "boot-manager/bds/bds.h"
#include "boot-manager/boot_test.h"
#include "boot-manager/options/boot_extensions.h"
#include "tolv/boot_manager.h"

namespace {
struct MEASUREMENT {
  const void* Handle;
  const char* Token;
  UINT64 Start, End;
};
std::vector<MEASUREMENT> Measurements;

UINTN Walk(UINTN Key, const void** Handle, const CHAR8** Token, const CHAR8** Module, UINT64* Start, UINT64* End) {
  if (Key >= Measurements.size()) return 0;
  const MEASUREMENT& Entry = Measurements[Key];
  *Handle = Entry.Handle;
  *Token = Entry.Token;
  *Module = nullptr;
  *Start = Entry.Start;
  *End = Entry.End;
  return Key + 1;
}

std::string NameOf(const CHAR8* PdbName) {
  CHAR8 Name[BOOT_PERF_NAME_SIZE];
  BootPerfModuleName(PdbName, Name);
  return std::string(Name, strnlen(Name, sizeof(Name)));
}

class BootPerformanceTest : public BootTest {};

TEST(BootPerformance, ModuleNamesAreTheDebugFileBaseNames) {
  const struct {
    const char* Pdb;
    std::string Name;
  } Cases[] = {
      {nullptr, " "},
      {R"(c:\build\x64\BootSelect.pdb)", "BootSelect"},
      {"/build/x64/BootSelect.debug", "/build/x64/BootSelect"},
      {R"(d:\a.b\noextension)", ""},  // the last '.' lies before the last backslash
      {R"(x\AVeryLongModuleNameThatGoesOnAndOn.efi)", "AVeryLongModuleNameThatGoes"},
  };
  for (const auto& [Pdb, Name] : Cases) EXPECT_EQ(NameOf(Pdb), Name) << (Pdb ? Pdb : "NULL");
}

TEST_F(BootPerformanceTest, TheReservedTableLiesBelow4GiBAndItsVariableNamesIt) {
  SkipCensus();  // the variable store keeps the lock it was asked for
  BdsReservePerfDataArea();
  const Bytes Address = GetVar(u"PerfDataMemAddr", &PERF_DATA_VARIABLE_GUID);
  ASSERT_EQ(Address.size(), 8u);
  UINT64 Table;
  memcpy(&Table, Address.data(), 8);
  EXPECT_NE(Table, 0u);
  EXPECT_LE(Table + 4 * 4096, 0x100000000ull);
  EXPECT_EQ(Bs()->FreePages(Table, 4), EFI_SUCCESS);
}

TEST_F(BootPerformanceTest, RecordsTakeImageNamesOrTokensAndStopAt460) {
  static BOOT_PERF_TABLE Table;
  memset(&Table, 0xEE, sizeof(Table));
  const UINT64 PerMillisecond = 3579545 / 1000;
  Measurements = {
      {nullptr, "NoEndYet", 100, 0},
      {nullptr, "TooShort", 100, 100 + PerMillisecond - 1},
      {nullptr, "ATokenLongerThanTwentySevenCharacters", 1000, 1000 + 5 * PerMillisecond},
      {St()->ConsoleOutHandle, "NotThisToken", 1000, 1000 + 7 * PerMillisecond},
  };
  BootPerfFill(&Table, Walk);
  EXPECT_EQ(Table.Signature, BOOT_PERF_SIGNATURE);
  EXPECT_EQ(Table.TicksPerMillisecond, PerMillisecond);
  EXPECT_EQ(Table.Reserved, 0u);
  EXPECT_EQ(Table.S3Records, 0u) << "the S3 part is the resume's, zero after a normal boot";
  ASSERT_EQ(Table.BootManagerRecords, 2u);
  EXPECT_STREQ(Table.Records[0].Name, "ATokenLongerThanTwentySeven");
  EXPECT_EQ(Table.Records[0].Duration, 5u);
  EXPECT_STREQ(Table.Records[1].Name, " ") << "a handle without an image has the blank name";
  EXPECT_EQ(Table.Records[1].Duration, 7u);

  Measurements.assign(500, {nullptr, "Step", 0x10, 0x10 + 2 * PerMillisecond});
  BootPerfFill(&Table, Walk);
  EXPECT_EQ(Table.BootManagerRecords, 460u);
  EXPECT_EQ(Table.Records[459].Duration, 2u);
}
}  // namespace
