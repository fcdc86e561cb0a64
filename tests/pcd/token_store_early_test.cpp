// TokenStoreEarly on EarlyCore's real services: its entry finds the database in its file's raw section inside a
// volume, and the token PPI's members then work on the copy in the HOB list.
#include "pcd/early/token_store_early.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/pei_machine.h"
#include "tolv/pcd.h"

namespace {
using pei_test::PeiMachine;
using pei_test::TestGuid;

constexpr EFI_GUID SPACE_A = {0x0f6b4f4e, 0x2a9c, 0x4d7e, {0x9a, 0x51, 0x7c, 0x1f, 0x7a, 0x0b, 0x3c, 0x11}};
constexpr EFI_GUID SPACE_B = {0x5d0a4a93, 0x6b51, 0x4c4b, {0x8a, 0x3e, 0xe3, 0xb5, 0xd2, 0x7f, 0x6a, 0x22}};
const EFI_GUID STORE_FILE = TestGuid(0x5707);

// rules.json: tokens 1-7 are plain (1 UINT32, 2 BOOLEAN, 3 UINT8, 4 VOID* of at most 16, 5 per-SKU UINT16,
// 6 per-SKU VOID*, 7 VPD), 8-10 the Ex tokens A:1, B:2, A:2.
constexpr UINTN WORD = 1, FLAG = 2, BYTE = 3, TEXT = 4, FIXED = 7, EX_B2 = 9;

std::vector<UINT8> ReadFile(const std::string& Name) {
  std::ifstream File(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), {}};
}

struct Call {
  const EFI_GUID* Guid;
  UINTN Token;
  UINTN Size;
  UINT8 FirstByte;
};
std::vector<Call> Calls;
void EFIAPI Record(const EFI_GUID* Guid, UINTN Token, void* Data, UINTN Size) {
  Calls.push_back({Guid, Token, Size, *static_cast<UINT8*>(Data)});
}
void EFIAPI Other(const EFI_GUID*, UINTN, void*, UINTN) {}

struct TokenStoreEarly : ::testing::Test {
  TokenStoreEarly() { Calls.clear(); }

  // Runs the module's entry from a PEIM whose file is STORE_FILE's, then Check on the installed PPI.
  EFI_STATUS Run(std::vector<fv::Section> Sections, std::function<void(PCD_TOKEN_PPI*)> Check = {}) {
    EFI_STATUS EntryStatus = EFI_NOT_STARTED;
    Volume = fv::Volume({Machine.Peim(TestGuid(1),
                                      [&](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
                                        EFI_PEI_FV_HANDLE Boot = nullptr;
                                        EFI_PEI_FILE_HANDLE Store = nullptr;
                                        (*PeiServices)->FfsFindNextVolume(PeiServices, 0, &Boot);
                                        (*PeiServices)->FfsFindFileByName(&STORE_FILE, Boot, &Store);
                                        EntryStatus = PcdEarlyEntry(Store, PeiServices);
                                        PCD_TOKEN_PPI* Ppi = nullptr;
                                        Located = (*PeiServices)
                                                      ->LocatePpi(PeiServices, &PCD_TOKEN_PPI_GUID, 0, nullptr,
                                                                  reinterpret_cast<void**>(&Ppi)) == EFI_SUCCESS;
                                        if (Located && Check) Check(Ppi);
                                        Machine.InstallMemory(PeiServices);
                                        Machine.InstallDxeIpl(PeiServices);
                                      }),
                         {STORE_FILE, EFI_FV_FILETYPE_FREEFORM, std::move(Sections)}},
                        {.Length = 0x20000});
    EXPECT_EQ(Machine.Run(Volume), pei_test::Outcome::DxeIpl);
    return EntryStatus;
  }
  EFI_STATUS Run(std::function<void(PCD_TOKEN_PPI*)> Check, const std::string& File = "rules/pei.db") {
    Database = ReadFile(File);
    return Run({fv::Leaf(EFI_SECTION_RAW, Database)}, std::move(Check));
  }

  PeiMachine Machine;
  fv::Bytes Volume;
  std::vector<UINT8> Database = ReadFile("rules/pei.db");
  bool Located = false;
};

TEST_F(TokenStoreEarly, EntryCopiesTheDatabaseIntoAHobAndServesItsDefaults) {
  ASSERT_GT(Database.size(), 64u);
  EXPECT_EQ(Run([&](PCD_TOKEN_PPI* Pcd) {
              const EFI_HOB_GUID_TYPE* Hob = PeiHobFirstGuid(&PCD_DATABASE_HOB_GUID);
              ASSERT_NE(Hob, nullptr);
              EXPECT_EQ(std::memcmp(Hob + 1, Database.data(), Database.size()), 0);
              const EFI_HOB_GUID_TYPE* Slots = PeiHobFirstGuid(&PCD_CALLBACK_HOB_GUID);
              ASSERT_NE(Slots, nullptr);
              EXPECT_GE(Slots->Header.HobLength - sizeof(*Slots), 10u * 8 * 8);
              EXPECT_EQ(Pcd->Get32(WORD), 0x12345678u);
              EXPECT_EQ(Pcd->Get8(WORD), 0x78) << "a narrower getter reads the lowest bytes";
              EXPECT_EQ(Pcd->GetBool(FLAG), TRUE);
              EXPECT_EQ(Pcd->Get8Ex(&SPACE_B, 2), 22);
              EXPECT_EQ(Pcd->GetSize(TEXT), 8u);
              void* Info = nullptr;
              EXPECT_EQ(PeiSvcLocatePpi(&EFI_GET_PCD_INFO_PPI_GUID, 0, nullptr, &Info), EFI_SUCCESS);
            }),
            EFI_SUCCESS);
  EXPECT_TRUE(Located);
}

TEST_F(TokenStoreEarly, EntryWithoutItsDatabaseInstallsNothing) {
  fv::Bytes TooLarge = Database;  // zero-filled space that no HOB can hold
  const UINT32 Uninit = 0x100000;
  std::memcpy(&TooLarge[0x18], &Uninit, 4);
  const struct {
    const char* What;
    std::vector<fv::Section> Sections;
  } Cases[] = {
      {"no raw section", {fv::Leaf(EFI_SECTION_USER_INTERFACE, {'x', 0, 0, 0})}},
      {"a raw section shorter than its header",
       {fv::Leaf(EFI_SECTION_RAW, fv::Bytes(Database.begin(), Database.begin() + 40))}},
      {"a length past the file", {fv::Leaf(EFI_SECTION_RAW, fv::Bytes(Database.begin(), Database.end() - 8))}},
      {"no room for the database HOB", {fv::Leaf(EFI_SECTION_RAW, TooLarge)}},
  };
  for (const auto& [What, Sections] : Cases) {
    Machine.Bodies.clear();
    Located = true;
    EXPECT_TRUE(EFI_ERROR(Run(Sections))) << What;
    EXPECT_FALSE(Located) << What;
  }
}

TEST_F(TokenStoreEarly, TokenNumbersOutsideTheDatabaseReachNothing) {
  Run([&](PCD_TOKEN_PPI* Pcd) {
    for (UINTN Token : {UINTN(0), UINTN(11), UINTN(0x10000)}) {
      EXPECT_EQ(Pcd->Get32(Token), 0u) << Token;
      EXPECT_EQ(Pcd->GetPtr(Token), nullptr) << Token;
      EXPECT_EQ(Pcd->GetSize(Token), 0u) << Token;
      EXPECT_EQ(Pcd->Set8(Token, 1), EFI_NOT_FOUND) << Token;
      EXPECT_EQ(Pcd->CallbackOnSet(nullptr, Token, Record), EFI_NOT_FOUND) << Token;
    }
    EXPECT_EQ(Pcd->GetPtrEx(&SPACE_B, 1), nullptr) << "an Ex token no map lists";
    EXPECT_EQ(Pcd->GetSizeEx(&SPACE_B, 1), 0u);
    EXPECT_EQ(Pcd->Set8Ex(&SPACE_B, 1, 3), EFI_NOT_FOUND);
    EXPECT_EQ(Pcd->CallbackOnSet(&SPACE_B, 1, Record), EFI_NOT_FOUND);
    EXPECT_TRUE(Calls.empty());
  });
}

TEST_F(TokenStoreEarly, SetsCheckTheSizeBeforeAnythingElse) {
  Run([&](PCD_TOKEN_PPI* Pcd) {
    ASSERT_EQ(Pcd->CallbackOnSet(nullptr, WORD, Record), EFI_SUCCESS);
    EXPECT_EQ(Pcd->Set16(WORD, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Pcd->Get32(WORD), 0x12345678u);
    EXPECT_TRUE(Calls.empty()) << "a refused width runs no callback";

    UINT8 Text[20] = {'h'};
    UINTN Size = sizeof(Text);
    EXPECT_EQ(Pcd->SetPtr(TEXT, &Size, Text), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Size, 16u) << "the maximum is reported back";
    Size = 6;
    EXPECT_EQ(Pcd->SetPtr(TEXT, &Size, Text), EFI_SUCCESS);
    EXPECT_EQ(Pcd->GetSize(TEXT), 6u);
    EXPECT_EQ(*static_cast<UINT8*>(Pcd->GetPtr(TEXT)), 'h');

    Size = 4;
    EXPECT_EQ(Pcd->SetPtr(FIXED, &Size, Text), EFI_INVALID_PARAMETER) << "VPD tokens are read-only";
    EXPECT_EQ(Pcd->Set32(WORD, 0xA1B2C3D4), EFI_SUCCESS);
    EXPECT_EQ(Pcd->Get32(WORD), 0xA1B2C3D4u);
    EXPECT_EQ(Pcd->Get16(WORD), 0xC3D4);
  });
}

TEST_F(TokenStoreEarly, CallbacksSeeTheNewValueBeforeItIsStored) {
  Run([&](PCD_TOKEN_PPI* Pcd) {
    ASSERT_EQ(Pcd->CallbackOnSet(nullptr, BYTE, Record), EFI_SUCCESS);
    ASSERT_EQ(Pcd->CallbackOnSet(nullptr, BYTE, Record), EFI_SUCCESS) << "a function may take two slots";
    EXPECT_EQ(Pcd->Set8(BYTE, 9), EFI_SUCCESS);
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Guid, nullptr);
    EXPECT_EQ(Calls[0].Token, BYTE);
    EXPECT_EQ(Calls[0].FirstByte, 9);
    for (int Slot = 2; Slot < 8; ++Slot) EXPECT_EQ(Pcd->CallbackOnSet(nullptr, BYTE, Other), EFI_SUCCESS);
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, BYTE, Other), EFI_OUT_OF_RESOURCES) << "a ninth slot";
    EXPECT_EQ(Pcd->CancelCallback(nullptr, BYTE, Record), EFI_SUCCESS);
    EXPECT_EQ(Pcd->CancelCallback(nullptr, FLAG, Record), EFI_INVALID_PARAMETER) << "never registered there";
    EXPECT_EQ(Pcd->CallbackOnSet(nullptr, BYTE, nullptr), EFI_INVALID_PARAMETER);

    Calls.clear();
    ASSERT_EQ(Pcd->CallbackOnSet(&SPACE_B, 2, Record), EFI_SUCCESS);
    EXPECT_EQ(Pcd->Set8Ex(&SPACE_B, 2, 5), EFI_SUCCESS);
    ASSERT_EQ(Calls.size(), 1u) << "an Ex set calls once, with its space and Ex number";
    EXPECT_EQ(Calls[0].Guid, &SPACE_B);
    EXPECT_EQ(Calls[0].Token, 2u);
    EXPECT_EQ(Pcd->Get8(EX_B2), 5);
  });
}

TEST_F(TokenStoreEarly, EnumerationEndsAlsoWithInterleavedSpaces) {
  Run([&](PCD_TOKEN_PPI* Pcd) {
    std::vector<UINTN> Plain;
    UINTN Token = 0;
    while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS && Plain.size() < 20) Plain.push_back(Token);
    EXPECT_EQ(Plain, (std::vector<UINTN>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Token, 0u);
    Token = 8;
    EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
    EXPECT_EQ(Token, 8u);

    // The Ex map holds A:1, B:2, A:2.
    std::vector<UINTN> InA;
    Token = 0;
    while (Pcd->GetNextToken(&SPACE_A, &Token) == EFI_SUCCESS && InA.size() < 5) InA.push_back(Token);
    EXPECT_EQ(InA, (std::vector<UINTN>{1, 2}));

    std::vector<EFI_GUID> Spaces;
    const EFI_GUID* Space = nullptr;
    while (Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS && Spaces.size() < 5) Spaces.push_back(*Space);
    ASSERT_EQ(Spaces.size(), 2u);
    EXPECT_TRUE(Spaces[0] == SPACE_A);
    EXPECT_TRUE(Spaces[1] == SPACE_B);
    EXPECT_EQ(Space, nullptr);
  });
}

TEST_F(TokenStoreEarly, InfoNamesPlainTokensAndRefusesOthers) {
  Run([&](PCD_TOKEN_PPI*) {
    PCD_TOKEN_INFO_PPI* Info = nullptr;
    ASSERT_EQ(PeiSvcLocatePpi(&PCD_TOKEN_INFO_PPI_GUID, 0, nullptr, reinterpret_cast<void**>(&Info)), EFI_SUCCESS);
    EFI_PCD_INFO Result{};
    ASSERT_EQ(Info->GetInfo(FLAG, &Result), EFI_SUCCESS);
    EXPECT_EQ(Result.PcdType, EFI_PCD_TYPE_BOOL);
    EXPECT_EQ(Result.PcdSize, 1u);
    EXPECT_STREQ(Result.PcdName, "SpaceA.Flag");
    EXPECT_EQ(Info->GetInfo(8, &Result), EFI_NOT_FOUND) << "Ex tokens are not plain ones";
    ASSERT_EQ(Info->GetInfoEx(&SPACE_A, 2, &Result), EFI_SUCCESS);
    EXPECT_STREQ(Result.PcdName, "SpaceA.ExA2");
  });
}

// early_variables.json: token 1 a plain UINT8, token 2 a UINT16 kept at offset 2 of the variable "Stored".
std::vector<UINT8> Stored;
bool StoredExists = true;
EFI_STATUS EFIAPI ReadStored(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* Name, const EFI_GUID*, UINT32*,
                             UINTN* Size, void* Data) {
  if (!StoredExists || std::u16string(Name) != u"Stored") return EFI_NOT_FOUND;
  if (*Size < Stored.size()) {
    *Size = Stored.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = Stored.size();
  std::memcpy(Data, Stored.data(), Stored.size());
  return EFI_SUCCESS;
}
const EFI_PEI_READ_ONLY_VARIABLE2_PPI VARIABLES = {ReadStored, nullptr};
EFI_PEI_PPI_DESCRIPTOR VariablesDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              const_cast<EFI_GUID*>(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
                                              const_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(&VARIABLES)};

TEST_F(TokenStoreEarly, AVariableTokenReadsItsVariableOrKeepsItsDefault) {
  Run(
      [&](PCD_TOKEN_PPI* Pcd) {
        EXPECT_EQ(Pcd->Get16(2), 5) << "no variable service";
        ASSERT_EQ(PeiSvcInstallPpi(&VariablesDescriptor), EFI_SUCCESS);
        const struct {
          const char* What;
          bool Exists;
          std::vector<UINT8> Bytes;
          UINT16 Expected;
        } Cases[] = {
            {"missing", false, {}, 5},
            {"shorter than offset and size", true, {9, 9, 7}, 5},
            {"long enough", true, {9, 9, 0x34, 0x12, 9}, 0x1234},
            {"exactly long enough", true, {9, 9, 0x78, 0x56}, 0x5678},
        };
        for (const auto& [What, Exists, Bytes, Expected] : Cases) {
          StoredExists = Exists;
          Stored = Bytes;
          EXPECT_EQ(Pcd->Get16(2), Expected) << What;
        }
        ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 2, Record), EFI_SUCCESS);
        EXPECT_EQ(Pcd->Set16(2, 1), EFI_INVALID_PARAMETER) << "the early phase writes no variables";
        EXPECT_EQ(Calls.size(), 1u) << "a plain token's callbacks run before the refusal";
      },
      "variables/pei.db");
}
}  // namespace
