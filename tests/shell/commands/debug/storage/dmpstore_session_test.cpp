// dmpstore in the real shell: the variables it shows, deletes, saves and sets again, its save file byte by
// byte, and damaged files that set nothing.
#include <gmock/gmock.h>

#include <string>

#include "support/shell_session.h"
#include "uefi/global_variable.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class DmpstoreSession : public ShellSession {
 protected:
  void Set(const std::u16string& Name, UINT32 Attributes, const std::string& Data,
           EFI_GUID Guid = EFI_GLOBAL_VARIABLE) {
    ASSERT_EQ(St()->RuntimeServices->SetVariable(const_cast<CHAR16*>(Name.c_str()), &Guid, Attributes, Data.size(),
                                                 const_cast<char*>(Data.data())),
              EFI_SUCCESS);
  }
  std::string Get(const std::u16string& Name) {
    EFI_GUID Guid = EFI_GLOBAL_VARIABLE;
    char Data[64];
    UINTN Size = sizeof(Data);
    if (EFI_ERROR(St()->RuntimeServices->GetVariable(const_cast<CHAR16*>(Name.c_str()), &Guid, nullptr, &Size, Data)))
      return "(none)";
    return std::string(Data, Size);
  }
};

// The record of the variable "A" (global, attributes 7, data 01 00): sizes, name, vendor, attributes, data, CRC-32.
const std::string RECORD_A(
    "\x04\x00\x00\x00\x02\x00\x00\x00\x41\x00\x00\x00\x61\xDF\xE4\x8B\xCA\x93\xD2\x11\xAA\x0D"
    "\x00\xE0\x98\x03\x2B\x8C\x07\x00\x00\x00\x01\x00\xE2\x34\x1F\xC8",
    38);

TEST_F(DmpstoreSession, ShowsSavesDeletesAndLoadsVariablesAsItsRecordsHoldThem) {
  Set(u"A", 7, std::string("\x01\x00", 2));
  Set(u"Bs", 6, "xyz");
  Set(u"Cn", 3, "q");
  AddFatDisk({});
  const auto Lines = RunShell({"fs0:", "dmpstore A", "dmpstore Bs", "dmpstore Cn", "dmpstore A -s a.bin",
                               "dmpstore -d A", "dmpstore A", "dmpstore -l a.bin"});
  EXPECT_THAT(Lines[1].Shown, HasSubstr("Variable NV+RT+BS '"));
  EXPECT_THAT(Lines[1].Shown, HasSubstr(":A' DataSize = 0x02"));
  EXPECT_THAT(Lines[1].Shown, HasSubstr("  00000000: 01 00 "));
  EXPECT_THAT(Lines[2].Shown, HasSubstr("Variable RT+BS '"));
  EXPECT_THAT(Lines[3].Shown, HasSubstr("Variable NV+BS '"));
  EXPECT_THAT(Lines[4].Shown, HasSubstr("Save variable to file: a.bin."));
  EXPECT_EQ(DiskFile(0, "a.bin"), RECORD_A);
  EXPECT_THAT(Lines[5].Shown, HasSubstr(":A': Success"));
  EXPECT_THAT(Lines[6].Shown, HasSubstr("dmpstore: No matching variables found."));
  EXPECT_EQ(Lines[6].LastError, "0xE");
  EXPECT_THAT(Lines[7].Shown, HasSubstr("Load and set variables from file: a.bin."));
  EXPECT_EQ(Lines[7].LastError, "0x0");
  EXPECT_EQ(Get(u"A"), std::string("\x01\x00", 2));
}

TEST_F(DmpstoreSession, DamagedFilesSetNothing) {
  std::string Twice = RECORD_A;
  Twice.replace(8, 2, "B\0");  // the second record's name, so its CRC no longer fits
  std::string OddName = RECORD_A;
  OddName[0] = 3;
  AddFatDisk({{"crc.bin", RECORD_A + Twice},
              {"cut.bin", RECORD_A + RECORD_A.substr(0, 20)},
              {"huge.bin", std::string("\xF0\xFF\xFF\xFF\xF0\xFF\xFF\xFF", 8) + RECORD_A.substr(8)},
              {"odd.bin", OddName},
              {"empty.bin", ""}});
  const auto Lines =
      RunShell({"fs0:", "dmpstore -l crc.bin", "dmpstore -l cut.bin", "dmpstore -l huge.bin", "dmpstore -l empty.bin"});
  for (size_t Index = 1; Index <= 3; ++Index) {
    EXPECT_THAT(Lines[Index].Shown, HasSubstr("dmpstore: Incorrect file format.")) << Lines[Index].Typed;
    EXPECT_THAT(Lines[Index].Shown, HasSubstr("No matching variables found.")) << Lines[Index].Typed;
    EXPECT_THAT(Lines[Index].Shown, Not(HasSubstr("Variable "))) << Lines[Index].Typed;
    EXPECT_EQ(Lines[Index].LastError, "0xE") << Lines[Index].Typed;
  }
  EXPECT_THAT(Lines[4].Shown, Not(HasSubstr("Incorrect")));
  EXPECT_EQ(Lines[4].LastError, "0xE");
  EXPECT_EQ(Get(u"A"), "(none)") << "not even the whole first record was set";
}

TEST_F(DmpstoreSession, RefusesConflictsAndADeleteWithoutItsVendor) {
  Set(u"BootKeep", 7, "k");
  const auto Lines = RunShell({"dmpstore -all -guid 8be4df61-93ca-11d2-aa0d-00e098032b8c", "dmpstore -s x -l y",
                               "dmpstore -d -s x", "dmpstore -d -guid", "dmpstore -guid 123", "dmpstore a b"});
  const struct {
    const char* Shown;
  } Cases[] = {
      {"Flags conflict with - '-all' and '-guid'"},
      {"Flags conflict with - '-l' and '-s'"},
      {"Flags conflict with - '-l or -s' and '-d'"},
      {"Missing argument for flag - '-guid'"},
      {"Invalid argument - '123'"},
      {"Too many arguments."},
  };
  for (size_t Index = 0; Index < std::size(Cases); ++Index) {
    EXPECT_THAT(Lines[Index].Shown, HasSubstr(Cases[Index].Shown)) << Lines[Index].Typed;
    EXPECT_EQ(Lines[Index].LastError, "0x2") << Lines[Index].Typed;
  }
  EXPECT_EQ(Get(u"BootKeep"), "k");
}

}  // namespace
