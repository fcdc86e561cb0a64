// smbiosview typed with its options, over SMBIOS tables that the test builds in pool memory (so that a read
// past a table's end is an overrun that the address sanitizer reports) and publishes as configuration tables.
#include <gmock/gmock.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "foundation/memory/pool.h"
#include "tests/shell/commands/debug/debug1_fixture.h"
#include "uefi/tables/configuration_tables.h"
#include "uefi/tables/smbios.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// One structure: its formatted area after the 4-byte header, and its strings.
struct STRUCTURE {
  UINT8 Type;
  UINT16 Handle;
  std::vector<UINT8> Fields;
  std::vector<std::string> Strings;
};

std::vector<UINT8> Serialise(const std::vector<STRUCTURE>& Structures) {
  std::vector<UINT8> Bytes;
  for (const STRUCTURE& Structure : Structures) {
    Bytes.push_back(Structure.Type);
    Bytes.push_back(UINT8(4 + Structure.Fields.size()));
    Bytes.push_back(UINT8(Structure.Handle));
    Bytes.push_back(UINT8(Structure.Handle >> 8));
    Bytes.insert(Bytes.end(), Structure.Fields.begin(), Structure.Fields.end());
    for (const std::string& Text : Structure.Strings)
      Bytes.insert(Bytes.end(), Text.c_str(), Text.c_str() + Text.size() + 1);
    if (Structure.Strings.empty()) Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

const STRUCTURE END_OF_TABLE = {127, 0xFEFF, {}, {}};

class Smbiosview : public Debug1Test {
 protected:
  void TearDown() override {
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS_TABLE_GUID), nullptr);
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS3_TABLE_GUID), nullptr);
    for (void* Block : Blocks) PoolFree(Block);
    Debug1Test::TearDown();
  }

  // A pool copy of Bytes, exactly as long: the sanitizer fences it.
  UINT8* Keep(const std::vector<UINT8>& Bytes) {
    auto* Block = static_cast<UINT8*>(PoolAllocCopy(Bytes.size(), Bytes.data()));
    Blocks.push_back(Block);
    return Block;
  }

  // A 2.x table: Count structures announced (all of them by default), the table as long as its bytes.
  void Publish2(const std::vector<UINT8>& Table, UINT8 Minor = 8, int Count = -1, int StructureCount = 0) {
    SMBIOS_TABLE_ENTRY_POINT Entry{};
    memcpy(Entry.AnchorString, "_SM_", 4);
    memcpy(Entry.IntermediateAnchorString, "_DMI_", 5);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = 2;
    Entry.MinorVersion = Minor;
    Entry.TableLength = UINT16(Table.size());
    Entry.TableAddress = UINT32(UINTN(Keep(Table)));
    Entry.NumberOfSmbiosStructures = UINT16(Count >= 0 ? Count : StructureCount);
    std::vector<UINT8> Bytes(sizeof(Entry));
    memcpy(Bytes.data(), &Entry, sizeof(Entry));
    ASSERT_EQ(Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS_TABLE_GUID), Keep(Bytes)), EFI_SUCCESS);
  }
  void Publish2(const std::vector<STRUCTURE>& Structures, UINT8 Minor = 8) {
    Publish2(Serialise(Structures), Minor, -1, int(Structures.size()));
  }

  void Publish3(const std::vector<UINT8>& Table, UINT32 MaximumSize = 0) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry{};
    memcpy(Entry.AnchorString, "_SM3_", 5);
    Entry.EntryPointLength = sizeof(Entry);
    Entry.MajorVersion = 3;
    Entry.MinorVersion = 2;
    Entry.TableMaximumSize = MaximumSize ? MaximumSize : UINT32(Table.size());
    Entry.TableAddress = UINTN(Keep(Table));
    std::vector<UINT8> Bytes(sizeof(Entry));
    memcpy(Bytes.data(), &Entry, sizeof(Entry));
    ASSERT_EQ(Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS3_TABLE_GUID), Keep(Bytes)), EFI_SUCCESS);
  }

  SHELL_STATUS Run(const std::vector<std::u16string>& Words) {
    SetArguments(Words);
    Writes.clear();
    Console.clear();
    const size_t Before = ConsoleOutput().size();
    const SHELL_STATUS Status = CmdSmbiosview(Image, St());
    for (const char Char : ConsoleOutput().substr(Before)) {
      if (Char != '\r') Console += Char;
    }
    return Status;
  }
  // Shell output and console output, each in its order.
  // Line ends as "\n" alone.
  std::string Shown() const {
    std::string Text = Narrow(Written()), Plain;
    for (size_t At = 0; At < Text.size(); ++At) {
      if (!(Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n')) Plain += Text[At];
    }
    return Plain;
  }

  std::vector<void*> Blocks;
  std::string Console;
};

const STRUCTURE BIOS = {0,
                        0x0000,
                        {1, 2, 0x00, 0xE8, 3, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x18, 1, 2, 0xFF, 0xFF},
                        {"Tolv", "1.0", "12/29/2026"}};
const STRUCTURE SYSTEM = {1,
                          0x0100,
                          {1,    2,    3,    4,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x06, 5,    6},
                          {"QEMU", "Standard PC", "pc-q35", "S123", "SKU7", "Virtual"}};

TEST_F(Smbiosview, ShowsEntryPointAndEveryStructureFieldByField) {
  Publish2({BIOS, SYSTEM, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("SMBIOS Entry Point Structure:\nAnchor String:        _SM_\n"));
  EXPECT_THAT(Out, HasSubstr("Version:              2.8\nNumber of Structures: 3\n"));
  EXPECT_THAT(Out, HasSubstr("Inter Anchor:         _DMI_\n"));
  EXPECT_THAT(Out, HasSubstr("QueryType   = Random \nQueryHandle = Random\nShowType    = SHOW_DETAIL\n\n"));
  EXPECT_THAT(Out, HasSubstr("Type=0, Handle=0x0\nDump Structure as:\nIndex=0,Length=0x"));
  EXPECT_THAT(Out, HasSubstr("Vendor: Tolv\nBiosVersion: 1.0\nBiosSegment: 59392\nBiosReleaseDate: 12/29/2026\n"
                             "BiosSize:  64 KB\n"));
  EXPECT_THAT(Out, HasSubstr("SystemBiosMajorRelease: 1\nSystemBiosMinorRelease: 2\n"));
  EXPECT_THAT(Out, HasSubstr("Manufacturer: QEMU\nProductName: Standard PC\nVersion: pc-q35\nSerialNumber: S123\n"));
  EXPECT_THAT(Out, HasSubstr("SKUNumber: SKU7\nFamily: Virtual\n"));
  EXPECT_THAT(Out, HasSubstr("This structure indicates the End-of-table!\n"));
  EXPECT_THAT(Console, HasSubstr(" BIOS Information\n"));
  EXPECT_THAT(Console, HasSubstr(" Power Switch\n"));
  EXPECT_THAT(Out, HasSubstr("BIOS Characteristics: \nBIOS Characteristics Not Supported\n Bits 32:47"));
}

// The release fields came with 2.4: a 2.3 table's BIOS structure of the same length shows none of them.
TEST_F(Smbiosview, NewerFieldsFollowTheTableVersion) {
  Publish2({BIOS, END_OF_TABLE}, 3);
  EXPECT_EQ(Run({u"smbiosview", u"-t", u"0"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("QueryType   = 0\n"));
  EXPECT_THAT(Shown(), Not(HasSubstr("SystemBiosMajorRelease")));
  EXPECT_THAT(Shown(), Not(HasSubstr("End-of-table")));
}

TEST_F(Smbiosview, ShowsBothKindsOfTableOneAfterTheOther) {
  Publish2({SYSTEM, END_OF_TABLE});
  Publish3(Serialise({BIOS, END_OF_TABLE}));
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  const size_t Second = Out.find("SMBIOS 3.0 (64-bit) Entry Point Structure:");
  ASSERT_NE(Second, std::string::npos);
  EXPECT_LT(Out.find("Manufacturer: QEMU"), Second);
  EXPECT_GT(Out.find("Vendor: Tolv"), Second);
  EXPECT_THAT(Out, HasSubstr("Anchor String:        _SM3_\n"));
  EXPECT_THAT(Out, HasSubstr("Version:              3.2\n"));
}

// Two structures share handle 5: the walk shows both and the one behind them; -h shows the first.
TEST_F(Smbiosview, WalksByPositionAndTheHandleFindsTheFirstMatch) {
  const STRUCTURE First = {11, 5, {1}, {"first"}}, Second = {11, 5, {1}, {"second"}}, Third = {11, 6, {1}, {"third"}};
  Publish2({First, Second, Third, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("first\n"));
  EXPECT_THAT(Shown(), HasSubstr("second\n"));
  EXPECT_THAT(Shown(), HasSubstr("third\n"));
  EXPECT_EQ(Run({u"smbiosview", u"-h", u"5"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("QueryHandle = 0x5\n"));
  EXPECT_THAT(Shown(), HasSubstr("first\n"));
  EXPECT_THAT(Shown(), Not(HasSubstr("second")));
  EXPECT_EQ(Run({u"smbiosview", u"-h", u"0x77"}), SHELL_SUCCESS);
  EXPECT_EQ(Occurrences(Shown(), "Dump Structure as:"), 0u);
}

TEST_F(Smbiosview, StatisticsListEveryStructureWithOffsetAndLength) {
  Publish2({BIOS, SYSTEM, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview", u"-s"}), SHELL_SUCCESS);
  const size_t Bios = Serialise({BIOS}).size(), System = Serialise({SYSTEM}).size();
  char Line[128];
  snprintf(Line, sizeof(Line), "Index=0002   Type=001   Handle=0x0100   Offset=0x%04zX   Length=0x%04zX\n", Bios,
           System);
  EXPECT_THAT(Shown(), HasSubstr("Index=0001   Type=000   Handle=0x0000   Offset=0x0000   Length="));
  EXPECT_THAT(Shown(), HasSubstr(Line));
  EXPECT_THAT(Shown(), HasSubstr("Index=0003   Type=127   Handle=0xFEFF"));
}

// A table cut inside a structure's strings, a length byte below 4 and a header that does not fit: each ends
// the walk there, and the statistics keep zeros for what was not reached.
TEST_F(Smbiosview, CutAndDamagedStructuresEndTheWalk) {
  const struct {
    std::vector<UINT8> Tail;
  } Cases[] = {
      {{11, 5, 0x10, 0, 1, 'a', 'b', 'c'}},  // the string set is never closed
      {{11, 3, 0x10, 0, 0, 0}},              // length byte 3
      {{11, 5}},                             // half a header
      {{11, 0x40, 0x10, 0, 1, 0, 0}},        // a formatted area past the end
  };
  for (const auto& Case : Cases) {
    std::vector<UINT8> Table = Serialise({SYSTEM});
    Table.insert(Table.end(), Case.Tail.begin(), Case.Tail.end());
    Publish3(Table);
    EXPECT_EQ(Run({u"smbiosview"}), SHELL_NOT_FOUND);  // a 3.x table without an end measures as damaged
    Publish2(Table, 8, 3);
    EXPECT_EQ(Run({u"smbiosview"}), SHELL_NOT_FOUND);
    Bs()->InstallConfigurationTable(const_cast<EFI_GUID*>(&SMBIOS3_TABLE_GUID), nullptr);
    EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
    EXPECT_EQ(Occurrences(Shown(), "Dump Structure as:"), 1u);
    EXPECT_THAT(Shown(), HasSubstr("\n=========================================================\n"));
    EXPECT_EQ(Run({u"smbiosview", u"-s"}), SHELL_SUCCESS);
    EXPECT_THAT(Shown(), HasSubstr("Index=0000   Type=000   Handle=0x0000   Offset=0x0000   Length=0x0000"));
  }
}

// A processor structure that ends at 10h: the fields behind it, which would be its strings, are not shown.
TEST_F(Smbiosview, FieldsOutsideTheFormattedAreaAreNotShown) {
  const STRUCTURE Processor = {4, 0x0400, {1, 3, 0xB3, 2, 1, 2, 3, 4, 5, 6, 7, 8}, {"CPU 0", "QEMU"}};
  Publish2({Processor, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview", u"-t", u"4"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("Socket: CPU 0\n"));
  EXPECT_THAT(Shown(), HasSubstr("ProcessorManufacture: QEMU\n"));
  EXPECT_THAT(Shown(), HasSubstr("Dump ProcessorId\nsize=8:\n"));
  EXPECT_THAT(Shown(), Not(HasSubstr("ProcessorVersion")));
  EXPECT_THAT(Console, HasSubstr(" Central Processor\n"));
  EXPECT_THAT(Console, HasSubstr("Intel Xeon processor\n"));
}

TEST_F(Smbiosview, DecodersGiveSizesInSixtyFourBitsAndTheAdapterFromTheLowByte) {
  // A memory controller with the largest size code: no 64-bit value holds 2^255.
  const STRUCTURE Controller = {
      5, 0x0500, {3, 0x04, 3, 3, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x01, 1, 0x10, 0x00, 0x08}, {}};
  const STRUCTURE Module = {
      5, 0x0501, {3, 0x04, 3, 3, 0x0A, 0x01, 0x00, 0x01, 0x00, 0x01, 2, 0x10, 0, 0x11, 0, 0x08}, {}};
  const STRUCTURE Slot = {9, 0x0900, {1, 0x07, 3, 3, 3, 0x03, 0x02, 0, 0}, {"PCMCIA"}};
  Publish2({Controller, Module, Slot, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("The size of the largest memory module supported (per slot): Unknown\n"
                             "The maximum amount of memory supported by this controller: Unknown\n"));
  EXPECT_THAT(Out, HasSubstr("The size of the largest memory module supported (per slot): 1024 MB\n"
                             "The maximum amount of memory supported by this controller: 1024 * 2 = 2048 MB\n"));
  EXPECT_THAT(Out, HasSubstr("Handles' List controlled by this controller:\nHandle1: 0x0010\nHandle2: 0x0011\n"));
  EXPECT_THAT(Out, HasSubstr(" Identifies the Adapter Number is: 3\n"));
}

TEST_F(Smbiosview, ValueTablesNameValuesRangesAndBits) {
  const STRUCTURE Chassis = {3, 0x0300, {1, 0x83, 0, 0, 0, 3, 3, 3, 3}, {"QEMU"}};
  const STRUCTURE Memory = {
      17, 0x1100, {0x00, 0x10, 0xFE, 0xFF, 64, 0, 64, 0, 0x00, 0x04, 0x09, 0, 1, 0, 0x15, 0x0A, 0x80}, {"DIMM 0"}};
  // Location 7 in bits 4:0 is the motherboard, status 3 in bits 7:5 is OK.
  const STRUCTURE Probe = {26, 0x1A00, {1, 0x67, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Voltage"}};
  Publish2({Chassis, Memory, Probe, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_SUCCESS);
  EXPECT_THAT(Console, HasSubstr("  Desktop\n"));
  EXPECT_THAT(Shown(), HasSubstr("Chassis Lock present\n"));
  EXPECT_THAT(Console, HasSubstr("Undefined Value\n"));  // memory type 15h lies between two rows
  EXPECT_THAT(Console, HasSubstr(" Other |  Fast-paged | "));
  EXPECT_THAT(Shown(), HasSubstr("\nIt also has reserved bits set 1 --- reserved bits: 0x8000"));
  EXPECT_THAT(Console, HasSubstr(" Motherboard \n"));
  EXPECT_THAT(Console, HasSubstr(" OK \n"));
}

TEST_F(Smbiosview, RefusesOptionsThatExcludeEachOther) {
  Publish2({BIOS, END_OF_TABLE});
  const struct {
    std::vector<std::u16string> Words;
    const char* Message;
  } Cases[] = {
      {{u"smbiosview", u"-s", u"-a"}, "smbiosview: Too many arguments."},
      {{u"smbiosview", u"-t", u"1", u"-h", u"2"}, "smbiosview: Too many arguments."},
      {{u"smbiosview", u"3"}, "smbiosview: Too many arguments."},
      {{u"smbiosview", u"-t"}, "smbiosview: Missing argument for flag - '-t'"},
      {{u"smbiosview", u"-x"}, "smbiosview: Unknown flag - '-x'"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Run(Case.Words), SHELL_INVALID_PARAMETER) << Narrow(Case.Words.back());
    EXPECT_THAT(Shown(), HasSubstr(Case.Message));
  }
}

TEST_F(Smbiosview, WithoutATableSaysSo) {
  EXPECT_EQ(Run({u"smbiosview"}), SHELL_NOT_FOUND);
  EXPECT_THAT(Shown(), HasSubstr("Cannot get SMBIOS Table\n"));
}

// A type 15 structure over a log in memory: the header, a record with a handle, one that was not read yet, and
// one whose data would lie beyond the log area.
TEST_F(Smbiosview, ReadsTheEventLogOnlyInsideItsArea) {
  std::vector<UINT8> Log(16, 0);
  Log[5] = 0x10, Log[15] = 1;  // type 1 header: time window, revision
  const std::vector<UINT8> Records = {
      0x01, 12,   0x26, 0x12, 0x29, 0x01, 0x45, 0x00, 1, 0x34, 0x12, 0,              // single-bit ECC, handle 1234h
      0x02, 0x90, 0x99, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0,    0,    0, 0, 0, 0, 0,  // not read, 1999
      0x03, 40,   0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 3, 0x78};                      // runs past the area
  Log.insert(Log.end(), Records.begin(), Records.end());
  const UINT8* Area = Keep(Log);
  const auto Address = UINT32(UINTN(Area));
  const auto Length = UINT16(Log.size());
  const STRUCTURE EventLog = {15,
                              0x0F00,
                              {UINT8(Length),
                               UINT8(Length >> 8),
                               0,
                               0,
                               16,
                               0,
                               3,
                               0x01,
                               0,
                               0,
                               0,
                               0,
                               UINT8(Address),
                               UINT8(Address >> 8),
                               UINT8(Address >> 16),
                               UINT8(Address >> 24),
                               1,
                               1,
                               2,
                               0x01,
                               0x01},
                              {}};
  Publish2({EventLog, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview", u"-t", u"15"}), SHELL_SUCCESS);
  const std::string Out = Shown();
  EXPECT_THAT(Out, HasSubstr("Memory-mapped physical 32-bit address\n"));
  EXPECT_THAT(Out, HasSubstr("Log area valid\nLog area not full\n"));
  EXPECT_THAT(Out, HasSubstr("Multiple Event Time Window: 0x10\n"));
  EXPECT_THAT(Out, HasSubstr("Date/Time: 26/12/29, 1:45:0\n"));
  EXPECT_THAT(Out, HasSubstr("Structure handle = 0x1234\n"));
  EXPECT_THAT(Out, HasSubstr("Log Header Len:  16\nThis record has not been read\n"));
  EXPECT_THAT(Out, HasSubstr("99/01/02, 3:4:5\n"));
  EXPECT_THAT(Console, HasSubstr("19"));
  EXPECT_THAT(Out, HasSubstr("05/01/01, 0:0:0\n"));
  EXPECT_THAT(Out, Not(HasSubstr("multiple-event counter")));
}

TEST_F(Smbiosview, AnEventLogWithContradictingOffsetsIsNotRead) {
  const STRUCTURE EventLog = {
      15, 0x0F00, {0x10, 0, 0x08, 0, 0x04, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0x40, 1, 1, 2, 1, 1}, {}};
  Publish2({EventLog, END_OF_TABLE});
  EXPECT_EQ(Run({u"smbiosview", u"-t", u"15"}), SHELL_SUCCESS);
  EXPECT_THAT(Shown(), HasSubstr("Supported Event Log Type Descriptors 1:\n"));
  EXPECT_THAT(Shown(), Not(HasSubstr("System Event Log records")));
}

}  // namespace
