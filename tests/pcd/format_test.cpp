// The decoding rules, on databases that the build's database tool made from rules.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pcd/format/pcd_database.h"

namespace {
// Decodes a database image made from known rules and compares tokens, SKU choices, sizes, names
// and Ex lookups with what those rules give. Each test reads the image anew into Bytes, and Db is
// only a view of it, so sizes and SKUs set by one test do not reach the next. Value resolves a
// local token for a SKU into a word and then reads the data that word leads to. The damage test
// works on shortened copies, and the string test needs no database.
constexpr EFI_GUID SPACE_A = {0x0f6b4f4e, 0x2a9c, 0x4d7e, {0x9a, 0x51, 0x7c, 0x1f, 0x7a, 0x0b, 0x3c, 0x11}};
constexpr EFI_GUID SPACE_B = {0x5d0a4a93, 0x6b51, 0x4c4b, {0x8a, 0x3e, 0xe3, 0xb5, 0xd2, 0x7f, 0x6a, 0x22}};

// A file that cannot be opened gives an empty vector and no error; the size assertion in the first
// test reveals it. The path used below is relative, so the tests depend on their working
// directory.
std::vector<UINT8> ReadFile(const std::string& Name) {
  std::ifstream File(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), {}};
}

// Names that the decoder returns through this allocator belong to the test, which releases them
// with free.
void* Allocate(UINTN Size) { return calloc(1, Size); }

class PcdRules : public testing::Test {
 protected:
  std::vector<UINT8> Bytes = ReadFile("rules/pei.db");
  // Must stay below Bytes, because members are initialised in order of declaration and this one
  // takes its pointer and size from there.
  PCD_DATABASE Db{Bytes.data(), Bytes.size()};

  UINT32 Resolve(UINTN Local, UINT8 Sku) { return PcdDbLocalToken(Db, Local, Sku); }
  template <typename T>
  T Value(UINTN Local, UINT8 Sku) {
    T Result{};
    const UINT32 Word = Resolve(Local, Sku);
    // Copying bytes avoids relying on the alignment of the value within the image. The address is
    // not checked for null, so Value is only for tokens known to exist.
    __builtin_memcpy(&Result, PcdDbValueAddress(Db, Word, sizeof(T)), sizeof(T));
    return Result;
  }
};

TEST_F(PcdRules, PlainTokensComeFirstAndExTokensLast) {
  ASSERT_GE(Bytes.size(), sizeof(PCD_DATABASE_HEADER));
  // The 10 tokens are 7 plain ones, local numbers 0 to 6, followed by 3 Ex tokens, 7 to 9.
  EXPECT_EQ(PcdDbTokenCount(Db), 10u);
  EXPECT_EQ(PcdDbExTokenCount(Db), 3u);
  EXPECT_EQ(PcdDbPlainCount(Db), 7u);
  EXPECT_EQ(Value<UINT32>(0, 0), 0x12345678u);
  EXPECT_EQ(Value<UINT8>(2, 0), 7);
}

TEST_F(PcdRules, SkuResolutionPicksTheListedSkuOrTheDefault) {
  const struct {
    UINT8 Sku;
    UINT16 Expected;
  } Cases[] = {{0, 1}, {2, 22}, {3, 33}, {5, 1}, {9, 1}};
  // SKUs 5 and 9 have no value of their own here and read the 1 of SKU 0.
  for (const auto& [Sku, Expected] : Cases) EXPECT_EQ(Value<UINT16>(4, Sku), Expected) << "sku " << int(Sku);
}

TEST_F(PcdRules, PointerSizesFollowTheCurrentSku) {
  // TRUE asks for the maximum size, FALSE or PcdDbGetSize for the current one: 16 bytes of room,
  // of which "abc" takes 4 times 2.
  EXPECT_EQ(PcdDbGetPtrSize(Db, 3, 0, TRUE), 16u);
  EXPECT_EQ(PcdDbGetSize(Db, 3, 0), 8u) << "\"abc\" in UCS-2 with its NUL";
  EXPECT_EQ(PcdDbGetSize(Db, 5, 0), 2u);
  EXPECT_EQ(PcdDbGetSize(Db, 5, 3), 3u);
  EXPECT_EQ(PcdDbGetSize(Db, 5, 2), 2u) << "an unlisted SKU reads the first SKU's size";
  // Token 5 owns entries 2 to 4, one for the maximum and one for each of two SKUs, so token 6
  // starts at 5.
  EXPECT_EQ(PcdDbSizeTableIndex(Db, 5), 2u);
  EXPECT_EQ(PcdDbSizeTableIndex(Db, 6), 5u) << "a SKU-enabled pointer token owns 1 + its SKU count entries";
}

TEST_F(PcdRules, SettingPointerSizesIsBoundedAndRefusedForVpd) {
  UINTN Size = 12;
  EXPECT_TRUE(PcdDbSetPtrSize(Db, 3, 0, &Size));
  EXPECT_EQ(PcdDbGetSize(Db, 3, 0), 12u);
  Size = 20;
  EXPECT_FALSE(PcdDbSetPtrSize(Db, 3, 0, &Size));
  EXPECT_EQ(Size, 16u) << "the maximum is reported back";
  // The largest number catches a check that adds to the size first, since the sum would wrap round
  // and look small.
  Size = ~UINTN(0);
  EXPECT_FALSE(PcdDbSetPtrSize(Db, 3, 0, &Size));
  // Two is below the maximum of 4, so this refusal comes from the token being VPD and not from the
  // bound.
  Size = 2;
  EXPECT_FALSE(PcdDbSetPtrSize(Db, 6, 0, &Size));
  EXPECT_EQ(PcdDbGetSize(Db, 6, 0), 4u) << "a VPD token's size is its maximum";
}

TEST_F(PcdRules, ExLookupMatchesNumberAndSpace) {
  const struct {
    const EFI_GUID* Space;
    UINTN Ex;
    UINTN Token;
  } Cases[] = {{&SPACE_A, 1, 8}, {&SPACE_B, 2, 9}, {&SPACE_A, 2, 10}, {&SPACE_B, 1, 0}, {&SPACE_A, 3, 0}};
  // The result counts from 1 so that 0 can mean no match: after 7 plain tokens the first Ex token
  // is 8. Number 1 exists in space A only, so both number and space have to match.
  for (const auto& [Space, Ex, Token] : Cases) EXPECT_EQ(PcdDbExTokenToLocal(Db, Space, Ex), Token);
  constexpr EFI_GUID Unknown = {1, 2, 3, {4}};
  EXPECT_EQ(PcdDbExTokenToLocal(Db, &Unknown, 1), 0u);
}

TEST_F(PcdRules, TypesComeFromTheUnresolvedWord) {
  EXPECT_EQ(PcdLateTokenType(PcdDbTokenWord(Db, 0)), EFI_PCD_TYPE_32);
  EXPECT_EQ(PcdLateTokenType(PcdDbTokenWord(Db, 1)), EFI_PCD_TYPE_BOOL);
  EXPECT_EQ(PcdLateTokenType(PcdDbTokenWord(Db, 2)), EFI_PCD_TYPE_8);
  EXPECT_EQ(PcdLateTokenType(PcdDbTokenWord(Db, 3)), EFI_PCD_TYPE_PTR);
}

TEST_F(PcdRules, NamesJoinSpaceAndTokenWithAFullStop) {
  CHAR8* Name = PcdDbTokenName(Db, 4, FALSE, Allocate);
  ASSERT_NE(Name, nullptr);
  EXPECT_STREQ(Name, "SpaceA.PerSku");
  free(Name);
  Name = PcdDbTokenName(Db, 4, TRUE, Allocate);
  EXPECT_STREQ(Name, "SpaceA");
  free(Name);
}

TEST_F(PcdRules, InfoOfExTokens) {
  EFI_PCD_INFO Info{};
  ASSERT_EQ(PcdDbGetInfoEx(Db, &SPACE_B, 2, 1, 0, &Info, Allocate), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_8);
  EXPECT_EQ(Info.PcdSize, 1u);
  EXPECT_STREQ(Info.PcdName, "SpaceB.ExB2");
  free(Info.PcdName);
  // Ex token 0 asks about the space itself, so the name has no token part.
  ASSERT_EQ(PcdDbGetInfoEx(Db, &SPACE_A, 0, 1, 0, &Info, Allocate), EFI_SUCCESS);
  EXPECT_STREQ(Info.PcdName, "SpaceA");
  free(Info.PcdName);
  EXPECT_EQ(PcdDbGetInfoEx(Db, &SPACE_B, 7, 1, 0, &Info, Allocate), EFI_NOT_FOUND);
}

TEST_F(PcdRules, SetSkuAcceptsOnlyListedIds) {
  PcdDbSetSku(Db, 3);
  EXPECT_EQ(PcdDbHeader(Db)->SystemSkuId, 3);
  // An id that is not listed puts the SKU back to 0 instead of keeping the 3 set before.
  PcdDbSetSku(Db, 4);
  EXPECT_EQ(PcdDbHeader(Db)->SystemSkuId, 0);
}

TEST_F(PcdRules, DamagedDatabasesYieldNoToken) {
  // Every cut of the image must decode without reading past it (the sanitizers watch).
  for (UINTN Cut = 0; Cut < Bytes.size(); Cut += 3) {
    // The copy has exactly the cut length, so a read past its end leaves the allocation and is
    // noticed; a shorter view of Bytes would hide it.
    std::vector<UINT8> Copy(Bytes.begin(), Bytes.begin() + Cut);
    PCD_DATABASE Short{Copy.data(), Copy.size()};
    // Runs past the 10 real tokens to cover numbers out of range too.
    for (UINTN Local = 0; Local < 12; ++Local) {
      for (UINT8 Sku : {0, 3}) {
        const UINT32 Word = PcdDbLocalToken(Short, Local, Sku);
        PcdDbValueAddress(Short, Word, 2);
        PcdDbGetSize(Short, Local, Sku);
        free(PcdDbTokenName(Short, Local, FALSE, Allocate));
      }
    }
    PcdDbExTokenToLocal(Short, &SPACE_A, 2);
  }
  PCD_DATABASE Nothing{nullptr, 0};
  EXPECT_EQ(PcdDbTokenWord(Nothing, 0), PCD_WORD_NONE);
  EXPECT_EQ(PcdDbValueAddress(Nothing, PcdDbLocalToken(Nothing, 0, 0), 4), nullptr);
}

TEST(AsciiStrCatSafe, RefusesWhatDoesNotFit) {
  char Buffer[8] = "ab";
  const struct {
    const char* Source;
    UINTN Max;
    EFI_STATUS Expected;
  } Cases[] = {
      {"cd", 8, EFI_SUCCESS},
      {"12345", 8, EFI_BUFFER_TOO_SMALL},
      {"x", 0, EFI_INVALID_PARAMETER},
      {"x", 1000001, EFI_INVALID_PARAMETER},
      {nullptr, 8, EFI_INVALID_PARAMETER},
  };
  // The rows share Buffer and depend on their order: the first makes it "abcd", after which
  // "12345" would need 10 bytes of 8. The refused rows must leave the text as it was.
  for (const auto& [Source, Max, Expected] : Cases) EXPECT_EQ(AsciiStrCatSafe(Buffer, Max, Source), Expected);
  EXPECT_STREQ(Buffer, "abcd");
  // Has no NUL within its 4 bytes, so the end of the existing text cannot be found inside the
  // given size.
  char Full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(AsciiStrCatSafe(Full, 4, "x"), EFI_BAD_BUFFER_SIZE);
  char Overlap[16] = "abc";
  EXPECT_EQ(AsciiStrCatSafe(Overlap, 16, Overlap + 1), EFI_ACCESS_DENIED);
}
}  // namespace

namespace {
TEST_F(PcdRules, NextExTokenWalksOneSpaceThroughInterleavedEntries) {
  // The Ex map holds A:1, B:2, A:2.
  const struct {
    const EFI_GUID* Space;
    std::vector<UINTN> Walk;
  } Cases[] = {{&SPACE_A, {1, 2}}, {&SPACE_B, {2}}};
  for (const auto& [Space, Walk] : Cases) {
    // Zero starts the walk, and each success puts the next number of the same space in Token: for
    // space A 0, 1, 2, and then a failure that sets it back to 0. The limit of five ends a walk
    // that would otherwise go round forever.
    UINTN Token = 0;
    std::vector<UINTN> Seen;
    while (PcdDbNextExToken(Db, Space, &Token) == EFI_SUCCESS && Seen.size() < 5) Seen.push_back(Token);
    EXPECT_EQ(Seen, Walk);
    EXPECT_EQ(Token, 0u);
  }
  UINTN Unknown = 7;
  EXPECT_EQ(PcdDbNextExToken(Db, &SPACE_A, &Unknown), EFI_NOT_FOUND);
  EXPECT_EQ(Unknown, 7u) << "a number the space does not hold is left as it was";
}
}  // namespace
