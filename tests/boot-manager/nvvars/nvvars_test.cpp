// Variable serialisation and the NvVars file store: damaged buffers are refused whole, every record is set
// even after a refusal, and the file is loaded once, rewritten whole, and kept when it cannot be read.
#include <gmock/gmock.h>

#include <cstring>

#include "boot-manager/boot_test.h"
#include "boot-manager/fake_file_system.h"
#include "boot-manager/nvvars/variable_serial.h"
#include "foundation/services/services.h"
#include "uefi/global_variable.h"

namespace {

const EFI_GUID VENDOR = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

Bytes Record(const Bytes& Name, UINT32 Attributes, const Bytes& Data, UINT32 NameSize, UINT32 DataSize) {
  Bytes Out(4);
  std::memcpy(Out.data(), &NameSize, 4);
  Out.insert(Out.end(), Name.begin(), Name.end());
  const auto* Guid = reinterpret_cast<const UINT8*>(&VENDOR);
  Out.insert(Out.end(), Guid, Guid + 16);
  for (UINT32 Value : {Attributes, DataSize}) {
    const auto* Raw = reinterpret_cast<const UINT8*>(&Value);
    Out.insert(Out.end(), Raw, Raw + 4);
  }
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

Bytes Record(const std::u16string& Name, const Bytes& Data, UINT32 Attributes = 7) {
  Bytes Raw;
  for (char16_t C : Name) Raw.insert(Raw.end(), {UINT8(C), UINT8(C >> 8)});
  Raw.insert(Raw.end(), {0, 0});
  return Record(Raw, Attributes, Data, UINT32(Raw.size()), UINT32(Data.size()));
}

Bytes operator+(Bytes First, const Bytes& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

class SerialTest : public BootTest {
 protected:
  Bytes GetVendorVar(const std::u16string& Name) { return GetVar(Name, &VENDOR); }
};

TEST_F(SerialTest, RefusesDamagedBuffersWhole) {
  const Bytes Good = Record(u"A", {1, 2});
  const Bytes NameA = {'A', 0, 0, 0};
  const Bytes Long = Record(u"B", {1, 2, 3});
  const Bytes Cut(Long.begin(), Long.end() - 1);
  const struct {
    const char* Name;
    Bytes Buffer;
    EFI_STATUS Expected;
  } Cases[] = {
      {"empty buffer", {}, EFI_SUCCESS},
      {"two records", Good + Record(u"B", {}), EFI_SUCCESS},
      {"last record's data past the end", Good + Cut, EFI_INVALID_PARAMETER},
      {"three trailing bytes", Good + Bytes{1, 0, 0}, EFI_INVALID_PARAMETER},
      {"empty name", Record({}, 7, {1}, 0, 1), EFI_INVALID_PARAMETER},
      {"odd name size", Record({'A', 0, 0}, 7, {1}, 3, 1), EFI_INVALID_PARAMETER},
      {"name without NUL", Record({'A', 0, 'B', 0}, 7, {1}, 4, 1), EFI_INVALID_PARAMETER},
      {"name size that wraps", Record(NameA, 7, {1}, 0xFFFFFFFE, 1), EFI_INVALID_PARAMETER},
      {"data size that wraps", Record(NameA, 7, {1}, 4, 0xFFFFFFFF), EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    SERVAR_INSTANCE* Instance = reinterpret_cast<SERVAR_INSTANCE*>(1);
    EXPECT_EQ(SerVarFromBuffer(&Instance, Case.Buffer.data(), Case.Buffer.size()), Case.Expected) << Case.Name;
    if (Case.Expected == EFI_SUCCESS) {
      ASSERT_NE(Instance, nullptr);
      UINTN Size = Case.Buffer.size();
      Bytes Copy(Size + 1);
      EXPECT_EQ(SerVarToBuffer(Instance, Copy.data(), &Size), EFI_SUCCESS) << Case.Name;
      EXPECT_EQ(Bytes(Copy.begin(), Copy.begin() + Size), Case.Buffer) << Case.Name;
      EXPECT_EQ(SerVarFree(Instance), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Instance, nullptr) << Case.Name;
    }
  }
}

TEST_F(SerialTest, RecordsAreNameDataAndTwentyEightBytes) {
  SERVAR_INSTANCE* Instance = nullptr;
  ASSERT_EQ(SerVarNew(&Instance), EFI_SUCCESS);
  ASSERT_EQ(SerVarAddRecord(Instance, u"Empty", &VENDOR, 7, 0, nullptr), EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(SerVarToBuffer(Instance, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 12u + 28u);
  Bytes Out(Size);
  ASSERT_EQ(SerVarToBuffer(Instance, Out.data(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Out, Record(u"Empty", {}));
  EXPECT_EQ(SerVarFree(Instance), EFI_SUCCESS);
}

TEST_F(SerialTest, SetAllGoesOnPastARefusedVariableAndReportsIt) {
  // Between two good records, the deletion of a variable that does not exist: the store refuses it.
  const Bytes Buffer = Record(u"First", {1}) + Record(u"Second", {2}, 0) + Record(u"Third", {3});
  SERVAR_INSTANCE* Instance = nullptr;
  ASSERT_EQ(SerVarFromBuffer(&Instance, Buffer.data(), Buffer.size()), EFI_SUCCESS);
  EXPECT_EQ(SerVarSetAll(Instance), EFI_NOT_FOUND);
  EXPECT_EQ(GetVendorVar(u"First"), Bytes{1});
  EXPECT_EQ(GetVendorVar(u"Third"), Bytes{3});
  SerVarFree(Instance);
}

class NvVarsTest : public BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    NvVarsFileDetach();
    SetVar(u"Kept", {1});  // a store without non-volatile variables has nothing to save
    Handle_ = NewHandleWithPath(PathOf({Node(1, 4, Bytes(16))}));
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle_, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Disk.Protocol(),
                                                      nullptr),
              EFI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(Disk.OpenFiles, 0) << "file handles left open";
    BootTest::TearDown();
  }
  bool Marked() { return !GetVar(u"NvVars", &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID).empty(); }
  void Unmark() { St()->RuntimeServices->SetVariable(u"NvVars", &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, 0, 0, nullptr); }

  FakeFileSystem Disk;
  EFI_HANDLE Handle_ = nullptr;
};

TEST_F(NvVarsTest, AttachLoadsTheFileOnceAndSavesOnlyNonVolatileVariables) {
  Disk.Files[u"NvVars"] = Record(u"Restored", {9});
  SetVar(u"Volatile", {1}, 6);
  ASSERT_EQ(NvVarsFileAttach(Handle_), EFI_SUCCESS);
  EXPECT_EQ(GetVar(u"Restored", &VENDOR), Bytes{9});
  EXPECT_TRUE(Marked());

  const Bytes& File = Disk.Files[u"NvVars"];
  const std::string Text(File.begin(), File.end());
  EXPECT_NE(Text.find(std::string("R\0e\0s\0t\0o\0r\0e\0d\0", 16)), std::string::npos);
  EXPECT_EQ(Text.find(std::string("V\0o\0l\0a\0t\0i\0l\0e\0", 16)), std::string::npos);

  // With the marker present the file is not loaded again, but it is rewritten from the variables.
  Disk.Files[u"NvVars"] = Record(u"Ignored", {1});
  NvVarsFileDetach();
  ASSERT_EQ(NvVarsFileAttach(Handle_), EFI_SUCCESS);
  EXPECT_TRUE(GetVar(u"Ignored", &VENDOR).empty());
  EXPECT_EQ(std::string(Disk.Files[u"NvVars"].begin(), Disk.Files[u"NvVars"].end()).find("I\0g", 0, 3),
            std::string::npos);
}

TEST_F(NvVarsTest, MalformedFileIsReplacedButUnreadableFileIsKept) {
  Disk.Files[u"NvVars"] = {1, 2, 3};
  ASSERT_EQ(NvVarsFileAttach(Handle_), EFI_SUCCESS);
  EXPECT_GT(Disk.Files[u"NvVars"].size(), 3u);

  Unmark();
  NvVarsFileDetach();
  const Bytes Kept = Record(u"Precious", {1});
  Disk.Files[u"NvVars"] = Kept;
  Disk.FailReads = true;
  EXPECT_EQ(NvVarsFileAttach(Handle_), EFI_DEVICE_ERROR);
  EXPECT_EQ(Disk.Files[u"NvVars"], Kept);
  EXPECT_EQ(NvVarsFileSave(), EFI_NOT_STARTED);
}

TEST_F(NvVarsTest, ShortWriteFailsTheSaveAndSetsNoMarker) {
  Disk.ShortWrites = true;
  EXPECT_EQ(NvVarsFileAttach(Handle_), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Marked());
}

}  // namespace
